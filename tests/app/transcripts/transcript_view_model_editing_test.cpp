// The editing operations of the transcript model on real files: split, cut
// and trimmed copies with their refusals and failures, text and speaker edits,
// exports, the clipboard and the hand-off to Claude Desktop.
#include "AppTestEnvironment.h"
#include "Files.h"
#include "RecordingFixtures.h"
#include "TrackSamples.h"
#include "app/transcripts/TranscriptModels.h"
#include "core/SpeakerLabels.h"
#include "core/TalvoroStore.h"
#include "core/TranscriptStore.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QtTest>

using namespace talvoro;

namespace {


// Builds paths inside the store's recordings directory, so the tests can look at the files the
// model writes, replaces or trashes there.
std::filesystem::path recordingsFile(const std::string& name)
{
    return TalvoroStore::recordingsDirectory() / name;
}

// The same path as a QString, the form that Qt calls and the sox arguments take.
QString recordingsPath(const std::string& name)
{
    return QString::fromStdString(recordingsFile(name).string());
}


// Three back-to-back segments covering 0.2 to 3.8 s of the 4 s recordings. A split at 2.0 s falls
// inside the middle segment, and the split test expects two segments in the first part.
const std::vector<Segment> transcript = {{0.2, 1.5, "Good morning.", "Me"},
                                         {1.5, 2.6, "Morning, all.", "Speaker 1"},
                                         {2.6, 3.8, "Let us start.", "Speaker 2"}};

} // namespace

// Every test starts from an emptied recordings directory and a freshly built model, so listings
// and folder comparisons see only that test's files.
class OpenTranscriptEditingTest : public QObject {
    Q_OBJECT
    test::AppTestEnvironment env;
    // Built in init and destroyed in cleanup, so no selection, error or status message carries
    // over between tests.
    std::unique_ptr<TranscriptModels> model;

    // A two-track own recording of 4 s (mic mono float, system stereo PCM16)
    // with a transcript and a speaker name.
    RecordingManifest makeOwnRecording(const std::string& id, const std::string& title)
    {
        // 4 s at 48 kHz mono gives 192000 samples. Later counts follow from this rate; for
        // example, a cut at 1.5 s leaves 1.5 × 48000 = 72000.
        test::runTool("sox", {"-n", "-r", "48000", "-c", "1", "-e", "floating-point", "-b", "32",
                        recordingsPath(id + "_mic.wav"), "synth", "4", "sine", "300", "vol", "0.4"});
        // The system track differs in channels, sample format and content, so both kinds of track
        // are partitioned and compared.
        test::runTool("sox", {"-n", "-r", "48000", "-c", "2", "-b", "16", recordingsPath(id + "_system.wav"), "synth",
                        "4", "pinknoise", "vol", "0.3"});
        // Dated an hour back so that parts and copies made during the test list as newer. The last
        // field is empty because this recording has separate tracks, not an imported file.
        RecordingManifest manifest{id, title, std::chrono::system_clock::now() - std::chrono::hours(1),
                                   id + "_mic.wav", id + "_system.wav", std::nullopt};
        TalvoroStore::saveManifest(manifest);
        TranscriptStore::save(transcript, id);
        // The speaker names are written into the recording's manifest file. Tests later check that
        // "Anna" survives a split and appears in exports and the clipboard.
        SpeakerLabels{{{"Speaker 1", "Anna"}}}.save(recordingsFile(RecordingManifest::manifestFileName(id)));
        return manifest;
    }

    // The library is refreshed first because the recording was written to disk after the model was
    // built. A failed QCOMPARE here returns only from this helper.
    void select(const std::string& id)
    {
        model->library().refreshRecordings();
        model->openTranscript().setSelectedRecordingID(QString::fromStdString(id));
        QCOMPARE(model->openTranscript().selectedRecording().has_value(), true);
    }

    // Looks in the Trash/files folder under the environment's data home. This is the freedesktop
    // trash layout, where trashed source files are expected to end up.
    bool inTrash(const std::string& name) const
    {
        return std::filesystem::exists(env.folder().dataHome() / "Trash" / "files" / name);
    }

