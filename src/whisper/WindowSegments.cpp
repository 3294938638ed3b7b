#include "whisper/WindowSegments.h"

#include "whisper/DecodingConstants.h"

#include <algorithm>

namespace talvoro::whisper {

WindowSegments segmentWindow(std::span<const std::int32_t> tokens, const Tokenizer& tokenizer, int seek,
                             int windowFrames) {
    const std::int32_t firstTimestamp = tokenizer.specialTokens().timestampBegin;
    const double windowStart = double(seek) * kSecondsPerFrame;
    auto timeOf = [&](std::int32_t token) {
        if (!tokenizer.isTimestamp(token)) return float(windowStart);  // only when the rules were bypassed
        return float(windowStart + double(token - firstTimestamp) * kSecondsPerTimestamp);
    };
    auto isTimestamp = [&](std::size_t i) { return tokenizer.isTimestamp(tokens[i]); };

    const std::size_t n = tokens.size();
    const bool endsWithSingleTimestamp = n >= 2 && !isTimestamp(n - 2) && isTimestamp(n - 1);
    // Index of the second token of every timestamp pair.
    std::vector<std::size_t> pairEnds;
    for (std::size_t i = 1; i < n; ++i)
        if (isTimestamp(i - 1) && isTimestamp(i)) pairEnds.push_back(i);

    WindowSegments result;
    if (!pairEnds.empty()) {
        std::vector<std::size_t> cuts = pairEnds;
        if (endsWithSingleTimestamp) cuts.push_back(n);
        std::size_t begin = 0;
        for (std::size_t cut : cuts) {
            std::span<const std::int32_t> run = tokens.subspan(begin, cut - begin);
            result.segments.push_back({timeOf(run.front()), timeOf(run.back()), tokenizer.decodeText(run)});
            begin = cut;
        }
        if (endsWithSingleTimestamp) {
            result.seekAdvance = windowFrames;
        } else {
            const std::int32_t lastTimestamp = tokens[begin - 1];
            result.seekAdvance = (lastTimestamp - firstTimestamp) * kFramesPerTimestamp;
        }
    } else {
        // No pair: one segment for the whole window, ending at its last
        // timestamp when that lies after the start.
        double duration = double(windowFrames) * kSecondsPerFrame;
        for (std::size_t i = n; i-- > 0;) {
            if (isTimestamp(i)) {
                if (tokens[i] != firstTimestamp) duration = double(tokens[i] - firstTimestamp) * kSecondsPerTimestamp;
                break;
            }
        }
        result.segments.push_back({float(windowStart), float(windowStart + duration), tokenizer.decodeText(tokens)});
        result.seekAdvance = windowFrames;
    }
    // Timestamps only grow, so a pair-ended window always moves on; guard the
    // loop against a stall all the same.
    result.seekAdvance = std::max(result.seekAdvance, 1);
    return result;
}

} // namespace talvoro::whisper
