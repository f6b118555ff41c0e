/*
 * Drives the process runner with a helper tool whose first argument selects its behaviour, and
 * checks exit codes, decoded outputs, passwords, stops, pipelines and file positions. Results come
 * back through outcome objects: -1 stands for a tool that did not start, -2 for one whose pipeline
 * partner could not start, and 1 for one the runner ended. Tests of stops use tools that would
 * sleep for 60 seconds and demand a much shorter time, so a missed stop shows as a failure. Where
 * timing matters, a file created by the helper or a count of child processes tells when to act.
 * The last tests cover the text functions, which need no process.
 */
#include "firebird/uprocess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/uopenfile.h"
#include "support/utestsupport.h"

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>

#include "support/uprocesses.h"

#include <cerrno>
#endif

namespace vellup {
namespace {

using std::chrono::steady_clock;

// The first element of Args is the program itself and the helper's arguments follow it. The
// password travels in its own field, apart from the arguments.
TToolCommand Tool(std::initializer_list<std::string> args, std::string password = {}) {
    TToolCommand command{{test::TestToolPath()}, std::move(password)};
    command.Args.insert(command.Args.end(), args.begin(), args.end());
    return command;
}

TToolCommand Missing() {
    return {{test::TestToolPath() + "-missing"}, {}};
}

// waitpid gives -1 with ECHILD only if this process has no children at all; a running child would
// give 0 and an ended but uncollected one its pid. So it also proves that the runner collected
// every tool it started. On Windows it checks nothing.
void ExpectNoChildLeft() {
#ifndef _WIN32
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
#endif
}

// Stops the runner from another thread once the tool has given its sign: the
// file it creates after writing its outputs.
class TCancelOnSign {
public:
    TCancelOnSign(TProcessRunner& runner, std::string sign)
        : FThread([this, &runner, sign = std::move(sign)] {
              // The second argument is the way out: once the run has ended without the file
              // appearing, the wait gives up and the runner is not cancelled.
              FSignSeen = test::WaitForFile(sign, [this] { return FRunEnded.load(); });
              if (FSignSeen) runner.Cancel();
          }) {}
    // The run has returned: stop waiting for a sign that will not come.
    ~TCancelOnSign() {
        // The flag has to be set before the join, or the join could wait on a thread that is still
        // looking for the file.
        FRunEnded = true;
        FThread.join();
    }
    TCancelOnSign(const TCancelOnSign&) = delete;
    TCancelOnSign& operator=(const TCancelOnSign&) = delete;

