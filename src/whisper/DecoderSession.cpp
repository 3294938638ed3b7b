/*
 * Runs the decoder side of one window. The constructor projects the encoder output once into every
 * layer's cross-attention keys (transposed) and values (grouped by head), kept in pooled buffers
 * for the session's life. Each feed embeds its tokens with their positions, then builds one chain
 * of phases, per layer norms, fused products, chunked attention and merges, ending in the final
 * norm and output projection of the last token, and runs the chain with parallelPhases.
 * Self-attention keys and values are written at row fed_ of per-layer caches, so rewind only has
 * to lower fed_.
 */
#include "whisper/DecoderSession.h"

#include "whisper/Encoder.h"
#include "compute/Kernels.h"
#include "compute/ThreadPool.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

namespace talvoro::whisper {

// Sizes in the order the constructor takes its pooled buffers: cross keys, cross values, self
// keys, self values, then the one-layer projection scratch. With 2 layers, 1500 source positions,
// 448 target positions and d 512 that is 1,536,000 twice, 458,752 twice and 768,000.
std::vector<std::size_t> DecoderSession::bufferSizes(const ModelWeights& weights) {
    const ModelConfig& cfg = weights.config;
    const std::size_t layers = weights.decoderLayers.size();
    const std::size_t window = static_cast<std::size_t>(cfg.maxSourcePositions) * cfg.dModel;
    const std::size_t cache = layers * cfg.maxTargetPositions * cfg.dModel;
    return {layers * window, layers * window, cache, cache, window};
}

// headDim_ is d_ / heads_ in integer division, e.g. d 512 over 8 heads gives 64.
DecoderSession::DecoderSession(std::shared_ptr<const void> keepAlive, const ModelWeights& weights,
                               compute::BufferPool& buffers, const compute::ThreadPool& threads,
                               std::span<const float> encoderOutput, DebugHook hook)
    : keepAlive_(std::move(keepAlive)),
      w_(weights),
      threads_(threads),
      hook_(std::move(hook)),
      d_(weights.config.dModel),
      heads_(weights.config.decoderAttentionHeads),
      headDim_(d_ / heads_),
      sourcePositions_(weights.config.maxSourcePositions),
      maxTokens_(weights.config.maxTargetPositions) {
    const std::size_t window = static_cast<std::size_t>(sourcePositions_) * d_;
    // Checked before any buffer is taken from the pool; the expected size is sourcePositions_ rows
    // of d_ values.
    if (encoderOutput.size() != window)
        throw std::invalid_argument("encoder output must hold 1500 x d_model values");
    // The order bufferSizes lists.
    const std::size_t layers = w_.decoderLayers.size();
    // Each buffer holds all layers back to back; layer l starts at l times the per-layer size,
    // which addLayer relies on.
    crossKeysT_ = compute::PooledBuffer(buffers, layers * window);
    crossValues_ = compute::PooledBuffer(buffers, layers * window);
    selfKeys_ = compute::PooledBuffer(buffers, layers * maxTokens_ * d_);
    selfValues_ = compute::PooledBuffer(buffers, layers * maxTokens_ * d_);
    logits_.resize(w_.config.vocabSize);

    compute::PooledBuffer projected(buffers, window);   // one layer's keys, then its values
    for (std::size_t l = 0; l < layers; ++l) {
        const auto& cross = w_.decoderLayers[l].crossAttention;
        // Within a layer the transpose reads projected before the value projection below
        // overwrites it, so one window of scratch serves both.
        linearGemm(threads_, cross.key, encoderOutput.data(), sourcePositions_, projected.data(), false, false);
        // Transposed ([d x 1500]): a token's scores then read consecutive keys.
        float* keysT = crossKeysT_.data() + l * window;
        // Split over the d_ key dimensions: element (j, c) of projected goes to row c, column j,
        // so head h's keys are the headDim_ rows from h times headDim_.
        threads_.parallelFor(d_, [&](int begin, int end) {
            for (int c = begin; c < end; ++c)
                for (int j = 0; j < sourcePositions_; ++j)
                    keysT[static_cast<std::size_t>(c) * sourcePositions_ + j] =
                        projected[static_cast<std::size_t>(j) * d_ + c];
        });
        // Values by head ([heads x 1500 x headDim]): each head's values are
        // one contiguous stream.
        linearGemm(threads_, cross.value, encoderOutput.data(), sourcePositions_, projected.data(), false, false);
        float* valuesByHead = crossValues_.data() + l * window;
        // Split over heads; each head copies headDim_ floats per source position, e.g. head 2 of
        // 64-wide heads takes columns 128 to 191 of every row.
        threads_.parallelFor(heads_, [&](int begin, int end) {
            for (int h = begin; h < end; ++h)
                for (int j = 0; j < sourcePositions_; ++j)
                    std::memcpy(valuesByHead + (static_cast<std::size_t>(h) * sourcePositions_ + j) * headDim_,
                                projected.data() + static_cast<std::size_t>(j) * d_ + h * headDim_,
                                headDim_ * sizeof(float));
        });
    }
    // Sizes the per-token scratch for one token; feed grows it when handed more tokens at once.
    reserveTokens(1);
}

void DecoderSession::reserveTokens(int n) {
    if (n <= capacity_)
        return;
    capacity_ = n;
    const std::size_t rows = static_cast<std::size_t>(n);
    x_.resize(rows * d_);
    normed_.resize(rows * d_);
    query_.resize(rows * d_);
    attended_.resize(rows * d_);
    hidden_.resize(rows * std::max(w_.config.decoderFfnDim, d_));
    // Key chunks of one (token, head) together span at most all keys plus
    // one chunk's rounding.
    scores_.resize(rows * heads_ * (std::max(sourcePositions_, maxTokens_) + kMaxKeyChunks));
    // Each (token, head, chunk) task keeps its chunk maximum, its exponential sum and headDim_
    // weighted values, hence headDim_ + 2 floats.
    partials_.resize(rows * heads_ * kMaxKeyChunks * (headDim_ + 2));
}

void DecoderSession::report(const char* name, const float* values, int rows, int cols) const {
    if (hook_)
        hook_(name, std::span<const float>(values, static_cast<std::size_t>(rows) * cols), rows, cols);
}

void DecoderSession::rewind(std::size_t keepTokens) {
    // Clamped to fed_, so rewinding never moves forward. Cached rows past the kept count are not
    // cleared: the next feed writes its keys and values from row fed_ on, e.g. after rewind(4)
    // from 10 the next token overwrites row 4.
    fed_ = static_cast<int>(std::min<std::size_t>(keepTokens, static_cast<std::size_t>(fed_)));
}

namespace {
// Weight bytes per piece of a product phase: small enough that the threads
// finish a phase together, large enough that claiming a piece costs nothing.
constexpr long long kBytesPerPiece = 256 << 10;
} // namespace

void DecoderSession::addNorm(const LayerNormWeights& norm, const float* in, float* out, int rows) {
    norms_.push_back({&norm, in, out});
    const Norm* stored = &norms_.back();
    // The Norm lives in norms_, which feed reserves beforehand, so the pointer this phase captures
    // stays valid while norms_ grows; the rows are split into at most one piece per thread.
    phases_.push_back({rows, std::min(rows, threads_.threads()), [this, stored](int begin, int end) {
                           const std::size_t first = static_cast<std::size_t>(begin) * d_;
                           compute::layerNormRows(stored->in + first, end - begin, d_, stored->weights->gamma.data(),
                                         stored->weights->beta.data(), stored->out + first);
                       }});
}

void DecoderSession::addProducts(const Products& products) {
    products_.push_back(products);
    const Products* p = &products_.back();
    long long bytes = 0;
    for (int s = 0; s < p->stepCount; ++s)
        bytes += static_cast<long long>(p->steps[s].weight->storedBytes());
    const int blocks = p->firstBlock[p->stepCount];
    // At least four pieces per thread, more for large weights, never more than the 16-row blocks:
    // e.g. 8 threads and 6 MiB of weights give max(32, 24) = 32 pieces.
    const long long pieces = std::max<long long>(4LL * threads_.threads(), bytes / kBytesPerPiece);
    phases_.push_back({blocks, static_cast<int>(std::min<long long>(blocks, pieces)),
                       [this, p](int begin, int end) { runProducts(*p, begin, end); }});
}

void DecoderSession::runProducts(const Products& p, int begin, int end) const {
    for (int s = 0; s < p.stepCount; ++s) {
        // Maps the global block range [begin, end) onto this step's own blocks; with steps
        // starting at blocks 0 and 80, the piece [70, 90) runs blocks 70 to 79 of the first and 0
        // to 9 of the second.
        const int b = std::max(begin, p.firstBlock[s]) - p.firstBlock[s];
        const int e = std::min(end, p.firstBlock[s + 1]) - p.firstBlock[s];
        if (b >= e)
            continue;
        const Products::Step& step = p.steps[s];
        // A weight's last block may be partial, so rows stop at the weight's row count.
        const int r0 = b * 16, r1 = std::min(e * 16, step.weight->rows);
        if (p.gelu)
            compute::matVecGeluRows(*step.weight, step.bias, p.x, p.tokens, step.y, r0, r1);
        else
            compute::matVecRows(*step.weight, step.bias, p.x, p.tokens, step.y, step.accumulate, r0, r1);
    }
}

void DecoderSession::addAttention(const Attention& attention) {
    Attention a = attention;
    // feeding_ must be set before the chain is built; the key count of the last new token sizes
    // the chunks.
    const int n = feeding_;
    const int maxKeys = a.keyCount(n - 1);
    // About four pieces per thread over all heads.
    const int wanted = (4 * threads_.threads() + heads_ - 1) / heads_;
    // Chunks hold about 64 keys or more, number at least one and at most kMaxKeyChunks. E.g. 8
    // threads and 20 heads give wanted = 2; cross-attention over 1500 keys allows 24, so 2 chunks
    // of 750 when kMaxKeyChunks permits; self-attention over 5 keys gets one chunk.
    a.chunks = std::clamp(std::min(wanted, (maxKeys + 63) / 64), 1, kMaxKeyChunks);
    a.chunkLength = (maxKeys + a.chunks - 1) / a.chunks;
    attentions_.push_back(a);
    const Attention* stored = &attentions_.back();
    const int tasks = n * heads_ * a.chunks;
    phases_.push_back({tasks, tasks, [this, stored](int begin, int end) { attendPieces(*stored, begin, end); }});
    // Merging is a few hundred additions per head: one thread unless there
    // are many tokens.
    const int pairs = n * heads_;
    // Pushed right after its attention so the merge reads partials_ before the next attention
    // reuses them; one token, 20 heads, 2 chunks and headDim 64 give 2560 / 8192 = 0, clamped up
    // to one piece.
    const int mergePieces = std::clamp(pairs * a.chunks * headDim_ / 8192, 1, std::min(pairs, threads_.threads()));
    phases_.push_back({pairs, mergePieces, [this, stored](int begin, int end) { mergeHeads(*stored, begin, end); }});
}

// Each chunk keeps its own maximum, exponential sum and weighted value sum;
// mergeHeads then joins a head's chunks exactly (rescaled to the common
// maximum).
void DecoderSession::attendPieces(const Attention& a, int begin, int end) {
    const float scale = 1.0f / std::sqrt(static_cast<float>(headDim_));
    const std::size_t partialStride = static_cast<std::size_t>(headDim_) + 2;
    for (int task = begin; task < end; ++task) {
        // The task index is (t times heads_ + h) times chunks + chunk, so a (token, head) pair's
        // chunks sit next to each other as mergeHeads reads them.
        const int chunk = task % a.chunks;
        const int h = (task / a.chunks) % heads_;
        const int t = task / (a.chunks * heads_);
        const int k0 = chunk * a.chunkLength;
        const int k1 = std::min(a.keyCount(t), k0 + a.chunkLength);
        float* partial = partials_.data() + static_cast<std::size_t>(task) * partialStride;
        float* sum = partial + 2;
        // A chunk starting past this token's key count, as for a causal token that sees fewer
        // keys, contributes nothing: its zero sum tells mergeHeads to skip it.
        if (k0 >= k1) {
            std::fill(sum, sum + headDim_, 0.0f);
            partial[0] = -INFINITY;
            partial[1] = 0.0f;
            continue;
        }
        const float* qh = a.q + static_cast<std::size_t>(t) * d_ + h * headDim_;
        // Each task has its own chunkLength slice of scores_, so tasks running at once never share
        // scratch.
        float* score = scores_.data() + static_cast<std::size_t>(task) * a.chunkLength;
        // Cross keys are stored transposed per head, read with stride firstKeyCount; self keys are
        // rows of d_, scored one dot product at a time.
        if (a.crossLayout) {
            compute::attentionScores(qh, d_, a.keys + static_cast<std::size_t>(h) * headDim_ * a.firstKeyCount + k0,
                            a.firstKeyCount, 1, k1 - k0, headDim_, scale, score);
        } else {
            for (int j = k0; j < k1; ++j)
                score[j - k0] = compute::dot(qh, a.keys + static_cast<std::size_t>(j) * d_ + h * headDim_, headDim_) * scale;
        }
        // The chunk maximum goes to exponentials and is kept in partial[0] so mergeHeads can
        // rescale this chunk later.
        const float maximum = *std::max_element(score, score + (k1 - k0));
        compute::exponentials(score, k1 - k0, maximum);
        float total = 0.0f;
        for (int j = k0; j < k1; ++j)
            total += score[j - k0];
        if (a.crossLayout) {
            const float* head = a.values + static_cast<std::size_t>(h) * a.firstKeyCount * headDim_;
            compute::weightedValues(score, 1, k1 - k0, head + static_cast<std::size_t>(k0) * headDim_, headDim_, headDim_, sum,
                           headDim_);
        } else {
            compute::weightedValues(score, 1, k1 - k0, a.values + static_cast<std::size_t>(k0) * d_ + h * headDim_, d_,
                           headDim_, sum, headDim_);
        }
        partial[0] = maximum;
        partial[1] = total;
    }
}

void DecoderSession::mergeHeads(const Attention& a, int begin, int end) const {
    const std::size_t partialStride = static_cast<std::size_t>(headDim_) + 2;
    for (int pair = begin; pair < end; ++pair) {
        const int t = pair / heads_, h = pair % heads_;
        const float* first = partials_.data() + static_cast<std::size_t>(pair) * a.chunks * partialStride;
        float maximum = -INFINITY;
        for (int c = 0; c < a.chunks; ++c)
            maximum = std::max(maximum, first[c * partialStride]);
        float* o = a.out + static_cast<std::size_t>(t) * d_ + h * headDim_;
        std::fill(o, o + headDim_, 0.0f);
        double total = 0.0;
        for (int c = 0; c < a.chunks; ++c) {
            const float* partial = first + c * partialStride;
            // Skipping empty chunks keeps their minus-infinity maximum out of the exponent.
            if (partial[1] == 0.0f)
                continue;
            // Rescales each chunk to the common maximum: chunks with maxima 3 and 5 get weights
            // e^-2 and 1, so the result equals one softmax over all the keys.
            const float weight = std::exp(partial[0] - maximum);
            total += static_cast<double>(partial[1]) * weight;
            compute::axpy(weight, partial + 2, o, headDim_);
        }
        const float inverse = static_cast<float>(1.0 / total);
        for (int i = 0; i < headDim_; ++i)
            o[i] *= inverse;
    }
}

namespace {
// Rows in 16-row blocks, rounded up: 1000 rows make 63 blocks, the last covering 8 rows.
int blocksOf(const compute::WeightMatrix& w) { return (w.rows + 15) / 16; }
} // namespace

DecoderSession::Products DecoderSession::Products::one(const compute::WeightMatrix& weight, const float* bias, const float* x,
                                                       float* y, int tokens, bool accumulate, bool gelu) {
    Products p;
    p.steps[0] = {&weight, bias, y, accumulate};
    p.stepCount = 1;
    p.firstBlock[1] = blocksOf(weight);
    p.x = x;
    p.tokens = tokens;
    p.gelu = gelu;
    return p;
}

// Appends one pre-norm layer: each of the three sub-blocks normalizes x_ into normed_, and its
// final product is accumulated back onto x_, so x_ carries the residual through the layer.
void DecoderSession::addLayer(std::size_t l) {
    const auto& layer = w_.decoderLayers[l];
    const int n = feeding_;
    const std::size_t d = d_;
    const std::size_t cache = static_cast<std::size_t>(maxTokens_) * d;
    const std::size_t window = static_cast<std::size_t>(sourcePositions_) * d;
    float* keys = selfKeys_.data() + l * cache;
    float* values = selfValues_.data() + l * cache;
    auto single = [n](const Linear& linear, const float* x, float* y, bool accumulate, bool gelu = false) {
        return Products::one(linear.weight, linear.biasData(), x, y, n, accumulate, gelu);
    };

    addNorm(layer.selfAttentionNorm, x_.data(), normed_.data(), n);
    const auto& self = layer.selfAttention;
    Products projections;
    projections.steps[0] = {&self.query.weight, self.query.biasData(), query_.data(), false};
    // Keys and values go straight into the cache at row fed_, so the new tokens' own keys are in
    // place before the attention phase reads them.
    projections.steps[1] = {&self.key.weight, self.key.biasData(), keys + fed_ * d, false};
    projections.steps[2] = {&self.value.weight, self.value.biasData(), values + fed_ * d, false};
    projections.stepCount = 3;
    // Query, key and value share one phase: their blocks are numbered one after another, so a
    // single piece may span two projections.
    for (int s = 0; s < 3; ++s)
        projections.firstBlock[s + 1] = projections.firstBlock[s] + blocksOf(*projections.steps[s].weight);
    projections.x = normed_.data();
    projections.tokens = n;
    addProducts(projections);
    Attention selfAttention;
    selfAttention.q = query_.data();
    selfAttention.keys = keys;
    selfAttention.values = values;
    selfAttention.out = attended_.data();
    selfAttention.causal = true;
    // The first new token sees the fed_ cached keys plus its own.
    selfAttention.firstKeyCount = fed_ + 1;
    addAttention(selfAttention);
    addProducts(single(self.out, attended_.data(), x_.data(), true));

    addNorm(layer.crossAttentionNorm, x_.data(), normed_.data(), n);
    const auto& cross = layer.crossAttention;
    // Cross keys and values were made in the constructor, so only the query is projected here.
    addProducts(single(cross.query, normed_.data(), query_.data(), false));
    Attention crossAttention;
    crossAttention.q = query_.data();
    crossAttention.keys = crossKeysT_.data() + l * window;
    crossAttention.values = crossValues_.data() + l * window;
    crossAttention.out = attended_.data();
    crossAttention.crossLayout = true;
    crossAttention.firstKeyCount = sourcePositions_;
    addAttention(crossAttention);
    addProducts(single(cross.out, attended_.data(), x_.data(), true));

    addNorm(layer.ffnNorm, x_.data(), normed_.data(), n);
    addProducts(single(layer.fc1, normed_.data(), hidden_.data(), false, true));
    addProducts(single(layer.fc2, hidden_.data(), x_.data(), true));
    // Runs as a one-item phase inside the chain, after this layer's last product and before the
    // next layer rewrites x_.
    if (hook_)
        phases_.push_back({1, 1, [this, l](int, int) {
                               report(("decoder.layers." + std::to_string(l)).c_str(), x_.data(), feeding_, d_);
                           }});
}

std::vector<float> DecoderSession::feed(std::span<const std::int32_t> tokens) {
    const int n = static_cast<int>(tokens.size());
    // Every check comes before any state changes, so a rejected feed leaves fed_ and the caches as
    // they were.
    if (n == 0)
        throw std::invalid_argument("feed needs at least one token");
    if (fed_ + n > maxTokens_)
        throw std::length_error("the decoder holds at most " + std::to_string(maxTokens_) + " tokens");
    for (auto token : tokens)
        if (token < 0 || token >= w_.config.vocabSize)
            throw std::out_of_range("token " + std::to_string(token) + " outside the vocabulary");
    reserveTokens(n);
    const std::size_t d = d_;

    for (int t = 0; t < n; ++t) {
        float* row = x_.data() + t * d;
        // Row tokens[t] of the embedding table plus the position at fed_ + t: after three fed
        // tokens, two more take positions 3 and 4.
        compute::widenRows(threads_, w_.tokenEmbedding, tokens[t], 1, row);
        const float* position = w_.decoderPositions.data() + (fed_ + t) * d;
        for (std::size_t c = 0; c < d; ++c)
            row[c] += position[c];
    }
    report("decoder.input", x_.data(), n, d_);

    // The whole token, every layer and the logits, runs as one chain of
    // phases: a parallel region per step would cost as much as the step.
    feeding_ = n;
    const std::size_t layers = w_.decoderLayers.size();
    phases_.clear();
    norms_.clear();
    products_.clear();
    attentions_.clear();
    // Reserved up front so push_back never reallocates under the captured pointers. Per layer: 3
    // norms, 6 products (fused query/key/value, self out, cross query, cross out, fc1, fc2) and 2
    // attentions, plus the final norm and output projection.
    norms_.reserve(layers * 3 + 1);   // the phases point into these
    products_.reserve(layers * 6 + 1);
    attentions_.reserve(layers * 2);
    for (std::size_t l = 0; l < layers; ++l)
        addLayer(l);
    const float* last = x_.data() + (n - 1) * d;
    // Only the last token's row is normalized, into row 0 of normed_.
    addNorm(w_.decoderNorm, last, normed_.data(), 1);
    // The last token's logits only.
    addProducts(Products::one(w_.outputProjection, nullptr, normed_.data(), logits_.data(), 1, false));
    threads_.parallelPhases(phases_);
    // Advanced only after the chain runs, because every phase built above addresses cache rows
    // from the old fed_.
    fed_ += n;

    report("decoder.output", normed_.data(), 1, d_);
    report("logits", logits_.data(), 1, w_.config.vocabSize);
    // Returned by value, a copy of logits_, so the caller's vector stays valid across later feeds.
    return logits_;
}

} // namespace talvoro::whisper
