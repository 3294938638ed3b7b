/*
 * Runs the audio encoder on one mel window and supplies the linear-layer product used across the
 * model. runEncoder lays out each convolution's input as patch rows and multiplies them by the
 * kernel in one GEMM, then adds the positional table. Each layer then runs layer norm, the query,
 * key and value products, attendAllHeads and an output projection added into the residual stream.
 * After that come a second norm and a GELU feed-forward whose second product also adds into that
 * stream. out holds the residual stream throughout, and the final norm writes into it in place.
 */
#include "whisper/Encoder.h"

#include "compute/Gemm.h"
#include "compute/Kernels.h"
#include "whisper/LogMel.h"
#include "compute/ThreadPool.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <string>

namespace talvoro::whisper {

namespace {

// Query rows per attention task: their scores (64 x 1500 floats) stay in the
// core's cache between the score, softmax and value passes. Each task's
// products repack the head's keys and values, so fewer, taller blocks
// repack less: 64 rows made the turbo model's attention a tenth faster
// than 32.
constexpr int kQueryBlock = 64;

// Self-attention of every head, one task per (head, block of query rows).
// Where the products run on AVX-512, each block is two small products
// (scores = Q K^T, out = P V) around a softmax; elsewhere the keys are
// transposed once and the engine's own kernels broadcast queries over them.
void attendAllHeads(const compute::ThreadPool& threads, const float* q, const float* k, const float* v, int positions, int d, int heads, float scale,
                    compute::BufferPool& buffers, float* keysT, float* attended) {
    // d must divide evenly by heads. blocks rounds up: 1500 positions give 24 blocks, and the last
    // one holds 28 rows (1500 - 23 x 64).
    const int headDim = d / heads;
    const int blocks = (positions + kQueryBlock - 1) / kQueryBlock;
    // Chosen once per call, so every task takes the same path; keysT is written and read only on
    // the path without AVX-512 products.
    const bool products = compute::productsOnAvx512();
    if (!products)
        threads.parallelFor(d, [&](int begin, int end) {
            for (int c = begin; c < end; ++c)
                for (int j = 0; j < positions; ++j)
                    keysT[static_cast<std::size_t>(c) * positions + j] = k[static_cast<std::size_t>(j) * d + c];
        });
    threads.parallelFor(heads * blocks, [&](int begin, int end) {
        // One scores buffer per thread range, reused by each of its tasks; it holds up to
        // kQueryBlock rows of positions scores.
        compute::PooledBuffer scores(buffers, static_cast<std::size_t>(kQueryBlock) * positions);
        for (int task = begin; task < end; ++task) {
            // Tasks are numbered head-major: with 24 blocks, task 30 is head 1, query rows 384 to
            // 447.
            const int h = task / blocks;
            const int row = (task % blocks) * kQueryBlock;
            const int rows = std::min(kQueryBlock, positions - row);
            // Heads sit side by side inside each d-wide row, so a head's slice starts at column
            // h*headDim with a row stride of d; q and attended share this offset.
            const std::size_t offset = static_cast<std::size_t>(row) * d + h * headDim;
            if (products) {
                // scores = scale x Q_block K_h^T, read through stride d without copying the head
                // out.
                compute::gemmOnThreadTransposedB(rows, positions, headDim, scale, q + offset, d, k + h * headDim, d, 0.0f,
                                        scores.data(), positions);
                // Every row is softmaxed over all positions, because encoder self-attention has no
                // mask.
                for (int r = 0; r < rows; ++r)
                    compute::softmaxRow(scores.data() + static_cast<std::size_t>(r) * positions, positions);
                // beta 0 overwrites this block's slice of attended, so the buffer needs no
                // clearing between layers.
                compute::gemmOnThread(rows, headDim, positions, 1.0f, scores.data(), positions, v + h * headDim, d, 0.0f,
                             attended + offset, d);
            } else {
                compute::attentionRows(q + offset, d, keysT + static_cast<std::size_t>(h) * headDim * positions, positions,
                              v + h * headDim, d, rows, positions, headDim, scale, attended + offset, d,
                              scores.data());
            }
        }
    });
}

// Passes a rows x cols view to the hook, and does nothing when no hook is set.
void report(const DebugHook& hook, const char* name, const float* values, int rows, int cols) {
    if (hook)
        hook(name, std::span<const float>(values, static_cast<std::size_t>(rows) * cols), rows, cols);
}

} // namespace

// Weights are stored as out x in rows, hence the transposed-B product. F16 weights go to the
// half-precision kernel, and beta 1 adds into y for residual updates.
void linearGemm(const compute::ThreadPool& threads, const Linear& layer, const float* x, int rows, float* y, bool accumulate, bool gelu) {
    const compute::WeightMatrix& w = layer.weight;
    const float beta = accumulate ? 1.0f : 0.0f;
    if (w.type == compute::DType::F32)
        compute::gemmTransposedB(threads, rows, w.rows, w.cols, 1.0f, x, w.cols, static_cast<const float*>(w.data), w.cols, beta, y,
                        w.rows);
    else
        compute::gemmTransposedHalfB(threads, rows, w.rows, w.cols, 1.0f, x, w.cols, static_cast<const std::uint16_t*>(w.data), w.cols,
                            beta, y, w.rows);
    // Bias and GELU run as one pass after the product and are skipped when there is neither. With
    // accumulate, GELU would act on the whole sum rather than the new product, which is why the
    // two are not combined.
    if (gelu || layer.biasData())
        compute::biasGelu(threads, y, rows, w.rows, layer.biasData(), gelu);
}

std::vector<std::size_t> encoderBufferSizes(const ModelWeights& weights) {
    const ModelConfig& cfg = weights.config;
    const std::size_t d = cfg.dModel, positions = cfg.maxSourcePositions, frames = kWindowFrames;
    const std::size_t activations = positions * d;
    // Same order and sizes as runEncoder takes them: conv1 output, conv1 patches, the wide buffer
    // shared by conv2 patches and the feed-forward hidden layer, then the six activation buffers.
    return {frames * d,
            frames * 3 * cfg.numMelBins,
            positions * std::max<std::size_t>(3 * d, cfg.encoderFfnDim),
            activations, activations, activations, activations, activations, activations};
}

void runEncoder(const compute::ThreadPool& threads, const ModelWeights& weights, compute::BufferPool& buffers, const float* mel, const DebugHook& hook, float* out) {
    const ModelConfig& cfg = weights.config;
    const int d = cfg.dModel;
    const int mels = cfg.numMelBins;
    const int frames = kWindowFrames;
    const int positions = cfg.maxSourcePositions;
    const int heads = cfg.encoderAttentionHeads;
    const int headDim = d / heads;
    const int ffn = cfg.encoderFfnDim;
    // conv2's stride 2 must map the window's frames onto exactly the encoder positions, since out
    // and the positional table are sized by positions.
    assert(positions * 2 == frames);

    // encoderBufferSizes lists the buffers taken here.

    // conv1 (kernel 3, padding 1) as a product over k-major patches.
    compute::PooledBuffer conv1Out(buffers, static_cast<std::size_t>(frames) * d);
    {
        // Each patch row holds three mel columns in k-major order (offset k*mels + c), so the GEMM
        // reads conv1's weights as d rows of 3*mels values in that same order.
        compute::PooledBuffer patches(buffers, static_cast<std::size_t>(frames) * 3 * mels);
        threads.parallelFor(frames, [&](int begin, int end) {
            for (int t = begin; t < end; ++t) {
                float* row = patches.data() + static_cast<std::size_t>(t) * 3 * mels;
                for (int k = 0; k < 3; ++k) {
                    // Taps t-1, t and t+1. A frame out of range acts as zero padding: for example
                    // t=0, k=0 asks for frame -1 and gets zeros.
                    const int source = t + k - 1;
                    if (source < 0 || source >= frames) {
                        std::fill_n(row + k * mels, mels, 0.0f);
                        continue;
                    }
                    // mel is stored channel-major (c*frames + source), so this gathers one frame's
                    // column into a contiguous slice of the patch row.
                    for (int c = 0; c < mels; ++c)
                        row[k * mels + c] = mel[static_cast<std::size_t>(c) * frames + source];
                }
            }
        });
        compute::gemmTransposedB(threads, frames, d, 3 * mels, 1.0f, patches.data(), 3 * mels, weights.conv1.data(), 3 * mels, 0.0f,
                        conv1Out.data(), d);
        compute::biasGelu(threads, conv1Out.data(), frames, d, weights.conv1Bias.data(), true);
    }
    report(hook, "encoder.conv1", conv1Out.data(), frames, d);

    // conv2 (kernel 3, stride 2, padding 1): patches are three whole rows.
    float* const x = out;
    const std::size_t activations = static_cast<std::size_t>(positions) * d;
    // Later reused as the fc1 output, hence max(3d, ffn) columns per position. conv2 patches use
    // rows of only 3d.
    compute::PooledBuffer wide(buffers, static_cast<std::size_t>(positions) * std::max(3 * d, ffn));
    threads.parallelFor(positions, [&](int begin, int end) {
        for (int t = begin; t < end; ++t) {
            float* row = wide.data() + static_cast<std::size_t>(t) * 3 * d;
            for (int k = 0; k < 3; ++k) {
                // Stride 2 centres position t on frame 2t. t=0 reads frames -1 (zero), 0 and 1,
                // and t=1499 reads frames 2997 to 2999.
                const int source = 2 * t + k - 1;
                if (source < 0 || source >= frames)
                    std::fill_n(row + k * d, d, 0.0f);
                else
                    std::memcpy(row + k * d, conv1Out.data() + static_cast<std::size_t>(source) * d,
                                d * sizeof(float));
            }
        }
    });
    compute::gemmTransposedB(threads, positions, d, 3 * d, 1.0f, wide.data(), 3 * d, weights.conv2.data(), 3 * d, 0.0f, x, d);
    compute::biasGelu(threads, x, positions, d, weights.conv2Bias.data(), true);
    // Releases conv1's output back to the pool once conv2 has read it, before the layer buffers
    // are taken.
    conv1Out = compute::PooledBuffer();
    report(hook, "encoder.conv2", x, positions, d);

    // The positional table must hold at least positions x d values, added element by element.
    for (std::size_t i = 0; i < activations; ++i)
        x[i] += weights.encoderPositions[i];
    report(hook, "encoder.input", x, positions, d);

    compute::PooledBuffer normed(buffers, activations), q(buffers, activations), k(buffers, activations),
        v(buffers, activations), attended(buffers, activations), keysT(buffers, activations);
    // 1/sqrt(headDim); for example, headDim 64 gives 0.125.
    const float scale = 1.0f / std::sqrt(static_cast<float>(headDim));
    for (std::size_t layerIndex = 0; layerIndex < weights.encoderLayers.size(); ++layerIndex) {
        const auto& layer = weights.encoderLayers[layerIndex];
        compute::layerNorm(threads, x, positions, d, layer.attentionNorm.gamma.data(), layer.attentionNorm.beta.data(),
                  normed.data());
        // All three projections read the same normed input and overwrite their outputs.
        linearGemm(threads, layer.attention.query, normed.data(), positions, q.data(), false, false);
        linearGemm(threads, layer.attention.key, normed.data(), positions, k.data(), false, false);
        linearGemm(threads, layer.attention.value, normed.data(), positions, v.data(), false, false);
        attendAllHeads(threads, q.data(), k.data(), v.data(), positions, d, heads, scale, buffers, keysT.data(),
                       attended.data());
        // accumulate adds the projection into x, forming the residual connection; fc2 below does
        // the same.
        linearGemm(threads, layer.attention.out, attended.data(), positions, x, true, false);

        compute::layerNorm(threads, x, positions, d, layer.ffnNorm.gamma.data(), layer.ffnNorm.beta.data(), normed.data());
        // Overwrites wide with the GELU hidden layer; its conv2 patch contents are no longer
        // needed by this point.
        linearGemm(threads, layer.fc1, normed.data(), positions, wide.data(), false, true);
        linearGemm(threads, layer.fc2, wide.data(), positions, x, true, false);
        // The layer's name string is built only when a hook is set.
        if (hook)
            report(hook, ("encoder.layers." + std::to_string(layerIndex)).c_str(), x, positions, d);
    }
    // The final norm is written in place, with x as both input and output.
    compute::layerNorm(threads, x, positions, d, weights.encoderNorm.gamma.data(), weights.encoderNorm.beta.data(), x);
    report(hook, "encoder.output", x, positions, d);
}

} // namespace talvoro::whisper
