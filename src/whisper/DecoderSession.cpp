#include "whisper/DecoderSession.h"

#include "whisper/Encoder.h"
#include "whisper/Kernels.h"
#include "whisper/ThreadPool.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

namespace talvoro::whisper {

std::vector<std::size_t> DecoderSession::bufferSizes(const ModelWeights& weights) {
    const ModelConfig& cfg = weights.config;
    const std::size_t layers = weights.decoderLayers.size();
    const std::size_t window = static_cast<std::size_t>(cfg.maxSourcePositions) * cfg.dModel;
    const std::size_t cache = layers * cfg.maxTargetPositions * cfg.dModel;
    return {layers * window, layers * window, cache, cache, window};
}

DecoderSession::DecoderSession(std::shared_ptr<const void> keepAlive, const ModelWeights& weights,
                               BufferPool& buffers, std::span<const float> encoderOutput, DebugHook hook)
    : keepAlive_(std::move(keepAlive)),
      w_(weights),
      hook_(std::move(hook)),
      d_(weights.config.dModel),
      heads_(weights.config.decoderAttentionHeads),
      headDim_(d_ / heads_),
      sourcePositions_(weights.config.maxSourcePositions),
      maxTokens_(weights.config.maxTargetPositions) {
    const std::size_t window = static_cast<std::size_t>(sourcePositions_) * d_;
    if (encoderOutput.size() != window)
        throw std::invalid_argument("encoder output must hold 1500 x d_model values");
    // The order bufferSizes lists.
    const std::size_t layers = w_.decoderLayers.size();
    crossKeysT_ = PooledBuffer(buffers, layers * window);
    crossValues_ = PooledBuffer(buffers, layers * window);
    selfKeys_ = PooledBuffer(buffers, layers * maxTokens_ * d_);
    selfValues_ = PooledBuffer(buffers, layers * maxTokens_ * d_);
    logits_.resize(w_.config.vocabSize);

    PooledBuffer projected(buffers, window);   // one layer's keys, then its values
    for (std::size_t l = 0; l < layers; ++l) {
        const auto& cross = w_.decoderLayers[l].crossAttention;
        linearGemm(cross.key, encoderOutput.data(), sourcePositions_, projected.data(), false, false);
        // Transposed ([d x 1500]): a token's scores then read consecutive keys.
        float* keysT = crossKeysT_.data() + l * window;
        parallelFor(d_, [&](int begin, int end) {
            for (int c = begin; c < end; ++c)
                for (int j = 0; j < sourcePositions_; ++j)
                    keysT[static_cast<std::size_t>(c) * sourcePositions_ + j] =
                        projected[static_cast<std::size_t>(j) * d_ + c];
        });
        // Values by head ([heads x 1500 x headDim]): each head's values are
        // one contiguous stream.
        linearGemm(cross.value, encoderOutput.data(), sourcePositions_, projected.data(), false, false);
        float* valuesByHead = crossValues_.data() + l * window;
        parallelFor(heads_, [&](int begin, int end) {
            for (int h = begin; h < end; ++h)
                for (int j = 0; j < sourcePositions_; ++j)
                    std::memcpy(valuesByHead + (static_cast<std::size_t>(h) * sourcePositions_ + j) * headDim_,
                                projected.data() + static_cast<std::size_t>(j) * d_ + h * headDim_,
                                headDim_ * sizeof(float));
        });
    }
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
    partials_.resize(rows * heads_ * kMaxKeyChunks * (headDim_ + 2));
}

void DecoderSession::report(const char* name, const float* values, int rows, int cols) const {
    if (hook_)
        hook_(name, std::span<const float>(values, static_cast<std::size_t>(rows) * cols), rows, cols);
}

void DecoderSession::rewind(std::size_t keepTokens) {
    fed_ = static_cast<int>(std::min<std::size_t>(keepTokens, static_cast<std::size_t>(fed_)));
}

namespace {
// Multiply-adds worth one more thread in an attention region.
constexpr long long kAttentionWorkPerThread = 256 << 10;
} // namespace

// One parallel region per attention: every (token, head) is split into key
// chunks so a single token's few heads still spread over all threads. Each
// chunk keeps its own maximum, exponential sum and weighted value sum; the
// chunks are then merged exactly (rescaled to the common maximum).
void DecoderSession::attend(const float* q, int n, const float* keys, bool crossLayout, const float* values,
                            int firstKeyCount, bool causal, float* out) {
    const int maxKeys = causal ? firstKeyCount + n - 1 : firstKeyCount;
    const int threads = computeThreads();
    const int wanted = (2 * threads + heads_ - 1) / heads_;
    const int chunks = std::clamp(std::min(wanted, (maxKeys + 63) / 64), 1, kMaxKeyChunks);
    const int chunkLength = (maxKeys + chunks - 1) / chunks;
    const float scale = 1.0f / std::sqrt(static_cast<float>(headDim_));
    const std::size_t partialStride = static_cast<std::size_t>(headDim_) + 2;
    auto keyCount = [&](int t) { return causal ? firstKeyCount + t : firstKeyCount; };

    const int tasks = n * heads_ * chunks;
    // A token's self-attention over its few predecessors is a few hundred
    // thousand multiply-adds: on one thread it ends before a parallel region
    // would have woken the others. Threads are given by the work.
    long long work = 0;
    for (int t = 0; t < n; ++t)
        work += 2LL * heads_ * headDim_ * keyCount(t);
    const int threadsForWork = static_cast<int>(std::clamp<long long>(work / kAttentionWorkPerThread, 1, threads));
    parallelFor(tasks, [&](int begin, int end) {
        for (int task = begin; task < end; ++task) {
            const int chunk = task % chunks;
            const int h = (task / chunks) % heads_;
            const int t = task / (chunks * heads_);
            const int k0 = chunk * chunkLength;
            const int k1 = std::min(keyCount(t), k0 + chunkLength);
            float* partial = partials_.data() + static_cast<std::size_t>(task) * partialStride;
            float* sum = partial + 2;
            if (k0 >= k1) {
                std::fill(sum, sum + headDim_, 0.0f);
                partial[0] = -INFINITY;
                partial[1] = 0.0f;
                continue;
            }
            const float* qh = q + static_cast<std::size_t>(t) * d_ + h * headDim_;
            float* score = scores_.data() + static_cast<std::size_t>(task) * chunkLength;
            if (crossLayout) {
                attentionScores(qh, d_, keys + static_cast<std::size_t>(h) * headDim_ * firstKeyCount + k0,
                                firstKeyCount, 1, k1 - k0, headDim_, scale, score);
            } else {
                for (int j = k0; j < k1; ++j)
                    score[j - k0] = dot(qh, keys + static_cast<std::size_t>(j) * d_ + h * headDim_, headDim_) * scale;
            }
            const float maximum = *std::max_element(score, score + (k1 - k0));
            exponentials(score, k1 - k0, maximum);
            float total = 0.0f;
            for (int j = k0; j < k1; ++j)
                total += score[j - k0];
            if (crossLayout) {
                const float* head = values + static_cast<std::size_t>(h) * firstKeyCount * headDim_;
                weightedValues(score, 1, k1 - k0, head + static_cast<std::size_t>(k0) * headDim_, headDim_, headDim_,
                               sum, headDim_);
            } else {
                weightedValues(score, 1, k1 - k0, values + static_cast<std::size_t>(k0) * d_ + h * headDim_, d_,
                               headDim_, sum, headDim_);
            }
            partial[0] = maximum;
            partial[1] = total;
        }
    }, threadsForWork);
    for (int t = 0; t < n; ++t) {
        for (int h = 0; h < heads_; ++h) {
            const float* first = partials_.data() + static_cast<std::size_t>((t * heads_ + h) * chunks) * partialStride;
            float maximum = -INFINITY;
            for (int c = 0; c < chunks; ++c)
                maximum = std::max(maximum, first[c * partialStride]);
            float* o = out + static_cast<std::size_t>(t) * d_ + h * headDim_;
            std::fill(o, o + headDim_, 0.0f);
            double total = 0.0;
            for (int c = 0; c < chunks; ++c) {
                const float* partial = first + c * partialStride;
                if (partial[1] == 0.0f)
                    continue;
                const float weight = std::exp(partial[0] - maximum);
                total += static_cast<double>(partial[1]) * weight;
                axpy(weight, partial + 2, o, headDim_);
            }
            const float inverse = static_cast<float>(1.0 / total);
            for (int i = 0; i < headDim_; ++i)
                o[i] *= inverse;
        }
    }
}

std::vector<float> DecoderSession::feed(std::span<const std::int32_t> tokens) {
    const int n = static_cast<int>(tokens.size());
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
        widenRows(w_.tokenEmbedding, tokens[t], 1, row);
        const float* position = w_.decoderPositions.data() + (fed_ + t) * d;
        for (std::size_t c = 0; c < d; ++c)
            row[c] += position[c];
    }
    report("decoder.input", x_.data(), n, d_);

