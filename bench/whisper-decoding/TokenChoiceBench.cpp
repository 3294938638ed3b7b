// Prints the time the decoding loop spends per token outside the network:
// the timestamp rules and the choice of the next token, over a vocabulary of
// the published size, greedy and top-5 sampling.
#include "whisper/SpecialTokens.h"
#include "whisper/TimestampRules.h"
#include "whisper/TokenSampler.h"

#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

using namespace talvoro::whisper;

int main() {
    constexpr int kVocabulary = 51866;
    SpecialTokens special;
    special.endOfText = 50257;
    special.startOfTranscript = 50258;
    special.noTimestamps = 50364;
    special.timestampBegin = 50365;
    std::mt19937 generator(1);
    std::normal_distribution<float> normal(0.0f, 3.0f);
    std::vector<float> raw(kVocabulary);
    for (float& value : raw) value = normal(generator);
    // A window mid-way: opening timestamp and some text.
    const std::vector<std::int32_t> sampled = {special.timestampBegin + 10, 400, 401, 402};

    for (float temperature : {0.0f, 0.4f}) {
        SamplingRng rng(1);
        constexpr int kSteps = 5000;
        std::vector<float> logits(kVocabulary);
        long checksum = 0;
        auto start = std::chrono::steady_clock::now();
        for (int step = 0; step < kSteps; ++step) {
            logits = raw;
            applyTimestampRules(logits, sampled, special, 50);
            checksum += chooseToken(logits, temperature, 5, rng).id;
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("temperature %.1f: %.1f us per token (rules + choice, %d tokens, checksum %ld)\n", temperature,
                    seconds / kSteps * 1e6, kVocabulary, checksum);
    }
    return 0;
}
