/*
 * One plain component only: non-empty, not "." or "..", without '/' or NUL.
 */
#include "core/PathComponent.h"

namespace talvoro {

bool isPlainPathComponent(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

} // namespace talvoro
