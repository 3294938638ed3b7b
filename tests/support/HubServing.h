#pragma once
// How the loopback hub (scripts/hub-test-server) serves a repository. The hub
// reads the setting on each request, so a test switches it while the hub runs.
#include <filesystem>
#include <string>
#include <vector>

namespace talvoro::test {

struct HubServing {
    // A behaviour the script knows: "good", "web-page", "endless", "huge", ...
    std::string behaviour = "good";
    // Only these files behave so, the others are good; all when empty.
    std::vector<std::string> files;
    // The folder whose files are served; the synthetic checkpoint when empty.
    std::filesystem::path folder;
};

// The state folder of the hub that `hub-test-server run` started around this
// program (HUB_TEST_STATE_DIR); throws when the program was not started so.
std::filesystem::path hubRunStateDir();

// Writes the setting whole into the hub's state folder.
void setHubServing(const std::filesystem::path& stateDir, const std::string& repository, const HubServing& serving);

} // namespace talvoro::test