    // Waits until the model reports an error or selects another recording.
    void waitForOutcome(const std::optional<QString>& before)
    {
        // Split, cut and copy finish asynchronously, so either outcome ends the wait. Callers then
        // check errorMessage to tell success from failure. Success shows up as the selection
        // moving away from the source ID passed in.
        QTRY_VERIFY_WITH_TIMEOUT(model->openTranscript().errorMessage().has_value() || model->openTranscript().selectedRecordingID() != before, 20000);
    }

private slots:
    void init()
    {
        // Wipes earlier tests' recordings and recreates the folders before the model first reads
        // them.
        std::filesystem::remove_all(TalvoroStore::recordingsDirectory());
        TalvoroStore::ensureDirectoriesExist();
        model = std::make_unique<TranscriptModels>();
    }
    void cleanup() { model.reset(); }

    // The two parts replace the source: tracks partitioned exactly, the
    // transcript divided, names kept, the first part selected, the source
    // in the Trash.
    void splitReplacesTheSourceWithTwoParts()
    {
        makeOwnRecording("SRC", "Standup");
        select("SRC");
        // The source samples are captured now because a successful split moves the source files to
        // the Trash.
        const auto mic = test::trackSamples(recordingsFile("SRC_mic.wav"));
        model->openTranscript().setSplitRequest(OpenTranscript::SplitRequest::split(2.0));
        model->openTranscript().performSplitRequest();
        // The request is cleared as soon as it is performed, before the background work ends.
        QVERIFY(!model->openTranscript().splitRequest().has_value());
        waitForOutcome(QStringLiteral("SRC"));
        QCOMPARE(model->openTranscript().errorMessage(), std::nullopt);

        const auto listed = TalvoroStore::listRecordings(100);
        QCOMPARE(listed.size(), std::size_t(2));
        // Both parts are newer than the source, and the second part lists first, as the newest.
        const auto& second = listed[0]; // newest first
        const auto& first = listed[1];
        QCOMPARE(first.title, std::string("Standup (1)"));
        QCOMPARE(second.title, std::string("Standup (2)"));
        QCOMPARE(model->openTranscript().selectedRecordingID(), std::optional(QString::fromStdString(first.id)));
        auto joined = test::trackSamples(recordingsFile(*first.micFileName));
        const auto tail = test::trackSamples(recordingsFile(*second.micFileName));
        joined.insert(joined.end(), tail.begin(), tail.end());
        // Joining the parts must give back the source exactly. No sample is dropped or duplicated
        // around the 2.0 s boundary (sample 96000).
        QVERIFY(joined == mic);

        QCOMPARE(TranscriptStore::load(first.id)->size(), std::size_t(2));
        // The second part's timestamps are rebased, so its first segment starts at 0.0.
        QCOMPARE(TranscriptStore::load(second.id)->at(0).start, 0.0);
        // The speaker name is read from the newly selected first part, so it was copied along with
        // the tracks.
        QCOMPARE(model->openTranscript().speakerRenames().at("Speaker 1"), std::string("Anna"));
        QVERIFY(inTrash("SRC.recording.json"));
        QVERIFY(inTrash("SRC_mic.wav"));
    }

