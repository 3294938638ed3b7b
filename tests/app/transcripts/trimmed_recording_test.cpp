// Pieces of recordings: tracks partitioned sample for sample, the transcript
// and speaker names carried over, and nothing left behind by a failure.
#include "AppTestEnvironment.h"
#include "Files.h"
#include "RecordingFixtures.h"
#include "TrackSamples.h"
#include "app/common/RecordingFiles.h"
#include "app/common/RecordingPaths.h"
#include "app/transcripts/TrimmedRecording.h"
#include "core/FileError.h"
#include "core/SpeakerLabels.h"
#include "core/TalvoroStore.h"
#include "core/TranscriptStore.h"
#include "media/AudioFile.h"

#include <QProcess>
#include <QtTest>

using namespace talvoro;

namespace {


// Builds the full path of a file inside the store's recordings folder, where every fixture and
// piece lives.
std::filesystem::path recordingsFile(const std::string& name)
{
    return TalvoroStore::recordingsDirectory() / name;
}


// Appends the second track's samples to a copy of the first, so two pieces can be compared against
// the whole source.
std::vector<float> joined(std::vector<float> first, const std::vector<float>& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

std::string fileBytes(const std::filesystem::path& path)
{
    // A missing file becomes a fixed marker instead of being read, so a file absent both before
    // and after still compares equal.
    return std::filesystem::exists(path) ? test::readFile(path) : std::string("<missing>");
}

// A piece made in the two steps the view model runs.
RecordingManifest makePiece(const RecordingManifest& source, const std::string& id, double start,
                            std::optional<double> trackEnd, double transcriptEnd, const std::string& title)
{
    // The plan fixes the piece's file names; copyTracks writes the audio and
    // finishTrimmedRecording writes the manifest, transcript and names. The track end and the
    // transcript end are passed separately: a missing track end copies to the end of each track.
    const auto plan = planTrimmedRecording(source, id);
    copyTracks(plan, start, trackEnd);
    return finishTrimmedRecording(source, plan, title, start, transcriptEnd, std::chrono::system_clock::now());
}

} // namespace

// Qt Test runs initTestCase first and then the slots in declaration order, so every test shares
// the fixtures it creates. Later slots also see pieces left by earlier ones.
class TrimmedRecordingTest : public QObject {
    Q_OBJECT
    test::AppTestEnvironment env;
    RecordingManifest own;    // mic 3 s mono float, system 4 s stereo PCM16
    RecordingManifest import; // an MP3 file

private slots:
    // The generated tracks have different lengths (mic 3 s, system 4 s, import 5 s at 44.1 kHz),
    // so a cut can land past the end of one track but not another.
    void initTestCase()
    {
        TalvoroStore::ensureDirectoriesExist();
        const auto dir = QString::fromStdString(TalvoroStore::recordingsDirectory().string());
        test::runTool(QStringLiteral("sox"), {"-n", "-r", "48000", "-c", "1", "-e", "floating-point", "-b", "32",
                                        dir + "/OWN_mic.wav", "synth", "3", "sine", "300", "vol", "0.4"});
        test::runTool(QStringLiteral("sox"), {"-n", "-r", "48000", "-c", "2", "-b", "16", dir + "/OWN_system.wav",
                                        "synth", "4", "pinknoise", "vol", "0.3"});
        test::runTool(QStringLiteral("ffmpeg"), {"-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                           "sine=frequency=500:sample_rate=44100:duration=5", "-c:a", "libmp3lame",
                                           "-q:a", "2", dir + "/IMP_import.mp3"});
        // The fields are id, title, creation time, mic file, system file and imported file; an own
        // recording has two tracks and an import only the imported file.
        own = {"OWN", "Standup", std::chrono::system_clock::now(), "OWN_mic.wav", "OWN_system.wav", std::nullopt};
        import = {"IMP", "Call", std::chrono::system_clock::now(), std::nullopt, std::nullopt, "IMP_import.mp3"};
        TalvoroStore::saveManifest(own);
        TalvoroStore::saveManifest(import);
        // The segments lie around 2.0 s (one ends there, one straddles it, one starts there) so
        // that a split at 2.0 exercises every edge.
        TranscriptStore::save({{0.2, 1.0, "Hello.", "Me"},
                               {1.0, 2.0, "Ends at the split.", "Speaker 1"},
                               {1.5, 2.5, "Straddles it.", "Speaker 2"},
                               {2.0, 3.5, "Starts at the split.", "Me"}},
                              "OWN");
        // The names file is saved next to the manifest and maps "Speaker 1" to "Anna".
        SpeakerLabels{{{"Speaker 1", "Anna"}}}.save(recordingsFile(RecordingManifest::manifestFileName("OWN")));
    }

