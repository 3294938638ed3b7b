#include "audio/TrackWriter.h"

#include "audio/LevelMeter.h"
#include "media/AudioFile.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace talvoro {
namespace {
constexpr std::size_t silenceBlockFrames = 4096;
// How fast the normal offset between clock estimate and file follows slow
// drift (per fragment).
constexpr double baselineFollow = 1.0 / 64.0;
// Fragments whose smallest gap decides whether audio was lost.
constexpr std::size_t gapWindow = 12;

// The stream delivers whole fragments; the last one may still be filling.
constexpr double fragmentAllowanceSeconds = 0.06;

// How often writing is tried again while it fails.
constexpr std::chrono::milliseconds writeRetryInterval{1000};
} // namespace

TrackWriter::TrackWriter(std::filesystem::path path, std::shared_ptr<const TrackClock> clock, LevelHandler levelHandler)
    : path_(std::move(path)), clock_(std::move(clock)), levelHandler_(std::move(levelHandler))
{
}

TrackWriter::~TrackWriter() = default;

void TrackWriter::openNow(int sampleRate, int channels)
{
    openLazily(sampleRate, channels);
    createFile();
}

void TrackWriter::createFile()
{
    file_ = std::make_unique<media::WavWriter>(path_, media::AudioFormat{sampleRate_, channels_},
                                               media::WavWriter::Encoding::Float32);
}

void TrackWriter::openLazily(int sampleRate, int channels)
{
    sampleRate_ = sampleRate;
    channels_ = channels;
    // Room for the fragments held at a start, so the event thread does not
    // allocate for them.
    pending_.reserve(static_cast<std::size_t>(sampleRate) * 2 * static_cast<std::size_t>(channels));
    startEstimates_.reserve(maximumHeldFragments);
    medianScratch_.reserve(maximumHeldFragments);
}

void TrackWriter::setPaused(bool paused)
{
    std::lock_guard lock(pauseMutex_);
    if (paused_ && !paused) resync_ = true;
    paused_ = paused;
}

bool TrackWriter::isPaused() const
{
    std::lock_guard lock(pauseMutex_);
    return paused_;
}

bool TrackWriter::ensureFile()
{
    if (file_) return true;
    {
        std::lock_guard lock(reportMutex_);
        if (report_.fileCreationFailed) return false;
    }
    try {
        // Only the file: the format was set by the controlling thread,
        // which reads it while the stream runs.
        createFile();
        return true;
    } catch (const std::exception&) {
        std::lock_guard lock(reportMutex_);
        report_.fileCreationFailed = true;
        return false;
    }
}

bool TrackWriter::tryWrite(const float* frames, std::size_t frameCount)
{
    try {
        file_->write(frames, frameCount);
        return true;
    } catch (const std::exception& e) {
        std::lock_guard lock(reportMutex_);
        if (!report_.writeFailure) report_.writeFailure = e.what();
        if (!failingSince_) failingSince_ = TrackClock::Clock::now();
        report_.writeFailing = true;
        return false;
    }
}

void TrackWriter::oweFrames(std::size_t frameCount)
{
    owedFrames_ += static_cast<std::int64_t>(frameCount);
    std::lock_guard lock(reportMutex_);
    report_.unwrittenSeconds += static_cast<double>(frameCount) / sampleRate_;
}

std::size_t TrackWriter::framesBeforeEnd(std::size_t frameCount) const
{
    const auto end = clock_ && sampleRate_ > 0 ? clock_->endPosition() : std::nullopt;
    if (!end) return frameCount;
    const auto room = std::llround(*end * sampleRate_) - framesPlaced_.load();
    return room <= 0 ? 0 : std::min(frameCount, static_cast<std::size_t>(room));
}

void TrackWriter::writeFrames(const float* frames, std::size_t frameCount)
{
    // Nothing goes past the end of the time line, where the other track
    // ends too.
    frameCount = framesBeforeEnd(frameCount);
    framesPlaced_ += static_cast<std::int64_t>(frameCount);
    if (!file_) return;
    const auto now = TrackClock::Clock::now();
    if (owedFrames_ > 0 || writeFailing_) {
        // Writing failed (a full disk, say). Frames that could not be written
        // are owed to the file as silence, so once writing works again the
        // track resumes at the right place on the time line. Retried now and
        // then, not for every fragment.
        if (now < nextWriteRetry_) {
            oweFrames(frameCount);
            return;
        }
        if (silence_.empty()) silence_.assign(silenceBlockFrames * static_cast<std::size_t>(channels_), 0.0f);
        while (owedFrames_ > 0) {
            const auto n = static_cast<std::size_t>(std::min<std::int64_t>(owedFrames_, silenceBlockFrames));
            if (!tryWrite(silence_.data(), n)) {
                nextWriteRetry_ = now + writeRetryInterval;
                oweFrames(frameCount);
                return;
            }
            owedFrames_ -= static_cast<std::int64_t>(n);
        }
    }
    if (!tryWrite(frames, frameCount)) {
        writeFailing_ = true;
        nextWriteRetry_ = now + writeRetryInterval;
        oweFrames(frameCount);
        return;
    }
    if (writeFailing_) {
        writeFailing_ = false;
        std::lock_guard lock(reportMutex_);
        failingSince_.reset();
        report_.writeFailing = false;
    }
}

