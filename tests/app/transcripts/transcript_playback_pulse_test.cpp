// Playback through Qt Multimedia's FFmpeg backend on the private test sound
// server: tracks side by side, the end rule, pause and resume, seeking, the
// current segment, and durations from the media layer rather than the player.
#include "AppTestEnvironment.h"
#include "RecordingFixtures.h"

#include "app/transcripts/TranscriptModels.h"
#include "core/TalvoroStore.h"
#include "core/TranscriptStore.h"

#include <QApplication>
#include <QAudioDevice>
#include <QAudioOutput>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QtTest>

#include <cstdlib>
#include <memory>

using namespace talvoro;
using talvoro::test::AudioKind;

namespace {

// A start time for a saved recording, `minutes` before now.
std::chrono::system_clock::time_point minutesAgo(int minutes)
{
    return std::chrono::system_clock::now() - std::chrono::minutes(minutes);
}

// Places fixture audio in the store's recordings directory, where refreshRecordings finds it.
std::filesystem::path recordingFile(const std::string& name) { return TalvoroStore::recordingsDirectory() / name; }

} // namespace

// Each test gets a fresh environment and TranscriptModels from init. cleanup drops the model
// before the environment it was built in.
class TranscriptPlaybackTest : public QObject {
    Q_OBJECT

    std::unique_ptr<test::AppTestEnvironment> env;
    std::unique_ptr<TranscriptModels> model;

    // A 3-second microphone track beside a 2-second system track, with two
    // segments.
    void twoTrackRecording()
    {
        // The longer microphone track sets the 3-second playback length. The segments span 0–1 s
        // and 1–2.5 s, so any position past 1.0 belongs to segment 1.
        test::makeAudio(recordingFile("P_mic.wav"), AudioKind::pcm16Wav, 3.0);
        test::makeAudio(recordingFile("P_system.wav"), AudioKind::floatWav, 2.0);
        test::saveRecording("P", "Playback", minutesAgo(1), "P_mic.wav", "P_system.wav");
        TranscriptStore::save({test::makeSegment(0.0, 1.0, "first", "Me"), test::makeSegment(1.0, 2.5, "second", "Speaker 1")},
                              "P");
    }

private slots:
    void initTestCase()
    {
        // Playback goes to a real sound server reached over a Unix socket, and the run stops early
        // when that server offers no output device.
        QVERIFY2(qgetenv("PULSE_SERVER").startsWith("unix:"), "runs against the private test sound server");
        QVERIFY2(!QMediaDevices::audioOutputs().isEmpty(), "the test sound server offers no output");
    }

    void init()
    {
        env = std::make_unique<test::AppTestEnvironment>();
        model = std::make_unique<TranscriptModels>();
    }

    void cleanup()
    {
        model.reset();
        env.reset();
    }

    // Both tracks start together, and the duration comes from the 3-second microphone track.
    // Segment 0 is current while the position is under 1.0 s.
    void tracksPlayTogetherUntilTheLongestEnds()
    {
        twoTrackRecording();
        model->library().refreshRecordings();
        model->playback().startPlayback(0);
        QVERIFY(model->playback().isPlaying());
        // Compared within 0.01 s, since the length comes from the decoded media.
        QVERIFY(std::abs(model->playback().playbackDuration() - 3.0) < 0.01);
        QCOMPARE(model->playback().playbackTime(), 0.0);
        QTRY_VERIFY_WITH_TIMEOUT(model->playback().playbackTime() > 0.3, 3000);
        QCOMPARE(model->openTranscript().currentSegmentID(), std::optional<int>(0));
        // Past the system track's end the microphone plays on alone.
        model->playback().seek(2.2);
        // The position reads 2.2 straight after the seek, with no wait.
        QCOMPARE(model->playback().playbackTime(), 2.2);
        QTRY_VERIFY_WITH_TIMEOUT(model->playback().playbackTime() > 2.3, 3000);
        QVERIFY(model->playback().isPlaying());
        QCOMPARE(model->openTranscript().currentSegmentID(), std::optional<int>(1));
        // Every track ended by itself: the ticker notices within a quarter second.
        QTRY_VERIFY_WITH_TIMEOUT(!model->playback().isPlaying(), 4000);
        // Play at the end starts over.
        model->playback().startPlayback(model->playback().playbackDuration());
        QCOMPARE(model->playback().playbackTime(), 0.0);
        QVERIFY(model->playback().isPlaying());
        model->playback().stopPlayback();
    }

