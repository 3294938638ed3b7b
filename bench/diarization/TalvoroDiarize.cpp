// talvoro-diarize AUDIO_FILE [--model FOLDER]: diarizes any audio or video
// file and prints one line per turn, "START END SPEAKER" (seconds with three
// decimals, the engine's speaker id), in time order. The network is read
// from FOLDER (its pytorch_model.bin, or model.safetensors), by default from
// the data folder's download (it is not downloaded here).
#include "diarization/DiarizationEngine.h"
#include "models/ModelStore.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    fs::path audio, folder = talvoro::models::ModelStore::diarizerFolder();
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--model") == 0 && i + 1 < argc) folder = argv[++i];
        else if (audio.empty()) audio = argv[i];
        else audio.clear(), i = argc;
    }
    if (audio.empty()) {
        std::fprintf(stderr, "usage: talvoro-diarize AUDIO_FILE [--model FOLDER]\n");
        return 2;
    }
    try {
        fs::path checkpoint = folder;
        if (fs::is_directory(folder)) {
            checkpoint = folder / "pytorch_model.bin";
            if (!fs::exists(checkpoint) && fs::exists(folder / "model.safetensors")) checkpoint = folder / "model.safetensors";
        }
        const auto network = talvoro::diarization::SpeakerEmbeddingModel::load(checkpoint);
        for (const auto& turn : talvoro::diarization::diarizeFile(audio, network))
            std::printf("%.3f %.3f %d\n", turn.start, turn.end, turn.speaker);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "talvoro-diarize: %s\n", e.what());
        return 1;
    }
}
