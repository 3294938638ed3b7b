// The model's choices, the recording list with durations measured by the
// media layer, the search and the loading of the selection.
#include "AppTestEnvironment.h"
#include "Files.h"
#include "RecordingFixtures.h"

#include "app/common/BackgroundThreads.h"
#include "app/transcripts/TranscriptModels.h"
#include "core/Defaults.h"
#include "core/SpeakerLabels.h"
#include "core/TalvoroStore.h"
#include "core/TranscriptStore.h"

#include <QSignalSpy>
#include <QtTest>

#include <memory>
#include <set>

using namespace talvoro;
using talvoro::test::AudioKind;
using models::WhisperModelTier;

// Lets a set of tiers be a QTest data column, which QFETCH reads back through QVariant.
Q_DECLARE_METATYPE(std::set<models::WhisperModelTier>)

namespace {

std::chrono::system_clock::time_point minutesAgo(int minutes)
{
    return std::chrono::system_clock::now() - std::chrono::minutes(minutes);
}

std::filesystem::path recordingFile(const std::string& name) { return TalvoroStore::recordingsDirectory() / name; }

// Standard services except that isModelDownloaded answers from the given set. The lambda holds its
// own copy of the set.
engines::TranscriptionServices withDownloaded(std::set<models::WhisperModelTier> tiers)
{
    auto services = engines::TranscriptionServices::standard();
    services.isModelDownloaded = [tiers](models::WhisperModelTier tier) { return tiers.count(tier) > 0; };
    return services;
}

// Collects ids in list order, so QCOMPARE can check both membership and order.
QStringList ids(const std::vector<RecentRecording>& recordings)
{
    QStringList list;
    for (const auto& recording : recordings) list << recording.id();
    return list;
}

} // namespace

class TranscriptListTest : public QObject {
    Q_OBJECT

    std::unique_ptr<test::AppTestEnvironment> env;

private slots:
    void init() { env = std::make_unique<test::AppTestEnvironment>(); }
    void cleanup() { env.reset(); }

    // Without a stored value, the choice follows the downloads: turbo alone gives best, small
    // alone gives fast, and no downloads or medium with small give balanced. A stored "fast" wins
    // over downloads. "Best" in another letter case is ignored, and only small being downloaded
    // yields fast.
    void modelChoiceAtStart_data()
    {
        QTest::addColumn<QString>("stored"); // empty: no key
        QTest::addColumn<std::set<models::WhisperModelTier>>("downloaded");
        QTest::addColumn<int>("expected");
        QTest::newRow("nothing stored, nothing downloaded") << QString() << std::set<models::WhisperModelTier>{}
                                                            << int(ModelChoice::balanced);
        QTest::newRow("only the turbo model") << QString() << std::set{models::WhisperModelTier::largeV3Turbo}
                                              << int(ModelChoice::best);
        QTest::newRow("medium and small") << QString() << std::set{models::WhisperModelTier::medium, models::WhisperModelTier::small}
                                          << int(ModelChoice::balanced);
        QTest::newRow("only small") << QString() << std::set{models::WhisperModelTier::small} << int(ModelChoice::fast);
        QTest::newRow("stored value wins") << "fast" << std::set{models::WhisperModelTier::largeV3Turbo} << int(ModelChoice::fast);
        QTest::newRow("letter case differs") << "Best" << std::set{models::WhisperModelTier::small} << int(ModelChoice::fast);
    }

    void modelChoiceAtStart()
    {
        QFETCH(QString, stored);
        QFETCH(std::set<models::WhisperModelTier>, downloaded);
        QFETCH(int, expected);
        // An empty column means the key is left unset, so the start-up default is tested.
        if (!stored.isEmpty()) Defaults::set(defaultModelKey, stored.toStdString());
        TranscriptModels model(withDownloaded(downloaded));
        QCOMPARE(int(model.queue().modelChoice()), expected);
        // The start-up stores nothing.
        if (stored.isEmpty()) QVERIFY(!Defaults::value(defaultModelKey));
    }

