#include "engine/uworker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "config/ulog.h"
#include "firebird/ufirebird.h"
#include "firebird/uprocess.h"
#include "platform/usystem.h"
#include "support/utestsupport.h"

namespace vellup {
namespace {

namespace fs = std::filesystem;
using test::ReadFileBytes;
using test::TTempDir;

TEST(ElapsedMinutes, RoundsHalfToEven) {
    // Halves go to the even minute: 30 s is 0.5 and gives 0, 90 s is 1.5 and gives 2, 150 s is 2.5
    // and gives 2 again. 89 s is below 1.5 and gives 1.
    const std::pair<int, long long> cases[] = {{0, 0}, {29, 0}, {30, 0}, {89, 1}, {90, 2}, {150, 2}, {3600, 60}};
    for (const auto& [seconds, minutes] : cases) {
        EXPECT_EQ(TMigrationThread::ElapsedMinutes(std::chrono::seconds(seconds)), minutes) << seconds;
    }
}

TEST(CreateTempDir, TakesTheFirstFreeNumberAndIsPrivate) {
    TTempDir tmp;
    const test::TScopedEnv tmpdir("TMPDIR", tmp.Path());
    // The process id is part of the name, so the folders made here are exactly the ones
    // CreateTempDir will try first. With 0 and 1 taken it has to move on to 2.
    const std::string prefix = tmp.Path() + "/migrate_" + std::to_string(platform::CurrentProcessId()) + "_";
    fs::create_directory(prefix + "0");
    fs::create_directory(prefix + "1");
    const std::string dir = TMigrationThread::CreateTempDir();
    EXPECT_EQ(dir, prefix + "2");
    EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST(CreateTempDir, JobsStartingTogetherNeverShareAFolder) {
    TTempDir tmp;
    const test::TScopedEnv tmpdir("TMPDIR", tmp.Path());
    constexpr int kThreads = 8;
    // Sized beforehand, so each thread writes its own element and no lock is needed.
    std::vector<std::string> folders(kThreads);
    std::vector<std::string> failures(kThreads);
    {
        // The inner block ends the life of the jthreads, whose destructors join; the results are
        // therefore complete before they are read below.
        std::vector<std::jthread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&folders, &failures, i] {
                // An exception leaving a thread's function would end the whole program, so its
                // text is kept and checked on the test's thread.
                try {
                    folders[i] = TMigrationThread::CreateTempDir();
                } catch (const std::exception& error) {
                    failures[i] = error.what();
                }
            });
        }
    }
    for (const std::string& failure : failures) EXPECT_EQ(failure, "");
    // std::unique finds equal neighbours only, hence the sort.
    std::sort(folders.begin(), folders.end());
    EXPECT_EQ(std::unique(folders.begin(), folders.end()), folders.end());
}

// Runs a thread to its end and waits for the end notification.
class WorkerTest : public ::testing::Test {
protected:
    // The notification is registered before Start, since a short run could end at once. FEnded has
    // to be false on entry, or the wait returns while the thread is still running.
    void RunToEnd(TMigrationThread& thread) {
        thread.SetOnTerminate([this] {
            const std::lock_guard<std::mutex> lock(FLock);
            FEnded = true;
            FEndedCondition.notify_all();
        });
        thread.Start();
        std::unique_lock<std::mutex> lock(FLock);
        // The predicate covers an end that came before the wait began, as well as spurious
        // wake-ups.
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
    // Neither row has an FB folder, yet the first one complains about the version: that check
    // comes before the search for the tools.
    const Case cases[] = {
        {"4.0", "version_out deve ser uma versão 5.x do Firebird (por exemplo 5.0), encontrado \"4.0\""},
        {"5.0", "Binários do Firebird não encontrados: a pasta " + Dir.Path() + "/FB não existe"},
    };
    for (const Case& c : cases) {
        Settings.VersionOut = c.versionOut;
        TMigLog log(Dir.File("migra.log"), false);
        TMigrationThread thread(Settings, Dir.Path(), Dir.File("a.fdb"), Dir.File("b.fdb"), log, Runner);
        // Values that GetProgress must overwrite, showing that it fills all three even before the
        // thread was started.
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
        // No result exists when the run fails before its job, so callers must test it for null and
        // use ErrorMessage instead.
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
        // Copied first, because the next line destroys the object that holds it. The lines after
        // the reset still use the callback's captures, so the callback itself has to outlive the
        // thread object.
        message = thread->ErrorMessage;
        thread.reset();  // the window frees the thread when it learns of the end
        const std::lock_guard<std::mutex> lock(FLock);
        FEnded = true;
        FEndedCondition.notify_all();
    });
    thread->Start();
    std::unique_lock<std::mutex> lock(FLock);
    FEndedCondition.wait(lock, [this] { return FEnded; });
    // Read after the wait: the flag is set under the lock once the reset is done. There is no
    // WaitFor here, as no object is left to call it on.
    EXPECT_EQ(thread, nullptr);
    EXPECT_NE(message.find("Binários do Firebird não encontrados"), std::string::npos);
}

