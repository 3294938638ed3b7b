/*
 * Finds the LibriSpeech excerpt folder, lists its speakers with the sex given in SPEAKERS.TXT, and
 * builds a conversation from their recordings. buildLibriConversation decodes each chosen
 * speaker's whole recording once. For each turn it then draws a pause and a turn length from a
 * generator seeded by the spec, appends the silence, and appends the next unused stretch of that
 * speaker's audio. It records the turn's start and end in seconds as the truth. A read position
 * kept per speaker makes later turns of one voice continue through its recording instead of
 * repeating it.
 */
#include "LibriConversation.h"

#include "ConversationBuilder.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>

namespace talvoro::diarization {

// The environment variable takes priority over the built-in default, whose ".." parts are
// collapsed.
std::filesystem::path librispeechFolder() {
    if (const char* dir = std::getenv("TALVORO_LIBRISPEECH")) return dir;
    return std::filesystem::path(TALVORO_DEFAULT_LIBRISPEECH).lexically_normal();
}

std::string librispeechAbsence() {
    const auto folder = librispeechFolder();
    // Only the folder's existence is checked, so an empty folder still gives an empty text.
    if (std::filesystem::exists(folder)) return {};
    return "no LibriSpeech excerpts at " + folder.string() + " (set TALVORO_LIBRISPEECH to their folder)";
}

std::vector<LibriSpeaker> librispeechSpeakers() {
    const auto folder = librispeechFolder();
    std::map<std::string, char> sexes;
    std::ifstream table(folder / "SPEAKERS.TXT");
    for (std::string line; std::getline(table, line);) {
        // Lines starting with ';' are skipped. The third field on a line is taken as the sex; if
        // the table is missing, every speaker gets '?'.
        if (line.empty() || line[0] == ';') continue;
        std::stringstream fields(line);
        std::string id, bar, sex;
        fields >> id >> bar >> sex;
        if (!sex.empty()) sexes[id] = sex[0];
    }
    std::vector<LibriSpeaker> out;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (entry.path().extension() != ".flac") continue;
        const std::string id = name.substr(0, name.find('-'));
        out.push_back({id, sexes.count(id) ? sexes[id] : '?', entry.path()});
    }
    // The sort is numeric, so "19" comes before "103"; std::stoi throws on an id that is not a
    // number.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return std::stoi(a.id) < std::stoi(b.id); });
    return out;
}

LibriConversation buildLibriConversation(const LibriConversationSpec& spec) {
    std::map<std::string, std::vector<float>> voices;
    std::map<std::string, std::size_t> position;   // how far each recording has been used
    // Only the requested speakers are decoded. If a speaker has several .flac files, the last one
    // read replaces the earlier ones.
    for (const auto& s : librispeechSpeakers())
        if (std::find(spec.speakers.begin(), spec.speakers.end(), s.id) != spec.speakers.end())
            voices[s.id] = decodeWithFfmpeg(s.file);
    for (const auto& id : spec.speakers)
        if (!voices.count(id)) throw std::runtime_error("no LibriSpeech recording of speaker " + id);

    std::mt19937 rng(spec.seed);
    std::uniform_real_distribution<double> turnLength(spec.minTurnSeconds, spec.maxTurnSeconds);
    std::uniform_real_distribution<double> pauseLength(spec.minPauseSeconds, spec.maxPauseSeconds);
    LibriConversation out;
    // This starts out of range, so the first turn is never shifted.
    std::size_t previous = spec.speakers.size();
    for (int t = 0; t < spec.turns; ++t) {
        // Every speaker in turn first, then any speaker but the last one.
        std::size_t who = std::size_t(t) < spec.speakers.size() ? std::size_t(t) : rng() % spec.speakers.size();
        // With 3 speakers, turns 0, 1 and 2 use speakers 0, 1 and 2. From then on, a random pick
        // equal to the previous speaker moves to the next one, so with two or more speakers no
        // voice speaks twice in a row.
        if (who == previous) who = (who + 1) % spec.speakers.size();
        previous = who;
        const std::string& id = spec.speakers[who];
        const std::vector<float>& voice = voices[id];
        // The turn length is converted to samples at 16 kHz; for example, 3.5 s gives 56000
        // samples.
        std::size_t length = std::size_t(turnLength(rng) * 16000);
        std::size_t& at = position[id];
        if (at + length > voice.size()) at = 0;   // the recording starts over
        // This limits the turn when the whole recording is shorter than the drawn length.
        length = std::min(length, voice.size() - at);
        // Every turn, the first included, is preceded by silence.
        out.samples.resize(out.samples.size() + std::size_t(pauseLength(rng) * 16000), 0.0f);
        const double start = double(out.samples.size()) / 16000.0;
        out.samples.insert(out.samples.end(), voice.begin() + std::ptrdiff_t(at), voice.begin() + std::ptrdiff_t(at + length));
        at += length;
        out.truth.push_back({start, double(out.samples.size()) / 16000.0, id});
    }
    // The output ends with half a second of silence.
    out.samples.resize(out.samples.size() + 8000, 0.0f);
    return out;
}

} // namespace talvoro::diarization
