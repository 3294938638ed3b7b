// talvoro-diarize AUDIO_FILE: diarizes any audio or video file and prints one
// line per turn, "START END SPEAKER" (seconds with three decimals, the
// engine's speaker id), in time order.
#include "diarization/DiarizationEngine.h"

#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: talvoro-diarize AUDIO_FILE\n");
        return 2;
    }
    try {
        for (const auto& turn : talvoro::diarization::diarizeFile(argv[1]))
            std::printf("%.3f %.3f %d\n", turn.start, turn.end, turn.speaker);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "talvoro-diarize: %s\n", e.what());
        return 1;
    }
}