    const std::size_t window = static_cast<std::size_t>(sourcePositions_) * d;
    const std::size_t cache = static_cast<std::size_t>(maxTokens_) * d;
    for (std::size_t l = 0; l < w_.decoderLayers.size(); ++l) {
        const auto& layer = w_.decoderLayers[l];
        float* keys = selfKeys_.data() + l * cache;
        float* values = selfValues_.data() + l * cache;

        layerNorm(x_.data(), n, d_, layer.selfAttentionNorm.gamma.data(), layer.selfAttentionNorm.beta.data(),
                  normed_.data());
        const auto& self = layer.selfAttention;
        const MatVecJob projections[] = {
            {&self.query.weight, self.query.biasData(), query_.data(), false},
            {&self.key.weight, self.key.biasData(), keys + fed_ * d, false},
            {&self.value.weight, self.value.biasData(), values + fed_ * d, false}};
        matVecMany(projections, normed_.data(), n);
        attend(query_.data(), n, keys, false, values, fed_ + 1, true, attended_.data());
        matVec(self.out.weight, self.out.biasData(), attended_.data(), n, x_.data(), true);

        layerNorm(x_.data(), n, d_, layer.crossAttentionNorm.gamma.data(), layer.crossAttentionNorm.beta.data(),
                  normed_.data());
        const auto& cross = layer.crossAttention;
        matVec(cross.query.weight, cross.query.biasData(), normed_.data(), n, query_.data(), false);
        attend(query_.data(), n, crossKeysT_.data() + l * window, true, crossValues_.data() + l * window,
               sourcePositions_, false, attended_.data());
        matVec(cross.out.weight, cross.out.biasData(), attended_.data(), n, x_.data(), true);

        layerNorm(x_.data(), n, d_, layer.ffnNorm.gamma.data(), layer.ffnNorm.beta.data(), normed_.data());
        matVecGelu(layer.fc1.weight, layer.fc1.biasData(), normed_.data(), n, hidden_.data());
        matVec(layer.fc2.weight, layer.fc2.biasData(), hidden_.data(), n, x_.data(), true);
        if (hook_)
            report(("decoder.layers." + std::to_string(l)).c_str(), x_.data(), n, d_);
    }
    fed_ += n;

    const float* last = x_.data() + (n - 1) * d;
    layerNorm(last, 1, d_, w_.decoderNorm.gamma.data(), w_.decoderNorm.beta.data(), normed_.data());
    report("decoder.output", normed_.data(), 1, d_);
    matVec(w_.outputProjection, nullptr, normed_.data(), 1, logits_.data(), false);
    report("logits", logits_.data(), 1, w_.config.vocabSize);
    return logits_;
}

} // namespace talvoro::whisper
