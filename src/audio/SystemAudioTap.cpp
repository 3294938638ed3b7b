#include "audio/SystemAudioTap.h"

#include "audio/CaptureWatch.h"
#include "audio/SystemAudioTapError.h"
#include "audio/TrackWriter.h"
#include "audio/pulse/PulseConnection.h"
#include "audio/pulse/PulseQueries.h"
#include "audio/pulse/RecordStream.h"
#include "core/ResourceRefusedError.h"
#include "exception_shim/TVExceptionCatcher.h"

#include <pulse/pulseaudio.h>

#include <atomic>
#include <condition_variable>
#include <stdexcept>
#include <mutex>
#include <system_error>
#include <thread>

namespace talvoro {

namespace {
// How long a stop waits for audio still on its way from the server.
constexpr std::chrono::milliseconds stopDrainTimeout{500};
// How often the capture looks whether the server is still there.
constexpr std::chrono::milliseconds watchPeriod{500};
} // namespace

using Kind = SystemAudioTapError::Kind;

struct SystemAudioTap::Impl {
    LevelHandler levelHandler;
    std::shared_ptr<TrackWriter> writer;
    std::unique_ptr<pulse::PulseConnection> connection;
    std::unique_ptr<pulse::RecordStream> stream; // swapped with the loop lock held
    pulse::SourceInfo trackFormat; // the track's format; every stream records in it
    bool running = false;          // controlling thread
    mutable std::mutex sourceMutex;
    std::optional<std::string> sourceName;
    std::string defaultSink;   // loop lock held
    bool following = false;    // loop lock held
    int activeStream = 0;      // loop lock held: which stream feeds the writer
    int lastStream = 0;        // switcher thread

    // A switch of the default output opens a fresh stream on the new monitor
    // rather than moving the old one: the server's latency figures for a
    // moved stream are off for a while (more so when the new output was
    // idle and changes its buffering as it wakes), which left the track out
    // of step with the microphone for the rest of the call. A fresh stream
    // is placed on the time line as at a start, once its estimates settle.
    // Opening it waits on the server, so it happens on this thread, not the
    // event thread.
    std::thread switcher;
    std::mutex switchMutex;
    std::condition_variable switchWake;
    std::optional<std::string> wantedMonitor; // switchMutex
    bool stopSwitching = false;                // switchMutex

    // The watch reconnects after the server went away.
    std::chrono::milliseconds reconnectLimit = SystemAudioTap::defaultReconnectLimit;
    std::unique_ptr<CaptureWatch> watch;
    std::atomic<CaptureWatch*> wakeable{nullptr};
    ConnectionLoss loss;

    pulse::RecordStream::Callbacks callbacksFor(int id)
    {
        // Callbacks run on the event thread with the loop lock held; a
        // stream that is not (or no longer) the active one feeds nothing.
        pulse::RecordStream::Callbacks callbacks;
        TrackWriter* w = writer.get();
        callbacks.data = [this, w, id](const float* frames, std::size_t count,
                                       pulse::RecordStream::Clock::time_point at, bool caughtUp,
                                       bool anchored) {
            if (id == activeStream) w->append(frames, count, at, caughtUp, anchored);
        };
        callbacks.hole = [this, w, id](std::size_t count) {
            if (id == activeStream) w->appendHole(count);
        };
        // The server went away (or ended the stream): the watch reconnects.
        callbacks.failure = [this, id](const std::string& reason) {
            if (id != activeStream) return;
            loss.streamFailed(reason);
            if (auto* watcher = wakeable.load()) watcher->wake();
        };
        // The server moved the stream (its source went away, or another
        // client moved it): what was on its way is lost, and the moved
        // stream's timing is unreliable; reopen on the default output's
        // monitor, which is what this track records (never a microphone the
        // server may have rescued the stream to).
        callbacks.moved = [this, w, id] {
            if (id != activeStream) return;
            w->realign();
            defaultSink.clear();
            followDefaultSink();
        };
        return callbacks;
    }

    void requestSwitch(const std::string& monitor)
    {
        {
            std::lock_guard lock(switchMutex);
            wantedMonitor = monitor;
        }
        switchWake.notify_one();
    }

