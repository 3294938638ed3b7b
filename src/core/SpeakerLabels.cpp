/*
 * Renames speakers through the displayNames map, and keeps that map in a JSON sidecar file whose
 * path sidecarPath derives from the file it is given. apply tries an exact match first and then a
 * match on the NFC form; load is all or nothing and returns an empty map on any fault.
 */
#include "core/SpeakerLabels.h"

#include "core/AtomicFile.h"
#include "core/JsonReader.h"
#include "core/UnicodeText.h"

#include <nlohmann/json.hpp>

#include <unordered_map>

namespace talvoro {

using nlohmann::json;

std::vector<Segment> SpeakerLabels::apply(const std::vector<Segment>& segments) const {
    // With no names, the segments come back as an unchanged copy.
    if (displayNames.empty()) return segments;
    // Labels by their NFC form, for speakers written in another normal form.
    std::unordered_map<std::string, const std::string*> byCanonicalLabel;
    for (const auto& [label, name] : displayNames) {
        // A label that cannot be normalized can still match exactly. When two labels share an NFC
        // form, emplace keeps the first one in the map's byte order.
        if (auto canonical = nfcNormalized(label)) byCanonicalLabel.emplace(*canonical, &name);
    }
    std::vector<Segment> renamed = segments;
    for (auto& segment : renamed) {
        auto exact = displayNames.find(segment.speaker);
        if (exact != displayNames.end()) {
            segment.speaker = exact->second;
            continue;
        }
        auto canonical = nfcNormalized(segment.speaker);
        // A speaker that cannot be normalized keeps its label.
        if (!canonical) continue;
        auto found = byCanonicalLabel.find(*canonical);
        if (found != byCanonicalLabel.end()) segment.speaker = *found->second;
    }
    return renamed;
}

std::filesystem::path SpeakerLabels::sidecarPath(const std::filesystem::path& file) {
    std::filesystem::path sidecar = file;
    // replace_extension swaps only the final ".json", so "X.recording.json" becomes
    // "X.recording.speakers.json".
    return sidecar.replace_extension("speakers.json");
}

SpeakerLabels SpeakerLabels::load(const std::filesystem::path& file) {
    auto bytes = readWholeFile(sidecarPath(file));
    if (!bytes) return {};
    auto object = JsonReader::parse(*bytes);
    // The raw bytes are released before the map is built, so the file is not held in memory twice.
    bytes.reset();
    if (!object || !object->is_object()) return {};
    auto names = object->find("displayNames");
    if (names == object->end() || !names->is_object()) return {};
    SpeakerLabels labels;
    // Moved out of the document: a name may be megabytes long.
    for (auto& [label, name] : names->get_ref<json::object_t&>()) {
        // One name that is not a string makes the whole file read as empty, not as a partial map.
        if (!name.is_string()) return {};
        labels.displayNames[label] = std::move(name.get_ref<std::string&>());
    }
    return labels;
}

void SpeakerLabels::save(const std::filesystem::path& file) const {
    json object{{"displayNames", json::object()}};
    for (const auto& [label, name] : displayNames) object["displayNames"][label] = name;
    // Invalid UTF-8 in a label or name is written as U+FFFD instead of failing the save.
    writeFileAtomically(sidecarPath(file), object.dump(-1, ' ', false, json::error_handler_t::replace));
}

} // namespace talvoro
