#pragma once
// A Model Context Protocol server over a pair of file descriptors: JSON-RPC
// 2.0, one compact JSON object per line. It answers the handshake
// ("initialize", "notifications/initialized"), "ping", "tools/list" and
// "tools/call", and honours "notifications/cancelled". Everything a tool does
// is behind the two handlers; the server knows no tool by itself.
//
// Threads: serve() reads on the caller's thread and answers the quick methods
// there; each "tools/call" runs on a thread of its own, so a status query is
// answered while a long call runs (on the reading thread, one call after the
// other, where the system refuses a thread). Replies are written one whole line at a
// time under a lock, in the order they complete.
#include "mcp/ToolDefinition.h"
#include "mcp/ToolResult.h"

#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <stop_token>
#include <string>
#include <vector>

namespace talvoro::mcp {

struct ServerIdentity {
    std::string name;
    std::string version;
};

// Lists the tools, in the order they are served.
using ToolsListHandler = std::function<std::vector<ToolDefinition>()>;

// Runs one tool. `arguments` is the request's arguments object, or null when
// the request has none (or something that is not an object). The stop token
// is triggered when the client cancels the call or the input ends; a handler
// checks it between steps. An exception escaping the handler is answered as
// an internal error.
using ToolsCallHandler = std::function<ToolResult(
    const std::string& name, const nlohmann::json& arguments, std::stop_token stop)>;

class Server {
public:
    explicit Server(ServerIdentity identity);
    // Asks running calls to stop and waits for them.
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Register before serve().
    void setToolsListHandler(ToolsListHandler handler);
    void setToolsCallHandler(ToolsCallHandler handler);

    // Serves messages read from inputFd, writing replies to outputFd, until the
    // input ends. Then asks every running call to stop and returns at once,
    // without waiting for them (a caller that ends the process right after
    // need not wait; otherwise the destructor waits).
    void serve(int inputFd, int outputFd);

    // Waits until no call runs any more, or at most `limit`. True when none runs.
    bool waitForRunningCalls(std::chrono::milliseconds limit = std::chrono::milliseconds::max());

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace talvoro::mcp
