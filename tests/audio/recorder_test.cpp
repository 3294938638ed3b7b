#include "ServerTest.h"

#include "audio/MicCaptureError.h"
#include "audio/Recorder.h"
#include "audio/RecorderError.h"
#include "audio/RecordingClaim.h"
#include "core/FileError.h"
#include "core/TalvoroStore.h"

#include "SilentDevice.h"
#include "SmallDisk.h"

#include <functional>
#include <nlohmann/json.hpp>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <regex>
#include <set>
#include <thread>

namespace talvoro {
namespace {

using namespace std::chrono_literals;
using test::onset;
using test::play;
using test::readTrack;
using test::sleepFor;
using test::SpawnedProcess;
using test::strongestTone;
using test::toneFile;
using test::toneLevel;
namespace fs = std::filesystem;

nlohmann::json readJson(const fs::path& file)
{
    std::ifstream in(file);
    return nlohmann::json::parse(in);
}

std::set<std::string> keysOf(const nlohmann::json& object)
{
    std::set<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) keys.insert(it.key());
    return keys;
}

void writeRecordingState(std::optional<std::int32_t> pid, const std::string& startedBy = "claude-desktop")
{
    TalvoroStore::RecordingState state;
    state.isRecording = true;
    state.startedBy = startedBy;
    state.processID = pid;
    state.currentFilePath = "/elsewhere/X_mic.wav";
    TalvoroStore::writeState(state);
}

// Collects what the recorder hands its auto-stop handler.
class AutoStops {
public:
    explicit AutoStops(Recorder& recorder)
    {
        recorder.setAutoStopHandler([this](const StoppedRecording& s) {
            std::lock_guard lock(mutex_);
            stops_.push_back(s);
        });
    }
    std::vector<StoppedRecording> stops() const
    {
        std::lock_guard lock(mutex_);
        return stops_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<StoppedRecording> stops_;
};

// The private sound server's folder, to kill it and start it again.
std::string soundServerFolder()
{
    const std::string socket = std::string(std::getenv("PULSE_SERVER")).substr(5);
    return socket.substr(0, socket.rfind('/'));
}
int signalSoundServer(const std::string& signal)
{
    return test::run("kill -" + signal + " $(cat '" + soundServerFolder() + "/runtime/pid')");
}
int killSoundServer() { return signalSoundServer("KILL"); }
int startSoundServer()
{
    return test::run("'" TALVORO_PULSE_TEST_SERVER "' start '" + soundServerFolder() + "' >/dev/null");
}

class RecorderTest : public test::ServerTest {
protected:
    fs::path recordings() const { return TalvoroStore::recordingsDirectory(); }

