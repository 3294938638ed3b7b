#pragma once
// Where the loopback hub of the test fixture listens, and what it was asked.
#include "models/HubClient.h"

#include <filesystem>
#include <string>
#include <vector>

namespace talvoro::test {

struct HubRequest {
    std::string method;
    std::string path;
    std::string range;  // "-" when the request had none
};

class HubTestServer {
public:
    // Fails the test loudly when the fixture's server is not running.
    static HubTestServer running();

    std::string endpoint() const;  // https://127.0.0.1:<port>
    std::filesystem::path certificate() const;
    models::HubSettings settings() const;
    // Requests that named this repository, in the order they arrived.
    std::vector<HubRequest> requestsFor(const std::string& repository) const;
    // Switches how the running hub serves a repository (a behaviour of
    // scripts/hub-test-server), for `files` only or, when empty, for all.
    void setBehaviour(const std::string& repository, const std::string& behaviour,
                      const std::vector<std::string>& files = {}) const;

private:
    std::filesystem::path stateDir_;
    int port_ = 0;
};

// The four files of a checkpoint, in the order the engines ask for them.
std::vector<std::string> checkpointFiles();
// The speaker network's two files, as the diarizer's download asks for them.
std::vector<std::string> speakerFiles();
std::string sha256OfFile(const std::filesystem::path& path);

} // namespace talvoro::test