    // Against the 4 s recording, splits 1 s from either end are refused, while a cut at 1.5 s
    // succeeds in cutAndTrimmedCopy. The last row removes both tracks so that no duration can be
    // measured.
    void refusalsLeaveEverything_data()
    {
        QTest::addColumn<bool>("split");
        QTest::addColumn<double>("at");
        QTest::addColumn<bool>("withTracks");
        QTest::addColumn<QString>("message");
        const QString tooClose = QStringLiteral("The split point is too close to the start or end.");
        QTest::newRow("split at 1 s") << true << 1.0 << true << tooClose;
        QTest::newRow("split 1 s before the end") << true << 3.0 << true << tooClose;
        QTest::newRow("cut at 1 s") << false << 1.0 << true << QStringLiteral("The cut point is too close to the start.");
        QTest::newRow("no measurable track") << true << 2.0 << false
                                             << QStringLiteral("Could not determine the recording's duration — "
                                                               "split refused to avoid losing audio.");
    }
    // Compares the folder listing before and after, so a refusal must create, delete or trash
    // nothing.
    void refusalsLeaveEverything()
    {
        QFETCH(bool, split);
        QFETCH(double, at);
        QFETCH(bool, withTracks);
        QFETCH(QString, message);
        makeOwnRecording("KEEP", "Keep");
        if (!withTracks) {
            std::filesystem::remove(recordingsFile("KEEP_mic.wav"));
            std::filesystem::remove(recordingsFile("KEEP_system.wav"));
        }
        const auto before = test::folderEntries(TalvoroStore::recordingsDirectory());
        select("KEEP");
        model->openTranscript().setSplitRequest(split ? OpenTranscript::SplitRequest::split(at)
                                     : OpenTranscript::SplitRequest::truncate(at));
        model->openTranscript().performSplitRequest();
        // Waits with a timeout because the refusal message may arrive after performSplitRequest
        // returns.
        QTRY_COMPARE_WITH_TIMEOUT(model->openTranscript().errorMessage(), std::optional(message), 10000);
        QCOMPARE(test::folderEntries(TalvoroStore::recordingsDirectory()), before);
    }

    // A compressed import cut off half-way: the first part decodes, the
    // second fails at the damage. Both parts' files go, the source stays.
    void failedSecondPartLeavesNothing()
    {
        const QString full = recordingsPath("whole.m4a");
        // The faststart flag puts the stream index at the front of the file, so the file still
        // opens after truncation and its early audio decodes.
        test::runTool("ffmpeg", {"-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                   "sine=frequency=440:sample_rate=48000:duration=20", "-c:a", "aac", "-movflags",
                                   "+faststart", full});
        // Halving the file damages the later audio, so decoding the part after 2.0 s fails
        // partway.
        QFile::resize(full, QFileInfo(full).size() / 2);
        QFile::rename(full, recordingsPath("CUT_import.m4a"));
        // A recording with no separate tracks, only the import file, so the split has to decode
        // the compressed source.
        TalvoroStore::saveManifest(
            {"CUT", "Damaged", std::chrono::system_clock::now(), std::nullopt, std::nullopt, "CUT_import.m4a"});
        TranscriptStore::save(transcript, "CUT");
        const auto before = test::folderEntries(TalvoroStore::recordingsDirectory());
        select("CUT");
        model->openTranscript().setSplitRequest(OpenTranscript::SplitRequest::split(2.0));
        model->openTranscript().performSplitRequest();
        QTRY_VERIFY_WITH_TIMEOUT(model->openTranscript().errorMessage().has_value(), 20000);
        QVERIFY2(model->openTranscript().errorMessage()->startsWith(QStringLiteral("Split failed: ")), qPrintable(*model->openTranscript().errorMessage()));
        // The folder matches the starting listing, so the first part's already written files were
        // removed and the source was not trashed.
        QCOMPARE(test::folderEntries(TalvoroStore::recordingsDirectory()), before);
        // The selection stays on the source after the failure.
        QCOMPARE(model->openTranscript().selectedRecordingID(), std::optional(QStringLiteral("CUT")));
    }

