#include "whisper/TimestampRules.h"

#include "whisper/LogitScans.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace talvoro::whisper {
namespace {

constexpr float kForbidden = -std::numeric_limits<float>::infinity();

void forbid(std::span<float> logits, std::int64_t begin, std::int64_t end) {
    begin = std::clamp<std::int64_t>(begin, 0, std::int64_t(logits.size()));
    end = std::clamp<std::int64_t>(end, begin, std::int64_t(logits.size()));
    std::fill(logits.begin() + begin, logits.begin() + end, kForbidden);
}

// log of the summed softmax mass of [begin, end) relative to the same
// normaliser as `best`: both are compared without computing the normaliser.
double logSumExp(std::span<const float> logits, std::size_t begin, std::size_t end) {
    const float peak = largestNumber(logits.subspan(begin, end - begin));
    if (!std::isfinite(peak)) return -std::numeric_limits<double>::infinity();
    double sum = 0.0;
    for (std::size_t i = begin; i < end; ++i) sum += std::exp(double(logits[i]) - peak);
    return peak + std::log(sum);
}

} // namespace

void applyTimestampRules(std::span<float> logits, std::span<const std::int32_t> sampled,
                         const SpecialTokens& special, int maxInitialTimestampIndex) {
    const std::int64_t vocabulary = std::int64_t(logits.size());
    const std::int64_t eot = special.endOfText;
    const std::int64_t firstTimestamp = special.timestampBegin;

    forbid(logits, eot + 1, firstTimestamp);
    for (std::int32_t id : special.otherSpecial) forbid(logits, id, id + 1);

    const std::size_t n = sampled.size();
    auto isTimestamp = [&](std::int32_t id) { return id >= firstTimestamp; };
    const bool lastWasTimestamp = n >= 1 && isTimestamp(sampled[n - 1]);
    // The opening timestamp counts as a completed pair: text follows it.
    const bool penultimateWasTimestamp = n < 2 || isTimestamp(sampled[n - 2]);

    if (lastWasTimestamp) {
        if (penultimateWasTimestamp)
            forbid(logits, firstTimestamp, vocabulary);  // after a pair: text or end
        else
            forbid(logits, 0, eot);  // a segment's end: its pair partner or end-of-text
    }

    auto lastTimestamp = std::find_if(sampled.rbegin(), sampled.rend(), isTimestamp);
    if (lastTimestamp != sampled.rend()) {
        // Repeating the last timestamp only closes a pair; after text the next
        // one must be later, so no segment has zero length.
        std::int64_t lowest = (lastWasTimestamp && !penultimateWasTimestamp) ? *lastTimestamp : *lastTimestamp + 1;
        forbid(logits, firstTimestamp, lowest);
    }

    if (n == 0) {
        forbid(logits, 0, firstTimestamp);
        forbid(logits, firstTimestamp + maxInitialTimestampIndex + 1, vocabulary);
    }

    // Compare the total timestamp mass with the best single other token; the
    // common softmax normaliser cancels out.
    const std::size_t textEnd = std::size_t(std::clamp<std::int64_t>(firstTimestamp, 0, vocabulary));
    const double timestampMass = logSumExp(logits, textEnd, logits.size());
    const float bestOther = largestNumber(logits.first(textEnd));
    if (timestampMass > double(bestOther)) forbid(logits, 0, firstTimestamp);
}

} // namespace talvoro::whisper
