#pragma once
// What a downloaded model file must hold to be installed: content of the
// kind its name says. A network filter's block page or a sign-in portal
// answers 200 with HTML in place of any file; a size alone cannot tell.
//
//   .json         a JSON object
//   .safetensors  a safetensors header that fits the file
//   .bin          a zip archive (a PyTorch checkpoint)
//   .yaml         UTF-8 text whose first entry is a mapping key
//
// Files of other names are not checked.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace talvoro::models::ModelFileContent {

// Why the file at `path` is not a `fileName` (e.g. "a web page", "not a JSON
// object"), or nothing when it is one. Reads at most the cap below of a text
// file and only the ends of a binary one.
std::optional<std::string> problem(const std::filesystem::path& path, std::string_view fileName);

// Whether the first bytes of a body (webPageSniffBytes are plenty) begin as
// an HTML page does: what came instead of a file of any kind, whatever its
// size.
inline constexpr std::size_t webPageSniffBytes = 1024;
bool isWebPage(std::string_view start);
inline constexpr const char* webPage = "a web page";

// The most bytes a file of this name may have when the hub does not announce
// its size.
std::int64_t sizeCap(std::string_view fileName);

} // namespace talvoro::models::ModelFileContent
