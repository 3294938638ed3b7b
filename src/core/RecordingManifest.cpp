/*
 * Turns recording manifests into JSON and back, and compares them. Encoding writes id, title,
 * createdAt as seconds since the reference date, and only the file names that are present;
 * decoding refuses wrong types and an id that is not a plain path component, but only drops a file
 * name that is not one. Text fields compare through canonicallyEqual, not byte for byte.
 */
#include "core/RecordingManifest.h"

#include "core/JsonReader.h"
#include "core/PathComponent.h"
#include "core/ReferenceDate.h"
#include "core/UnicodeText.h"

#include <nlohmann/json.hpp>

namespace talvoro {

using nlohmann::json;

// "abc" gives "abc.recording.json"; the id is not checked here.
std::string RecordingManifest::manifestFileName(const std::string& id) { return id + ".recording.json"; }

namespace {

bool sameOptional(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (a.has_value() != b.has_value()) return false;
    // Both absent count as equal; both present are compared canonically.
    return !a || canonicallyEqual(*a, *b);
}

// nothing = the file is unreadable; an inner nothing = the field is absent.
std::optional<std::optional<std::string>> optionalText(const json& object, const char* key) {
    auto found = object.find(key);
    // A null counts as absent, the same as a missing key.
    if (found == object.end() || found->is_null()) return std::optional<std::string>{};
    // Any other type makes the whole manifest unreadable.
    if (!found->is_string()) return std::nullopt;
    return std::optional<std::string>{found->get<std::string>()};
}

std::optional<std::string> plainFileName(std::optional<std::string> name) {
    // The name is dropped rather than refused: the manifest still decodes, without that track.
    if (name && !isPlainPathComponent(*name)) return std::nullopt;
    return name;
}

} // namespace

bool operator==(const RecordingManifest& a, const RecordingManifest& b) {
    return canonicallyEqual(a.id, b.id) && canonicallyEqual(a.title, b.title) && a.createdAt == b.createdAt
        && sameOptional(a.micFileName, b.micFileName) && sameOptional(a.systemFileName, b.systemFileName)
        && sameOptional(a.importedFileName, b.importedFileName);
}

std::string encodeManifest(const RecordingManifest& manifest) {
    json object{{"id", manifest.id},
                {"title", manifest.title},
                {"createdAt", secondsSinceReferenceDate(manifest.createdAt)}};
    if (manifest.micFileName) object["micFileName"] = *manifest.micFileName;
    if (manifest.systemFileName) object["systemFileName"] = *manifest.systemFileName;
    if (manifest.importedFileName) object["importedFileName"] = *manifest.importedFileName;
    // Compact, without escaping non-ASCII; invalid UTF-8 in a string is replaced rather than
    // thrown on.
    return object.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<RecordingManifest> decodeManifest(std::string_view text) {
    auto parsed = JsonReader::parse(text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    json& object = *parsed;

    auto id = object.find("id");
    auto title = object.find("title");
    auto createdAt = object.find("createdAt");
    if (id == object.end() || !id->is_string()) return std::nullopt;
    if (title == object.end() || !title->is_string()) return std::nullopt;
    // Integer or float alike; get<double> reads either.
    if (createdAt == object.end() || !createdAt->is_number()) return std::nullopt;
    auto date = dateFromSecondsSinceReferenceDate(createdAt->get<double>());
    if (!date) return std::nullopt;

    auto mic = optionalText(object, "micFileName");
    auto system = optionalText(object, "systemFileName");
    auto imported = optionalText(object, "importedFileName");
    if (!mic || !system || !imported) return std::nullopt;

    // Moved out of the parsed document: a title may be megabytes long.
    RecordingManifest manifest{std::move(id->get_ref<std::string&>()), std::move(title->get_ref<std::string&>()), *date,
                               plainFileName(*mic), plainFileName(*system), plainFileName(*imported)};
    // The id is checked last, after the move; unlike a bad file name, a bad id refuses the whole
    // manifest.
    if (!isPlainPathComponent(manifest.id)) return std::nullopt;
    return manifest;
}

} // namespace talvoro
