/*
 * Tests the names given to files still being written and the sweep that removes leftovers.
 * UnfinishedFile::nameFor puts a hidden name in the target's folder, starting
 * ".<target>.unfinished-<pid>-" and followed by the writer's start ticks and a fixed-shape suffix.
 * From the name alone, isAbandoned judges whether that writer is gone: either the process has
 * ended, or its pid now belongs to a process with other start ticks.
 * TalvoroStore::removeAbandonedFiles deletes such regular files in the recordings, exports and
 * app-support folders and keeps everything else.
 */
#include "core/UnfinishedFile.h"

#include "Files.h"
#include "TempDataFolder.h"
#include "core/AtomicFile.h"
#include "core/ProcessLiveness.h"
#include "core/TalvoroStore.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

namespace talvoro {
namespace {

using test::folderEntries;
using test::TempDataFolder;
using test::writeFile;

// The pid of a process that has ended (and been reaped).
std::int32_t endedProcess() {
    // The child exits at once, and waitpid reaps it, so the returned pid names no running process
    // unless the system has reused it.
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

// Pid plus start ticks tells this process apart from a later one that reuses its pid.
std::string ownStartTicks() { return std::to_string(*processStartTicks(::getpid())); }

TEST(UnfinishedFile, NamesSayWhoWritesThemAndLeftoversOfEndedProcessesGo) {
    TempDataFolder folder;
    const auto recordings = TalvoroStore::recordingsDirectory();
    const auto ours = UnfinishedFile::nameFor(recordings / "A_mic.wav");
    EXPECT_EQ(ours.parent_path(), recordings);
    // rfind from position 0 returning 0 is a starts-with test on the hidden name.
    EXPECT_EQ(ours.filename().string().rfind(".A_mic.wav.unfinished-" + std::to_string(::getpid()) + "-", 0), 0u);
    // A name made by this running process is never abandoned.
    EXPECT_FALSE(UnfinishedFile::isAbandoned(ours.filename().string()));

    const std::string ended = std::to_string(endedProcess());
    const std::string self = std::to_string(::getpid());
    struct Case {
        std::string name;
        bool removed;
    };
    const Case cases[] = {
        {".A_mic.wav.unfinished-" + ended + "-12345-0123456789abcdef", true},         // its writer has ended
        {".A.recording.json.unfinished-" + self + "-1-0123456789abcdef", true},       // pid reused since
        {".A_system.wav.unfinished-" + self + "-" + ownStartTicks() + "-0123456789abcdef", false}, // still writing
        {"A_mic.wav", false},                                                         // data
        {"notes.txt", false},                                                         // the user's
        {".A_mic.wav.tmp-0123456789abcdef", false},                                   // no writer named
        {".A_mic.wav.unfinished-" + ended + "-12345-mine", false},                    // not our shape
        {"A_mic.wav.unfinished-" + ended + "-12345-0123456789abcdef", false},         // not hidden
    };
    for (const auto& c : cases) {
        writeFile(recordings / c.name, "x");
        EXPECT_EQ(UnfinishedFile::isAbandoned(c.name), c.removed) << c.name;
    }
    // A folder with the shape of a leftover is not a file we wrote.
    const std::string folderName = ".B_mic.wav.unfinished-" + ended + "-1-0123456789abcdef";
    // A directory of the same shape must survive the sweep, since only files are removed.
    std::filesystem::create_directories(recordings / folderName);
    writeFile(TalvoroStore::exportsDirectory() / (".x.md.unfinished-" + ended + "-1-0123456789abcdef"), "x");
    writeFile(TalvoroStore::appSupportDirectory() / (".recording-state.json.unfinished-" + ended + "-1-0123456789abcdef"),
              "x");

    // The sweep covers the recordings, exports and app-support folders alike.
    TalvoroStore::removeAbandonedFiles();
    std::vector<std::string> kept{folderName};
    for (const auto& c : cases)
        if (!c.removed) kept.push_back(c.name);
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(folderEntries(recordings), kept);
    EXPECT_TRUE(folderEntries(TalvoroStore::exportsDirectory()).empty());
    // App support keeps only its two subfolders once the leftover there is gone.
    EXPECT_EQ(folderEntries(TalvoroStore::appSupportDirectory()), (std::vector<std::string>{"Exports", "Recordings"}));
}

} // namespace
} // namespace talvoro
