#pragma once
// Runs an mcp::Server on a thread, fed through one pipe and read through
// another, so tests speak the raw line protocol to it.
#include "mcp/Server.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <atomic>
#include <thread>

namespace talvoro::mcp::test {

class ServerHarness {
public:
    explicit ServerHarness(Server& server);
    ~ServerHarness();

    void send(const std::string& text); // written as is; add "\n" yourself
    void closeInput();
    // The next reply line, or nothing when none arrives within a few seconds
    // (a guard against hanging, not a timing check) or the output ended.
    std::optional<std::string> nextLine(int waitMilliseconds = 5000);
    // The next reply, which must be one JSON-RPC 2.0 object.
    nlohmann::json nextMessage();
    // True once serve() has returned.
    bool waitForServeToReturn(int waitMilliseconds = 5000);

private:
    int input_[2] = {-1, -1};
    int output_[2] = {-1, -1};
    std::string pending_;
    std::thread serving_;
    std::atomic<bool> returned_{false};
};

} // namespace talvoro::mcp::test
