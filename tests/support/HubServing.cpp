/*
 * Turns a HubServing into the JSON the hub reads for one repository and stores it as
 * repositories/<repository>.json under the hub's state folder. The behaviour is always written,
 * and files and folder only when set. The file is written beside its final name and renamed over
 * it.
 */
#include "HubServing.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace talvoro::test {

std::filesystem::path hubRunStateDir() {
    const char* dir = std::getenv("HUB_TEST_STATE_DIR");
    // An empty value counts the same as an unset one.
    if (!dir || !*dir) throw std::runtime_error("this test runs under scripts/hub-test-server run, as ctest starts it");
    return dir;
}

void setHubServing(const std::filesystem::path& stateDir, const std::string& repository, const HubServing& serving) {
    nlohmann::json setting = {{"behaviour", serving.behaviour}};
    if (!serving.files.empty()) setting["files"] = serving.files;
    if (!serving.folder.empty()) setting["folder"] = serving.folder.string();
    const std::filesystem::path file = stateDir / "repositories" / (repository + ".json");
    std::filesystem::create_directories(file.parent_path());
    // Renamed into place: the hub must never read half a setting.
    std::filesystem::path part = file;
    part += ".tmp";
    {
        std::ofstream out(part);
        // Flushed inside the scope so a failed write throws before the rename can put a partial
        // file in place.
        if (!(out << setting.dump()).flush()) throw std::runtime_error("cannot write " + part.string());
    }
    // Renaming within one folder replaces any earlier setting in one step, so a reader sees the
    // old file or the new one.
    std::filesystem::rename(part, file);
}

} // namespace talvoro::test
