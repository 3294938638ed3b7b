#include "compute/RealFft.h"

#include <fftw3.h>

#include <mutex>
#include <stdexcept>
#include <vector>

namespace talvoro::compute {
namespace {

std::mutex& plannerLock() {
    static std::mutex lock;
    return lock;
}

} // namespace

RealFft::RealFft(int length) : length_(length) {
    if (length < 1) throw std::invalid_argument("RealFft needs a positive length");
    // Planning runs on scratch arrays; FFTW_UNALIGNED lets forward() use the
    // callers' buffers whatever their alignment.
    std::vector<float> in(static_cast<std::size_t>(length));
    std::vector<std::complex<float>> out(static_cast<std::size_t>(bins()));
    std::lock_guard guard(plannerLock());
    plan_ = fftwf_plan_dft_r2c_1d(length, in.data(), reinterpret_cast<fftwf_complex*>(out.data()),
                                  FFTW_ESTIMATE | FFTW_UNALIGNED | FFTW_PRESERVE_INPUT);
    if (!plan_) throw std::runtime_error("FFTW could not plan a transform");
}

RealFft::~RealFft() {
    std::lock_guard guard(plannerLock());
    fftwf_destroy_plan(static_cast<fftwf_plan>(plan_));
}

void RealFft::forward(std::span<const float> input, std::span<std::complex<float>> spectrum) const {
    if (input.size() < static_cast<std::size_t>(length_) || spectrum.size() < static_cast<std::size_t>(bins()))
        throw std::invalid_argument("RealFft buffers are too small");
    // The new-array execute is thread-safe; FFTW_PRESERVE_INPUT keeps it from
    // writing to the input, so the cast only satisfies its signature.
    fftwf_execute_dft_r2c(static_cast<fftwf_plan>(plan_), const_cast<float*>(input.data()),
                          reinterpret_cast<fftwf_complex*>(spectrum.data()));
}

} // namespace talvoro::compute
