// The texts the Transcripts tab composes from model values.
#include "AppTestEnvironment.h"

#include "app/transcripts/TranscriptViewTexts.h"

#include <QApplication>
#include <QtTest>

using namespace talvoro;
namespace Texts = TranscriptViewTexts;

// Each private slot runs as one Qt Test case; the expected strings pin both the wording and how
// seconds and minutes are rounded.
class TranscriptViewTextsTest : public QObject {
    Q_OBJECT
private slots:
    void splitDialog()
    {
        // 75.4 s rounds to 75 s, which is 1 minute 15 seconds; under an hour the time is shown as
        // two-digit minutes and seconds.
        QCOMPARE(Texts::splitDialogTitle(Texts::SplitKind::split, 75.4), QStringLiteral("Split at 01:15?"));
        // 3725 s is 1 h 2 min 5 s; from one hour on, an hours field is added and minutes and
        // seconds become two-digit.
        QCOMPARE(Texts::splitDialogTitle(Texts::SplitKind::truncate, 3725),
                 QStringLiteral("Delete everything after 1:02:05?"));
        // 59.5 s gives 01:00 rather than 00:59, so the time is rounded to the nearest second, with
        // halves going up.
        QCOMPARE(Texts::splitDialogTitle(Texts::SplitKind::split, 59.5), QStringLiteral("Split at 01:00?"));
        QCOMPARE(Texts::splitConfirmButton(Texts::SplitKind::truncate), QStringLiteral("Delete Rest"));
        QCOMPARE(Texts::splitConfirmButton(Texts::SplitKind::split), QStringLiteral("Split Recording"));
    }

    void transcribePrompt_data()
    {
        QTest::addColumn<std::optional<double>>("duration");
        QTest::addColumn<QString>("minutes");
        // The minute count never drops below 1, even for a zero-length recording.
        QTest::newRow("zero") << std::optional<double>(0.0) << "1";
        QTest::newRow("29 s") << std::optional<double>(29.0) << "1";
        // 89 s is 1.48 min and rounds down to 1; 90 s is 1.5 min and rounds up to 2, and 150 s
        // (2.5 min) likewise gives 3.
        QTest::newRow("89 s") << std::optional<double>(89.0) << "1";
        QTest::newRow("90 s rounds up") << std::optional<double>(90.0) << "2";
        QTest::newRow("150 s") << std::optional<double>(150.0) << "3";
        // An empty expected minutes value stands for the prompt with no length clause.
        QTest::newRow("unmeasured") << std::optional<double>() << QString();
    }
    void transcribePrompt()
    {
        QFETCH(std::optional<double>, duration);
        QFETCH(QString, minutes);
        const QString expected =
            minutes.isEmpty()
                ? QStringLiteral("Transcribe this recording with Whisper — it runs entirely on your computer.")
                : QStringLiteral("Transcribe this ") + minutes +
                      QStringLiteral("-minute recording with Whisper — it runs entirely on your computer.");
        QCOMPARE(Texts::transcribePrompt(duration), expected);
    }

    void metaLine()
    {
        const auto date = std::chrono::system_clock::now();
        const QString day = Texts::detailMeta(date, std::nullopt, 0);
        // With no duration and zero speakers only the date part remains, so no " · " separator
        // appears.
        QVERIFY(!day.contains(QStringLiteral(" · ")));
        // The duration uses the same hour format as the split dialog, and one speaker is written
        // in the singular.
        QCOMPARE(Texts::detailMeta(date, 3725.0, 1), day + QStringLiteral(" · 1:02:05 · 1 speaker"));
        // A missing duration is left out completely, and the speaker count is written in the
        // plural.
        QCOMPARE(Texts::detailMeta(date, std::nullopt, 3), day + QStringLiteral(" · 3 speakers"));
    }

    void stageTexts()
    {
        // The size text is copied into the subtitle in parentheses, and the model choice is named
        // after the dash in the title.
        const auto download = Texts::modelStageTexts(Texts::ModelStage::whisperDownload, ModelChoice::fast, "≈ 1 GB");
        QCOMPARE(download.title, QStringLiteral("Downloading Whisper model — Fast"));
        QCOMPARE(download.subtitle, QStringLiteral("One-time download (≈ 1 GB), stored locally in the data folder"));
        const auto speakers =
            Texts::modelStageTexts(Texts::ModelStage::speakerDetectionDownload, ModelChoice::fast, "≈ 1 GB");
        QCOMPARE(speakers.currentStep, QStringLiteral("Downloading speaker detection"));
        QCOMPARE(speakers.doneStep, QStringLiteral("Model downloaded"));
        const auto preparing =
            Texts::modelStageTexts(Texts::ModelStage::whisperPreparation, ModelChoice::balanced, "≈ 3 GB");
        QCOMPARE(preparing.title, QStringLiteral("Preparing Whisper model — Balanced"));
        QCOMPARE(preparing.footer, QStringLiteral("Everything runs locally on this computer"));
        // With true, the hint describes the model as already downloaded.
        QCOMPARE(Texts::modelHint(ModelChoice::best, true),
                 QStringLiteral("Model already downloaded · runs entirely on this computer"));
    }
};

int main(int argc, char** argv)
{
    // Declared before the application, so it is constructed before the QApplication and destroyed
    // after it.
    talvoro::test::AppTestEnvironment environment;
    QApplication app(argc, argv);
    TranscriptViewTextsTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "transcript_view_texts_test.moc"