    void languageChoiceAtStartAndEveryAssignmentIsStored()
    {
        // "german" and "english" are read back as they are. "de" is not an accepted value and,
        // like "auto", gives auto_.
        for (auto [stored, expected] : {std::pair{"german", LanguageChoice::german}, {"english", LanguageChoice::english},
                                        {"de", LanguageChoice::auto_}, {"auto", LanguageChoice::auto_}}) {
            Defaults::set(defaultLanguageKey, std::string(stored));
            TranscriptModels model(withDownloaded({}));
            QCOMPARE(model.queue().languageChoice(), expected);
        }
        Defaults::remove(defaultLanguageKey);
        TranscriptModels model(withDownloaded({}));
        // Building the model wrote neither key.
        QVERIFY(!Defaults::value(defaultLanguageKey));
        QVERIFY(!Defaults::value(defaultModelKey));
        // Assigning a value equal to the current one still writes it. With nothing downloaded that
        // value is "balanced".
        model.queue().setModelChoice(model.queue().modelChoice()); // unchanged, still remembered
        QCOMPARE(Defaults::string(defaultModelKey), std::optional<std::string>("balanced"));
        model.queue().setLanguageChoice(LanguageChoice::german);
        QCOMPARE(Defaults::string(defaultLanguageKey), std::optional<std::string>("german"));
    }

    void emptyLibrary()
    {
        TranscriptModels model(withDownloaded({}));
        model.library().refreshRecordings();
        QVERIFY(model.library().recordings().empty());
        QVERIFY(!model.openTranscript().selectedRecordingID());
        QCOMPARE(model.library().untranscribedCount(), 0);
        // An unknown id falls back to the title "Recording".
        QCOMPARE(model.library().recordingTitle(QStringLiteral("NOPE")), QStringLiteral("Recording"));
    }

    void refreshListsTheNewestAndSelectsTheFirst()
    {
        // R<i> is created 200 - i minutes ago, so R101 is the newest and R0 the oldest of 102
        // recordings.
        for (int i = 0; i < 102; ++i)
            test::saveRecording("R" + std::to_string(i), "Recording " + std::to_string(i), minutesAgo(200 - i));
        TranscriptStore::save({test::makeSegment(0, 2, "<|startoftranscript|> „Guten Morgen“ ", "Speaker 2")}, "R101");
        SpeakerLabels{{{"Speaker 2", "Kim"}}}.save(TalvoroStore::recordingsDirectory()
                                                  / RecordingManifest::manifestFileName("R101"));

        TranscriptModels model(withDownloaded({}));
        model.library().refreshRecordings();
        // Only the newest 100 are listed: R101 down to R2, with R1 and R0 dropped.
        QCOMPARE(model.library().recordings().size(), std::size_t(100));
        QCOMPARE(model.library().recordings().front().id(), QStringLiteral("R101"));
        QCOMPARE(model.library().recordings().back().id(), QStringLiteral("R2"));
        // 99 = 100 listed minus R101, so the count covers only listed recordings, not the two that
        // were dropped.
        QCOMPARE(model.library().untranscribedCount(), 99);
        QCOMPARE(model.openTranscript().selectedRecordingID(), std::optional<QString>(QStringLiteral("R101")));
        // Texts are cleaned for display; the file keeps what it had.
        QCOMPARE(model.openTranscript().segments().front().text, std::string("Guten Morgen"));
        QCOMPARE(TranscriptStore::load("R101")->front().text, std::string("<|startoftranscript|> „Guten Morgen“ "));
        QCOMPARE(model.openTranscript().speakerRenames().at("Speaker 2"), std::string("Kim"));

        // A selection that disappears stays, with its transcript.
        std::filesystem::remove(TalvoroStore::recordingsDirectory() / RecordingManifest::manifestFileName("R101"));
        // The refresh no longer finds R101's manifest. The selection id and its loaded segments
        // are kept, but selectedRecording() has nothing to return.
        model.library().refreshRecordings();
        QCOMPARE(model.openTranscript().selectedRecordingID(), std::optional<QString>(QStringLiteral("R101")));
        QVERIFY(!model.openTranscript().selectedRecording());
        QCOMPARE(model.openTranscript().segments().size(), std::size_t(1));

        // With no recording behind the selection, playback reports an error message instead of
        // playing.
        model.playback().startPlayback(0); // nothing to play: a message
        QVERIFY(model.openTranscript().errorMessage());
        // Choosing another recording clears the message and loads R50, which has no transcript or
        // names.
        model.openTranscript().setSelectedRecordingID(QStringLiteral("R50"));
        QVERIFY(!model.openTranscript().errorMessage());
        QVERIFY(model.openTranscript().segments().empty() && model.openTranscript().speakerRenames().empty());
    }