std::optional<TrackClock::Clock::time_point> TrackWriter::writeFailingSince() const
{
    std::lock_guard lock(reportMutex_);
    return failingSince_;
}

void TrackWriter::writeSilence(std::int64_t frameCount)
{
    if (silence_.empty()) silence_.assign(silenceBlockFrames * static_cast<std::size_t>(channels_), 0.0f);
    while (frameCount > 0) {
        auto n = static_cast<std::size_t>(std::min<std::int64_t>(frameCount, silenceBlockFrames));
        writeFrames(silence_.data(), n);
        frameCount -= static_cast<std::int64_t>(n);
    }
}

void TrackWriter::append(const float* frames, std::size_t frameCount, TrackClock::Clock::time_point capturedAt,
                         bool caughtUp, bool anchored)
{
    bool resync;
    {
        std::lock_guard lock(pauseMutex_);
        if (paused_) return;
        resync = resync_;
        resync_ = false;
    }
    if (!ensureFile()) {
        // No file, but the time line still advances and levels still flow.
        framesPlaced_ += static_cast<std::int64_t>(frameCount);
    } else if (!clock_ || sampleRate_ <= 0) {
        writeFrames(frames, frameCount);
    } else {
        const double position = clock_->position(capturedAt);
        // Where the audio that has arrived ends on the time line, by this
        // fragment's own estimate: held audio may start past the file's end
        // (a gap still to be filled), so counting frames would fall short.
        arrivedUntil_ = position + static_cast<double>(frameCount) / sampleRate_;
        const auto end = clock_->endPosition();
        if (end && position >= *end) {
            // Captured after the recording ended: on no track, and no loss.
            return;
        }
        if (resync || settleNext_ != Settle::none) {
            // Start, resume or a fresh stream: hold the first fragments back
            // until a few estimates agree on where they belong. After a loss,
            // the same, but only ever forward: what is written stays.
            flushPending();
            settling_ = true;
            settlingFor_ = resync ? Settle::none : settleNext_;
            settleNext_ = Settle::none;
        }
        if (settling_) {
            const std::size_t held = pending_.size() / static_cast<std::size_t>(channels_);
            startEstimates_.push_back({position - static_cast<double>(held) / sampleRate_, anchored});
            pending_.insert(pending_.end(), frames, frames + frameCount * static_cast<std::size_t>(channels_));
            pendingFrames_ = static_cast<std::int64_t>(held + frameCount);
            ++pendingFragments_;
            if (anchored) ++anchoredFragments_;
            const int wanted = settlingFor_ == Settle::newStream ? newStreamSettleFragments : settleFragments;
            if ((pendingFragments_ >= wanted && anchoredFragments_ >= settleFragments)
                || pendingFragments_ >= maximumHeldFragments)
                flushPending();
        } else {
            detectLoss(position - static_cast<double>(framesPlaced_) / sampleRate_, caughtUp && anchored);
            writeFrames(frames, frameCount);
        }
    }
    if (levelHandler_) levelHandler_(LevelMeter::rms(frames, frameCount, channels_));
}

