// Measures the agent as a client sees it, over real pipes to the real program:
//   start to initialize reply (target p95 <= 100 ms),
//   tools/list round trip (target <= 5 ms),
//   list_recordings over 100 manifests (target <= 50 ms).
// Usage: agent_bench [path to TalvoroAgent] [path to another TalvoroAgent]
// With a second agent, the starts of the two alternate, run by run, so both
// meet the same machine load, and each gets its own start figures.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Runs one agent process with its stdin and stdout on pipes and trades newline-ended JSON lines
// with it. Destruction closes the agent's input and then waits for it to exit.
class Agent {
public:
    // The `in` pipe feeds the child's stdin and the `out` pipe carries its stdout back. The child
    // gets only the strings in `env`; `envp` points into them, so they must stay alive until
    // `posix_spawn` returns.
    Agent(const std::string& program, const std::vector<std::string>& env) {
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        // The child drops its copies of the parent's pipe ends. If it kept `in[1]` open, it would
        // never see end of input on stdin.
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<char*> envp;
        for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data()) != 0)
            throw std::runtime_error("cannot start " + program);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        // The parent keeps only the write end toward the child and the read end from it.
        input_ = in[1];
        output_ = out[0];
    }
    // Closing `input_` first gives the agent end of input. Waiting before that would hang if the
    // agent runs until stdin closes.
    ~Agent() {
        ::close(input_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        ::close(output_);
    }
    // `write` may take fewer bytes than asked, so this loops until the whole line, newline
    // included, is sent. It throws on an error or a zero-byte write.
    void send(const std::string& line) {
        const std::string bytes = line + "\n";
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(input_, bytes.data() + done, bytes.size() - done);
            if (n <= 0) throw std::runtime_error("write");
            done += static_cast<std::size_t>(n);
        }
    }
    // Returns one line without its newline. Bytes read beyond it stay in `pending_` for the next
    // call. It throws if the agent closes stdout before a full line arrives.
    std::string receive() {
        for (;;) {
            const auto newline = pending_.find('\n');
            if (newline != std::string::npos) {
                std::string line = pending_.substr(0, newline);
                pending_.erase(0, newline + 1);
                return line;
            }
            char chunk[65536];
            const ssize_t n = ::read(output_, chunk, sizeof chunk);
            if (n <= 0) throw std::runtime_error("agent output ended");
            pending_.append(chunk, static_cast<std::size_t>(n));
        }
    }
    // Takes the next line the agent writes as the reply to `line`. Any other output in between
    // would be returned in its place.
    std::string roundTrip(const std::string& line) {
        send(line);
        return receive();
    }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    // Holds bytes already read that follow the last returned line.
    std::string pending_;
};

double milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Sorts its own copy of the samples and needs at least one. A quantile index is floor(q·n),
// clamped to the last sample. With n = 60, p50 is index 30 and p95 is index 57.
void report(const char* what, std::vector<double> samples, double target) {
    std::sort(samples.begin(), samples.end());
    const auto at = [&](double q) { return samples[std::min(samples.size() - 1, std::size_t(q * samples.size()))]; };
    std::printf("%-40s n=%-4zu p50 %7.3f ms  p95 %7.3f ms  max %7.3f ms  (target p95 <= %g ms: %s)\n", what,
                samples.size(), at(0.50), at(0.95), samples.back(), target, at(0.95) <= target ? "met" : "MISSED");
}

// Uses id 0, so the later requests number from 1.
const char* initialize =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})";

} // namespace

