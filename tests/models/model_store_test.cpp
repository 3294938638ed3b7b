/*
 * Tests ModelStore against a temporary data folder. They cover the folder layout, what makes a
 * Whisper tier or the diarizer complete on disk, how a found folder is remembered under a Defaults
 * key, and size and deletion. Downloads are run through injected fetchers instead of the network:
 * plain lambdas, or ScriptedFetcher, which writes model files and can park on a gate. Parking lets
 * a test hold one download open while a second caller joins it, cancels, or shares its failure.
 * The helpers remembered and makeModelFolder read the stored key and build a complete or
 * deliberately incomplete model folder.
 */
#include "models/ModelStore.h"

#include "Gates.h"
#include "Files.h"
#include "TempDataFolder.h"
#include "core/Defaults.h"
#include "models/HubClient.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace talvoro::models {
namespace {

namespace fs = std::filesystem;
using test::TempDataFolder;
using test::writeFile;

// Reads the Defaults key for a tier, e.g. "whisper.modelFolder.small". It is empty when nothing is
// remembered.
std::optional<std::string> remembered(WhisperModelTier tier) {
    return Defaults::string("whisper.modelFolder." + std::string(rawValue(tier)));
}

// Writes each required entry as a 10-byte file. The entry named by skip is left out, which makes
// the folder incomplete.
void makeModelFolder(const fs::path& folder, const std::string& skip = "") {
    fs::create_directories(folder);
    for (const char* entry : ModelStore::requiredEntries)
        if (entry != skip) writeFile(folder / entry, std::string(10, 'w'));
}

class ModelStoreTest : public ::testing::Test {
protected:
    TempDataFolder data;
    // Initialised after data, so the path lies under the temporary folder.
    fs::path repo = ModelStore::repositoryFolder();
};

TEST_F(ModelStoreTest, FoldersFollowTheDataFolder) {
    // The base is <root>/data/Talvoro/Models.
    EXPECT_EQ(ModelStore::downloadBase(), data.root() / "data" / "Talvoro" / "Models");
    EXPECT_EQ(repo, ModelStore::downloadBase() / "hub" / "openai" / "whisper");
    // The variant folder uses the raw value large-v3_turbo, not the hyphenated hub repository
    // name.
    EXPECT_EQ(ModelStore::variantFolder(WhisperModelTier::largeV3Turbo), repo / "whisper-large-v3_turbo");
    EXPECT_FALSE(fs::exists(ModelStore::downloadBase())) << "asking for the folder must create nothing";
    EXPECT_EQ(ModelStore::diarizerFolder(),
              ModelStore::downloadBase() / "hub" / "pyannote" / "wespeaker-voxceleb-resnet34-LM");
    EXPECT_FALSE(ModelStore::diarizerModelsDownloaded());
}

// The speaker model counts as present only with both pytorch_model.bin and config.yaml as files.
TEST_F(ModelStoreTest, TheDiarizerFolderIsCompleteOnlyWithBothFiles) {
    const fs::path folder = ModelStore::diarizerFolder();
    struct Case {
        const char* name;
        std::vector<std::string> files;
        bool complete;
    };
    const std::vector<Case> cases = {
        {"nothing", {}, false},
        {"only the checkpoint", {"pytorch_model.bin"}, false},
        {"only the configuration", {"config.yaml"}, false},
        {"an interrupted checkpoint", {"pytorch_model.bin.incomplete", "config.yaml"}, false},
        {"both", {"pytorch_model.bin", "config.yaml"}, true},
    };
    for (const Case& c : cases) {
        fs::remove_all(folder);
        fs::create_directories(folder);
        for (const auto& f : c.files) writeFile(folder / f, "x");
        EXPECT_EQ(ModelStore::diarizerModelsDownloaded(), c.complete) << c.name;
    }
    // A folder where the checkpoint should be is no checkpoint.
    fs::remove_all(folder);
    // Unlike the Whisper entries tested below, a directory in the checkpoint's place makes the
    // folder incomplete.
    fs::create_directories(folder / "pytorch_model.bin");
    writeFile(folder / "config.yaml", "x");
    EXPECT_FALSE(ModelStore::diarizerModelsDownloaded());
}

TEST_F(ModelStoreTest, TheDiarizerDownloadsOnceWithProgressAndAnIncompleteOneIsRetried) {
    std::atomic<int> fetches{0};
    bool complete = false;
    // Always writes the checkpoint, but writes config.yaml only once `complete` is set, so the
    // first call leaves an incomplete folder.
    const ModelStore::DiarizerFetcher fetcher = [&](const fs::path& folder, const DownloadProgress& progress) {
        ++fetches;
        fs::create_directories(folder);
        writeFile(folder / "pytorch_model.bin", "weights");
        if (progress) progress(0.5);
        if (complete) writeFile(folder / "config.yaml", "model: {}");
        if (progress) progress(1.0);
        return folder;
    };
    std::vector<double> seen;
    // Progress is still forwarded, but the folder left behind is incomplete, so the call throws
    // ModelStoreError.
    EXPECT_THROW(ModelStore::downloadDiarizerModels([&](double f) { seen.push_back(f); }, fetcher), ModelStoreError);
    EXPECT_FALSE(ModelStore::diarizerModelsDownloaded());
    EXPECT_EQ(seen, (std::vector<double>{0.5, 1.0}));

    complete = true;
    EXPECT_EQ(ModelStore::downloadDiarizerModels({}, fetcher), ModelStore::diarizerFolder());
    EXPECT_TRUE(ModelStore::diarizerModelsDownloaded());
    // Two fetches: the failed first attempt is not taken as done.
    EXPECT_EQ(fetches.load(), 2);
    // Complete on disk: no fetch at all.
    EXPECT_EQ(ModelStore::downloadDiarizerModels({}, fetcher), ModelStore::diarizerFolder());
    EXPECT_EQ(fetches.load(), 2);
}

TEST_F(ModelStoreTest, AFailedDiarizerDownloadSaysWhatWasNeededAndWhy) {
    // Fails the way a hub transfer would. The resulting ModelStoreError puts an explanation in
    // front of the hub's message and passes the hub's diagnostic through unchanged.
    const ModelStore::DiarizerFetcher offline = [](const fs::path&, const DownloadProgress&) -> fs::path {
        throw models::HubError("Could not download \u201Cconfig.yaml\u201D: Could not resolve host.",
                                "transferFailed(file: \"config.yaml\", reason: \"Could not resolve host\")");
    };
    try {
        ModelStore::downloadDiarizerModels({}, offline);
        FAIL() << "no error";
    } catch (const ModelStoreError& error) {
        EXPECT_EQ(error.userMessage(),
                  "Speaker detection needs a one-time download of its model before the first transcription, and the "
                  "download could not be made: Could not download \u201Cconfig.yaml\u201D: Could not resolve host.");
        EXPECT_EQ(error.diagnostic(), "transferFailed(file: \"config.yaml\", reason: \"Could not resolve host\")");
    }
}

TEST_F(ModelStoreTest, NothingOnDiskMeansNotDownloadedAndNothingToDelete) {
    // With nothing on disk, every tier reports absence, and deleting it does not throw or leave a
    // key.
    for (WhisperModelTier tier : allWhisperModelTiers) {
        EXPECT_FALSE(ModelStore::downloadedFolder(tier));
        EXPECT_FALSE(ModelStore::isDownloaded(tier));
        EXPECT_FALSE(ModelStore::sizeOnDisk(tier));
        EXPECT_NO_THROW(ModelStore::deleteModel(tier));
        EXPECT_FALSE(remembered(tier));
    }
}

// A complete remembered folder outside the repository wins over a complete one inside it, and the
// key is kept.
TEST_F(ModelStoreTest, ACompleteRememberedFolderWinsWhereverItLies) {
    const fs::path elsewhere = data.root() / "elsewhere" / "my-model";
    makeModelFolder(elsewhere);
    makeModelFolder(repo / "whisper-small");
    Defaults::set("whisper.modelFolder.small", elsewhere.string());
    EXPECT_EQ(ModelStore::downloadedFolder(WhisperModelTier::small), elsewhere);
    EXPECT_EQ(remembered(WhisperModelTier::small), elsewhere.string());
}

TEST_F(ModelStoreTest, AnIncompleteRememberedFolderIsReplacedByACompleteOneFound) {
    const fs::path stale = data.root() / "stale" / "whisper-small";
    // The stale folder lacks tokenizer.json.
    makeModelFolder(stale, "tokenizer.json");
    Defaults::set("whisper.modelFolder.small", stale.string());
    EXPECT_FALSE(ModelStore::isDownloaded(WhisperModelTier::small));
    EXPECT_EQ(remembered(WhisperModelTier::small), stale.string()) << "an unfound model leaves the key alone";

    makeModelFolder(repo / "whisper-small");
    // Once a complete folder exists in the repository, it is returned and replaces the stale key.
    EXPECT_EQ(ModelStore::downloadedFolder(WhisperModelTier::small), repo / "whisper-small");
    EXPECT_EQ(remembered(WhisperModelTier::small), (repo / "whisper-small").string());
}

TEST_F(ModelStoreTest, EachRequiredEntryIsNeededAndAnyKindOfItemCounts) {
    // Each required entry is left out in turn; any single gap makes the tier absent.
    for (const char* missing : ModelStore::requiredEntries) {
        SCOPED_TRACE(missing);
        fs::remove_all(repo);
        makeModelFolder(repo / "whisper-medium", missing);
        EXPECT_FALSE(ModelStore::isDownloaded(WhisperModelTier::medium));
    }
    // A folder where a file is expected still exists.
    fs::remove(repo / "whisper-medium" / "model.safetensors");
    fs::remove(repo / "whisper-medium" / "config.json");
    // For Whisper entries a directory in place of a file still counts, so the tier is present.
    fs::create_directories(repo / "whisper-medium" / "model.safetensors");
    writeFile(repo / "whisper-medium" / "config.json", "{}");
    EXPECT_TRUE(ModelStore::isDownloaded(WhisperModelTier::medium));
}

// A folder matches a tier when its name ends with the tier's raw value. whisper-small-old and
// whisper-small.lock end with other text, so small stays absent. The turbo folder ends with
// large-v3_turbo, not large-v3.
TEST_F(ModelStoreTest, TheSuffixMustBeTheWholeRawValue) {
    makeModelFolder(repo / "whisper-large-v3");
    makeModelFolder(repo / "openai_whisper-large-v3_turbo");
    makeModelFolder(repo / "whisper-small-old");  // does not end with the raw value
    writeFile(repo / "whisper-small.lock", "");
    EXPECT_EQ(ModelStore::downloadedFolder(WhisperModelTier::largeV3), repo / "whisper-large-v3");
    EXPECT_EQ(ModelStore::downloadedFolder(WhisperModelTier::largeV3Turbo), repo / "openai_whisper-large-v3_turbo");
    EXPECT_FALSE(ModelStore::isDownloaded(WhisperModelTier::small));
}

// Three complete candidates, one hidden. The expected winner is whatever directory_iterator yields
// first on this filesystem, and that folder becomes the remembered key.
TEST_F(ModelStoreTest, TheFirstCompleteFolderInListingOrderWinsAndIsRemembered) {
    makeModelFolder(repo / "a-whisper-medium");
    makeModelFolder(repo / "b-whisper-medium");
    makeModelFolder(repo / ".hidden-whisper-medium");
    fs::path firstListed;
    for (const auto& entry : fs::directory_iterator(repo)) {
        firstListed = entry.path();
        break;
    }
    EXPECT_EQ(ModelStore::downloadedFolder(WhisperModelTier::medium), firstListed);
    EXPECT_EQ(remembered(WhisperModelTier::medium), firstListed.string());
}

// Hidden and nested files are counted too: 1000 + 234 + 6 = 1240. The other required entries stay
// empty.
TEST_F(ModelStoreTest, SizeOnDiskAddsEveryFileBelowTheFolder) {
    const fs::path folder = repo / "whisper-small";
    fs::create_directories(folder);
    for (const char* entry : ModelStore::requiredEntries) writeFile(folder / entry, "");
    // A complete folder of empty files reports 0 rather than an empty optional.
    EXPECT_EQ(ModelStore::sizeOnDisk(WhisperModelTier::small), 0) << "empty files weigh 0, not nothing";

    writeFile(folder / "model.safetensors", std::string(1000, 'm'));
    writeFile(folder / "nested" / "deeper" / "extra.bin", std::string(234, 'x'));
    writeFile(folder / ".hidden", std::string(6, 'h'));
    EXPECT_EQ(ModelStore::sizeOnDisk(WhisperModelTier::small), 1240);
}

TEST_F(ModelStoreTest, DeleteRemovesTheFolderAndTheKeyButNothingElse) {
    makeModelFolder(repo / "whisper-small");
    makeModelFolder(repo / "whisper-medium");
    ASSERT_TRUE(ModelStore::isDownloaded(WhisperModelTier::small));
    ASSERT_TRUE(remembered(WhisperModelTier::small));
    ModelStore::deleteModel(WhisperModelTier::small);
    EXPECT_FALSE(fs::exists(repo / "whisper-small"));
    EXPECT_FALSE(remembered(WhisperModelTier::small));
    EXPECT_FALSE(ModelStore::isDownloaded(WhisperModelTier::small));
    EXPECT_TRUE(ModelStore::isDownloaded(WhisperModelTier::medium));
}

// A fetcher that writes the model files, optionally after the test opens
// its gate.
class ScriptedFetcher {
public:
    // Counts fetcher invocations; atomic because downloads call it from worker threads.
    std::atomic<int> calls{0};
    // Passed to makeModelFolder, so this entry is left out of the written folder.
    std::string skipEntry;
    // When set, the fetch throws ModelStoreError with this text as its diagnostic, after reporting
    // 0.5.
    std::optional<std::string> failure;
    // When true, each fetch blocks on the gate after its first progress report until release().
    bool waitForRelease = false;

