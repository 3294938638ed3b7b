/*
 * Answers the requested version when it is listed, else the first listed; an empty request also
 * gets the first.
 */
#include "mcp/ProtocolVersion.h"

#include <algorithm>

namespace talvoro::mcp::ProtocolVersion {

std::string negotiate(std::string_view requested) {
    const bool known = std::find(supported.begin(), supported.end(), requested) != supported.end();
    return std::string(known ? requested : latest);
}

} // namespace talvoro::mcp::ProtocolVersion
