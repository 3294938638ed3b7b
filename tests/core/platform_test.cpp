/*
 * Tests the platform helpers: the check for single plain path names, and the lookup of XDG, home
 * and temp folders from the environment. It also tests atomic writes and bounded reads, the
 * creation of private folders, the sentences FileError gives, the pruning of ignored XDG
 * variables, and the process queries. Each test that touches files or the environment builds a
 * TempDataFolder, whose paths the Paths functions must return. Tests that set other variables save
 * and restore them.
 */
#include "core/AtomicFile.h"
#include "core/FileError.h"
#include "core/PathComponent.h"
#include "core/Paths.h"
#include "core/ProcessLiveness.h"

#include "Files.h"
#include "TempDataFolder.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace talvoro {
namespace {

using test::readFile;
using test::TempDataFolder;
using test::folderEntries;
using test::writeFile;

TEST(PathComponent, OnlySinglePlainNamesPass) {
    // Names made only of dots pass when there are three of them, as do names that start with a
    // dot, contain spaces or are not ASCII. Only "." and ".." themselves are refused.
    for (std::string_view good : {"A", "ABC-123_mic.wav", "...", ".hidden", "a b", "caf\xC3\xA9", "..x"})
        EXPECT_TRUE(isPlainPathComponent(good)) << good;
    // The explicit string_view element type lets the three-byte view with a NUL inside sit beside
    // plain literals. That view must fail although no slash appears in it.
    for (std::string_view bad : std::vector<std::string_view>{"", ".", "..", "/", "a/b", "../x", "/etc", "x/", std::string_view("a\0b", 3)})
        EXPECT_FALSE(isPlainPathComponent(bad)) << bad;
}

TEST(Paths, XdgVariablesWithFallbacks) {
    TempDataFolder folder;
    EXPECT_EQ(Paths::dataHome(), folder.dataHome());
    EXPECT_EQ(Paths::configHome(), folder.configHome());
    EXPECT_EQ(Paths::cacheHome(), folder.cacheHome());
    EXPECT_EQ(Paths::homeDirectory(), folder.root() / "home");

    // A relative value, an empty value and a relative cache value are each ignored, and each falls
    // back to its default under the home folder.
    setenv("XDG_DATA_HOME", "relative/data", 1);
    setenv("XDG_CONFIG_HOME", "", 1);
    setenv("XDG_CACHE_HOME", "cache", 1);
    EXPECT_EQ(Paths::dataHome(), folder.root() / "home" / ".local" / "share");
    EXPECT_EQ(Paths::configHome(), folder.root() / "home" / ".config");
    EXPECT_EQ(Paths::cacheHome(), folder.root() / "home" / ".cache");
    // An unset variable falls back to the same default as an ignored one.
    unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(Paths::dataHome(), folder.root() / "home" / ".local" / "share");

    // TMPDIR is saved here and put back at the end, because the test both sets and unsets it.
    const char* tmp = std::getenv("TMPDIR");
    std::optional<std::string> saved = tmp ? std::optional<std::string>(tmp) : std::nullopt;
    setenv("TMPDIR", "/var/tmp", 1);
    EXPECT_EQ(Paths::tempDirectory(), "/var/tmp");
    unsetenv("TMPDIR");
    // With TMPDIR unset, the temp directory is /tmp.
    EXPECT_EQ(Paths::tempDirectory(), "/tmp");
    if (saved) setenv("TMPDIR", saved->c_str(), 1);
}

TEST(AtomicFile, WritesReplacesAndKeepsPermissionBits) {
    TempDataFolder folder;
    const auto file = folder.root() / "data.json";
    writeFileAtomically(file, "first");
    EXPECT_EQ(readWholeFile(file), "first");
    // The mode is narrowed after the first write. The next replacement must keep 0640 rather than
    // the mode of a freshly created file.
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    // The content is given with an explicit length of 15, so the NUL and the bytes after it must
    // be written whole.
    writeFileAtomically(file, std::string("second\0with nul", 15));
    EXPECT_EQ(readWholeFile(file), std::string("second\0with nul", 15));
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    // Empty content replaces the file with an empty one rather than being skipped.
    writeFileAtomically(file, "");
    EXPECT_EQ(readWholeFile(file), "");
    // Only data.json remains, so none of the three writes left a temporary file beside it.
    EXPECT_EQ(folderEntries(folder.root()), (std::vector<std::string>{"data.json"}));
}

TEST(AtomicFile, FailuresLeaveTheOldFileAndNoTemporary) {
    TempDataFolder folder;
    // A folder where the file must be.
    std::filesystem::create_directories(folder.root() / "target" / "inside");
    // A directory stands where the file must go. The write throws, and the folder and its contents
    // stay untouched.
    EXPECT_THROW(writeFileAtomically(folder.root() / "target", "x"), FileError);
    EXPECT_TRUE(std::filesystem::is_directory(folder.root() / "target" / "inside"));
    EXPECT_EQ(folderEntries(folder.root()), (std::vector<std::string>{"target"}));

    // A file where the folder must be.
    writeFile(folder.root() / "plain", "old");
    try {
        // The parent is a regular file, so the write fails with ENOTDIR. The error keeps the full
        // target path.
        writeFileAtomically(folder.root() / "plain" / "child", "x");
        FAIL();
    } catch (const FileError& error) {
        // The diagnostic carries the errno number, while the user message names only the last
        // component, in curly quotes.
        EXPECT_EQ(error.errorCode(), ENOTDIR);
        EXPECT_EQ(error.path(), folder.root() / "plain" / "child");
        EXPECT_NE(error.diagnostic().find("errno: 20"), std::string::npos) << error.diagnostic();
        EXPECT_EQ(error.userMessage(), "Could not write \u201Cchild\u201D: Not a directory.");
    }
    EXPECT_EQ(readFile(folder.root() / "plain"), "old");

    // A missing folder is not created.
    EXPECT_THROW(writeFileAtomically(folder.root() / "missing" / "f", "x"), FileError);
    EXPECT_FALSE(std::filesystem::exists(folder.root() / "missing"));
}

// The sentence is shown inside others (banners, stop reports): it names the
// file as people know it and ends in one full stop; the diagnostic keeps the
// whole path.
TEST(FileError, NamesTheFileInOneSentence) {
    // Each case pairs a path with the name the sentence must show for it.
    struct Case {
        std::filesystem::path path;
        const char* named;
    };
    // A trailing slash does not make the shown name empty: "Recordings" is shown. A relative path
    // shows its last component, and the root shows "/".
    for (const auto& c : {Case{"/home/u/.local/share/Talvoro/recording-state.json", "recording-state.json"},
                          Case{"/home/u/.local/share/Talvoro/Recordings/", "Recordings"},
                          Case{"relative/Exports", "Exports"},
                          Case{"/", "/"}}) {
        // The first argument becomes the verb of the sentence, and the errno becomes its closing
        // reason.
        const FileError error("write", c.path, ENOSPC);
        EXPECT_EQ(error.userMessage(),
                  std::string("Could not write \u201C") + c.named + "\u201D: No space left on device.");
        // The whole path appears in the diagnostic in its quoted form, while the user message
        // shows only the short name.
        EXPECT_NE(error.diagnostic().find(quotedForDiagnostic(c.path.string())), std::string::npos)
            << error.diagnostic();
    }
}

TEST(AtomicFile, ReadingSomethingThatIsNotARegularFileGivesNothing) {
    TempDataFolder folder;
    // A missing path, a directory and a FIFO each give an empty result. Only regular files are
    // read.
    EXPECT_FALSE(readWholeFile(folder.root() / "nothing"));
    EXPECT_FALSE(readWholeFile(folder.root()));
    ASSERT_EQ(::mkfifo((folder.root() / "pipe").c_str(), 0600), 0);
    EXPECT_FALSE(readWholeFile(folder.root() / "pipe"));
}

TEST(AtomicFile, PrivateFoldersAndObstacles) {
    TempDataFolder folder;
    const auto deep = folder.root() / "a" / "b" / "c";
    createPrivateDirectories(deep);
    // Calling it again on folders that already exist does not throw.
    createPrivateDirectories(deep); // existing folders are fine
    // Every level it created gets mode 0700, not just the deepest one.
    for (auto path : {folder.root() / "a", folder.root() / "a" / "b", deep}) {
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u) << path;
    }
    writeFile(folder.root() / "file", "");
    try {
        // A regular file in the middle of the path makes the creation fail with ENOTDIR.
        createPrivateDirectories(folder.root() / "file" / "sub");
        FAIL();
    } catch (const FileError& error) {
        EXPECT_EQ(error.errorCode(), ENOTDIR);
    }
}