    // Set before Cancel() is called, so it is already true when a run ended by this stop returns.
    bool SignSeen() const { return FSignSeen; }

private:
    // Both flags must stay declared before FThread: members are initialised in declaration order,
    // and the thread uses the flags as soon as it starts.
    std::atomic<bool> FRunEnded{false};
    std::atomic<bool> FSignSeen{false};
    std::thread FThread;
};

TEST(ProcessRunnerRun, CollectsExitCodeAndBothOutputsDecoded) {
    TProcessRunner runner;
    TCommandOutcome outcome;
    // The helper writes its two hex arguments as raw bytes, one to each stream, and each stream is
    // decoded on its own.
    runner.Run(Tool({"hex", "4f6be9", "e1"}), "utf8", outcome);
    EXPECT_EQ(outcome.ExitCode, 0);
    EXPECT_EQ(outcome.Output, "Ok\u00E9");  // E9 alone is no UTF-8: read as cp1252
    EXPECT_EQ(outcome.ErrorOutput, "\u00E1");

    // The same outcome object is used again, so this also shows that a run replaces what the
    // previous one left.
    runner.Run(Tool({"exit", "3", "texto", "falhou"}), "cp1252", outcome);
    EXPECT_EQ(outcome.ExitCode, 3);
    EXPECT_EQ(outcome.Output, "texto");
    EXPECT_EQ(outcome.ErrorOutput, "falhou");
    ExpectNoChildLeft();
}

TEST(ProcessRunnerRun, AToolThatReadsItsInputMeetsItsEnd) {
    TProcessRunner runner;
    TCommandOutcome outcome;
    // The runner is given no input for the tool, so the tool must see an empty stream that ends;
    // otherwise it would wait for input and the run would not return.
    runner.Run(Tool({"consume"}), "utf8", outcome);
    EXPECT_EQ(outcome.ExitCode, 0);
    // "consume" prints the byte count it read first.
    EXPECT_TRUE(outcome.Output.starts_with("0 ")) << outcome.Output;
}

TEST(ProcessRunnerRun, ToolsThatCannotStartGiveMinusOneAndTheMessage) {
    test::TTempDir dir;
    test::WriteFileBytes(dir.File("plain"), "text");
    // A path that does not exist, an existing file that is no program, and an empty argument list:
    // each has to end in an outcome, not in an exception.
    const TToolCommand cases[] = {Missing(), {{dir.File("plain")}, {}}, {{}, {}}};
    TProcessRunner runner;
    for (const TToolCommand& command : cases) {
        TCommandOutcome outcome;
        ASSERT_NO_THROW(runner.Run(command, "utf8", outcome));
        EXPECT_EQ(outcome.ExitCode, -1);
        EXPECT_EQ(outcome.Output, "");
        EXPECT_NE(outcome.ErrorOutput, "");
    }
    // A failed start is not a stop, so the same runner can go on to further commands.
    EXPECT_FALSE(runner.IsCancelled());
}

TEST(ProcessRunnerRun, LargeOutputsOnBothStreamsComplete) {
    // 4 MiB is far more than a pipe holds, so a runner that read one stream to its end before the
    // other could block together with the tool.
    constexpr size_t kSize = 4 * 1024 * 1024;
    TProcessRunner runner;
    TCommandOutcome outcome;
    runner.Run(Tool({"both", std::to_string(kSize)}), "iso88591", outcome);
    EXPECT_EQ(outcome.ExitCode, 0);
    // Decoded, so the sizes grow; what matters is that both are whole and alike.
    EXPECT_GT(outcome.Output.size(), kSize);
    // Compared inside EXPECT_TRUE, so a failure does not print megabytes of text.
    EXPECT_TRUE(outcome.Output == outcome.ErrorOutput);
}

TEST(ProcessRunnerPassword, ReachesOnlyTheEnvironmentOfEachOwnChild) {
    // Removed from the test's own environment first, so whatever a child shows can only come from
    // the runner and not by inheritance.
    const test::TScopedEnv unset("ISC_PASSWORD", std::nullopt);
    TProcessRunner runner;
    TCommandOutcome outcome;
    runner.Run(Tool({"env", "ISC_PASSWORD"}, "pass word"), "utf8", outcome);
    EXPECT_EQ(outcome.Output, "pass word");
    // A password made only of blanks counts as none, and the variable is not set at all.
    runner.Run(Tool({"env", "ISC_PASSWORD"}, " \t "), "utf8", outcome);
    EXPECT_EQ(outcome.Output, "<unset>");
#ifndef _WIN32
    runner.Run(Tool({"cmdline"}, "pass word"), "utf8", outcome);
    // Finding the helper's own argument proves that the command line was really read; only then
    // does the missing password in the next check mean anything.
    EXPECT_NE(outcome.Output.find("cmdline"), std::string::npos);
    EXPECT_EQ(outcome.Output.find("pass word"), std::string::npos);
#endif

    TCommandOutcome producer;
    TCommandOutcome consumer;
    // The producer prints its own variable into the pipe and cat hands it on, so the consumer's
    // output shows the producer's password. The second pipeline turns this round and shows the
    // consumer's.
    runner.RunPiped(Tool({"env", "ISC_PASSWORD"}, "first"), Tool({"cat"}, "second"), "utf8", producer, consumer);
    EXPECT_EQ(consumer.Output, "first");
    runner.RunPiped(Tool({"exit", "0"}, "first"), Tool({"env", "ISC_PASSWORD"}, "second"), "utf8", producer, consumer);
    EXPECT_EQ(consumer.Output, "second");
}

// A Ctrl+C counted by the signal handler stops the runner at its next look,
// before the front end passes it on; a deferral holds it back like Cancel().
TEST(ProcessRunnerCancel, ARiseOfTheFollowedStopCountIsAStop) {
    // Starts above zero to show that the count at the time of the FollowStopRequests call is the
    // baseline: 3 is no stop, the rise to 4 is.
    std::atomic<int> stops{3};
    TProcessRunner runner;
    runner.FollowStopRequests([&stops] { return stops.load(); });
    EXPECT_FALSE(runner.IsCancelled());
    // While stops are deferred, a rise shows only as pending. Lifting the deferral turns it into a
    // cancellation and clears the pending state.
    runner.DeferStops(true);
    ++stops;
    EXPECT_FALSE(runner.IsCancelled());
    EXPECT_TRUE(runner.IsStopPending());
    runner.DeferStops(false);
    EXPECT_TRUE(runner.IsCancelled());
    EXPECT_FALSE(runner.IsStopPending());

    TProcessRunner later;
    later.FollowStopRequests([&stops] { return stops.load(); });
    EXPECT_FALSE(later.IsCancelled()) << "only a rise after the call counts";
}

TEST(ProcessRunnerCancel, BeforeARunStartsNothing) {
    TProcessRunner runner;
    runner.Cancel();
    EXPECT_TRUE(runner.IsCancelled());

    // Filled with values no cancelled run gives, so the checks prove that every field is
    // overwritten.
    TCommandOutcome outcome{5, "x", "y"};
    runner.Run(Tool({"exit", "0", "ran"}), "utf8", outcome);
    EXPECT_EQ(outcome.ExitCode, -1);
    EXPECT_EQ(outcome.Output, "");
    EXPECT_EQ(outcome.ErrorOutput, "cancelled");

    TCommandOutcome producer{5, "x", "y"};
    TCommandOutcome consumer{5, "x", "y"};
    runner.RunPiped(Tool({"exit", "0"}), Tool({"cat"}), "utf8", producer, consumer);
    EXPECT_EQ(producer.ExitCode, -1);
    EXPECT_EQ(producer.ErrorOutput, "cancelled");
    // In a cancelled pipeline only the producer carries the word "cancelled"; the consumer gets
    // the exit code with empty texts.
    EXPECT_EQ(consumer.ExitCode, -1);
    EXPECT_EQ(consumer.Output, "");
    EXPECT_EQ(consumer.ErrorOutput, "");
    ExpectNoChildLeft();
}

TEST(ProcessRunnerCancel, WhileAToolRunsEndsItAtOnceKeepingItsOutput) {
    TProcessRunner runner;
    TCommandOutcome outcome;
    const test::TTempDir dir;
    const auto start = steady_clock::now();
    {
        // Declared after the runner and inside its own block, so the thread that uses the runner
        // is joined before the checks below and before the runner is destroyed.
        const TCancelOnSign cancel(runner, dir.File("written"));
        runner.Run(Tool({"sleep", "60000", "before the stop", "on stderr", dir.File("written")}), "utf8", outcome);
        // Without the sign the tool may not have written anything yet, and the output checks below
        // would prove nothing.
        ASSERT_TRUE(cancel.SignSeen()) << outcome.ErrorOutput;
    }
    // 1 is the code of a tool that was running when the stop came, as opposed to the -1 of a tool
    // that never started.
    EXPECT_EQ(outcome.ExitCode, 1);
    EXPECT_EQ(outcome.Output, "before the stop");
    EXPECT_EQ(outcome.ErrorOutput, "on stderr");
    EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_TRUE(runner.IsCancelled());
    ExpectNoChildLeft();
}

TEST(ProcessRunnerCancel, DuringAPipelineEndsBothTools) {
    TProcessRunner runner;
    TCommandOutcome producer;
    TCommandOutcome consumer;
    const test::TTempDir dir;
    const auto start = steady_clock::now();
    {
        // The consumer never reads, so the relay ends up waiting for room: the stop has to end that wait too.
        const TCancelOnSign cancel(runner, dir.File("written"));
        runner.RunPiped(Tool({"write", "4000000000"}), Tool({"sleep", "60000", "c-out", "c-err", dir.File("written")}),
                        "utf8", producer, consumer);
        ASSERT_TRUE(cancel.SignSeen()) << consumer.ErrorOutput;
    }
    EXPECT_EQ(producer.ExitCode, 1);
    EXPECT_EQ(consumer.ExitCode, 1);
    // The sign comes from the consumer after it has written both texts, so they must survive the
    // stop.
    EXPECT_EQ(consumer.Output, "c-out");
    EXPECT_EQ(consumer.ErrorOutput, "c-err");
    EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(30));
    ExpectNoChildLeft();
}

TEST(ProcessRunnerCancel, AStopRacingWithStartsNeverLeavesAToolRunning) {
    // Twenty delays from 0 to 3800 microseconds, so that the stop can fall before, during or after
    // the start of a tool.
    for (int delayUs = 0; delayUs < 4000; delayUs += 200) {
        TProcessRunner runner;
        TCommandOutcome outcome;
        const auto start = steady_clock::now();
        std::thread stopper([&runner, delayUs] {
            std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
            runner.Cancel();
        });
        // The first run can return early only through the stop, and the runs after it must then
        // refuse to start; a forgotten stop would cost 60 seconds and break the time limit. The
        // outcome checked below is that of the last run.
        for (int i = 0; i < 3; ++i) runner.Run(Tool({"sleep", "60000"}), "utf8", outcome);
        stopper.join();
        EXPECT_TRUE(outcome.ExitCode == -1 || outcome.ExitCode == 1) << outcome.ExitCode;
        EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(20)) << "delay " << delayUs;
    }
    ExpectNoChildLeft();
}

