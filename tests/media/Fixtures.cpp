#include "Fixtures.h"

#include "TempFolder.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <stdexcept>
#include <vector>

#include <unistd.h>

namespace talvoro::media::test {
namespace {

std::string q(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

const std::string kSox = TALVORO_SOX;
const std::string kFfmpeg = std::string(TALVORO_FFMPEG) + " -nostdin -hide_banner -loglevel error -y";
const std::string kEspeak = TALVORO_ESPEAK;

void makeSpeechWav(const std::filesystem::path& out) {
    run(kEspeak + " -v en -w " + q(out) +
        " 'The quick brown fox jumps over the lazy dog. Meeting notes are written down while we talk.'");
}

// Ogg's page checksum: CRC-32 with polynomial 0x04c11db7, unreflected, from 0.
std::uint32_t oggChecksum(const std::string& bytes) {
    std::uint32_t crc = 0;
    for (const unsigned char byte : bytes) {
        crc ^= std::uint32_t{byte} << 24;
        for (int bit = 0; bit < 8; ++bit) crc = crc & 0x80000000u ? (crc << 1) ^ 0x04c11db7u : crc << 1;
    }
    return crc;
}

// A Vorbis file in Ogg at `rate`, its identification header then rewritten
// to claim `claimedRate` (the page's checksum made anew).
void makeVorbisClaiming(const std::filesystem::path& out, int rate, std::uint32_t claimedRate) {
    run(kFfmpeg + " -i " + q(fixture("speech.wav")) + " -ar " + std::to_string(rate) + " -c:a libvorbis " + q(out));
    std::string bytes;
    {
        std::ifstream in(out, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    const std::size_t header = bytes.find("\x01vorbis");
    if (header == std::string::npos || bytes.size() < 27) throw std::runtime_error("no Vorbis header in " + out.string());
    for (int i = 0; i < 4; ++i) bytes[header + 12 + i] = static_cast<char>(claimedRate >> (8 * i));
    // The first page holds the header: 27 bytes, the segment table, the segments.
    const std::size_t segments = static_cast<unsigned char>(bytes[26]);
    std::size_t length = 27 + segments;
    for (std::size_t i = 0; i < segments; ++i) length += static_cast<unsigned char>(bytes[27 + i]);
    for (int i = 22; i < 26; ++i) bytes[i] = 0;
    const std::uint32_t crc = oggChecksum(bytes.substr(0, length));
    for (int i = 0; i < 4; ++i) bytes[22 + i] = static_cast<char>(crc >> (8 * i));
    std::ofstream(out, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Ogg files one after another: a chained stream, whose links may differ in rate.
void chain(const std::filesystem::path& out, const std::vector<std::filesystem::path>& links) {
    std::string command = "cat";
    for (const auto& link : links) command += " " + q(link);
    run(command + " > " + q(out));
}

// name -> how to make it at `out`.
const std::map<std::string, std::function<void(const std::filesystem::path&)>>& recipes() {
    static const std::map<std::string, std::function<void(const std::filesystem::path&)>> table = {
        {"sine-48k-stereo-10s.wav",  // 440 Hz, half scale, PCM16
         [](auto& out) { run(kSox + " -n -r 48000 -c 2 -b 16 " + q(out) + " synth 10 sine 440 vol 0.5"); }},
        {"sine-44k-mono-float.wav",  // 1 kHz, half scale, 3 s, float32
         [](auto& out) {
             run(kSox + " -n -r 44100 -c 1 -e floating-point -b 32 " + q(out) + " synth 3 sine 1000 vol 0.5");
         }},
        {"left-only-48k.wav",  // 440 Hz at 0.8 on the left, silence on the right
         [](auto& out) {
             run(kSox + " -n -r 48000 -c 1 -b 16 " + q(out) + " synth 2 sine 440 vol 0.8 remix 1 0");
         }},
        {"speech.wav", [](auto& out) { makeSpeechWav(out); }},
        {"speech.flac", [](auto& out) { run(kSox + " " + q(fixture("speech.wav")) + " " + q(out)); }},
        {"speech.m4a",
         [](auto& out) {
             run(kFfmpeg + " -i " + q(fixture("speech.wav")) + " -c:a aac -b:a 64k -movflags +faststart " + q(out));
         }},
        {"long.m4a",  // 20 s of 48 kHz stereo tone, moov first so a cut file still opens
         [](auto& out) {
             run(kFfmpeg + " -f lavfi -i sine=frequency=440:sample_rate=48000:duration=20 -ac 2 -c:a aac -b:a 128k "
                           "-movflags +faststart " + q(out));
         }},
        {"video.mp4",  // 3 s of video and 3 s of 44.1 kHz stereo tone
         [](auto& out) {
             run(kFfmpeg + " -f lavfi -i testsrc=size=160x120:rate=10:duration=3"
                           " -f lavfi -i sine=frequency=440:sample_rate=44100:duration=3"
                           " -ac 2 -c:v mpeg4 -c:a aac -shortest " + q(out));
         }},
        {"vbr-no-xing.mp3",  // 3 s of noise then 7 s of silence: the first frames' rate is far above the mean
         [](auto& out) {
             const auto wav = scratch("vbr-source.wav");
             run(kSox + " -n -r 44100 -c 1 -b 16 " + q(wav) + " synth 3 whitenoise vol 0.5 pad 0 7");
             run(kFfmpeg + " -i " + q(wav) + " -c:a libmp3lame -q:a 0 -write_xing 0 " + q(out));
         }},
        {"video-only.mp4",
         [](auto& out) {
             run(kFfmpeg + " -f lavfi -i testsrc=size=160x120:rate=10:duration=1 -c:v mpeg4 " + q(out));
         }},
        {"no-length.flac",  // written through a pipe: the stream header states no length
         [](auto& out) { run(kFfmpeg + " -i " + q(fixture("speech.wav")) + " -f flac - > " + q(out)); }},
        {"header-only.wav",
         [](auto& out) { run(kSox + " -n -r 16000 -c 1 -b 16 " + q(out) + " trim 0 0"); }},
        // Links of speech.wav at 44.1, 8 and 48 kHz: the stream changes rate twice.
        {"vorbis-44k.ogg", [](auto& out) { makeVorbisClaiming(out, 44100, 44100); }},
        {"vorbis-8k.ogg", [](auto& out) { makeVorbisClaiming(out, 8000, 8000); }},
        {"vorbis-48k.ogg", [](auto& out) { makeVorbisClaiming(out, 48000, 48000); }},
        {"chained-rates.ogg",
         [](auto& out) { chain(out, {fixture("vorbis-44k.ogg"), fixture("vorbis-8k.ogg"), fixture("vorbis-48k.ogg")}); }},
        // A 48 kHz link, then one whose header claims 1 Hz: each of its
        // packets would stand for an hour of audio at the stream's rate.
        {"chained-then-1hz.ogg",
         [](auto& out) {
             const auto low = scratch("vorbis-1hz.ogg");
             makeVorbisClaiming(low, 8000, 1);
             chain(out, {fixture("vorbis-48k.ogg"), low});
         }},
        {"not-audio.txt",
         [](auto& out) { std::ofstream(out) << "These are meeting notes, not audio.\n"; }},
    };
    return table;
}

} // namespace

const std::filesystem::path& scratchDir() {
    static const talvoro::test::TempFolder dir("talvoro-media");
    return dir.path();
}

const std::filesystem::path& fixtureDir() {
    static const std::filesystem::path dir = [] {
        const char* shared = std::getenv("TALVORO_MEDIA_FIXTURE_DIR");
        if (!shared || !*shared) return scratchDir() / "fixtures";
        return std::filesystem::path(shared);
    }();
    std::filesystem::create_directories(dir);
    return dir;
}

std::filesystem::path scratch(const std::string& name) {
    auto path = scratchDir() / name;
    std::filesystem::remove_all(path);
    return path;
}

std::filesystem::path fixture(const std::string& name) {
    const auto path = fixtureDir() / name;
    if (std::filesystem::exists(path)) return path;
    const auto& table = recipes();
    const auto it = table.find(name);
    if (it == table.end()) throw std::runtime_error("no recipe for fixture " + name);
    // Made under a private name and renamed, so a process that finds the
    // fixture never sees it half made.
    const auto partial = scratch("partial-" + name);
    it->second(partial);
    if (!std::filesystem::exists(partial)) throw std::runtime_error("fixture " + name + " was not made");
    const auto staged = path.string() + ".part" + std::to_string(getpid());
    std::filesystem::copy_file(partial, staged, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::rename(staged, path);
    return path;
}

double ffprobeDuration(const std::filesystem::path& path) {
    return std::stod(run(std::string(TALVORO_FFPROBE) + " -v error -show_entries format=duration -of csv=p=0 " + q(path)));
}

void makeAllFixtures() {
    for (const auto& [name, recipe] : recipes()) fixture(name);
}

std::string run(const std::string& command) {
    std::string output;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) throw std::runtime_error("cannot run: " + command);
    std::array<char, 4096> buffer{};
    while (const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) output.append(buffer.data(), n);
    const int status = pclose(pipe);
    if (status != 0) throw std::runtime_error("command failed: " + command + "\n" + output);
    return output;
}

} // namespace talvoro::media::test

namespace talvoro::media::test {

std::filesystem::path cutCopy(const std::filesystem::path& source, const std::string& name, double fraction) {
    const auto path = scratch(name);
    std::filesystem::copy_file(source, path);
    std::filesystem::resize_file(path, static_cast<std::uintmax_t>(std::filesystem::file_size(path) * fraction));
    return path;
}

std::filesystem::path damagedCopy(const std::filesystem::path& source, const std::string& name, std::size_t count) {
    const auto path = scratch(name);
    std::filesystem::copy_file(source, path);
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(std::filesystem::file_size(path) / 2));
    std::uint32_t state = 0x9e3779b9u;  // fixed garbage, so a failure reproduces
    for (std::size_t i = 0; i < count; ++i) {
        state = state * 1664525u + 1013904223u;
        file.put(static_cast<char>(state >> 24));
    }
    return path;
}

std::filesystem::path remuxedCopy(const std::filesystem::path& source, const std::string& name) {
    const auto path = scratch(name);
    run(kFfmpeg + " -i " + q(source) + " -c:a copy " + q(path));
    return path;
}

std::string magic(const std::filesystem::path& path, std::size_t count) {
    std::ifstream file(path, std::ios::binary);
    std::string bytes(count, '\0');
    file.read(bytes.data(), static_cast<std::streamsize>(count));
    bytes.resize(static_cast<std::size_t>(file.gcount()));
    return bytes;
}

} // namespace talvoro::media::test