// The folders go where the kernel resolves the path, through the link and
// then "..", never where the path's text simplifies to.
TEST(AtomicFile, PrivateFoldersThroughALinkAndDotDot) {
    TempDataFolder folder;
    const auto home = folder.root() / "home";
    std::filesystem::create_directories(home / "dotfiles" / "config");
    // .config is a link into dotfiles, so ".." after it resolves inside dotfiles, not inside home.
    std::filesystem::create_directory_symlink("dotfiles/config", home / ".config");
    const auto given = home / ".config" / ".." / ".local" / "share" / "Talvoro";

    // It returns the folders it made, here .local, share and Talvoro, with the last one spelled as
    // given, through the link.
    const auto made = createPrivateDirectories(given);
    EXPECT_TRUE(std::filesystem::is_directory(home / "dotfiles" / ".local" / "share" / "Talvoro"));
    EXPECT_FALSE(std::filesystem::exists(home / ".local"));
    ASSERT_EQ(made.size(), 3u);
    EXPECT_EQ(made.back(), given);

    // Removing the returned folders while they are empty leaves dotfiles as it was before, holding
    // only config.
    removeFoldersWhileEmpty(made);
    EXPECT_EQ(folderEntries(home / "dotfiles"), (std::vector<std::string>{"config"}));
}

