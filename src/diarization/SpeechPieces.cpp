#include "diarization/SpeechPieces.h"

#include <algorithm>

namespace talvoro::diarization {

SpeechPieces::SpeechPieces(float threshold, const DiarizationSettings& settings)
    : threshold_(threshold), closeGap_(std::size_t(std::max(0, settings.vadCloseGapFrames))),
      minimumFrames_(std::size_t(std::max(0, settings.vadMinimumSpeechFrames))), detector_(settings),
      recent_(closeGap_ + 1), ring_(recent_ * std::size_t(settings.cepstra)), cepstra_(settings.cepstra) {}

void SpeechPieces::add(const FrameMeasurement& frame, std::vector<FrameRange>& pieces) {
    const std::size_t t = std::size_t(frame.index);
    std::copy(frame.cepstrum.begin(), frame.cepstrum.end(), ring_.begin() + std::ptrdiff_t((t % recent_) * std::size_t(cepstra_)));
    // A pause as long as the gap ends the run.
    if (open_ && t - run_.end >= closeGap_) closeRun(pieces);
    if (frame.energyDb <= threshold_) return;
    if (!open_) {
        open_ = true;
        run_ = {t, t};
        detector_.start(t);
    }
    // The pause up to this frame belongs to the run after all.
    for (std::size_t f = run_.end; f <= t; ++f)
        detector_.add(std::span<const float>(ring_.data() + (f % recent_) * std::size_t(cepstra_), std::size_t(cepstra_)),
                      pieces);
    run_.end = t + 1;
}

void SpeechPieces::finish(std::vector<FrameRange>& pieces) {
    if (open_) closeRun(pieces);
}

void SpeechPieces::closeRun(std::vector<FrameRange>& pieces) {
    open_ = false;
    // A burst too short to be speech settled no pieces yet (the detector
    // settles none before its first comparison, over a second in): dropped.
    if (run_.length() >= minimumFrames_) detector_.end(pieces);
}

} // namespace talvoro::diarization