    // The background listing fills the same list; one that a change of the
    // library has overtaken (listed before a rename, arriving after it) is
    // dropped, so the old title never comes back.
    void backgroundListingOvertakenByAChangeIsDropped()
    {
        test::saveRecording("R1", "Before", minutesAgo(5));
        TranscriptModels model(withDownloaded({}));
        // reloadRecordings lists in the background: right after the call the flag is set and the
        // list is still empty.
        model.library().reloadRecordings();
        QVERIFY(model.library().isListingRecordings());
        QVERIFY(model.library().recordings().empty());
        QTRY_VERIFY(!model.library().isListingRecordings());
        QCOMPARE(ids(model.library().recordings()), QStringList{QStringLiteral("R1")});
        QCOMPARE(model.openTranscript().selectedRecordingID(), std::optional<QString>(QStringLiteral("R1")));

        model.library().reloadRecordings();
        // Listed with the old title; the result waits in the event queue.
        talvoro::BackgroundThreads::shared().waitForDone();
        // The rename updates the list at once, before the pending result is delivered.
        model.library().renameRecording(model.library().recordings().front(), QStringLiteral("After"));
        QCOMPARE(model.library().recordings().front().title(), QStringLiteral("After"));
        // The event loop runs twice so the queued result can be delivered. The title must still be
        // "After" afterwards.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        QCOMPARE(model.library().recordings().front().title(), QStringLiteral("After"));
        // The listing flag is cleared even though the dropped result never reached the list.
        QVERIFY(!model.library().isListingRecordings());
    }

    // Durations come from the media layer, which counts a VBR MP3 without a
    // Xing header by decoding it instead of trusting the estimate; a
    // recording already listed is measured again only when its tracks changed.
    void durationsAreMeasuredOnceByTheMediaLayer()
    {
        // A 60-second VBR MP3 without a Xing header. The check at the end allows 0.1 s of
        // deviation.
        test::makeAudio(recordingFile("MP3_import.mp3"), AudioKind::vbrMp3NoXing, 60.0);
        test::saveRecording("MP3", "VBR", minutesAgo(3), std::nullopt, std::nullopt, "MP3_import.mp3");
        test::makeAudio(recordingFile("TWO_mic.wav"), AudioKind::pcm16Wav, 2.0);
        // TWO's tracks last 2.0 s and 3.5 s. The listed duration is 3.5 s, the longer track.
        test::makeAudio(recordingFile("TWO_system.wav"), AudioKind::floatWav, 3.5);
        test::saveRecording("TWO", "Two tracks", minutesAgo(2), "TWO_mic.wav", "TWO_system.wav");
        // NONE's manifest names tracks that do not exist.
        test::saveRecording("NONE", "Missing tracks", minutesAgo(1), "NONE_mic.wav", "NONE_system.wav");
        // Text under an .m4a name, so decoding it must fail.
        test::writeFile(recordingFile("NOTAUDIO_import.m4a"), "plain text, not audio");
        test::saveRecording("NOTAUDIO", "Text", minutesAgo(4), std::nullopt, std::nullopt, "NOTAUDIO_import.m4a");

        TranscriptModels model(withDownloaded({}));
        QSignalSpy arrived(&model.library(), &TranscriptLibrary::recordingDurationChanged);
        model.library().refreshRecordings();
        // Newest first: NONE (1 minute), TWO (2), MP3 (3), NOTAUDIO (4).
        QCOMPARE(ids(model.library().recordings()), (QStringList{"NONE", "TWO", "MP3", "NOTAUDIO"}));
        // One signal for each of the four recordings arrives, even for those left without a
        // duration. The 20-second timeout leaves room for decoding the MP3.
        QTRY_COMPARE_WITH_TIMEOUT(arrived.count(), 4, 20000);
        // Returns -1 when the id is not listed, so a missing entry is not mistaken for one without
        // a duration.
        auto duration = [&](const char* id) {
            for (const auto& r : model.library().recordings())
                if (r.id() == QLatin1String(id)) return r.duration;
            return std::optional<double>(-1);
        };
        QVERIFY(duration("MP3"));
        QVERIFY2(std::abs(*duration("MP3") - 60.0) < 0.1, qPrintable(QString::number(*duration("MP3"))));
        QVERIFY(duration("TWO") && std::abs(*duration("TWO") - 3.5) < 0.01);
        QVERIFY(!duration("NONE"));
        QVERIFY(!duration("NOTAUDIO"));

        // Carried over by id while the tracks stay as they were.
        test::saveRecording("NEW", "New", minutesAgo(0), "NEW_mic.wav", "NEW_system.wav");
        test::makeAudio(recordingFile("NEW_mic.wav"), AudioKind::pcm16Wav, 1.5);
        arrived.clear();
        model.library().refreshRecordings();
        // Right after the refresh, TWO already shows its old 3.5 s, carried over by id without
        // waiting for a measurement.
        QVERIFY(duration("TWO") && std::abs(*duration("TWO") - 3.5) < 0.01);
        QTRY_COMPARE(arrived.count(), 1);
        // The signal's first argument is the recording id, and only NEW was measured.
        QCOMPARE(arrived.front().front().toString(), QStringLiteral("NEW"));
        QVERIFY(duration("NEW") && std::abs(*duration("NEW") - 1.5) < 0.01);
        // Waiting another 200 ms shows that no second measurement follows.
        QTest::qWait(200);
        QCOMPARE(arrived.count(), 1);

        // A recording listed while it was still being written has grown
        // since: measured again, the old length shown until then.
        test::makeAudio(recordingFile("TWO_system.wav"), AudioKind::floatWav, 18.0);
        arrived.clear();
        model.library().refreshRecordings();
        // Until the new measurement arrives, the old 3.5 s is still shown.
        QVERIFY(duration("TWO") && std::abs(*duration("TWO") - 3.5) < 0.01);
        QTRY_COMPARE(arrived.count(), 1);
        QCOMPARE(arrived.front().front().toString(), QStringLiteral("TWO"));
        QVERIFY(duration("TWO") && std::abs(*duration("TWO") - 18.0) < 0.01);
        QTest::qWait(200);
        QCOMPARE(arrived.count(), 1);
    }