// Exactly 0700 under any umask: a wide one must not open the folders to
// others, nor a narrow one close them to their owner.
TEST(AtomicFile, PrivateFoldersWhateverTheUmask) {
    TempDataFolder folder;
    // The masks range from none at all to one that also clears the owner's write bit. Each must
    // still give exactly 0700.
    for (const mode_t mask : {0000, 0022, 0077, 0277}) {
        const auto top = folder.root() / ("umask-" + std::to_string(mask));
        // The umask is process-wide, so the previous mask is restored right after the call, before
        // anything else creates files.
        const mode_t previous = ::umask(mask);
        EXPECT_NO_THROW(createPrivateDirectories(top / "a" / "b"));
        ::umask(previous);
        for (const auto& path : {top, top / "a", top / "a" / "b"}) {
            struct stat info {};
            ASSERT_EQ(::stat(path.c_str(), &info), 0) << path;
            EXPECT_EQ(info.st_mode & 07777, 0700u) << path;
        }
    }
}

// What the base-directory convention says to ignore leaves the environment,
// so no library in the process reads it either; the rest stays as it was.
TEST(Paths, IgnoredBaseDirectoryValuesLeaveTheEnvironment) {
    // A kept value of nullptr means the variable must end up unset.
    struct Case {
        const char* name;
        const char* given;
        const char* kept; // nullptr: unset
    };
    // Single values that are empty or relative are unset, and absolute ones are kept. In the
    // lists, relative and empty entries are dropped and absolute entries are kept in order. A list
    // left with no entries is unset.
    const Case cases[] = {
        {"XDG_DATA_HOME", "relative/data", nullptr},
        {"XDG_CONFIG_HOME", "", nullptr},
        {"XDG_STATE_HOME", "./state", nullptr},
        {"XDG_CACHE_HOME", "/abs/cache", "/abs/cache"},
        {"XDG_RUNTIME_DIR", "run/user", nullptr},
        {"XDG_DATA_DIRS", "share:/usr/local/share::/usr/share", "/usr/local/share:/usr/share"},
        {"XDG_CONFIG_DIRS", "etc/xdg:", nullptr},
    };
    // The original values are saved before being overwritten and restored at the end, so later
    // tests see the environment as it was.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    for (const auto& c : cases) {
        const char* value = std::getenv(c.name);
        saved.emplace_back(c.name, value ? std::optional<std::string>(value) : std::nullopt);
        setenv(c.name, c.given, 1);
    }
    Paths::dropIgnoredBaseDirectories();
    for (const auto& c : cases) {
        const char* value = std::getenv(c.name);
        if (c.kept == nullptr) EXPECT_EQ(value, nullptr) << c.name << " = " << value;
        else EXPECT_STREQ(value, c.kept) << c.name;
    }
    // Lists of absolute entries stay as they are.
    setenv("XDG_DATA_DIRS", "/a:/b", 1);
    Paths::dropIgnoredBaseDirectories();
    EXPECT_STREQ(std::getenv("XDG_DATA_DIRS"), "/a:/b");
    for (const auto& [name, value] : saved) {
        if (value) setenv(name.c_str(), value->c_str(), 1);
        else unsetenv(name.c_str());
    }
}

TEST(ProcessLiveness, OwnProcessAndInvalidIds) {
    // The test's own pid is alive. Zero, -1 and the most negative 32-bit value are refused as ids.
    EXPECT_TRUE(isProcessAlive(getpid()));
    EXPECT_FALSE(isProcessAlive(0));
    EXPECT_FALSE(isProcessAlive(-1));
    EXPECT_FALSE(isProcessAlive(INT32_MIN));
    // The executable name is the test binary's own name.
    EXPECT_EQ(processExecutableName(getpid()), "core_tests");
    EXPECT_FALSE(processExecutableName(0));

    auto started = processStartTime(getpid());
    ASSERT_TRUE(started);
    const auto now = std::chrono::system_clock::now();
    // The start time must be no more than two seconds after now and no more than an hour before
    // it.
    EXPECT_LE(*started, now + std::chrono::seconds(2));
    EXPECT_GT(*started, now - std::chrono::hours(1));
}

TEST(ProcessLiveness, AnEndedProcessIsNotAlive) {
    // The child exits at once. The parent reaps it with waitpid, so no zombie entry remains under
    // that pid.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // After the reap, all three queries give nothing for the pid.
    EXPECT_FALSE(isProcessAlive(child));
    EXPECT_FALSE(processExecutableName(child));
    EXPECT_FALSE(processStartTime(child));
}

} // namespace
} // namespace talvoro
