#pragma once
// Shared helpers of the recognizer's tests: temporary folders, the Python
// checkpoint and tokenizer makers and the reference, raw float files,
// tolerance checks.
#include "CloseValues.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace talvoro::whisper::test {

using compute::test::closeRelative;

namespace fs = std::filesystem;

using talvoro::test::TempFolder;

inline void runPython(const std::string& script, const std::string& arguments) {
    const std::string command = std::string(TALVORO_PYTHON) + " " + TALVORO_WHISPER_TEST_DIR + "/" + script + " " +
                                arguments + " 1>&2";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("failed: " + command);
}

// A tiny checkpoint (d_model 64, 4 heads, 2 + 2 layers) in folder.
inline void makeCheckpoint(const fs::path& folder, const std::string& options) {
    runPython("make_checkpoint.py", "'" + folder.string() + "' " + options);
}

// A synthetic tokenizer in the published format in folder.
inline void makeTokenizer(const fs::path& folder, int vocabularySize) {
    runPython("make_tokenizer.py", "--vocab-size " + std::to_string(vocabularySize) + " '" + folder.string() + "'");
}

inline std::vector<float> readFloats(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    in.seekg(0, std::ios::end);
    std::vector<float> values(static_cast<std::size_t>(in.tellg()) / sizeof(float));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(float)));
    return values;
}

inline void writeFloats(const fs::path& path, const std::vector<float>& values) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(float)));
}

// Speech-like test audio: a gliding tone with harmonics, noise bursts, a
// silent stretch and a click, at 16 kHz.
inline std::vector<float> testSignal(double seconds, unsigned seed = 7) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    const auto count = static_cast<std::size_t>(seconds * 16000);
    std::vector<float> s(count);
    double phase = 0.0;
    for (std::size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / 16000;
        const double f = 180.0 + 120.0 * std::sin(2 * std::numbers::pi * 0.3 * t);
        phase += 2 * std::numbers::pi * f / 16000;
        double v = 0.3 * std::sin(phase) + 0.1 * std::sin(3 * phase) + 0.05 * std::sin(7 * phase);
        if (std::fmod(t, 2.0) > 1.6)
            v = 0.2 * noise(rng);
        if (t > 4.0 && t < 5.0)
            v = 0.0;
        s[i] = static_cast<float>(v);
    }
    if (count > 1000)
        s[count / 2] = 0.9f;
    return s;
}

} // namespace talvoro::whisper::test