    // A copy of sleep under one of our program names, so the liveness test
    // takes it for a recorder.
    fs::path programCopy(const std::string& name)
    {
        auto folder = home.root() / "programs";
        fs::create_directories(folder);
        auto copy = folder / name;
        fs::copy_file("/bin/sleep", copy, fs::copy_options::overwrite_existing);
        fs::permissions(copy, fs::perms::owner_all);
        return copy;
    }
};

TEST_F(RecorderTest, FullRecordingWritesManifestStateAndTracks)
{
    Recorder recorder;
    auto manifest = recorder.start(std::nullopt, "", "app", true);
    EXPECT_TRUE(std::regex_match(manifest.id, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")))
        << manifest.id;
    EXPECT_EQ(manifest.title, "Meeting");
    EXPECT_EQ(manifest.micFileName, manifest.id + "_mic.wav");
    EXPECT_EQ(manifest.systemFileName, manifest.id + "_system.wav");
    EXPECT_FALSE(manifest.importedFileName);

    auto stored = readJson(recordings() / (manifest.id + ".recording.json"));
    EXPECT_EQ(keysOf(stored), (std::set<std::string>{"id", "title", "createdAt", "micFileName", "systemFileName"}));
    auto state = readJson(TalvoroStore::stateFilePath());
    EXPECT_EQ(state["isRecording"], true);
    EXPECT_EQ(state["startedBy"], "app");
    EXPECT_EQ(state["processID"], getpid());
    EXPECT_EQ(state["currentFilePath"], (recordings() / *manifest.micFileName).string());
    EXPECT_TRUE(recorder.isRecording());

    sleepFor(300ms);
    play(toneFile(tones(), 1000, 0.25), "speakers_and_mic1");
    sleepFor(200ms);
    auto stopped = recorder.stop();
    EXPECT_EQ(stopped.manifest, manifest);
    EXPECT_FALSE(stopped.lostAudio()) << stopped.problemSummary();
    EXPECT_EQ(readJson(TalvoroStore::stateFilePath()), nlohmann::json::parse(R"({"isRecording":false,"startedBy":""})"));
    EXPECT_FALSE(recorder.isRecording());

    auto mic = readTrack(recordings() / *manifest.micFileName);
    auto system = readTrack(recordings() / *manifest.systemFileName);
    EXPECT_EQ(mic.sampleRate, 48000);
    EXPECT_EQ(mic.channels, 1);
    EXPECT_EQ(system.channels, 2);
    EXPECT_TRUE(onset(mic) && onset(system));
    // Both end at the stop; the system track also holds what the output had
    // taken in but not yet played then (the test server's output latency, a
    // few hundredths of a second).
    EXPECT_NEAR(mic.seconds(), system.seconds(), 0.1);
}

TEST_F(RecorderTest, SystemOnlyRecordingAndSecondStartRefused)
{
    Recorder recorder;
    auto manifest = recorder.start(std::nullopt, " ", "app", false);
    EXPECT_EQ(manifest.title, " ");
    EXPECT_FALSE(manifest.micFileName);
    EXPECT_EQ(TalvoroStore::readState().currentFilePath, (recordings() / *manifest.systemFileName).string());
    try {
        recorder.start(std::nullopt, "again", "claude-desktop", true);
        FAIL() << "second start";
    } catch (const RecorderError& e) {
        EXPECT_EQ(e.diagnostic(), "alreadyRecording(startedBy: \"app\")");
    }
    auto stopped = recorder.stop();
    EXPECT_EQ(stopped.manifest.id, manifest.id);
    EXPECT_FALSE(stopped.mic);
    EXPECT_FALSE(fs::exists(recordings() / (manifest.id + "_mic.wav")));
    EXPECT_THROW(recorder.stop(), RecorderError);
}

// A track that receives nothing at all (a suspended microphone, an output
// that sleeps) is told in the stop report, and the manifest names only the
// track files that exist; a recording without a microphone has nothing to
// tell about one.
TEST_F(RecorderTest, TracksThatReceiveNothingAreTold)
{
    using Kind = test::SilentDevice::Kind;
    struct Case {
        const char* name;
        bool includeMic;
        bool silentMic;
        bool silentOutput;
        const char* summary;
    };
    const Case cases[] = {
        {"both hold audio", true, false, false, ""},
        {"silent microphone", true, true, false, "The microphone track captured no audio."},
        {"silent output", true, false, true, "The system-audio track captured no audio."},
        {"both silent", true, true, true, "Neither track captured any audio."},
        {"without a microphone", false, false, false, ""},
        {"without a microphone, silent output", false, false, true, "The system-audio track captured no audio."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<test::SilentDevice> mic, output;
        if (c.silentMic) {
            ASSERT_TRUE(mic.emplace(Kind::microphone, "quietmic", "Quiet_Microphone").ready());
        }
        if (c.silentOutput) {
            ASSERT_TRUE(output.emplace(Kind::output, "quietoutput", "Quiet_Output").ready());
        }
        Recorder recorder;
        const auto manifest =
            recorder.start(c.silentMic ? std::optional<std::string>("quietmic") : std::nullopt, c.name, "app", c.includeMic);
        sleepFor(700ms);
        const auto stopped = recorder.stop();

        ASSERT_EQ(stopped.mic.has_value(), c.includeMic);
        if (stopped.mic) {
            EXPECT_EQ(stopped.mic->noAudio, c.silentMic);
        }
        EXPECT_EQ(stopped.system.noAudio, c.silentOutput);
        EXPECT_EQ(stopped.emptyTrackSummary(), c.summary);
        EXPECT_FALSE(stopped.lostAudio()) << stopped.problemSummary();
        const auto stored = TalvoroStore::loadManifest(manifest.id);
        ASSERT_TRUE(stored);
        EXPECT_EQ(*stored, stopped.manifest);
        // A microphone that delivered nothing never made its file.
        EXPECT_EQ(stored->micFileName.has_value(), c.includeMic && !c.silentMic);
        for (const auto& name : {stored->micFileName, stored->systemFileName}) {
            if (name) {
                EXPECT_TRUE(fs::exists(recordings() / *name)) << *name;
            }
        }
        if (stored->micFileName) {
            EXPECT_GT(readTrack(recordings() / *stored->micFileName).seconds(), 0.2);
        }
        if (!c.silentOutput) {
            EXPECT_GT(readTrack(recordings() / *stored->systemFileName).seconds(), 0.2);
        }
    }
}

// The tracks hold the time recorded before the pause and after it, and
// nothing of the paused span. How long each call took is measured from
// outside, since a slow build spends a while in each of them.
TEST_F(RecorderTest, PauseLeavesTheSpanOutOfBothTracks)
{
    using Clock = std::chrono::steady_clock;
    const auto seconds = [](Clock::duration span) { return std::chrono::duration<double>(span).count(); };
    Recorder recorder;
    const auto beforeStart = Clock::now();
    auto manifest = recorder.start(std::nullopt, "p", "app", true);
    const auto started = Clock::now();
    sleepFor(700ms);
    const auto beforePause = Clock::now();
    recorder.setPaused(true);
    const auto paused = Clock::now();
    EXPECT_TRUE(recorder.isPaused());
    play(toneFile(tones(), 1000, 0.5), "speakers_and_mic1"); // never recorded
    sleepFor(500ms);
    const auto beforeResume = Clock::now();
    recorder.setPaused(false);
    const auto resumed = Clock::now();
    sleepFor(700ms);
    const auto beforeStop = Clock::now();
    recorder.stop();
    const auto stopped = Clock::now();
    EXPECT_FALSE(recorder.isPaused());
    // What certainly was recorded, and what at most could have been; the
    // margin is the audio still on its way at each end.
    const double shortest = seconds(beforePause - started) + seconds(beforeStop - resumed);
    const double longest = seconds(paused - beforeStart) + seconds(stopped - beforeResume);
    for (const auto& name : {*manifest.micFileName, *manifest.systemFileName}) {
        auto track = readTrack(recordings() / name);
        EXPECT_GT(track.seconds(), shortest - 0.2) << name;
        EXPECT_LT(track.seconds(), longest + 0.2) << name;
        EXPECT_LT(toneLevel(track, 1000, 0, track.seconds()), 0.01) << name;
    }
}

// Which states block a start: only a live process of ours (or this one).
TEST_F(RecorderTest, StaleStatesAreClearedLiveOnesRefuse)
{
    SpawnedProcess agent({programCopy("TalvoroAgent").string(), "60"});
    SpawnedProcess app({programCopy("talvoro").string(), "60"});
    SpawnedProcess stranger({programCopy("sleep").string(), "60"});
    SpawnedProcess gone({programCopy("ended").string(), "0"});
    gone.kill(SIGKILL);
    sleepFor(100ms); // the copies have exec'd

    struct Case {
        const char* what;
        std::optional<std::int32_t> pid;
        bool refused;
    };
    const Case cases[] = {
        {"no process named", std::nullopt, false},
        {"pid 0", 0, false},
        {"negative pid", -7, false},
        {"ended process", gone.pid(), false},
        {"live process of another program", stranger.pid(), false},
        {"live agent", agent.pid(), true},
        {"live application", app.pid(), true},
        // This recorder records nothing, so a state naming its own process
        // is left over (a start whose stop never ran), not a live recording.
        {"this process", getpid(), false},
    };
    Recorder recorder;
    for (const auto& c : cases) {
        writeRecordingState(c.pid);
        if (c.refused) {
            try {
                recorder.start(std::nullopt, "t", "app", true);
                ADD_FAILURE() << c.what << ": started";
            } catch (const RecorderError& e) {
                EXPECT_EQ(e.diagnostic(), "alreadyRecording(startedBy: \"claude-desktop\")") << c.what;
            }
            EXPECT_EQ(TalvoroStore::readState().processID, c.pid) << c.what << ": state touched";
        } else {
            EXPECT_NO_THROW(recorder.start(std::nullopt, "t", "app", true)) << c.what;
            EXPECT_EQ(TalvoroStore::readState().processID, getpid()) << c.what;
            recorder.stop();
        }
    }
}

TEST_F(RecorderTest, RecycledOrReplacedAgentProcesses)
{
    Recorder recorder;
    {
        // The agent's file was replaced while it runs: still our agent.
        auto copy = programCopy("TalvoroAgent");
        SpawnedProcess agent({copy.string(), "60"});
        sleepFor(100ms);
        fs::remove(copy);
        writeRecordingState(agent.pid());
        EXPECT_THROW(recorder.start(std::nullopt, "t", "app", true), RecorderError);
    }
    {
        // A process that started after the state was written only got a
        // recycled id.
        SpawnedProcess agent({programCopy("TalvoroAgent").string(), "60"});
        sleepFor(100ms);
        writeRecordingState(agent.pid());
        fs::last_write_time(TalvoroStore::stateFilePath(), fs::file_time_type::clock::now() - 1h);
        EXPECT_NO_THROW(recorder.start(std::nullopt, "t", "app", true));
        recorder.stop();
    }
}

TEST_F(RecorderTest, StopEndsOwnCapturesWhateverTheStateFileSays)
{
    Recorder recorder;
    // The state file was deleted meanwhile.
    auto first = recorder.start(std::nullopt, "a", "app", true);
    fs::remove(TalvoroStore::stateFilePath());
    EXPECT_EQ(recorder.stop().manifest.id, first.id);
    EXPECT_FALSE(TalvoroStore::readState().isRecording);

    // Another process took the state over: it is left as it is.
    SpawnedProcess agent({programCopy("TalvoroAgent").string(), "60"});
    recorder.start(std::nullopt, "b", "app", true);
    writeRecordingState(agent.pid());
    recorder.stop();
    EXPECT_EQ(TalvoroStore::readState().processID, agent.pid());
    EXPECT_THROW(recorder.stop(), RecorderError);
    // and a new start respects it
    EXPECT_THROW(recorder.start(std::nullopt, "c", "app", true), RecorderError);
}

// A stop whose captures ended is a finished recording, even when the state
// file cannot be written then; the recorder writes it once it can.
TEST_F(RecorderTest, AStopThatCannotWriteTheStateStillEndsTheRecording)
{
    RecorderTimings timings;
    timings.healthPoll = 100ms;
    Recorder recorder(timings);
    const auto manifest = recorder.start(std::nullopt, "a", "app", true);
    sleepFor(300ms);
    fs::remove(TalvoroStore::stateFilePath());
    fs::create_directories(TalvoroStore::stateFilePath() / "blocker"); // as a full disk would refuse it
    const auto stopped = recorder.stop();
    EXPECT_EQ(stopped.manifest.id, manifest.id);
    ASSERT_TRUE(stopped.stateWriteFailure.has_value());
    EXPECT_FALSE(recorder.hasOwnRecording());
    EXPECT_THROW(recorder.stop(), RecorderError);

    // The folder goes, a state naming this process is left: it is cleared.
    fs::remove_all(TalvoroStore::stateFilePath());
    writeRecordingState(getpid(), "app");
    for (int i = 0; i < 50 && TalvoroStore::readState().isRecording; ++i) sleepFor(100ms);
    EXPECT_FALSE(TalvoroStore::readState().isRecording);
}

// A stop before any audio arrived: the manifest names only tracks that exist.
// Stopped at once, and paused meanwhile: the microphone's file, made by its
// first audio, may or may not exist by then (a slow build lets audio in
// before the pause). Either way the manifest names exactly the track files
// that exist, and the system track, opened at the start, is one of them.
TEST_F(RecorderTest, AnImmediateStopNamesOnlyTracksThatExist)
{
    Recorder recorder;
    const auto started = recorder.start(std::nullopt, "quick", "app", true);
    recorder.setPaused(true);
    const auto stopped = recorder.stop();
    const auto loaded = TalvoroStore::loadManifest(stopped.manifest.id);
    ASSERT_TRUE(loaded);
    const auto& stored = *loaded;
    EXPECT_EQ(stored, stopped.manifest);
    std::set<std::string> named, existing;
    for (const auto& name : {stored.micFileName, stored.systemFileName}) {
        if (name) named.insert(*name);
    }
    for (const auto& name : {*started.micFileName, *started.systemFileName}) {
        if (fs::exists(recordings() / name)) existing.insert(name);
    }
    EXPECT_EQ(named, existing);
    EXPECT_EQ(stored.systemFileName, started.systemFileName);
}

TEST_F(RecorderTest, SilenceStopsTheRecordingByItself)
{
    RecorderTimings timings;
    timings.silenceAutoStop = 800ms;
    timings.silencePoll = 100ms;
    Recorder recorder(timings);
    AutoStops autoStops(recorder);
    auto manifest = recorder.start(std::nullopt, "quiet", "claude-desktop", true);
    // Sound keeps it going; paused time does not count as silence.
    play(toneFile(tones(), 500, 0.6), "speakers");
    recorder.setPaused(true);
    sleepFor(1200ms);
    EXPECT_TRUE(autoStops.stops().empty()) << "stopped while paused or soon after sound";
    recorder.setPaused(false);
    for (int i = 0; i < 40 && recorder.isRecording(); ++i) sleepFor(100ms);
    EXPECT_FALSE(recorder.isRecording());
    sleepFor(300ms);
    const auto stops = autoStops.stops();
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0].manifest.id, manifest.id);
    EXPECT_EQ(stops[0].reason, RecordingEnd::silenceAutoStop);
    EXPECT_FALSE(TalvoroStore::readState().isRecording);
    EXPECT_THROW(recorder.stop(), RecorderError);
    EXPECT_TRUE(fs::exists(recordings() / *manifest.systemFileName));
}

// A tiny file system of its own as the data folder, so a test can fill it.
// Where a recording's time line stands, from outside the recorder: it began
// while start() ran, which on a loaded machine takes a while, so a moment's
// position lies between earliest() and earliest() + spread().
struct TimeLineBounds {
    TimeLineBounds(Recorder& recorder, const std::string& title)
        : beforeStart(std::chrono::steady_clock::now()),
          manifest(recorder.start(std::nullopt, title, "app", true)),
          afterStart(std::chrono::steady_clock::now())
    {
    }
    double earliest() const
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - afterStart).count();
    }
    double spread() const { return std::chrono::duration<double>(afterStart - beforeStart).count(); }

