// The desktop going away under the running program, as a logout ends it: the
// real program runs on a display server of this test's own (an X server, or
// a Wayland compositor), driven from outside through the accessibility bus,
// and that server is ended while a transcription runs, and while a recording
// runs. The program ends with status 1, never by a signal (and with 0 when
// asked to quit by SIGTERM); a running recording is stopped first, its tracks
// whole and the shared state free for the next recording.
#include "AccessibilityBus.h"
#include "AppTestEnvironment.h"
#include "ModelFixtures.h"
#include "OwnDisplayServer.h"
#include "RecordingFixtures.h"
#include "TrackSamples.h"

#include "audio/Recorder.h"
#include "core/TalvoroStore.h"
#include "core/TranscriptStore.h"

#include <QApplication>
#include <QProcess>
#include <QtTest>

#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>

namespace fs = std::filesystem;
using namespace talvoro;
using test::Accessible;
using test::AccessibilityBus;
using test::Desktop;
using test::OwnDisplayServer;

namespace {

enum class Ending { displayServerEnds, sigterm };

// Ten minutes of one speaker, from a spoken paragraph said over and over: the
// speaker network's products run all through it, beside the transcription's.
void makeLongSpeech(const fs::path& path)
{
    const QString clip = QString::fromStdString((path.parent_path() / "clip.wav").string());
    test::requireTool(QStringLiteral("espeak-ng"),
                      {QStringLiteral("-w"), clip,
                       QStringLiteral("Good morning everyone. Let us start with the quarterly numbers, which look better "
                                      "than we expected. Sales grew in every region, and the new product line is selling "
                                      "well. Next, we need to talk about hiring for the support team, because the queue "
                                      "of open tickets keeps growing every week.")});
    test::requireTool(QStringLiteral("sox"), {clip, QStringLiteral("-r"), QStringLiteral("16000"), QStringLiteral("-c"),
                                              QStringLiteral("1"), QStringLiteral("-b"), QStringLiteral("16"),
                                              QString::fromStdString(path.string()), QStringLiteral("repeat"),
                                              QStringLiteral("40"), QStringLiteral("trim"), QStringLiteral("0"),
                                              QStringLiteral("600")});
    fs::remove(clip.toStdString());
}

} // namespace

Q_DECLARE_METATYPE(Ending)

class DisplayLossTest : public QObject {
    Q_OBJECT

    test::AppTestEnvironment env_;
    std::optional<AccessibilityBus> bus_;
    std::optional<OwnDisplayServer> display_;
    QProcess app_;
    std::optional<Accessible> application_;

    // The real program on the test's own display server, its widgets
    // published.
    void startProgram(Desktop desktop)
    {
        const fs::path runtime = env_.folder().root() / "app-runtime";
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
        try {
            display_.emplace(desktop, runtime);
        } catch (const std::exception& error) {
            QFAIL(error.what());
        }
        QProcessEnvironment environment = AccessibilityBus::accessibleEnvironment(QProcessEnvironment::systemEnvironment());
        display_->addTo(environment);
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(runtime.string()));
        // The program ends at once here, its threads as they are: a thread
        // sanitizer would take those not joined for leaks.
        if (environment.contains(QStringLiteral("TSAN_OPTIONS")))
            environment.insert(QStringLiteral("TSAN_OPTIONS"),
                               environment.value(QStringLiteral("TSAN_OPTIONS")) + QStringLiteral(":report_thread_leaks=0"));
        app_.setProcessEnvironment(environment);
        app_.setProcessChannelMode(QProcess::SeparateChannels);
        app_.start(QStringLiteral(TALVORO_APP_PROGRAM), {});
        QVERIFY2(app_.waitForStarted(10000), qPrintable(app_.errorString()));
        QTRY_VERIFY_WITH_TIMEOUT((application_ = bus_->applicationOf(app_.processId())) || app_.state() != QProcess::Running,
                                 20000);
        QVERIFY2(application_, app_.readAllStandardError().constData());
    }

    void press(const QString& role, const QString& name)
    {
        const auto target = bus_->waitFor(*application_, role, name);
        QVERIFY2(target, qPrintable(QStringLiteral("no %1 “%2” on screen").arg(role, name)));
        try {
            display_->press(*bus_, *target);
        } catch (const std::runtime_error& error) {
            QFAIL(error.what());
        }
    }

    // Ends the display server under the program, or asks the program to
    // quit, and checks that it ended with `status`, not by a signal.
    void endProgram(Ending ending, int status)
    {
        if (ending == Ending::displayServerEnds) display_->end();
        else ::kill(pid_t(app_.processId()), SIGTERM);
        QVERIFY2(app_.waitForFinished(30000), "the program did not end");
        const QByteArray said = app_.readAllStandardError();
        QVERIFY2(app_.exitStatus() == QProcess::NormalExit, "ended by a signal: " + said);
        QVERIFY2(app_.exitCode() == status, said.constData());
        if (ending == Ending::displayServerEnds) QVERIFY2(said.contains(display_->lossMessage()), said.constData());
    }

