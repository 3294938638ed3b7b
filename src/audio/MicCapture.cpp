#include "audio/MicCapture.h"

#include "audio/CaptureWatch.h"
#include "audio/MicCaptureError.h"
#include "audio/TrackWriter.h"
#include "audio/pulse/PulseConnection.h"
#include "audio/pulse/PulseQueries.h"
#include "audio/pulse/RecordStream.h"
#include "core/ResourceRefusedError.h"

#include <atomic>
#include <mutex>
#include <system_error>
#include <vector>

namespace talvoro {

namespace {
// How long a stop waits for audio still on its way from the server.
constexpr std::chrono::milliseconds stopDrainTimeout{500};
// How often the capture looks whether its stream still runs and whether the
// chosen microphone is back.
constexpr std::chrono::milliseconds watchPeriod{500};

// The source to record: the chosen one when it exists and is not a monitor,
// else the server's default, which must not be a monitor either.
pulse::SourceInfo chooseSource(pulse::PulseConnection& connection, const std::optional<std::string>& deviceUID)
{
    if (deviceUID && !deviceUID->empty()) {
        auto chosen = pulse::querySource(connection, *deviceUID);
        if (chosen && !chosen->isMonitor) return *chosen;
    }
    auto info = pulse::queryServerInfo(connection);
    if (info.defaultSourceName.empty()) throw MicCaptureError::invalidInputFormat();
    auto fallback = pulse::querySource(connection, info.defaultSourceName);
    if (!fallback || fallback->isMonitor) throw MicCaptureError::invalidInputFormat();
    return *fallback;
}

} // namespace

struct MicCapture::Impl {
    LevelHandler levelHandler;
    std::chrono::milliseconds reconnectLimit = MicCapture::defaultReconnectLimit;
    // The writer outlives each run so its pause flag and report stay readable.
    std::shared_ptr<TrackWriter> writer;
    // Swapped only by the watch thread while it runs; by the controlling
    // thread only while no watch runs.
    std::unique_ptr<pulse::PulseConnection> connection;
    std::unique_ptr<pulse::RecordStream> stream;
    std::unique_ptr<CaptureWatch> watch;
    std::optional<std::string> wantedDevice;
    pulse::SourceInfo trackFormat; // every stream records in the first one's format
    mutable std::mutex sourceMutex;
    std::optional<std::string> sourceName; // sourceMutex
    std::string sourceDescription;         // sourceMutex
    std::vector<DeviceSwitch> switches;    // sourceMutex; of this run

    ConnectionLoss loss;
    std::atomic<CaptureWatch*> wakeable{nullptr}; // the watch, for the event thread

    pulse::RecordStream::Callbacks callbacks()
    {
        pulse::RecordStream::Callbacks callbacks;
        TrackWriter* w = writer.get();
        callbacks.data = [w](const float* frames, std::size_t count, pulse::RecordStream::Clock::time_point at,
                             bool caughtUp, bool anchored) { w->append(frames, count, at, caughtUp, anchored); };
        callbacks.hole = [w](std::size_t count) { w->appendHole(count); };
        // The microphone went away or the server did: the watch reconnects.
        callbacks.failure = [this](const std::string& reason) {
            loss.streamFailed(reason);
            if (auto* w = wakeable.load()) w->wake();
        };
        return callbacks;
    }

    void setSource(const pulse::SourceInfo& source)
    {
        std::lock_guard lock(sourceMutex);
        if (sourceName && *sourceName != source.name)
            switches.push_back({sourceDescription, source.description, source.name,
                                wantedDevice && *wantedDevice == source.name});
        sourceName = source.name;
        sourceDescription = source.description;
    }

    void forgetSource()
    {
        std::lock_guard lock(sourceMutex);
        sourceName.reset();
        sourceDescription.clear();
        switches.clear();
    }

    std::string currentSource() const
    {
        std::lock_guard lock(sourceMutex);
        return sourceName.value_or("");
    }

    // Watch thread, or the controlling thread before the watch exists. Opens
    // a stream on `source` in the track's format (the server converts);
    // what lies between the old stream and this one is filled with silence.
    void openStreamOn(const pulse::SourceInfo& source)
    {
        pulse::SourceInfo target = trackFormat;
        target.name = source.name;
        stream.reset(); // no callback of the old stream runs after this
        writer->beginNewStream();
        // Pinned to its source: if the microphone goes away the stream ends
        // (and says so) rather than being moved to some other source, which
        // could be a monitor.
        stream = std::make_unique<pulse::RecordStream>(*connection, "Talvoro Microphone", target, false, callbacks());
        setSource(source);
    }

