#include "engine/uworker.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "config/ulog.h"
#include "firebird/uprocess.h"
#include "platform/usystem.h"
#include "support/utestsupport.h"

namespace vellup {
namespace {

namespace fs = std::filesystem;
using test::ReadFileBytes;
using test::TTempDir;

TEST(ElapsedMinutes, RoundsHalfToEven) {
    const std::pair<int, long long> cases[] = {{0, 0}, {29, 0}, {30, 0}, {89, 1}, {90, 2}, {150, 2}, {3600, 60}};
    for (const auto& [seconds, minutes] : cases) {
        EXPECT_EQ(TMigrationThread::ElapsedMinutes(std::chrono::seconds(seconds)), minutes) << seconds;
    }
}

TEST(CreateTempDir, TakesTheFirstFreeNumberAndIsPrivate) {
    TTempDir tmp;
    const test::TScopedEnv tmpdir("TMPDIR", tmp.Path());
    const std::string prefix = tmp.Path() + "/migrate_" + std::to_string(platform::CurrentProcessId()) + "_";
    fs::create_directory(prefix + "0");
    fs::create_directory(prefix + "1");
    const std::string dir = TMigrationThread::CreateTempDir();
    EXPECT_EQ(dir, prefix + "2");
    EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);
}

// Runs a thread to its end and waits for the end notification.
class WorkerTest : public ::testing::Test {
protected:
    void RunToEnd(TMigrationThread& thread) {
        thread.SetOnTerminate([this] {
            const std::lock_guard<std::mutex> lock(FLock);
            FEnded = true;
            FEndedCondition.notify_all();
        });
        thread.Start();
        std::unique_lock<std::mutex> lock(FLock);
        FEndedCondition.wait(lock, [this] { return FEnded; });
    }

    TTempDir Dir;
    TSettings Settings;
    TProcessRunner Runner;
    std::mutex FLock;
    std::condition_variable FEndedCondition;
    bool FEnded = false;
};

TEST_F(WorkerTest, FaultsBeforeTheJobEndInTheErrorMessage) {
    struct Case {
        std::string versionOut;
        std::string message;
    };
    const Case cases[] = {
        {"4.0", "version_out deve ser uma versão 5.x do Firebird (por exemplo 5.0), encontrado \"4.0\""},
        {"5.0", "Binários do Firebird não encontrados: a pasta " + Dir.Path() + "/FB não existe"},
    };
    for (const Case& c : cases) {
        Settings.VersionOut = c.versionOut;
        TMigLog log(Dir.File("migra.log"), false);
        TMigrationThread thread(Settings, Dir.Path(), Dir.File("a.fdb"), Dir.File("b.fdb"), log, Runner);
        std::string text = "x";
        int step = -1, total = -1;
        thread.GetProgress(text, step, total);
        EXPECT_EQ(text, "");
        EXPECT_EQ(step, 0);
        EXPECT_EQ(total, 0);
        FEnded = false;
        RunToEnd(thread);
        thread.WaitFor();
        EXPECT_EQ(thread.ErrorMessage, c.message);
        EXPECT_EQ(thread.JobResult, nullptr);
        const std::string written = ReadFileBytes(Dir.File("migra.log"));
        EXPECT_NE(written.find("ERROR   " + c.message + "\r\n"), std::string::npos) << written;
        EXPECT_EQ(written.find("RESUMO POR BANCO"), std::string::npos);
    }
}

TEST_F(WorkerTest, TheThreadMayBeDestroyedFromItsOwnEndNotification) {
    TMigLog log(Dir.File("migra.log"), false);
    auto thread = std::make_unique<TMigrationThread>(Settings, Dir.Path(), "", Dir.File("b.fdb"), log, Runner);
    std::string message;
    thread->SetOnTerminate([&] {
        message = thread->ErrorMessage;
        thread.reset();  // the window frees the thread when it learns of the end
        const std::lock_guard<std::mutex> lock(FLock);
        FEnded = true;
        FEndedCondition.notify_all();
    });
    thread->Start();
    std::unique_lock<std::mutex> lock(FLock);
    FEndedCondition.wait(lock, [this] { return FEnded; });
    EXPECT_EQ(thread, nullptr);
    EXPECT_NE(message.find("Binários do Firebird não encontrados"), std::string::npos);
}

}  // namespace
}  // namespace vellup
