#include "audio/pulse/RecordStream.h"

#include "exception_shim/TVExceptionCatcher.h"

#include <pulse/pulseaudio.h>

namespace talvoro::pulse {
namespace {

// 40 ms fragments: few enough wake-ups to keep a two-track capture far below
// 2 % of a core, short enough that a sound reaches the file within a tenth of
// a second.
constexpr double fragmentSeconds = 0.04;
// The server holds up to 4 s for us while our thread is stalled (a slow
// disk); beyond that it drops audio, which the track writer detects.
constexpr double bufferSeconds = 4.0;

pa_channel_map channelMapFor(const SourceInfo& source)
{
    pa_channel_map map;
    pa_channel_map_init(&map);
    if (static_cast<int>(source.channelPositions.size()) == source.channels && source.channels <= static_cast<int>(PA_CHANNELS_MAX)) {
        map.channels = static_cast<uint8_t>(source.channels);
        for (int i = 0; i < source.channels; ++i)
            map.map[i] = static_cast<pa_channel_position_t>(source.channelPositions[i]);
        if (pa_channel_map_valid(&map)) return map;
    }
    pa_channel_map_init_extend(&map, static_cast<unsigned>(source.channels), PA_CHANNEL_MAP_DEFAULT);
    return map;
}

} // namespace

RecordStream::RecordStream(PulseConnection& connection, const std::string& streamName, const SourceInfo& source,
                           bool followable, Callbacks callbacks)
    : connection_(connection), callbacks_(std::move(callbacks))
{
    pa_sample_spec spec;
    spec.format = PA_SAMPLE_FLOAT32NE;
    spec.rate = static_cast<uint32_t>(source.sampleRate);
    spec.channels = static_cast<uint8_t>(source.channels);
    if (!pa_sample_spec_valid(&spec))
        throw PulseError(PulseError::Step::createStream, PA_ERR_INVALID, "invalid sample format");
    frameBytes_ = pa_frame_size(&spec);
    pa_channel_map map = channelMapFor(source);

    LoopLock lock(connection_);
    stream_ = pa_stream_new(connection_.context(), streamName.c_str(), &spec, &map);
    if (!stream_) throw PulseError(PulseError::Step::createStream, connection_.errorCode(), "could not create the stream");
    pa_stream_set_state_callback(stream_, &RecordStream::stateCallback, this);
    pa_stream_set_read_callback(stream_, &RecordStream::readCallback, this);
    pa_stream_set_moved_callback(stream_, &RecordStream::movedCallback, this);

    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(pa_usec_to_bytes(static_cast<pa_usec_t>(bufferSeconds * PA_USEC_PER_SEC), &spec));
    attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(static_cast<pa_usec_t>(fragmentSeconds * PA_USEC_PER_SEC), &spec));
    fragmentBytes_ = attr.fragsize;
    attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
    // Latency interpolation gives every fragment its capture time, which keeps
    // the two tracks on one time line.
    int flags = PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_INTERPOLATE_TIMING;
    if (!followable) flags |= PA_STREAM_DONT_MOVE;

    int status = PA_OK;
    PulseError::Step step = PulseError::Step::connectStream;
    if (pa_stream_connect_record(stream_, source.name.c_str(), &attr, static_cast<pa_stream_flags_t>(flags)) < 0) {
        status = connection_.errorCode();
    } else {
        step = PulseError::Step::startStream;
        for (;;) {
            pa_stream_state_t state = pa_stream_get_state(stream_);
            if (state == PA_STREAM_READY) break;
            if (!PA_STREAM_IS_GOOD(state)) {
                status = connection_.errorCode();
                if (status == PA_OK) status = PA_ERR_UNKNOWN;
                break;
            }
            connection_.wait();
        }
    }
    if (status != PA_OK) {
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
        throw PulseError(step, status, "could not start the stream");
    }
    index_ = pa_stream_get_index(stream_);
    running_ = true;
}

RecordStream::~RecordStream()
{
    LoopLock lock(connection_);
    running_ = false;
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_set_moved_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
}

void RecordStream::movedCallback(pa_stream*, void* userData)
{
    auto* self = static_cast<RecordStream*>(userData);
    if (!self->running_ || !self->callbacks_.moved) return;
    std::optional<CaughtException> error;
    if (!TVCatchException([&] { self->callbacks_.moved(); }, &error)) self->fail(error->description());
}

void RecordStream::readCallback(pa_stream*, std::size_t, void* userData)
{
    auto* self = static_cast<RecordStream*>(userData);
    std::optional<CaughtException> error;
    if (!TVCatchException([&] { self->drain(); }, &error)) self->fail(error->description());
}

void RecordStream::stateCallback(pa_stream* stream, void* userData)
{
    auto* self = static_cast<RecordStream*>(userData);
    pa_stream_state_t state = pa_stream_get_state(stream);
    if (self->running_ && (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED)) {
        int status = pa_context_errno(pa_stream_get_context(stream));
        std::optional<CaughtException> error;
        if (!TVCatchException([&] { self->fail(std::string("the sound server ended the stream (error ")
                                               + std::to_string(status) + ": " + pa_strerror(status) + ")"); },
                              &error))
            self->fail(error->description());
    }
    self->connection_.signal();
}

void RecordStream::drain()
{
    for (;;) {
        const void* data = nullptr;
        std::size_t bytes = 0;
        const std::size_t buffered = pa_stream_readable_size(stream_);
        if (pa_stream_peek(stream_, &data, &bytes) < 0) {
            int status = connection_.errorCode();
            fail(std::string("reading from the sound server failed (error ") + std::to_string(status) + ")");
            return;
        }
        if (bytes == 0) return; // nothing buffered
        std::size_t frames = bytes / frameBytes_;
        if (!data) {
            if (callbacks_.hole) callbacks_.hole(frames);
        } else if (callbacks_.data) {
            // The latency covers everything from the first unread sample (the
            // start of this fragment) to now.
            pa_usec_t latency = 0;
            int negative = 0;
            Clock::time_point now = Clock::now();
            Clock::time_point capturedAt = now;
            if (pa_stream_get_latency(stream_, &latency, &negative) == 0) {
                auto usec = std::chrono::microseconds(static_cast<std::int64_t>(latency));
                capturedAt = negative ? now + usec : now - usec;
            } else {
                const pa_sample_spec* spec = pa_stream_get_sample_spec(stream_);
                capturedAt = now - std::chrono::microseconds(static_cast<std::int64_t>(pa_bytes_to_usec(bytes, spec)));
            }
            const bool caughtUp = buffered != static_cast<std::size_t>(-1) && buffered <= bytes + fragmentBytes_;
            callbacks_.data(static_cast<const float*>(data), frames, capturedAt, caughtUp);
        }
        pa_stream_drop(stream_);
    }
}

void RecordStream::fail(const std::string& reason)
{
    if (failed_) return;
    failed_ = true;
    if (callbacks_.failure) TVCatchException([&] { callbacks_.failure(reason); }, nullptr);
}

} // namespace talvoro::pulse
