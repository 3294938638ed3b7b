/*
 * Checks applyTimestampRules by filling a logit vector with one value for text and control ids and
 * another for timestamp ids, running the rules after a sampled prefix, and reading back which ids
 * stayed finite. allowedAfter reduces the filtered logits to an Allowed summary: whether text is
 * open, whether end-of-text is, and the single range of timestamp steps still open. On every call
 * it also asserts that the controls between end-of-text and the first timestamp end up infinite,
 * that text tokens survive or fall together, and that the open timestamps are contiguous. The
 * table walks through prefixes of a transcript, and a second test checks that total timestamp
 * probability is weighed against the best other token.
 */
#include "ScriptedModel.h"

#include "whisper/TimestampRules.h"

#include <gtest/gtest.h>

#include <cmath>

namespace talvoro::whisper {
namespace {

using test::Ids;

// What the rules leave allowed, read from the filtered logits.
struct Allowed {
    bool text;
    bool endOfText;
    int firstStep;  // allowed timestamp steps [firstStep, lastStep]; -1: none
    int lastStep;
    bool operator==(const Allowed&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Allowed& a) {
    return out << "{text " << a.text << ", eot " << a.endOfText << ", ts " << a.firstStep << ".." << a.lastStep << "}";
}

// The 50 passed to the rules matches the table's expected first-token range of steps 0..50.
Allowed allowedAfter(std::vector<std::int32_t> sampled, float textLogit, float timestampLogit) {
    const SpecialTokens special = test::smallTokenizer().specialTokens();
    std::vector<float> logits(Ids::vocabulary, timestampLogit);
    // Every id up to noTimestamps gets textLogit, including end-of-text and the controls; only the
    // ids above, the timestamps, keep timestampLogit.
    for (std::int32_t id = 0; id <= Ids::noTimestamps; ++id) logits[std::size_t(id)] = textLogit;
    applyTimestampRules(logits, sampled, special, 50);

    for (std::int32_t id = Ids::eot + 1; id < Ids::firstTimestamp; ++id)
        EXPECT_TRUE(std::isinf(logits[std::size_t(id)])) << "control token " << id << " allowed";
    // a.text starts true and is ANDed over every text id, so it stays true only if all of them
    // survive; anyText ORs the same ids, and the two agree only when the rules never split the
    // text tokens.
    Allowed a{true, std::isfinite(logits[Ids::eot]), -1, -1};
    for (std::int32_t id = 0; id < Ids::eot; ++id) a.text = a.text && std::isfinite(logits[std::size_t(id)]);
    bool anyText = false;
    for (std::int32_t id = 0; id < Ids::eot; ++id) anyText = anyText || std::isfinite(logits[std::size_t(id)]);
    EXPECT_EQ(a.text, anyText) << "text tokens are allowed or forbidden together";
    // The first finite step sets firstStep; each later finite step must follow lastStep directly.
    // With steps 10 and 11 open, step 10 expects -1 and step 11 expects 10; a gap, such as 10 then
    // 12, fails the check.
    for (int step = 0; step <= 1500; ++step) {
        if (!std::isfinite(logits[std::size_t(Ids::ts(step))])) continue;
        if (a.firstStep < 0) a.firstStep = step;
        EXPECT_EQ(a.lastStep, a.lastStep < 0 ? -1 : step - 1) << "allowed timestamps form one range";
        a.lastStep = step;
    }
    return a;
}

struct RuleCase {
    const char* name;
    std::vector<std::int32_t> sampled;
    Allowed expected;
    float timestampLogit = -10.0f;  // 1501 timestamps at -10 weigh less than one text token at 0
};

TEST(TimestampRules, Table) {
    const std::int32_t a = 'a', b = 'b';
    const RuleCase cases[] = {
        {"first token: a timestamp up to 1.0 s", {}, {false, false, 0, 50}},
        {"first token even when text is likelier", {}, {false, false, 0, 50}, -30.0f},
        {"after the opening timestamp: text or end", {Ids::ts(0)}, {true, true, -1, -1}},
        {"after a late opening timestamp", {Ids::ts(40)}, {true, true, -1, -1}},
        {"after text: later timestamps only", {Ids::ts(0), a}, {true, true, 1, 1500}},
        {"segment end: its pair partner, later, or end", {Ids::ts(0), a, Ids::ts(10)}, {false, true, 10, 1500}},
        {"after a pair: text or end", {Ids::ts(0), a, Ids::ts(10), Ids::ts(10)}, {true, true, -1, -1}},
        {"after the pair's text: beyond the pair", {Ids::ts(0), a, Ids::ts(10), Ids::ts(10), b}, {true, true, 11, 1500}},
        {"pair with a gap", {Ids::ts(0), a, Ids::ts(10), Ids::ts(12), b}, {true, true, 13, 1500}},
        {"at 30 s nothing later exists", {Ids::ts(0), a, Ids::ts(1500), Ids::ts(1500), b}, {true, true, -1, -1}},
        {"timestamps likelier than any text: only timestamps", {Ids::ts(0), a}, {false, false, 1, 1500}, 0.0f},
    };
    // Text logits are always 0. In the last case the 1500 open steps at 0 give a log mass near
    // 7.3, above text at 0, so text and end-of-text are both removed.
    for (const RuleCase& c : cases)
        EXPECT_EQ(allowedAfter(c.sampled, 0.0f, c.timestampLogit), c.expected) << c.name;
}

// Logits default to -1000 so that only the named ids matter. With one timestamp, e^0 = 1 is less
// than e^0.1 ≈ 1.105 and text stays; with two, the mass of 2 exceeds 1.105, so the text token
// becomes infinite while the timestamps stay finite.
TEST(TimestampRules, TimestampMassIsComparedWithTheBestOtherToken) {
    // One timestamp at 0, one text token at 0.1: the text token wins.
    const SpecialTokens special = test::smallTokenizer().specialTokens();
    std::vector<float> logits(Ids::vocabulary, -1000.0f);
    logits[Ids::ts(5)] = 0.0f;
    logits['x'] = 0.1f;
    // This prefix ends in text after an opening timestamp, so, as in the table, steps from 1 on
    // are open, which takes in steps 5 and 6.
    std::vector<std::int32_t> sampled = {Ids::ts(0), 'a'};
    applyTimestampRules(logits, sampled, special, 50);
    EXPECT_TRUE(std::isfinite(logits['x']));
    // Two timestamps at 0 together outweigh it.
    std::vector<float> logits2(Ids::vocabulary, -1000.0f);
    logits2[Ids::ts(5)] = 0.0f;
    logits2[Ids::ts(6)] = 0.0f;
    logits2['x'] = 0.1f;
    applyTimestampRules(logits2, sampled, special, 50);
    EXPECT_TRUE(std::isinf(logits2['x']));
    EXPECT_TRUE(std::isfinite(logits2[Ids::ts(6)]));
}

} // namespace
} // namespace talvoro::whisper