    std::chrono::steady_clock::time_point beforeStart;
    RecordingManifest manifest;
    std::chrono::steady_clock::time_point afterStart;
};

// Waits (at most 5 s) until both tracks hold audio up to `seconds` of the
// time line: on a loaded machine the captures' threads may lag what the
// sound server has already played.
// Whether the track file shows what `test` looks for; a file caught between
// a write and its header update does not yet.
bool trackShows(const fs::path& file, const std::function<bool(const test::Track&)>& test)
{
    try {
        return test(readTrack(file));
    } catch (const std::exception&) {
        return false;
    }
}

// Waits (at most 5 s) until both tracks show what `test` looks for.
void waitForBothTracks(const fs::path& mic, const fs::path& system,
                       const std::function<bool(const test::Track&)>& test, const std::string& what)
{
    for (int i = 0; i < 100; ++i) {
        if (trackShows(mic, test) && trackShows(system, test)) return;
        sleepFor(50ms);
    }
    ADD_FAILURE() << "the tracks did not show " << what;
}

void waitForTracks(const RecordingManifest& manifest, double seconds)
{
    const auto folder = TalvoroStore::recordingsDirectory();
    waitForBothTracks(folder / *manifest.micFileName, folder / *manifest.systemFileName,
                      [&](const test::Track& track) { return track.seconds() >= seconds; },
                      "audio up to " + std::to_string(seconds) + " s");
}

// The tests play into a combined output that keeps its two outputs in step
// by resampling one of them; on a busy machine that moves a tone by a few
// hertz, which a measurement over a long stretch no longer adds up. Tones
// are judged over short stretches.
constexpr double toneWindow = 0.05;

// Whether a tone of `frequency` (0.3 s long) begins between from and to.
bool toneBegins(const test::Track& track, double frequency, double from, double to)
{
    for (auto heard = onset(track, 0.05, from); heard && *heard <= to; heard = onset(track, 0.05, *heard + 0.3))
        if (toneLevel(track, frequency, *heard + 0.02, *heard + 0.02 + toneWindow) > 0.2) return true;
    return false;
}

// How long after play() is called a tone may begin: the player's own
// start-up takes tenths of a second on a loaded machine.
constexpr double playerStartAllowance = 1.0;

// Both tracks end where the stop was asked, however long stopping the first
// capture takes (on a busy machine a tenth of a second and more): the other
// capture does not record on meanwhile. The microphone's audio thread is
// held up here as a busy machine would hold it.
TEST_F(RecorderTest, BothTracksEndWhereTheStopWasAsked)
{
    Recorder recorder;
    std::atomic<bool> holdUp{false};
    std::atomic<bool> heldUp{false};
    recorder.setLevelHandlers(
        [&](float) {
            if (!holdUp.exchange(false)) return;
            heldUp = true;
            sleepFor(250ms);
        },
        nullptr);
    const TimeLineBounds timeLine(recorder, "stop");
    const auto& manifest = timeLine.manifest;
    sleepFor(300ms);
    waitForTracks(manifest, timeLine.earliest());
    // Stopped while the microphone's audio is held up: its capture waits
    // for the audio up to the stop before it ends.
    holdUp = true;
    for (int i = 0; i < 100 && !heldUp; ++i) sleepFor(5ms);
    ASSERT_TRUE(heldUp) << "the microphone delivered nothing";
    const double stopAsked = timeLine.earliest();
    recorder.stop();

    const auto mic = readTrack(recordings() / *manifest.micFileName);
    const auto system = readTrack(recordings() / *manifest.systemFileName);
    // The end lies between stopAsked and stopAsked + spread. The microphone
    // track holds everything up to it; the system track also what the
    // output had taken in but not yet played when the stop came, which at
    // the test server's output latency is a few hundredths of a second.
    const double end = stopAsked + timeLine.spread();
    EXPECT_GT(mic.seconds(), stopAsked - 0.05);
    EXPECT_LT(mic.seconds(), end + 0.05);
    EXPECT_GT(system.seconds(), stopAsked - 0.05);
    EXPECT_LT(system.seconds(), end + 0.1);
    EXPECT_NEAR(mic.seconds(), system.seconds(), 0.1);
}

// A small disk that the data folder lies on while the object lives.
class TinyDataFolder {
public:
    TinyDataFolder(const fs::path& mountPoint, const char* size) : disk_(mountPoint, size)
    {
        if (const char* old = std::getenv("XDG_DATA_HOME")) previous_ = old;
        setenv("XDG_DATA_HOME", mountPoint.c_str(), 1);
    }
    ~TinyDataFolder()
    {
        if (previous_) setenv("XDG_DATA_HOME", previous_->c_str(), 1);
    }
    bool mounted() const { return disk_.mounted(); }
    void fill() { disk_.fill(); }
    void freeSpace() { disk_.freeSpace(); }

private:
    test::SmallDisk disk_;
    std::optional<std::string> previous_;
};

// Follows both captures' levels, which flow whether or not their audio can
// be written: once each has taken in a sound and then a quiet fragment,
// the whole sound has been through both track writers.
class SoundPassage {
public:
    explicit SoundPassage(Recorder& recorder) { recorder.setLevelHandlers(follower(0), follower(1)); }
    // From now on, watch for the next sound.
    void expect()
    {
        for (auto& state : states_) state = waiting;
    }
    bool passedBoth() const { return states_[0] == passed && states_[1] == passed; }

private:
    enum State { idle, waiting, heard, passed };
    Recorder::LevelHandler follower(int capture)
    {
        return [this, capture](float level) {
            auto& state = states_[capture];
            if (state == waiting && level > 0.05f) state = heard;
            else if (state == heard && level < Recorder::soundLevelThreshold) state = passed;
        };
    }
    std::atomic<int> states_[2]{idle, idle};
};

// A full disk mid-recording loses only what could not be written: the
// tracks resume when space returns, the lost span is silence of its length
// (both tracks stay on one time line), and the stop says what was lost.
// Each step waits (boundedly) for what the next one relies on, so a busy
// machine only makes it slower.
TEST_F(RecorderTest, AFullDiskLosesOnlyWhatCouldNotBeWritten)
{
    const auto before = toneFile(tones(), 500, 0.3);
    const auto during = toneFile(tones(), 700, 0.3);
    const auto after = toneFile(tones(), 1100, 0.3);
    TinyDataFolder disk(home.root() / "tiny", "8m");
    ASSERT_TRUE(disk.mounted()) << "cannot mount a tmpfs (the tests need root)";

    Recorder recorder;
    SoundPassage passage(recorder);
    const TimeLineBounds timeLine(recorder, "full");
    const auto& manifest = timeLine.manifest;
    auto at = [&] { return timeLine.earliest(); };
    const double spread = timeLine.spread();
    sleepFor(300ms);
    const double beforeAt = at();
    play(before, "speakers_and_mic1"); // returns once the server has played it
    waitForTracks(manifest, at());
    const double fullAt = at();
    disk.fill();
    passage.expect();
    play(during, "speakers_and_mic1");
    for (int i = 0; i < 100 && !passage.passedBoth(); ++i) sleepFor(50ms);
    ASSERT_TRUE(passage.passedBoth()) << "the tone played on a full disk did not reach both captures";
    // The tracks can reach this point of the time line only once writing
    // has resumed (it is retried about once a second) and the lost span is
    // filled.
    const double freedAt = at();
    disk.freeSpace();
    waitForTracks(manifest, freedAt);
    const double afterAt = at(); // writing has resumed by now
    play(after, "speakers_and_mic1");
    waitForTracks(manifest, at());
    const double stopAsked = at();
    auto stopped = recorder.stop();

    ASSERT_TRUE(stopped.mic);
    for (const auto* report : {&*stopped.mic, &stopped.system}) {
        EXPECT_TRUE(report->writeFailure.has_value());
        EXPECT_FALSE(report->writeFailing) << "writing did not resume";
        EXPECT_GT(report->unwrittenSeconds, 0.3);
        // At most from the filling to the catching up, give or take the
        // captures' latency.
        EXPECT_LT(report->unwrittenSeconds, afterAt - fullAt + spread + 0.3);
    }
    EXPECT_TRUE(stopped.lostAudio());
    EXPECT_GT(stopped.lostSeconds(), 0.3);
    EXPECT_NE(stopped.problemSummary().find("could not be written for"), std::string::npos) << stopped.problemSummary();

    const auto mic = readTrack(recordings() / *manifest.micFileName);
    const auto system = readTrack(recordings() / *manifest.systemFileName);
    // Both run from the start to the stop, as if nothing had happened.
    EXPECT_NEAR(mic.seconds(), stopAsked + spread / 2, 0.35 + spread / 2);
    EXPECT_NEAR(system.seconds(), mic.seconds(), 0.1);
    for (const auto* track : {&mic, &system}) {
        // Audio before and after the fault is kept, where it belongs.
        EXPECT_TRUE(toneBegins(*track, 500, beforeAt, beforeAt + spread + playerStartAllowance))
            << "first sound after " << beforeAt << " s at " << onset(*track, 0.05, beforeAt).value_or(-1);
        EXPECT_TRUE(toneBegins(*track, 1100, afterAt, afterAt + spread + playerStartAllowance))
            << "first sound after " << afterAt << " s at " << onset(*track, 0.05, afterAt).value_or(-1)
            << ", the track ends at " << track->seconds() << " s";
        // What was played while nothing could be written is gone.
        EXPECT_LT(strongestTone(*track, 700), 0.1);
    }
    const auto micAfter = onset(mic, 0.05, afterAt - 0.2);
    const auto systemAfter = onset(system, 0.05, afterAt - 0.2);
    ASSERT_TRUE(micAfter && systemAfter);
    // The same bound as the two tracks' alignment elsewhere: the padding is
    // measured by the clock, and a busy machine moves it by a few buffers.
    EXPECT_NEAR(*micAfter, *systemAfter, 0.1);
}

// A disk that stays unwritable ends the recording by itself and says why.
TEST_F(RecorderTest, AnUnwritableDiskEndsTheRecordingWithTheReason)
{
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    RecorderTimings timings;
    timings.writeFailureLimit = 1000ms;
    timings.healthPoll = 100ms;
    Recorder recorder(timings);
    AutoStops autoStops(recorder);
    auto manifest = recorder.start(std::nullopt, "full", "app", false);
    rlimit small = old;
    small.rlim_cur = 100 * 1024; // the stereo float track passes this in 0.3 s
    setrlimit(RLIMIT_FSIZE, &small);
    for (int i = 0; i < 50 && recorder.isRecording(); ++i) sleepFor(100ms);
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_FALSE(recorder.isRecording());
    sleepFor(300ms); // the handler runs right after the state is written
    const auto stops = autoStops.stops();
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0].reason, RecordingEnd::failingDisk);
    EXPECT_TRUE(stops[0].system.writeFailing);
    EXPECT_NE(stops[0].problemSummary().find("could not be written any more"), std::string::npos);
    EXPECT_NE(stops[0].problemSummary().find("The system-audio track stopped being written"), std::string::npos);
    EXPECT_GT(readTrack(recordings() / *manifest.systemFileName).seconds(), 0.1);
    EXPECT_THROW(recorder.stop(), RecorderError);
}

