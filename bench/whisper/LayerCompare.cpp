// Developer tool: runs the engine and the PyTorch reference on one checkpoint
// and audio and prints, for every intermediate the debug hook names, the
// largest difference relative to the reference's largest magnitude, so a
// numerical fault shows the first layer where it appears.
//
//   talvoro-whisper-layers MODEL_DIR AUDIO.f32 [--tokens 50258,50259,50360] [--window-start FRAME]
//
// AUDIO.f32 is 16 kHz mono as raw little-endian float32.
#include "whisper/LogMel.h"
#include "whisper/WhisperModel.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

using namespace talvoro::whisper;
namespace fs = std::filesystem;

namespace {

// Returns an empty vector when the file cannot be opened; the byte length is divided by 4, so a
// trailing partial float is ignored. The bytes are copied as they are, in the host's byte order.
std::vector<float> readFloats(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    in.seekg(0, std::ios::end);
    std::vector<float> v(static_cast<std::size_t>(in.tellg()) / 4);
    in.seekg(0);
    in.read(reinterpret_cast<char*>(v.data()), static_cast<std::streamsize>(v.size() * 4));
    return v;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: talvoro-whisper-layers MODEL_DIR AUDIO.f32 [--tokens a,b,c] [--window-start F]\n");
        return 2;
    }
    const fs::path model = argv[1];
    const fs::path audio = argv[2];
    std::string tokenList = "50258,50259,50360";
    int windowStart = 0;
    // Options are read in flag/value pairs from the third argument on; a last flag without a value
    // is ignored, and an unknown flag is skipped together with the word after it.
    for (int i = 3; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--tokens") tokenList = argv[i + 1];
        else if (a == "--window-start") windowStart = std::atoi(argv[i + 1]);
    }
    // mkdtemp replaces the XXXXXX in place, so afterwards the string names the folder it created.
    std::string pattern = (fs::temp_directory_path() / "talvoro-whisper-layers-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        return 1;
    const fs::path work = pattern;
    int status = 0;
    try {
        const std::string command = std::string(TALVORO_PYTHON) + " " + TALVORO_WHISPER_SCRIPTS + "/reference.py '" +
                                    model.string() + "' '" + audio.string() + "' '" + work.string() +
                                    "' --dump-layers --tokens " + tokenList + " --window-start " +
                                    std::to_string(windowStart);
        // A nonzero exit throws; the catch below sets status 1 and the folder is still removed.
        if (std::system(command.c_str()) != 0)
            throw std::runtime_error("reference failed");

        auto loaded = WhisperModel::load(model);
        const auto samples = readFloats(audio);
        const auto mel = computeLogMel(samples, loaded->melBins());
        std::vector<float> window(static_cast<std::size_t>(loaded->melBins()) * kWindowFrames);
        // The window holds melBins x kWindowFrames values, copied from the log-mel starting at
        // frame windowStart.
        copyMelWindow(mel, windowStart, window);
        std::vector<std::int32_t> tokens;
        // For "50258,50259,50360": p=0 finds the comma at 5 and takes 50258, then p=6; on the last
        // item find returns npos, substr takes the rest and p becomes size, which ends the loop. A
        // non-numeric item makes stoi throw, which the catch below reports.
        for (std::size_t p = 0; p < tokenList.size();) {
            const auto comma = tokenList.find(',', p);
            tokens.push_back(std::stoi(tokenList.substr(p, comma - p)));
            p = comma == std::string::npos ? tokenList.size() : comma + 1;
        }
        std::printf("%-24s %12s %14s %12s\n", "intermediate", "values", "max |ref|", "max diff/ref");
        auto hook = [&](std::string_view name, std::span<const float> values, int, int) {
            // The reference dump is looked up by the intermediate's name; a missing file reads as
            // empty and so prints as having no reference.
            const auto expected = readFloats(work / "layers" / (std::string(name) + ".f32"));
            if (expected.size() != values.size()) {
                std::printf("%-24.*s %12zu %14s\n", static_cast<int>(name.size()), name.data(), values.size(),
                            "(no reference)");
                return;
            }
            // Both values are relative to the reference: if the largest |ref| is 4.0 and the
            // largest absolute difference is 0.002, the printed ratio is 5e-4.
            double scale = 0, worst = 0;
            for (std::size_t i = 0; i < values.size(); ++i) {
                scale = std::max(scale, std::abs(static_cast<double>(expected[i])));
                worst = std::max(worst, std::abs(static_cast<double>(values[i]) - expected[i]));
            }
            std::printf("%-24.*s %12zu %14.6g %12.3g\n", static_cast<int>(name.size()), name.data(), values.size(),
                        scale, worst / scale);
        };
        // The hook fires as the engine produces each intermediate, encoder during openWindow and
        // decoder during feed, so rows print in computation order and the first large ratio marks
        // the first faulty layer.
        auto session = loaded->openWindow(window.data(), hook);
        session->feed(tokens);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "talvoro-whisper-layers: %s\n", e.what());
        status = 1;
    }
    // Runs after the try block, so the temporary folder is removed on success and on failure
    // alike.
    fs::remove_all(work);
    return status;
}
