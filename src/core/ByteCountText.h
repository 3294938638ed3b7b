#pragma once
// File sizes as file managers show them, in units of 1000 bytes: "Zero KB",
// "1 byte", "999 bytes", "12 KB", "1.2 MB", "1.23 GB". No Qt here.
#include <cstdint>
#include <string>

namespace talvoro {

std::string fileSizeText(std::int64_t bytes);

} // namespace talvoro
