// Model downloads through the real hub client, against the loopback hub.
#include "HubTestServer.h"
#include "Files.h"
#include "TempDataFolder.h"
#include "core/TalvoroStore.h"
#include "core/Defaults.h"
#include "models/ModelStore.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <future>

namespace talvoro::test {
namespace {

namespace fs = std::filesystem;
namespace ModelStore = models::ModelStore;
using models::WhisperModelTier;

// Fixture for every download test here: a temporary data folder and a running loopback hub.
// Members are built in declaration order, so the data folder is in place before the hub starts.
class ModelStoreDownloadTest : public ::testing::Test {
protected:
    test::TempDataFolder data;
    HubTestServer server = HubTestServer::running();
};

TEST_F(ModelStoreDownloadTest, TwoCallersShareOneFetchIntoTheVariantFolderWhichIsThenRemembered) {
    std::vector<double> progress;
    std::promise<void> started;
    // The first caller runs on its own thread. Its progress callback fulfils `started` only on the
    // first report, because setting a std::promise twice throws.
    auto first = std::async(std::launch::async, [&] {
        bool signalled = false;
        return ModelStore::download(
            WhisperModelTier::small,
            [&](double f) {
                progress.push_back(f);
                if (!signalled) {
                    signalled = true;
                    started.set_value();
                }
            },
            ModelStore::hubFetcher(server.settings()));
    });
    // Waiting for that first report puts the second call after the shared fetch has begun.
    started.get_future().wait();
    bool joinerProgressed = false;
    const fs::path joined = ModelStore::download(WhisperModelTier::small, [&](double) { joinerProgressed = true; },
                                                    ModelStore::hubFetcher(server.settings()));
    const fs::path folder = first.get();

    // The layout is downloadBase/hub/openai/whisper/whisper-<raw value>, here whisper-small.
    EXPECT_EQ(folder, ModelStore::downloadBase() / "hub" / "openai" / "whisper" / "whisper-small");
    EXPECT_EQ(joined, folder);
    // A caller that joins a running download gets its folder but none of its progress.
    EXPECT_FALSE(joinerProgressed);
    EXPECT_TRUE(ModelStore::isDownloaded(WhisperModelTier::small));
    // Success stores the folder under whisper.modelFolder.<raw value>.
    EXPECT_EQ(Defaults::string("whisper.modelFolder.small"), folder.string());
    // Progress never goes down and ends at exactly 1.0.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.back(), 1.0);

    // Exactly one GET to a /cdn/ path for this repository shows that two callers caused a single
    // transfer.
    auto requests = server.requestsFor("openai/whisper-small");
    EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                            [](const HubRequest& r) { return r.method == "GET" && r.path.find("/cdn/") != std::string::npos; }),
              1);
    // 1536 * 1024 = 1,572,864 bytes; the model on disk must weigh more than that.
    EXPECT_GT(*ModelStore::sizeOnDisk(WhisperModelTier::small), 1536 * 1024);
}

// A hub that refuses: one answering 403 to everything, and a port where
// nothing listens.
std::vector<std::pair<std::string, models::HubSettings>> refusingHubs(const HubTestServer& server) {
    models::HubSettings forbidden = server.settings();
    forbidden.endpoint += "/refuse";
    models::HubSettings closed = server.settings();
    closed.endpoint = "https://127.0.0.1:1";
    // The closed port gets a single transfer attempt.
    closed.transferAttempts = 1;
    return {{"403", forbidden}, {"connection refused", closed}};
}

// What lay under the models folder before a refused download: nothing at
// all, empty folders of the layout, the user's own files, another tier's
// model, and a part of the small tier's checkpoint kept for resuming.
struct Before {
    // Label used in the failure trace.
    std::string name;
    // Builds the starting state; it runs after the data home has been wiped.
    std::function<void()> make;
};

std::vector<Before> startingPoints() {
    return {
        {"nothing", [] {}},
        {"the empty repository folder", [] { fs::create_directories(ModelStore::repositoryFolder()); }},
        {"an empty variant folder", [] { fs::create_directories(ModelStore::variantFolder(WhisperModelTier::small)); }},
        {"an empty speaker model folder", [] { fs::create_directories(ModelStore::diarizerFolder()); }},
        {"the user's file and another tier",
         [] {
             test::writeFile(ModelStore::downloadBase() / "notes.txt", "mine");
             // Writes every required entry, giving the medium tier a complete model that must
             // survive the refusal.
             for (const char* file : ModelStore::requiredEntries)
                 test::writeFile(ModelStore::variantFolder(WhisperModelTier::medium) / file, file);
             test::writeFile(ModelStore::repositoryFolder() / "whisper-medium.lock", "");
         }},
        {"a part kept for resuming",
         [] {
             // A 4096-byte partial checkpoint in the small tier's own variant folder.
             test::writeFile(ModelStore::variantFolder(WhisperModelTier::small) / "model.safetensors.incomplete",
                             std::string(4096, 'p'));
         }},
    };
}

// A refused download, of a Whisper tier or of the speaker model, leaves the
// data folder as it found it. (The data folder itself is the programs' home,
// made by whatever needs it first.)
TEST_F(ModelStoreDownloadTest, ARefusedDownloadTakesBackOnlyTheFoldersItMade) {
    // Each download kind runs against each refusing hub and each starting point: 2 × 2 × 6 = 24
    // cases.
    const std::vector<std::pair<std::string, std::function<void(const models::HubSettings&)>>> downloads = {
        {"whisper small", [](const models::HubSettings& hub) {
             ModelStore::download(WhisperModelTier::small, {}, ModelStore::hubFetcher(hub));
         }},
        {"speaker model", [](const models::HubSettings& hub) {
             ModelStore::downloadDiarizerModels({}, ModelStore::diarizerHubFetcher(hub));
         }},
    };
    for (const auto& [model, download] : downloads) {
        for (const auto& [refusal, settings] : refusingHubs(server)) {
            for (const Before& before : startingPoints()) {
                SCOPED_TRACE(model + ", " + refusal + ", " + before.name);
                // Wiping the data home first means each case holds only what its make() creates.
                fs::remove_all(data.dataHome());
                before.make();
                // The snapshot is taken after the setup and before the download. It must match
                // afterwards, so any folder the failed download created must be gone and
                // everything already there must remain.
                const auto expected = test::folderTree(TalvoroStore::appSupportDirectory());
                EXPECT_THROW(download(settings), Error);
                EXPECT_EQ(test::folderTree(TalvoroStore::appSupportDirectory()), expected);
            }
        }
    }
}

} // namespace
} // namespace talvoro::test
