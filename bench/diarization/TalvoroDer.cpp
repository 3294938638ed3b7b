// talvoro-der REFERENCE HYPOTHESIS [COLLAR_SECONDS]: scores a diarization
// given as "START END SPEAKER" lines against the true turns.
#include "DerScorer.h"

#include <cstdio>
#include <exception>
#include <string>

int main(int argc, char** argv) {
    // Exactly two or three arguments; otherwise usage goes to stderr with status 2, kept apart
    // from the status 1 of a failed read or parse.
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: talvoro-der REFERENCE HYPOTHESIS [COLLAR_SECONDS]\n");
        return 2;
    }
    try {
        // Without a third argument the collar is 0.25 s; a non-numeric one makes std::stod throw,
        // which the handler below reports.
        const double collar = argc == 4 ? std::stod(argv[3]) : 0.25;
        const auto score = talvoro::diarization::scoreDiarization(talvoro::diarization::readTurnTable(argv[1]),
                                                                  talvoro::diarization::readTurnTable(argv[2]), collar);
        // errorRate is a fraction, so 0.0725 prints as DER 7.25 %.
        std::printf("DER %.2f %%\nscored %.3f s\nmissed %.3f s\nfalse alarm %.3f s\nconfusion %.3f s\n"
                    "reference speakers %d\nhypothesis speakers %d\n",
                    100.0 * score.errorRate(), score.scoredSeconds, score.missedSeconds, score.falseAlarmSeconds,
                    score.confusionSeconds, score.referenceSpeakers, score.hypothesisSpeakers);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "talvoro-der: %s\n", e.what());
        return 1;
    }
}