    void cutAndTrimmedCopy()
    {
        makeOwnRecording("CUTME", "Weekly");
        select("CUTME");
        model->openTranscript().setSplitRequest(OpenTranscript::SplitRequest::truncate(1.5));
        model->openTranscript().performSplitRequest();
        waitForOutcome(QStringLiteral("CUTME"));
        auto listed = TalvoroStore::listRecordings(100);
        QCOMPARE(listed.size(), std::size_t(1));
        // A cut keeps the title and leaves a single recording in place of the source.
        QCOMPARE(listed[0].title, std::string("Weekly"));
        // 1.5 s × 48000 Hz = 72000 mono samples.
        QCOMPARE(test::trackSamples(recordingsFile(*listed[0].micFileName)).size(), std::size_t(72000));
        QVERIFY(inTrash("CUTME.recording.json"));

        const auto cutID = model->openTranscript().selectedRecordingID();
        // 0.5 to 1.49 spans 0.99 s, and the test expects this to produce nothing. The wait below
        // therefore ends on the next call's copy.
        model->openTranscript().createTrimmedCopy(0.5, 1.49); // under a second: nothing
        // Exactly one second, 0.5 to 1.5, is accepted.
        model->openTranscript().createTrimmedCopy(0.5, 1.5);
        waitForOutcome(cutID);
        listed = TalvoroStore::listRecordings(100);
        QCOMPARE(listed.size(), std::size_t(2));
        QCOMPARE(listed[0].title, std::string("Weekly (trimmed)"));
        QCOMPARE(model->openTranscript().selectedRecordingID(), std::optional(QString::fromStdString(listed[0].id)));
        // One second of stereo is 48000 frames × 2 channels = 96000 interleaved samples.
        QCOMPARE(test::trackSamples(recordingsFile(*listed[0].systemFileName)).size(), std::size_t(48000 * 2));
    }

    // The cut position is not compared with the duration: past the end of
    // every track, the tracks are copied whole and the source still goes.
    void cutPastTheEndCopiesEverything()
    {
        makeOwnRecording("LONGCUT", "Whole");
        select("LONGCUT");
        const auto system = test::trackSamples(recordingsFile("LONGCUT_system.wav"));
        // 600 s is far past the 4 s tracks. The test expects no error, with the tracks copied
        // whole.
        model->openTranscript().setSplitRequest(OpenTranscript::SplitRequest::truncate(600.0));
        model->openTranscript().performSplitRequest();
        waitForOutcome(QStringLiteral("LONGCUT"));
        QCOMPARE(model->openTranscript().errorMessage(), std::nullopt);
        const auto listed = TalvoroStore::listRecordings(100);
        QCOMPARE(listed.size(), std::size_t(1));
        QVERIFY(test::trackSamples(recordingsFile(*listed[0].systemFileName)) == system);
        // The transcript comes through unchanged, with no segment lost to the cut.
        QCOMPARE(TranscriptStore::load(listed[0].id), std::optional(transcript));
        QVERIFY(inTrash("LONGCUT.recording.json"));
    }

    void textEditsAndRenamesAreSaved()
    {
        makeOwnRecording("EDIT", "Edits");
        select("EDIT");
        // Surrounding spaces and the newline are trimmed before saving.
        model->openTranscript().updateSegmentText(1, QStringLiteral("  Morning, everyone.\n"));
        // Index 3 is past the three segments; the test expects it to be ignored.
        model->openTranscript().updateSegmentText(3, QStringLiteral("out of range"));
        // Text that is only whitespace leaves segment 0 unchanged.
        model->openTranscript().updateSegmentText(0, QStringLiteral("   "));
        QCOMPARE(TranscriptStore::load("EDIT")->at(1).text, std::string("Morning, everyone."));
        QCOMPARE(TranscriptStore::load("EDIT")->at(0).text, std::string("Good morning."));

        // The name is trimmed and merged with the existing "Anna" entry, not put in its place.
        model->openTranscript().rename("Speaker 2", QStringLiteral(" Ben\t"));
        QCOMPARE(SpeakerLabels::load(recordingsFile("EDIT.recording.json")).displayNames,
                 (std::map<std::string, std::string>{{"Speaker 1", "Anna"}, {"Speaker 2", "Ben"}}));
        QCOMPARE(model->openTranscript().rows()[2].displayName, std::string("Ben"));
        // Renaming changes only the display name; the segment keeps its original speaker label on
        // disk.
        QCOMPARE(TranscriptStore::load("EDIT")->at(2).speaker, std::string("Speaker 2"));

        // A folder where the transcript file must be: the edit stays in
        // memory and the failure is shown.
        std::filesystem::remove(TranscriptStore::filePath("EDIT"));
        // The non-empty folder at the transcript's path makes the save fail.
        std::filesystem::create_directories(TranscriptStore::filePath("EDIT") / "inside");
        model->openTranscript().updateSegmentText(2, QStringLiteral("Let's begin."));
        // The edit still shows in memory even though it could not be written.
        QCOMPARE(model->openTranscript().segments()[2].text, std::string("Let's begin."));
        QVERIFY(model->openTranscript().errorMessage().has_value());
        QVERIFY(model->openTranscript().errorMessage()->startsWith(QStringLiteral("Edit could not be saved: ")));
    }

