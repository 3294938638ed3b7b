#pragma once
// Base of the tests that use the private sound server started by the
// TalvoroPulseServer fixture: checks that it is there, gives each test its own
// data folder, and puts the server's defaults back afterwards.
#include "AudioTestSupport.h"
#include "TempDataFolder.h"

#include <gtest/gtest.h>

#include <sys/types.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace talvoro::test {

class ServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* server = std::getenv("PULSE_SERVER");
        ASSERT_TRUE(server && std::string(server).rfind("unix:", 0) == 0)
            << "PULSE_SERVER must point at the test server (run through ctest)";
        std::string socket = std::string(server).substr(5);
        std::string folder = socket.substr(0, socket.rfind('/'));
        setenv("PULSE_CLIENTCONFIG", (folder + "/client.conf").c_str(), 1);
        ASSERT_EQ(run("pactl info >/dev/null"), 0) << "the test sound server does not answer";
        pactl("set-default-sink speakers");
        pactl("set-default-source mic1");
    }
    void TearDown() override
    {
        run("pactl set-default-sink speakers");
        run("pactl set-default-source mic1");
    }

    test::TempDataFolder home;
    std::filesystem::path tones() const { return home.root(); }
};

// A program started for a test, killed and reaped at the end.
class SpawnedProcess {
public:
    explicit SpawnedProcess(const std::vector<std::string>& arguments, bool captureOutput = false);
    ~SpawnedProcess();
    pid_t pid() const { return pid_; }
    // A line the program wrote to its standard output (captureOutput only).
    std::string readLine();
    void kill(int signal);

private:
    pid_t pid_ = -1;
    int outputFd_ = -1;
};

} // namespace talvoro::test
