#pragma once
// What the decoding loop reads: the log-mel windows of one file at the seek
// positions it asks for. A long file is never held whole; the streamed front
// end (StreamedLogMel.h) computes each window when it is asked for.
#include "whisper/LogMel.h"

#include <span>

namespace talvoro::whisper {

class MelWindowSource {
public:
    virtual ~MelWindowSource() = default;

    virtual int melBins() const = 0;
    // Frames of real audio: samples / 160.
    virtual int contentFrames() const = 0;
    // The window the decoder sees at firstFrame (melBins rows x 3000): the
    // frames of real audio from firstFrame, the rest zero (copyDecodingWindow).
    virtual void decodingWindow(int firstFrame, std::span<float> window) = 0;
};

// The windows of a spectrogram computed whole (tests, the probe tools).
class SpectrogramWindows final : public MelWindowSource {
public:
    explicit SpectrogramWindows(const MelSpectrogram& mel) : mel_(mel) {}
    int melBins() const override { return mel_.melBins; }
    int contentFrames() const override { return mel_.contentFrames; }
    void decodingWindow(int firstFrame, std::span<float> window) override {
        copyDecodingWindow(mel_, firstFrame, window);
    }

private:
    const MelSpectrogram& mel_;
};

} // namespace talvoro::whisper