    void exportCopyAndHandOff()
    {
        makeOwnRecording("OUT", "Sync");
        select("OUT");
        model->openTranscript().exportTranscript(ExportFormat::srt);
        QVERIFY(model->openTranscript().lastExportPath().has_value());
        const std::string srt = test::readFile(*model->openTranscript().lastExportPath());
        // The export uses the display name, not the raw "Speaker 1" label.
        QVERIFY(srt.find("Anna") != std::string::npos);
        QCOMPARE(model->openTranscript().lastExportPath()->parent_path(), TalvoroStore::exportsDirectory());

        model->openTranscript().copyTranscript();
        QVERIFY(QGuiApplication::clipboard()->text().contains(QStringLiteral("Anna")));
        QCOMPARE(model->openTranscript().statusMessage(), std::optional(QStringLiteral("Transcript copied to the clipboard.")));

        // Points the system data directories at a missing folder so that desktop entries installed
        // on the machine cannot be found. The first hand-off then takes the not-found path.
        qputenv("XDG_DATA_DIRS", QByteArray(env.folder().root().c_str()) + "/none");
        model->openTranscript().summarizeInClaude();
        QVERIFY(QGuiApplication::clipboard()->text().startsWith(
            QStringLiteral("Use the tamblewick skill to analyze and summarize this meeting transcript:\n\n# Sync")));
        QCOMPARE(model->openTranscript().statusMessage(),
                 std::optional(QStringLiteral(
                     "Transcript + prompt copied to the clipboard (Claude Desktop not found — paste it anywhere).")));

        const QString marker = QString::fromStdString((env.folder().root() / "claude-started").string());
        const QString script = QString::fromStdString((env.folder().root() / "claude.sh").string());
        test::writeFile(script.toStdString(), "#!/bin/sh\ntouch '" + marker.toStdString() + "'\n");
        QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Placed in the data home's applications folder, where the second hand-off finds it and
        // runs its Exec line.
        test::writeFile(env.folder().dataHome() / "applications" / "claude-desktop.desktop",
                        "[Desktop Entry]\nType=Application\nName=Claude\nExec=" + script.toStdString() + "\n");
        model->openTranscript().summarizeInClaude();
        QCOMPARE(model->openTranscript().statusMessage(),
                 std::optional(QStringLiteral("Transcript + prompt copied — paste into Claude with Ctrl+V.")));
        // Polls because the launcher runs as a separate process. The marker proves the Exec
        // command was actually started.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marker), 10000);
    }

    // A file where the Exports folder must be: the message, and the last
    // export stays what it was.
    void failedExportKeepsTheLastOne()
    {
        makeOwnRecording("EXP", "Export");
        select("EXP");
        model->openTranscript().exportTranscript(ExportFormat::json);
        const auto previous = model->openTranscript().lastExportPath();
        QVERIFY(previous.has_value());
        std::filesystem::remove_all(TalvoroStore::exportsDirectory());
        // A plain file where the Exports folder should be, so the export cannot write there.
        test::writeFile(TalvoroStore::exportsDirectory(), "in the way");
        model->openTranscript().exportTranscript(ExportFormat::markdown);
        QVERIFY(model->openTranscript().errorMessage().has_value());
        QVERIFY(model->openTranscript().errorMessage()->startsWith(QStringLiteral("Export failed: ")));
        // The failed export leaves the previous path in place.
        QCOMPARE(model->openTranscript().lastExportPath(), previous);
        // init clears only the recordings directory, so this file must be removed here or later
        // exports would fail too.
        std::filesystem::remove(TalvoroStore::exportsDirectory());
    }
};

// Supplies the application object and main function that the clipboard calls need.
QTEST_MAIN(OpenTranscriptEditingTest)
#include "transcript_view_model_editing_test.moc"
