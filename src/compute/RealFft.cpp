#include "compute/RealFft.h"

#include "compute/AddressRoom.h"

#include <fftw3.h>

#include <map>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace talvoro::compute {
namespace {

// The planner's first use registers its solvers; with two plans that is
// about 240 KB.
constexpr std::size_t kPlanningRoom = 16u << 20;

std::mutex& plannerLock() {
    static std::mutex lock;
    return lock;
}

// The plan of each length, kept for the process's life (a few kilobytes
// each): never destroyed, not even at exit.
fftwf_plan planLocked(int length) {
    static auto& plans = *new std::map<int, fftwf_plan>;
    if (const auto found = plans.find(length); found != plans.end())
        return found->second;
    requireAddressRoom(kPlanningRoom);
    // Everything that may fail cleanly comes before the planner.
    const auto entry = plans.emplace(length, nullptr).first;
    try {
        // Planning runs on scratch arrays; FFTW_UNALIGNED lets forward() use
        // the callers' buffers whatever their alignment.
        std::vector<float> in(static_cast<std::size_t>(length));
        std::vector<std::complex<float>> out(static_cast<std::size_t>(length / 2 + 1));
        entry->second = fftwf_plan_dft_r2c_1d(length, in.data(), reinterpret_cast<fftwf_complex*>(out.data()),
                                              FFTW_ESTIMATE | FFTW_UNALIGNED | FFTW_PRESERVE_INPUT);
        if (!entry->second)
            throw std::runtime_error("FFTW could not plan a transform");
    } catch (...) {
        plans.erase(entry);
        throw;
    }
    return entry->second;
}

} // namespace

void prepareTransforms(std::initializer_list<int> lengths) {
    std::lock_guard guard(plannerLock());
    for (const int length : lengths)
        planLocked(length);
}

RealFft::RealFft(int length) : length_(length) {
    if (length < 1) throw std::invalid_argument("RealFft needs a positive length");
    std::lock_guard guard(plannerLock());
    plan_ = planLocked(length);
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
