#include "audio/SystemAudioTap.h"

#include "audio/SystemAudioTapError.h"
#include "audio/TrackWriter.h"
#include "audio/pulse/PulseConnection.h"
#include "audio/pulse/PulseQueries.h"
#include "audio/pulse/RecordStream.h"
#include "exception_shim/TVExceptionCatcher.h"

#include <pulse/pulseaudio.h>

#include <mutex>

namespace talvoro {

namespace {
// How long a stop waits for audio still on its way from the server.
constexpr std::chrono::milliseconds stopDrainTimeout{500};
} // namespace

using Kind = SystemAudioTapError::Kind;

struct SystemAudioTap::Impl {
    LevelHandler levelHandler;
    std::shared_ptr<TrackWriter> writer;
    std::unique_ptr<pulse::PulseConnection> connection;
    std::unique_ptr<pulse::RecordStream> stream;
    mutable std::mutex sourceMutex;
    std::optional<std::string> sourceName;
    std::string defaultSink; // loop lock held
    bool following = false;  // loop lock held

    void teardown()
    {
        if (writer) writer->waitForAudioUntilNow(stopDrainTimeout);
        {
            pulse::LoopLock lock(*connection);
            following = false;
        }
        stream.reset();
        if (writer) writer->close();
        connection.reset();
    }

    void setSource(const std::string& name)
    {
        std::lock_guard lock(sourceMutex);
        sourceName = name;
    }

    // Event thread, lock held: the default output may have changed; follow
    // it to its monitor. Everything here is asynchronous (no waiting on the
    // event thread).
    void followDefaultSink()
    {
        pa_operation* op = pa_context_get_server_info(
            connection->context(),
            [](pa_context* context, const pa_server_info* info, void* userData) {
                auto* self = static_cast<Impl*>(userData);
                TVCatchException([&] { self->onServerInfo(context, info); }, nullptr);
            },
            this);
        if (op) pa_operation_unref(op);
    }

    // Event thread, lock held.
    void onServerInfo(pa_context* context, const pa_server_info* info)
    {
        if (!info || !info->default_sink_name || !following) return;
        std::string sink = info->default_sink_name;
        if (sink == defaultSink) return;
        defaultSink = sink;
        pa_operation* op = pa_context_get_sink_info_by_name(
            context, sink.c_str(),
            [](pa_context*, const pa_sink_info* sinkInfo, int eol, void* data) {
                auto* self = static_cast<Impl*>(data);
                if (eol != 0 || !sinkInfo || !sinkInfo->monitor_source_name || !self->following) return;
                TVCatchException(
                    [&] {
                        std::string monitor = sinkInfo->monitor_source_name;
                        self->stream->moveTo(monitor);
                        self->setSource(monitor);
                    },
                    nullptr);
            },
            this);
        if (op) pa_operation_unref(op);
    }
};

SystemAudioTap::SystemAudioTap() : impl_(std::make_unique<Impl>()) {}

SystemAudioTap::~SystemAudioTap()
{
    if (impl_->stream) impl_->teardown();
}

void SystemAudioTap::setLevelHandler(LevelHandler handler) { impl_->levelHandler = std::move(handler); }

void SystemAudioTap::start(const std::filesystem::path& file, std::shared_ptr<const TrackClock> clock)
{
    Impl& d = *impl_;
    if (d.stream) throw SystemAudioTapError::alreadyRunning();
    d.writer.reset();
    if (!clock) clock = std::make_shared<TrackClock>();

    std::unique_ptr<pulse::PulseConnection> connection;
    try {
        connection = std::make_unique<pulse::PulseConnection>("Talvoro system audio");
    } catch (const pulse::PulseError& e) {
        throw SystemAudioTapError::withStatus(Kind::createTapFailed, e.status());
    }

    pulse::ServerInfo server;
    try {
        server = pulse::queryServerInfo(*connection);
    } catch (const pulse::PulseError& e) {
        throw SystemAudioTapError::withStatus(Kind::readTapUIDFailed, e.status());
    }
    std::optional<std::string> monitor;
    std::optional<pulse::SourceInfo> source;
    try {
        if (!server.defaultSinkName.empty()) monitor = pulse::querySinkMonitor(*connection, server.defaultSinkName);
        if (!monitor) throw SystemAudioTapError::withStatus(Kind::createTapFailed, PA_ERR_NOENTITY);
        source = pulse::querySource(*connection, *monitor);
    } catch (const pulse::PulseError& e) {
        throw SystemAudioTapError::withStatus(Kind::readStreamFormatFailed, e.status());
    }
    if (!source) throw SystemAudioTapError::withStatus(Kind::createTapFailed, PA_ERR_NOENTITY);
    if (source->sampleRate <= 0 || source->channels <= 0)
        throw SystemAudioTapError::withStatus(Kind::readStreamFormatFailed, PA_ERR_INVALID);

    auto writer = std::make_shared<TrackWriter>(file, clock, d.levelHandler);
    writer->openNow(source->sampleRate, source->channels); // MediaError passes on

    pulse::RecordStream::Callbacks callbacks;
    TrackWriter* w = writer.get();
    callbacks.data = [w](const float* frames, std::size_t count, pulse::RecordStream::Clock::time_point at,
                         bool caughtUp) { w->append(frames, count, at, caughtUp); };
    callbacks.hole = [w](std::size_t count) { w->appendHole(count); };
    callbacks.failure = [w](const std::string& reason) { w->interrupt(reason); };
    // The server loses what was on its way while it moves the stream.
    callbacks.moved = [w] { w->realign(); };

    std::unique_ptr<pulse::RecordStream> stream;
    try {
        stream = std::make_unique<pulse::RecordStream>(*connection, streamName, *source, true, callbacks);
    } catch (const pulse::PulseError& e) {
        Kind kind = e.step() == pulse::PulseError::Step::createStream ? Kind::createAggregateDeviceFailed
                  : e.step() == pulse::PulseError::Step::connectStream ? Kind::ioProcCreationFailed
                                                                       : Kind::startFailed;
        writer->close();
        throw SystemAudioTapError::withStatus(kind, e.status());
    }

    d.writer = std::move(writer);
    d.connection = std::move(connection);
    d.stream = std::move(stream);
    d.defaultSink = server.defaultSinkName;
    d.setSource(*monitor);
    pulse::LoopLock lock(*d.connection);
    d.following = true;
    d.connection->onServerChange([&d] { d.followDefaultSink(); });
    // A switch between our query and the subscription would go unseen.
    d.followDefaultSink();
}

void SystemAudioTap::stop()
{
    if (!impl_->stream) throw SystemAudioTapError::notRunning();
    impl_->teardown();
}

void SystemAudioTap::setPaused(bool paused)
{
    if (impl_->writer) impl_->writer->setPaused(paused);
}

bool SystemAudioTap::isPaused() const { return impl_->writer && impl_->writer->isPaused(); }
bool SystemAudioTap::isRunning() const { return impl_->stream != nullptr; }

std::optional<std::string> SystemAudioTap::sourceName() const
{
    std::lock_guard lock(impl_->sourceMutex);
    return impl_->sourceName;
}

CaptureReport SystemAudioTap::report() const { return impl_->writer ? impl_->writer->report() : CaptureReport{}; }

} // namespace talvoro
