#include "audio/MicCapture.h"

#include "audio/MicCaptureError.h"
#include "audio/TrackWriter.h"
#include "audio/pulse/PulseConnection.h"
#include "audio/pulse/PulseQueries.h"
#include "audio/pulse/RecordStream.h"

namespace talvoro {

namespace {
// How long a stop waits for audio still on its way from the server.
constexpr std::chrono::milliseconds stopDrainTimeout{500};
} // namespace

struct MicCapture::Impl {
    LevelHandler levelHandler;
    // The writer outlives each run so its pause flag and report stay readable.
    std::shared_ptr<TrackWriter> writer;
    std::unique_ptr<pulse::PulseConnection> connection;
    std::unique_ptr<pulse::RecordStream> stream;
    std::optional<std::string> sourceName;

    void teardown()
    {
        if (writer) writer->waitForAudioUntilNow(stopDrainTimeout);
        stream.reset(); // no callback runs after this
        if (writer) writer->close();
        connection.reset();
    }
};

MicCapture::MicCapture() : impl_(std::make_unique<Impl>()) {}

MicCapture::~MicCapture()
{
    if (impl_->stream) impl_->teardown();
}

void MicCapture::setLevelHandler(LevelHandler handler) { impl_->levelHandler = std::move(handler); }

namespace {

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

void MicCapture::start(const std::optional<std::string>& deviceUID, const std::filesystem::path& file,
                       std::shared_ptr<const TrackClock> clock)
{
    Impl& d = *impl_;
    if (d.stream) throw MicCaptureError::alreadyRunning();
    d.writer.reset(); // a start clears the last run's outcome
    if (!clock) clock = std::make_shared<TrackClock>();

    std::unique_ptr<pulse::PulseConnection> connection;
    pulse::SourceInfo source;
    try {
        connection = std::make_unique<pulse::PulseConnection>("Talvoro microphone");
        source = chooseSource(*connection, deviceUID);
    } catch (const pulse::PulseError&) {
        // No server or no answer: as good as no input device.
        throw MicCaptureError::invalidInputFormat();
    }
    if (source.sampleRate <= 0 || source.channels <= 0) throw MicCaptureError::invalidInputFormat();

    auto writer = std::make_shared<TrackWriter>(file, clock, d.levelHandler);
    writer->openLazily(source.sampleRate, source.channels);
    pulse::RecordStream::Callbacks callbacks;
    TrackWriter* w = writer.get();
    callbacks.data = [w](const float* frames, std::size_t count, pulse::RecordStream::Clock::time_point at,
                         bool caughtUp) { w->append(frames, count, at, caughtUp); };
    callbacks.hole = [w](std::size_t count) { w->appendHole(count); };
    callbacks.failure = [w](const std::string& reason) { w->interrupt(reason); };

    std::unique_ptr<pulse::RecordStream> stream;
    try {
        // Pinned to its source: if the microphone goes away the stream ends
        // (and says so) rather than being moved to some other source, which
        // could be a monitor.
        stream = std::make_unique<pulse::RecordStream>(*connection, "Talvoro Microphone", source, false, callbacks);
    } catch (const pulse::PulseError& e) {
        throw SoundServerError(e.status(), e.what());
    }
    d.writer = std::move(writer);
    d.connection = std::move(connection);
    d.stream = std::move(stream);
    d.sourceName = source.name;
}

void MicCapture::stop()
{
    if (!impl_->stream) throw MicCaptureError::notRunning();
    impl_->teardown();
}

void MicCapture::setPaused(bool paused)
{
    if (impl_->writer) impl_->writer->setPaused(paused);
}

bool MicCapture::isPaused() const { return impl_->writer && impl_->writer->isPaused(); }
bool MicCapture::isRunning() const { return impl_->stream != nullptr; }
std::optional<std::string> MicCapture::sourceName() const { return impl_->sourceName; }
bool MicCapture::fileCreationFailed() const { return impl_->writer && impl_->writer->fileCreationFailed(); }
CaptureReport MicCapture::report() const { return impl_->writer ? impl_->writer->report() : CaptureReport{}; }

std::optional<std::chrono::steady_clock::time_point> MicCapture::writeFailingSince() const
{
    return impl_->writer ? impl_->writer->writeFailingSince() : std::nullopt;
}

bool MicCapture::hasGivenUp() const { return impl_->writer && impl_->writer->report().interruption.has_value(); }

} // namespace talvoro
