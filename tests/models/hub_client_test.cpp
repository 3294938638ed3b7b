/*
 * Tests HubClient against the loopback hub. The tests cover file metadata, downloads through
 * redirects, resuming partial files, checksum and content checks, cleanup after failures, folder
 * permissions, stalled transfers, certificate trust, a disk that fills, and two processes sharing
 * one folder. Every test uses its own repository name, because the server's request log is shared
 * and requestsFor filters it by name. Repositories under "switch/" have their behaviour changed
 * while the test runs. failureOf returns the HubError instead of letting it escape, so tests can
 * compare both the diagnostic and the user message. Many checks inspect the ".incomplete" parts
 * the client leaves beside each target.
 */
#include "HubTestServer.h"
#include "Files.h"
#include "SmallDisk.h"
#include "TempFolder.h"
#include "models/HubClient.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <spawn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

// environ is passed to posix_spawn so that the child processes inherit the no_proxy variables that
// running() set.
extern char** environ;

namespace talvoro::test {
namespace {

namespace fs = std::filesystem;
using test::folderTree;
using test::readFile;
using test::TempFolder;
using test::writeFile;
using models::HubClient;
using models::HubError;
using models::HubSettings;

// The error an action ends with, both its texts, or none.
std::optional<HubError> failureOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const HubError& error) {
        // Only HubError is caught here; any other exception still fails the test.
        return error;
    }
    return std::nullopt;
}

std::string diagnosticOf(const std::function<void()>& action) {
    const auto failure = failureOf(action);
    // "no error" lets an action that unexpectedly succeeds fail an equality check with a readable
    // value.
    return failure ? failure->diagnostic() : "no error";
}

int countRequests(const std::vector<HubRequest>& requests, const std::string& method, const std::string& pathPart) {
    return static_cast<int>(std::count_if(requests.begin(), requests.end(), [&](const HubRequest& r) {
        return r.method == method && r.path.find(pathPart) != std::string::npos;
    }));
}

// A download folder that exists, inside a temporary folder of its own: the
// client keeps its lock file beside the folder, and that goes with it.
fs::path downloadFolder(const TempFolder& temp) {
    const fs::path folder = temp.path() / "model";
    fs::create_directory(folder);
    return folder;
}

bool hasLeftovers(const fs::path& folder) {
    if (!fs::exists(folder)) return false; // a download that kept nothing removes its folder
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".incomplete") return true;
    return false;
}

class HubClientTest : public ::testing::Test {
protected:
    // server must be declared before client: members are initialised in declaration order, and the
    // client is built from the server's settings.
    HubTestServer server = HubTestServer::running();
    HubClient client{server.settings()};
};

TEST_F(HubClientTest, FileInfoTakesTheLinkedSizeAndHashOfLargeFilesAndOnlyTheSizeOfSmallOnes) {
    auto large = client.fileInfo("good/info", "model.safetensors");
    ASSERT_TRUE(large.size.has_value());
    // Expects 1536 KiB plus 123 bytes, which is 1572987, the size the hub announces for this
    // weights file.
    EXPECT_EQ(*large.size, 1536 * 1024 + 123);
    ASSERT_TRUE(large.sha256.has_value());
    // Expects 64 hex characters, which are the 32 bytes of a SHA-256 digest.
    EXPECT_EQ(large.sha256->size(), 64u);

    // A small file's ETag is a git object id, not a SHA-256: no checksum.
    auto small = client.fileInfo("good/info", "config.json");
    ASSERT_TRUE(small.size.has_value());
    EXPECT_GT(*small.size, 0);
    EXPECT_FALSE(small.sha256.has_value());

    // A 404 for an unknown repository is reported with the file's name and the status.
    EXPECT_EQ(diagnosticOf([&] { client.fileInfo("nosuchorg/info", "config.json"); }),
              "httpStatus(file: \"config.json\", status: 404)");
}