void TrackWriter::flushPending()
{
    if (!settling_) return;
    settling_ = false;
    const float* frames = pending_.data();
    std::size_t frameCount = pending_.size() / static_cast<std::size_t>(channels_);
    // Each fragment's estimate scatters by some tens of milliseconds; the
    // median of what the last few held imply for the first one is steady to
    // a few. Only anchored estimates count, unless there are none.
    auto& estimates = medianScratch_;
    estimates.clear();
    for (const auto& e : startEstimates_)
        if (e.anchored || anchoredFragments_ == 0) estimates.push_back(e.start);
    const auto used = std::min(estimates.size(), static_cast<std::size_t>(settleFragments));
    std::sort(estimates.end() - static_cast<std::ptrdiff_t>(used), estimates.end());
    const double* last = estimates.data() + (estimates.size() - used);
    const double start = used == 0 ? static_cast<double>(framesPlaced_) / sampleRate_
                       : used % 2 ? last[used / 2]
                                  : (last[used / 2 - 1] + last[used / 2]) / 2.0;
    auto offset = static_cast<std::int64_t>(
        std::llround((start - static_cast<double>(framesPlaced_) / sampleRate_) * sampleRate_));
    if (offset > 0) {
        writeSilence(offset);
        if (settlingFor_ != Settle::none) {
            std::lock_guard lock(reportMutex_);
            report_.filledSeconds += static_cast<double>(offset) / sampleRate_;
        }
    } else if (offset < 0 && settlingFor_ != Settle::loss) {
        // The held audio begins before the file's end (a capture joining
        // late, or a fresh stream overlapping the one before): what is
        // written stays, the overlap of the held audio goes.
        auto skip = std::min<std::size_t>(static_cast<std::size_t>(-offset), frameCount);
        frames += skip * static_cast<std::size_t>(channels_);
        frameCount -= skip;
    }
    writeFrames(frames, frameCount);
    pending_.clear();
    pendingFrames_ = 0;
    pendingFragments_ = 0;
    anchoredFragments_ = 0;
    startEstimates_.clear();
    gapBaseline_ = 0.0;
    recentGaps_.clear();
}

void TrackWriter::detectLoss(double gap, bool caughtUp)
{
    if (!caughtUp) return;
    // Late estimates come in spikes; a loss lifts every later one. So judge
    // by the smallest gap of the last few fragments.
    recentGaps_.push_back(gap);
    if (recentGaps_.size() > gapWindow) recentGaps_.pop_front();
    if (recentGaps_.size() < gapWindow) return;
    const double lowest = *std::min_element(recentGaps_.begin(), recentGaps_.end());
    if (lowest - gapBaseline_ > dropThresholdSeconds) {
        // The server dropped audio while we were behind: place the next
        // fragments anew, filling the lost stretch with silence.
        realign();
    } else {
        gapBaseline_ += (lowest - gapBaseline_) * baselineFollow;
    }
}

void TrackWriter::realign()
{
    if (settleNext_ != Settle::newStream) settleNext_ = Settle::loss;
    recentGaps_.clear();
}

void TrackWriter::beginNewStream()
{
    settleNext_ = Settle::newStream;
    recentGaps_.clear();
}


void TrackWriter::appendHole(std::size_t frameCount)
{
    {
        std::lock_guard lock(pauseMutex_);
        if (paused_) return;
    }
    if (!ensureFile()) {
        framesPlaced_ += static_cast<std::int64_t>(frameCount);
        return;
    }
    flushPending();
    frameCount = framesBeforeEnd(frameCount);
    writeSilence(static_cast<std::int64_t>(frameCount));
    std::lock_guard lock(reportMutex_);
    report_.filledSeconds += static_cast<double>(frameCount) / sampleRate_;
}

void TrackWriter::interrupt(const std::string& reason)
{
    std::lock_guard lock(reportMutex_);
    if (!report_.interruption) report_.interruption = reason;
}

void TrackWriter::countReconnection()
{
    std::lock_guard lock(reportMutex_);
    ++report_.reconnections;
}

void TrackWriter::close()
{
    if (!file_) return;
    if (sampleRate_ > 0 && channels_ > 0) {
        flushPending();
        // One last try to catch the file up with the time line.
        if (owedFrames_ > 0 || writeFailing_) {
            nextWriteRetry_ = {};
            writeFrames(nullptr, 0);
        }
    }
    try {
        file_->close();
    } catch (const std::exception& e) {
        std::lock_guard lock(reportMutex_);
        if (!report_.writeFailure) report_.writeFailure = e.what();
    }
    file_.reset();
}

bool TrackWriter::fileCreationFailed() const
{
    std::lock_guard lock(reportMutex_);
    return report_.fileCreationFailed;
}

CaptureReport TrackWriter::report() const
{
    std::lock_guard lock(reportMutex_);
    return report_;
}

std::int64_t TrackWriter::framesWritten() const { return framesPlaced_; }

void TrackWriter::waitForLastAudio(std::chrono::milliseconds timeout) const
{
    if (!clock_ || sampleRate_ <= 0 || isPaused()) return;
    const auto now = TrackClock::Clock::now();
    // Up to the end in full: the fragment that holds it comes within a
    // fragment's time, and the other track waits for it as well.
    const auto end = clock_->endPosition();
    const double target = end ? *end : clock_->position(now) - fragmentAllowanceSeconds;
    const auto deadline = now + timeout;
    auto arrived = [&] {
        return std::max(static_cast<double>(framesPlaced_.load() + pendingFrames_.load()) / sampleRate_,
                        arrivedUntil_.load());
    };
    while (arrived() < target && TrackClock::Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

} // namespace talvoro