private slots:
    void initTestCase()
    {
        try {
            bus_.emplace(env_.folder().root() / "runtime");
        } catch (const std::exception& error) {
            QFAIL(error.what());
        }
    }

    void init()
    {
        std::error_code ignored;
        fs::remove_all(TalvoroStore::appSupportDirectory(), ignored);
    }

    void cleanup()
    {
        if (app_.state() != QProcess::NotRunning) {
            app_.kill();
            app_.waitForFinished(5000);
        }
        application_.reset();
        display_.reset();
    }

    void duringATranscription_endsWithoutACrash_data()
    {
        QTest::addColumn<Desktop>("desktop");
        QTest::addColumn<Ending>("ending");
        QTest::addColumn<int>("status");
        QTest::newRow("X server ends") << Desktop::x11 << Ending::displayServerEnds << 1;
        QTest::newRow("Wayland compositor ends") << Desktop::wayland << Ending::displayServerEnds << 1;
        // The quit that ends the event loop while the transcription goes on.
        QTest::newRow("SIGTERM") << Desktop::x11 << Ending::sigterm << 0;
    }
    void duringATranscription_endsWithoutACrash()
    {
        QFETCH(Desktop, desktop);
        QFETCH(Ending, ending);
        QFETCH(int, status);
        // A long imported file, the tiny model as the Fast tier and the
        // speaker network.
        const fs::path model = env_.folder().root() / "tiny-model";
        const fs::path speakers = env_.folder().dataHome() / "Talvoro" / "Models" / "hub" / "pyannote"
            / "wespeaker-voxceleb-resnet34-LM";
        try {
            if (!fs::exists(model)) test::makeTinyWhisperModel(model);
            test::makeSpeakerModel(speakers);
            TalvoroStore::ensureDirectoriesExist();
            makeLongSpeech(TalvoroStore::recordingsDirectory() / "long.wav");
        } catch (const std::exception& error) {
            QFAIL(error.what());
        }
        fs::create_directories(env_.folder().configHome() / "Talvoro");
        std::ofstream(env_.folder().configHome() / "Talvoro" / "defaults.json")
            << "{\"whisper.modelFolder.small\":\"" << model.string() << "\"}";
        test::saveRecording("LONG-IMPORT", "Ten minutes", std::chrono::system_clock::now(), std::nullopt, std::nullopt,
                            "long.wav");

        startProgram(desktop);
        if (QTest::currentTestFailed()) return;
        press(QStringLiteral("page tab"), QStringLiteral("Transcripts"));
        if (QTest::currentTestFailed()) return;
        press(QStringLiteral("push button"), QStringLiteral("Transcribe"));
        if (QTest::currentTestFailed()) return;
        QVERIFY2(bus_->waitFor(*application_, QStringLiteral("label"), QStringLiteral("Transcribing…"), 60000),
                 "the transcription did not start");
        QTest::qWait(1000); // well into its products

        endProgram(ending, status);
        if (QTest::currentTestFailed()) return;
        // It was cut off, not finished: otherwise nothing ran at the end.
        QVERIFY(!TranscriptStore::exists("LONG-IMPORT"));
    }

    void duringARecording_stopsItFirst_data()
    {
        QTest::addColumn<Desktop>("desktop");
        QTest::addColumn<Ending>("ending");
        QTest::addColumn<int>("seconds");
        QTest::addColumn<int>("status");
        QTest::newRow("X server ends") << Desktop::x11 << Ending::displayServerEnds << 4 << 1;
        QTest::newRow("Wayland compositor ends") << Desktop::wayland << Ending::displayServerEnds << 4 << 1;
        QTest::newRow("SIGTERM") << Desktop::x11 << Ending::sigterm << 4 << 0;
        // One long run: many header updates, and far more audio than the
        // first blocks a track holds back while it settles.
        QTest::newRow("X server ends after a minute") << Desktop::x11 << Ending::displayServerEnds << 60 << 1;
    }
    void duringARecording_stopsItFirst()
    {
        QFETCH(Desktop, desktop);
        QFETCH(Ending, ending);
        QFETCH(int, seconds);
        QFETCH(int, status);
        startProgram(desktop);
        if (QTest::currentTestFailed()) return;
        press(QStringLiteral("push button"), QStringLiteral("Start recording"));
        if (QTest::currentTestFailed()) return;
        QVERIFY2(bus_->waitFor(*application_, QStringLiteral("push button"), QStringLiteral("Stop recording")),
                 "the recording did not start");
        QTest::qWait(seconds * 1000);

        const auto endedAt = std::chrono::system_clock::now();
        endProgram(ending, status);
        if (QTest::currentTestFailed()) return;
        // Stopped as a stop does: the manifest names both tracks, and each
        // holds the whole time recorded (from the manifest's start to the
        // end), as FFmpeg and sox read it.
        const auto recordings = TalvoroStore::listRecordings(10);
        QCOMPARE(recordings.size(), size_t(1));
        const auto& manifest = recordings.front();
        QVERIFY(manifest.micFileName && manifest.systemFileName);
        const double recorded = std::chrono::duration<double>(endedAt - manifest.createdAt).count();
        for (const auto& track : {*manifest.micFileName, *manifest.systemFileName}) {
            const fs::path path = TalvoroStore::recordingsDirectory() / track;
            const test::OtherReaders read = test::readWithOtherPrograms(path);
            const QString said = QString::fromStdString(track) + QStringLiteral(": recorded %1 s; ").arg(recorded)
                + QStringLiteral("FFmpeg %1 s, sox %2 s %3")
                      .arg(read.ffmpegSeconds.value_or(-1))
                      .arg(read.soxSeconds.value_or(-1))
                      .arg(read.complaint);
            QVERIFY2(read.ffmpegSeconds && read.soxSeconds, qPrintable(said));
            QVERIFY2(std::abs(*read.ffmpegSeconds - recorded) <= 0.5, qPrintable(said));
            QVERIFY2(std::abs(*read.soxSeconds - recorded) <= 0.5, qPrintable(said));
            QVERIFY2(test::readableFrames(path) >= 0, qPrintable(said));
        }

        // The shared state no longer names the ended program; the next start
        // records.
        QVERIFY(!TalvoroStore::readState().isRecording);
        Recorder recorder;
        try {
            recorder.start(std::nullopt, "Next", "app", true);
            recorder.stop();
        } catch (const std::exception& error) {
            QFAIL(error.what());
        }
        QVERIFY(!TalvoroStore::readState().isRecording);
        QCOMPARE(TalvoroStore::listRecordings(10).size(), size_t(2));
    }

    void cleanupTestCase() { bus_.reset(); }
};

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    DisplayLossTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "display_loss_x11_test.moc"
