// Prints: start-up to the first painted main window (100 recordings stored),
// idle CPU with the main window open, and CPU while recording with the
// meters visible (including capture), with silence and with sound moving the
// meters. Runs twice, each in a process of its own: on Qt's offscreen
// platform, and on X (a private Xvfb session, as a user's display would
// paint it). Each run starts and stops its own private sound server.
// Targets: 400 ms, 0.5 %, 3 %.
#include "app/shell/MainWindow.h"
#include "app/recording/RecordingViewModel.h"
#include "app/shell/TalvoroApplication.h"
#include "core/TalvoroStore.h"
#include "media/AudioFile.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using namespace talvoro;

namespace {

double cpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

// Runs the event loop (sleeping while nothing happens) for `ms`.
void wait(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// CPU use over `ms` of running the event loop, as a percentage of one core:
// the median of five equal windows, so a burst of another program on a busy
// machine (which slows this process's own work too) moves it least.
double cpuPercent(int ms)
{
    // For a profiler attached from outside: when each measurement starts.
    if (std::getenv("TALVORO_BENCH_MARKS")) std::fprintf(stderr, "measuring for %d ms\n", ms);
    std::vector<double> windows;
    for (int i = 0; i < 5; ++i) {
        const double before = cpuSeconds();
        QElapsedTimer wall;
        wall.start();
        wait(ms / 5);
        windows.push_back(100.0 * (cpuSeconds() - before) / (wall.elapsed() / 1000.0));
    }
    std::sort(windows.begin(), windows.end());
    return windows[windows.size() / 2];
}

class FirstPaint : public QObject {
public:
    qint64 at = -1;
    QElapsedTimer* clock = nullptr;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && at < 0) at = clock->elapsed();
        return false;
    }
};

void storeRecordings(int count)
{
    TalvoroStore::ensureDirectoriesExist();
    for (int i = 0; i < count; ++i) {
        RecordingManifest m;
        char id[64];
        std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", i);
        m.id = id;
        m.title = "Meeting " + std::to_string(i);
        m.createdAt = std::chrono::system_clock::now() - std::chrono::hours(i);
        m.micFileName = m.id + "_mic.wav";
        m.systemFileName = m.id + "_system.wav";
        for (const auto& name : {*m.micFileName, *m.systemFileName}) {
            media::WavWriter writer(TalvoroStore::recordingsDirectory() / name, {48000, 1},
                                    media::WavWriter::Encoding::Float32);
            std::vector<float> second(48000, 0.0f);
            writer.write(second.data(), second.size());
        }
        TalvoroStore::saveManifest(m);
    }
}

// Plays a file into the sink that feeds both the speakers (the system
// capture) and the microphone, looping, until stopped by its pid.
class Player {
public:
    Player(const std::string& file)
    {
        pid_ = fork();
        if (pid_ == 0) {
            setpgid(0, 0); // one group, stopped together
            for (;;) {
                const pid_t child = fork();
                if (child == 0) {
                    execlp("paplay", "paplay", "--device=speakers_and_mic1", file.c_str(), nullptr);
                    _exit(127);
                }
                int status = 0;
                if (waitpid(child, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) _exit(1);
            }
        }
    }
    ~Player()
    {
        if (pid_ <= 0) return;
        kill(-pid_, SIGTERM);
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    bool running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

private:
    pid_t pid_ = -1;
};

// Runs this program again with --measure in the given environment.
int measureIn(const char* label, const std::string& self, const std::string& prefix)
{
    std::printf("== %s ==\n", label);
    std::fflush(stdout);
    return std::system((prefix + " \"" + self + "\" --measure").c_str());
}

int measure(int argc, char** argv);

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--measure") == 0) return measure(argc, argv);
    char self[4096] = {};
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return 1;
    int failures = 0;
    failures += measureIn("offscreen", self, "QT_QPA_PLATFORM=offscreen") != 0;
    failures += measureIn("X (private Xvfb session)", self, TALVORO_X_TEST_SESSION) != 0;
    return failures ? 1 : 0;
}

namespace {

int measure(int argc, char** argv)
{
    QElapsedTimer clock;
    clock.start();
    QTemporaryDir home;
    const QByteArray root = home.path().toUtf8();
    qputenv("HOME", root);
    qputenv("XDG_DATA_HOME", root + "/data");
    qputenv("XDG_CONFIG_HOME", root + "/config");
    qputenv("XDG_CACHE_HOME", root + "/cache");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");

    const std::string pulseDir = home.path().toStdString() + "/pulse";
    const std::string script = TALVORO_PULSE_TEST_SERVER;
    if (std::system((script + " start " + pulseDir + " >/dev/null").c_str()) != 0) {
        std::fprintf(stderr, "the private sound server did not start\n");
        return 1;
    }
    qputenv("PULSE_SERVER", QByteArray::fromStdString("unix:" + pulseDir + "/native"));
    storeRecordings(100);
    // Sound for the meters: noise swelling and fading like speech.
    const std::string sound = home.path().toStdString() + "/speech-like.wav";
    if (std::system(("sox -q -n -r 48000 -c 2 \"" + sound + "\" synth 20 pinknoise tremolo 3 80 vol 0.4").c_str())
        != 0) {
        std::fprintf(stderr, "sox could not make the test sound\n");
        return 1;
    }

    // The store is ready; from here on it is the program's own start.
    clock.restart();
    int result = 0;
    {
        QApplication app(argc, argv);
        TalvoroApplication talvoro;
        FirstPaint paint;
        paint.clock = &clock;
        talvoro.mainWindow().installEventFilter(&paint);
        talvoro.start();
        while (paint.at < 0 && clock.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::printf("start to first painted main window (100 recordings): %lld ms (target 400)\n",
                    static_cast<long long>(paint.at));

        wait(1500); // start-up work settles
        std::printf("idle CPU, main window open: %.2f %% of a core (target 0.5)\n", cpuPercent(10000));

        talvoro.recording().startRecording();
        while (!talvoro.recording().isRecording() && clock.elapsed() < 20000) wait(50);
        if (!talvoro.recording().isRecording()) {
            std::fprintf(stderr, "the recording did not start\n");
            result = 1;
        } else {
            wait(1000);
            std::printf("recording CPU, meters visible, silence: %.2f %% of a core (target 3)\n", cpuPercent(10000));
            {
                Player player(sound);
                wait(1000);
                const float mic = talvoro.recording().levels().mic.read();
                const double visible = cpuPercent(10000);
                // For comparison: the same recording with no window on screen.
                talvoro.mainWindow().hide();
                wait(300);
                const double hidden = cpuPercent(10000);
                if (!player.running()) {
                    std::fprintf(stderr, "the test sound did not play\n");
                    result = 1;
                }
                std::printf("recording CPU, meters visible, sound playing (mic level %.3f): %.2f %% of a core "
                            "(target 3)\n",
                            mic, visible);
                std::printf("recording CPU, no window shown, sound playing (capture alone): %.2f %% of a core\n",
                            hidden);
            }
            std::printf("recording CPU, no window shown, silence: %.2f %% of a core\n", cpuPercent(10000));
            talvoro.recording().stopForQuit(std::chrono::seconds(10));
        }
    }
    std::system((script + " stop " + pulseDir + " >/dev/null").c_str());
    return result;
}

} // namespace
