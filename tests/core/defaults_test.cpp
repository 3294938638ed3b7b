/*
 * Tests the JSON defaults file under the config home: where it lives, typed reads that give
 * nothing when the stored JSON type differs, and reads that see the file fresh on each call. It
 * also covers recovery from a damaged file, failed writes that leave no partial state, and two
 * processes writing at once. Each test first makes a TempDataFolder, so every path resolves inside
 * a temporary home.
 */
#include "core/Defaults.h"

#include "Files.h"
#include "TempDataFolder.h"
#include "core/AtomicFile.h"
#include "core/FileError.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

namespace talvoro {
namespace {

using nlohmann::json;
using test::readFile;
using test::TempDataFolder;
using test::writeFile;

TEST(Defaults, LivesInTheConfigFolder) {
    TempDataFolder folder;
    EXPECT_EQ(Defaults::filePath(), folder.configHome() / "Talvoro" / "defaults.json");
    // Reading a key before any file exists gives nothing, and the next check shows the read does
    // not create the file.
    EXPECT_FALSE(Defaults::value("whisper.defaultModel"));
    EXPECT_FALSE(std::filesystem::exists(Defaults::filePath()));
}

TEST(Defaults, SetReadRemoveWithTypes) {
    TempDataFolder folder;
    Defaults::set("whisper.defaultModel", "balanced");
    Defaults::set("hotkey.enabled", true);
    Defaults::set("hotkey.keyCode", 15);
    // A double with no fraction still reads back as an integer, as the check for 4352 below shows.
    Defaults::set("hotkey.modifiers", 4352.0);
    EXPECT_EQ(Defaults::string("whisper.defaultModel"), "balanced");
    EXPECT_EQ(Defaults::boolean("hotkey.enabled"), true);
    EXPECT_EQ(Defaults::integer("hotkey.keyCode"), 15);
    EXPECT_EQ(Defaults::integer("hotkey.modifiers"), 4352);
    // Another JSON type reads as nothing.
    EXPECT_FALSE(Defaults::integer("whisper.defaultModel"));
    EXPECT_FALSE(Defaults::string("hotkey.keyCode"));
    EXPECT_FALSE(Defaults::boolean("hotkey.keyCode"));

    Defaults::remove("hotkey.keyCode");
    EXPECT_FALSE(Defaults::value("hotkey.keyCode"));
    EXPECT_EQ(Defaults::string("whisper.defaultModel"), "balanced");
    // Removing a key that was never set does not throw, and the file is still a JSON object
    // afterwards.
    Defaults::remove("never.set");
    EXPECT_TRUE(json::parse(readFile(Defaults::filePath())).is_object());
}

TEST(Defaults, EveryReadSeesTheFileAsItIsNow) {
    TempDataFolder folder;
    Defaults::set("a", 1);
    // The file is replaced behind Defaults' back; the reads after it return the new values, so
    // nothing is cached between calls.
    writeFile(Defaults::filePath(), R"({"a":2,"b":"other program"})");
    EXPECT_EQ(Defaults::integer("a"), 2);
    EXPECT_EQ(Defaults::string("b"), "other program");
}

TEST(Defaults, DamagedFileReadsEmptyAndIsReplacedByTheNextWrite) {
    TempDataFolder folder;
    // A truncated object: reads behave as if the file were empty, and the next set writes a new
    // object holding only its own key, dropping the damaged text.
    writeFile(Defaults::filePath(), "{\"a\":");
    EXPECT_FALSE(Defaults::value("a"));
    Defaults::set("b", "x");
    EXPECT_EQ(json::parse(readFile(Defaults::filePath())), json::parse(R"({"b":"x"})"));
}

TEST(Defaults, IntegerLimits) {
    TempDataFolder folder;
    // "big" lies above INT64_MAX and "frac" has a fraction, so both are refused rather than
    // wrapped or rounded; "max" is the largest value accepted.
    writeFile(Defaults::filePath(), R"({"big":18446744073709551615,"neg":-5,"frac":1.5,"max":9223372036854775807})");
    EXPECT_FALSE(Defaults::integer("big"));
    EXPECT_EQ(Defaults::integer("neg"), -5);
    EXPECT_FALSE(Defaults::integer("frac"));
    EXPECT_EQ(Defaults::integer("max"), INT64_MAX);
}

TEST(Defaults, FileWhereTheFolderMustBeFailsWithoutDamage) {
    TempDataFolder folder;
    // A plain file sits where the Talvoro folder must be created, so set throws FileError and that
    // file's contents stay untouched.
    writeFile(folder.configHome() / "Talvoro", "not a folder");
    EXPECT_THROW(Defaults::set("a", 1), FileError);
    EXPECT_FALSE(Defaults::value("a"));
    EXPECT_EQ(readFile(folder.configHome() / "Talvoro"), "not a folder");
}

TEST(Defaults, FolderWhereTheFileMustBeFailsAndLeavesNoTemporary) {
    TempDataFolder folder;
    // Making defaults.json a directory makes the final replace fail; afterwards only it and the
    // lock file remain, so the temporary written before the replace was removed.
    std::filesystem::create_directories(Defaults::filePath() / "inside");
    EXPECT_THROW(Defaults::set("a", 1), FileError);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Defaults::filePath().parent_path()))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"defaults.json", "defaults.json.lock"}));
}

// The application and the agent write the store at the same time: each
// process's keys must all survive, and a reader must never meet a file that
// does not parse.
TEST(Defaults, TwoProcessesWritingAtOnceLoseNothing) {
    TempDataFolder folder;
    constexpr int keysPerProcess = 150;
    std::vector<pid_t> children;
    for (const char* prefix : {"app.", "agent."}) {
        // Each child writes its own 150 keys and leaves through _exit, which skips the exit
        // handlers inherited from the parent; status 1 reports any exception.
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int status = 0;
            try {
                for (int i = 0; i < keysPerProcess; ++i) Defaults::set(prefix + std::to_string(i), i);
            } catch (...) {
                status = 1;
            }
            _exit(status);
        }
        children.push_back(child);
    }

    int reads = 0;
    bool allParsed = true;
    // The parent keeps reading the file while the children write, and stops once waitpid with
    // WNOHANG has reaped both; a reaped child is marked -1 so it is not waited for again.
    for (;;) {
        if (auto text = readWholeFile(Defaults::filePath())) {
            ++reads;
            // Parsing with exceptions off returns a discarded value instead of throwing, and
            // is_object rejects it, so a torn write counts as a failure.
            if (!json::parse(*text, nullptr, false).is_object()) allParsed = false;
        }
        bool running = false;
        for (pid_t child : children) running = running || kill(child, 0) == 0;
        int status = 0;
        for (pid_t& child : children) {
            if (child > 0 && waitpid(child, &status, WNOHANG) == child) {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
                child = -1;
            }
        }
        if (std::all_of(children.begin(), children.end(), [](pid_t c) { return c < 0; })) break;
        (void)running;
    }
    EXPECT_TRUE(allParsed);
    EXPECT_GT(reads, 0);

    // Once both children are done, all 300 keys must hold their values: neither process's writes
    // overwrote the other's.
    for (const char* prefix : {"app.", "agent."})
        for (int i = 0; i < keysPerProcess; ++i)
            EXPECT_EQ(Defaults::integer(prefix + std::to_string(i)), i) << prefix << i;
}

} // namespace
} // namespace talvoro
