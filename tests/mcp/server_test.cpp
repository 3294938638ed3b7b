/*
 * Tests mcp::Server through ServerHarness by sending raw JSON-RPC lines and checking the replies.
 * The tests cover error codes for malformed input, survival of hostile lines, exact id echoing,
 * silence toward notifications and responses, line framing, protocol version negotiation, tool
 * listing and argument passing. The rest covers concurrent tool calls, cancellation and end of
 * input. Tools supplies the list and call handlers; its "wait" tool blocks on a condition variable
 * until release() or the call's stop token. Waiting and stopped counters let tests block until the
 * server really is inside or has stopped a call.
 */
#include "ServerHarness.h"

#include "mcp/JsonRpcError.h"

#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <set>

namespace talvoro::mcp {
namespace {

using nlohmann::json;
using test::ServerHarness;

// A small tool set: "echo" answers with its arguments, "wait" blocks until it
// is released or stopped, "fail" throws.
class Tools {
public:
    // Lists only "echo" and "wait"; "fail" is callable although it is not listed.
    void install(Server& server) {
        server.setToolsListHandler([] {
            return std::vector<ToolDefinition>{
                {"echo", "Echoes.", {{"type", "object"}, {"properties", nlohmann::ordered_json::object()}}},
                {"wait", "Waits.", {{"type", "object"}, {"properties", nlohmann::ordered_json::object()}}}};
        });
        server.setToolsCallHandler([this](const std::string& name, const json& arguments, std::stop_token stop) {
            if (name == "echo") return ToolResult::success(arguments.dump());
            if (name == "fail") throw std::runtime_error("boom");
            if (name == "wait") {
                // Counting the waiter and notifying under the lock lets waitUntilWaiting wake
                // exactly when the call has entered.
                std::unique_lock lock(mutex_);
                ++waiting_;
                changed_.notify_all();
                // This wait ends when released_ is set or a stop is requested on the call's token.
                changed_.wait(lock, stop, [&] { return released_; });
                // The stop is checked rather than the predicate, so a call stopped before release
                // reports "stopped".
                if (stop.stop_requested()) {
                    ++stopped_;
                    changed_.notify_all();
                    return ToolResult::failure("stopped");
                }
                return ToolResult::success("released");
            }
            // An unknown tool is a failed tool result, not a JSON-RPC error.
            return ToolResult::failure("Unknown tool: " + name);
        });
    }
    void waitUntilWaiting(int count) {
        std::unique_lock lock(mutex_);
        // Waits at most 5 s, and the assertion reports a count that was never reached.
        changed_.wait_for(lock, std::chrono::seconds(5), [&] { return waiting_ >= count; });
        ASSERT_GE(waiting_, count);
    }
    bool waitUntilStopped(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return stopped_ >= count; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    // condition_variable_any is needed for the wait overload that takes a stop_token.
    std::condition_variable_any changed_;
    int waiting_ = 0;
    int stopped_ = 0;
    bool released_ = false;
};

// Members are destroyed in reverse order, so the harness joins its serving thread before the
// server and the tools are destroyed.
class ServerTest : public ::testing::Test {
protected:
    ServerTest() { tools.install(server); }
    Tools tools;
    Server server{{"talvoro-test", "9.9.9"}};
    ServerHarness harness{server};
};

// The id is spliced in raw, so string ids must be passed already quoted; the trailing "}}" closes
// params and then the message.
std::string call(const std::string& id, const std::string& tool, const std::string& arguments = "") {
    std::string params = R"({"name":")" + tool + "\"";
    if (!arguments.empty()) params += R"(,"arguments":)" + arguments;
    return R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"tools/call","params":)" + params + "}}\n";
}

struct ErrorCase {
    const char* input;
    int code;
    json id;
};

