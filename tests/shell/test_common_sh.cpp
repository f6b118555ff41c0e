// scripts/lib/common.sh: the package installation waits, saying so, while
// another installation holds the locks of apt and dpkg.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/uchildprocess.h"
#include "support/utestsupport.h"

namespace vellup {
namespace {

using namespace std::chrono_literals;

constexpr const char kWaiting[] =
    "==> outra instalação de pacotes está em andamento (trava do apt/dpkg em uso); aguardando que termine";

std::unique_ptr<platform::TChildProcess> Start(const TStringList& args) {
    std::string error;
    auto process = platform::TChildProcess::Start(args, "", error);
    EXPECT_NE(process, nullptr) << error;
    return process;
}

// Runs the waiting function with the given lock files, its output going to a file.
TStringList WaitCommand(const std::string& locks, const std::string& outputFile) {
    return {"/bin/bash", "-c",
            "source \"$0\" && VELLUP_APT_LOCKS=\"$1\" vellup_wait_for_apt_lock > \"$2\"",
            std::string(VELLUP_SOURCE_DIR) + "/scripts/lib/common.sh", locks, outputFile};
}

TEST(CommonShTest, PackageInstallationWaitsWhileAnotherHoldsTheLock) {
    const test::TTempDir dir;
    const std::string lock = dir.File("lock-frontend");
    test::WriteFileBytes(lock, "");
    // Holds the lock the way dpkg does (a POSIX record lock) until told to let go.
    auto holder = Start({"/usr/bin/python3", "-c",
                         "import fcntl, os, sys, time\n"
                         "f = open(sys.argv[1], 'w'); fcntl.lockf(f, fcntl.LOCK_EX)\n"
                         "open(sys.argv[2], 'w').close()\n"
                         "while not os.path.exists(sys.argv[3]): time.sleep(0.02)\n",
                         lock, dir.File("held"), dir.File("release")});
    ASSERT_NE(holder, nullptr);
    ASSERT_TRUE(test::WaitForFile(dir.File("held"), [&holder] { return !holder->IsRunning(); }));

    const std::string output = dir.File("saida.txt");
    auto waiter = Start(WaitCommand(dir.File("outra") + " " + lock, output));
    ASSERT_NE(waiter, nullptr);
    // The line comes while the lock is held, and the waiter has not given up.
    const auto shown = [&output] { return FileExists(output) ? test::ReadFileBytes(output) : std::string(); };
    while (shown().find(kWaiting) == std::string::npos) {
        ASSERT_TRUE(waiter->IsRunning()) << shown();
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(waiter->IsRunning());
    test::WriteFileBytes(dir.File("release"), "");
    std::string out;
    std::string errors;
    platform::CollectOutput(*waiter, out, errors);
    EXPECT_EQ(waiter->ExitCode(), 0) << errors;
    EXPECT_NE(test::ReadFileBytes(output).find("==> a outra instalação terminou; continuando\n"), std::string::npos)
        << test::ReadFileBytes(output);
    platform::CollectOutput(*holder, out, errors);
}

TEST(CommonShTest, NoLockHeldMeansNoWaitAndNoLine) {
    const test::TTempDir dir;
    const std::string lock = dir.File("lock");
    test::WriteFileBytes(lock, "");
    const std::string output = dir.File("saida.txt");
    auto waiter = Start(WaitCommand(lock, output));
    ASSERT_NE(waiter, nullptr);
    std::string out;
    std::string errors;
    platform::CollectOutput(*waiter, out, errors);
    EXPECT_EQ(waiter->ExitCode(), 0) << errors;
    EXPECT_EQ(test::ReadFileBytes(output), "");
}

}  // namespace
}  // namespace vellup
