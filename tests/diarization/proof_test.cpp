// Proof on real speech: conversations of espeak-ng voices that differ,
// 2-8 s turns with pauses, joined with sox, some with pink noise at 20 dB SNR
// and an AAC round trip, diarized from the file through the media layer and
// scored against the true turn table (DER, 10 ms frames, 0.25 s collar).
#include "ConversationBuilder.h"
#include "DerScorer.h"
#include "ProofConversations.h"
#include "diarization/DiarizationEngine.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <ostream>
#include <unistd.h>

namespace talvoro::diarization {

void PrintTo(const ProofCase& c, std::ostream* out) { *out << c.name; }

namespace {

class Proof : public testing::TestWithParam<ProofCase> {};

TEST_P(Proof, MeetsItsTarget) {
    const ProofCase& c = GetParam();
    const auto work = std::filesystem::temp_directory_path() /
                      ("talvoro-diarization-proof-" + std::to_string(::getpid())) / c.name;
    const Conversation conversation = buildConversation(c.spec, work);
    const auto turns = diarizeFile(conversation.audioFile);
    std::vector<LabeledTurn> hypothesis;
    for (const auto& t : turns) hypothesis.push_back({t.start, t.end, std::to_string(t.speaker)});
    const DerScore score = scoreDiarization(conversation.truth, hypothesis);
    RecordProperty("der", std::to_string(score.errorRate()));
    std::printf("%s: %.1f s, speakers %d of %d, DER %.2f %%\n", c.name.c_str(), conversation.durationSeconds,
                score.hypothesisSpeakers, score.referenceSpeakers, 100.0 * score.errorRate());
    if (c.countMustBeExact) {
        EXPECT_EQ(score.hypothesisSpeakers, score.referenceSpeakers);
    }
    EXPECT_LE(score.errorRate(), c.maxErrorRate);
    std::filesystem::remove_all(work);
}

INSTANTIATE_TEST_SUITE_P(Conversations, Proof, testing::ValuesIn(proofCases()),
                         [](const testing::TestParamInfo<ProofCase>& info) {
                             std::string name = info.param.name;
                             for (char& ch : name) if (ch == '-') ch = '_';
                             return name;
                         });

} // namespace
} // namespace talvoro::diarization