TEST_F(HubClientTest, DownloadsEveryFileThroughTheRedirectWithConfigLastAndProgressRisingToOne) {
    TempFolder scratch("talvoro-hub-good");
    const fs::path destination = scratch.path() / "whisper-small";
    std::vector<double> progress;
    // config.json comes first in the list, yet must be fetched last.
    auto result = client.download("good/full", {"config.json", "model.safetensors", "tokenizer.json", "generation_config.json"},
                                  destination, [&](double f) { progress.push_back(f); });
    EXPECT_EQ(result, destination);

    auto info = client.fileInfo("good/full", "model.safetensors");
    EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(destination / "model.safetensors")), *info.size);
    EXPECT_EQ(sha256OfFile(destination / "model.safetensors"), *info.sha256);
    for (const auto& file : checkpointFiles()) EXPECT_TRUE(fs::is_regular_file(destination / file)) << file;
    EXPECT_FALSE(hasLeftovers(destination));

    auto requests = server.requestsFor("good/full");
    std::vector<std::string> gets;
    for (const auto& r : requests)
        if (r.method == "GET") gets.push_back(r.path);
    ASSERT_FALSE(gets.empty());
    // The last GET names config.json, so config.json was fetched after every other file.
    EXPECT_THAT(gets.back(), ::testing::HasSubstr("/config.json"));
    // Exactly one GET reached the /cdn/ path of the weights, showing that the hub's answer led
    // there and the client followed it once.
    EXPECT_EQ(countRequests(requests, "GET", "/cdn/good/full/model.safetensors"), 1) << "the redirect was not followed";
    // No HEAD request went to /cdn/, so the size and hash came from the hub's own answer.
    EXPECT_EQ(countRequests(requests, "HEAD", "/cdn/"), 0) << "the storage host was asked for what the hub said";

    ASSERT_GE(progress.size(), 3u);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    // Being sorted with no equal neighbours means the progress rose strictly. It must reach 1.0
    // exactly once, as the final value.
    EXPECT_EQ(std::adjacent_find(progress.begin(), progress.end()), progress.end()) << "a value was repeated";
    EXPECT_EQ(progress.back(), 1.0);
    EXPECT_EQ(std::count(progress.begin(), progress.end(), 1.0), 1);
    EXPECT_GE(progress.front(), 0.0);
}

TEST_F(HubClientTest, ARenamedRepositorysRelativeRedirectIsFollowed) {
    TempFolder temp("talvoro-hub-moved");
    const fs::path scratch = downloadFolder(temp);
    client.download("moved/renamed", checkpointFiles(), scratch);
    auto info = client.fileInfo("good/renamed", "model.safetensors");
    // The weights fetched through moved/renamed must match the hash announced by good/renamed,
    // which shows the relative redirect led there.
    EXPECT_EQ(sha256OfFile(scratch / "model.safetensors"), *info.sha256);
    EXPECT_TRUE(fs::is_regular_file(scratch / "config.json"));
}

TEST_F(HubClientTest, ASecondDownloadOfACompleteFolderFetchesNothing) {
    TempFolder temp("talvoro-hub-again");
    const fs::path scratch = downloadFolder(temp);
    client.download("good/again", checkpointFiles(), scratch);
    auto before = server.requestsFor("good/again");
    std::vector<double> progress;
    client.download("good/again", checkpointFiles(), scratch, [&](double f) { progress.push_back(f); });
    auto after = server.requestsFor("good/again");
    // The second call made no new GET: the complete folder was recognised from disk, and progress
    // reports a single 1.0.
    EXPECT_EQ(countRequests(after, "GET", "/"), countRequests(before, "GET", "/"));
    EXPECT_EQ(progress, std::vector<double>{1.0});
}

TEST_F(HubClientTest, AMissingFileFailsWithItsStatusAndConfigIsNeverFetched) {
    TempFolder temp("talvoro-hub-404");
    const fs::path scratch = downloadFolder(temp);
    // A config.json left by an older download must not make the folder look complete.
    writeFile(scratch / "config.json", readFile(fs::path(HUB_TEST_STATE_DIR) / "cert.pem"));
    EXPECT_EQ(diagnosticOf([&] { client.download("missing/x", checkpointFiles(), scratch); }),
              "httpStatus(file: \"tokenizer.json\", status: 404)");
    // The failed download removed the stale config.json, so the folder cannot pass as complete.
    EXPECT_FALSE(fs::exists(scratch / "config.json"));
    EXPECT_EQ(countRequests(server.requestsFor("missing/x"), "GET", "/config.json"), 0);
}