    void runSwitcher()
    {
        for (;;) {
            std::string monitor;
            {
                std::unique_lock lock(switchMutex);
                switchWake.wait(lock, [&] { return stopSwitching || wantedMonitor; });
                if (stopSwitching) return;
                monitor = *wantedMonitor;
                wantedMonitor.reset();
            }
            TVCatchException([&] { switchTo(monitor); }, nullptr);
        }
    }

    // Switcher thread.
    void switchTo(const std::string& monitor)
    {
        pulse::SourceInfo target = trackFormat;
        target.name = monitor; // the server converts the new output's format to the track's
        const int id = ++lastStream;
        std::unique_ptr<pulse::RecordStream> fresh;
        try {
            fresh = std::make_unique<pulse::RecordStream>(*connection, streamName, target, true, callbacksFor(id));
        } catch (const pulse::PulseError&) {
            // The monitor vanished again or the server refused: keep the
            // stream we have; the next change of the default tries again.
            return;
        }
        std::unique_ptr<pulse::RecordStream> old;
        {
            pulse::LoopLock lock(*connection);
            if (!following) return; // stopping: the fresh stream goes unused
            activeStream = id;
            writer->beginNewStream();
            old = std::move(stream);
            stream = std::move(fresh);
        }
        setSource(monitor);
        old.reset();
    }

    void stopSwitcher()
    {
        {
            std::lock_guard lock(switchMutex);
            stopSwitching = true;
        }
        switchWake.notify_one();
        if (switcher.joinable()) switcher.join();
    }

    void teardown()
    {
        wakeable = nullptr;
        if (watch) watch->stop();
        watch.reset();
        stopFollowing();
        if (writer) writer->waitForLastAudio(stopDrainTimeout);
        stream.reset();
        if (writer) writer->close();
        connection.reset();
        running = false;
    }

    // Ends the following of the default output and its switcher thread.
    void stopFollowing()
    {
        if (connection) {
            pulse::LoopLock lock(*connection);
            following = false;
        }
        stopSwitcher();
    }

    // Starts following the default output (sink) `sink` of `connection`.
    void startFollowing(const std::string& sink)
    {
        defaultSink = sink;
        {
            std::lock_guard lock(switchMutex);
            stopSwitching = false;
            wantedMonitor.reset();
        }
        switcher = std::thread([this] { runSwitcher(); });
        pulse::LoopLock lock(*connection);
        following = true;
        connection->onServerChange([this] { followDefaultSink(); });
        // A switch between our query and the subscription would go unseen.
        followDefaultSink();
    }

    // Watch thread: after the server went away, connect anew and record the
    // default output's monitor again; the gap is filled with silence.
    void check()
    {
        if (loss.hasGivenUp()) return;
        if (!loss.isStreamFailed() && connection && connection->isGood()) return;
        loss.attempting();
        try {
            stopFollowing();
            stream.reset();
            connection.reset();
            connection = std::make_unique<pulse::PulseConnection>("Talvoro system audio");
            const auto server = pulse::queryServerInfo(*connection);
            std::optional<std::string> monitor;
            if (!server.defaultSinkName.empty()) monitor = pulse::querySinkMonitor(*connection, server.defaultSinkName);
            if (!monitor) throw std::runtime_error("the sound server offers no output to record");
            pulse::SourceInfo target = trackFormat;
            target.name = *monitor; // the server converts the output's format to the track's
            const int id = ++lastStream;
            {
                pulse::LoopLock lock(*connection);
                activeStream = id;
            }
            writer->beginNewStream();
            stream = std::make_unique<pulse::RecordStream>(*connection, streamName, target, true, callbacksFor(id));
            setSource(*monitor);
            startFollowing(server.defaultSinkName);
            loss.recovered();
            writer->countReconnection();
        } catch (const std::exception& e) {
            stopFollowing();
            stream.reset();
            connection.reset();
            if (const auto reason = loss.attemptFailed(e.what(), reconnectLimit)) writer->interrupt(*reason);
        }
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
                TVCatchException([&] { self->requestSwitch(sinkInfo->monitor_source_name); }, nullptr);
            },
            this);
        if (op) pa_operation_unref(op);
    }
};

SystemAudioTap::SystemAudioTap() : impl_(std::make_unique<Impl>()) {}

SystemAudioTap::~SystemAudioTap()
{
    if (impl_->running) impl_->teardown();
}