// The sound server dies mid-recording and comes back: both captures
// reconnect, the gap is silence of its length in both tracks, and what was
// said before and after stays in place on one time line.
TEST_F(RecorderTest, ASoundServerRestartLeavesAGapNotAnEnd)
{
    const auto before = toneFile(tones(), 500, 0.3);
    const auto after = toneFile(tones(), 1100, 0.3);

    Recorder recorder;
    const TimeLineBounds timeLine(recorder, "restart");
    const auto& manifest = timeLine.manifest;
    auto at = [&] { return timeLine.earliest(); };
    const double spread = timeLine.spread();
    sleepFor(300ms);
    const double beforeAt = at();
    play(before, "speakers_and_mic1");
    waitForTracks(manifest, at());
    ASSERT_EQ(killSoundServer(), 0);
    sleepFor(500ms);
    ASSERT_EQ(startSoundServer(), 0) << "the sound server did not come back";
    sleepFor(1500ms); // the captures look for the server twice a second
    const double afterAt = at();
    play(after, "speakers_and_mic1");
    sleepFor(300ms);
    auto stopped = recorder.stop();
    const double stoppedAt = at();

    ASSERT_TRUE(stopped.mic);
    for (const auto* report : {&*stopped.mic, &stopped.system}) {
        EXPECT_GE(report->reconnections, 1);
        EXPECT_FALSE(report->interruption) << *report->interruption;
        EXPECT_GT(report->filledSeconds, 0.3) << "the gap is reported";
    }
    EXPECT_EQ(stopped.reason, RecordingEnd::userStop);
    EXPECT_NE(stopped.problemSummary().find("replaced with silence"), std::string::npos) << stopped.problemSummary();

    const auto mic = readTrack(recordings() / *manifest.micFileName);
    const auto system = readTrack(recordings() / *manifest.systemFileName);
    EXPECT_GT(mic.seconds(), stoppedAt - 0.3);
    EXPECT_NEAR(system.seconds(), mic.seconds(), 0.15);
    for (const auto* track : {&mic, &system}) {
        EXPECT_TRUE(toneBegins(*track, 500, beforeAt, beforeAt + spread + playerStartAllowance));
        EXPECT_TRUE(toneBegins(*track, 1100, afterAt, afterAt + spread + playerStartAllowance));
    }
    const auto micAfter = onset(mic, 0.05, afterAt - 0.2);
    const auto systemAfter = onset(system, 0.05, afterAt - 0.2);
    ASSERT_TRUE(micAfter && systemAfter);
    EXPECT_NEAR(*micAfter, *systemAfter, 0.05);
}