// The restore's workers with jobs sharing the processors: at most half the
// processors (1 to 12), and no more than the job's share, processors / jobs;
// the source (missing here) then decides on one, which goes on the command
// line wherever more were possible and the server's ParallelWorkers would
// build the indexes with more.
TEST_F(WorkerTest, RestoreWorkersAreTheJobsShareOfTheProcessors) {
    // Tools that are there but do not start: the job ends at once, after its
    // command lines were logged.
    for (const std::string& tool : {"FB/25W/bin/gbak", "FB/25W/bin/gfix", "FB/25W/bin/gstat", "FB/25W/bin/isql",
                                    "FB/50W/gbak", "FB/50W/gfix", "FB/50W/gstat", "FB/50W/isql"}) {
        fs::create_directories(fs::path(Dir.File(tool)).parent_path());
        test::WriteFileBytes(Dir.File(tool), "");
    }
    const std::string conf = Dir.File("FB/50W/firebird.conf");
    struct Case {
        int processors;
        int jobs;
        int workers;  // the most the processors allow; 1: no -par
    };
    const Case cases[] = {
        {2, 1, 1},  {2, 2, 1},  {2, 4, 1},   {2, 8, 1},   {4, 1, 2},  {4, 2, 2},  {4, 4, 1},
        {4, 8, 1},  {8, 1, 4},  {8, 2, 4},   {8, 4, 2},   {8, 8, 1},  {16, 1, 8}, {16, 2, 8},
        {16, 4, 4}, {16, 8, 2}, {32, 1, 12}, {32, 2, 12}, {32, 4, 8}, {32, 8, 4},
    };
    test::WriteFileBytes(conf, "MaxParallelWorkers = 64\nParallelWorkers = 2\n");
    Settings.Debug = true;
    for (const Case& c : cases) {
        const test::TScopedEnv processors("NUMBER_OF_PROCESSORS", std::to_string(c.processors));
        TMigLog log(Dir.File("migra.log"), true);
        TProcessRunner runner;
        TMigrationThread thread(Settings, Dir.Path(), Dir.File("a.fdb"), Dir.File("b.fdb"), log, runner);
        thread.ParallelWorkerLimit = ParallelWorkersPerJob(CpuCount(), c.jobs);
        FEnded = false;
        RunToEnd(thread);
        thread.WaitFor();
        const std::string written = ReadFileBytes(Dir.File("migra.log"));
        const std::string restore = "Command: " + Dir.File("FB/50W/gbak") + " -c -v ";
        const std::size_t at = written.find(restore);
        ASSERT_NE(at, std::string::npos) << written;
        const std::string expected = std::string(c.workers > 1 ? "-par 1 " : "") + "-mode read_write -y ";
        EXPECT_EQ(written.substr(at + restore.size(), expected.size()), expected)
            << c.processors << " processors, " << c.jobs << " jobs";
        EXPECT_NE(written.find("permitem até " + std::to_string(c.workers) + " processo(s) paralelo(s)\r\n"),
                  std::string::npos)
            << c.processors << " processors, " << c.jobs << " jobs\n"
            << written;
    }
}

}  // namespace
}  // namespace vellup