TEST_F(ServerTest, AnswersMalformedMessagesWithTheirErrorCodes) {
    // Unparsable lines and non-object messages, batches included, answer with a null id. Messages
    // with a usable id keep it in the error, while boolean, object and null ids are answered with
    // a null id. Method names are case-sensitive, and a tool that throws gives internalError.
    const std::vector<ErrorCase> cases = {
        {"{not json", JsonRpcError::parseError, nullptr},
        {R"({"jsonrpc":"2.0","id":1,"method":"ping")", JsonRpcError::parseError, nullptr},
        {"{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"ping\",\"x\":\"\xff\"}", JsonRpcError::parseError, nullptr},
        {"[]", JsonRpcError::invalidRequest, nullptr},
        {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", JsonRpcError::invalidRequest, nullptr},
        {"42", JsonRpcError::invalidRequest, nullptr},
        {R"("ping")", JsonRpcError::invalidRequest, nullptr},
        {R"({"jsonrpc":"1.0","id":3,"method":"ping"})", JsonRpcError::invalidRequest, 3},
        {R"({"id":4,"method":"ping"})", JsonRpcError::invalidRequest, 4},
        {R"({"jsonrpc":"2.0","id":5,"method":7})", JsonRpcError::invalidRequest, 5},
        {R"({"jsonrpc":"2.0","id":true,"method":"ping"})", JsonRpcError::invalidRequest, nullptr},
        {R"({"jsonrpc":"2.0","id":{"a":1},"method":"ping"})", JsonRpcError::invalidRequest, nullptr},
        {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", JsonRpcError::invalidRequest, nullptr},
        {R"({"jsonrpc":"2.0","id":"u","method":"resources/list"})", JsonRpcError::methodNotFound, "u"},
        {R"({"jsonrpc":"2.0","id":"U","method":"Ping"})", JsonRpcError::methodNotFound, "U"},
        {R"({"jsonrpc":"2.0","id":6,"method":"tools/list","params":[]})", JsonRpcError::invalidParams, 6},
        {R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":"echo"})", JsonRpcError::invalidParams, 7},
        {R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{}})", JsonRpcError::invalidParams, 8},
        {R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":5}})", JsonRpcError::invalidParams, 9},
        {R"({"jsonrpc":"2.0","id":10,"method":"tools/call"})", JsonRpcError::invalidParams, 10},
        {R"({"jsonrpc":"2.0","id":11,"method":"tools/call","params":{"name":"fail"}})", JsonRpcError::internalError, 11},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        harness.send(std::string(c.input) + "\n");
        const json reply = harness.nextMessage();
        ASSERT_TRUE(reply.contains("error"));
        EXPECT_EQ(reply["error"]["code"], c.code);
        EXPECT_TRUE(reply["error"]["message"].is_string());
        EXPECT_EQ(reply["id"], c.id);
    }
}

TEST_F(ServerTest, HostileLinesAreAnsweredAndTheServerKeepsServing) {
    // Each line is either out of double range, nested 150000 levels deep, not valid UTF-8 or a run
    // of NUL bytes, and each must be answered with parseError and a null id.
    const std::string deep(150000, '[');
    std::string nestedObjects;
    for (int i = 0; i < 150000; ++i) nestedObjects += R"({"a":)";
    const std::vector<std::string> lines = {
        R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"x":1e400}})",
        "1e400",
        "-1e400",
        R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"echo","arguments":{"n":[1e99999]}}})",
        deep,
        deep + std::string(150000, ']'),
        R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"echo","arguments":)" + nestedObjects
            + "1" + std::string(150000, '}') + "}}",
        std::string("{\"jsonrpc\":\"2.0\",\"id\":4,\"method\":\"ping\",\"params\":{\"s\":\"\xc3\x28\"}}"),
        std::string("\0\0\0", 3),
    };
    for (const auto& line : lines) {
        SCOPED_TRACE(line.substr(0, 80));
        harness.send(line + "\n");
        const json reply = harness.nextMessage();
        ASSERT_TRUE(reply.contains("error"));
        EXPECT_EQ(reply["error"]["code"], JsonRpcError::parseError);
        EXPECT_EQ(reply["id"], nullptr);
        // The ping after each hostile line proves the server still answers.
        harness.send(R"({"jsonrpc":"2.0","id":"alive","method":"ping"})" "\n");
        const json pong = harness.nextMessage();
        EXPECT_EQ(pong["id"], "alive");
        EXPECT_EQ(pong["result"], json::object());
    }
}

// The 100000 brackets inside a string do not count as nesting, and 40 levels of arrays are
// accepted; the echoed arguments must parse back equal.
TEST_F(ServerTest, BracketsInsideStringsAndModestNestingAreAccepted) {
    std::string nested = "1";
    for (int i = 0; i < 40; ++i) nested = "[" + nested + "]";
    const std::string arguments = R"({"text":")" + std::string(100000, '[') + R"(","deep":)" + nested + "}";
    harness.send(call("1", "echo", arguments));
    const json reply = harness.nextMessage();
    ASSERT_TRUE(reply.contains("result")) << reply.dump().substr(0, 200);
    EXPECT_EQ(json::parse(reply["result"]["content"][0]["text"].get<std::string>()), json::parse(arguments));
}

