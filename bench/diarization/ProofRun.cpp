// diarization-proof [WORK_DIR]: builds the proof conversations, diarizes
// them and prints each one's speaker counts and DER against its target.
#include "ProofConversations.h"
#include "diarization/DiarizationEngine.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <cstdio>
#include <filesystem>

using namespace talvoro::diarization;

// Runs each proof case through one shared model and a fresh engine, scores it against its truth,
// and counts the cases that miss their target.
int main(int argc, char** argv) {
    // The folder is kept between runs so that conversations built earlier can be reused.
    const std::filesystem::path work = argc > 1 ? argv[1] : std::filesystem::temp_directory_path() / "talvoro-diarization-proof";
    // Settings may be overridden for tuning: TALVORO_DIARIZATION_<field>=value.
    DiarizationSettings settings;
    struct Knob { const char* name; double* value; };
    // The settings are copied into doubles so that one table of pointers can serve them all;
    // bicCepstra is truncated back to an integer at 550, so "12.7" becomes 12.
    double bicPenalty = settings.bicPenalty, pitchBicWeight = settings.pitchBicWeight,
           switchPenalty = settings.switchPenalty, pitchWeight = settings.pitchWeight,
           changePenalty = settings.changePenalty, bicCepstra = settings.bicCepstra,
           sameSpeakerRatio = settings.sameSpeakerRatio, samePitchRatio = settings.samePitchRatio;
    for (const Knob& k : {Knob{"bicPenalty", &bicPenalty}, Knob{"pitchBicWeight", &pitchBicWeight},
                          Knob{"switchPenalty", &switchPenalty}, Knob{"pitchWeight", &pitchWeight},
                          Knob{"changePenalty", &changePenalty}, Knob{"bicCepstra", &bicCepstra},
                          Knob{"sameSpeakerRatio", &sameSpeakerRatio}, Knob{"samePitchRatio", &samePitchRatio}})
        if (const char* v = std::getenv((std::string("TALVORO_DIARIZATION_") + k.name).c_str())) *k.value = std::atof(v);
    settings.bicPenalty = bicPenalty;
    settings.pitchBicWeight = pitchBicWeight;
    settings.switchPenalty = switchPenalty;
    settings.pitchWeight = pitchWeight;
    settings.changePenalty = changePenalty;
    settings.bicCepstra = int(bicCepstra);
    settings.sameSpeakerRatio = sameSpeakerRatio;
    settings.samePitchRatio = samePitchRatio;
    const auto model = std::make_shared<const DiarizationModel>(settings);
    int failures = 0;
    // The offset moves every seed by 100 per unit, so an offset of 2 turns seed 11 into 211. The
    // offset is also part of the folder name, which keeps each offset's conversations apart.
    const unsigned seedOffset = std::getenv("TALVORO_PROOF_SEED") ? unsigned(std::atoi(std::getenv("TALVORO_PROOF_SEED"))) : 0;
    for (ProofCase c : proofCases()) {
        c.spec.seed += seedOffset * 100;
        const auto dir = work / (c.name + std::to_string(seedOffset));
        Conversation conversation;
        // Reuse a conversation built earlier in the same folder (tuning runs).
        if (std::filesystem::exists(dir / "truth.txt")) {
            conversation.truth = readTurnTable(dir / "truth.txt");
            // The file is chosen by the same flags the builder used; a NaN SNR means no noise was
            // added.
            conversation.audioFile = dir / (c.spec.aacRoundTrip ? "conversation.m4a"
                                            : std::isnan(c.spec.pinkNoiseSnrDb) ? "conversation.wav" : "conversation-noisy.wav");
            // The duration is estimated as the last true turn's end plus one second; truth.back()
            // needs a non-empty table.
            conversation.durationSeconds = conversation.truth.back().end + 1.0;
        } else {
            conversation = buildConversation(c.spec, dir);
        }
        // Reused and freshly built conversations go through the same ffmpeg decoding.
        const auto samples = decodeWithFfmpeg(conversation.audioFile);
        // The timing covers only the engine's push and finish, not building or decoding.
        const auto begin = std::chrono::steady_clock::now();
        DiarizationEngine engine(model);
        engine.push(samples);
        const auto turns = engine.finish();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        std::vector<LabeledTurn> hypothesis;
        // Speaker numbers become text labels, since the scorer compares labels.
        for (const auto& t : turns) hypothesis.push_back({t.start, t.end, std::to_string(t.speaker)});
        // The truth is written again on every run, so the folder always has the table that a later
        // reuse reads.
        writeTurnTable(work / (c.name + std::to_string(seedOffset)) / "truth.txt", conversation.truth);
        writeTurnTable(work / (c.name + std::to_string(seedOffset)) / "hypothesis.txt", hypothesis);
        const DerScore score = scoreDiarization(conversation.truth, hypothesis);
        // A case passes when its DER is at or below the target and, where required, the number of
        // speakers found equals the true number.
        const bool ok = score.errorRate() <= c.maxErrorRate &&
                        (!c.countMustBeExact || score.hypothesisSpeakers == score.referenceSpeakers);
        failures += ok ? 0 : 1;
        std::printf("%-26s %6.1f s audio  speakers %d/%d  DER %5.2f %% (miss %.2f fa %.2f conf %.2f s)  target %.0f %%  %.2f s  %s\n",
                    c.name.c_str(), conversation.durationSeconds, score.hypothesisSpeakers, score.referenceSpeakers,
                    100.0 * score.errorRate(), score.missedSeconds, score.falseAlarmSeconds, score.confusionSeconds,
                    100.0 * c.maxErrorRate, seconds, ok ? "ok" : "FAILED");
    }
    // The exit status is 1 if any case failed.
    return failures == 0 ? 0 : 1;
}
