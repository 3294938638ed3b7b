#pragma once
// What a finished capture has to say about audio it could not keep. A track
// never ends up silently short: lost stretches are filled with silence of
// the same length (so the two tracks stay aligned) and counted here, and a
// failure that stopped the file from growing is named.
#include <optional>
#include <string>

namespace talvoro {

struct CaptureReport {
    // Audio the server left out (holes) or dropped (our thread fell more
    // than its buffer behind), replaced with silence.
    double filledSeconds = 0.0;
    // The first failed write (e.g. a full disk); nothing after it was written.
    std::optional<std::string> writeFailure;
    // The track file could not be created at all.
    bool fileCreationFailed = false;
    // The server ended the capture before it was stopped (the source went
    // away, the server quit); the track ends there.
    std::optional<std::string> interruption;

    bool lostAudio() const { return filledSeconds > 0.0 || writeFailure || fileCreationFailed || interruption; }
    bool operator==(const CaptureReport&) const = default;
};

} // namespace talvoro