// A failed download takes back the folders and the lock file it made, and
// only those: what was there before stays, empty or not.
TEST_F(HubClientTest, AnUnreachableHubLeavesNoFolderNorLockFileItMade) {
    TempFolder scratch("talvoro-hub-offline");
    const fs::path folder = scratch.path() / "models" / "repo";
    HubSettings offline = server.settings();
    offline.endpoint = "https://127.0.0.1:1"; // nothing listens there
    // A single attempt keeps each failing case quick.
    offline.transferAttempts = 1;
    const std::vector<std::pair<std::string, std::function<void()>>> before = {
        {"nothing", [] {}},
        {"the parent", [&] { fs::create_directories(folder.parent_path()); }},
        {"the empty folder", [&] { fs::create_directories(folder); }},
        {"the lock file", [&] { writeFile(scratch.path() / "models" / "repo.lock", ""); }},
        {"a part and the user's file", [&] {
             writeFile(folder / "model.safetensors.incomplete", "part");
             writeFile(scratch.path() / "models" / "notes.txt", "mine");
         }},
    };
    // Each case starts from a fresh models folder, builds one starting state, and snapshots the
    // whole scratch tree. After the failed download the tree must be identical, so the client may
    // remove only what it created itself.
    for (const auto& [name, make] : before) {
        SCOPED_TRACE(name);
        fs::remove_all(scratch.path() / "models");
        make();
        const auto expected = folderTree(scratch.path());
        EXPECT_THAT(diagnosticOf([&] { HubClient(offline).download("good/small", checkpointFiles(), folder); }),
                    ::testing::StartsWith("transferFailed("));
        EXPECT_EQ(folderTree(scratch.path()), expected);
    }
    // The next attempt, online, takes the lock anew and completes.
    client.download("good/small", checkpointFiles(), folder);
    EXPECT_TRUE(fs::exists(folder / "config.json"));
}

TEST_F(HubClientTest, ABodyCutOffMidwayIsResumedWithARangeRequest) {
    TempFolder temp("talvoro-hub-truncated");
    const fs::path scratch = downloadFolder(temp);
    client.download("truncated/once", checkpointFiles(), scratch);
    auto info = client.fileInfo("truncated/once", "model.safetensors");
    EXPECT_EQ(sha256OfFile(scratch / "model.safetensors"), *info.sha256);

    auto requests = server.requestsFor("truncated/once");
    bool resumed = std::any_of(requests.begin(), requests.end(), [](const HubRequest& r) {
        // A resume is a /cdn/ request whose byte range is anything other than "bytes=0-", that is,
        // one starting past the first byte.
        return r.path.find("/cdn/") != std::string::npos && r.range.rfind("bytes=", 0) == 0 && r.range != "bytes=0-";
    });
    EXPECT_TRUE(resumed) << "the second fetch did not ask for the rest only";
}

TEST_F(HubClientTest, APartLeftByAnEarlierRunIsResumedAndAServerIgnoringRangeStillGivesTheRightFile) {
    // The second server ignores the Range header and sends the whole file.
    for (const std::string repository : {"good/resume", "norange/resume"}) {
        SCOPED_TRACE(repository);
        // The folder name takes the part before the slash, "good" or "norange".
        TempFolder temp("talvoro-hub-resume-" + repository.substr(0, repository.find('/')));
        const fs::path scratch = downloadFolder(temp);
        // The synthetic file depends only on the repository's name.
        TempFolder ownTemp("talvoro-hub-own");
        const fs::path own = downloadFolder(ownTemp);
        // A complete copy in a separate folder supplies the expected bytes, since the synthetic
        // file depends only on the repository's name.
        client.download(repository, {"model.safetensors"}, own);
        const std::string ownBytes = readFile(own / "model.safetensors");
        // Writing half the bytes as a part stands in for an earlier run that was interrupted.
        writeFile(scratch / "model.safetensors.incomplete", ownBytes.substr(0, ownBytes.size() / 2));

        client.download(repository, {"model.safetensors"}, scratch);
        EXPECT_EQ(readFile(scratch / "model.safetensors"), ownBytes);
        EXPECT_FALSE(hasLeftovers(scratch));
        auto requests = server.requestsFor(repository);
        // For a 1000-byte file, the part holds 500 bytes and the client must ask for "bytes=500-".
        // The norange server sends the whole file instead, and the result must still be exact.
        const std::string asked = "bytes=" + std::to_string(ownBytes.size() / 2) + "-";
        EXPECT_TRUE(std::any_of(requests.begin(), requests.end(), [&](const HubRequest& r) { return r.range == asked; }));
    }
}

