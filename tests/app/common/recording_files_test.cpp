// Lengths of recordings measured from their files, how lengths, dates and the
// running time are shown, and the meters' level arithmetic.
#include "AppTestEnvironment.h"

#include "app/recording/LevelStore.h"
#include "app/common/RecordingFiles.h"
#include "app/recording/RecordingViewModel.h"
#include "core/TalvoroStore.h"
#include "media/AudioFile.h"

#include <QProcess>
#include <QtTest>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

using namespace talvoro;
namespace fs = std::filesystem;

namespace {

// A real audio file of the given length: WAV written frame by frame, other
// formats encoded by sox.
void makeAudio(const std::string& name, double seconds, int rate = 48000)
{
    // The folder is created first because both the WAV writer and sox write straight into it.
    fs::create_directories(TalvoroStore::recordingsDirectory());
    const auto path = TalvoroStore::recordingsDirectory() / name;
    // Only ".wav" and ".WAV" take the writer path. Any other extension, such as ".mp3", goes to
    // sox, which picks the format from the file name.
    if (name.ends_with(".wav") || name.ends_with(".WAV")) {
        media::WavWriter writer(path, {rate, 1}, media::WavWriter::Encoding::Pcm16);
        // The length is rounded to whole frames, for example 0.051 s at 48000 Hz gives 2448 frames
        // and 0.05 s gives 2400.
        const auto frames = static_cast<std::size_t>(std::llround(seconds * rate));
        std::vector<float> samples(frames);
        for (std::size_t i = 0; i < frames; ++i) samples[i] = 0.3f * std::sin(i * 0.05f);
        // A zero-second track writes no samples, so the file holds no audio frames.
        if (frames) writer.write(samples.data(), frames);
        writer.close();
        return;
    }
    QProcess sox;
    sox.start(QStringLiteral("sox"), {QStringLiteral("-n"), QStringLiteral("-r"), QString::number(rate),
                                      QStringLiteral("-c"), QStringLiteral("1"),
                                      QString::fromStdString(path.string()), QStringLiteral("synth"),
                                      QString::number(seconds, 'f', 4), QStringLiteral("sine"), QStringLiteral("440")});
    // sox synthesizes a 440 Hz sine of the given length from no input, and gets up to 20 s to
    // finish. On failure its stderr is reported, and the verify returns from this helper only.
    QVERIFY2(sox.waitForFinished(20000) && sox.exitCode() == 0, sox.readAllStandardError().constData());
}

// Builds a manifest with a fixed id and title, in which each of the three file names may be
// absent.
RecordingManifest manifest(std::optional<std::string> mic, std::optional<std::string> system,
                           std::optional<std::string> imported = std::nullopt)
{
    RecordingManifest m;
    m.id = "ID";
    m.title = "T";
    m.micFileName = std::move(mic);
    m.systemFileName = std::move(system);
    m.importedFileName = std::move(imported);
    return m;
}

} // namespace