int main(int argc, char** argv) {
    // Falls back to the build-time agent path when no argument is given.
    const std::string program = argc > 1 ? argv[1] : TALVORO_AGENT_PATH;
    // `mkdtemp` rewrites the X's in place, so `pattern` then names the created directory.
    char pattern[] = "/tmp/talvoro-agent-bench-XXXXXX";
    if (!::mkdtemp(pattern)) return 1;
    const fs::path root = pattern;
    const fs::path recordings = root / "data/Talvoro/Recordings";
    fs::create_directories(recordings);
    fs::create_directories(root / "config");
    // 100 own recordings, one day apart, as the recorder writes them.
    for (int i = 0; i < 100; ++i) {
        char id[64];
        // `%012d` pads `i` to twelve digits, so i = 7 ends in 000000000007, and all 100 ids
        // differ.
        std::snprintf(id, sizeof id, "6F1C0D7E-0000-4000-8000-%012d", i);
        const nlohmann::json manifest = {{"id", id},
                                         {"title", "Weekly sync " + std::to_string(i)},
                                         {"createdAt", 700000000.25 + 86400.0 * i},
                                         {"micFileName", std::string(id) + "_mic.wav"},
                                         {"systemFileName", std::string(id) + "_system.wav"}};
        std::ofstream(recordings / (std::string(id) + ".recording.json")) << manifest.dump();
    }
    // The agent sees only these variables, so its home and data folders point into the temporary
    // root holding the manifests.
    const std::vector<std::string> env = {
        "HOME=" + root.string(), "XDG_DATA_HOME=" + (root / "data").string(),
        "XDG_CONFIG_HOME=" + (root / "config").string(), "PATH=/usr/bin:/bin"};

    std::vector<std::string> programs = {program};
    if (argc > 2) programs.push_back(argv[2]);
    for (std::size_t p = 0; p < programs.size(); ++p) std::printf("agent %zu: %s\n", p + 1, programs[p].c_str());
    {
        std::vector<std::vector<double>> samples(programs.size());
        for (int run = 0; run < 60; ++run) {
            // Each goes first in every other run.
            for (std::size_t i = 0; i < programs.size(); ++i) {
                // With two programs, run 0 starts agent 1 then 2, and run 1 starts agent 2 then 1.
                // With one program, `p` is always 0.
                const std::size_t p = (i + static_cast<std::size_t>(run)) % programs.size();
                const auto begin = Clock::now();
                Agent agent(programs[p], env);
                agent.roundTrip(initialize);
                // The sample stops at the initialize reply. The agent's shutdown in the destructor
                // runs after it, outside the timing.
                samples[p].push_back(milliseconds(Clock::now() - begin));
            }
        }
        for (std::size_t p = 0; p < programs.size(); ++p)
            report(("agent " + std::to_string(p + 1) + ": start to initialize reply").c_str(), samples[p], 100);
    }
    {
        // The round-trip figures come from the first program only.
        Agent agent(program, env);
        agent.roundTrip(initialize);
        // A notification gets no reply, so nothing is read after it.
        agent.send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
        std::vector<double> list, recordingsList;
        for (int i = 1; i <= 500; ++i) {
            const auto begin = Clock::now();
            agent.roundTrip(R"({"jsonrpc":"2.0","id":)" + std::to_string(i) + R"(,"method":"tools/list"})");
            list.push_back(milliseconds(Clock::now() - begin));
        }
        std::size_t lines = 0;
        for (int i = 1; i <= 200; ++i) {
            const auto begin = Clock::now();
            const auto reply = agent.roundTrip(
                R"({"jsonrpc":"2.0","id":)" + std::to_string(i) +
                R"(,"method":"tools/call","params":{"name":"list_recordings","arguments":{"limit":100}}})");
            recordingsList.push_back(milliseconds(Clock::now() - begin));
            // Takes the text of the first content item in the reply. Its line count is newlines
            // plus one, and only the last call's count is kept.
            const auto text = nlohmann::json::parse(reply)["result"]["content"][0]["text"].get<std::string>();
            lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
        }
        report("tools/list", list, 5);
        report("list_recordings over 100 manifests", recordingsList, 50);
        if (lines != 100) std::printf("warning: list_recordings returned %zu lines, expected 100\n", lines);
    }
    // Runs only when no exception left `main`.
    fs::remove_all(root);
    return 0;
}
