// Starts a recording and waits to be killed; prints the recording's id once
// both tracks run.
#include "audio/Recorder.h"

#include <unistd.h>

#include <cstdio>

int main()
{
    talvoro::Recorder recorder;
    auto manifest = recorder.start(std::nullopt, "killed", "app", true);
    std::printf("%s\n", manifest.id.c_str());
    std::fflush(stdout);
    for (;;) pause();
}
