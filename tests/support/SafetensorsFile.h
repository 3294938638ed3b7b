#pragma once
// A .safetensors file taken apart and put together again, so a test can
// damage a real checkpoint's header in one precise way.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <filesystem>
#include <string>

namespace talvoro::test {

struct SafetensorsParts {
    nlohmann::json header;
    std::string data;
};

// Throws when the file is not a safetensors file.
SafetensorsParts readSafetensorsParts(const std::filesystem::path& file);

// Writes the header padded to a multiple of 8 (plus `misalignBy` spaces,
// which shifts every tensor's data off that alignment) and the data after it.
void writeSafetensorsParts(const std::filesystem::path& file, const SafetensorsParts& parts, std::size_t misalignBy = 0);

// Writes a header length, header text and data exactly as given.
void writeRawSafetensors(const std::filesystem::path& file, std::uint64_t headerLength, const std::string& header,
                         const std::string& data);

} // namespace talvoro::test