TEST_F(HubClientTest, AChecksumMismatchFailsAndLeavesNothingToResumeFrom) {
    TempFolder temp("talvoro-hub-badsum");
    const fs::path scratch = downloadFolder(temp);
    EXPECT_EQ(diagnosticOf([&] { client.download("badsum/x", checkpointFiles(), scratch); }),
              "checksumMismatch(file: \"model.safetensors\")");
    // A file that fails its checksum is neither installed nor kept as a part, so a later run
    // starts from zero rather than resuming from corrupt bytes.
    EXPECT_FALSE(fs::exists(scratch / "model.safetensors"));
    EXPECT_FALSE(fs::exists(scratch / "config.json"));
    EXPECT_FALSE(hasLeftovers(scratch));
}

TEST_F(HubClientTest, ADamagedPartOnDiskIsFetchedAgainFromZeroInTheSameCall) {
    TempFolder temp("talvoro-hub-damaged");
    const fs::path scratch = downloadFolder(temp);
    auto info = client.fileInfo("good/damaged", "model.safetensors");
    // A 1000-byte part of 'x' bytes cannot pass the checksum once resumed, so the client must
    // fetch the file again from zero within the same call.
    writeFile(scratch / "model.safetensors.incomplete", std::string(1000, 'x'));
    client.download("good/damaged", checkpointFiles(), scratch);
    EXPECT_EQ(sha256OfFile(scratch / "model.safetensors"), *info.sha256);
    EXPECT_FALSE(hasLeftovers(scratch));
    const auto requests = server.requestsFor("good/damaged");
    // Expects two GETs for the weights: the resume from byte 1000, then the whole file.
    EXPECT_EQ(countRequests(requests, "GET", "/cdn/good/damaged/model.safetensors"), 2)
        << "one resumed request, then one whole";
}

TEST_F(HubClientTest, FoldersMadeForModelsArePrivate) {
    TempFolder scratch("talvoro-hub-private");
    const fs::path destination = scratch.path() / "models" / "nested" / "whisper-small";
    client.download("good/private", checkpointFiles(), destination);
    // Every folder the download creates, the intermediate ones included, must have owner-only
    // permissions (0700).
    for (const auto& folder : {scratch.path() / "models", scratch.path() / "models" / "nested", destination})
        EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all) << folder;
}

// What a person meets behind a network filter, or from a hub gone wrong: a
// web page in place of each kind of file, a body that never ends, sizes no
// disk holds. Each fails naming the file, installs nothing, leaves no folder
// that looks complete and no part beyond the announced size; the same
// download then succeeds from that state once the hub serves the files.
struct Misbehaviour {
    std::string name;
    std::string behaviour;
    std::vector<std::string> misbehaving; // all files when empty
    std::vector<std::string> files;       // what the download asks for
    std::string diagnostic;               // how the diagnostic form starts
    std::string message;                  // a part of what a person reads
};

// gtest uses PrintTo to show the case's name when it prints a parameter.
void PrintTo(const Misbehaviour& misbehaviour, std::ostream* out) { *out << misbehaviour.name; }

std::string webPageMessage(const std::string& file) {
    return "The model hub answered \u201C" + file
           + "\u201D with a web page and not the model (a network filter or sign-in page may be in the way).";
}

std::string webPageDiagnostic(const std::string& file) {
    return "unexpectedContent(file: \"" + file + "\", reason: \"a web page\")";
}

// The checkpoint without its weights, where the weights play no part.
const std::vector<std::string> textFiles = {"tokenizer.json", "generation_config.json", "config.json"};

