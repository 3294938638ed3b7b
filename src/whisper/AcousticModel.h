#pragma once
// The seam between the neural network and the decoding loop. The loop only
// sees raw logits for token sequences in one 30-second window; tests drive it
// with scripted logits, the real model computes them.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace talvoro::whisper {

// One 30-second window: the encoder has run, cross-attention keys/values are
// cached, and the decoder's self-attention cache grows as tokens are fed.
class WindowSession {
public:
    virtual ~WindowSession() = default;
    // Appends tokens after those already fed and returns the raw logits
    // (vocabulary size) after the last of them.
    virtual std::vector<float> feed(std::span<const std::int32_t> tokens) = 0;
    // Drops every fed token after the first keepTokens (for a re-decode at
    // another temperature that shares the prompt).
    virtual void rewind(std::size_t keepTokens) = 0;
};

class AcousticModel {
public:
    virtual ~AcousticModel() = default;
    virtual int melBins() const = 0;
    virtual int vocabularySize() const = 0;
    // mel: melBins rows of 3000 frames, row-major. Thread-safe: each call
    // makes an independent session over shared weights.
    virtual std::unique_ptr<WindowSession> openWindow(const float* mel) const = 0;
};

} // namespace talvoro::whisper