class RecordingFilesTest : public QObject {
    Q_OBJECT
private slots:
    // formatDuration rounds to the nearest second and zero-pads minutes, and shows hours only once
    // the rounded value reaches an hour. Negative values clamp to zero, while non-finite values
    // and values too large for 64-bit seconds show a dash.
    void formatDuration_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("shown");
        const double inf = std::numeric_limits<double>::infinity();
        QTest::newRow("zero") << 0.0 << "00:00";
        QTest::newRow("half rounds up") << 59.5 << "01:00";
        QTest::newRow("below half") << 2.4 << "00:02";
        QTest::newRow("minutes") << 75.0 << "01:15";
        QTest::newRow("just under an hour") << 3599.4 << "59:59";
        // 3599.5 rounds to 3600, which switches the format to "1:00:00", whereas 3599.4 rounds to
        // 3599 and stays "59:59".
        QTest::newRow("rounds into an hour") << 3599.5 << "1:00:00";
        QTest::newRow("ten hours") << 36000.0 << "10:00:00";
        QTest::newRow("hours unbounded") << 360000.0 << "100:00:00";
        QTest::newRow("not a number") << std::nan("") << "—";
        QTest::newRow("infinite") << inf << "—";
        QTest::newRow("minus infinite") << -inf << "—";
        QTest::newRow("negative") << -5.0 << "00:00";
        QTest::newRow("tiny negative") << -0.4 << "00:00";
        QTest::newRow("beyond 64-bit seconds") << 1e300 << "—";
    }
    void formatDuration()
    {
        QFETCH(double, seconds);
        QFETCH(QString, shown);
        QCOMPARE(RecordingFiles::formatDuration(seconds), shown);
    }
    // A missing duration shows the same dash as a non-finite one.
    void formatDuration_absentIsADash() { QCOMPARE(RecordingFiles::formatDuration(std::nullopt), QStringLiteral("—")); }

    // formatElapsed truncates instead of rounding, so 7.9 shows as "0:07". It does not pad the
    // minutes, and NaN shows "0:00" rather than a dash.
    void formatElapsed_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("shown");
        QTest::newRow("start") << 0.0 << "0:00";
        QTest::newRow("seven") << 7.9 << "0:07";
        QTest::newRow("forty-two") << 42.0 << "0:42";
        QTest::newRow("minutes") << 754.0 << "12:34";
        QTest::newRow("hours") << 3723.0 << "1:02:03";
        QTest::newRow("nan") << std::nan("") << "0:00";
    }
    void formatElapsed()
    {
        QFETCH(double, seconds);
        QFETCH(QString, shown);
        QCOMPARE(RecordingFiles::formatElapsed(seconds), shown);
    }

    void formatDate()
    {
        // A fixed "now" keeps the results independent of the real clock.
        const QDateTime now(QDate(2026, 3, 10), QTime(12, 0));
        // 23:59 on the same day is still "Today", and 23:59 on the day before is "Yesterday", so
        // the cut falls on calendar days, not 24-hour spans.
        QVERIFY(RecordingFiles::formatDate(QDateTime(QDate(2026, 3, 10), QTime(23, 59)), now).startsWith("Today, "));
        QCOMPARE(RecordingFiles::formatDate(QDateTime(QDate(2026, 3, 9), QTime(23, 59)), now), QStringLiteral("Yesterday"));
        const QString older = RecordingFiles::formatDate(QDateTime(QDate(2026, 3, 5), QTime(9, 0)), now);
        // An older date in the same year shows its day and the default locale's month name, but
        // not the year.
        QVERIFY2(older.contains(QStringLiteral("5")) && older.contains(QLocale().monthName(3)), qPrintable(older));
        QVERIFY2(!older.contains(QStringLiteral("2026")), qPrintable(older));
        // Another year, before or after, names its year.
        for (const QDate day : {QDate(2025, 3, 10), QDate(2024, 12, 31), QDate(2027, 1, 2)}) {
            const QString shown = RecordingFiles::formatDate(QDateTime(day, QTime(9, 0)), now);
            QVERIFY2(shown.contains(QString::number(day.year())), qPrintable(shown));
        }
    }

    void formatDate_followsTheLocale_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("today");
        QTest::addColumn<QString>("older");
        // Qt's own locale data: no year, the weekday abbreviated, the
        // locale's order and punctuation; the short time without seconds.
        QTest::newRow("C") << "C" << "Today, 14:05" << "Thu, 5 March";
        QTest::newRow("en_US") << "en_US" << "Today, 2:05\u202FPM" << "Thu, March 5";
        QTest::newRow("de_DE") << "de_DE" << "Today, 14:05" << "Do., 5. März";
        QTest::newRow("fr_FR") << "fr_FR" << "Today, 14:05" << "jeu. 5 mars";
    }

    void formatDate_followsTheLocale()
    {
        QFETCH(QString, locale);
        QFETCH(QString, today);
        QFETCH(QString, older);
        // `setDefault` changes the locale for the whole process, so the previous default is kept
        // in order to restore it.
        const QLocale before;
        QLocale::setDefault(QLocale(locale));
        const QDateTime now(QDate(2026, 3, 10), QTime(18, 0));
        QString shownToday = RecordingFiles::formatDate(QDateTime(QDate(2026, 3, 10), QTime(14, 5, 33)), now);
        const QString shownOlder = RecordingFiles::formatDate(QDateTime(QDate(2026, 3, 5), QTime(9, 0)), now);
        // The locale is restored before any comparison, because a failing `QCOMPARE` returns early
        // and would otherwise leave the changed locale to later tests.
        QLocale::setDefault(before);
        // Newer locale data puts a narrow space before AM/PM.
        shownToday.replace(QChar(0x202F), QChar(' '));
        // The same replacement is applied to the expected text, so either form of the locale data
        // matches.
        QCOMPARE(shownToday, QString(today).replace(QChar(0x202F), QChar(' ')));
        QCOMPARE(shownOlder, older);
    }

    // The duration is that of the longest track. A recording whose longest track is 0.05 s
    // measures as absent, while one of 0.051 s is measured. A negative expected value stands for
    // absent.
    void durationOfARecording_data()
    {
        QTest::addColumn<double>("mic");
        QTest::addColumn<double>("system");
        QTest::addColumn<double>("expected"); // negative: absent
        QTest::newRow("longest track wins") << 10.0 << 12.0 << 12.0;
        QTest::newRow("both too short") << 0.05 << 0.0 << -1.0;
        QTest::newRow("just long enough") << 0.051 << 0.0 << 0.051;
    }
    void durationOfARecording()
    {
        QFETCH(double, mic);
        QFETCH(double, system);
        QFETCH(double, expected);
        // Every row rewrites the same two file names, so each row measures only its own files.
        makeAudio("a_mic.wav", mic);
        makeAudio("a_system.wav", system);
        auto measured = RecordingFiles::duration(manifest("a_mic.wav", "a_system.wav"));
        if (expected < 0) {
            QVERIFY(!measured.has_value());
        } else {
            QVERIFY(measured.has_value());
            // The 2 ms tolerance allows for rounding the length to whole frames.
            QVERIFY2(std::abs(*measured - expected) < 0.002, qPrintable(QString::number(*measured)));
        }
    }

    void durationOfOtherFiles()
    {
        makeAudio("import.mp3", 3.0, 44100);
        makeAudio("upper.WAV", 2.0);
        auto mp3 = RecordingFiles::duration(manifest(std::nullopt, std::nullopt, "import.mp3"));
        // The MP3 gets a looser tolerance than the WAV files.
        QVERIFY(mp3 && std::abs(*mp3 - 3.0) < 0.1);
        auto upper = RecordingFiles::duration(manifest(std::nullopt, std::nullopt, "upper.WAV"));
        QVERIFY(upper && std::abs(*upper - 2.0) < 0.001);
        // Missing, unreadable, and names that would leave the folder measure
        // as absent.
        fs::create_directories(TalvoroStore::recordingsDirectory());
        std::ofstream(TalvoroStore::recordingsDirectory() / "junk.wav") << "not audio";
        // A track that is not audio and a track that is missing together leave the recording
        // without a duration.
        QVERIFY(!RecordingFiles::duration(manifest("junk.wav", "missing.wav")));
        makeAudio("outside.wav", 5.0);
        // A name containing ".." is refused even though outside.wav was just created and exists.
        QVERIFY(!RecordingFiles::duration(manifest("../Recordings/outside.wav", std::nullopt)));
        QVERIFY(!RecordingFiles::primaryAudioPath(manifest("../x.wav", std::nullopt)));
        QVERIFY(!RecordingFiles::duration(manifest(std::nullopt, std::nullopt)));
    }

    // The microphone file is preferred whenever it is present. Without it, an imported file is
    // chosen over the system track, and with no files at all there is no path.
    void primaryAudio()
    {
        const auto dir = TalvoroStore::recordingsDirectory();
        QCOMPARE(*RecordingFiles::primaryAudioPath(manifest("m.wav", "s.wav")), dir / "m.wav");
        QCOMPARE(*RecordingFiles::primaryAudioPath(manifest(std::nullopt, "s.wav", "i.mp3")), dir / "i.mp3");
        QCOMPARE(*RecordingFiles::primaryAudioPath(manifest("m.wav", std::nullopt, "i.mp3")), dir / "m.wav");
        QVERIFY(!RecordingFiles::primaryAudioPath(manifest(std::nullopt, std::nullopt)));
    }

    void emptyTrackWarnings()
    {
        // Every track the recording was started with counts; one it was not
        // started with never does.
        const QString noMic = QStringLiteral("Recording saved, but the microphone track captured no audio.");
        const QString noSystem = QStringLiteral(
            "Recording saved, but no system audio was captured — nothing was playing, or the sound server offers "
            "no monitor of the system output.");
        const QString neither = QStringLiteral(
            "Recording saved, but neither track captured any audio — check the microphone and the sound server's "
            "monitor of the system output.");
        struct Case {
            std::optional<bool> micNoAudio; // absent: started without the microphone
            bool systemNoAudio;
            QString warning;
        };
        // With no microphone, only the system track decides. With both tracks silent, a single
        // combined warning replaces the two separate ones.
        const Case cases[] = {
            {true, false, noMic},         {false, true, noSystem}, {std::nullopt, true, noSystem},
            {true, true, neither},        {false, false, {}},      {std::nullopt, false, {}},
        };
        for (const auto& c : cases) {
            StoppedRecording stopped;
            // A microphone report exists only when the recording was started with the microphone.
            if (c.micNoAudio) {
                stopped.mic = CaptureReport{};
                stopped.mic->noAudio = *c.micNoAudio;
            }
            stopped.system.noAudio = c.systemNoAudio;
            QCOMPARE(emptyTrackWarning(stopped), c.warning);
        }
    }

    void autoStopMessages()
    {
        // Each reason the recorder stops by itself is told apart; the
        // silence notice only for silence.
        QCOMPARE(autoStopMessage(RecordingEnd::silenceAutoStop),
                 QStringLiteral("Recording stopped automatically after 30 minutes of silence."));
        // The other reasons are checked by keywords only, and the check makes sure neither
        // mentions silence.
        const QString lost = autoStopMessage(RecordingEnd::lostDevice);
        const QString disk = autoStopMessage(RecordingEnd::failingDisk);
        QVERIFY2(lost.contains(QStringLiteral("sound server")) && !lost.contains(QStringLiteral("silence")), qPrintable(lost));
        QVERIFY2(disk.contains(QStringLiteral("disk")) && !disk.contains(QStringLiteral("silence")), qPrintable(disk));
        QVERIFY(autoStopMessage(RecordingEnd::userStop).isEmpty());
    }

    // Each quieter reading decays the held peak by a factor of 0.86: recording 1 then 0 reads
    // 0.86, and another 0 reads 0.7396. A louder reading replaces it outright, and `reset` returns
    // it to zero.
    void levelPeakHoldDecays()
    {
        MeterLevel level;
        level.record(1.0f);
        level.record(0.0f);
        QCOMPARE(level.read(), 0.86f);
        level.record(0.0f);
        QCOMPARE(level.read(), 0.86f * 0.86f);
        level.record(0.9f); // louder than the decayed value: taken as is
        QCOMPARE(level.read(), 0.9f);
        level.reset();
        QCOMPARE(level.read(), 0.0f);
    }

    void levelFallsWhenNoAudioArrives()
    {
        // The sound server went away: no buffer comes, and the meter must
        // not stand still at the last level.
        using namespace std::chrono_literals;
        // All reads pass explicit times from one starting point, so the decay does not depend on
        // how long the test takes.
        const auto at = MeterLevel::Clock::now();
        MeterLevel level;
        level.record(0.5f, at);
        // The level is held until `silentAfter` has passed without a buffer. Each further
        // `silentStep` then decays it by 0.86, so after 1 s it is below 0.05.
        QCOMPARE(level.read(at + 50ms), 0.5f); // between buffers: held
        QCOMPARE(level.read(at + MeterLevel::silentAfter), 0.5f);
        QVERIFY(qAbs(level.read(at + MeterLevel::silentAfter + MeterLevel::silentStep) - 0.5f * 0.86f) < 1e-5f);
        QVERIFY(level.read(at + 1s) < 0.05f);
        QVERIFY(talvoro::meterFraction(level.read(at + 2s)) < 0.05f);
        // The next buffer after the quiet spell does not bring the old peak back.
        level.record(0.2f, at + 2s);
        QCOMPARE(level.read(at + 2s), 0.2f);
    }

    // Level 0.5 already fills the meter, and both silence and NaN show as empty.
    void meterFraction_data()
    {
        QTest::addColumn<float>("level");
        QTest::addColumn<float>("shown");
        QTest::newRow("quarter") << 0.25f << 0.9f;
        QTest::newRow("small") << 0.04f << 0.36f;
        QTest::newRow("fills") << 0.5f << 1.0f;
        QTest::newRow("silence") << 0.0f << 0.0f;
        QTest::newRow("nan") << std::nanf("") << 0.0f;
    }
    void meterFraction()
    {
        QFETCH(float, level);
        QFETCH(float, shown);
        QVERIFY(std::abs(talvoro::meterFraction(level) - shown) < 1e-6f);
    }

    // A saved device id that is present is chosen. A missing one falls back to "a", whether or not
    // a default device is given, and an empty list yields no device.
    void devicesChoice()
    {
        const std::vector<InputDevice> devices{{"a", "A"}, {"b", "B"}};
        QCOMPARE(chooseDevice(devices, std::string("b"), InputDevice{"a", "A"}), std::optional<std::string>("b"));
        QCOMPARE(chooseDevice(devices, std::string("gone"), InputDevice{"a", "A"}), std::optional<std::string>("a"));
        QCOMPARE(chooseDevice(devices, std::string("gone"), std::nullopt), std::optional<std::string>("a"));
        QCOMPARE(chooseDevice({}, std::string("gone"), std::nullopt), std::optional<std::string>());
    }

    // Equality compares the duration but not the manifest's title, so a recording that was only
    // renamed still compares equal.
    void recentRecordingEquality()
    {
        RecentRecording a{manifest("m.wav", std::nullopt), std::nullopt};
        RecentRecording b = a;
        b.duration = 3.0;
        QVERIFY(!(a == b));
        RecentRecording renamed = b;
        renamed.manifest.title = "Renamed";
        QVERIFY(renamed == b);
    }
};

int main(int argc, char** argv)
{
    talvoro::test::AppTestEnvironment environment;
    // This test uses a full QApplication, constructed after the test environment.
    QApplication app(argc, argv);
    RecordingFilesTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "recording_files_test.moc"