TEST_F(ServerTest, EchoesRequestIdsExactly) {
    // Both value and JSON type must survive, so 1e3 stays a float, "1" stays a string and
    // 18446744073709551615, the largest 64-bit unsigned value, stays an integer.
    for (const std::string id : {R"("abc")", R"("")", R"("\u00e9\n\"")", "1e3", "0", "-17", "18446744073709551615", "1.5", R"("1")"}) {
        SCOPED_TRACE(id);
        harness.send(R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"ping"})" "\n");
        const json reply = harness.nextMessage();
        EXPECT_EQ(reply["id"], json::parse(id));
        EXPECT_EQ(reply["id"].type(), json::parse(id).type());
        EXPECT_EQ(reply["result"], json::object());
    }
}

// Messages without an id, including a tools/list request, and responses carrying result or error
// get no reply. The first reply read must therefore belong to "after".
TEST_F(ServerTest, NotificationsAndResponsesGetNoReply) {
    harness.send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n");
    harness.send(R"({"jsonrpc":"2.0","method":"notifications/unknown","params":[1]})" "\n");
    harness.send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":99}})" "\n");
    harness.send(R"({"jsonrpc":"2.0","method":"tools/list"})" "\n");
    harness.send(R"({"jsonrpc":"2.0","id":50,"result":{}})" "\n");
    harness.send(R"({"jsonrpc":"2.0","id":51,"error":{"code":1,"message":"x"}})" "\n");
    harness.send(R"({"jsonrpc":"2.0","id":"after","method":"ping"})" "\n");
    EXPECT_EQ(harness.nextMessage()["id"], "after");
}

TEST_F(ServerTest, ReadsCrLfLinesSkipsBlankOnesAndTakesALastLineWithoutNewline) {
    // Blank lines, lines holding only "\r" and lines of spaces are skipped, and a trailing "\r" is
    // stripped before parsing.
    harness.send("\n\r\n   \n" R"({"jsonrpc":"2.0","id":1,"method":"ping"})" "\r\n\n");
    EXPECT_EQ(harness.nextMessage()["id"], 1);
    harness.send(R"({"jsonrpc":"2.0","id":2,"method":"ping"})");
    // The second ping has no newline; closing the input must still get it handled before serve()
    // returns.
    harness.closeInput();
    EXPECT_EQ(harness.nextMessage()["id"], 2);
    EXPECT_TRUE(harness.waitForServeToReturn());
    // Once serve() has returned nothing more arrives, and the read ends within 100 ms.
    EXPECT_FALSE(harness.nextLine(100).has_value());
}

TEST_F(ServerTest, NegotiatesTheProtocolVersion) {
    // Listed versions are echoed back, while an unknown version, a non-string version or a missing
    // one all get the same default.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"protocolVersion":"2025-11-25"})", "2025-11-25"},
        {R"({"protocolVersion":"2025-06-18"})", "2025-06-18"},
        {R"({"protocolVersion":"2025-03-26"})", "2025-03-26"},
        {R"({"protocolVersion":"2024-11-05"})", "2024-11-05"},
        {R"({"protocolVersion":"2024-10-07"})", "2025-11-25"},
        {R"({"protocolVersion":"2099-01-01"})", "2025-11-25"},
        {R"({"protocolVersion":20250618})", "2025-11-25"},
        {R"({})", "2025-11-25"},
    };
    int id = 0;
    for (const auto& [params, expected] : cases) {
        SCOPED_TRACE(params);
        harness.send(R"({"jsonrpc":"2.0","id":)" + std::to_string(++id) +
                     R"(,"method":"initialize","params":)" + params + "}\n");
        const json reply = harness.nextMessage();
        EXPECT_EQ(reply["id"], id);
        EXPECT_EQ(reply["result"]["protocolVersion"], expected);
        EXPECT_EQ(reply["result"]["serverInfo"], json({{"name", "talvoro-test"}, {"version", "9.9.9"}}));
        EXPECT_EQ(reply["result"]["capabilities"], json::parse(R"({"tools":{"listChanged":false}})"));
    }
}

TEST_F(ServerTest, ListsToolsInOrderWithoutACursor) {
    harness.send(R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{"cursor":"x"}})" "\n");
    const json reply = harness.nextMessage();
    // The cursor is ignored, and the result holds only "tools", each tool with exactly three
    // fields.
    ASSERT_EQ(reply["result"].size(), 1u) << reply;
    ASSERT_EQ(reply["result"]["tools"].size(), 2u);
    EXPECT_EQ(reply["result"]["tools"][0]["name"], "echo");
    EXPECT_EQ(reply["result"]["tools"][1]["name"], "wait");
    EXPECT_EQ(reply["result"]["tools"][0].size(), 3u);
}

