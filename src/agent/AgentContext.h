#pragma once
// The agent's program-wide objects, created once at start and kept until the
// process ends. Every tool handler receives them.
#include "audio/Recorder.h"
#include "engines/TranscriptionJob.h"

#include <mutex>

namespace talvoro {

struct AgentContext {
    // The one two-track recorder and the one transcription job live here.
    // The recorder is created at start but reaches the sound server only when
    // a recording tool first uses it, so the agent starts fast and serves the
    // store tools on machines without a running sound server.
    Recorder recorder;
    // Made right after the recorder; loads nothing until a transcription
    // needs a model, and keeps what it loads for later calls.
    engines::TranscriptionJob transcription{engines::TranscriptionServices::standard()};

    // Held across a recorder start or stop: once the input ends, the program
    // takes it before exiting, so such an operation is never cut off midway.
    std::mutex uninterruptibleWork;
};

} // namespace talvoro