TEST(ProcessRunnerBoth, RunsTwoToolsAndReportsEach) {
    TProcessRunner runner;
    TCommandOutcome first;
    TCommandOutcome second;
    runner.RunBoth(Tool({"exit", "3", "um", "erro um"}), Tool({"hex", "4f6be9"}), "utf8", first, second);
    EXPECT_EQ(first.ExitCode, 3);
    EXPECT_EQ(first.Output, "um");
    EXPECT_EQ(first.ErrorOutput, "erro um");
    EXPECT_EQ(second.ExitCode, 0);
    EXPECT_EQ(second.Output, "Ok\u00E9");

    // Unlike in a pipeline, a tool that cannot start leaves its partner alone: the second one runs
    // to its normal end.
    runner.RunBoth(Missing(), Tool({"exit", "0", "dois"}), "utf8", first, second);
    EXPECT_EQ(first.ExitCode, -1);
    EXPECT_FALSE(first.ErrorOutput.empty());
    EXPECT_EQ(second.ExitCode, 0);
    EXPECT_EQ(second.Output, "dois");
    ExpectNoChildLeft();
}

#ifndef _WIN32
TEST(ProcessRunnerBoth, AStopEndsBothToolsRunningAtOnce) {
    TProcessRunner runner;
    TCommandOutcome first;
    TCommandOutcome second;
    const auto start = steady_clock::now();
    // Set only after two children were seen together, which proves that the tools overlapped and
    // did not run one after the other.
    std::atomic<bool> sawBoth{false};
    // The stop comes once both tools are children of this process at the same time.
    std::thread stopper([&runner, &sawBoth] {
        while (test::ChildProcesses(getpid()).size() < 2) std::this_thread::yield();
        sawBoth = true;
        runner.Cancel();
    });
    runner.RunBoth(Tool({"sleep", "60000"}), Tool({"sleep", "60000"}), "utf8", first, second);
    stopper.join();
    EXPECT_TRUE(sawBoth);
    EXPECT_EQ(first.ExitCode, 1);
    EXPECT_EQ(second.ExitCode, 1);
    EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(30));
    ExpectNoChildLeft();
}
#endif

