#pragma once
// The X server going away under the running program, as a logout ends it.
// Qt's xcb plugin then prints that its connection broke and calls exit(1),
// whose static destructors free what a transcription still running on
// another thread works with (the generated matrix-product kernels), and the
// process dies of a crash instead. Once the hook is installed, Qt's line is
// still printed, and the process then ends with status 1 through
// endProcess, which leaves the destructors out while such work runs.
//
// Qt's Wayland plugin needs no hook: when its compositor goes away it ends
// the process with _exit(1) itself, from whichever thread found out.
namespace talvoro::DisplayLoss {

// Installs the hook in Qt's message handling for the rest of the process,
// passing every message on to the handler before it. Once, after the
// application object exists.
void endProcessWhenLost();

} // namespace talvoro::DisplayLoss
