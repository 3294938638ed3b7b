#pragma once
// The X server going away under the running program, as a logout ends it.
// Qt's xcb plugin then prints that its connection broke and calls exit(1),
// whose static destructors free what a transcription still running on
// another thread works with (the generated matrix-product kernels), and the
// process dies of a crash instead. Once the hook is installed, Qt's line is
// still printed, and the process then ends at once with status 1, its output
// flushed and no destructor run: nothing of the interrupted run can be
// finished without a display, and what the program keeps (tracks, state,
// transcripts) is written as it goes. Qt's Wayland plugin ends the process
// that way itself when its compositor goes away, so it needs no hook.
namespace talvoro::DisplayLoss {

// Installs the hook in Qt's message handling for the rest of the process,
// passing every message on to the handler before it. Once, after the
// application object exists.
void endAtOnceWhenLost();

} // namespace talvoro::DisplayLoss