TEST(ProcessRunnerPipe, RelaysTheStreamAndReportsBothTools) {
    // 20971527 bytes: the odd 7 at the end keep the stream from being a whole number of
    // power-of-two blocks, so a last, partly filled block has to get through as well.
    constexpr uint64_t kSize = 20ull * 1024 * 1024 + 7;
    TProcessRunner runner;
    TCommandOutcome expected;
    // The reference text comes from the same helper, told only the size. The consumer must print
    // the same for what it received through the relay.
    runner.Run(Tool({"checksum", std::to_string(kSize)}), "utf8", expected);

    TCommandOutcome producer;
    TCommandOutcome consumer;
    runner.RunPiped(Tool({"write", std::to_string(kSize)}), Tool({"consume"}), "utf8", producer, consumer);
    EXPECT_EQ(producer.ExitCode, 0);
    // The producer's standard output goes to the consumer, so its own outcome holds only the exit
    // code and the error text.
    EXPECT_EQ(producer.Output, "");
    EXPECT_EQ(consumer.ExitCode, 0);
    EXPECT_EQ(consumer.Output, expected.Output);

    // The two exit codes are independent: a producer failing with 4 does not change the consumer's
    // 0. The byte F3 passes through cat and appears decoded in the consumer's output.
    runner.RunPiped(Tool({"exit", "4", "last w\xF3rds", "\xE9rro"}), Tool({"cat"}), "cp1252", producer, consumer);
    EXPECT_EQ(producer.ExitCode, 4);
    EXPECT_EQ(producer.ErrorOutput, "\u00E9rro");
    EXPECT_EQ(consumer.ExitCode, 0);
    EXPECT_EQ(consumer.Output, "last w\u00F3rds");
    EXPECT_EQ(consumer.ErrorOutput, "");
    ExpectNoChildLeft();
}

