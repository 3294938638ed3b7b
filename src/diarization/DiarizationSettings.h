#pragma once
// Every tunable of the diarization engine in one place, with its unit.
#include <cstddef>

namespace talvoro::diarization {

struct DiarizationSettings {
    // Cepstral front end of voice-activity and change detection
    int sampleRate = 16000;            // Hz; the only rate the engine accepts
    int hopSamples = 160;              // 10 ms between frames
    int analysisSamples = 400;         // 25 ms cepstral analysis window
    int fftSize = 512;                 // cepstral FFT length
    int melBands = 40;                 // triangular filters on the mel scale
    double melLowHz = 100.0;           // below: hum and pink-noise rumble
    double melHighHz = 7000.0;         // above: lost by lossy codecs
    int cepstra = 19;                  // c1..c19; c0 (loudness) is no speaker cue
    float preEmphasis = 0.97f;

    // Voice activity
    double vadFloorPercentile = 0.10;  // quiet frames: the noise floor
    double vadPeakPercentile = 0.95;   // loud frames: the speech level
    double vadRelativeThreshold = 0.35;// threshold between floor and peak
    double vadMaxBelowPeakDb = 40.0;   // never accept frames further below the peak
    double vadFloorMinimumDb = -100.0; // digital silence counts as this level
    int vadCloseGapFrames = 25;        // pauses under 0.25 s stay inside a region
    int vadMinimumSpeechFrames = 10;   // bursts under 0.1 s are clicks, not speech

    // Speaker-change detection
    int changeWindowFrames = 100;      // 1 s compared on each side of a candidate
    int changeStepFrames = 5;          // candidates every 50 ms
    int maxPieceFrames = 300;          // pieces are cut to at most 3 s anyway
    int minPieceFrames = 50;           // no piece shorter than 0.5 s from a cut
    double changePenalty = 2.5;        // lambda of the change test's BIC penalty

    // Speaker embeddings
    int windowSamples = 24000;         // 1.5 s embedded at a time...
    int windowStepSamples = 12000;     // ...every 0.75 s inside a piece
    // Samples gathered for one batch of windows, in bytes (8 MB: a minute and
    // a half of speech, whose overlapping windows share their samples).
    std::size_t embeddingBatchBytes = std::size_t(8) << 20;

    // Clustering of the unit-length embeddings: centroid linkage on
    // Euclidean distance, stopped at this distance. 0.70 is the value the
    // published pipeline around this network uses (a cosine distance of
    // about 0.25); it cannot be re-tuned without the trained weights.
    double clusterThreshold = 0.70;
    int minClusterSize = 12;           // windows; smaller clusters join their nearest...
    double minClusterFraction = 0.1;   // ...but never more than this share of all windows
    int maxSpeakers = 8;

    // Turns
    double bridgePauseSeconds = 1.0;   // one speaker's pauses shorter than this stay in the turn
};

} // namespace talvoro::diarization
