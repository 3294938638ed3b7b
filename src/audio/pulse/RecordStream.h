#pragma once
// A record stream of 32-bit float samples at a source's own rate and channel
// layout (the server converts nothing). Data (at least a fragment at a
// time), holes and failures are handed to the owner's callbacks on the
// connection's event thread, each callback body inside TVCatchException.
#include "audio/pulse/PulseConnection.h"
#include "audio/pulse/PulseQueries.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct pa_stream;
struct pa_operation;

namespace talvoro::pulse {

class RecordStream {
public:
    using Clock = std::chrono::steady_clock;

    struct Callbacks {
        // Interleaved frames and the moment the first of them was captured.
        // caughtUp: nothing more is waiting behind this fragment, so the
        // estimate is a fresh one. anchored: the estimate rests on a timing
        // report the server made after audio had begun to flow; until one
        // arrives, the capture time is the library's extrapolation, which
        // is off by however long the source delivered nothing.
        std::function<void(const float* frames, std::size_t frameCount, Clock::time_point capturedAt, bool caughtUp,
                           bool anchored)>
            data;
        // A gap in the server's data, in frames.
        std::function<void(std::size_t frameCount)> hole;
        // The server moved the stream to another source (its source went
        // away, or another client moved it).
        std::function<void()> moved;
        // The stream ended without being asked to (source removed, server
        // gone) or a callback threw; called at most once.
        std::function<void(const std::string& reason)> failure;
    };

    // Creates the stream named streamName (what the server shows for it),
    // connects it to source and waits until it runs. followable: whether
    // the server may move it to another source. Lock NOT held. Throws
    // PulseError (createStream, connectStream or startStream).
    RecordStream(PulseConnection& connection, const std::string& streamName, const SourceInfo& source,
                 bool followable, Callbacks callbacks);
    // Hands on the audio that arrived short of a fragment (data callback,
    // on the calling thread with the lock held), then disconnects; no
    // callback runs after it returns. Lock NOT held.
    ~RecordStream();
    RecordStream(const RecordStream&) = delete;
    RecordStream& operator=(const RecordStream&) = delete;

    // The server's index of this stream (a source output).
    std::uint32_t index() const noexcept { return index_; }

private:
    static void readCallback(pa_stream* stream, std::size_t bytes, void* self);
    static void stateCallback(pa_stream* stream, void* self);
    static void movedCallback(pa_stream* stream, void* self);
    struct CaptureTime {
        Clock::time_point at;
        bool anchored;
    };
    // Hands on what the server sent, a fragment at a time; everything:
    // also what is short of a fragment.
    void drain(bool everything);
    // When the next byte to be handed on was captured.
    CaptureTime captureTimeOfNextByte(std::size_t chunkBytes);
    // Hands on the gathered audio; stillBuffered: bytes waiting behind it.
    void deliver(std::size_t stillBuffered);
    // When the first frame of the fragment `offset` bytes into the stream
    // was captured; nullopt while no timing report can place it.
    std::optional<Clock::time_point> anchoredCaptureTime(std::int64_t offset, Clock::time_point now);
    void requestTiming();
    void fail(const std::string& reason);

    PulseConnection& connection_;
    pa_stream* stream_ = nullptr;
    Callbacks callbacks_;
    std::size_t frameBytes_ = 0;
    std::size_t fragmentBytes_ = 0;
    std::uint32_t index_ = 0;
    std::int64_t bytesRead_ = 0; // bytes of the stream handed on so far, holes included
    std::vector<float> gathered_; // pieces gathered into the next fragment
    CaptureTime gatheredAt_{};    // of the first gathered frame
    int fragments_ = 0;          // anchored fragments so far
    pa_operation* timingRequest_ = nullptr; // a timing report is on its way
    bool running_ = false;
    bool failed_ = false;
};

} // namespace talvoro::pulse
