/*
 * Implements ServerHarness, which runs Server::serve on its own thread over two pipes. The server
 * reads input_[0] and writes output_[1], while the test writes input_[1] through send and reads
 * output_[0] through nextLine. Partial reads collect in pending_ until a full line is there.
 * closeInput gives the server end of input, and the destructor relies on that to join the serving
 * thread before closing the other descriptors.
 */
#include "ServerHarness.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <csignal>
#include <poll.h>
#include <unistd.h>

namespace talvoro::mcp::test {

ServerHarness::ServerHarness(Server& server) {
    // A call finishing after the test closed its end must not kill the test.
    std::signal(SIGPIPE, SIG_IGN);
    // O_CLOEXEC keeps the pipes from leaking into child processes that tests start.
    if (::pipe2(input_, O_CLOEXEC) != 0 || ::pipe2(output_, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    // The thread holds the server by reference, so the server must outlive the harness.
    serving_ = std::thread([this, &server] {
        server.serve(input_[0], output_[1]);
        // Set only after serve() returns, which waitForServeToReturn polls.
        returned_ = true;
    });
}

ServerHarness::~ServerHarness() {
    // Closing the write end first lets serve() see end of input, so the join below can finish.
    closeInput();
    if (serving_.joinable()) serving_.join();
    for (int fd : {input_[0], output_[0], output_[1]})
        if (fd >= 0) ::close(fd);
}

void ServerHarness::send(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(input_[1], text.data() + done, text.size() - done);
        // A write interrupted by a signal is retried; any other failure fails the assertion, which
        // returns from send.
        if (n < 0 && errno == EINTR) continue;
        ASSERT_GT(n, 0);
        done += static_cast<std::size_t>(n);
    }
}

void ServerHarness::closeInput() {
    if (input_[1] >= 0) ::close(input_[1]);
    input_[1] = -1;
}

// Returns buffered complete lines first and reads more only when none is pending. The remaining
// wait is recomputed each round, so the total stays within waitMilliseconds.
std::optional<std::string> ServerHarness::nextLine(int waitMilliseconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMilliseconds);
    for (;;) {
        const auto newline = pending_.find('\n');
        if (newline != std::string::npos) {
            std::string line = pending_.substr(0, newline);
            pending_.erase(0, newline + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return std::nullopt;
        pollfd p{output_[0], POLLIN, 0};
        // A timeout or an interrupted poll loops back, where the deadline check ends the wait.
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        char chunk[4096];
        const ssize_t n = ::read(output_[0], chunk, sizeof chunk);
        // End of output or a read error gives nothing; text left without a newline stays in
        // pending_.
        if (n <= 0) return std::nullopt;
        pending_.append(chunk, static_cast<std::size_t>(n));
    }
}

// On a missing or unparsable reply it records a test failure and returns JSON null, so the
// caller's checks fail instead of throwing.
nlohmann::json ServerHarness::nextMessage() {
    const auto line = nextLine();
    if (!line) {
        ADD_FAILURE() << "no reply";
        return nullptr;
    }
    nlohmann::json message;
    try {
        message = nlohmann::json::parse(*line);
    } catch (const std::exception& e) {
        ADD_FAILURE() << "reply is not JSON: " << *line;
        return nullptr;
    }
    EXPECT_TRUE(message.is_object()) << *line;
    EXPECT_EQ(message.value("jsonrpc", ""), "2.0") << *line;
    EXPECT_TRUE(message.contains("id")) << *line;
    // Exactly one of result and error must be present.
    EXPECT_NE(message.contains("result"), message.contains("error")) << *line;
    return message;
}

bool ServerHarness::waitForServeToReturn(int waitMilliseconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMilliseconds);
    // Polls every 5 ms until the serving thread has returned or the deadline passes.
    while (!returned_ && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return returned_;
}

} // namespace talvoro::mcp::test
