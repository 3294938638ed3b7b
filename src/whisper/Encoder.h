#pragma once
// The audio encoder: two convolutions with GELU, sinusoidal positions,
// pre-norm transformer layers, a final layer norm. Matrix products go
// through the engine's tiled GEMM (Gemm.h); F16 weights are widened band by
// band inside the product, never as a whole matrix.
#include "compute/BufferPool.h"
#include "compute/ThreadPool.h"
#include "whisper/DebugHook.h"
#include "whisper/ModelWeights.h"

#include <vector>

namespace talvoro::whisper {

// mel: melBins rows x 3000 frames; out: [1500 x d] row-major. Scratch comes
// from buffers.
void runEncoder(const compute::ThreadPool& threads, const ModelWeights& weights, compute::BufferPool& buffers, const float* mel, const DebugHook& hook, float* out);

// The buffers runEncoder holds at its peak, as it asks the pool for them
// (for warming a fresh pool).
std::vector<std::size_t> encoderBufferSizes(const ModelWeights& weights);

// y[rows x out] (+)= x[rows x in] * W^T + bias, optionally followed by GELU
// (not with accumulate). F16 weights are widened band by band as they are
// multiplied (Gemm.h).
void linearGemm(const compute::ThreadPool& threads, const Linear& layer, const float* x, int rows, float* y, bool accumulate, bool gelu);

} // namespace talvoro::whisper