// The sound server dies and stays away: the recording ends by itself, with
// that reason, keeping what was recorded.
TEST_F(RecorderTest, ASoundServerThatStaysAwayEndsTheRecordingWithTheReason)
{
    RecorderTimings timings;
    timings.reconnectLimit = 1000ms;
    timings.healthPoll = 100ms;
    Recorder recorder(timings);
    AutoStops autoStops(recorder);
    auto manifest = recorder.start(std::nullopt, "gone", "app", true);
    play(toneFile(tones(), 500, 0.3), "speakers_and_mic1");
    ASSERT_EQ(killSoundServer(), 0);
    for (int i = 0; i < 60 && recorder.isRecording(); ++i) sleepFor(100ms);
    const bool ended = !recorder.isRecording();
    sleepFor(300ms);
    ASSERT_EQ(startSoundServer(), 0) << "the sound server did not come back";
    EXPECT_TRUE(ended) << "still recording without a server";
    const auto stops = autoStops.stops();
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0].reason, RecordingEnd::lostDevice);
    EXPECT_TRUE(stops[0].system.interruption.has_value());
    EXPECT_NE(stops[0].problemSummary().find("went away and did not come back"), std::string::npos);
    for (const auto& name : {*manifest.micFileName, *manifest.systemFileName})
        EXPECT_TRUE(onset(readTrack(recordings() / name)).has_value()) << name;
}

