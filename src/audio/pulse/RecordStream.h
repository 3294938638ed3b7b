#pragma once
// A record stream of 32-bit float samples at a source's own rate and channel
// layout (the server converts nothing). Data, holes and failures are handed
// to the owner's callbacks on the connection's event thread, each callback
// body inside TVCatchException.
#include "audio/pulse/PulseConnection.h"
#include "audio/pulse/PulseQueries.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

struct pa_stream;

namespace talvoro::pulse {

class RecordStream {
public:
    using Clock = std::chrono::steady_clock;

    struct Callbacks {
        // Interleaved frames and the moment the first of them was captured
        // (now less the stream's latency). caughtUp: nothing more is waiting
        // behind this fragment, so the latency estimate is a fresh one.
        std::function<void(const float* frames, std::size_t frameCount, Clock::time_point capturedAt, bool caughtUp)>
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
    // Disconnects; no callback runs after it returns. Lock NOT held.
    ~RecordStream();
    RecordStream(const RecordStream&) = delete;
    RecordStream& operator=(const RecordStream&) = delete;

    // The server's index of this stream (a source output).
    std::uint32_t index() const noexcept { return index_; }

private:
    static void readCallback(pa_stream* stream, std::size_t bytes, void* self);
    static void stateCallback(pa_stream* stream, void* self);
    static void movedCallback(pa_stream* stream, void* self);
    void drain();
    void fail(const std::string& reason);

    PulseConnection& connection_;
    pa_stream* stream_ = nullptr;
    Callbacks callbacks_;
    std::size_t frameBytes_ = 0;
    std::size_t fragmentBytes_ = 0;
    std::uint32_t index_ = 0;
    bool running_ = false;
    bool failed_ = false;
};

} // namespace talvoro::pulse
