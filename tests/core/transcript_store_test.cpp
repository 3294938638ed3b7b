/*
 * Tests the transcript store and the speaker-name sidecars against a temporary data folder.
 * TranscriptStore maps a recording id to "<id>.transcript.json" in the recordings folder and saves
 * segments as one-line JSON arrays. Load yields nothing on a missing file, unreadable content or a
 * bad id. A failed save throws FileError or EncodingError and leaves the earlier file and folder
 * as they were. SpeakerLabels maps raw speaker labels to display names, keeps them in a
 * ".speakers.json" sidecar beside a manifest, and renames segment speakers only where labels are
 * canonically equal.
 */
#include "core/TranscriptStore.h"

#include "Files.h"
#include "TempDataFolder.h"
#include "core/EncodingError.h"
#include "core/FileError.h"
#include "core/SpeakerLabels.h"
#include "core/TalvoroStore.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>

namespace talvoro {
namespace {

using test::readFile;
using test::TempDataFolder;
using test::folderEntries;
using test::writeFile;

// Three states must stay apart: no file (load gives nothing), an empty transcript (loads as an
// empty vector), and a full one.
TEST(TranscriptStore, NeverTranscribedThenEmptyThenFull) {
    TempDataFolder folder;
    EXPECT_EQ(TranscriptStore::filePath("ID"), TalvoroStore::recordingsDirectory() / "ID.transcript.json");
    EXPECT_FALSE(TranscriptStore::exists("ID"));
    // A falsy load here is what tells "never transcribed" apart from the empty transcript checked
    // further down.
    EXPECT_FALSE(TranscriptStore::load("ID"));

    // Saving creates the store's folders: the check below is on the exports folder, not only the
    // recordings folder.
    TranscriptStore::save({}, "ID");
    EXPECT_TRUE(std::filesystem::is_directory(TalvoroStore::exportsDirectory()));
    EXPECT_TRUE(TranscriptStore::exists("ID"));
    ASSERT_TRUE(TranscriptStore::load("ID"));
    EXPECT_TRUE(TranscriptStore::load("ID")->empty());

    // The second segment has an integer end time, UTF-8 bytes for an accented letter and an empty
    // speaker; the round trip must compare equal in every field.
    std::vector<Segment> segments{{0.0, 1.25, "Hallo", "Me"}, {2.3, 4, "caf\xC3\xA9", ""}};
    TranscriptStore::save(segments, "ID");
    EXPECT_EQ(TranscriptStore::load("ID"), segments);
    const std::string stored = readFile(TranscriptStore::filePath("ID"));
    // The file is compact JSON with no line breaks.
    EXPECT_EQ(stored.find('\n'), std::string::npos);
    EXPECT_TRUE(nlohmann::json::parse(stored).is_array());
}

TEST(TranscriptStore, AFolderOfThatNameExistsButDoesNotLoad) {
    TempDataFolder folder;
    // A directory in place of the file: exists reports true for the path, yet load gives nothing.
    std::filesystem::create_directories(TranscriptStore::filePath("ID"));
    EXPECT_TRUE(TranscriptStore::exists("ID"));
    EXPECT_FALSE(TranscriptStore::load("ID"));
    // A folder where the file must be: the save fails and leaves nothing else.
    EXPECT_THROW(TranscriptStore::save({{0, 1, "a", ""}}, "ID"), FileError);
    // Only the blocking folder remains, so no partly written or temporary file is left behind.
    EXPECT_EQ(folderEntries(TalvoroStore::recordingsDirectory()), (std::vector<std::string>{"ID.transcript.json"}));
}

TEST(TranscriptStore, UnreadableContentLoadsAsNothing) {
    TempDataFolder folder;
    // In order: a segment without "speaker", an object, empty text, a number element and an empty
    // object. Each must load as nothing, never as a partial list.
    for (const char* bad : {R"([{"start":0,"end":1,"text":"a"}])", "{}", "", "[1]", "[{}]"}) {
        writeFile(TranscriptStore::filePath("ID"), bad);
        EXPECT_FALSE(TranscriptStore::load("ID")) << bad;
    }
}

TEST(TranscriptStore, NonFiniteTimeFailsAndKeepsTheOldFile) {
    TempDataFolder folder;
    TranscriptStore::save({{0, 1, "old", ""}}, "ID");
    const std::string before = readFile(TranscriptStore::filePath("ID"));
    // NaN and infinity have no JSON number form, so both saves throw before the stored file is
    // replaced.
    EXPECT_THROW(TranscriptStore::save({{0, NAN, "new", ""}}, "ID"), EncodingError);
    EXPECT_THROW(TranscriptStore::save({{INFINITY, 1, "new", ""}}, "ID"), EncodingError);
    // The earlier content is byte for byte unchanged, and the check below shows no temporary file
    // remains.
    EXPECT_EQ(readFile(TranscriptStore::filePath("ID")), before);
    EXPECT_EQ(folderEntries(TalvoroStore::recordingsDirectory()), (std::vector<std::string>{"ID.transcript.json"}));
}

TEST(TranscriptStore, FolderFailurePassesOnAndWritesNothing) {
    TempDataFolder folder;
    // A plain file where the data folder must go makes folder creation fail; the FileError reaches
    // the caller and no transcript exists afterwards.
    writeFile(TalvoroStore::appSupportDirectory(), "a file where the data folder must be");
    EXPECT_THROW(TranscriptStore::save({}, "ID"), FileError);
    EXPECT_FALSE(TranscriptStore::exists("ID"));
}

TEST(TranscriptStore, IdsThatAreNotPlainNamesReadAsNotFound) {
    TempDataFolder folder;
    // This file sits one level above the recordings folder, where "../evil" would point from
    // there; it must stay untouched.
    writeFile(TalvoroStore::appSupportDirectory() / "evil.transcript.json", "[]");
    // Ids with separators, dot names, the empty id and an embedded NUL byte each get an empty
    // path; none of them is found, and save throws.
    for (const std::string& id : std::vector<std::string>{"../evil", "", ".", "..", "a/b", std::string("x\0y", 3)}) {
        EXPECT_TRUE(TranscriptStore::filePath(id).empty()) << id;
        EXPECT_FALSE(TranscriptStore::exists(id)) << id;
        EXPECT_FALSE(TranscriptStore::load(id)) << id;
        EXPECT_THROW(TranscriptStore::save({}, id), FileError) << id;
    }
    EXPECT_EQ(readFile(TalvoroStore::appSupportDirectory() / "evil.transcript.json"), "[]");
}

// --- speaker names ---------------------------------------------------------

TEST(SpeakerLabels, SidecarReplacesTheLastExtension) {
    // Only the last extension is swapped for ".speakers.json"; with none it is appended, and a dot
    // in a folder name is ignored.
    EXPECT_EQ(SpeakerLabels::sidecarPath("/r/ID.recording.json"), "/r/ID.recording.speakers.json");
    EXPECT_EQ(SpeakerLabels::sidecarPath("/r/plain"), "/r/plain.speakers.json");
    EXPECT_EQ(SpeakerLabels::sidecarPath("/r/a.b/c.wav"), "/r/a.b/c.speakers.json");
}

TEST(SpeakerLabels, ApplyRenamesExactLabelsOnly) {
    // "Me" maps to an empty display name, and applying it blanks that label.
    SpeakerLabels labels{{{"Speaker 1", "Anna"}, {"Me", ""}}};
    std::vector<Segment> segments{{0, 1, "a", "Speaker 1"}, {1, 2, "b", "speaker 1"}, {2, 3, "c", ""},
                                  {3, 4, "d", "Me"}, {4, 5, "e", "Speaker 1 "}};
    auto renamed = labels.apply(segments);
    ASSERT_EQ(renamed.size(), segments.size());
    std::vector<std::string> speakers;
    for (const auto& s : renamed) speakers.push_back(s.speaker);
    // Matching is exact: a case difference or a trailing space leaves the label as it was, and an
    // empty speaker stays empty.
    EXPECT_EQ(speakers, (std::vector<std::string>{"Anna", "speaker 1", "", "", "Speaker 1 "}));
    for (std::size_t i = 0; i < segments.size(); ++i) {
        EXPECT_EQ(renamed[i].start, segments[i].start);
        EXPECT_EQ(renamed[i].end, segments[i].end);
        EXPECT_EQ(renamed[i].text, segments[i].text);
    }
    // With no names, apply returns the segments unchanged.
    EXPECT_EQ(SpeakerLabels{}.apply(segments), segments);
}

TEST(SpeakerLabels, ApplyMatchesCanonicallyEquivalentLabels) {
    const std::string nfc = "Jos\xC3\xA9";  // José precomposed
    const std::string nfd = "Jose\xCC\x81"; // José decomposed
    // Stored and segment labels may use either Unicode form; both directions must match.
    SpeakerLabels labels{{{nfc, "Joe"}}};
    auto renamed = labels.apply({{0, 1, "a", nfd}, {1, 2, "b", nfc}});
    EXPECT_EQ(renamed[0].speaker, "Joe");
    EXPECT_EQ(renamed[1].speaker, "Joe");
    SpeakerLabels decomposed{{{nfd, "Joe"}}};
    EXPECT_EQ(decomposed.apply({{0, 1, "a", nfc}})[0].speaker, "Joe");
}

TEST(SpeakerLabels, SaveAndLoadBesideTheManifest) {
    TempDataFolder folder;
    TalvoroStore::ensureDirectoriesExist();
    const auto manifest = TalvoroStore::recordingsDirectory() / RecordingManifest::manifestFileName("ID");
    // The manifest itself need not exist; without a sidecar, load gives empty labels.
    EXPECT_EQ(SpeakerLabels::load(manifest), SpeakerLabels{});

    // Quotes and a slash must be escaped in the JSON and survive the round trip.
    SpeakerLabels labels{{{"Speaker 1", "Anna \"A\""}, {"Speaker 2", "Bo/b"}}};
    labels.save(manifest);
    const auto sidecar = TalvoroStore::recordingsDirectory() / "ID.recording.speakers.json";
    const std::string stored = readFile(sidecar);
    EXPECT_EQ(stored.find('\n'), std::string::npos);
    // The parsed JSON is compared, so key order and spacing do not matter; names sit under
    // "displayNames".
    EXPECT_EQ(nlohmann::json::parse(stored),
              nlohmann::json::parse(R"({"displayNames":{"Speaker 1":"Anna \"A\"","Speaker 2":"Bo/b"}})"));
    EXPECT_EQ(SpeakerLabels::load(manifest), labels);
}

TEST(SpeakerLabels, UnreadableSidecarsLoadAsEmpty) {
    TempDataFolder folder;
    const auto manifest = TalvoroStore::recordingsDirectory() / "ID.recording.json";
    // Any wrong shape, from missing keys to a non-string name to a wrong container, loads as empty
    // rather than failing.
    for (const char* bad : {"{}", "not json", R"({"displayNames":{"a":1}})", R"({"displayNames":[]})",
                            R"({"displayNames":null})", "[]"}) {
        writeFile(SpeakerLabels::sidecarPath(manifest), bad);
        EXPECT_EQ(SpeakerLabels::load(manifest), SpeakerLabels{}) << bad;
    }
    // Unknown top-level keys are ignored when "displayNames" itself is valid.
    writeFile(SpeakerLabels::sidecarPath(manifest), R"({"displayNames":{"a":"b"},"other":5})");
    EXPECT_EQ(SpeakerLabels::load(manifest), (SpeakerLabels{{{"a", "b"}}}));
}

TEST(SpeakerLabels, SaveCreatesNoFolder) {
    TempDataFolder folder;
    const auto manifest = folder.root() / "missing" / "ID.recording.json";
    // Save does not create a missing parent folder; it throws FileError, and the folder stays
    // absent.
    EXPECT_THROW((SpeakerLabels{{{"a", "b"}}}.save(manifest)), FileError);
    EXPECT_FALSE(std::filesystem::exists(folder.root() / "missing"));
}

TEST(SpeakerLabels, FailedSaveKeepsTheOldFile) {
    TempDataFolder folder;
    const auto manifest = folder.root() / "ID.recording.json";
    SpeakerLabels{{{"a", "old"}}}.save(manifest);
    // A file where the sidecar's folder must be.
    EXPECT_THROW((SpeakerLabels{{{"a", "new"}}}.save(manifest / "x.json")), FileError);
    EXPECT_EQ(SpeakerLabels::load(manifest), (SpeakerLabels{{{"a", "old"}}}));
}

} // namespace
} // namespace talvoro