// Two recorders starting at the same instant: one records, the other is
// refused, every time.
TEST_F(RecorderTest, RecordersStartingTogetherNeverBothRecord)
{
    Recorder first;
    Recorder second;
    for (int round = 0; round < 10; ++round) {
        std::atomic<int> ready{0};
        std::optional<RecordingManifest> results[2];
        std::string refusals[2];
        auto race = [&](Recorder& recorder, int slot) {
            ++ready;
            while (ready < 2) {
            }
            try {
                results[slot] = recorder.start(std::nullopt, "race", slot ? "app" : "claude-desktop", false);
            } catch (const RecorderError& e) {
                refusals[slot] = e.diagnostic();
            }
        };
        std::thread a(race, std::ref(first), 0);
        std::thread b(race, std::ref(second), 1);
        a.join();
        b.join();
        ASSERT_NE(results[0].has_value(), results[1].has_value()) << "round " << round;
        const int winner = results[0] ? 0 : 1;
        EXPECT_EQ(refusals[1 - winner].rfind("alreadyRecording(startedBy: ", 0), 0u) << refusals[1 - winner];
        (winner ? second : first).stop();
    }
}

// A start that takes long (here the sound server answers only when let go)
// is named at once by the start it refuses meanwhile.
TEST_F(RecorderTest, AStartRefusedWhileAnotherIsSlowToStartNamesIt)
{
    Recorder slow;
    Recorder other;
    ASSERT_EQ(signalSoundServer("STOP"), 0);
    std::thread starting([&] { EXPECT_NO_THROW(slow.start(std::nullopt, "slow", "claude-desktop", true)); });
    // The claim comes before any word with the server.
    for (int i = 0; i < 100 && !RecordingClaim::holder(); ++i) sleepFor(20ms);
    std::string refusal;
    try {
        other.start(std::nullopt, "meanwhile", "app", true);
    } catch (const RecorderError& e) {
        refusal = e.diagnostic();
    }
    const bool slowStillStarting = !TalvoroStore::readState().isRecording;
    EXPECT_EQ(signalSoundServer("CONT"), 0);
    starting.join();
    EXPECT_EQ(refusal, "alreadyRecording(startedBy: \"claude-desktop\")");
    EXPECT_TRUE(slowStillStarting) << "the slow start was not slow";
    slow.stop();
    EXPECT_FALSE(RecordingClaim::holder()) << "the claim outlived the recording";
}

