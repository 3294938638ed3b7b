/*
 * Builds a synthetic spoken conversation by running espeak-ng, sox, soxi and ffmpeg as shell
 * commands, and records the true turn table as it goes. buildConversation takes each turn's
 * speaker, sentence and pause from one mt19937 seeded from the spec, so the same spec gives the
 * same draws. Each turn is synthesised, resampled and trimmed, and its measured length advances a
 * running clock, while one sox command line gathers the pauses and turns to join. Optional pink
 * noise is scaled to the requested SNR against the speech spans only, and an optional AAC encode
 * replaces the file handed out.
 */
#include "ConversationBuilder.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <sstream>
#include <stdexcept>

namespace talvoro::diarization {
namespace {

// sentence picks from these lists by random() modulo their size; the German list serves voices
// whose espeak name begins with "de".
const char* const kEnglishWords[] = {
    "the", "meeting", "starts", "again", "after", "lunch", "and", "we", "should", "review", "our",
    "budget", "numbers", "before", "friday", "because", "finance", "asked", "for", "a", "clear",
    "summary", "of", "every", "project", "that", "is", "running", "late", "this", "quarter", "I",
    "think", "customers", "really", "liked", "new", "design", "but", "support", "team", "needs",
    "more", "time", "to", "answer", "tickets", "could", "you", "send", "me", "report", "tomorrow",
    "morning", "please", "remember", "servers", "moved", "last", "week", "so", "some", "links",
    "may", "be", "broken", "now", "let", "us", "plan", "next", "steps", "together", "with",
    "marketing", "people", "who", "want", "launch", "in", "spring", "honestly", "prefer", "waiting",
    "until", "testing", "has", "finished", "completely", "what", "about", "hiring", "two",
    "engineers", "travel", "costs", "went", "up", "by", "ten", "percent", "yesterday",
};
const char* const kGermanWords[] = {
    "wir", "sollten", "morgen", "noch", "einmal", "über", "den", "plan", "sprechen", "weil", "die",
    "kunden", "viele", "fragen", "haben", "und", "das", "team", "braucht", "mehr", "zeit", "für",
    "tests", "ich", "glaube", "neue", "version", "ist", "schon", "fast", "fertig", "aber", "server",
    "müssen", "umziehen", "bitte", "schick", "mir", "bericht", "heute", "abend", "dann", "können",
    "wir", "am", "freitag", "entscheiden", "wie", "es", "weitergeht", "mit", "dem", "projekt",
};

// Wrapped in single quotes so that paths with spaces reach each tool as one argument.
std::string quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

// Returns everything the command wrote to stdout; throws when popen fails or when pclose reports a
// nonzero exit status.
std::string captureCommand(const std::string& command) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("cannot run: " + command);
    std::string out;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    if (::pclose(pipe) != 0) throw std::runtime_error("command failed: " + command);
    return out;
}

// Root mean square, returned as 0 for an empty vector rather than dividing by zero.
double rms(const std::vector<float>& samples) {
    double sum = 0.0;
    for (float s : samples) sum += double(s) * s;
    return samples.empty() ? 0.0 : std::sqrt(sum / double(samples.size()));
}

// Words are separated by spaces, with a comma after every ninth word unless it is the last. For
// example, 20 words get commas after words 9 and 18, and the text always ends in a space.
std::string sentence(std::mt19937& random, bool german, int words) {
    std::ostringstream text;
    for (int w = 0; w < words; ++w) {
        if (german) text << kGermanWords[random() % std::size(kGermanWords)];
        else text << kEnglishWords[random() % std::size(kEnglishWords)];
        text << ((w + 1) % 9 == 0 && w + 1 < words ? ", " : " ");
    }
    return text.str();
}

} // namespace

void runCommand(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("command failed: " + command);
}

// ffmpeg writes raw 32-bit little-endian floats to stdout. The integer division drops any trailing
// bytes that do not make a whole sample.
std::vector<float> decodeWithFfmpeg(const std::filesystem::path& file) {
    const std::string raw = captureCommand("ffmpeg -nostdin -v error -i " + quoted(file) +
                                           " -f f32le -ac 1 -ar 16000 -");
    std::vector<float> samples(raw.size() / sizeof(float));
    std::memcpy(samples.data(), raw.data(), samples.size() * sizeof(float));
    return samples;
}

