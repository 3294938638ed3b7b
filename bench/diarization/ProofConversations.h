#pragma once
// The conversations that prove the engine on real speech, with their
// targets. Shared by the CTest proof and the developer tools.
#include "ConversationBuilder.h"

#include <string>
#include <vector>

namespace talvoro::diarization {

struct ProofCase {
    std::string name;
    ConversationSpec spec;
    double maxErrorRate;       // DER target
    bool countMustBeExact;     // the number of speakers found must be right
};

inline std::vector<ProofCase> proofCases() {
    const VoiceSpec usMale{"us-male", "en-us", -1, 0};
    const VoiceSpec gbFemale{"gb-female", "en+f3", -1, 0};
    const VoiceSpec lowMale{"low-male", "en+m1", 5, 0};
    const VoiceSpec deFemale{"de-female", "de+f1", 25, 0};
    std::vector<ProofCase> cases;

    ProofCase two{"two-voices", {}, 0.05, true};
    two.spec.voices = {usMale, gbFemale};
    two.spec.turns = 14;
    two.spec.seed = 11;
    cases.push_back(two);

    ProofCase three{"three-voices", {}, 0.10, true};
    three.spec.voices = {usMale, gbFemale, deFemale};
    three.spec.turns = 18;
    three.spec.seed = 12;
    cases.push_back(three);

    ProofCase four{"four-voices-noise-aac", {}, 0.15, false};
    four.spec.voices = {usMale, gbFemale, lowMale, deFemale};
    four.spec.turns = 22;
    four.spec.seed = 13;
    four.spec.pinkNoiseSnrDb = 20.0;
    four.spec.aacRoundTrip = true;
    cases.push_back(four);

    ProofCase shifted{"one-voice-pitch-shifted", {}, 0.15, false};
    shifted.spec.voices = {{"shifted-up", "en-us", -1, 300}, {"shifted-down", "en-us", -1, -300}};
    shifted.spec.turns = 14;
    shifted.spec.seed = 14;
    cases.push_back(shifted);
    return cases;
}

} // namespace talvoro::diarization
