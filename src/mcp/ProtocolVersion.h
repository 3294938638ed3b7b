#pragma once
// Protocol revisions the server speaks, and the choice answered to a client.
#include <array>
#include <string>
#include <string_view>

namespace talvoro::mcp::ProtocolVersion {

// Newest first; the first is answered when a client asks for one we do not know.
inline constexpr std::array<std::string_view, 4> supported = {
    "2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"};

inline constexpr std::string_view latest = supported.front();

// The client's requested version when we speak it, else the newest we speak.
std::string negotiate(std::string_view requested);

} // namespace talvoro::mcp::ProtocolVersion