// Each case gives a server behaviour, the files it applies to, the files the download asks for,
// the expected start of the diagnostic, and a part of the user message. The endless-weights limit,
// 1572987, equals the announced size and is shown rounded as 1.6 MB. 4000000000000000 bytes is 4
// PB in decimal units.
const Misbehaviour misbehaviours[] = {
    {"WebPageForTheWeights", "web-page", {"model.safetensors"}, checkpointFiles(),
     webPageDiagnostic("model.safetensors"), webPageMessage("model.safetensors")},
    {"WebPageForTheTokenizer", "web-page", {"tokenizer.json"}, textFiles,
     webPageDiagnostic("tokenizer.json"), webPageMessage("tokenizer.json")},
    {"WebPageForTheSpeakerCheckpoint", "web-page", {"pytorch_model.bin"}, speakerFiles(),
     webPageDiagnostic("pytorch_model.bin"), webPageMessage("pytorch_model.bin")},
    {"WebPageForTheSpeakerConfiguration", "web-page", {"config.yaml"}, speakerFiles(),
     webPageDiagnostic("config.yaml"), webPageMessage("config.yaml")},
    {"EndlessWeights", "endless", {"model.safetensors"}, checkpointFiles(),
     "sizeExceeded(file: \"model.safetensors\", limit: 1572987)",
     "The model hub sent more than the announced 1.6 MB for \u201Cmodel.safetensors\u201D; the download was stopped."},
    {"EndlessTokenizer", "endless", {"tokenizer.json"}, textFiles,
     "sizeExceeded(file: \"tokenizer.json\", limit: ", "for \u201Ctokenizer.json\u201D; the download was stopped."},
    {"SizesBeyondTheDisk", "huge", {}, checkpointFiles(), "insufficientSpace(needed: 4000000000000000, available: ",
     "There is not enough free disk space for the model: it needs 4 PB, "},
};

// Derives from HubClientTest, so each parameterised case gets the same server and client members.
class MisbehavingHubTest : public HubClientTest, public ::testing::WithParamInterface<Misbehaviour> {};

TEST_P(MisbehavingHubTest, InstallsNothingAndALaterGoodDownloadSucceedsFromWhatItLeft) {
    const Misbehaviour& c = GetParam();
    // Each case gets its own repository, so setBehaviour affects only that case.
    const std::string repository = "switch/" + c.name;
    TempFolder temp("talvoro-hub-misbehaving");
    const fs::path destination = temp.path() / "model";
    server.setBehaviour(repository, c.behaviour, c.misbehaving);
    const auto failure = failureOf([&] { client.download(repository, c.files, destination); });
    ASSERT_TRUE(failure.has_value());
    EXPECT_THAT(failure->diagnostic(), ::testing::StartsWith(c.diagnostic));
    EXPECT_THAT(failure->userMessage(), ::testing::HasSubstr(c.message));

    // Nothing looks complete: the file the folder is judged by is not
    // there, nor is the one that came wrong.
    EXPECT_FALSE(fs::exists(destination / c.files.back()));
    for (const auto& file : c.misbehaving) EXPECT_FALSE(fs::exists(destination / file)) << file;
    // A "huge" download must be refused before anything is written, leaving the temporary folder
    // empty. The other behaviours may leave parts behind.
    if (c.behaviour == "huge") {
        EXPECT_TRUE(folderTree(temp.path()).empty()) << "a refused download wrote something";
    }

    // After the switch to "good", every part left behind must be no larger than the announced
    // size, so that a resume can continue from it.
    server.setBehaviour(repository, "good");
    std::vector<models::HubFileInfo> infos;
    for (const auto& file : c.files) infos.push_back(client.fileInfo(repository, file));
    for (size_t i = 0; i < c.files.size(); ++i) {
        const fs::path part = destination / (c.files[i] + ".incomplete");
        if (fs::exists(part)) {
            EXPECT_LE(static_cast<std::int64_t>(fs::file_size(part)), *infos[i].size) << c.files[i];
        }
    }
    // The same download into the same folder must now succeed from whatever was left. Hashes are
    // compared only where fileInfo gives one, which it does for large files.
    client.download(repository, c.files, destination);
    for (size_t i = 0; i < c.files.size(); ++i) {
        const fs::path file = destination / c.files[i];
        EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(file)), *infos[i].size) << file;
        if (infos[i].sha256) {
            EXPECT_EQ(sha256OfFile(file), *infos[i].sha256) << file;
        }
    }
    EXPECT_FALSE(hasLeftovers(destination));
}

INSTANTIATE_TEST_SUITE_P(Cases, MisbehavingHubTest, ::testing::ValuesIn(misbehaviours),
                         [](const auto& info) { return info.param.name; });

