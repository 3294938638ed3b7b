/*
 * Parses each input line, checks it against the JSON-RPC rules and answers it, using a shared
 * State that holds the handlers, the writer and the running calls keyed by dumped id. The reading
 * thread answers initialize, ping and tools/list itself. Each tools/call is registered in running
 * and handed to runDetachedOrHere with a shared reference to State. A cancel notification or
 * stopAll triggers stop tokens, and finishCall removes the entry and wakes waitForRunningCalls
 * once none is left. serve() creates the writer, so every send happens within or after serve().
 */
#include "mcp/Server.h"

#include "mcp/JsonNesting.h"
#include "mcp/JsonRpcError.h"
#include "mcp/LineReader.h"
#include "mcp/MessageWriter.h"
#include "mcp/ProtocolVersion.h"
#include "core/ThreadStart.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>

namespace talvoro::mcp {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// Replies are built from already-dumped parts so a request id goes back
// exactly as it was decoded, whatever its JSON type.
template <typename Json>
std::string dumped(const Json& value) {
    // Compact output, non-ASCII kept as is, and invalid UTF-8 replaced instead of throwing.
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string resultMessage(const std::string& idText, const ordered_json& result) {
    // idText is spliced in raw and must already be JSON text, e.g. 7 or "a" with its quotes.
    return R"({"jsonrpc":"2.0","id":)" + idText + R"(,"result":)" + dumped(result) + "}";
}

std::string errorMessage(const std::string& idText, int code, const std::string& message) {
    ordered_json error;
    error["code"] = code;
    error["message"] = message;
    return R"({"jsonrpc":"2.0","id":)" + idText + R"(,"error":)" + dumped(error) + "}";
}

// Used when the id is absent, of a refused type, or the line could not be read as an object.
const std::string nullId = "null";

// Only strings and numbers qualify; null, booleans, arrays and objects do not.
bool isValidId(const json& id) { return id.is_string() || id.is_number(); }

} // namespace

// Shared ownership lets a tool thread keep the state alive through shared_from_this().
struct Server::State : std::enable_shared_from_this<Server::State> {
    ServerIdentity identity;
    ToolsListHandler listTools;
    ToolsCallHandler callTool;
    std::optional<MessageWriter> writer;

    // Held by both the map and the tool thread; cancelled is read and written only under mutex.
    struct RunningCall {
        std::stop_source stop;
        bool cancelled = false; // by the client: its reply is not wanted any more
    };

    std::mutex mutex;
    std::condition_variable idle;
    // A multimap, so two running calls with the same id can coexist; a cancel for that id reaches
    // every one of them.
    std::multimap<std::string, std::shared_ptr<RunningCall>> running; // by dumped id

    // The result of writeLine is ignored: once the peer is gone, replies are simply dropped.
    void send(const std::string& line) { writer->writeLine(line); }