TEST(ProcessRunnerPipe, CountsTheRelayedBytesWhileTheStreamRuns) {
    // Large enough for the reading thread to catch the counter partway, which the any_of check
    // below depends on.
    constexpr uint64_t kSize = 200ull * 1024 * 1024 + 13;
    TProcessRunner runner;
    EXPECT_EQ(runner.RelayedBytes(), 0u);
    // Another thread reads the counter as fast as it can for the whole run.
    std::atomic<bool> done{false};
    // Written by the reader without a lock, as is finishedEarly; both may be looked at only after
    // the join.
    std::vector<uint64_t> readings;
    bool finishedEarly = false;
    std::thread reader([&] {
        while (!done.load()) {
            // The flag has to be read before the count. The other way round, the relay could
            // finish between the two reads, and an old count next to a true flag would look like
            // an early end.
            const bool finished = runner.RelayFinished();
            const uint64_t bytes = runner.RelayedBytes();
            if (finished && bytes < kSize) finishedEarly = true;
            // Only changes are stored, so spinning on an unchanged counter does not fill the
            // vector.
            if (readings.empty() || readings.back() != bytes) readings.push_back(bytes);
        }
    });
    TCommandOutcome producer;
    TCommandOutcome consumer;
    runner.RunPiped(Tool({"write", std::to_string(kSize)}), Tool({"discard"}), "utf8", producer, consumer);
    done = true;
    reader.join();
    EXPECT_EQ(consumer.Output, std::to_string(kSize) + "\n");
    EXPECT_EQ(runner.RelayedBytes(), kSize);
    EXPECT_TRUE(runner.RelayFinished());
    EXPECT_FALSE(finishedEarly) << "the end was seen before the last bytes";
    ASSERT_FALSE(readings.empty());
    // The count may never fall while a pipeline runs.
    EXPECT_TRUE(std::is_sorted(readings.begin(), readings.end()));
    EXPECT_LE(readings.back(), kSize);
    EXPECT_TRUE(std::any_of(readings.begin(), readings.end(), [](uint64_t b) { return b > 0 && b < kSize; }))
        << "no reading while the stream ran";

    // The next pipeline counts from zero.
    runner.RunPiped(Tool({"exit", "0", "last words"}), Tool({"cat"}), "utf8", producer, consumer);
    // "last words" has 10 bytes; a count carried over from the first pipeline would show
    // 209715223.
    EXPECT_EQ(runner.RelayedBytes(), 10u);
    EXPECT_TRUE(runner.RelayFinished());
    ExpectNoChildLeft();
}

