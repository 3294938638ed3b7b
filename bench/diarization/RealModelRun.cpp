// diarization-real-model MODEL_FOLDER: the whole diarizer with a trained
// speaker network on conversations of LibriSpeech voices that the old
// statistics could not tell apart (two women; a man and a woman; three
// voices; one voice alone over many turns), scored against the true turns.
// Fails when a conversation's DER is above 20 % or the number of speakers
// found is wrong, and fails loudly without a model folder.
#include "LibriConversation.h"
#include "diarization/DiarizationEngine.h"

#include <cstdio>
#include <exception>
#include <filesystem>

using namespace talvoro::diarization;

int main(int argc, char** argv) {
    if (argc < 2 || std::string(argv[1]).empty()) {
        std::fprintf(stderr, "diarization-real-model: no model folder given "
                             "(configure with -DTALVORO_SPEAKER_MODEL_DIR=<folder with pytorch_model.bin>)\n");
        return 1;
    }
    try {
        const std::filesystem::path folder = argv[1];
        const auto network = SpeakerEmbeddingModel::load(std::filesystem::is_directory(folder) ? folder / "pytorch_model.bin" : folder);
        std::vector<std::string> women, men;
        for (const auto& s : librispeechSpeakers()) (s.sex == 'F' ? women : men).push_back(s.id);
        struct Case {
            const char* name;
            std::vector<std::string> speakers;
        };
        const std::vector<Case> cases = {
            {"two women", {women.at(0), women.at(1)}},
            {"a man and a woman", {men.at(0), women.at(2)}},
            {"three voices", {men.at(1), women.at(3), men.at(2)}},
            {"one voice", {women.at(4)}},
            {"four voices", {women.at(5), men.at(3), women.at(6), men.at(4)}},
        };
        bool ok = true;
        unsigned seed = 1;
        for (const Case& c : cases) {
            LibriConversationSpec spec;
            spec.speakers = c.speakers;
            spec.turns = 14;
            spec.seed = seed++;
            const LibriConversation conversation = buildLibriConversation(spec);
            std::vector<LabeledTurn> hypothesis;
            for (const auto& t : diarize(conversation.samples, network))
                hypothesis.push_back({t.start, t.end, std::to_string(t.speaker)});
            const DerScore score = scoreDiarization(conversation.truth, hypothesis);
            const bool pass = score.errorRate() <= 0.20 && score.hypothesisSpeakers == score.referenceSpeakers;
            std::printf("%-18s DER %5.1f %%  speakers %d of %d  %s\n", c.name, 100.0 * score.errorRate(),
                        score.hypothesisSpeakers, score.referenceSpeakers, pass ? "ok" : "FAILED");
            ok = ok && pass;
        }
        return ok ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "diarization-real-model: %s\n", e.what());
        return 1;
    }
}
