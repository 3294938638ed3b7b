#pragma once
// The text decoder over one encoded window: pre-norm layers of causal
// self-attention (keys and values cached per fed token), cross-attention over
// the window (keys and values computed once when the session opens) and a
// feed-forward block; the logits come from the token embedding (or proj_out).
#include "whisper/AcousticModel.h"
#include "whisper/BufferPool.h"
#include "whisper/DebugHook.h"
#include "whisper/ModelWeights.h"

#include <memory>
#include <span>
#include <vector>

namespace talvoro::whisper {

class DecoderSession final : public WindowSession {
public:
    // keepAlive owns weights and buffers; encoderOutput is [1500 x d].
    DecoderSession(std::shared_ptr<const void> keepAlive, const ModelWeights& weights, BufferPool& buffers,
                   std::span<const float> encoderOutput, DebugHook hook);

    // The buffers a session takes from the pool while it opens, as it asks
    // for them (for warming a fresh pool).
    static std::vector<std::size_t> bufferSizes(const ModelWeights& weights);

    std::vector<float> feed(std::span<const std::int32_t> tokens) override;
    void rewind(std::size_t keepTokens) override;

private:
    void reserveTokens(int n);
    // out[t] = softmax(q[t] K^T * scale) V over keyCount(t) keys, per head.
    // Self-attention: keys and values [keyCount x d]. Cross-attention layout:
    // keys transposed [d x keyCount], values by head [heads x keyCount x headDim].
    void attend(const float* q, int n, const float* keys, bool crossLayout, const float* values,
                int firstKeyCount, bool causal, float* out);
    void report(const char* name, const float* values, int rows, int cols) const;

    std::shared_ptr<const void> keepAlive_;
    const ModelWeights& w_;
    DebugHook hook_;
    int d_;
    int heads_;
    int headDim_;
    int sourcePositions_;
    int maxTokens_;
    int fed_ = 0;

    PooledBuffer crossKeysT_;    // [layers x d x 1500]
    PooledBuffer crossValues_;   // [layers x heads x 1500 x headDim]
    PooledBuffer selfKeys_, selfValues_;   // [layers x maxTokens x d]

    // Per-feed scratch, grown to the largest token batch seen.
    int capacity_ = 0;
    static constexpr int kMaxKeyChunks = 16;
    std::vector<float> x_, normed_, query_, attended_, hidden_, scores_, partials_;
    std::vector<float> logits_;
};

} // namespace talvoro::whisper
