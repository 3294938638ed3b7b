#pragma once
// The processor's FP32 multiply-add peak, measured: every thread runs a
// register-resident FMA loop of one instruction set (no memory traffic), so
// a figure of the engine can be printed as a fraction of what this machine
// can do rather than of what some library reaches.
#include <string>
#include <vector>

namespace talvoro::whisper::bench {

struct FmaPeak {
    std::string isa;   // "AVX2" or "AVX-512"
    double gflops = 0; // all threads together
};

// One entry per instruction set this processor has.
std::vector<FmaPeak> measureFmaPeaks(int threads);

namespace detail {
double fmaLoopAvx2(long iterations); // returns the FLOPs done
double fmaLoopAvx512(long iterations);
} // namespace detail

} // namespace talvoro::whisper::bench
