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

private:
    std::filesystem::path stateDir_;
    int port_ = 0;
};

// The four files of a checkpoint, in the order the engines ask for them.
std::vector<std::string> checkpointFiles();
std::string sha256OfFile(const std::filesystem::path& path);

} // namespace talvoro::test
