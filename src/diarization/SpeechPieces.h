#pragma once
// The pieces of speech of a recording, from its frames in order: runs of
// frames above the speech threshold with short pauses closed, bursts too
// short to be speech dropped, each run cut at speaker changes
// (ChangeDetector). Holds the cepstra of the last pause's frames, which join
// a run only if speech resumes soon enough, and the detector's state.
#include "diarization/ChangeDetection.h"
#include "diarization/FeatureExtractor.h"

#include <vector>

namespace talvoro::diarization {

class SpeechPieces {
public:
    SpeechPieces(float threshold, const DiarizationSettings& settings);

    // The next frame (frames come in order from 0); pieces it settles are
    // appended to `pieces`, in time order.
    void add(const FrameMeasurement& frame, std::vector<FrameRange>& pieces);
    // No frames follow: the last pieces.
    void finish(std::vector<FrameRange>& pieces);

private:
    void closeRun(std::vector<FrameRange>& pieces);

    float threshold_;
    std::size_t closeGap_, minimumFrames_;
    ChangeDetector detector_;
    bool open_ = false;             // a run that a loud frame may still extend
    FrameRange run_;                // [first loud frame, last loud frame + 1)
    std::size_t recent_;            // frames the ring holds
    std::vector<float> ring_;       // cepstra of the last `recent_` frames, frame t at t % recent_
    int cepstra_;
};

} // namespace talvoro::diarization
