#include "HubTestServer.h"

#include "Files.h"
#include "HubServing.h"
#include "models/ModelStore.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <unistd.h>

#include <fstream>
#include <sstream>

namespace talvoro::test {

HubTestServer HubTestServer::running() {
    HubTestServer server;
    server.stateDir_ = HUB_TEST_STATE_DIR;
    std::ifstream port(server.stateDir_ / "port");
    // A missing or unreadable port file means the fixture server is not up. The test then stops
    // with a hint instead of waiting on a connection that cannot succeed.
    if (!(port >> server.port_))
        throw std::runtime_error("the loopback hub is not running (no port file in " + server.stateDir_.string()
                                 + "); run the tests through ctest, which starts it");
    // The loopback server must never be reached through a proxy.
    ::setenv("no_proxy", "127.0.0.1,localhost", 1);
    ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
    return server;
}

std::string HubTestServer::endpoint() const { return "https://127.0.0.1:" + std::to_string(port_); }

std::filesystem::path HubTestServer::certificate() const { return stateDir_ / "cert.pem"; }

models::HubSettings HubTestServer::settings() const {
    models::HubSettings settings;
    settings.endpoint = endpoint();
    settings.caBundle = certificate();
    return settings;
}

std::vector<HubRequest> HubTestServer::requestsFor(const std::string& repository) const {
    std::ifstream log(stateDir_ / "requests.log");
    std::vector<HubRequest> requests;
    std::string line;
    while (std::getline(log, line)) {
        std::istringstream fields(line);
        HubRequest request;
        // Each log line holds three whitespace-separated fields: the method, the path and the
        // range.
        fields >> request.method >> request.path >> request.range;
        // The name is matched with a slash on each side, so "good/again" does not also match paths
        // of a repository such as "good/again2". Both the hub paths and the /cdn/ paths match.
        if (request.path.find("/" + repository + "/") != std::string::npos) requests.push_back(request);
    }
    return requests;
}

void HubTestServer::setBehaviour(const std::string& repository, const std::string& behaviour,
                                 const std::vector<std::string>& files) const {
    setHubServing(stateDir_, repository, {behaviour, files, {}});
}

std::vector<std::string> checkpointFiles() {
    return {"model.safetensors", "tokenizer.json", "generation_config.json", "config.json"};
}

std::vector<std::string> speakerFiles() {
    return {models::ModelStore::diarizerRequiredEntries.begin(), models::ModelStore::diarizerRequiredEntries.end()};
}

std::string sha256OfFile(const std::filesystem::path& path) {
    std::string bytes = test::readFile(path);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // Hashes the whole file, read into memory, in one call. For SHA-256 the length comes back as
    // 32.
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        // Each byte becomes two lowercase hex digits, high nibble first, giving 64 characters for
        // SHA-256.
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 0xF];
    }
    return out;
}

} // namespace talvoro::test
