// Model downloads through the real hub client, against the loopback hub.
#include "HubTestServer.h"
#include "TempDataFolder.h"
#include "core/Defaults.h"
#include "models/ModelStore.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <future>

namespace talvoro::test {
namespace {

namespace fs = std::filesystem;
namespace ModelStore = models::ModelStore;
using models::WhisperModelTier;

class ModelStoreDownloadTest : public ::testing::Test {
protected:
    test::TempDataFolder data;
    HubTestServer server = HubTestServer::running();
};

TEST_F(ModelStoreDownloadTest, TwoCallersShareOneFetchIntoTheVariantFolderWhichIsThenRemembered) {
    std::vector<double> progress;
    std::promise<void> started;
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
    started.get_future().wait();
    bool joinerProgressed = false;
    const fs::path joined = ModelStore::download(WhisperModelTier::small, [&](double) { joinerProgressed = true; },
                                                    ModelStore::hubFetcher(server.settings()));
    const fs::path folder = first.get();

    EXPECT_EQ(folder, ModelStore::downloadBase() / "hub" / "openai" / "whisper" / "whisper-small");
    EXPECT_EQ(joined, folder);
    EXPECT_FALSE(joinerProgressed);
    EXPECT_TRUE(ModelStore::isDownloaded(WhisperModelTier::small));
    EXPECT_EQ(Defaults::string("whisper.modelFolder.small"), folder.string());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.back(), 1.0);

    auto requests = server.requestsFor("openai/whisper-small");
    EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                            [](const HubRequest& r) { return r.method == "GET" && r.path.find("/cdn/") != std::string::npos; }),
              1);
    EXPECT_GT(*ModelStore::sizeOnDisk(WhisperModelTier::small), 1536 * 1024);
}

} // namespace
} // namespace talvoro::test