    // Lets the test hold back until a fetch has reached the gate.
    bool waitUntilEntered() const { return gates_.waitUntilReached(gate); }
    void release() { gates_.open(gate); }

    ModelFetcher fetcher() {
        // Captures this, so the ScriptedFetcher must outlive every download using it. The order
        // is: report 0.5, wait at the gate, then either throw or write the folder and report 1.0.
        return [this](WhisperModelTier, const fs::path& folder, const DownloadProgress& progress) {
            ++calls;
            if (progress) progress(0.5);
            if (waitForRelease) gates_.wait(gate);
            if (failure) throw ModelStoreError("scripted failure", *failure);
            makeModelFolder(folder, skipEntry);
            if (progress) progress(1.0);
            return folder;
        };
    }

private:
    // One gate shared by every fetch from this instance, so release() frees all of them at once.
    static constexpr const char* gate = "fetch";
    test::Gates gates_;
};

TEST_F(ModelStoreTest, TwoConcurrentDownloadsOfATierShareOneFetchAndOnlyTheFirstSeesProgress) {
    ScriptedFetcher script;
    script.waitForRelease = true;
    std::vector<double> firstProgress, secondProgress;
    auto first = std::async(std::launch::async, [&] {
        return ModelStore::download(WhisperModelTier::small, [&](double f) { firstProgress.push_back(f); }, script.fetcher());
    });
    // The first call is parked inside the fetch before the second starts, so the second must join
    // it rather than start its own.
    ASSERT_TRUE(script.waitUntilEntered());
    std::atomic<bool> secondStarted{false};
    auto second = std::async(std::launch::async, [&] {
        secondStarted = true;
        return ModelStore::download(WhisperModelTier::small, [&](double f) { secondProgress.push_back(f); }, script.fetcher());
    });
    while (!secondStarted) std::this_thread::yield();
    // Nothing outside shows when a joiner is waiting, so a fixed delay stands in for that signal.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // let it reach the wait
    script.release();

    EXPECT_EQ(first.get(), repo / "whisper-small");
    EXPECT_EQ(second.get(), repo / "whisper-small");
    // One fetch for two callers. The starter saw both reports and the joiner saw none.
    EXPECT_EQ(script.calls.load(), 1);
    EXPECT_EQ(firstProgress, (std::vector<double>{0.5, 1.0}));
    EXPECT_TRUE(secondProgress.empty());
    EXPECT_EQ(remembered(WhisperModelTier::small), (repo / "whisper-small").string());
    // A download creates the base folder.
    EXPECT_TRUE(fs::is_directory(ModelStore::downloadBase()));
}

TEST_F(ModelStoreTest, ACancelledWaitForASharedDownloadEndsAtOnceAndTheDownloadGoesOn) {
    struct Case {
        const char* name;
        bool starterCancels;  // else the joiner cancels
    };
    for (const Case& c : {Case{"the starter cancels", true}, Case{"the joiner cancels", false}}) {
        SCOPED_TRACE(c.name);
        // Deleting first makes each case start without a model on disk.
        ModelStore::deleteModel(WhisperModelTier::small);
        ScriptedFetcher script;
        script.waitForRelease = true;
        std::atomic<int> starterProgress{0};
        std::stop_source starterStop, joinerStop;
        // Returns the path as a string, or the error's diagnostic, so success and cancellation
        // compare alike; a cancelled wait yields "cancelled".
        auto call = [&](std::stop_token stop, DownloadProgress progress) {
            try {
                return ModelStore::download(WhisperModelTier::small, progress, script.fetcher(), stop).string();
            } catch (const Error& error) {
                return error.diagnostic();
            }
        };
        auto starter = std::async(std::launch::async, call, starterStop.get_token(),
                                  DownloadProgress([&](double) { ++starterProgress; }));
        ASSERT_TRUE(script.waitUntilEntered());
        auto joiner = std::async(std::launch::async, call, joinerStop.get_token(), DownloadProgress());
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let it reach the wait

        auto& leaving = c.starterCancels ? starter : joiner;
        auto& staying = c.starterCancels ? joiner : starter;
        (c.starterCancels ? starterStop : joinerStop).request_stop();
        ASSERT_EQ(leaving.wait_for(std::chrono::milliseconds(500)), std::future_status::ready)
            << "a cancelled wait must end within half a second";
        EXPECT_EQ(leaving.get(), "cancelled");
        // The other caller is still waiting after 100 ms, because the fetch remains held at the
        // gate.
        EXPECT_EQ(staying.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
        // If the starter left, its count must not grow after this point.
        const int progressBeforeRelease = starterProgress.load();

        script.release();
        EXPECT_EQ(staying.get(), (repo / "whisper-small").string());
        EXPECT_EQ(script.calls.load(), 1);
        // The folder stays for later calls: nothing is fetched again.
        EXPECT_EQ(call({}, {}), (repo / "whisper-small").string());
        EXPECT_EQ(script.calls.load(), 1);
        // A starter that stays sees 0.5 and 1.0, which is 2. A starter that left stays at its
        // snapshot, since the 1.0 comes only after release.
        const int expectedProgress = c.starterCancels ? progressBeforeRelease : 2;
        EXPECT_EQ(starterProgress.load(), expectedProgress) << "no progress reaches a caller that left";
    }
}

// A complete folder on disk is returned at once, with no fetch and no progress.
TEST_F(ModelStoreTest, ATierAlreadyOnDiskIsNotFetchedAndReportsNoProgress) {
    makeModelFolder(repo / "whisper-medium");
    ScriptedFetcher script;
    bool progressed = false;
    EXPECT_EQ(ModelStore::download(WhisperModelTier::medium, [&](double) { progressed = true; }, script.fetcher()),
              repo / "whisper-medium");
    EXPECT_EQ(script.calls.load(), 0);
    EXPECT_FALSE(progressed);
}

// Skipping config.json gives a folder that fails the completeness check; the diagnostic names the
// tier's raw value.
TEST_F(ModelStoreTest, ADownloadLackingARequiredEntryFailsAndIsNotRemembered) {
    ScriptedFetcher script;
    script.skipEntry = "config.json";
    try {
        ModelStore::download(WhisperModelTier::largeV3, {}, script.fetcher());
        FAIL() << "an incomplete download was taken for a model";
    } catch (const ModelStoreError& error) {
        EXPECT_EQ(error.diagnostic(), "incompleteDownload(tier: \"large-v3\")");
    }
    EXPECT_FALSE(remembered(WhisperModelTier::largeV3));
    EXPECT_FALSE(ModelStore::isDownloaded(WhisperModelTier::largeV3));

    // The failed download is forgotten: the next call fetches again.
    ScriptedFetcher complete;
    // A fresh fetcher is called once, showing that the failure was neither cached nor remembered.
    EXPECT_EQ(ModelStore::download(WhisperModelTier::largeV3, {}, complete.fetcher()), repo / "whisper-large-v3");
    EXPECT_EQ(complete.calls.load(), 1);
}

// Both calls, the one that started the fetch and the one that joined, must end with the fetcher's
// own diagnostic, networkDown.
TEST_F(ModelStoreTest, AFailedFetchFailsTheCreatorAndEveryJoinerWithTheSameError) {
    ScriptedFetcher script;
    script.waitForRelease = true;
    script.failure = "networkDown";
    auto diagnostic = [&] {
        try {
            ModelStore::download(WhisperModelTier::medium, {}, script.fetcher());
        } catch (const Error& error) {
            return error.diagnostic();
        }
        return std::string("no error");
    };
    auto first = std::async(std::launch::async, diagnostic);
    ASSERT_TRUE(script.waitUntilEntered());
    auto second = std::async(std::launch::async, diagnostic);
    // Joiners are invisible from outside; give the second caller ample time
    // to reach its wait before the download ends.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    script.release();
    EXPECT_EQ(first.get(), "networkDown");
    EXPECT_EQ(second.get(), "networkDown");
    EXPECT_EQ(script.calls.load(), 1);
}

// A file at <root>/data/Talvoro blocks creating the base, so download throws before calling the
// fetcher.
TEST_F(ModelStoreTest, ADownloadBaseThatCannotBeCreatedFailsWithoutFetching) {
    // A file where the data folder's Talvoro folder must be.
    writeFile(data.root() / "data" / "Talvoro", "not a folder");
    ScriptedFetcher script;
    EXPECT_THROW(ModelStore::download(WhisperModelTier::small, {}, script.fetcher()), Error);
    EXPECT_EQ(script.calls.load(), 0);
}

} // namespace
} // namespace talvoro::models
