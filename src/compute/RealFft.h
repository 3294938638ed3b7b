#pragma once
// The one discrete Fourier transform of the project: real frames of any
// length through FFTW in single precision. forward() may be called from any
// number of threads at once, each with its own buffers.
// FFTW's planner is not thread-safe, and it ends the process where an
// allocation of its own finds no memory. So each length is planned once per
// process, under one process-wide lock and after making sure there is room,
// and the plan is kept: a RealFft of a length planned before asks nothing of
// the planner. Work that is about to run transforms on several threads at
// once plans its lengths first, while it is alone (prepareTransforms), as
// another thread could take the room in between.
#include <complex>
#include <initializer_list>
#include <span>

namespace talvoro::compute {

// Plans the lengths not planned yet. Throws ResourceRefusedError (memory)
// without room for the planner; the next call tries again.
void prepareTransforms(std::initializer_list<int> lengths);

class RealFft {
public:
    // length >= 1. Throws ResourceRefusedError (memory) where the length is
    // planned here and there is no room.
    explicit RealFft(int length);
    RealFft(const RealFft&) = delete;
    RealFft& operator=(const RealFft&) = delete;

    int length() const { return length_; }
    int bins() const { return length_ / 2 + 1; }
    // spectrum[k] = sum_n input[n] e^{-2 pi i k n / length}, k = 0 .. length/2.
    // input holds length() values, spectrum bins(); nothing is allocated.
    void forward(std::span<const float> input, std::span<std::complex<float>> spectrum) const;

private:
    int length_;
    void* plan_ = nullptr;   // fftwf_plan, the process's plan of this length
};

} // namespace talvoro::compute
