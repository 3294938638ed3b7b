// Import, rename, deletion to the freedesktop Trash and transcript
// deletion, against real files in a private data folder whose Trash is on
// the same file system.
#include "AppTestEnvironment.h"
#include "Files.h"
#include "RecordingFixtures.h"

#include "app/transcripts/FreedesktopTrash.h"
#include "app/transcripts/TranscriptModels.h"
#include "core/Paths.h"
#include "core/SpeakerLabels.h"
#include "core/TalvoroStore.h"
#include "core/TranscriptStore.h"

#include <QSignalSpy>
#include <QtTest>

#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace talvoro;
using talvoro::test::AudioKind;

namespace {

// Recordings are listed newest first, so the tests order them by creation time through these
// offsets.
std::chrono::system_clock::time_point minutesAgo(int minutes)
{
    return std::chrono::system_clock::now() - std::chrono::minutes(minutes);
}

std::filesystem::path recordingFile(const std::string& name) { return TalvoroStore::recordingsDirectory() / name; }

// The manifest sits in the recordings folder under the name that RecordingManifest derives from
// the id.
std::filesystem::path manifestFile(const std::string& id)
{
    return TalvoroStore::recordingsDirectory() / RecordingManifest::manifestFileName(id);
}

// A two-track recording with a transcript and speaker names.
RecordingManifest fullRecording(const std::string& id, int minutes)
{
    // Both tracks are 0.3-second 16-bit PCM WAVs named "<id>_mic.wav" and "<id>_system.wav", the
    // names the manifest refers to.
    test::makeAudio(recordingFile(id + "_mic.wav"), AudioKind::pcm16Wav, 0.3);
    test::makeAudio(recordingFile(id + "_system.wav"), AudioKind::pcm16Wav, 0.3);
    auto manifest = test::saveRecording(id, "Meeting " + id, minutesAgo(minutes), id + "_mic.wav", id + "_system.wav");
    // A single segment "Budget talk" by "Speaker 1". The search tests look for "budget" and find
    // it here.
    TranscriptStore::save({test::makeSegment(0, 1, "Budget talk", "Speaker 1")}, id);
    // The speaker names go into a sidecar file beside the manifest, mapping "Speaker 1" to
    // "Robin".
    SpeakerLabels{{{"Speaker 1", "Robin"}}}.save(manifestFile(id));
    return manifest;
}

// These are the five files a fullRecording owns: both tracks, the transcript, the speaker-name
// sidecar and the manifest. The delete tests check each of them.
std::vector<std::filesystem::path> filesOf(const std::string& id)
{
    return {recordingFile(id + "_mic.wav"), recordingFile(id + "_system.wav"), TranscriptStore::filePath(id),
            SpeakerLabels::sidecarPath(manifestFile(id)), manifestFile(id)};
}

// Searches the current list by id and returns a copy of the entry, or no value when the id is not
// listed.
std::optional<RecentRecording> listed(const TranscriptModels& model, const QString& id)
{
    for (const auto& recording : model.library().recordings())
        if (recording.id() == id) return recording;
    return std::nullopt;
}

} // namespace

class TranscriptLibraryTest : public QObject {
    Q_OBJECT

    std::unique_ptr<test::AppTestEnvironment> env;
    // Import sources live under the environment's home folder, outside the recordings folder, so
    // an import has to copy them in.
    std::filesystem::path sources;

private slots:
    // Each slot gets a new environment here, and cleanup drops it. This differs from the editing
    // test, which shares one environment member across its slots.
    void init()
    {
        env = std::make_unique<test::AppTestEnvironment>();
        sources = env->folder().root() / "home" / "Downloads";
    }
    void cleanup() { env.reset(); }

