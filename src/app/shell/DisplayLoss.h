#pragma once
// The display server going away under the running program, as a logout ends
// it. Qt's xcb plugin then prints that its connection broke and calls
// exit(1), whose static destructors free what a transcription still running
// on another thread works with (the generated matrix-product kernels), and
// the process dies of a crash instead; its Wayland plugin prints the same of
// its compositor and ends at once, a recording's last moments unwritten.
// Once the hook is installed, Qt's line is still printed; then the work
// given to finishFirst runs (stopping a recording, so its tracks are whole),
// and the process ends at once with status 1, its output flushed and no
// destructor run: nothing else of the interrupted run can be finished
// without a display, and what the program keeps (state, transcripts) is
// written as it goes.
#include <functional>

namespace talvoro::DisplayLoss {

// Installs the hook in Qt's message handling for the rest of the process,
// passing every message on to the handler before it. Once, after the
// application object exists.
void endAtOnceWhenLost();

// The work to finish before such an end, replacing any given before (none
// clears it). It runs on the thread that noticed the loss, while every other
// thread that notices it waits, so it must touch nothing of the display and
// wait for nothing that does; it should not take long.
void finishFirst(std::function<void()> work);

} // namespace talvoro::DisplayLoss
