#include "models/ModelFileContent.h"

#include "compute/Safetensors.h"
#include "core/RegularFile.h"
#include "core/ResourceRefusedError.h"
#include "core/UnicodeText.h"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace talvoro::models::ModelFileContent {
namespace {

namespace fs = std::filesystem;

// The JSON and YAML files are read whole, as the loaders read them.
constexpr std::int64_t kTextCap = modelDocumentLimit;
// The largest published checkpoint (large-v3's model.safetensors) is about
// 3.1 GB; a binary whose size the hub does not announce may have twice that
// before the transfer is stopped.
constexpr std::int64_t kBinaryCap = 6'200'000'000;

std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string_view withoutByteOrderMark(std::string_view text) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    return text;
}

std::optional<std::string> readText(const fs::path& path) {
    try {
        return readRegularFile(path, modelDocumentLimit);
    } catch (const RegularFileError&) {
        return std::nullopt;
    }
}

// `bytes` at `offset` of the file (fewer at its end), or nothing when it
// cannot be read.
std::optional<std::string> readPart(const fs::path& path, std::uint64_t offset, std::uint64_t bytes,
                                    std::uint64_t* fileSize = nullptr) {
    try {
        const ReadOnlyFile file = ReadOnlyFile::open(path);
        if (fileSize) *fileSize = file.size();
        if (offset > file.size() || ::lseek(file.descriptor(), static_cast<off_t>(offset), SEEK_SET) < 0)
            return std::nullopt;
        std::string out(static_cast<std::size_t>(std::min(bytes, file.size() - offset)), '\0');
        file.readExactly(out.data(), out.size());
        return out;
    } catch (const RegularFileError&) {
        return std::nullopt;
    }
}

// Takes the whole document without building it: the first value must open
// an object, and everything must parse. Memory stays at the text and one
// bit per level of nesting.
class ObjectCheck : public nlohmann::json_sax<nlohmann::json> {
public:
    bool null() override { return scalar(); }
    bool boolean(bool) override { return scalar(); }
    bool number_integer(number_integer_t) override { return scalar(); }
    bool number_unsigned(number_unsigned_t) override { return scalar(); }
    bool number_float(number_float_t, const string_t&) override { return scalar(); }
    bool string(string_t&) override { return scalar(); }
    bool binary(binary_t&) override { return scalar(); }
    bool start_object(std::size_t) override { return open(true); }
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return open(false); }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    bool scalar() { return started_; }
    bool open(bool object) {
        if (started_) return true;
        started_ = true;
        return object;
    }
    bool started_ = false;
};

bool isJsonObject(const fs::path& path) {
    const auto text = readText(path);
    if (!text) return false;
    ObjectCheck check;
    return nlohmann::json::sax_parse(*text, &check);
}

bool isSafetensors(const fs::path& path) {
    try {
        compute::SafetensorsFile::open(path, compute::MappingPopulation::onDemand);
        return true;
    } catch (const std::exception& e) {
        // A file the system had no memory to map now is not damaged.
        if (auto refused = refusedResource(e)) throw *refused;
        return false;
    }
}

std::uint32_t littleEndian(const unsigned char* bytes, int count) {
    std::uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i) value = (value << 8) | bytes[i];
    return value;
}

// A local file header at the start and an end-of-central-directory record
// that ends the file exactly (with its comment, if any).
bool isZipArchive(const fs::path& path) {
    constexpr std::uint64_t kRecord = 22;
    constexpr std::uint64_t kLongestComment = 0xFFFF;
    std::uint64_t size = 0;
    const auto start = readPart(path, 0, 4, &size);
    if (!start || start->size() < 4 || size < kRecord
        || littleEndian(reinterpret_cast<const unsigned char*>(start->data()), 4) != 0x04034b50)
        return false;
    const std::uint64_t tailSize = std::min(size, kRecord + kLongestComment);
    const auto tail = readPart(path, size - tailSize, tailSize);
    if (!tail || tail->size() != tailSize) return false;
    const auto* bytes = reinterpret_cast<const unsigned char*>(tail->data());
    for (std::uint64_t at = tailSize - kRecord + 1; at-- > 0;) {
        if (littleEndian(bytes + at, 4) == 0x06054b50 && at + kRecord + littleEndian(bytes + at + 20, 2) == tailSize)
            return true;
    }
    return false;
}

// UTF-8 without NUL bytes whose first line that is not blank, a comment or
// the document marker is a mapping key ("model:" or "name: value").
bool isYamlMapping(const fs::path& path) {
    const auto content = readText(path);
    if (!content || content->find('\0') != std::string::npos || !isValidUtf8(*content)) return false;
    std::string_view text = withoutByteOrderMark(*content);
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        std::string_view line = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
        const std::size_t indent = line.find_first_not_of(" \t");
        if (indent == std::string_view::npos || line[indent] == '#' || line == "---") continue;
        if (indent != 0) return false;
        std::size_t keyEnd = 0;
        while (keyEnd < line.size()
               && (std::isalnum(static_cast<unsigned char>(line[keyEnd])) || line[keyEnd] == '_' || line[keyEnd] == '-'
                   || line[keyEnd] == '.'))
            ++keyEnd;
        return keyEnd > 0 && keyEnd < line.size() && line[keyEnd] == ':'
               && (keyEnd + 1 == line.size() || line[keyEnd + 1] == ' ' || line[keyEnd + 1] == '\t');
    }
    return false;
}

// The kinds of file a model is made of, by the ending of the name.
struct Kind {
    std::string_view extension;
    bool text;
    bool (*holds)(const fs::path&);
    const char* otherwise;
};
constexpr Kind kKinds[] = {
    {".json", true, isJsonObject, "not a JSON object"},
    {".safetensors", false, isSafetensors, "not a safetensors file"},
    {".bin", false, isZipArchive, "not a zip archive"},
    {".yaml", true, isYamlMapping, "not YAML"},
};

const Kind* kindOf(std::string_view fileName) {
    const std::string extension = fs::path(fileName).extension().string();
    for (const Kind& kind : kKinds)
        if (kind.extension == extension) return &kind;
    return nullptr;
}

} // namespace

bool isWebPage(std::string_view start) {
    std::string_view text = withoutByteOrderMark(start);
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos || text[first] != '<') return false;
    const std::string lower = lowerCase(std::string(text.substr(first)));
    for (const char* tag : {"<!doctype html", "<html", "<head", "<body", "<title", "<meta", "<script"})
        if (lower.find(tag) != std::string::npos) return true;
    return false;
}

std::optional<std::string> problem(const fs::path& path, std::string_view fileName) {
    const Kind* kind = kindOf(fileName);
    if (!kind || kind->holds(path)) return std::nullopt;
    const auto start = readPart(path, 0, webPageSniffBytes);
    return start && isWebPage(*start) ? webPage : kind->otherwise;
}

std::int64_t sizeCap(std::string_view fileName) {
    const Kind* kind = kindOf(fileName);
    return kind && kind->text ? kTextCap : kBinaryCap;
}

} // namespace talvoro::models::ModelFileContent