    // Titles and raw transcript texts are both searched without regard to case. Results keep the
    // newest-first order. A blank query is not trimmed: three spaces match B's "roadmap   is".
    // "budget plans" finds C, whose words sit in two separate segments.
    void searchMatchesTitlesAndTranscripts_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("found");
        QTest::newRow("empty lists all") << "" << QStringList{"C", "B", "A"};
        QTest::newRow("title, other case") << "WEEKLY" << QStringList{"A"};
        QTest::newRow("transcript in capitals") << "ROADMAP" << QStringList{"B"};
        QTest::newRow("across two segments") << "budget plans" << QStringList{"C"};
        QTest::newRow("raw stored text is indexed") << "<|en|>" << QStringList{"C"};
        QTest::newRow("blanks only are a query") << "   " << QStringList{"B"};
        QTest::newRow("nothing") << "zebra" << QStringList{};
    }

    void searchMatchesTitlesAndTranscripts()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, found);
        test::saveRecording("A", "Weekly sync", minutesAgo(3));
        test::saveRecording("B", "Call", minutesAgo(2));
        test::saveRecording("C", "Chat", minutesAgo(1));
        TranscriptStore::save({test::makeSegment(0, 1, "the roadmap   is late")}, "B");
        TranscriptStore::save({test::makeSegment(0, 1, "<|en|>Budget"), test::makeSegment(1, 2, "plans")}, "C");
        TranscriptModels model(withDownloaded({}));
        QSignalSpy indexed(&model.library(), &TranscriptLibrary::searchIndexChanged);
        model.library().refreshRecordings();
        // The index is built once before the query is set, so the search runs against transcripts
        // that are already indexed.
        QTRY_COMPARE(indexed.count(), 1);
        model.library().setSearchText(query);
        QCOMPARE(ids(model.library().filteredRecordings()), found);
    }
};

QTEST_GUILESS_MAIN(TranscriptListTest)
#include "transcript_list_test.moc"
