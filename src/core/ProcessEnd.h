#pragma once
// The end of the program. A normal end runs the static destructors and the
// exit handlers (leak checking among them). While a detached thread still
// works (a transcription inside a matrix product, a model load), those
// destructors would free what the thread runs on, such as the product
// kernels generated on first use, and the process would die of it: then the
// process ends at once, its output flushed, without them. Nothing they do is
// needed by then: what the programs keep is written as it goes.
namespace talvoro {

[[noreturn]] void endProcess(int status);

} // namespace talvoro