// A file in place of the announced size but not of its kind (a page saved
// by an older download) is no reason to skip it: it is fetched again.
TEST_F(HubClientTest, AFileInPlaceOfTheRightSizeButNotOfItsKindIsFetchedAgain) {
    TempFolder temp("talvoro-hub-in-place");
    const fs::path scratch = downloadFolder(temp);
    client.download("good/in-place", checkpointFiles(), scratch);
    const std::string tokenizer = readFile(scratch / "tokenizer.json");
    // The fake file has the real tokenizer's size: "<html>" followed by spaces. Only a check of
    // the content can tell it apart.
    writeFile(scratch / "tokenizer.json", "<html>" + std::string(tokenizer.size() - 6, ' '));
    const auto before = server.requestsFor("good/in-place");
    client.download("good/in-place", checkpointFiles(), scratch);
    EXPECT_EQ(readFile(scratch / "tokenizer.json"), tokenizer);
    const auto after = server.requestsFor("good/in-place");
    // Expects exactly one new tokenizer GET and no new /cdn/ GET, so only the bad file was fetched
    // again.
    EXPECT_EQ(countRequests(after, "GET", "/tokenizer.json") - countRequests(before, "GET", "/tokenizer.json"), 1);
    EXPECT_EQ(countRequests(after, "GET", "/cdn/") - countRequests(before, "GET", "/cdn/"), 0)
        << "the weights were in place and fine";
}

