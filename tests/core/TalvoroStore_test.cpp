/*
 * Tests the store's folder layout and its first save. TempDataFolder points the data home at a
 * temporary folder, so every path is checked against it. Asking for the paths creates nothing, a
 * save creates the folders and the manifest file, and the saved manifest loads back equal to what
 * was saved.
 */
#include "core/TalvoroStore.h"

#include "TempDataFolder.h"
#include "core/AtomicFile.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

namespace talvoro {
namespace {

using namespace std::chrono;
using test::readFile;
using test::TempDataFolder;
using test::writeFile;

// Builds an instant from a fixed reference point, given in Unix seconds, plus a fractional offset;
// duration_cast truncates the double sum to the system clock's tick.
system_clock::time_point referencePlus(double seconds) {
    return system_clock::time_point(duration_cast<system_clock::duration>(
        std::chrono::seconds(978307200) + duration<double>(seconds)));
}

// The getters only compute locations; the last check shows that asking for them leaves the app
// folder uncreated.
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
    EXPECT_TRUE(TalvoroStore::listRecordings(10).empty());
    EXPECT_FALSE(TalvoroStore::loadManifest("A"));

    RecordingManifest manifest{"A", "Weekly", referencePlus(100), std::nullopt, "A_system.wav", std::nullopt};
    TalvoroStore::saveManifest(manifest);
    EXPECT_TRUE(std::filesystem::is_directory(TalvoroStore::exportsDirectory()));
    struct stat info {};
    ASSERT_EQ(::stat(TalvoroStore::appSupportDirectory().c_str(), &info), 0);
    // Mode 0700 lets only the owner read, write and enter the app folder.
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    auto saved = nlohmann::json::parse(readFile(TalvoroStore::recordingsDirectory() / "A.recording.json"));
    std::vector<std::string> keys;
    for (auto& [key, value] : saved.items()) keys.push_back(key);
    // nlohmann::json walks object keys in sorted order, so this is the exact set of keys written:
    // the manifest's two nullopt fields must not appear at all.
    EXPECT_EQ(keys, (std::vector<std::string>{"createdAt", "id", "systemFileName", "title"}));
    EXPECT_EQ(TalvoroStore::loadManifest("A"), manifest);
}

} // namespace
} // namespace talvoro