    // The expected title is the file name without its last extension, so "Team sync.v2" keeps its
    // inner dot. The expected extension keeps the source's case ("WAV"). When the source has no
    // extension, the m4a row expects "m4a".
    void importCopiesTheFileUnchanged_data()
    {
        QTest::addColumn<QString>("fileName");
        // The audio kind travels as an int and is cast back to AudioKind when fetched.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("extension");
        QTest::newRow("PCM WAV, upper-case extension") << "Board call.WAV" << int(AudioKind::pcm16Wav) << "Board call" << "WAV";
        QTest::newRow("float WAV") << "float.wav" << int(AudioKind::floatWav) << "float" << "wav";
        QTest::newRow("VBR MP3, two dots") << "Team sync.v2.mp3" << int(AudioKind::vbrMp3NoXing) << "Team sync.v2" << "mp3";
        QTest::newRow("M4A without extension") << "voice memo" << int(AudioKind::m4a) << "voice memo" << "m4a";
        QTest::newRow("H.264 + AAC video") << "demo.mp4" << int(AudioKind::mp4Video) << "demo" << "mp4";
    }

    void importCopiesTheFileUnchanged()
    {
        QFETCH(QString, fileName);
        QFETCH(int, kind);
        QFETCH(QString, title);
        QFETCH(QString, extension);
        const auto source = test::makeAudio(sources / fileName.toStdString(), AudioKind(kind), 2.0);
        // An older recording exists first, so the import is not the only entry and must take over
        // the selection from it.
        fullRecording("OLDER", 5);

        TranscriptModels model;
        model.library().refreshRecordings();
        QCOMPARE(model.openTranscript().selectedRecordingID(), std::optional<QString>(QStringLiteral("OLDER")));
        model.library().importFile(source);
        // QTRY_COMPARE polls the event loop, so the import may complete after importFile returns.
        QTRY_COMPARE(model.library().recordings().size(), std::size_t(2));

        const auto& imported = model.library().recordings().front(); // the newest
        QCOMPARE(model.openTranscript().selectedRecordingID(), std::optional<QString>(imported.id()));
        QCOMPARE(imported.title(), title);
        // An imported recording has no microphone or system track. Its only file is named
        // "<id>_import.<extension>".
        QVERIFY(!imported.manifest.micFileName && !imported.manifest.systemFileName);
        QCOMPARE(QString::fromStdString(*imported.manifest.importedFileName),
                 imported.id() + QStringLiteral("_import.") + extension);
        QCOMPARE(imported.id(), imported.id().toUpper());
        // The copy is byte for byte equal to the 2-second source.
        QCOMPARE(test::readFile(recordingFile(*imported.manifest.importedFileName)), test::readFile(source));
        // The copy is private and was renamed into place: nothing unfinished stays.
        QCOMPARE(std::filesystem::status(recordingFile(*imported.manifest.importedFileName)).permissions(),
                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        // No file with ".unfinished-" in its name may remain, so no leftover from the
        // copy-and-rename is accepted.
        for (const auto& entry : test::folderEntries(TalvoroStore::recordingsDirectory()))
            QVERIFY2(entry.find(".unfinished-") == std::string::npos, entry.c_str());
        QVERIFY(model.openTranscript().segments().empty());
        QVERIFY(!model.openTranscript().errorMessage());
    }

    void importingTwiceGivesTwoRecordings()
    {
        const auto source = test::makeAudio(sources / "same.wav", AudioKind::pcm16Wav, 0.5);
        TranscriptModels model;
        model.library().importFile(source);
        model.library().importFile(source);
        QTRY_COMPARE(model.library().recordings().size(), std::size_t(2));
        // The same source imported twice gets two distinct ids but the same title, taken from the
        // file name.
        QVERIFY(model.library().recordings()[0].id() != model.library().recordings()[1].id());
        QCOMPARE(model.library().recordings()[0].title(), model.library().recordings()[1].title());
    }

    void failedImportWritesNothing()
    {
        TranscriptModels model;
        // The source does not exist. The failure is reported through the open transcript's error
        // message, not by an exception.
        model.library().importFile(sources / "missing.mp3");
        QTRY_VERIFY(model.openTranscript().errorMessage());
        QVERIFY2(model.openTranscript().errorMessage()->startsWith(QStringLiteral("Import failed: ")), qPrintable(*model.openTranscript().errorMessage()));
        model.library().refreshRecordings();
        // After a refresh the list is still empty, so the failed import left no manifest behind.
        QVERIFY(model.library().recordings().empty());

        // A file where the recordings folder must be.
        const auto source = test::makeAudio(sources / "fine.wav", AudioKind::pcm16Wav, 0.5);
        // The recordings folder is removed and a plain file is put in its place, so the copy step
        // cannot write there.
        std::filesystem::remove_all(TalvoroStore::recordingsDirectory());
        test::writeFile(TalvoroStore::recordingsDirectory(), "not a folder");
        model.library().importFile(source);
        // The message mentions "Recordings", which points the user at the blocked folder.
        QTRY_VERIFY(model.openTranscript().errorMessage()->contains(QStringLiteral("Recordings")));
        QVERIFY(model.openTranscript().errorMessage()->startsWith(QStringLiteral("Import failed: ")));
        QCOMPARE(test::readFile(TalvoroStore::recordingsDirectory()), std::string("not a folder"));
    }

    // A title is trimmed before storing. A title equal to the stored one after trimming, or a
    // blank title, changes nothing and triggers no reload.
    void renameTrimsAndSkipsNoChange_data()
    {
        QTest::addColumn<QString>("newTitle");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("reloads");
        QTest::newRow("trimmed") << "  Quarterly review \n" << "Quarterly review" << true;
        QTest::newRow("same title with a trailing space") << "Meeting R " << "Meeting R" << false;
        QTest::newRow("white space only") << " \t " << "Meeting R" << false;
    }

    void renameTrimsAndSkipsNoChange()
    {
        QFETCH(QString, newTitle);
        QFETCH(QString, stored);
        QFETCH(bool, reloads);
        fullRecording("R", 1);
        TranscriptModels model;
        model.library().refreshRecordings();
        const std::string before = test::readFile(manifestFile("R"));
        // The spy counts recordingsChanged emissions, which show whether the rename reloaded the
        // list.
        QSignalSpy reloaded(&model.library(), &TranscriptLibrary::recordingsChanged);
        model.library().renameRecording(model.library().recordings().front(), newTitle);
        QCOMPARE(reloaded.count(), reloads ? 1 : 0);
        QCOMPARE(QString::fromStdString(TalvoroStore::loadManifest("R")->title), stored);
        // When nothing changes, the manifest file keeps its exact bytes, which shows it was not
        // rewritten.
        if (!reloads) QCOMPARE(test::readFile(manifestFile("R")), before);
        QCOMPARE(model.library().recordings().front().title(), stored);
        // Identity and tracks stay.
        QCOMPARE(*TalvoroStore::loadManifest("R")->micFileName, std::string("R_mic.wav"));
    }

    void renameRefusesATitlePastFiveHundredCharacters()
    {
        fullRecording("R", 1);
        TranscriptModels model;
        model.library().refreshRecordings();
        const std::string before = test::readFile(manifestFile("R"));
        // 501 characters is one over the limit. The exact message is checked, and the manifest
        // bytes must stay the same.
        model.library().renameRecording(model.library().recordings().front(), QString(501, QLatin1Char('x')));
        QCOMPARE(model.openTranscript().errorMessage(),
                 std::optional<QString>(QStringLiteral("Rename failed: a title may have at most 500 characters.")));
        QCOMPARE(test::readFile(manifestFile("R")), before);
        // Characters, not bytes or UTF-16 units, count.
        QString longest;
        // U+1F600 lies outside the Basic Multilingual Plane. So 500 of them are 500 characters but
        // 1000 UTF-16 units and 2000 UTF-8 bytes, and this title must still be accepted.
        for (int i = 0; i < 500; ++i) longest += QString::fromUcs4(U"\U0001F600", 1);
        model.library().renameRecording(model.library().recordings().front(), longest);
        QCOMPARE(QString::fromStdString(TalvoroStore::loadManifest("R")->title), longest);
    }

    // A copied manifest: C names R's microphone track. The list holds each
    // id once, a rename onto the doubled id is refused, and deleting C keeps
    // the track R still needs.
    void copiedManifestsNeverCostAnotherRecordingItsFiles()
    {
        fullRecording("R", 2);
        const std::string real = test::readFile(manifestFile("R"));
        // COPY.recording.json has R's manifest bytes, so two manifest files now claim id R.
        test::writeFile(manifestFile("COPY"), real); // holds id R
        // C is a separate recording whose microphone track is R's "R_mic.wav".
        test::saveRecording("C", "Borrowed", minutesAgo(1), std::string("R_mic.wav"));
        TranscriptModels model;
        model.library().refreshRecordings();
        // Two entries, R and C. Id R is listed once although two manifest files hold it.
        QCOMPARE(model.library().recordings().size(), std::size_t(2));

        // The rename is refused because another manifest file also holds id R. The message names
        // that file, and R's manifest keeps its bytes.
        model.library().renameRecording(*listed(model, QStringLiteral("R")), QStringLiteral("New"));
        QCOMPARE(model.openTranscript().errorMessage(),
                 std::optional<QString>(QStringLiteral("Rename failed: The recording R is also held by the manifest "
                                                       "file COPY.recording.json; nothing was written.")));
        QCOMPARE(test::readFile(manifestFile("R")), real);

        // Deleting C removes its manifest but leaves "R_mic.wav", because R still refers to that
        // file, and R stays listed.
        model.library().deleteRecording(*listed(model, QStringLiteral("C")));
        QVERIFY(!std::filesystem::exists(manifestFile("C")));
        QVERIFY(std::filesystem::exists(recordingFile("R_mic.wav")));
        QVERIFY(listed(model, QStringLiteral("R")));
    }

    void failedRenameKeepsTheTitle()
    {
        fullRecording("R", 1);
        TranscriptModels model;
        model.library().refreshRecordings();
        // The entry is copied before the manifest is broken, so the rename still has a recording
        // to act on.
        const auto recording = model.library().recordings().front();
        // The manifest cannot be replaced while a folder stands in its place.
        std::filesystem::remove(manifestFile("R"));
        // The manifest path becomes a folder with an entry inside it, so the manifest cannot be
        // replaced at that path.
        std::filesystem::create_directories(manifestFile("R") / "x");
        model.library().renameRecording(recording, QStringLiteral("New"));
        QVERIFY(model.openTranscript().errorMessage());
        QVERIFY2(model.openTranscript().errorMessage()->startsWith(QStringLiteral("Rename failed: ")), qPrintable(*model.openTranscript().errorMessage()));
        // The listed title stays "Meeting R" after the failed write.
        QCOMPARE(model.library().recordings().front().title(), QStringLiteral("Meeting R"));
    }

    void deleteMovesEveryFileToTheTrash()
    {
        fullRecording("KEPT", 2);
        fullRecording("GONE", 1);
        TranscriptModels model;
        model.library().refreshRecordings();
        // GONE was created a minute after KEPT, so as the newest it is selected at start and its
        // transcript is loaded.
        QCOMPARE(model.openTranscript().selectedRecordingID(), std::optional<QString>(QStringLiteral("GONE")));
        QVERIFY(!model.openTranscript().segments().empty());

        // The paths are taken before deletion, because they are checked afterwards for being gone.
        const auto gone = filesOf("GONE");
        model.library().deleteRecording(*listed(model, QStringLiteral("GONE")));
        QVERIFY(!model.openTranscript().errorMessage());
        const auto trash = FreedesktopTrash::homeTrash();
        for (const auto& file : gone) {
            QVERIFY2(!std::filesystem::exists(file), file.c_str());
            // Each file lands in the Trash's "files" folder under its own name, since no names
            // collide here.
            const auto trashed = trash / "files" / file.filename();
            QVERIFY2(std::filesystem::exists(trashed), trashed.c_str());
            const std::string info = test::readFile(trash / "info" / (file.filename().string() + ".trashinfo"));
            // Following the freedesktop Trash format, the info file begins with the "[Trash Info]"
            // header and an absolute Path.
            QVERIFY2(info.rfind("[Trash Info]\nPath=/", 0) == 0, info.c_str());
            // The expected Path is the original path, percent-encoded with "/" left as it is.
            const QByteArray encoded = QByteArray::fromStdString(file.string()).toPercentEncoding("/");
            QVERIFY2(info.find("Path=" + encoded.toStdString() + "\n") != std::string::npos, info.c_str());
            QVERIFY(info.find("\nDeletionDate=") != std::string::npos);
        }
        for (const auto& file : filesOf("KEPT")) QVERIFY(std::filesystem::exists(file));
        QCOMPARE(model.library().recordings().size(), std::size_t(1));
        // The selection moves on to the newest remaining recording.
        QCOMPARE(model.openTranscript().selectedRecordingID(), std::optional<QString>(QStringLiteral("KEPT")));
        QCOMPARE(model.openTranscript().speakerRenames().at("Speaker 1"), std::string("Robin"));
    }

    // The user was promised the Trash: when it cannot take a file, the file
    // stays and the failure is shown.
    void failedTrashMoveKeepsTheFiles()
    {
        fullRecording("STAY", 1);
        TranscriptModels model;
        model.library().refreshRecordings();
        // A plain file stands at the home Trash path, so no file can be moved into it.
        test::writeFile(FreedesktopTrash::homeTrash(), "a file where the Trash folder must be");
        model.library().deleteRecording(model.library().recordings().front());
        QVERIFY(model.openTranscript().errorMessage());
        QVERIFY2(model.openTranscript().errorMessage()->startsWith(QStringLiteral("Delete failed: ")), qPrintable(*model.openTranscript().errorMessage()));
        // All five files still exist, so no part of the recording went to the Trash.
        for (const auto& file : filesOf("STAY")) QVERIFY2(std::filesystem::exists(file), file.c_str());
        QCOMPARE(model.library().recordings().size(), std::size_t(1));
        // The recording stays listed and selected after the failed delete.
        QCOMPARE(model.openTranscript().selectedRecordingID(), std::optional<QString>(QStringLiteral("STAY")));
    }

    void trashKeepsFilesOfTheSameName()
    {
        test::writeFile(env->folder().root() / "home" / "a" / "notes.txt", "first");
        test::writeFile(env->folder().root() / "home" / "b" / "notes.txt", "second");
        const auto first = FreedesktopTrash::moveToTrash(env->folder().root() / "home" / "a" / "notes.txt");
        const auto second = FreedesktopTrash::moveToTrash(env->folder().root() / "home" / "b" / "notes.txt");
        QCOMPARE(first.filename().string(), std::string("notes.txt"));
        // The second "notes.txt" cannot take the first one's name in the Trash, so a counter is
        // placed before the extension, giving "notes.2.txt".
        QCOMPARE(second.filename().string(), std::string("notes.2.txt"));
        QCOMPARE(test::readFile(first), std::string("first"));
        QCOMPARE(test::readFile(second), std::string("second"));
        // The info file follows the renamed entry: "notes.2.txt.trashinfo".
        QVERIFY(std::filesystem::exists(FreedesktopTrash::homeTrash() / "info" / "notes.2.txt.trashinfo"));
    }

    // The file the path leads to, as the kernel resolves it: through a link,
    // ".." is the link target's parent, and a file of the same name where
    // the path's text points stays where it is.
    void trashTakesTheFileThePathLeadsTo()
    {
        const auto home = env->folder().root() / "home";
        test::writeFile(home / "dots" / "notes.txt", "through the link");
        test::writeFile(home / "notes.txt", "where the text points");
        std::filesystem::create_directories(home / "dots" / "inner");
        // "home/link" points to "home/dots/inner". Resolving "link/.." therefore reaches
        // "home/dots", not "home", as a purely textual reading would.
        std::filesystem::create_directory_symlink(home / "dots" / "inner", home / "link");

        // The kernel's resolution leads to "dots/notes.txt" ("through the link"). Textual
        // normalisation would have picked "home/notes.txt".
        const auto trashed = FreedesktopTrash::moveToTrash(home / "link" / ".." / "notes.txt");
        QCOMPARE(test::readFile(trashed), std::string("through the link"));
        QVERIFY(!std::filesystem::exists(home / "dots" / "notes.txt"));
        QCOMPARE(test::readFile(home / "notes.txt"), std::string("where the text points"));
        // Restoring puts it back where it was.
        const auto real = std::filesystem::canonical(home / "dots") / "notes.txt";
        const std::string info =
            test::readFile(FreedesktopTrash::homeTrash() / "info" / (trashed.filename().string() + ".trashinfo"));
        const QByteArray encoded = QByteArray::fromStdString(real.string()).toPercentEncoding("/");
        QVERIFY2(info.find("\nPath=" + encoded.toStdString() + "\n") != std::string::npos, info.c_str());
    }

    // A file on another file system goes to the Trash in that file system's
    // top directory, renamed and never copied; its info path is relative.
    void fileOnAnotherFileSystemGoesToItsOwnTrash()
    {
        // The test needs a file system other than the home Trash's. /dev/shm is used as that
        // candidate.
        const std::filesystem::path other = "/dev/shm"; // a tmpfs of its own
        struct stat otherInfo {}, homeInfo {};
        // The test is skipped when either stat fails or both paths report the same device, since
        // then nothing crosses a file system.
        if (::stat(other.c_str(), &otherInfo) != 0 || ::stat(env->folder().root().c_str(), &homeInfo) != 0 ||
            otherInfo.st_dev == homeInfo.st_dev)
            QSKIP("needs a second file system at /dev/shm");
        // The process id makes the folder name unique, because /dev/shm is shared outside the test
        // environment.
        const std::string tag = "talvoro-trash-test-" + std::to_string(::getpid());
        const auto folder = other / tag;
        test::writeFile(folder / "call.wav", "audio");
        // Per the freedesktop Trash specification, the per-user Trash at a file system's top
        // directory is ".Trash-<uid>".
        const auto trash = other / (".Trash-" + std::to_string(::getuid()));
        const auto trashed = FreedesktopTrash::moveToTrash(folder / "call.wav");
        QCOMPARE(trashed.parent_path(), trash / "files");
        QVERIFY(!std::filesystem::exists(folder / "call.wav"));
        QCOMPARE(test::readFile(trashed), std::string("audio"));
        const auto info = trash / "info" / (trashed.filename().string() + ".trashinfo");
        const std::string text = test::readFile(info);
        // The Path here is relative to the top directory, "<tag>/call.wav", with no leading slash.
        QVERIFY2(text.rfind("[Trash Info]\nPath=" + tag + "/call.wav\n", 0) == 0, text.c_str());
        struct stat trashInfo {};
        // lstat checks the Trash entry itself, without following a link. Its permission bits must
        // be exactly 0700.
        QCOMPARE(::lstat(trash.c_str(), &trashInfo), 0);
        QCOMPARE(trashInfo.st_mode & 0777, mode_t(0700));
        // These files lie outside the environment folder, so they are removed here by hand.
        std::filesystem::remove(trashed);
        std::filesystem::remove(info);
        std::filesystem::remove_all(folder);
    }

    void deleteOfARecordingBeingCapturedIsRefused()
    {
        fullRecording("LIVE", 1);
        TalvoroStore::RecordingState state;
        state.isRecording = true;
        state.currentFilePath = recordingFile("LIVE_mic.wav").string();
        state.startedBy = "app";
        // The state names this test's own process and the LIVE microphone track, so the recording
        // looks as if it is still being captured.
        state.processID = static_cast<std::int32_t>(getpid());
        TalvoroStore::writeState(state);
        TranscriptModels model;
        model.library().refreshRecordings();
        // Deletion is refused with the exact message shown, and every LIVE file stays in place.
        model.library().deleteRecording(model.library().recordings().front());
        QCOMPARE(model.openTranscript().errorMessage(),
                 std::optional<QString>(QStringLiteral("This recording is still running — stop it before deleting.")));
        for (const auto& file : filesOf("LIVE")) QVERIFY(std::filesystem::exists(file));
    }

    void deleteTranscriptKeepsTheRecording()
    {
        fullRecording("T", 2);
        fullRecording("OTHER", 1);
        TranscriptModels model;
        model.library().refreshRecordings();
        // T is selected by hand, because OTHER, the newer recording, would be selected otherwise.
        model.openTranscript().setSelectedRecordingID(QStringLiteral("T"));
        model.library().setSearchText(QStringLiteral("budget"));
        // Both recordings carry "Budget talk", so "budget" matches two of them before the
        // deletion.
        QTRY_COMPARE(model.library().filteredRecordings().size(), std::size_t(2));

        model.library().deleteTranscript(*listed(model, QStringLiteral("T")));
        // Only the transcript and its speaker-name sidecar go. The manifest and the tracks remain.
        QVERIFY(!TranscriptStore::exists("T"));
        QVERIFY(!std::filesystem::exists(SpeakerLabels::sidecarPath(manifestFile("T"))));
        QVERIFY(std::filesystem::exists(manifestFile("T")) && std::filesystem::exists(recordingFile("T_mic.wav")));
        QVERIFY(!model.library().isTranscribed(QStringLiteral("T")));
        // OTHER still has its transcript, so only T counts as untranscribed.
        QCOMPARE(model.library().untranscribedCount(), 1);
        QVERIFY(model.openTranscript().segments().empty() && model.openTranscript().speakerRenames().empty());
        // The filtered list is recomputed at once: "budget" now finds only OTHER.
        QCOMPARE(model.library().filteredRecordings().size(), std::size_t(1));
        QCOMPARE(model.library().filteredRecordings().front().id(), QStringLiteral("OTHER"));
    }

    // A rebuild of the index that was running when a transcript was deleted
    // must not bring the deleted text back into the search.
    void deletedTranscriptIsNotFoundAgainAfterAStaleRebuild()
    {
        fullRecording("T", 2);
        TranscriptModels model;
        QSignalSpy indexChanged(&model.library(), &TranscriptLibrary::searchIndexChanged);
        // The rebuild started here read T's transcript before the deletion on the next line.
        model.library().refreshRecordings(); // starts a rebuild that still sees T's transcript
        model.library().deleteTranscript(model.library().recordings().front());
        // The spy is cleared so that only emissions after the deletion are counted.
        indexChanged.clear();
        QTest::qWait(500); // the rebuild has finished and been handed over
        model.library().setSearchText(QStringLiteral("budget"));
        QVERIFY(model.library().filteredRecordings().empty());
        // No searchIndexChanged arrives after the clear, and "budget" finds nothing, so the
        // rebuild's old result did not replace the index.
        QCOMPARE(indexChanged.count(), 0);
    }
};

// Runs the slots without a GUI application object.
QTEST_GUILESS_MAIN(TranscriptLibraryTest)
#include "transcript_library_test.moc"