    // Both parts of a split hold each track's samples exactly once, also for
    // a compressed import, whose pieces are WAV tracks of kind "import".
    void splitPartitionsEveryTrack()
    {
        struct Case {
            RecordingManifest source;
            // The kind is the suffix of the piece's track file, e.g. OWN-P1_mic.wav; an imported
            // MP3 becomes OWN-style WAV pieces named _import.wav.
            std::vector<std::pair<std::optional<std::string>, std::string>> tracks; // source name, kind
        };
        const Case cases[] = {
            {own, {{own.micFileName, "mic"}, {own.systemFileName, "system"}}},
            {import, {{import.importedFileName, "import"}}},
        };
        for (const auto& c : cases) {
            const std::string first = c.source.id + "-P1", second = c.source.id + "-P2";
            // The first piece covers 0 to 1.7 s. The second starts at 1.7 with no track end, and
            // its transcript end of 10 s lies past every track.
            const auto a = makePiece(c.source, first, 0.0, 1.7, 1.7, c.source.title + " (1)");
            const auto b = makePiece(c.source, second, 1.7, std::nullopt, 10.0, c.source.title + " (2)");
            QCOMPARE(a.title, c.source.title + " (1)");
            QCOMPARE(b.title, c.source.title + " (2)");
            // The manifest read back from the store must match the one returned, so finishing
            // saves it.
            const auto stored = TalvoroStore::loadManifest(second);
            QVERIFY(stored.has_value());
            QCOMPARE(stored->title, b.title);
            QCOMPARE(stored->micFileName, b.micFileName);
            QCOMPARE(stored->systemFileName, b.systemFileName);
            QCOMPARE(stored->importedFileName, b.importedFileName);
            for (const auto& [name, kind] : c.tracks) {
                const auto partA = recordingsFile(first + "_" + kind + ".wav");
                const auto partB = recordingsFile(second + "_" + kind + ".wav");
                // The two pieces together must hold exactly the source's samples, so no sample at
                // the 1.7 s cut is lost or repeated.
                QVERIFY2(joined(test::trackSamples(partA), test::trackSamples(partB)) == test::trackSamples(recordingsFile(*name)),
                         kind.c_str());
                // Piece files are readable and writable by their owner only.
                QCOMPARE(std::filesystem::status(partA).permissions(),
                         std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
            }
            QCOMPARE(a.isImport(), c.source.isImport());
            // After a successful finish no temporary ".unfinished-" file may remain in the folder.
            for (const auto& entry : test::folderEntries(TalvoroStore::recordingsDirectory()))
                QVERIFY2(entry.find(".unfinished-") == std::string::npos, entry.c_str());
        }
    }

    void transcriptAndNamesAreCarried()
    {
        makePiece(own, "T1", 0.0, 2.0, 2.0, "one");
        makePiece(own, "T2", 2.0, std::nullopt, 3.9, "two");
        // Split at 2.0: the segment ending at 2.0 stays only in the first piece, the straddling
        // one is cut to 1.5–2.0, and the one starting at 2.0 is left out.
        const std::vector<Segment> first = {{0.2, 1.0, "Hello.", "Me"},
                                            {1.0, 2.0, "Ends at the split.", "Speaker 1"},
                                            {1.5, 2.0, "Straddles it.", "Speaker 2"}};
        // In the second piece times are moved back by 2.0: the straddling segment becomes 0.0–0.5
        // and 2.0–3.5 becomes 0.0–1.5, in source order.
        const std::vector<Segment> second = {{0.0, 0.5, "Straddles it.", "Speaker 2"},
                                             {0.0, 1.5, "Starts at the split.", "Me"}};
        QCOMPARE(TranscriptStore::load("T1"), std::optional(first));
        QCOMPARE(TranscriptStore::load("T2"), std::optional(second));
        const SpeakerLabels names{{{"Speaker 1", "Anna"}}};
        // Both pieces get the source's names file, with the same label for "Speaker 1".
        QCOMPARE(SpeakerLabels::load(recordingsFile("T1.recording.json")), names);
        QCOMPARE(SpeakerLabels::load(recordingsFile("T2.recording.json")), names);

        // A range without segments carries neither transcript nor names; a
        // source without names still gives a names file with its segments.
        makePiece(own, "T3", 3.6, 3.95, 3.95, "quiet end");
        // 3.6–3.95 lies after the last segment, which ends at 3.5, so no transcript or names file
        // is written.
        QVERIFY(!TranscriptStore::exists("T3"));
        QVERIFY(!std::filesystem::exists(SpeakerLabels::sidecarPath(recordingsFile("T3.recording.json"))));
        // IMP gets a transcript but never a names file, and its piece T4 still gets a names file
        // holding empty labels.
        TranscriptStore::save({{0.5, 2.0, "Only words.", "Speaker 1"}}, "IMP");
        makePiece(import, "T4", 1.0, 3.0, 3.0, "imported");
        QVERIFY(std::filesystem::exists(SpeakerLabels::sidecarPath(recordingsFile("T4.recording.json"))));
        QCOMPARE(SpeakerLabels::load(recordingsFile("T4.recording.json")), SpeakerLabels{});
    }

    void segmentsAreShiftedAndClipped_data()
    {
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("end");
        QTest::addColumn<double>("newStart"); // -1: dropped
        QTest::addColumn<double>("newEnd");
        // One segment from 9 to 12 seconds.
        QTest::newRow("first part of a split at 10") << 0.0 << 10.0 << 9.0 << 10.0;
        // The second half of a split at 10 moves the 9–12 segment back by 10 and clips it to 0–2.
        QTest::newRow("second part of a split at 10") << 10.0 << 20.0 << 0.0 << 2.0;
        // A range that only touches the segment at one point keeps nothing of it.
        QTest::newRow("range ends where it starts") << 0.0 << 9.0 << -1.0 << -1.0;
        QTest::newRow("range starts where it ends") << 12.0 << 30.0 << -1.0 << -1.0;
        // A range inside the segment clips it at both ends: 10–11 becomes 0–1.
        QTest::newRow("inside it") << 10.0 << 11.0 << 0.0 << 1.0;
    }
    void segmentsAreShiftedAndClipped()
    {
        QFETCH(double, start);
        QFETCH(double, end);
        QFETCH(double, newStart);
        QFETCH(double, newEnd);
        // segmentsInRange returns the segments that overlap the range, clipped to it and moved so
        // that the range start becomes 0.
        const auto kept = segmentsInRange({{9.0, 12.0, "x", "Me"}}, start, end);
        if (newStart < 0) {
            QVERIFY(kept.empty());
            return;
        }
        QCOMPARE(kept.size(), std::size_t(1));
        QCOMPARE(kept[0].start, newStart);
        QCOMPARE(kept[0].end, newEnd);
    }

    // A track with nothing in the range is named but never written; such a
    // piece can be split again, its missing track reading as empty.
    void pieceWithAnUnwrittenTrackCanBeEditedAgain()
    {
        // The mic track is only 3 s long, so a piece from 3.2 s has no mic frames: its file name
        // is still recorded but no file is written.
        const auto tail = makePiece(own, "TAIL", 3.2, std::nullopt, 4.0, "tail");
        QCOMPARE(tail.micFileName, std::optional<std::string>("TAIL_mic.wav"));
        QVERIFY(!std::filesystem::exists(recordingsFile("TAIL_mic.wav")));
        QVERIFY(std::filesystem::exists(recordingsFile("TAIL_system.wav")));
        QVERIFY(RecordingFiles::duration(tail).has_value());
        // The duration comes out as the system piece's 4.0 − 3.2 = 0.8 s, within a millisecond.
        QVERIFY(std::abs(*RecordingFiles::duration(tail) - 0.8) < 1e-3);

        // The missing mic file of the tail reads as an empty track, so splitting it again writes
        // no mic file either.
        const auto again = makePiece(tail, "TAIL2", 0.4, std::nullopt, 0.8, "tail again");
        QVERIFY(!std::filesystem::exists(recordingsFile("TAIL2_mic.wav")));
        // 0.4 s × 48000 Hz × 2 channels = 38400 samples.
        QCOMPARE(test::trackSamples(recordingsFile("TAIL2_system.wav")).size(), std::size_t(0.4 * 48000 * 2));
        QVERIFY(again.systemFileName.has_value());
    }

    // Failures of either step remove every file of the piece and leave the
    // source's tracks, transcript, names and manifest byte for byte.
    void failuresLeaveNothingAndKeepTheSource()
    {
        // The sidecar OWN.recording.speakers.json is included, so the names file is checked byte
        // for byte too.
        const std::vector<std::filesystem::path> sourceFiles = {
            recordingsFile("OWN_mic.wav"), recordingsFile("OWN_system.wav"), TranscriptStore::filePath("OWN"),
            recordingsFile("OWN.recording.json"), recordingsFile("OWN.recording.speakers.json")};
        std::vector<std::string> before;
        for (const auto& file : sourceFiles) before.push_back(fileBytes(file));
        // The listing taken here already contains the pieces of earlier tests; every failure below
        // must return the folder to exactly this state.
        const auto listingBefore = test::folderEntries(TalvoroStore::recordingsDirectory());

        // A system track that is no audio: the mic track, already copied, is
        // removed again.
        test::writeFile(recordingsFile("NOISE_system.wav"), "not audio");
        const RecordingManifest noise{"NOISE", "x", std::chrono::system_clock::now(), "OWN_mic.wav",
                                      "NOISE_system.wav", std::nullopt};
        // The mic copy is made before the system track fails to read; MediaError is thrown, and
        // the listing check below confirms the mic copy was removed again.
        QVERIFY_THROWS_EXCEPTION(media::MediaError, copyTracks(planTrimmedRecording(noise, "BAD0"), 0.0, std::nullopt));
        std::filesystem::remove(recordingsFile("NOISE_system.wav"));
        QCOMPARE(test::folderEntries(TalvoroStore::recordingsDirectory()), listingBefore);

        // The copies carry unfinished names until the manifest is saved; a
        // folder where the system track must then go undoes the whole piece.
        std::filesystem::create_directories(recordingsFile("BAD1_system.wav") / "inside");
        const auto badTracks = planTrimmedRecording(own, "BAD1");
        // Copying succeeds because copies go to temporary paths; the final track names appear only
        // when the piece is finished.
        copyTracks(badTracks, 0.0, std::nullopt);
        QVERIFY(!std::filesystem::exists(recordingsFile("BAD1_mic.wav")));
        QVERIFY(std::filesystem::exists(badTracks.jobs[0].unfinishedPath));
        // The directory at the system track's final name makes finishing throw FileError, and all
        // files of BAD1 are removed.
        QVERIFY_THROWS_EXCEPTION(FileError, finishTrimmedRecording(own, badTracks, "x", 0.0, 2.5,
                                                                   std::chrono::system_clock::now()));
        std::filesystem::remove_all(recordingsFile("BAD1_system.wav"));

        // A folder where the transcript must go: tracks and manifest go too.
        std::filesystem::create_directories(TranscriptStore::filePath("BAD2") / "inside");
        const auto badTranscript = planTrimmedRecording(own, "BAD2");
        // Here the tracks are fine, and finishing fails only when the transcript is written.
        copyTracks(badTranscript, 0.0, 2.5);
        QVERIFY(std::filesystem::exists(badTranscript.jobs[0].unfinishedPath));
        QVERIFY_THROWS_EXCEPTION(FileError, finishTrimmedRecording(own, badTranscript, "x", 0.0, 2.5,
                                                                   std::chrono::system_clock::now()));
        std::filesystem::remove_all(TranscriptStore::filePath("BAD2"));

        QCOMPARE(test::folderEntries(TalvoroStore::recordingsDirectory()), listingBefore);
        // Each source file, including missing ones through the marker, must be unchanged byte for
        // byte.
        for (std::size_t i = 0; i < sourceFiles.size(); ++i)
            QVERIFY2(fileBytes(sourceFiles[i]) == before[i], sourceFiles[i].c_str());
    }

    // Track names from a manifest reach the file system only as one plain
    // name inside Recordings: anything else is a track without frames.
    void trackNamesThatLeadElsewhereAreNotRead()
    {
        const auto outside = TalvoroStore::appSupportDirectory() / "outside.wav";
        // A real copy of a WAV file outside the recordings folder; only a name that leaves the
        // folder could reach it.
        std::filesystem::copy_file(recordingsFile("OWN_mic.wav"), outside);
        RecordingManifest sneaky = own;
        sneaky.id = "SNEAKY";
        sneaky.micFileName = "../outside.wav";
        const auto plan = planTrimmedRecording(sneaky, "SAFE");
        // A track name that is not one plain name inside Recordings leaves the job's source path
        // empty.
        QVERIFY(plan.jobs.at(0).sourcePath.empty());
        // The piece is still made; its mic track counts as having no frames, so only the system
        // track is written.
        makePiece(sneaky, "SAFE", 0.0, 2.0, 2.0, "safe");
        QVERIFY(!std::filesystem::exists(recordingsFile("SAFE_mic.wav")));
        QVERIFY(std::filesystem::exists(recordingsFile("SAFE_system.wav")));

        RecordingManifest removable = sneaky;
        removable.id = "../escape";
        // An id that climbs out of the folder must not let removeArtifacts delete the outside
        // file.
        removeArtifacts(removable);
        QVERIFY(std::filesystem::exists(outside));
    }
};

// Expands to a main that runs the test without a GUI application; unlike the two view tests, no
// widgets are created here.
QTEST_GUILESS_MAIN(TrimmedRecordingTest)
#include "trimmed_recording_test.moc"
