#pragma once
// The text decoder over one encoded window: pre-norm layers of causal
// self-attention (keys and values cached per fed token), cross-attention over
// the window (keys and values computed once when the session opens) and a
// feed-forward block; the logits come from the token embedding (or proj_out).
#include "whisper/AcousticModel.h"
#include "compute/BufferPool.h"
#include "whisper/DebugHook.h"
#include "whisper/ModelWeights.h"
#include "compute/ThreadPool.h"

#include <memory>
#include <span>
#include <vector>

namespace talvoro::whisper {

class DecoderSession final : public WindowSession {
public:
    // keepAlive owns weights, buffers and threads; encoderOutput is
    // [1500 x d].
    DecoderSession(std::shared_ptr<const void> keepAlive, const ModelWeights& weights, compute::BufferPool& buffers,
                   const compute::ThreadPool& threads, std::span<const float> encoderOutput, DebugHook hook);

    // The buffers a session takes from the pool while it opens, as it asks
    // for them (for warming a fresh pool).
    static std::vector<std::size_t> bufferSizes(const ModelWeights& weights);

    std::vector<float> feed(std::span<const std::int32_t> tokens) override;
    void rewind(std::size_t keepTokens) override;

private:
    // out[t] = softmax(q[t] K^T * scale) V over keyCount(t) keys, per head.
    // Self-attention: keys and values [keyCount x d]. Cross-attention layout:
    // keys transposed [d x keyCount], values by head [heads x keyCount x headDim].
    // Every (token, head) is cut into key chunks so a single token's few
    // heads still spread over all threads.
    struct Attention {
        const float* q = nullptr;
        const float* keys = nullptr;
        const float* values = nullptr;
        float* out = nullptr;
        bool crossLayout = false;
        bool causal = false;
        int firstKeyCount = 0;
        int chunks = 1;
        int chunkLength = 0;
        int keyCount(int t) const { return causal ? firstKeyCount + t : firstKeyCount; }
    };
    // Up to three products over the same input in one phase (query, key and
    // value), cut into blocks of 16 rows numbered across them.
    struct Products {
        struct Step {
            const compute::WeightMatrix* weight = nullptr;
            const float* bias = nullptr;
            float* y = nullptr;
            bool accumulate = false;
        };
        Step steps[3];
        int stepCount = 0;
        int firstBlock[4] = {0, 0, 0, 0};
        const float* x = nullptr;
        int tokens = 0;
        bool gelu = false;

        // One product, y (+)= W x + b, with GELU on the result when gelu.
        static Products one(const compute::WeightMatrix& weight, const float* bias, const float* x, float* y, int tokens,
                            bool accumulate, bool gelu = false);
    };
    struct Norm {
        const LayerNormWeights* weights = nullptr;
        const float* in = nullptr;
        float* out = nullptr;
    };

    void reserveTokens(int n);
    void addNorm(const LayerNormWeights& norm, const float* in, float* out, int rows);
    void addProducts(const Products& products);
    void addAttention(const Attention& attention);
    void addLayer(std::size_t layer);
    void runProducts(const Products& products, int begin, int end) const;
    void attendPieces(const Attention& a, int begin, int end);
    void mergeHeads(const Attention& a, int begin, int end) const;
    void report(const char* name, const float* values, int rows, int cols) const;

    std::shared_ptr<const void> keepAlive_;
    const ModelWeights& w_;
    const compute::ThreadPool& threads_;
    DebugHook hook_;
    int d_;
    int heads_;
    int headDim_;
    int sourcePositions_;
    int maxTokens_;
    int fed_ = 0;

    compute::PooledBuffer crossKeysT_;    // [layers x d x 1500]
    compute::PooledBuffer crossValues_;   // [layers x heads x 1500 x headDim]
    compute::PooledBuffer selfKeys_, selfValues_;   // [layers x maxTokens x d]

    // Per-feed scratch, grown to the largest token batch seen.
    int capacity_ = 0;
    static constexpr int kMaxKeyChunks = 16;
    std::vector<float> x_, normed_, query_, attended_, hidden_, scores_, partials_;
    std::vector<float> logits_;

    // A feed's steps, rebuilt per feed in storage kept between feeds (the
    // phases point into norms_, products_ and attentions_, reserved up
    // front; each phase's body holds two words, so std::function keeps it
    // without allocating).
    int feeding_ = 0;   // tokens of the feed in progress
    std::vector<Norm> norms_;
    std::vector<Products> products_;
    std::vector<Attention> attentions_;
    std::vector<compute::Phase> phases_;
};

} // namespace talvoro::whisper
