#pragma once
// The one matrix product of the project's networks, on the calling thread:
// C[m x n] = A[m x k] * B[n x k]^T (+ C when accumulate), all row-major with
// the given row strides. Callers split large products over the compute
// threads themselves (the Whisper encoder by tiles, the speaker network by
// windows), so this function never starts threads of its own.
namespace talvoro::whisper {

void gemmTransposedBTile(int m, int n, int k, const float* a, int lda, const float* b, int ldb, float* c, int ldc,
                         bool accumulate);

} // namespace talvoro::whisper
