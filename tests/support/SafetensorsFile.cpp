/*
 * Splits a safetensors file into its JSON header and the data after it, and joins them again. The
 * first 8 bytes hold the header length as a little-endian 64-bit number. writeSafetensorsParts
 * pads the header, then hands the length it computed to writeRawSafetensors, which writes whatever
 * length it is given.
 */
#include "SafetensorsFile.h"

#include "Files.h"

#include <stdexcept>

namespace talvoro::test {

SafetensorsParts readSafetensorsParts(const std::filesystem::path& file) {
    const std::string bytes = readFile(file);
    if (bytes.size() < 8) throw std::runtime_error(file.string() + " is not a safetensors file");
    std::uint64_t length = 0;
    // Bytes 7 down to 0 are shifted in, so byte 0 ends up lowest: bytes 10 00 00 00 00 00 00 00
    // read as 16.
    for (int i = 7; i >= 0; --i) length = (length << 8) | static_cast<unsigned char>(bytes[std::size_t(i)]);
    // Compared against the size minus 8, so a huge stored length cannot wrap when added to 8.
    if (length > bytes.size() - 8) throw std::runtime_error(file.string() + " is not a safetensors file");
    return {nlohmann::json::parse(bytes.substr(8, length)), bytes.substr(8 + length)};
}

void writeSafetensorsParts(const std::filesystem::path& file, const SafetensorsParts& parts, std::size_t misalignBy) {
    std::string header = parts.header.dump();
    while ((header.size() + 8) % 8 != 0) header += ' ';
    header.append(misalignBy, ' ');
    writeRawSafetensors(file, header.size(), header, parts.data);
}

void writeRawSafetensors(const std::filesystem::path& file, std::uint64_t headerLength, const std::string& header,
                         const std::string& data) {
    std::string bytes;
    for (int i = 0; i < 8; ++i) bytes += static_cast<char>((headerLength >> (8 * i)) & 0xff);
    writeFile(file, bytes + header + data);
}

} // namespace talvoro::test
