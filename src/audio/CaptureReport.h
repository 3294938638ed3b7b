#pragma once
// What a finished capture has to say about audio it could not keep. A track
// never ends up silently short: lost stretches are filled with silence of
// the same length (so the two tracks stay aligned) and counted here, and a
// failure that stopped the file from growing is named.
#include <optional>
#include <string>
#include <vector>

namespace talvoro {

// The microphone capture moved to another source: the chosen one went away
// (the default input took over), or it came back.
struct DeviceSwitch {
    std::string fromName; // the sources' descriptions, as the device list shows them
    std::string toName;
    std::string toID;     // the source now recording (an InputDevice id)
    bool returned = false; // back to the chosen microphone
    bool operator==(const DeviceSwitch&) const = default;
};

struct CaptureReport {
    // Audio the server left out (holes), dropped (our thread fell more than
    // its buffer behind) or never delivered while the capture reconnected
    // after losing its device or the sound server; replaced with silence.
    double filledSeconds = 0.0;
    // The first failed write (e.g. a full disk). Writing is tried again and
    // resumes once it succeeds; the span that could not be written is
    // counted in unwrittenSeconds (silence in the file when writing resumed,
    // missing from its end when it never did).
    std::optional<std::string> writeFailure;
    double unwrittenSeconds = 0.0;
    // Writing failed and had not resumed when the capture ended.
    bool writeFailing = false;
    // The track file could not be created at all.
    bool fileCreationFailed = false;
    // The server ended the capture before it was stopped (the source went
    // away, the server quit) and it could not be resumed; the track ends there.
    std::optional<std::string> interruption;
    // Times the capture reconnected after losing its device or the server.
    int reconnections = 0;
    // The sources the track moved between, in order (microphone only).
    std::vector<DeviceSwitch> deviceSwitches;
    // The track holds no audio at all: its file was never made (nothing
    // arrived, e.g. from a suspended source) or holds no frames. Filled in
    // by the recorder once the capture has ended.
    bool noAudio = false;

    double lostSeconds() const { return filledSeconds + unwrittenSeconds; }
    bool lostAudio() const {
        return isShownLoss(filledSeconds) || isShownLoss(unwrittenSeconds) || writeFailure || fileCreationFailed
            || interruption;
    }
    bool operator==(const CaptureReport&) const = default;

    // Losses are told in whole milliseconds at the finest: less than half of
    // one (a device switch that only realigned the track) is no loss.
    static bool isShownLoss(double seconds) { return seconds >= 0.0005; }
};

// A lost span as every report words it: whole milliseconds below a second
// ("40 ms"), seconds with one decimal from there ("2.5 s"); nothing for a
// span that is no shown loss.
std::optional<std::string> lossDurationText(double seconds);

// Why a recording ended.
enum class RecordingEnd {
    userStop,        // an owner's stop()
    silenceAutoStop, // no sound on either track for the auto-stop interval
    lostDevice,      // a capture lost its device or the sound server for good
    failingDisk,     // the track files could not be written for too long
};

} // namespace talvoro
