#pragma once
// Every tunable of the diarization engine in one place, with its unit. The
// values were chosen on synthetic conversations of clearly different voices,
// with noise and lossy compression, and on speech-rate turn lengths.
#include <cstddef>

namespace talvoro::diarization {

struct DiarizationSettings {
    // Front end
    int sampleRate = 16000;            // Hz; the only rate the engine accepts
    int hopSamples = 160;              // 10 ms between frames
    int analysisSamples = 400;         // 25 ms cepstral analysis window
    int fftSize = 512;                 // cepstral FFT length
    int melBands = 40;                 // triangular filters on the mel scale
    double melLowHz = 100.0;           // below: hum and pink-noise rumble
    double melHighHz = 7000.0;         // above: lost by lossy codecs
    int cepstra = 19;                  // c1..c19; c0 (loudness) is no speaker cue
    float preEmphasis = 0.97f;
    int pitchSamples = 640;            // 40 ms: two periods of a 50 Hz voice
    int pitchEveryFrames = 2;          // pitch every 20 ms
    int pitchFftSize = 1024;           // no circular wrap for lags up to 384
    double pitchMinHz = 60.0;
    double pitchMaxHz = 400.0;
    float voicingThreshold = 0.5f;     // normalised autocorrelation peak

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

    // Clustering
    double bicPenalty = 2.0;           // lambda of the BIC penalty term
    int bicCepstra = 12;               // c1..c12 in the full-covariance models: more
                                       // dimensions than 2-s pieces can estimate
    double pitchBicWeight = 1.0;       // weight of the pitch model in the BIC
    int maxSpeakers = 8;

    // Re-segmentation
    int gmmComponents = 16;
    int gmmIterations = 6;
    std::size_t gmmMaxTrainingFrames = 30000;
    int resegmentationPasses = 2;
    int resegmentationBlockFrames = 20;// speaker decisions per 0.2 s block
    double switchPenalty = 40.0;       // nats to change speaker inside a region
    double switchPenaltyAcrossPause = 8.0; // nats to change speaker after a pause
    double pitchWeight = 3.0;          // weight of the pitch log-likelihood
    double sameSpeakerRatio = -10.5;   // cross-likelihood ratio (nats a frame) above
                                       // which two found speakers are one
    double samePitchRatio = -0.5;      // pitch part of that ratio above which two
                                       // found speakers share a voice's pitch...
    double samePitchCepstralRatio = -16.0; // ...and then the cepstral part may fall to this
    int minSpeakerFrames = 200;        // a speaker needs 2 s of speech in total

    // Turns
    double bridgePauseSeconds = 1.0;   // one speaker's pauses shorter than this stay in the turn
};

} // namespace talvoro::diarization
