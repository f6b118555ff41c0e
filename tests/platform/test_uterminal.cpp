#include <gtest/gtest.h>
#include <pthread.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/uchildprocess.h"
#include "platform/uterminal.h"
#include "support/utestsupport.h"

namespace vellup {
namespace {

using namespace std::chrono_literals;

// Standard input of this test process on a pseudo-terminal for the test's
// length; Master() is the keyboard and the screen.
class TTerminalInput {
public:
    TTerminalInput() {
        if (openpty(&FMaster, &FSlave, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
        FSavedInput = dup(STDIN_FILENO);
        dup2(FSlave, STDIN_FILENO);
    }
    ~TTerminalInput() {
        dup2(FSavedInput, STDIN_FILENO);
        close(FSavedInput);
        close(FSlave);
        close(FMaster);
    }
    TTerminalInput(const TTerminalInput&) = delete;
    TTerminalInput& operator=(const TTerminalInput&) = delete;

    void Type(const std::string& keys) const {
        ASSERT_EQ(write(FMaster, keys.data(), keys.size()), ssize_t(keys.size()));
    }

    // What the terminal has shown so far.
    std::string Screen() const {
        std::string shown;
        char buffer[256];
        for (;;) {
            fd_set ready;
            FD_ZERO(&ready);
            FD_SET(FMaster, &ready);
            timeval wait{0, 50000};
            if (select(FMaster + 1, &ready, nullptr, nullptr, &wait) <= 0) break;
            const ssize_t count = read(FMaster, buffer, sizeof buffer);
            if (count <= 0) break;
            shown.append(buffer, static_cast<std::size_t>(count));
        }
        return shown;
    }

    bool EchoOn() const {
        termios settings{};
        tcgetattr(FSlave, &settings);
        return (settings.c_lflag & ECHO) != 0;
    }

private:
    int FMaster = -1;
    int FSlave = -1;
    int FSavedInput = -1;
};

TEST(TerminalTest, AHiddenLineIsReadWithoutEchoAndTheEchoComesBack) {
    TTerminalInput terminal;
    ASSERT_TRUE(platform::IsTerminal(platform::TStdStream::ssInput));
    ASSERT_TRUE(terminal.EchoOn());
    // Types once the prompt has turned the echo off (or after a long wait,
    // and then the echo shows on the screen).
    std::thread typist([&terminal] {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (terminal.EchoOn() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(2ms);
        terminal.Type("s3gr3do com espaço\n");
    });
    std::string line;
    const bool read = platform::ReadHiddenLine(line);
    typist.join();
    EXPECT_TRUE(read);
    EXPECT_EQ(line, "s3gr3do com espaço");
    EXPECT_EQ(terminal.Screen().find("s3gr3do"), std::string::npos);
    EXPECT_TRUE(terminal.EchoOn());
}

TEST(TerminalTest, StopRequestsAreCountedAndEndAPromptWithoutEndingTheProgram) {
    platform::InstallStopHandler();
    const int before = platform::StopRequestCount();
    raise(SIGTERM);
    raise(SIGINT);
    EXPECT_EQ(platform::StopRequestCount(), before + 2);

    TTerminalInput terminal;
    const pthread_t reader = pthread_self();
    std::atomic<bool> returned{false};
    std::thread interrupter([&terminal, &returned, reader] {
        // The prompt turns the echo off after noting the stops so far: a stop
        // before that would not count as one for this prompt.
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (terminal.EchoOn() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
        // A stop landing just before the read starts waiting is counted but
        // wakes nothing: stop again until the prompt has returned.
        while (!returned) {
            pthread_kill(reader, SIGINT);
            std::this_thread::sleep_for(20ms);
        }
    });
    std::string line = "old";
    EXPECT_FALSE(platform::ReadHiddenLine(line));
    returned = true;
    interrupter.join();
    EXPECT_TRUE(line.empty());
    EXPECT_TRUE(terminal.EchoOn());
}

TEST(TerminalTest, ToolsLeadTheirOwnProcessGroupOnceTheProgramHandlesStops) {
    const auto startedGroup = [] {
        std::string error;
        const auto tool = platform::TChildProcess::Start({test::TestToolPath(), "sleep", "5000"}, "", error);
        if (!tool) throw std::runtime_error(error);
        const pid_t group = getpgid(tool->Id());
        tool->Terminate();
        return std::pair<pid_t, pid_t>(tool->Id(), group);
    };
    // Each test runs in a process of its own, where nothing installed the handler yet.
    if (!platform::StopHandlerInstalled()) {
        // A Ctrl+C that ends a program without a handler ends its tools too.
        EXPECT_EQ(startedGroup().second, getpgrp());
    }
    platform::InstallStopHandler();
    const auto [tool, group] = startedGroup();
    EXPECT_EQ(group, tool);
}

TEST(TerminalTest, OnlyAFileOfTheUserAloneIsPrivate) {
    test::TTempDir dir;
    const std::string file = dir.File("senhas");
    test::WriteFileBytes(file, "x\n");
    std::string problem;
    for (const mode_t mode : {0600, 0400, 0700}) {
        chmod(file.c_str(), mode);
        EXPECT_TRUE(platform::IsPrivateFile(file, problem)) << std::oct << mode << ": " << problem;
    }
    for (const mode_t mode : {0640, 0604, 0660, 0610, 0666}) {
        chmod(file.c_str(), mode);
        EXPECT_FALSE(platform::IsPrivateFile(file, problem)) << std::oct << mode;
        EXPECT_NE(problem.find("chmod 600"), std::string::npos) << problem;
    }
    EXPECT_FALSE(platform::IsPrivateFile(dir.Path(), problem));
    EXPECT_NE(problem.find("não é um arquivo comum"), std::string::npos) << problem;
    EXPECT_FALSE(platform::IsPrivateFile(dir.File("nada"), problem));
}

}  // namespace
}  // namespace vellup