Conversation buildConversation(const ConversationSpec& spec, const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    std::mt19937 random(spec.seed);
    std::uniform_real_distribution<double> turnLength(spec.minTurnSeconds, spec.maxTurnSeconds);
    std::uniform_real_distribution<double> pauseLength(spec.minPauseSeconds, spec.maxPauseSeconds);
    Conversation conversation;
    std::string concatenation = "sox";
    double clock = 0.0;
    // Starts at voices.size(), which matches no index, so the first turn is never moved.
    std::size_t previous = spec.voices.size();
    for (int i = 0; i < spec.turns; ++i) {
        // A different speaker from the last one, every voice in turn first.
        std::size_t v = std::size_t(i) < spec.voices.size() ? std::size_t(i) : random() % spec.voices.size();
        // Adds an offset of 1 to size-1, modulo size, so the pick never lands on the previous
        // voice. With 3 voices and v == previous == 1, the offset is 1 or 2 and gives voice 2 or
        // 0. This needs at least two voices.
        if (v == previous) v = (v + 1 + random() % (spec.voices.size() - 1)) % spec.voices.size();
        previous = v;
        const VoiceSpec& voice = spec.voices[v];
        const bool german = voice.espeakVoice.rfind("de", 0) == 0;
        // espeak-ng speaks about 2.6 words a second at its default rate.
        const int words = std::max(4, int(std::lround(turnLength(random) * 2.6)));
        const auto raw = dir / ("turn" + std::to_string(i) + "-raw.wav");
        const auto turn = dir / ("turn" + std::to_string(i) + ".wav");
        const auto pause = dir / ("pause" + std::to_string(i) + ".wav");
        runCommand("espeak-ng -v " + voice.espeakVoice +
                   (voice.espeakPitch >= 0 ? " -p " + std::to_string(voice.espeakPitch) : std::string()) +
                   " -w " + quoted(raw) + " '" + sentence(random, german, words) + "'");
        // Resample, shift pitch, and trim the silence espeak leaves at both ends,
        // so the turn table holds exactly the spoken span.
        runCommand("sox " + quoted(raw) + " -r 16000 -c 1 -e floating-point -b 32 " + quoted(turn) +
                   (voice.pitchShiftCents != 0 ? " pitch " + std::to_string(voice.pitchShiftCents) : std::string()) +
                   " vol 0.6 rate 16000 silence 1 0.01 -45d reverse silence 1 0.01 -45d reverse");
        // Rounded to hundredths so that the pause file's trim length and the clock advance by the
        // same amount; 0.734 s becomes 0.73 s.
        const double pauseSeconds = std::round(pauseLength(random) * 100.0) / 100.0;
        runCommand("sox -n -r 16000 -c 1 -e floating-point -b 32 " + quoted(pause) + " trim 0 " +
                   std::to_string(pauseSeconds));
        // The trimmed length is only known once sox has run, so soxi measures it and the truth
        // table uses that figure.
        const double turnSeconds = std::stod(captureCommand("soxi -D " + quoted(turn)));
        // Each turn is joined after its pause, so the clock moves past the pause before the turn's
        // start is recorded.
        clock += pauseSeconds;
        conversation.truth.push_back({clock, clock + turnSeconds, voice.speaker});
        clock += turnSeconds;
        concatenation += " " + quoted(pause) + " " + quoted(turn);
    }
    const auto tail = dir / "tail.wav";
    // A one-second silent tail closes the file, which is why durationSeconds is the clock plus
    // 1.0.
    runCommand("sox -n -r 16000 -c 1 -e floating-point -b 32 " + quoted(tail) + " trim 0 1");
    const auto clean = dir / "conversation.wav";
    runCommand(concatenation + " " + quoted(tail) + " " + quoted(clean));
    conversation.durationSeconds = clock + 1.0;
    conversation.audioFile = clean;

    if (!std::isnan(spec.pinkNoiseSnrDb)) {
        // Speech level measured over the turns only, not the pauses.
        const std::vector<float> samples = decodeWithFfmpeg(clean);
        std::vector<float> speech;
        for (const auto& t : conversation.truth)
            speech.insert(speech.end(), samples.begin() + std::ptrdiff_t(t.start * 16000),
                          samples.begin() + std::ptrdiff_t(std::min(samples.size(), std::size_t(t.end * 16000))));
        const auto noise = dir / "pink.wav";
        // Repeatable noise (-R seeds sox's generator), so a conversation is the
        // same file on every run and a score never depends on the draw.
        runCommand("sox -R -n -r 16000 -c 1 -e floating-point -b 32 " + quoted(noise) + " synth " +
                   std::to_string(conversation.durationSeconds) + " pinknoise vol 0.5");
        // The gain brings the noise's RMS to the speech RMS divided by 10^(SNR/20). At 10 dB the
        // divisor is about 3.16, so the noise ends up at about 0.32 of the speech level.
        const double gain = rms(speech) / rms(decodeWithFfmpeg(noise)) / std::pow(10.0, spec.pinkNoiseSnrDb / 20.0);
        const auto noisy = dir / "conversation-noisy.wav";
        runCommand("sox -R -m -v 1 " + quoted(clean) + " -v " + std::to_string(gain) + " " + quoted(noise) + " " +
                   quoted(noisy));
        conversation.audioFile = noisy;
    }
    // This comes after the noise step, so when both options are set the noisy mix is what gets
    // encoded.
    if (spec.aacRoundTrip) {
        const auto aac = dir / "conversation.m4a";
        runCommand("ffmpeg -nostdin -y -v error -i " + quoted(conversation.audioFile) + " -c:a aac -b:a 48k " +
                   quoted(aac));
        conversation.audioFile = aac;
    }
    return conversation;
}

} // namespace talvoro::diarization