TEST(ProcessRunnerFilePosition, ShowsHowFarARunningToolHasReadAFile) {
    if (!platform::CanSeeOpenFilePositions()) GTEST_SKIP() << "this system does not show file positions";
    test::TTempDir dir;
    const std::string file = dir.File("backup.fbk");
    // Longer than the 123457 bytes the helper is told to read, so the expected position is neither
    // the start nor the end of the file.
    test::WriteFileBytes(file, std::string(300000, 'x'));
    test::WriteFileBytes(dir.File("other.fbk"), "other");
    const std::string sameFile = dir.File("link.fbk");
    // A second path to the same file: the position has to be found by which file is open, not by
    // how its name is spelled.
    std::filesystem::create_symlink(file, sameFile);

    TProcessRunner runner;
    // No tool is running yet, so there is no position to report.
    EXPECT_FALSE(runner.FileReadPosition(file));
    TCommandOutcome outcome;
    std::atomic<bool> ended{false};
    std::thread tool([&] {
        // The helper and the test take turns through two files: ".read" appears when the helper
        // has read its bytes, and ".go" lets it finish. The run blocks its thread until then, so
        // it needs a thread of its own.
        runner.Run(Tool({"readfile", file, "123457"}), "utf8", outcome);
        ended = true;
    });
    // Unblocks the tool whatever happens below.
    struct TRelease {
        std::string Go;
        std::thread& Tool;
        // Also runs when an ASSERT leaves the test early; destroying a thread that is still
        // joinable would end the whole program. The file has to be written before the join, since
        // the helper waits for it.
        ~TRelease() {
            test::WriteFileBytes(Go, "");
            Tool.join();
        }
    } release{file + ".go", tool};
    // The predicate ends the wait if the tool stops or fails to start without creating the file.
    ASSERT_TRUE(test::WaitForFile(file + ".read", [&ended] { return ended.load(); })) << outcome.ErrorOutput;

    EXPECT_EQ(runner.FileReadPosition(file), std::optional<uint64_t>(123457));
    EXPECT_EQ(runner.FileReadPosition(sameFile), std::optional<uint64_t>(123457)) << "the same file by another name";
    // An existing file the tool has not opened and a path that does not exist both give no value.
    EXPECT_FALSE(runner.FileReadPosition(dir.File("other.fbk")));
    EXPECT_FALSE(runner.FileReadPosition(dir.File("missing.fbk")));
}

TEST(ProcessRunnerFilePosition, NothingOnceTheToolHasEnded) {
    test::TTempDir dir;
    const std::string file = dir.File("backup.fbk");
    test::WriteFileBytes(file, "0123456789");
    // Created in advance, so the helper does not wait and the run can finish on this thread.
    test::WriteFileBytes(file + ".go", "");
    TProcessRunner runner;
    TCommandOutcome outcome;
    runner.Run(Tool({"readfile", file, "4"}), "utf8", outcome);
    EXPECT_EQ(outcome.ExitCode, 0);
    EXPECT_FALSE(runner.FileReadPosition(file));
}

TEST(ProcessRunnerPipe, APartnerThatCannotStart) {
    TProcessRunner runner;
    TCommandOutcome producer;
    TCommandOutcome consumer;
    // -1 marks the tool that failed to start and -2 its partner, whose error text stays empty, so
    // the cause is reported only once. The second pipeline checks the same with the roles
    // exchanged.
    runner.RunPiped(Missing(), Tool({"cat"}), "utf8", producer, consumer);
    EXPECT_EQ(producer.ExitCode, -1);
    EXPECT_NE(producer.ErrorOutput, "");
    EXPECT_EQ(consumer.ExitCode, -2);
    EXPECT_EQ(consumer.ErrorOutput, "");

    const auto start = steady_clock::now();
    // The producer would sleep for 60 seconds, so the runner must not wait for it once the
    // consumer has failed to start.
    runner.RunPiped(Tool({"sleep", "60000"}), Missing(), "utf8", producer, consumer);
    EXPECT_EQ(producer.ExitCode, -2);
    EXPECT_EQ(producer.ErrorOutput, "");
    EXPECT_EQ(consumer.ExitCode, -1);
    EXPECT_NE(consumer.ErrorOutput, "");
    EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(30));
    ExpectNoChildLeft();
}