    // Watch thread.
    void check()
    {
        if (loss.hasGivenUp()) return;
        const bool lost = loss.isStreamFailed() || !stream || !connection || !connection->isGood();
        if (!lost) {
            returnToWantedDevice();
            return;
        }
        loss.attempting();
        try {
            stream.reset();
            if (connection && !connection->isGood()) connection.reset();
            if (!connection) connection = std::make_unique<pulse::PulseConnection>("Talvoro microphone");
            openStreamOn(chooseSource(*connection, wantedDevice));
            loss.recovered();
            writer->countReconnection();
        } catch (const std::exception& e) {
            stream.reset();
            if (const auto reason = loss.attemptFailed(e.what(), reconnectLimit)) writer->interrupt(*reason);
        }
    }

    // Watch thread: recording the default input because the chosen
    // microphone was away; switch back once it is there again.
    void returnToWantedDevice()
    {
        if (!wantedDevice || wantedDevice->empty() || currentSource() == *wantedDevice) return;
        const auto chosen = pulse::querySource(*connection, *wantedDevice);
        if (!chosen || chosen->isMonitor) return;
        try {
            openStreamOn(*chosen);
            writer->countReconnection();
        } catch (const pulse::PulseError& e) {
            loss.streamFailed(e.what()); // the old stream is gone; reconnect from scratch
        }
    }

    void teardown()
    {
        wakeable = nullptr;
        if (watch) watch->stop();
        watch.reset();
        if (writer) writer->waitForLastAudio(stopDrainTimeout);
        stream.reset(); // no callback runs after this
        if (writer) writer->close();
        connection.reset();
    }
};

MicCapture::MicCapture() : impl_(std::make_unique<Impl>()) {}

MicCapture::~MicCapture()
{
    if (impl_->writer && (impl_->stream || impl_->watch)) impl_->teardown();
}

void MicCapture::setLevelHandler(LevelHandler handler) { impl_->levelHandler = std::move(handler); }

void MicCapture::setReconnectLimit(std::chrono::milliseconds limit) { impl_->reconnectLimit = limit; }

void MicCapture::start(const std::optional<std::string>& deviceUID, const std::filesystem::path& file,
                       std::shared_ptr<const TrackClock> clock)
{
    Impl& d = *impl_;
    if (d.watch) throw MicCaptureError::alreadyRunning();
    d.writer.reset(); // a start clears the last run's outcome
    if (!clock) clock = std::make_shared<TrackClock>();

    auto connection = pulse::connectToServer("Talvoro microphone");
    pulse::SourceInfo source;
    try {
        source = chooseSource(*connection, deviceUID);
    } catch (const pulse::PulseError&) {
        // The server does not answer about its sources: as good as no input device.
        throw MicCaptureError::invalidInputFormat();
    }
    if (source.sampleRate <= 0 || source.channels <= 0) throw MicCaptureError::invalidInputFormat();

    auto writer = std::make_shared<TrackWriter>(file, clock, d.levelHandler);
    writer->openLazily(source.sampleRate, source.channels);
    d.writer = std::move(writer);
    d.connection = std::move(connection);
    d.trackFormat = source;
    d.wantedDevice = deviceUID;
    d.loss.reset();
    d.forgetSource();
    try {
        d.openStreamOn(source);
    } catch (const pulse::PulseError& e) {
        d.stream.reset();
        d.connection.reset();
        d.writer.reset();
        throw SoundServerError(e.status(), e.what());
    }
    try {
        d.watch = std::make_unique<CaptureWatch>(watchPeriod, [&d] { d.check(); });
    } catch (const std::system_error& e) {
        // Never a stream without its watch: the system refuses a thread.
        d.teardown();
        d.writer.reset();
        throw ResourceRefusedError::thread(e);
    }
    d.wakeable = d.watch.get();
}

void MicCapture::stop()
{
    if (!impl_->watch) throw MicCaptureError::notRunning();
    impl_->teardown();
}

void MicCapture::setPaused(bool paused)
{
    if (impl_->writer) impl_->writer->setPaused(paused);
}

bool MicCapture::isPaused() const { return impl_->writer && impl_->writer->isPaused(); }
bool MicCapture::isRunning() const { return impl_->watch != nullptr; }
std::optional<std::string> MicCapture::sourceName() const
{
    std::lock_guard lock(impl_->sourceMutex);
    return impl_->sourceName;
}
bool MicCapture::fileCreationFailed() const { return impl_->writer && impl_->writer->fileCreationFailed(); }
CaptureReport MicCapture::report() const
{
    CaptureReport report = impl_->writer ? impl_->writer->report() : CaptureReport{};
    std::lock_guard lock(impl_->sourceMutex);
    report.deviceSwitches = impl_->switches;
    return report;
}

std::optional<std::chrono::steady_clock::time_point> MicCapture::writeFailingSince() const
{
    return impl_->writer ? impl_->writer->writeFailingSince() : std::nullopt;
}

bool MicCapture::hasGivenUp() const { return impl_->loss.hasGivenUp(); }

} // namespace talvoro