// Whatever lies in a file's place that is not a file (a folder with
// something in it, a FIFO, a link to a device) is replaced by the download
// rather than failing it on every attempt.
TEST_F(HubClientTest, SomethingThatIsNotAFileInAFilesPlaceIsReplaced) {
    TempFolder temp("talvoro-hub-not-a-file");
    const fs::path scratch = downloadFolder(temp);
    // model.safetensors becomes a non-empty folder, tokenizer.json a FIFO, and
    // generation_config.json a symlink to /dev/zero.
    writeFile(scratch / "model.safetensors" / "inside", "x");
    ASSERT_EQ(::mkfifo((scratch / "tokenizer.json").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", scratch / "generation_config.json");
    client.download("good/not-a-file", checkpointFiles(), scratch);
    TempFolder cleanTemp("talvoro-hub-clean");
    const fs::path clean = downloadFolder(cleanTemp);
    client.download("good/not-a-file", checkpointFiles(), clean);
    for (const std::string& file : checkpointFiles()) {
        // symlink_status inspects the entry itself, so a link that survived would fail this check.
        // Each file's contents are compared with those of a clean download.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(scratch / file))) << file;
        EXPECT_EQ(sha256OfFile(scratch / file), sha256OfFile(clean / file)) << file;
    }
    // Replacing the link must remove only the link, never the device it points to.
    EXPECT_TRUE(fs::exists("/dev/zero"));
}

// A disk that fills while the weights arrive, after the free space was
// measured: the message says so in words, the part stays no larger than
// the file for the resume, and once space is freed the download resumes
// where it stopped and completes.
TEST_F(HubClientTest, ADiskThatFillsMidwayIsNamedAndTheDownloadResumesOnceFreed) {
    TempFolder temp("talvoro-hub-disk-full");
    const fs::path mountPoint = temp.path() / "disk";
    test::SmallDisk disk(mountPoint, "4m");
    ASSERT_TRUE(disk.mounted()) << "mounting a tmpfs needs root, as the tests run in CI";
    const fs::path destination = mountPoint / "model";
    const fs::path part = destination / "model.safetensors.incomplete";
    std::atomic<bool> filled{false};
    // Polls every millisecond, for at most 20 seconds, until the part has bytes, then fills the
    // disk. This makes the failure happen while the weights' body is arriving, after the free
    // space was measured. The error_code overloads keep the polling from throwing while the file
    // appears.
    std::thread filler([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        std::error_code ec;
        while (std::chrono::steady_clock::now() < deadline && !(fs::exists(part, ec) && fs::file_size(part, ec) > 0))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        disk.fill();
        filled = true;
    });
    const auto failure = failureOf([&] { client.download("good/disk-full", checkpointFiles(), destination); });
    filler.join();
    ASSERT_TRUE(filled);
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->diagnostic(),
              "fileError(operation: \"write\", path: \"" + part.string() + "\", errno: 28)");
    EXPECT_THAT(failure->userMessage(), ::testing::HasSubstr("the disk is full"));
    const auto announced = *client.fileInfo("good/disk-full", "model.safetensors").size;
    ASSERT_TRUE(fs::exists(part));
    const auto kept = static_cast<std::int64_t>(fs::file_size(part));
    EXPECT_GT(kept, 0);
    // The part keeps what arrived, more than nothing and less than the whole file, for a later
    // resume.
    EXPECT_LT(kept, announced);
    EXPECT_FALSE(fs::exists(destination / "config.json"));

    disk.freeSpace();
    client.download("good/disk-full", checkpointFiles(), destination);
    EXPECT_EQ(sha256OfFile(destination / "model.safetensors"), *client.fileInfo("good/disk-full", "model.safetensors").sha256);
    const auto requests = server.requestsFor("good/disk-full");
    // The second run must ask for a range that starts at exactly the size of the kept part.
    const std::string resumed = "bytes=" + std::to_string(kept) + "-";
    EXPECT_TRUE(std::any_of(requests.begin(), requests.end(), [&](const HubRequest& r) { return r.range == resumed; }))
        << "the second download did not resume from the part";
}

TEST_F(HubClientTest, AStalledTransferIsAbandoned) {
    HubSettings settings = server.settings();
    // A transfer slower than 1000 bytes per second for one second counts as stalled. With a single
    // attempt, the stall ends the download.
    settings.lowSpeedBytesPerSecond = 1000;
    settings.lowSpeedSeconds = 1;
    settings.transferAttempts = 1;
    TempFolder temp("talvoro-hub-stall");
    const fs::path scratch = downloadFolder(temp);
    auto started = std::chrono::steady_clock::now();
    auto diagnostic = diagnosticOf([&] { HubClient(settings).download("stall/x", checkpointFiles(), scratch); });
    EXPECT_THAT(diagnostic, ::testing::StartsWith("transferFailed(file: \"model.safetensors\""));
    // 60 seconds bounds the whole run, far longer than the one-second stall window.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
    // What arrived stays for a later resume.
    EXPECT_TRUE(fs::exists(scratch / "model.safetensors.incomplete"));
    EXPECT_FALSE(fs::exists(scratch / "config.json"));
}

TEST_F(HubClientTest, AServerTheTrustedCertificatesDoNotVouchForIsRefused) {
    HubSettings settings = server.settings();
    settings.caBundle.clear();  // the system's store does not know the test certificate
    TempFolder scratch("talvoro-hub-untrusted");
    EXPECT_THAT(diagnosticOf([&] { HubClient(settings).fileInfo("good/untrusted", "config.json"); }),
                ::testing::StartsWith("transferFailed("));
    // With the certificate refused, no request reached the server's log.
    EXPECT_TRUE(server.requestsFor("good/untrusted").empty());
}

TEST_F(HubClientTest, TwoProcessesDownloadingOneFolderFetchEachFileOnce) {
    TempFolder scratch("talvoro-hub-two-processes");
    const fs::path destination = scratch.path() / "whisper-medium";
    std::vector<pid_t> children;
    for (int i = 0; i < 2; ++i) {
        // The program path also serves as argv[0], followed by the four arguments that hub_fetch's
        // usage expects.
        std::vector<std::string> args = {HUB_FETCH_PROGRAM, server.endpoint(), server.certificate().string(), "good/twoproc",
                                         destination.string()};
        std::vector<char*> argv;
        // The char pointers point into `args`, which lives until after the spawn.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, HUB_FETCH_PROGRAM, nullptr, nullptr, argv.data(), environ), 0);
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    auto requests = server.requestsFor("good/twoproc");
    // Across both processes, the weights and config.json were each fetched only once.
    EXPECT_EQ(countRequests(requests, "GET", "/cdn/good/twoproc/model.safetensors"), 1);
    EXPECT_EQ(countRequests(requests, "GET", "/config.json"), 1);
    auto info = client.fileInfo("good/twoproc", "model.safetensors");
    EXPECT_EQ(sha256OfFile(destination / "model.safetensors"), *info.sha256);
}

} // namespace
} // namespace talvoro::test