    // A seek to the very end while playing ends playback at the end: the
    // position stays there rather than falling back to 0 under the slider.
    void seekToTheEndWhilePlayingStaysAtTheEnd()
    {
        twoTrackRecording();
        model->library().refreshRecordings();
        model->playback().startPlayback(0);
        QTRY_VERIFY_WITH_TIMEOUT(model->playback().playbackTime() > 0.2, 3000);
        // 3.0 is exactly the playback duration.
        model->playback().seek(3.0);
        QTRY_VERIFY_WITH_TIMEOUT(!model->playback().isPlaying(), 3000);
        QCOMPARE(model->playback().playbackTime(), 3.0);
        // Play from there follows the end rule and starts over.
        model->playback().togglePlayback();
        QCOMPARE(model->playback().playbackTime(), 0.0);
        QTRY_VERIFY_WITH_TIMEOUT(model->playback().playbackTime() > 0.1, 3000);
        model->playback().stopPlayback();
    }

    // The end rule: a start at the end, or within its last quarter second, starts over at 0, and
    // anything earlier plays from where it is. 2.8 is 0.2 s from the 3.0 end, so it becomes 0.0.
    // 2.5 lies past the 2-second system track but still starts at 2.5.
    void endRuleAndStartsBeyondAShortTrack_data()
    {
        QTest::addColumn<double>("at");
        QTest::addColumn<double>("startsAt");
        QTest::newRow("inside both tracks") << 1.0 << 1.0;
        QTest::newRow("beyond the short track") << 2.5 << 2.5;
        QTest::newRow("within the last quarter second") << 2.8 << 0.0;
        QTest::newRow("at the end") << 3.0 << 0.0;
    }

    void endRuleAndStartsBeyondAShortTrack()
    {
        QFETCH(double, at);
        QFETCH(double, startsAt);
        twoTrackRecording();
        model->library().refreshRecordings();
        model->playback().startPlayback(at);
        QCOMPARE(model->playback().playbackTime(), startsAt);
        QVERIFY(model->playback().isPlaying());
        // The position must move on from the start and stay within 1.5 s of it, which shows
        // playback began where expected.
        QTRY_VERIFY_WITH_TIMEOUT(model->playback().playbackTime() > startsAt + 0.1, 3000);
        QVERIFY2(model->playback().playbackTime() < startsAt + 1.5, qPrintable(QString::number(model->playback().playbackTime())));
        model->playback().stopPlayback();
    }

    // Before the first play the duration is still 0 and a seek only stores the position, which the
    // first toggle then plays from.
    void pauseKeepsThePositionAndResumeContinues()
    {
        twoTrackRecording();
        model->library().refreshRecordings();
        // Before the first play the slider only moves the position.
        model->playback().seek(1.2);
        QVERIFY(!model->playback().isPlaying());
        QCOMPARE(model->playback().playbackDuration(), 0.0);
        model->playback().togglePlayback();
        QVERIFY(model->playback().isPlaying());
        QCOMPARE(model->playback().playbackTime(), 1.2);
        QTRY_VERIFY_WITH_TIMEOUT(model->playback().playbackTime() > 1.4, 3000);
        model->playback().togglePlayback();
        QVERIFY(!model->playback().isPlaying());
        const double paused = model->playback().playbackTime();
        // 600 ms of pause must not move the position.
        QTest::qWait(600);
        QCOMPARE(model->playback().playbackTime(), paused);
        // The current segment follows the paused position: under 1.0 s it is segment 0, otherwise
        // segment 1.
        QCOMPARE(model->openTranscript().currentSegmentID(), std::optional<int>(paused < 1.0 ? 0 : 1));
        model->playback().togglePlayback();
        QCOMPARE(model->playback().playbackTime(), paused);
        QTRY_VERIFY_WITH_TIMEOUT(model->playback().playbackTime() > paused + 0.2, 3000);
        model->playback().stopPlayback();
        // Stopping clears the current segment.
        QVERIFY(!model->openTranscript().currentSegmentID());
    }

