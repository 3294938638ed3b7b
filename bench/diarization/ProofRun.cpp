// diarization-proof [WORK_DIR]: builds the proof conversations, diarizes
// them and prints each one's speaker counts and DER against its target.
#include "ProofConversations.h"
#include "diarization/DiarizationEngine.h"

#include <chrono>
#include <cstdlib>
#include <string>
#include <cstdio>
#include <filesystem>

using namespace talvoro::diarization;

int main(int argc, char** argv) {
    const std::filesystem::path work = argc > 1 ? argv[1] : std::filesystem::temp_directory_path() / "talvoro-diarization-proof";
    // Settings may be overridden for tuning: TALVORO_DIARIZATION_<field>=value.
    DiarizationSettings settings;
    struct Knob { const char* name; double* value; };
    double bicPenalty = settings.bicPenalty, pitchBicWeight = settings.pitchBicWeight,
           switchPenalty = settings.switchPenalty, pitchWeight = settings.pitchWeight,
           changePenalty = settings.changePenalty, bicCepstra = settings.bicCepstra;
    for (const Knob& k : {Knob{"bicPenalty", &bicPenalty}, Knob{"pitchBicWeight", &pitchBicWeight},
                          Knob{"switchPenalty", &switchPenalty}, Knob{"pitchWeight", &pitchWeight},
                          Knob{"changePenalty", &changePenalty}, Knob{"bicCepstra", &bicCepstra}})
        if (const char* v = std::getenv((std::string("TALVORO_DIARIZATION_") + k.name).c_str())) *k.value = std::atof(v);
    settings.bicPenalty = bicPenalty;
    settings.pitchBicWeight = pitchBicWeight;
    settings.switchPenalty = switchPenalty;
    settings.pitchWeight = pitchWeight;
    settings.changePenalty = changePenalty;
    settings.bicCepstra = int(bicCepstra);
    const auto model = std::make_shared<const DiarizationModel>(settings);
    int failures = 0;
    for (const ProofCase& c : proofCases()) {
        const Conversation conversation = buildConversation(c.spec, work / c.name);
        const auto samples = decodeWithFfmpeg(conversation.audioFile);
        const auto begin = std::chrono::steady_clock::now();
        DiarizationEngine engine(model);
        engine.push(samples);
        const auto turns = engine.finish();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        std::vector<LabeledTurn> hypothesis;
        for (const auto& t : turns) hypothesis.push_back({t.start, t.end, std::to_string(t.speaker)});
        writeTurnTable(work / c.name / "truth.txt", conversation.truth);
        writeTurnTable(work / c.name / "hypothesis.txt", hypothesis);
        const DerScore score = scoreDiarization(conversation.truth, hypothesis);
        const bool ok = score.errorRate() <= c.maxErrorRate &&
                        (!c.countMustBeExact || score.hypothesisSpeakers == score.referenceSpeakers);
        failures += ok ? 0 : 1;
        std::printf("%-26s %6.1f s audio  speakers %d/%d  DER %5.2f %% (miss %.2f fa %.2f conf %.2f s)  target %.0f %%  %.2f s  %s\n",
                    c.name.c_str(), conversation.durationSeconds, score.hypothesisSpeakers, score.referenceSpeakers,
                    100.0 * score.errorRate(), score.missedSeconds, score.falseAlarmSeconds, score.confusionSeconds,
                    100.0 * c.maxErrorRate, seconds, ok ? "ok" : "FAILED");
    }
    return failures == 0 ? 0 : 1;
}
