/*
 * Checks, in a forked child, that after `ProtocolOutput::reserve` stray output from printf,
 * iostreams and raw writes to descriptor 1 ends up on stderr. Only writes to the descriptor it
 * returns reach the original stdout. The parent captures both streams through pipes and compares
 * them exactly.
 */
#include "agent/ProtocolOutput.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace talvoro {
namespace {

// Reads until end of file or a read error, which means it returns only once every write end of the
// pipe is closed.
std::string readAll(int fd) {
    std::string text;
    char chunk[256];
    ssize_t n;
    while ((n = ::read(fd, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<std::size_t>(n));
    return text;
}

// In a child process: stray prints through stdio, iostreams and descriptor 1
// must land on stderr, and only what goes to the private descriptor on stdout.
TEST(ProtocolOutputTest, StrayOutputGoesToStderrAndProtocolToTheRealStdout) {
    int out[2], err[2];
    ASSERT_EQ(::pipe(out), 0);
    ASSERT_EQ(::pipe(err), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        // The child keeps only its redirected stdout and stderr. This lets the parent's reads
        // reach end of file once the child exits.
        for (int fd : {out[0], out[1], err[0], err[1]}) ::close(fd);
        const int protocol = ProtocolOutput::reserve();
        // Each failing step exits with its own status, so a non-zero `WEXITSTATUS` tells which
        // step failed.
        if (protocol < 0) ::_exit(2);
        std::printf("printf\n");
        // `_exit` does not flush stdio buffers, so without this flush the printf line would be
        // lost.
        std::fflush(stdout);
        std::cout << "cout" << std::endl;
        if (::write(STDOUT_FILENO, "write\n", 6) != 6) ::_exit(3);
        if (::write(protocol, "{}\n", 3) != 3) ::_exit(4);
        ::_exit(0);
    }
    ::close(out[1]);
    ::close(err[1]);
    const std::string stdoutText = readAll(out[0]);
    const std::string stderrText = readAll(err[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(out[0]);
    ::close(err[0]);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(stdoutText, "{}\n");
    EXPECT_EQ(stderrText, "printf\ncout\nwrite\n");
}

} // namespace
} // namespace talvoro