// A start that fails part way leaves no track or manifest behind.
TEST_F(RecorderTest, AFailedStartLeavesNoFiles)
{
    TalvoroStore::ensureDirectoriesExist();
    // The state cannot be written: a folder stands where the file goes.
    fs::create_directories(TalvoroStore::stateFilePath());
    Recorder recorder;
    for (int attempt = 0; attempt < 3; ++attempt) {
        EXPECT_THROW(recorder.start(std::nullopt, "doomed", "app", true), FileError);
        EXPECT_FALSE(recorder.isRecording());
        EXPECT_TRUE(fs::is_empty(recordings())) << fs::directory_iterator(recordings())->path();
    }
    fs::remove(TalvoroStore::stateFilePath());
    auto manifest = recorder.start(std::nullopt, "fine", "app", true);
    recorder.stop();
    EXPECT_TRUE(fs::exists(recordings() / *manifest.systemFileName));
}

TEST_F(RecorderTest, AKilledRecorderLeavesReadableTracksAndAStaleState)
{
    std::string id;
    {
        SpawnedProcess recorder({TALVORO_RECORD_UNTIL_KILLED}, true);
        id = recorder.readLine();
        ASSERT_FALSE(id.empty());
        EXPECT_EQ(TalvoroStore::readState().processID, recorder.pid());
        play(toneFile(tones(), 1000, 0.3), "speakers_and_mic1");
        sleepFor(200ms);
        // A start holds its first fragments until their place is settled;
        // kill once the tone has reached both files, as a crash mid-call would.
        waitForBothTracks(
            recordings() / (id + "_mic.wav"), recordings() / (id + "_system.wav"),
            [](const test::Track& track) { return onset(track).has_value() && track.seconds() > 0.3; },
            "the tone");
        recorder.kill(SIGKILL);
    }
    for (const auto& suffix : {"_mic.wav", "_system.wav"}) {
        auto track = readTrack(recordings() / (id + suffix));
        EXPECT_GT(track.seconds(), 0.3) << suffix;
        EXPECT_TRUE(onset(track).has_value()) << suffix;
    }
    EXPECT_TRUE(TalvoroStore::readState().isRecording);
    Recorder recorder;
    EXPECT_NO_THROW(recorder.start(std::nullopt, "next", "app", true));
    recorder.stop();
}