void SystemAudioTap::setLevelHandler(LevelHandler handler) { impl_->levelHandler = std::move(handler); }

void SystemAudioTap::start(const std::filesystem::path& file, std::shared_ptr<const TrackClock> clock)
{
    Impl& d = *impl_;
    if (d.running) throw SystemAudioTapError::alreadyRunning();
    d.writer.reset();
    if (!clock) clock = std::make_shared<TrackClock>();

    auto connection = pulse::connectToServer("Talvoro system audio");

    pulse::ServerInfo server;
    try {
        server = pulse::queryServerInfo(*connection);
    } catch (const pulse::PulseError& e) {
        throw SystemAudioTapError::withStatus(Kind::defaultOutputUnknown, e.status());
    }
    std::optional<std::string> monitor;
    std::optional<pulse::SourceInfo> source;
    try {
        if (!server.defaultSinkName.empty()) monitor = pulse::querySinkMonitor(*connection, server.defaultSinkName);
        if (!monitor) throw SystemAudioTapError::withStatus(Kind::noMonitor, PA_ERR_NOENTITY);
        source = pulse::querySource(*connection, *monitor);
    } catch (const pulse::PulseError& e) {
        throw SystemAudioTapError::withStatus(Kind::readStreamFormatFailed, e.status());
    }
    if (!source) throw SystemAudioTapError::withStatus(Kind::noMonitor, PA_ERR_NOENTITY);
    if (source->sampleRate <= 0 || source->channels <= 0)
        throw SystemAudioTapError::withStatus(Kind::readStreamFormatFailed, PA_ERR_INVALID);

    auto writer = std::make_shared<TrackWriter>(file, clock, d.levelHandler);
    writer->openNow(source->sampleRate, source->channels); // MediaError passes on

    d.writer = std::move(writer);
    d.trackFormat = *source;
    d.activeStream = d.lastStream = 1;
    std::unique_ptr<pulse::RecordStream> stream;
    try {
        stream = std::make_unique<pulse::RecordStream>(*connection, streamName, *source, true, d.callbacksFor(1));
    } catch (const pulse::PulseError& e) {
        Kind kind = e.step() == pulse::PulseError::Step::createStream ? Kind::streamNotCreated
                  : e.step() == pulse::PulseError::Step::connectStream ? Kind::streamRefused
                                                                       : Kind::startFailed;
        d.writer->close();
        d.writer.reset();
        throw SystemAudioTapError::withStatus(kind, e.status());
    }

    d.connection = std::move(connection);
    d.stream = std::move(stream);
    d.running = true;
    d.setSource(*monitor);
    d.loss.reset();
    try {
        d.startFollowing(server.defaultSinkName);
        d.watch = std::make_unique<CaptureWatch>(watchPeriod, [&d] { d.check(); });
    } catch (const std::system_error& e) {
        // Never a stream without its switcher and watch: the system refuses
        // a thread.
        d.teardown();
        d.writer.reset();
        throw ResourceRefusedError::thread(e);
    }
    d.wakeable = d.watch.get();
}

void SystemAudioTap::setReconnectLimit(std::chrono::milliseconds limit) { impl_->reconnectLimit = limit; }

void SystemAudioTap::stop()
{
    if (!impl_->running) throw SystemAudioTapError::notRunning();
    impl_->teardown();
}

void SystemAudioTap::setPaused(bool paused)
{
    if (impl_->writer) impl_->writer->setPaused(paused);
}

bool SystemAudioTap::isPaused() const { return impl_->writer && impl_->writer->isPaused(); }
bool SystemAudioTap::isRunning() const { return impl_->running; }

std::optional<std::string> SystemAudioTap::sourceName() const
{
    std::lock_guard lock(impl_->sourceMutex);
    return impl_->sourceName;
}

CaptureReport SystemAudioTap::report() const { return impl_->writer ? impl_->writer->report() : CaptureReport{}; }

std::optional<std::chrono::steady_clock::time_point> SystemAudioTap::writeFailingSince() const
{
    return impl_->writer ? impl_->writer->writeFailingSince() : std::nullopt;
}

bool SystemAudioTap::hasGivenUp() const { return impl_->loss.hasGivenUp(); }

} // namespace talvoro