    void handleLine(const LineReader::Line& line);
    void handleNotification(const std::string& method, const json& message);
    void handleRequest(const std::string& idText, const std::string& method, const json& message);
    void startToolCall(const std::string& idText, const std::string& name, json arguments);
    void finishCall(const std::string& idText, const std::shared_ptr<RunningCall>& call);
    void stopAll();
};

Server::Server(ServerIdentity identity) : state_(std::make_shared<State>()) {
    state_->identity = std::move(identity);
    // Until handlers are set, the list is empty and every call ends in an "Unknown tool" error
    // result.
    state_->listTools = [] { return std::vector<ToolDefinition>{}; };
    state_->callTool = [](const std::string& name, const json&, std::stop_token) {
        return ToolResult::failure("Unknown tool: " + name);
    };
}

Server::~Server() {
    // Stopping first lets the wait below end as soon as handlers notice their tokens.
    state_->stopAll();
    waitForRunningCalls();
}

void Server::setToolsListHandler(ToolsListHandler handler) { state_->listTools = std::move(handler); }
void Server::setToolsCallHandler(ToolsCallHandler handler) { state_->callTool = std::move(handler); }

void Server::serve(int inputFd, int outputFd) {
    state_->writer.emplace(outputFd);
    LineReader reader(inputFd);
    while (auto line = reader.next()) {
        // No input line may end the server: whatever escapes the handling of
        // one (memory exhausted by a huge valid line, say) is answered and
        // the next line is read.
        try {
            state_->handleLine(*line);
        } catch (const std::exception& e) {
            // No id is known here, so the reply carries null.
            state_->send(errorMessage(nullId, JsonRpcError::internalError, std::string("Internal error: ") + e.what()));
        } catch (...) {
            state_->send(errorMessage(nullId, JsonRpcError::internalError, "Internal error"));
        }
    }
    // Stop is requested without marking calls cancelled, so their replies are still written if the
    // output is open.
    state_->stopAll();
}

bool Server::waitForRunningCalls(std::chrono::milliseconds limit) {
    std::unique_lock lock(state_->mutex);
    const auto idle = [&] { return state_->running.empty(); };
    // The maximum means no deadline; it is waited on without a time limit.
    if (limit == std::chrono::milliseconds::max()) {
        state_->idle.wait(lock, idle);
        return true;
    }
    return state_->idle.wait_for(lock, limit, idle);
}

void Server::State::stopAll() {
    std::lock_guard lock(mutex);
    // The lock keeps the map from changing while tokens are triggered.
    for (auto& [id, call] : running) call->stop.request_stop();
}

void Server::State::handleLine(const LineReader::Line& line) {
    if (line.oversized) {
        send(errorMessage(nullId, JsonRpcError::parseError, "Parse error: message too long"));
        return;
    }
    // Checked on the raw text before parsing, so a deeply nested line never becomes a value.
    if (!nestsAtMost(line.text)) {
        send(errorMessage(nullId, JsonRpcError::parseError, "Parse error: nested too deeply"));
        return;
    }
    json message;
    try {
        message = json::parse(line.text);
    } catch (const json::exception&) {
        // Syntax errors, invalid UTF-8 and numbers outside the double range
        // (the parser reports those as out_of_range) alike.
        send(errorMessage(nullId, JsonRpcError::parseError, "Parse error"));
        return;
    }
    if (message.is_array()) {
        send(errorMessage(nullId, JsonRpcError::invalidRequest,
                          "Invalid Request: batches are not supported"));
        return;
    }
    if (!message.is_object()) {
        send(errorMessage(nullId, JsonRpcError::invalidRequest, "Invalid Request"));
        return;
    }

    const bool hasId = message.contains("id");
    const auto method = message.find("method");
    // A reply to something is dropped silently, with or without an id.
    if (method == message.end() && (message.contains("result") || message.contains("error"))) {
        return; // a response; this server sends no requests, so none is awaited
    }
    // Worked out before the version check so Invalid Request can still echo a usable id:
    // {"id":5,"method":"x"} without "jsonrpc" gets an error with id 5.
    const std::string idText = hasId && isValidId(message["id"]) ? dumped(message["id"]) : nullId;
    const auto version = message.find("jsonrpc");
    // Only the string "2.0" passes; the number 2.0 does not equal it.
    if (version == message.end() || *version != "2.0" || method == message.end() ||
        !method->is_string() || (hasId && !isValidId(message["id"]))) {
        send(errorMessage(idText, JsonRpcError::invalidRequest, "Invalid Request"));
        return;
    }
    const auto name = method->get<std::string>();
    // No id means a notification: it is never answered, even when its method is unknown.
    if (!hasId) {
        handleNotification(name, message);
        return;
    }
    try {
        handleRequest(idText, name, message);
    } catch (const std::exception& e) {
        send(errorMessage(idText, JsonRpcError::internalError, std::string("Internal error: ") + e.what()));
    }
}

void Server::State::handleNotification(const std::string& method, const json& message) {
    if (method != "notifications/cancelled") return; // "initialized" and the rest need nothing
    const auto params = message.find("params");
    if (params == message.end() || !params->is_object()) return;
    const auto requestId = params->find("requestId");
    if (requestId == params->end() || !isValidId(*requestId)) return;

    std::lock_guard lock(mutex);
    // Matched by dumped text, so 1, "1" and 1.0 are three different ids.
    auto [first, last] = running.equal_range(dumped(*requestId));
    for (auto it = first; it != last; ++it) {
        // cancelled suppresses the reply; the stop token asks the handler to end early.
        it->second->cancelled = true;
        it->second->stop.request_stop();
    }
}

void Server::State::handleRequest(const std::string& idText, const std::string& method,
                                  const json& message) {
    static const json noParams = json::object();
    const auto found = message.find("params");
    // A non-object params is invalidParams for a known method and methodNotFound for any other.
    if (found != message.end() && !found->is_object()) {
        if (method == "initialize" || method == "ping" || method == "tools/list" || method == "tools/call")
            send(errorMessage(idText, JsonRpcError::invalidParams, "Invalid params: expected an object"));
        else
            send(errorMessage(idText, JsonRpcError::methodNotFound, "Method not found: " + method));
        return;
    }
    const json& params = found != message.end() ? *found : noParams;

    if (method == "initialize") {
        // A missing or non-string version negotiates as empty and so gets the newest.
        const auto requested = params.find("protocolVersion");
        ordered_json result;
        result["protocolVersion"] = ProtocolVersion::negotiate(
            requested != params.end() && requested->is_string() ? requested->get<std::string>() : "");
        // The tool list is not announced as changing; clients fetch it with tools/list.
        result["capabilities"]["tools"]["listChanged"] = false;
        result["serverInfo"]["name"] = identity.name;
        result["serverInfo"]["version"] = identity.version;
        send(resultMessage(idText, result));
    } else if (method == "ping") {
        send(resultMessage(idText, ordered_json::object()));
    } else if (method == "tools/list") {
        ordered_json tools = ordered_json::array();
        // The handler runs on the reading thread for each tools/list request.
        for (const auto& tool : listTools()) {
            ordered_json entry;
            entry["name"] = tool.name;
            entry["description"] = tool.description;
            entry["inputSchema"] = tool.inputSchema;
            tools.push_back(std::move(entry));
        }
        ordered_json result;
        result["tools"] = std::move(tools);
        send(resultMessage(idText, result));
    } else if (method == "tools/call") {
        const auto name = params.find("name");
        if (name == params.end() || !name->is_string()) {
            send(errorMessage(idText, JsonRpcError::invalidParams, "Invalid params: tool name missing"));
            return;
        }
        const auto arguments = params.find("arguments");
        startToolCall(idText, name->get<std::string>(),
                      arguments != params.end() && arguments->is_object() ? *arguments : json());
    } else {
        send(errorMessage(idText, JsonRpcError::methodNotFound, "Method not found: " + method));
    }
}

void Server::State::startToolCall(const std::string& idText, const std::string& name, json arguments) {
    auto call = std::make_shared<RunningCall>();
    {
        std::lock_guard lock(mutex);
        // Registered before the thread starts, so a cancel read right after the request already
        // finds it.
        running.emplace(idText, call);
    }
    // The thread holds the state, so it may outlive the Server object when
    // the process ends without waiting for it.
    auto run = [self = shared_from_this(), idText, name, call, arguments = std::move(arguments)] {
        std::string reply;
        try {
            const ToolResult result = self->callTool(name, arguments, call->stop.get_token());
            ordered_json body;
            // The tool's text becomes the single text item of content.
            body["content"] = ordered_json::array({{{"type", "text"}, {"text", result.text}}});
            body["isError"] = result.isError;
            reply = resultMessage(idText, body);
        } catch (const std::exception& e) {
            reply = errorMessage(idText, JsonRpcError::internalError, std::string("Internal error: ") + e.what());
        } catch (...) {
            reply = errorMessage(idText, JsonRpcError::internalError, "Internal error");
        }
        bool cancelled;
        {
            // The lock is needed because handleNotification sets cancelled from the reading
            // thread.
            std::lock_guard lock(self->mutex);
            cancelled = call->cancelled;
        }
        if (!cancelled) self->send(reply);
        // Finished only after the reply is written, so waitForRunningCalls returning means the
        // reply is already out.
        self->finishCall(idText, call);
    };
    // Where the system refuses a thread (a limit on the user's processes),
    // the call is answered all the same, on the reading thread, and what the
    // client sends meanwhile is read once it ends.
    runDetachedOrHere(std::move(run));
}

void Server::State::finishCall(const std::string& idText, const std::shared_ptr<RunningCall>& call) {
    std::lock_guard lock(mutex);
    auto [first, last] = running.equal_range(idText);
    for (auto it = first; it != last; ++it) {
        // Only this call's own entry is erased; another running call with the same id stays
        // registered.
        if (it->second == call) {
            running.erase(it);
            break;
        }
    }
    // Waiters are woken only when the last call ends.
    if (running.empty()) idle.notify_all();
}

} // namespace talvoro::mcp
