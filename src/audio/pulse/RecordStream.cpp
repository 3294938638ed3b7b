#include "audio/pulse/RecordStream.h"

#include "exception_shim/TVExceptionCatcher.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <sys/time.h>

namespace talvoro::pulse {
namespace {

// 40 ms fragments: few enough wake-ups to keep a two-track capture far below
// 2 % of a core, short enough that a sound reaches the file within a tenth of
// a second.
constexpr double fragmentSeconds = 0.04;
// The server holds up to 4 s for us while our thread is stalled (a slow
// disk); beyond that it drops audio, which the track writer detects.
constexpr double bufferSeconds = 4.0;
// Fragments at the start of a stream for which a fresh timing report is
// asked each time (two seconds).
constexpr int freshTimingFragments = 50;
// Audio waiting on the server beyond which a timing report no longer places
// the fragment being read.
constexpr pa_usec_t maximumBacklogUsec = PA_USEC_PER_SEC / 2;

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
    // Room for a fragment gathered plus the piece that completes it, so the
    // event thread does not allocate.
    gathered_.reserve(2 * fragmentBytes_ / sizeof(float));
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
    // What arrived short of a fragment is the end of the recording's audio:
    // handed on, not dropped.
    if (running_ && !failed_ && pa_stream_get_state(stream_) == PA_STREAM_READY) {
        std::optional<CaughtException> error;
        if (!TVCatchException([&] { drain(true); }, &error)) fail(error->description());
    }
    running_ = false;
    if (timingRequest_) {
        pa_operation_cancel(timingRequest_);
        pa_operation_unref(timingRequest_);
        timingRequest_ = nullptr;
    }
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
    if (!TVCatchException([&] { self->drain(false); }, &error)) self->fail(error->description());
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

void RecordStream::drain(bool everything)
{
    // The server passes audio on in the pieces its source produced, which
    // can be far shorter than a fragment (a fraction of a millisecond from
    // a remapped or combined device). Each piece handed on costs a file
    // write and a meter sample, so pieces are gathered into a fragment
    // first; what is short of one waits in the library for the next piece.
    for (;;) {
        const std::size_t readable = pa_stream_readable_size(stream_);
        if (readable == static_cast<std::size_t>(-1)) {
            int status = connection_.errorCode();
            fail(std::string("reading from the sound server failed (error ") + std::to_string(status) + ")");
            return;
        }
        if (readable == 0 || (readable < fragmentBytes_ && !everything)) return;
        std::size_t taken = 0;
        while (taken < fragmentBytes_ && taken < readable) {
            const void* data = nullptr;
            std::size_t bytes = 0;
            if (pa_stream_peek(stream_, &data, &bytes) < 0) {
                int status = connection_.errorCode();
                fail(std::string("reading from the sound server failed (error ") + std::to_string(status) + ")");
                return;
            }
            if (bytes == 0) break; // nothing buffered after all
            if (!data) {
                // A gap: what was gathered goes first, then the gap.
                deliver(readable - taken);
                bytesRead_ += static_cast<std::int64_t>(bytes);
                if (callbacks_.hole) callbacks_.hole(bytes / frameBytes_);
            } else {
                if (gathered_.empty()) gatheredAt_ = captureTimeOfNextByte(bytes);
                const auto* samples = static_cast<const float*>(data);
                gathered_.insert(gathered_.end(), samples, samples + bytes / sizeof(float));
            }
            taken += bytes;
            pa_stream_drop(stream_);
        }
        deliver(readable - taken);
    }
}

RecordStream::CaptureTime RecordStream::captureTimeOfNextByte(std::size_t chunkBytes)
{
    const Clock::time_point now = Clock::now();
    std::optional<Clock::time_point> capturedAt = anchoredCaptureTime(bytesRead_, now);
    const bool anchored = capturedAt.has_value();
    // Fresh reports for the first fragments: where a stream starts is
    // settled from several of them, and each is only as exact as the
    // source's block of audio was fresh when it was made.
    if (!anchored || ++fragments_ <= freshTimingFragments) requestTiming();
    if (!anchored) {
        // The library's estimate: its latency covers everything from the
        // first unread sample (the start of this fragment) to now.
        pa_usec_t latency = 0;
        int negative = 0;
        if (pa_stream_get_latency(stream_, &latency, &negative) == 0) {
            auto usec = std::chrono::microseconds(static_cast<std::int64_t>(latency));
            capturedAt = negative ? now + usec : now - usec;
        } else {
            const pa_sample_spec* spec = pa_stream_get_sample_spec(stream_);
            capturedAt = now - std::chrono::microseconds(static_cast<std::int64_t>(pa_bytes_to_usec(chunkBytes, spec)));
        }
    }
    return {*capturedAt, anchored};
}

void RecordStream::deliver(std::size_t stillBuffered)
{
    if (gathered_.empty()) return;
    const std::size_t bytes = gathered_.size() * sizeof(float);
    bytesRead_ += static_cast<std::int64_t>(bytes);
    // Caught up: no more than a fragment waits behind this one, so its
    // capture time is a fresh estimate.
    const bool caughtUp = stillBuffered <= fragmentBytes_;
    if (callbacks_.data)
        callbacks_.data(gathered_.data(), bytes / frameBytes_, gatheredAt_.at, caughtUp, gatheredAt_.anchored);
    gathered_.clear();
}

std::optional<RecordStream::Clock::time_point> RecordStream::anchoredCaptureTime(std::int64_t offset,
                                                                                 Clock::time_point now)
{
    // A timing report says how much the server had taken from the source
    // (write_index) and how long the newest of it had waited in the source
    // (source_usec) at one instant, on a monitor also how long until the
    // output plays it (sink_usec); every byte of a continuous stream is
    // placed from there. libpulse's own latency figure smooths these reports
    // and, for a fresh stream, extrapolates from the report made at connect.
    // A source that was idle or suspended delivers nothing for a while after
    // that (an idle output's monitor waits for audio it had rendered ahead,
    // a suspended source resumes), so that first report places the first
    // fragments as early as the wait was long, and the smoothed figure
    // takes a second or more to come round. A report made once audio flows
    // (write_index > 0) has no such wait in it.
    const pa_timing_info* info = pa_stream_get_timing_info(stream_);
    if (!info || info->write_index_corrupt || info->write_index <= 0) return std::nullopt;
    timeval wallNow;
    pa_gettimeofday(&wallNow);
    const pa_usec_t wall = pa_timeval_load(&wallNow);
    const pa_usec_t reported = pa_timeval_load(&info->timestamp);
    // The report's time is the wall clock; a clock step makes it useless.
    constexpr pa_usec_t maximumAge = 30 * PA_USEC_PER_SEC;
    if (reported > wall + PA_USEC_PER_SEC / 2 || wall - std::min(wall, reported) > maximumAge) return std::nullopt;
    const auto age = std::chrono::microseconds(static_cast<std::int64_t>(wall) - static_cast<std::int64_t>(reported));
    const pa_sample_spec* spec = pa_stream_get_sample_spec(stream_);
    // Placing bytes before the newest reported one assumes nothing was lost
    // between them; while a backlog waits on the server (our thread fell
    // behind, and the server may have dropped audio once its buffer was
    // full) that does not hold: such bytes stay unanchored until the
    // backlog is read, and a loss shows in the first fragments after it.
    if (info->write_index - offset > static_cast<std::int64_t>(pa_usec_to_bytes(maximumBacklogUsec, spec)))
        return std::nullopt;
    // The newest reported byte was captured source_usec before the report;
    // on a monitor it is heard sink_usec after it (the output plays it then).
    const auto newest = (now - age) - std::chrono::microseconds(static_cast<std::int64_t>(info->source_usec))
                      + std::chrono::microseconds(static_cast<std::int64_t>(info->sink_usec));
    const std::int64_t ahead = offset - info->write_index; // bytes after the newest reported one
    const auto distance = std::chrono::microseconds(static_cast<std::int64_t>(
        pa_bytes_to_usec(static_cast<std::uint64_t>(ahead < 0 ? -ahead : ahead), spec)));
    return ahead < 0 ? newest - distance : newest + distance;
}

void RecordStream::requestTiming()
{
    if (timingRequest_) {
        if (pa_operation_get_state(timingRequest_) == PA_OPERATION_RUNNING) return;
        pa_operation_unref(timingRequest_);
    }
    timingRequest_ = pa_stream_update_timing_info(stream_, nullptr, nullptr);
}

void RecordStream::fail(const std::string& reason)
{
    if (failed_) return;
    failed_ = true;
    if (callbacks_.failure) TVCatchException([&] { callbacks_.failure(reason); }, nullptr);
}

} // namespace talvoro::pulse