TEST_F(ServerTest, PassesOnlyAnArgumentsObjectToTheTool) {
    // Arguments that are absent or not an object reach the tool as null, which echo prints as
    // "null".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "null"}, {"null", "null"}, {"[1]", "null"}, {"\"a\"", "null"},
        {"{}", "{}"}, {R"({"limit":2})", R"({"limit":2})"}};
    int id = 0;
    for (const auto& [arguments, seen] : cases) {
        SCOPED_TRACE(arguments);
        harness.send(call(std::to_string(++id), "echo", arguments));
        const json reply = harness.nextMessage();
        EXPECT_EQ(reply["result"], json({{"content", {{{"type", "text"}, {"text", seen}}}}, {"isError", false}}));
    }
}

TEST_F(ServerTest, AnswersAQuickRequestWhileASlowCallRuns) {
    harness.send(call("1", "wait"));
    // Waiting until the slow call is inside the tool ensures the next two requests really overlap
    // it.
    tools.waitUntilWaiting(1);
    harness.send(call("2", "echo"));
    harness.send(R"({"jsonrpc":"2.0","id":3,"method":"ping"})" "\n");
    const json first = harness.nextMessage();
    const json second = harness.nextMessage();
    // Both quick replies come before the slow one, which is still running.
    EXPECT_EQ((std::set<json>{first["id"], second["id"]}), (std::set<json>{2, 3}));
    tools.release();
    const json slow = harness.nextMessage();
    EXPECT_EQ(slow["id"], 1);
    EXPECT_EQ(slow["result"]["content"][0]["text"], "released");
}

TEST_F(ServerTest, CancellationStopsTheCallAndSuppressesItsReply) {
    // The string id "slow" and the number 7 show that cancellation matches an id by value and by
    // type.
    harness.send(call(R"("slow")", "wait"));
    harness.send(call("7", "wait"));
    tools.waitUntilWaiting(2);
    harness.send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"slow","reason":"x"}})" "\n");
    // Answering "next" after the slow call has stopped shows the server still serves.
    EXPECT_TRUE(tools.waitUntilStopped(1));
    harness.send(R"({"jsonrpc":"2.0","id":"next","method":"ping"})" "\n");
    EXPECT_EQ(harness.nextMessage()["id"], "next");
    // Ids of different JSON types are different ids: "7" does not cancel 7.
    harness.send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"7"}})" "\n");
    tools.release();
    const json other = harness.nextMessage();
    EXPECT_EQ(other["id"], 7);
    EXPECT_EQ(other["result"]["content"][0]["text"], "released");
    // No further line within 200 ms shows that the cancelled call never replied.
    EXPECT_FALSE(harness.nextLine(200).has_value());
}

// End of input makes serve() return and requests a stop on the running call, which then answers
// with isError true.
TEST_F(ServerTest, EndOfInputDuringACallReturnsAndStopsTheCall) {
    harness.send(call("1", "wait"));
    tools.waitUntilWaiting(1);
    harness.closeInput();
    EXPECT_TRUE(harness.waitForServeToReturn());
    EXPECT_TRUE(tools.waitUntilStopped(1));
    const json reply = harness.nextMessage(); // the stopped call still answers if anyone reads
    EXPECT_EQ(reply["id"], 1);
    EXPECT_EQ(reply["result"]["isError"], true);
}

TEST_F(ServerTest, RepliesToManyOverlappingCallsWithWholeLines) {
    // Two hundred calls with 5000-character padding, about 1 MB in all, each echoed back in a
    // reply.
    const int count = 200;
    std::string burst;
    for (int i = 0; i < count; ++i)
        burst += call(std::to_string(i), "echo", R"({"pad":")" + std::string(5000, 'x') + R"("})");
    // A separate writer thread is needed because a pipe holds only a limited amount. Writing
    // everything before reading would block once both pipes filled.
    std::thread writer([&] { harness.send(burst); });
    std::set<int> ids;
    for (int i = 0; i < count; ++i) {
        const json reply = harness.nextMessage();
        ASSERT_TRUE(reply.contains("result"));
        ids.insert(reply["id"].get<int>());
    }
    writer.join();
    // Two hundred distinct ids show that each call got exactly one whole, parsable reply.
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(count));
}

} // namespace
} // namespace talvoro::mcp