    // Choosing another recording stops playback and resets position and duration to 0. Q's system
    // file is never created.
    void selectingAnotherRecordingStopsPlayback()
    {
        twoTrackRecording();
        test::makeAudio(recordingFile("Q_mic.wav"), AudioKind::pcm16Wav, 1.0);
        test::saveRecording("Q", "Other", minutesAgo(5), "Q_mic.wav", "Q_system.wav");
        model->library().refreshRecordings();
        model->playback().startPlayback(0.5);
        QTRY_VERIFY(model->playback().playbackTime() > 0.6);
        model->openTranscript().setSelectedRecordingID(QStringLiteral("Q"));
        QVERIFY(!model->playback().isPlaying());
        QCOMPARE(model->playback().playbackTime(), 0.0);
        QCOMPARE(model->playback().playbackDuration(), 0.0);
        // Its system track is missing: the microphone alone plays.
        model->playback().startPlayback(0);
        QVERIFY(std::abs(model->playback().playbackDuration() - 1.0) < 0.01);
        model->playback().stopPlayback();
    }

    // Neither audio file exists, so the model reports an error, stays stopped and keeps a zero
    // duration.
    void nothingToPlay()
    {
        test::saveRecording("GONE", "No files", minutesAgo(1), "GONE_mic.wav", "GONE_system.wav");
        model->library().refreshRecordings();
        model->playback().startPlayback(0);
        QCOMPARE(model->openTranscript().errorMessage(), std::optional<QString>(QStringLiteral("No audio available for this recording.")));
        QVERIFY(!model->playback().isPlaying());
        QCOMPARE(model->playback().playbackDuration(), 0.0);
    }

    // The player estimates a VBR MP3 without a Xing header from its first
    // frames; the model's duration is the media layer's decoded length.
    void vbrMp3DurationComesFromTheMediaLayer()
    {
        const auto file = test::makeAudio(recordingFile("V_import.mp3"), AudioKind::vbrMp3NoXing, 60.0);
        test::saveRecording("V", "VBR", minutesAgo(1), std::nullopt, std::nullopt, "V_import.mp3");

        // A bare QMediaPlayer on the same file must misjudge its length by more than 5 s;
        // otherwise the check against the model below could not tell the two sources apart.
        QMediaPlayer probe;
        QAudioOutput output;
        probe.setAudioOutput(&output);
        probe.setSource(QUrl::fromLocalFile(QString::fromStdString(file.string())));
        QTRY_VERIFY(probe.duration() > 0);
        QVERIFY2(std::abs(probe.duration() / 1000.0 - 60.0) > 5.0, "the fixture no longer fools the player");

        model->library().refreshRecordings();
        model->playback().startPlayback(0);
        QVERIFY2(std::abs(model->playback().playbackDuration() - 60.0) < 0.1, qPrintable(QString::number(model->playback().playbackDuration())));
        // After a seek near the end the position keeps advancing but never passes the 60-second
        // length.
        model->playback().seek(58.0);
        QTRY_VERIFY_WITH_TIMEOUT(model->playback().playbackTime() > 58.2, 3000);
        QVERIFY(model->playback().playbackTime() <= 60.0);
        model->playback().stopPlayback();
    }
};

int main(int argc, char** argv)
{
    // As the program does: the backend is chosen before the application.
    qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    QApplication app(argc, argv);
    TranscriptPlaybackTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "transcript_playback_pulse_test.moc"