// Killed before a start's first fragments are settled, a recorder leaves
// track headers only, or little more: FFmpeg must decode every file without
// calling it damaged, and sox must read the same length from the header.
TEST_F(RecorderTest, ARecorderKilledInItsFirstSecondLeavesTracksOtherProgramsRead)
{
    for (const auto delay : {0ms, 500ms}) {
        SCOPED_TRACE(delay.count());
        std::string id;
        {
            SpawnedProcess recorder({TALVORO_RECORD_UNTIL_KILLED}, true);
            id = recorder.readLine();
            ASSERT_FALSE(id.empty());
            sleepFor(delay);
            recorder.kill(SIGKILL);
        }
        int tracks = 0;
        for (const auto& suffix : {"_mic.wav", "_system.wav"}) {
            const fs::path track = recordings() / (id + suffix);
            if (!fs::exists(track)) continue; // the microphone's is made with its first kept audio
            ++tracks;
            const fs::path raw = track.string() + ".raw";
            const fs::path said = track.string() + ".ffmpeg";
            EXPECT_EQ(test::run("ffmpeg -nostdin -v error -xerror -i '" + track.string()
                                + "' -f f32le -ac 1 -ar 48000 -y '" + raw.string() + "' 2>'" + said.string() + "'"),
                      0)
                << suffix;
            EXPECT_EQ(fs::file_size(said), 0u) << suffix << ": " << test::output("cat '" + said.string() + "'");
            const double decoded = double(fs::file_size(raw)) / (48000.0 * sizeof(float));
            EXPECT_LT(decoded, 1.0) << suffix;
            const double header = std::stod(test::output("sox --i -D '" + track.string() + "' 2>/dev/null"));
            EXPECT_NEAR(header, decoded, 0.001) << suffix;
            fs::remove(raw);
            fs::remove(said);
        }
        EXPECT_GE(tracks, 1);
    }
}

} // namespace
} // namespace talvoro
