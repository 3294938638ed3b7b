/*
 * Tests TalvoroStore and the files it keeps under the XDG data home: recording manifests in
 * Recordings, and the recording state file. Manifests are checked as they are saved, loaded and
 * listed, including their date precision and decoding strictness. The tests also cover ids and
 * track names that are not plain names, oversized files, conflicting copies of one id, file modes,
 * and failures that must leave old files whole. Each test works in its own TempDataFolder, and
 * writeFile places raw files for the store to read.
 */
#include "core/TalvoroStore.h"

#include "Files.h"
#include "TempDataFolder.h"
#include "core/AtomicFile.h"
#include "core/ManifestConflictError.h"
#include "core/ReferenceDate.h"
#include "core/SpeakerLabels.h"
#include "core/TranscriptStore.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

namespace talvoro {
namespace {

using namespace std::chrono;
using test::readFile;
using test::TempDataFolder;
using test::folderEntries;
using test::writeFile;

// Builds the instant that lies the given number of seconds past the fixed offset that stored
// createdAt values count from. For example, referencePlus(1000) matches a stored createdAt of
// 1000. The double seconds are cast to the clock's own duration.
system_clock::time_point referencePlus(double seconds) {
    return system_clock::time_point(duration_cast<system_clock::duration>(
        std::chrono::seconds(978307200) + duration<double>(seconds)));
}

// Shorthand for the Recordings folder of the current TempDataFolder.
std::filesystem::path recordings() { return TalvoroStore::recordingsDirectory(); }

// nlohmann's default object keeps its keys sorted, so the keys come back in alphabetical order,
// not in file order.
std::vector<std::string> keysOf(const std::string& json) {
    std::vector<std::string> keys;
    const auto object = nlohmann::json::parse(json);
    for (auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

// Keeps the order of the list, so tests can check both which ids appear and their order.
std::vector<std::string> idsOf(const std::vector<RecordingManifest>& manifests) {
    std::vector<std::string> ids;
    for (const auto& m : manifests) ids.push_back(m.id);
    return ids;
}

// All four paths are derived from the data home. Merely asking for them creates nothing.
TEST(TalvoroStore, FoldersFollowXdgDataHome) {
    TempDataFolder folder;
    EXPECT_EQ(TalvoroStore::appSupportDirectory(), folder.dataHome() / "Talvoro");
    EXPECT_EQ(TalvoroStore::recordingsDirectory(), folder.dataHome() / "Talvoro" / "Recordings");
    EXPECT_EQ(TalvoroStore::exportsDirectory(), folder.dataHome() / "Talvoro" / "Exports");
    EXPECT_EQ(TalvoroStore::stateFilePath(), folder.dataHome() / "Talvoro" / "recording-state.json");
    EXPECT_FALSE(std::filesystem::exists(TalvoroStore::appSupportDirectory()));
}

TEST(TalvoroStore, NoFolderListsNothingAndSaveCreatesBothFoldersPrivately) {
    TempDataFolder folder;
    // Without any folder, listing gives an empty result and loading gives nothing, rather than
    // either one throwing.
    EXPECT_TRUE(TalvoroStore::listRecordings(10).empty());
    EXPECT_FALSE(TalvoroStore::loadManifest("A"));

    // The fields in order are id, title, creation instant, mic file, system file and imported
    // file.
    RecordingManifest manifest{"A", "Weekly", referencePlus(100.25), std::nullopt, "A_system.wav", std::nullopt};
    // The first save creates both Recordings and Exports, and the app folder above them gets mode
    // 0700.
    TalvoroStore::saveManifest(manifest);
    EXPECT_TRUE(std::filesystem::is_directory(TalvoroStore::exportsDirectory()));
    struct stat info {};
    ASSERT_EQ(::stat(TalvoroStore::appSupportDirectory().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    const std::string saved = readFile(recordings() / "A.recording.json");
    // Absent optional names are left out of the file rather than written as null. The stored date
    // is the plain number of seconds past the offset.
    EXPECT_EQ(keysOf(saved), (std::vector<std::string>{"createdAt", "id", "systemFileName", "title"}));
    EXPECT_EQ(saved.find('\n'), std::string::npos);
    EXPECT_EQ(nlohmann::json::parse(saved)["createdAt"].get<double>(), 100.25);
    EXPECT_EQ(TalvoroStore::loadManifest("A"), manifest);
    // Only the manifest remains in the folder, with no temporary file left by the save.
    EXPECT_EQ(folderEntries(recordings()), (std::vector<std::string>{"A.recording.json"}));
}

TEST(TalvoroStore, ManifestRoundTripKeepsTheInstantAndImportFlag) {
    TempDataFolder folder;
    // Setting the imported file name is what makes isImport true.
    RecordingManifest manifest{"B", "caf\xC3\xA9 \"/", system_clock::now(), "B_mic.wav", "B_system.wav", "talk.mp4"};
    EXPECT_TRUE(manifest.isImport());
    TalvoroStore::saveManifest(manifest);
    auto loaded = TalvoroStore::loadManifest("B");
    ASSERT_TRUE(loaded);
    // A date is stored as a double: sub-microsecond parts may round once,
    // after which the value is stable.
    EXPECT_LT(std::chrono::abs(loaded->createdAt - manifest.createdAt), microseconds(1));
    // Saving the loaded value again and reloading it gives the same value, so the rounding happens
    // only once.
    TalvoroStore::saveManifest(*loaded);
    EXPECT_EQ(TalvoroStore::loadManifest("B"), loaded);
    EXPECT_EQ(RecordingManifest::manifestFileName("B"), "B.recording.json");
}

// Instants on whole microseconds survive encoding and decoding exactly. They are tried near now,
// forty years ahead, just after the offset, and half a second more than a day before it.
TEST(TalvoroStore, InstantsOnWholeMicrosecondsComeBackExactly) {
    TempDataFolder folder;
    const auto now = std::chrono::floor<microseconds>(system_clock::now());
    const std::vector<system_clock::time_point> instants = {
        now, now + microseconds(1), now + microseconds(999'999), now + hours(24 * 365 * 40),
        referencePlus(0.000001), referencePlus(-86400.5)};
    for (const auto instant : instants) {
        for (int step = 0; step < 200; ++step) {
            // Each instant is floored to a microsecond, then stepped 200 times by a fixed number
            // of microseconds, so many different fractional parts are tried.
            const auto date = std::chrono::floor<microseconds>(instant) + microseconds(step * 7919);
            RecordingManifest manifest{"M", "m", date, "M_mic.wav", "M_system.wav", std::nullopt};
            const auto decoded = decodeManifest(encodeManifest(manifest));
            ASSERT_TRUE(decoded);
            // On failure, the message prints the encoded seconds, to show which double failed to
            // come back.
            ASSERT_EQ(decoded->createdAt, date) << secondsSinceReferenceDate(date);
        }
    }
    // The same exactness holds through a real save and load, not only through the codec.
    RecordingManifest saved{"M", "m", now + microseconds(123457), "M_mic.wav", "M_system.wav", std::nullopt};
    TalvoroStore::saveManifest(saved);
    EXPECT_EQ(TalvoroStore::loadManifest("M"), saved);
}

struct ManifestCase {
    const char* name;
    const char* json;
    bool readable;
};

void PrintTo(const ManifestCase& c, std::ostream* os) { *os << c.json; }

class ManifestDecoding : public testing::TestWithParam<ManifestCase> {};

// A file is either both listed and loadable or neither. Listing and loading share one rule for
// what is readable.
TEST_P(ManifestDecoding, ListsAndLoadsOnlyReadableFiles) {
    TempDataFolder folder;
    writeFile(recordings() / "X.recording.json", GetParam().json);
    EXPECT_EQ(TalvoroStore::listRecordings(10).size(), GetParam().readable ? 1u : 0u);
    EXPECT_EQ(TalvoroStore::loadManifest("X").has_value(), GetParam().readable);
}

// Integer and negative dates, empty titles, unknown keys and null optional names are accepted. A
// wrong type anywhere is refused, as is a missing required field. So is a date too far away to be
// an instant, and an id that is empty, "..", or holds a slash.
INSTANTIATE_TEST_SUITE_P(
    Table, ManifestDecoding,
    testing::Values(
        ManifestCase{"minimal", R"({"id":"X","title":"t","createdAt":1.5})", true},
        ManifestCase{"integerCreatedAt", R"({"id":"X","title":"t","createdAt":1000})", true},
        ManifestCase{"unknownKey", R"({"id":"X","title":"t","createdAt":1,"color":"red"})", true},
        ManifestCase{"nullOptional", R"({"id":"X","title":"t","createdAt":1,"micFileName":null})", true},
        ManifestCase{"allOptionals",
                     R"({"id":"X","title":"","createdAt":-5,"micFileName":"m","systemFileName":"s","importedFileName":"i"})",
                     true},
        ManifestCase{"stringCreatedAt", R"({"id":"X","title":"t","createdAt":"1"})", false},
        ManifestCase{"noTitle", R"({"id":"X","createdAt":1})", false},
        ManifestCase{"nullTitle", R"({"id":"X","title":null,"createdAt":1})", false},
        ManifestCase{"numberTitle", R"({"id":"X","title":5,"createdAt":1})", false},
        ManifestCase{"noId", R"({"title":"t","createdAt":1})", false},
        ManifestCase{"numberId", R"({"id":7,"title":"t","createdAt":1})", false},
        ManifestCase{"nullCreatedAt", R"({"id":"X","title":"t","createdAt":null})", false},
        ManifestCase{"numberOptional", R"({"id":"X","title":"t","createdAt":1,"systemFileName":3})", false},
        ManifestCase{"objectOptional", R"({"id":"X","title":"t","createdAt":1,"importedFileName":{}})", false},
        ManifestCase{"array", R"([{"id":"X","title":"t","createdAt":1}])", false},
        ManifestCase{"notJson", "{\"id\":\"X\",", false}, ManifestCase{"empty", "", false},
        ManifestCase{"unrepresentableDate", R"({"id":"X","title":"t","createdAt":1e300})", false},
        // Ids must be usable as a file name of their own.
        ManifestCase{"idWithSlash", R"({"id":"../X","title":"t","createdAt":1})", false},
        ManifestCase{"idDotDot", R"({"id":"..","title":"t","createdAt":1})", false},
        ManifestCase{"idEmpty", R"({"id":"","title":"t","createdAt":1})", false}),
    [](const auto& info) { return std::string(info.param.name); });

// The extra key and the null mic name are read past. The integer date becomes referencePlus(1000).
TEST(TalvoroStore, DecodingDetails) {
    TempDataFolder folder;
    writeFile(recordings() / "X.recording.json",
              R"({"id":"X","title":"t","createdAt":1000,"micFileName":null,"systemFileName":"X_system.wav","extra":1})");
    auto manifest = TalvoroStore::loadManifest("X");
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->createdAt, referencePlus(1000));
    EXPECT_FALSE(manifest->micFileName);
    EXPECT_EQ(manifest->systemFileName, "X_system.wav");
    EXPECT_FALSE(manifest->isImport());

    // The unknown key is gone after saving again.
    TalvoroStore::saveManifest(*manifest);
    // After a save, the unknown key and the null mic name are both gone. Only present fields are
    // written, in alphabetical order.
    EXPECT_EQ(keysOf(readFile(recordings() / "X.recording.json")),
              (std::vector<std::string>{"createdAt", "id", "systemFileName", "title"}));
}

// Names that climb out of the folder, are absolute, or are "." read as absent. The manifest itself
// still loads, and with no imported name it is not an import.
TEST(TalvoroStore, TrackNamesThatLeadOutOfTheFolderReadAsAbsent) {
    TempDataFolder folder;
    writeFile(recordings() / "X.recording.json",
              R"({"id":"X","title":"t","createdAt":1,"micFileName":"../../secret.wav","systemFileName":"/etc/passwd","importedFileName":"."})");
    auto manifest = TalvoroStore::loadManifest("X");
    ASSERT_TRUE(manifest);
    EXPECT_FALSE(manifest->micFileName);
    EXPECT_FALSE(manifest->systemFileName);
    EXPECT_FALSE(manifest->isImport());
}

TEST(TalvoroStore, IdsThatAreNotPlainNamesAreNotFoundAndNotSaved) {
    TempDataFolder folder;
    // The file sits one level above Recordings, where "../Y" would reach it if that id were used
    // as given.
    writeFile(TalvoroStore::appSupportDirectory() / "Y.recording.json", R"({"id":"Y","title":"t","createdAt":1})");
    EXPECT_FALSE(TalvoroStore::loadManifest("../Y"));
    EXPECT_FALSE(TalvoroStore::loadManifest(""));
    // The id is given with its length, so the NUL is kept. An id with a NUL inside is not found.
    EXPECT_FALSE(TalvoroStore::loadManifest(std::string("Y\0", 2)));
    // Saving under an id that is not a plain name throws, and nothing is written one level up.
    EXPECT_THROW(TalvoroStore::saveManifest({"../Z", "t", system_clock::now(), {}, {}, {}}), FileError);
    EXPECT_FALSE(std::filesystem::exists(TalvoroStore::appSupportDirectory() / "Z.recording.json"));
}

// Only names ending exactly in ".recording.json" are read. Transcripts, speaker sidecars, names
// with an upper-case ending, directories and broken files are skipped. A name starting with a dot
// is still read.
TEST(TalvoroStore, ListingSkipsOtherFilesAndBrokenManifests) {
    TempDataFolder folder;
    writeFile(recordings() / "A.recording.json", R"({"id":"A","title":"a","createdAt":10})");
    writeFile(recordings() / "broken.recording.json", "not json at all");
    writeFile(recordings() / "A.transcript.json", R"({"id":"T","title":"a","createdAt":99})");
    writeFile(recordings() / "A.recording.speakers.json", R"({"id":"S","title":"a","createdAt":99})");
    writeFile(recordings() / "C.RECORDING.JSON", R"({"id":"C","title":"c","createdAt":99})");
    writeFile(recordings() / ".hidden.recording.json", R"({"id":"H","title":"h","createdAt":5})");
    // Named after one id, holding another: listed as what it holds.
    writeFile(recordings() / "D.recording.json", R"({"id":"E","title":"e","createdAt":20})");
    std::filesystem::create_directories(recordings() / "folder.recording.json");
    // Newest first: E at 20, A at 10, then H at 5.
    EXPECT_EQ(idsOf(TalvoroStore::listRecordings(100)), (std::vector<std::string>{"E", "A", "H"}));
}

// Files the readers must refuse without taking memory for them: a terabyte
// claimed by a sparse file, and a damaged file beside a good one.
TEST(TalvoroStore, AbsurdlyLargeDataFilesReadAsUndecodable) {
    TempDataFolder folder;
    // resize_file extends each file to a terabyte without writing data. Its size claims far more
    // than its content, and the readers must refuse it from the size alone.
    constexpr std::uintmax_t terabyte = std::uintmax_t{1} << 40;
    writeFile(recordings() / "A.recording.json", R"({"id":"A","title":"a","createdAt":10})");
    const std::vector<std::filesystem::path> huge = {
        recordings() / "HUGE.recording.json", TalvoroStore::stateFilePath(),
        recordings() / "A.transcript.json", recordings() / "A.recording.speakers.json"};
    for (const auto& file : huge) {
        // One body serves all four files: it has the manifest fields and the state fields, and a
        // state reader would take isRecording true.
        writeFile(file, R"({"id":"HUGE","title":"h","createdAt":20,"isRecording":true,"startedBy":"app"})");
        std::filesystem::resize_file(file, terabyte);
    }
    EXPECT_EQ(idsOf(TalvoroStore::listRecordings(100)), (std::vector<std::string>{"A"}));
    EXPECT_FALSE(TalvoroStore::loadManifest("HUGE"));
    // The state file that is too large reads as the idle default, just as a missing file does.
    EXPECT_EQ(TalvoroStore::readState(), TalvoroStore::RecordingState{});
    EXPECT_FALSE(TranscriptStore::load("A"));
    EXPECT_TRUE(SpeakerLabels::load(recordings() / "A.recording.json").displayNames.empty());
    // The second argument caps the size read. The manifest is longer than 10 bytes and shorter
    // than 100, so only the second call returns it.
    EXPECT_FALSE(readWholeFile(recordings() / "A.recording.json", 10));
    EXPECT_TRUE(readWholeFile(recordings() / "A.recording.json", 100));
}

TEST(TalvoroStore, ListingIsNewestFirstCutToTheLimit) {
    TempDataFolder folder;
    // The manifests are saved out of date order, and one has a date before the offset.
    for (auto [id, when] : {std::pair{"old", 1.0}, {"new", 300.0}, {"mid", 200.0}, {"neg", -50.0}})
        TalvoroStore::saveManifest({id, id, referencePlus(when), {}, {}, {}});
    // Listing sorts by date, newest first, and the negative date comes last.
    EXPECT_EQ(idsOf(TalvoroStore::listRecordings(100)), (std::vector<std::string>{"new", "mid", "old", "neg"}));
    EXPECT_EQ(idsOf(TalvoroStore::listRecordings(2)), (std::vector<std::string>{"new", "mid"}));
    EXPECT_EQ(idsOf(TalvoroStore::listRecordings(4)).size(), 4u);
    // A limit of zero or below gives an empty list, down to the smallest int.
    EXPECT_TRUE(TalvoroStore::listRecordings(0).empty());
    EXPECT_TRUE(TalvoroStore::listRecordings(-1).empty());
    EXPECT_TRUE(TalvoroStore::listRecordings(std::numeric_limits<int>::min()).empty());
}

// All six manifests share one date, so the listing must keep the order in which the folder is
// iterated. The sort is stable.
TEST(TalvoroStore, EqualDatesKeepTheFolderListingOrder) {
    TempDataFolder folder;
    for (const char* id : {"k1", "k2", "k3", "k4", "k5", "k6"})
        writeFile(recordings() / (std::string(id) + ".recording.json"),
                  std::string(R"({"id":")") + id + R"(","title":"t","createdAt":7})");
    std::vector<std::string> listingOrder;
    // The expected order is read from the same directory iteration, taking the two-character ids
    // from the file names.
    for (const auto& entry : std::filesystem::directory_iterator(recordings()))
        listingOrder.push_back(entry.path().filename().string().substr(0, 2));
    EXPECT_EQ(idsOf(TalvoroStore::listRecordings(10)), listingOrder);
}

TEST(TalvoroStore, FileWhereTheRecordingsFolderMustBeFailsTheSaveAndListsEmpty) {
    TempDataFolder folder;
    // A regular file stands where the Recordings folder must be.
    writeFile(recordings(), "I am a file");
    // Listing treats the blocked folder as empty rather than throwing.
    EXPECT_TRUE(TalvoroStore::listRecordings(5).empty());
    try {
        TalvoroStore::saveManifest({"A", "t", system_clock::now(), {}, {}, {}});
        FAIL() << "saving into a file must fail";
    } catch (const FileError& error) {
        // The save fails on that file with ENOTDIR, and the message says so.
        EXPECT_EQ(error.errorCode(), ENOTDIR);
        EXPECT_NE(error.userMessage().find("Not a directory"), std::string::npos) << error.userMessage();
    }
    // Exports is not attempted after the first failure.
    EXPECT_FALSE(std::filesystem::exists(TalvoroStore::exportsDirectory()));
    // The file in the folder's place keeps its contents.
    EXPECT_EQ(readFile(recordings()), "I am a file");
}

TEST(TalvoroStore, FolderWhereTheManifestMustBeFailsAndLeavesNoTemporaryFile) {
    TempDataFolder folder;
    // A non-empty directory stands where the manifest file must go.
    std::filesystem::create_directories(recordings() / "A.recording.json" / "inside");
    EXPECT_THROW(TalvoroStore::saveManifest({"A", "t", system_clock::now(), {}, {}, {}}), FileError);
    // The failed save leaves no temporary file beside the directory.
    EXPECT_EQ(folderEntries(recordings()), (std::vector<std::string>{"A.recording.json"}));
    EXPECT_FALSE(TalvoroStore::loadManifest("A"));
}

// A copied manifest: a file named after one id holding another recording's.
TEST(TalvoroStore, TwoFilesWithOneIdListOnceAndNeitherIsOverwritten) {
    TempDataFolder folder;
    const std::string real = R"({"id":"B","title":"Real","createdAt":5,"micFileName":"B_mic.wav"})";
    const std::string copy = R"({"id":"B","title":"Copy","createdAt":9})";
    writeFile(recordings() / "B.recording.json", real);
    writeFile(recordings() / "A.recording.json", copy);
    writeFile(recordings() / "C.recording.json", R"({"id":"C","title":"Other","createdAt":1})");

    const auto listed = TalvoroStore::listRecordings(10);
    // B is listed once, from the file named after it, and C is listed too.
    ASSERT_EQ(idsOf(listed), (std::vector<std::string>{"B", "C"}));
    EXPECT_EQ(listed[0].title, "Real"); // the file named after the id wins
    EXPECT_EQ(listed[0].micFileName, std::optional<std::string>("B_mic.wav"));

    // A rename of B would drop what one of the two files names.
    RecordingManifest renamed = listed[0];
    renamed.title = "Renamed";
    try {
        TalvoroStore::saveManifest(renamed);
        FAIL() << "the write must be refused";
    } catch (const ManifestConflictError& error) {
        EXPECT_EQ(error.userMessage(),
                  "The recording B is also held by the manifest file A.recording.json; nothing was written.");
    }
    // Both files keep their bytes, as the message promises.
    EXPECT_EQ(readFile(recordings() / "B.recording.json"), real);
    EXPECT_EQ(readFile(recordings() / "A.recording.json"), copy);

    // A file named after C that holds B: saving C must not replace it.
    std::filesystem::remove(recordings() / "C.recording.json");
    writeFile(recordings() / "C.recording.json", real);
    EXPECT_EQ(TalvoroStore::listRecordings(10).size(), 1u);
    try {
        // Saving C would replace a file that holds another recording, so this is refused as well.
        TalvoroStore::saveManifest({"C", "Other", referencePlus(1), {}, {}, {}});
        FAIL() << "the write must be refused";
    } catch (const ManifestConflictError& error) {
        EXPECT_EQ(error.userMessage(),
                  "The manifest file C.recording.json holds another recording (B); nothing was written.");
    }
    EXPECT_EQ(readFile(recordings() / "C.recording.json"), real);
}

// Three files hold id B, and none of them is named after it.
TEST(TalvoroStore, OnlyCopiesOfAnIdListItOnce) {
    TempDataFolder folder;
    for (const char* name : {"X", "Y", "Z"})
        writeFile(recordings() / (std::string(name) + ".recording.json"),
                  std::string(R"({"id":"B","title":")") + name + R"(","createdAt":5})");
    std::string firstListed;
    // Records the first letter of the first name the folder iteration gives. That copy is the one
    // the listing keeps.
    for (const auto& entry : std::filesystem::directory_iterator(recordings()))
        if (firstListed.empty()) firstListed = entry.path().filename().string().substr(0, 1);
    const auto listed = TalvoroStore::listRecordings(10);
    ASSERT_EQ(listed.size(), 1u);
    // With no file named after the id, the first one iterated wins.
    EXPECT_EQ(listed[0].title, firstListed);
}

// Every data file is the user's alone, whatever the umask.
TEST(TalvoroStore, DataFilesAreCreatedPrivate) {
    TempDataFolder folder;
    // A umask of 0 clears no bits, so mode 0600 must come from how the store creates each file.
    const mode_t previous = ::umask(0);
    TalvoroStore::saveManifest({"A", "t", system_clock::now(), {}, {}, {}});
    TalvoroStore::writeState({});
    TranscriptStore::save({}, "A");
    // The speaker labels go to a sidecar whose path is derived from the manifest path.
    SpeakerLabels{{{"Speaker 1", "Robin"}}}.save(recordings() / "A.recording.json");
    copyToNewPrivateFile(recordings() / "A.recording.json", recordings() / "copy");
    ::umask(previous);
    // The manifest, the state file, the transcript, the sidecar and the copy each get mode 0600.
    for (const auto& file : {recordings() / "A.recording.json", TalvoroStore::stateFilePath(),
                             TranscriptStore::filePath("A"), SpeakerLabels::sidecarPath(recordings() / "A.recording.json"),
                             recordings() / "copy"}) {
        struct stat info {};
        ASSERT_EQ(::stat(file.c_str(), &info), 0) << file;
        EXPECT_EQ(info.st_mode & 0777, 0600u) << file;
    }
}

// --- recording state -------------------------------------------------------

TEST(RecordingState, MissingFileReadsIdle) {
    TempDataFolder folder;
    // With no state file, reading gives the default state: not recording, empty startedBy, and
    // neither a path nor a pid.
    EXPECT_EQ(TalvoroStore::readState(), TalvoroStore::RecordingState{});
    auto idle = TalvoroStore::readState();
    EXPECT_FALSE(idle.isRecording);
    EXPECT_EQ(idle.startedBy, "");
    EXPECT_FALSE(idle.currentFilePath);
    EXPECT_FALSE(idle.processID);
}

TEST(RecordingState, WritingCreatesTheFoldersAndIdleHasTwoKeys) {
    TempDataFolder folder;
    // Clearing the state writes the idle file, which first creates Recordings and Exports.
    TalvoroStore::clearState();
    EXPECT_TRUE(std::filesystem::is_directory(recordings()));
    EXPECT_TRUE(std::filesystem::is_directory(TalvoroStore::exportsDirectory()));
    const std::string idle = readFile(TalvoroStore::stateFilePath());
    // The idle state writes only isRecording and startedBy. The absent path and pid are left out.
    EXPECT_EQ(keysOf(idle), (std::vector<std::string>{"isRecording", "startedBy"}));
    EXPECT_EQ(nlohmann::json::parse(idle), nlohmann::json::parse(R"({"isRecording":false,"startedBy":""})"));

    // The fields in order are the recording flag, the current file path, who started it, and the
    // process id.
    TalvoroStore::RecordingState running{true, "/data/Recordings/ID_system.wav", "claude-desktop", 4242};
    TalvoroStore::writeState(running);
    EXPECT_EQ(TalvoroStore::readState(), running);
    // The state is written on a single line.
    EXPECT_EQ(readFile(TalvoroStore::stateFilePath()).find('\n'), std::string::npos);
}

struct StateCase {
    const char* name;
    const char* json;
    bool readable;
};

void PrintTo(const StateCase& c, std::ostream* os) { *os << c.json; }

class StateDecoding : public testing::TestWithParam<StateCase> {};

// Every readable case has isRecording true, so false alone shows that the file was read as idle.
TEST_P(StateDecoding, UnreadableFilesReadAsIdle) {
    TempDataFolder folder;
    writeFile(TalvoroStore::stateFilePath(), GetParam().json);
    auto state = TalvoroStore::readState();
    EXPECT_EQ(state.isRecording, GetParam().readable) << GetParam().json;
}

// The process id must be a whole number within the signed 32-bit range. One past either end is
// refused, as is a fraction. Null optionals and extra keys are accepted, while a missing, null or
// mistyped startedBy is refused.
INSTANTIATE_TEST_SUITE_P(
    Table, StateDecoding,
    testing::Values(
        StateCase{"complete", R"({"isRecording":true,"startedBy":"app","currentFilePath":"/x","processID":12})", true},
        StateCase{"minimal", R"({"isRecording":true,"startedBy":"app"})", true},
        StateCase{"nullOptionals", R"({"isRecording":true,"startedBy":"app","currentFilePath":null,"processID":null})",
                  true},
        StateCase{"extraKey", R"({"isRecording":true,"startedBy":"app","x":1})", true},
        StateCase{"largestPid", R"({"isRecording":true,"startedBy":"app","processID":2147483647})", true},
        StateCase{"smallestPid", R"({"isRecording":true,"startedBy":"app","processID":-2147483648})", true},
        StateCase{"noStartedBy", R"({"isRecording":true})", false},
        StateCase{"nullStartedBy", R"({"isRecording":true,"startedBy":null})", false},
        StateCase{"numberStartedBy", R"({"isRecording":true,"startedBy":1})", false},
        StateCase{"stringFlag", R"({"isRecording":"true","startedBy":"app"})", false},
        StateCase{"numberFlag", R"({"isRecording":1,"startedBy":"app"})", false},
        StateCase{"pidTooLarge", R"({"isRecording":true,"startedBy":"app","processID":2147483648})", false},
        StateCase{"pidTooSmall", R"({"isRecording":true,"startedBy":"app","processID":-2147483649})", false},
        StateCase{"pidFraction", R"({"isRecording":true,"startedBy":"app","processID":1.5})", false},
        StateCase{"pidString", R"({"isRecording":true,"startedBy":"app","processID":"12"})", false},
        StateCase{"pathNumber", R"({"isRecording":true,"startedBy":"app","currentFilePath":5})", false},
        StateCase{"notJson", "{", false}, StateCase{"array", "[]", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RecordingState, FailedWriteKeepsTheOldStateWhole) {
    TempDataFolder folder;
    TalvoroStore::RecordingState running{true, "/x/A_mic.wav", "app", 77};
    // The running state is written first. Its bytes are then kept for comparison after the failed
    // clear.
    TalvoroStore::writeState(running);
    const std::string before = readFile(TalvoroStore::stateFilePath());
    // A file where Exports must be: the folder step fails before any write.
    std::filesystem::remove_all(TalvoroStore::exportsDirectory());
    // A regular file now stands where Exports must be. The folder step fails before the state file
    // is touched.
    writeFile(TalvoroStore::exportsDirectory(), "");
    EXPECT_THROW(TalvoroStore::clearState(), FileError);
    // The old state file keeps its bytes and still reads as the running state.
    EXPECT_EQ(readFile(TalvoroStore::stateFilePath()), before);
    EXPECT_EQ(TalvoroStore::readState(), running);
}

} // namespace
} // namespace talvoro
