// talvoro-embedding-probe MODEL_FILE AUDIO: prints one JSON object to compare
// the speaker network with another implementation:
//   "fbank": {"frames", "mean", "std"} of the whole file's filterbank after
//            removing the whole file's mean per band;
//   "embeddings": the 256 values of each full 1.5 s window starting every
//            1.5 s, each window's filterbank computed from its own samples
//            and normalised over that window.
#include "diarization/KaldiFbank.h"
#include "diarization/SpeakerEmbeddingModel.h"
#include "media/AudioFile.h"

#include <cmath>
#include <cstdio>
#include <exception>
#include <vector>

using namespace talvoro;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: talvoro-embedding-probe MODEL_FILE AUDIO\n");
        return 2;
    }
    try {
        const auto network = diarization::SpeakerEmbeddingModel::load(argv[1]);
        media::AudioFileReader reader(argv[2], media::AudioFileReader::Output::Mono16k);
        std::vector<float> samples, block(16384);
        while (const std::size_t got = reader.read(block.data(), block.size())) samples.insert(samples.end(), block.begin(), block.begin() + std::ptrdiff_t(got));

        const int frames = diarization::KaldiFbank::frames(samples.size());
        std::vector<float> features(std::size_t(frames) * diarization::KaldiFbank::kBands);
        diarization::KaldiFbank::shared().compute(samples, features.data());
        diarization::KaldiFbank::removeMean(features.data(), frames);
        double sum = 0.0, squares = 0.0;
        for (float v : features) { sum += v; squares += double(v) * v; }
        const double count = std::max<double>(1.0, double(features.size()));
        const double mean = sum / count;
        std::printf("{\"fbank\": {\"frames\": %d, \"mean\": %.9g, \"std\": %.9g}, \"embeddings\": [", frames, mean,
                    std::sqrt(std::max(0.0, squares / count - mean * mean)));

        std::vector<diarization::SpeakerEmbeddingModel::Window> windows;
        for (std::size_t at = 0; at + 24000 <= samples.size(); at += 24000) windows.push_back({at, 24000});
        const auto embeddings = network->embedWindows(samples, windows);
        for (std::size_t w = 0; w < embeddings.size(); ++w) {
            std::printf("%s[", w ? ", " : "");
            for (std::size_t i = 0; i < embeddings[w].size(); ++i) std::printf("%s%.9g", i ? ", " : "", embeddings[w][i]);
            std::printf("]");
        }
        std::printf("]}\n");
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "talvoro-embedding-probe: %s\n", e.what());
        return 1;
    }
}