TEST(ProcessRunnerPipe, AConsumerThatEndsEarlyTerminatesTheProducer) {
    TProcessRunner runner;
    TCommandOutcome producer;
    TCommandOutcome consumer;
    // The consumer leaves without reading, while the producer still has 4000000000 bytes to write
    // and must be ended. It gets the same code 1 as after a stop, so only IsCancelled() tells the
    // two situations apart.
    runner.RunPiped(Tool({"write", "4000000000"}), Tool({"exit", "9", "", "bad input"}), "utf8", producer, consumer);
    EXPECT_EQ(producer.ExitCode, 1);
    EXPECT_EQ(consumer.ExitCode, 9);
    EXPECT_EQ(consumer.ErrorOutput, "bad input");
    EXPECT_FALSE(runner.IsCancelled());
}

TEST(MaskedCommandLine, HidesOnlyThePasswordAndQuotesBlanks) {
    // The switch is recognised in any letter case and when shortened to "-Pas", but not to "-pa".
    // The argument after it is replaced whole, so a blank inside it causes no quotes. A switch at
    // the very end has no value to hide and stays as it is.
    const struct {
        TStringList Args;
        const char* Expected;
    } cases[] = {
        {{"gbak", "-user", "SYSDBA", "-password", "masterkey", "db"}, "gbak -user SYSDBA -password **** db"},
        {{"gbak", "-PASSWORD", "secret"}, "gbak -PASSWORD ****"},
        {{"gbak", "-Pas", "secret", "-pa", "shown"}, "gbak -Pas **** -pa shown"},
        {{"gbak", "-password", "with blank", "x y"}, "gbak -password **** \"x y\""},
        {{"C:\\Program Files\\Firebird\\gbak.exe", "-b"}, "\"C:\\Program Files\\Firebird\\gbak.exe\" -b"},
        {{"gbak", "-password"}, "gbak -password"},
        {{}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(MaskedCommandLine(c.Args), c.Expected);
}

TEST(CharsetToCodePage, MapsTheFirebirdNames) {
    // Case and surrounding white space are ignored. Names without a mapping of their own, such as
    // ISO8859_2, NONE or an empty one, fall back to cp1252.
    const struct {
        const char* Charset;
        const char* CodePage;
    } cases[] = {
        {"UTF8", "utf8"},
        {"utf8", "utf8"},
        {"WIN1250", "cp1250"},
        {"WIN1251", "cp1251"},
        {" win1252 ", "cp1252"},
        {"ISO8859_1", "iso88591"},
        {"iso8859_1", "iso88591"},
        {"ISO8859_2", "cp1252"},
        {"NONE", "cp1252"},
        {"", "cp1252"},
        {"\tWin1250\r\n", "cp1250"},
    };
    for (const auto& c : cases) EXPECT_EQ(CharsetToCodePage(c.Charset), c.CodePage) << c.Charset;
}

TEST(DecodeToolOutput, ReadsEachCodePage) {
    // The same byte depends on the code page: 80 is the euro sign in cp1252 but the control
    // character U+0080 in iso88591. Byte 81, which cp1252 leaves unassigned, becomes U+0081 and is
    // not dropped.
    const struct {
        std::string Bytes;
        const char* CodePage;
        const char* Expected;
    } cases[] = {
        {"", "utf8", ""},
        {"Ol\xC3\xA1 \xE2\x82\xAC", "utf8", "Ol\u00E1 \u20AC"},  // valid UTF-8 passes unchanged
        {"caf\xE9", "utf8", "caf\u00E9"},                        // invalid: read as cp1252
        {"\x80\xC3", "utf8", "\u20AC\u00C3"},
        {"\x8A\xB9", "cp1250", "\u0160\u0105"},
        {"\xC0\xFF", "cp1251", "\u0410\u044F"},
        {"\x80\xE9\x81", "cp1252", "\u20AC\u00E9\u0081"},
        {"\x80\xE9", "iso88591", "\u0080\u00E9"},
    };
    for (const auto& c : cases) EXPECT_EQ(DecodeToolOutput(c.Bytes, c.CodePage), c.Expected) << c.CodePage;
}

}  // namespace
}  // namespace vellup
