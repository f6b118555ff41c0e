/*
 * Starts a small test tool as a real child process and checks how its arguments, password, pipes,
 * exit code and termination behave. StartOk() launches one tool; Collect() drains its two output
 * streams into a TCollected, and Relay() joins two tools so that the output of the first becomes
 * the input of the second and fills a TRelayed. The exit code is read after CollectOutput() or
 * RelayOutput() has returned. Tests that stop a tool do so from a second thread, because those two
 * calls keep the main thread busy until the run is over. The checks on signals, descriptors and
 * /proc are built only outside Windows.
 */
#include "platform/uchildprocess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/utestsupport.h"

#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace vellup::platform {
namespace {

using std::chrono::steady_clock;

// Puts the path of the test tool in front, since Start() takes the program as element 0 and its
// arguments after it. The command word of the tool is therefore element 1, which the failure
// messages below rely on.
TStringList Tool(std::initializer_list<std::string> args) {
    TStringList list{test::TestToolPath()};
    list.insert(list.end(), args.begin(), args.end());
    return list;
}

// A failed start is recorded with EXPECT, which does not leave the test, so a null pointer can
// come back and callers have to check for it. A successful start must also leave the error text
// empty.
std::unique_ptr<TChildProcess> StartOk(const TStringList& args, const std::string& password = {},
                                       TChildInput input = TChildInput::ciPipe) {
    std::string error;
    auto process = TChildProcess::Start(args, password, error, input);
    EXPECT_NE(process, nullptr) << error;
    EXPECT_EQ(error, "");
    return process;
}

// The exit code starts at -100, a value no test expects, so a tool that never started cannot pass
// for one that ended with 0.
struct TCollected {
    int ExitCode = -100;
    std::string Output;
    std::string Errors;
};

// Drains both streams before asking for the exit code. If the start failed, the result keeps its
// -100 and its empty texts.
TCollected Collect(const TStringList& args, const std::string& password = {}) {
    TCollected result;
    auto process = StartOk(args, password);
    if (!process) return result;
    CollectOutput(*process, result.Output, result.Errors);
    result.ExitCode = process->ExitCode();
    return result;
}

struct TRelayed {
    int ProducerExit = -100;
    int ConsumerExit = -100;
    std::string ProducerErrors;
    std::string ConsumerOutput;
    std::string ConsumerErrors;
};

// Both tools have to be running before the relay begins. When one of them fails to start, the
// early return releases the other, and releasing a running child ends it, so nothing lingers.
TRelayed Relay(const TStringList& producerArgs, const TStringList& consumerArgs) {
    TRelayed result;
    auto producer = StartOk(producerArgs);
    auto consumer = StartOk(consumerArgs);
    if (!producer || !consumer) return result;
    RelayOutput(*producer, *consumer, result.ProducerErrors, result.ConsumerOutput, result.ConsumerErrors);
    result.ProducerExit = producer->ExitCode();
    result.ConsumerExit = consumer->ExitCode();
    return result;
}

// The expected text for a pattern of this size, worked out inside a single tool. No pattern bytes
// cross a relay on this path, so a relayed stream can be measured against it.
std::string PatternChecksum(uint64_t size) {
    return Collect(Tool({"checksum", std::to_string(size)})).Output;
}

// The tool prints each argument in brackets on its own line, so an argument that was split, joined
// or dropped changes the text. The empty entry, for example, must show up as "[]".
TEST(ChildProcessStart, EveryArgumentArrivesAsOneUnchanged) {
    // Blanks, quotes, backslashes before a quote or at the end, an empty entry, non-ASCII text.
    const TStringList args = {"with blank", "",          "quote\"inside",     "trailing\\", "back\\\\\"slash",
                              "tab\there",  "-password", "\u00FCnic\u00F6de", "a\\b c\\"};
    TStringList command = Tool({"args"});
    command.insert(command.end(), args.begin(), args.end());
    std::string expected;
    for (const std::string& arg : args) expected += "[" + arg + "]\n";

    const TCollected result = Collect(command);
    EXPECT_EQ(result.Output, expected);
    EXPECT_EQ(result.ExitCode, 0);
}

TEST(ChildProcessStart, FailureGivesTheSystemMessageAndNoProcess) {
    test::TTempDir dir;
    test::WriteFileBytes(dir.File("plain.txt"), "not a program");
    // In order: a path that does not exist, a file that is no program, a folder, a list without
    // even a program, and an empty program name.
    const TStringList cases[] = {{dir.File("missing")}, {dir.File("plain.txt")}, {dir.Path()}, {}, {""}};
    for (const TStringList& args : cases) {
        std::string error;
        const auto process = TChildProcess::Start(args, "secret", error);
        // The empty list has no element 0, so the message must not index into it.
        EXPECT_EQ(process, nullptr) << (args.empty() ? "<empty>" : args[0]);
        EXPECT_NE(error, "") << (args.empty() ? "<empty>" : args[0]);
    }
#ifndef _WIN32
    std::string error;
    TChildProcess::Start({dir.File("missing")}, {}, error);
    EXPECT_EQ(error, std::generic_category().message(ENOENT));
    // With no child at all waitpid() gives -1. A child still running would give 0 and one that
    // ended but was not reaped would give its id, so both kinds of leftover are caught. This also
    // needs the earlier tests to have reaped their own children.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "a failed start left a child behind";
#endif
}

// A tool that dies from a signal of its own is reported as 128 plus the signal number, so signal
// 15 gives 143. The tests of Terminate() below expect 1 instead for a tool that was made to end.
TEST(ChildProcessExit, ReportsTheToolsOwnCode) {
    const struct {
        TStringList Args;
        int Expected;
    } cases[] = {
        {Tool({"exit", "0"}), 0},
        {Tool({"exit", "3", "out", "err"}), 3},
        {Tool({"exit", "255"}), 255},
#ifndef _WIN32
        {Tool({"signal", "15"}), 128 + 15},
#endif
    };
    for (const auto& c : cases) EXPECT_EQ(Collect(c.Args).ExitCode, c.Expected) << c.Args[1] << " " << c.Args[2];
}

TEST(ChildProcessExit, TerminateEndsARunningToolAtOnceWithCode1) {
    const test::TTempDir dir;
    // The tool is given a file to create as its sign of life, so that Terminate() meets a running
    // tool and not one still starting.
    auto process = StartOk(Tool({"sleep", "60000", "", "", dir.File("running")}));
    ASSERT_NE(process, nullptr);
    const auto start = steady_clock::now();
    std::thread stopper([&process, &dir] {
        // The second argument turns true once the tool has ended, so the wait has something to go
        // by even if the file never appears.
        test::WaitForFile(dir.File("running"), [&process] { return !process->IsRunning(); });
        process->Terminate();
    });
    std::string output;
    std::string errors;
    CollectOutput(*process, output, errors);
    // The thread holds references to process and dir, so it must be joined before either leaves
    // scope. The limit of 30 seconds below is half of the 60000 ms sleep, so a tool that simply
    // slept to its end would fail.
    stopper.join();
    EXPECT_EQ(process->ExitCode(), 1);
    EXPECT_FALSE(process->IsRunning());
    EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(30));
}

#ifndef _WIN32
// A stopped tool is asked to end first, so that it can let go of its locks:
// one that ends on the request ends by itself, one that does not is killed
// once its grace period is over.
TEST(ChildProcessExit, TerminateAsksFirstAndKillsOnlyAfterTheGracePeriod) {
    struct TCase {
        const char* Command;
        bool EndsOnRequest;
        int ExitCode;
    };
    // "onterm" handles the request, leaves the clean-up file and ends with its own code 7.
    // "ignoreterm" has to be killed, so it reports 1 and leaves no such file.
    const TCase cases[] = {{"onterm", true, 7}, {"ignoreterm", false, 1}};
    for (const TCase& c : cases) {
        const test::TTempDir dir;
        auto process = StartOk(Tool({c.Command, "60000", dir.File("running"), dir.File("clean-up")}));
        ASSERT_NE(process, nullptr);
        steady_clock::time_point asked;
        std::thread stopper([&process, &dir, &asked] {
            test::WaitForFile(dir.File("running"), [&process] { return !process->IsRunning(); });
            // Written by the stopper thread and read by the main one only after join(), which is
            // what makes the plain variable sound to share. It is taken before Terminate(), so the
            // whole grace period falls inside the measured span.
            asked = steady_clock::now();
            process->Terminate();
            process->Terminate();  // a second request changes nothing
        });
        std::string output;
        std::string errors;
        CollectOutput(*process, output, errors);
        // Taken before join(), so the span ends when the output was collected and not when the
        // stopper thread finished.
        const auto ended = steady_clock::now();
        stopper.join();
        EXPECT_FALSE(process->IsRunning()) << c.Command;
        EXPECT_EQ(process->ExitCode(), c.ExitCode) << c.Command;
        EXPECT_EQ(FileExists(dir.File("clean-up")), c.EndsOnRequest) << c.Command;
        // Killed no earlier than the grace period allows; a loaded machine may
        // only make it later.
        if (!c.EndsOnRequest) {
            EXPECT_GE(ended - asked, std::chrono::milliseconds(1900)) << c.Command;
        }
        EXPECT_LT(ended - asked, std::chrono::seconds(60)) << c.Command;
    }
}

// The relay asks a producer to end when its consumer has gone, and kills it
// after the grace period when it does not.
TEST(RelayOutput, AProducerThatIgnoresTheRequestIsKilledAfterTheGracePeriod) {
    const test::TTempDir dir;
    auto producer = StartOk(Tool({"ignoreterm", "60000", dir.File("running")}));
    auto consumer = StartOk(Tool({"exit", "3"}));
    ASSERT_TRUE(producer && consumer);
    // The relay must not begin until the producer is up; otherwise the request to end could reach
    // it before it has started to ignore such requests.
    ASSERT_TRUE(test::WaitForFile(dir.File("running"), [&producer] { return !producer->IsRunning(); }));
    std::string producerErrors;
    std::string consumerOutput;
    std::string consumerErrors;
    RelayOutput(*producer, *consumer, producerErrors, consumerOutput, consumerErrors);
    EXPECT_FALSE(producer->IsRunning());
    // The killed producer reports 1, while the consumer keeps the 3 it ended with by itself.
    EXPECT_EQ(producer->ExitCode(), 1);
    EXPECT_EQ(consumer->ExitCode(), 3);
}
#endif

// A Terminate() that comes too late must not overwrite the result: the code stays 7 and does not
// become 1.
TEST(ChildProcessExit, TerminateLeavesAnEndedToolAlone) {
    auto process = StartOk(Tool({"exit", "7"}));
    ASSERT_NE(process, nullptr);
    std::string output;
    std::string errors;
    CollectOutput(*process, output, errors);
    process->Terminate();
    EXPECT_EQ(process->ExitCode(), 7);
}

TEST(CollectOutput, ReadsMegabytesOnBothStreamsWithoutStalling) {
    // 6 MiB per stream is far more than a pipe holds. Reading one stream to its end before the
    // other would leave the tool blocked on the full second pipe, so both must be drained side by
    // side.
    constexpr size_t kSize = 6 * 1024 * 1024;
    const TCollected result = Collect(Tool({"both", std::to_string(kSize)}));
    EXPECT_EQ(result.ExitCode, 0);
    ASSERT_EQ(result.Output.size(), kSize);
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of text.
    EXPECT_TRUE(result.Output == result.Errors);
    EXPECT_TRUE(Collect(Tool({"write", std::to_string(kSize)})).Output == result.Output);
}

TEST(RelayOutput, EveryByteOfALargeStreamArrives) {
    // 96 MiB plus 12345 is 100675641 bytes. The odd remainder makes the last block a partial one
    // for any buffer of even size, so a lost tail would show in the checksum.
    constexpr uint64_t kSize = 96ull * 1024 * 1024 + 12345;
    const TRelayed result = Relay(Tool({"write", std::to_string(kSize)}), Tool({"consume"}));
    EXPECT_EQ(result.ConsumerOutput, PatternChecksum(kSize));
    EXPECT_EQ(result.ProducerExit, 0);
    EXPECT_EQ(result.ConsumerExit, 0);
}

// The producer fills its output and its errors while "cat" sends everything back. The relay has to
// keep reading the errors and the consumer's output even while the consumer's input is full;
// waiting on one of them alone would leave all sides blocked.
TEST(RelayOutput, AConsumerWritingMuchNeverDeadlocksTheRelay) {
    constexpr size_t kSize = 16 * 1024 * 1024;
    const TRelayed result = Relay(Tool({"both", std::to_string(kSize)}), Tool({"cat"}));
    EXPECT_EQ(result.ProducerErrors.size(), kSize);
    EXPECT_EQ(result.ConsumerOutput.size(), kSize);
    EXPECT_TRUE(result.ConsumerOutput == result.ProducerErrors);
    EXPECT_EQ(result.ProducerExit, 0);
    EXPECT_EQ(result.ConsumerExit, 0);
}

TEST(RelayOutput, LastBytesBeforeTheProducerEndsReachTheConsumer) {
    // Whether the last bytes or the end of the producer is noticed first is a matter of timing, so
    // the run is repeated. The round number in the text makes each expected output different.
    for (int round = 0; round < 25; ++round) {
        const TRelayed result = Relay(Tool({"exit", "2", "tail-" + std::to_string(round), "fail"}), Tool({"cat"}));
        ASSERT_EQ(result.ConsumerOutput, "tail-" + std::to_string(round));
        EXPECT_EQ(result.ProducerErrors, "fail");
        EXPECT_EQ(result.ProducerExit, 2);
        EXPECT_EQ(result.ConsumerExit, 0);
    }
}

// The producer would write 4000000000 bytes, but the consumer leaves long before that. The
// producer must then report 1, as after Terminate(), while the consumer's own code and output stay
// intact: "head" reads 100000 bytes, prints that count and ends with 0.
TEST(RelayOutput, AConsumerThatStopsEarlyEndsTheProducer) {
    const struct {
        TStringList Consumer;
        int ConsumerExit;
        std::string ConsumerOutput;
    } cases[] = {
        {Tool({"head", "100000"}), 0, "100000\n"},
        {Tool({"exit", "5", "", "no input wanted"}), 5, ""},
    };
    for (const auto& c : cases) {
        const TRelayed result = Relay(Tool({"write", "4000000000"}), c.Consumer);
        EXPECT_EQ(result.ProducerExit, 1) << c.Consumer[1];
        EXPECT_EQ(result.ConsumerExit, c.ConsumerExit) << c.Consumer[1];
        EXPECT_EQ(result.ConsumerOutput, c.ConsumerOutput) << c.Consumer[1];
    }
#ifndef _WIN32
    // The broken pipe left this thread as it found it: SIGPIPE neither blocked nor pending.
    sigset_t mask;
    // With a null set this call changes nothing and only fetches the current mask.
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    EXPECT_EQ(sigismember(&mask, SIGPIPE), 0);
    sigset_t pending;
    sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
#endif
}

// Ends both tools while the main thread is inside RelayOutput(), which must notice and return. The
// wait is on the consumer's file, so the consumer is up before either is stopped.
TEST(RelayOutput, TerminatingBothFromAnotherThreadEndsTheRelay) {
    const test::TTempDir dir;
    auto producer = StartOk(Tool({"write", "4000000000"}));
    auto consumer = StartOk(Tool({"sleep", "60000", "", "", dir.File("running")}));
    ASSERT_TRUE(producer && consumer);
    std::thread stopper([&] {
        test::WaitForFile(dir.File("running"), [&consumer] { return !consumer->IsRunning(); });
        producer->Terminate();
        consumer->Terminate();
    });
    std::string producerErrors;
    std::string consumerOutput;
    std::string consumerErrors;
    RelayOutput(*producer, *consumer, producerErrors, consumerOutput, consumerErrors);
    stopper.join();
    EXPECT_EQ(producer->ExitCode(), 1);
    EXPECT_EQ(consumer->ExitCode(), 1);
}

#ifndef _WIN32

// The kernel separates the entries of cmdline and environ with NUL bytes. Turning them into
// newlines lets a search for "\nNAME=value\n" match a whole entry and not a part of one.
std::string ReadProcFile(int pid, const char* name) {
    std::string bytes = test::ReadFileBytes("/proc/" + std::to_string(pid) + "/" + name);
    for (char& c : bytes) {
        if (c == '\0') c = '\n';
    }
    return bytes;
}

// Moves on by one character after a hit, so overlapping matches count too: "aa" occurs twice in
// "aaa".
size_t CountOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

TEST(ChildProcessPassword, TravelsInTheEnvironmentNeverOnTheCommandLine) {
    const test::TScopedEnv inherited("ISC_PASSWORD", "inherited-value");
    const test::TScopedEnv other("VELLUP_PROBE", "kept");
    auto process = StartOk(Tool({"sleep", "60000"}), "pass word");
    ASSERT_NE(process, nullptr);
    // The parent may resume while the new program is still setting up its arguments.
    std::string cmdline;
    // At most 500 waits of 10 ms, about 5 seconds. Seeing "sleep" shows that the new program is in
    // place, so environ, read next, belongs to it as well.
    for (int tries = 0; tries < 500 && cmdline.find("sleep") == std::string::npos; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        cmdline = ReadProcFile(process->Id(), "cmdline");
    }
    // Has to be read before Terminate(), since the /proc entries go away with the process.
    const std::string environ = ReadProcFile(process->Id(), "environ");
    process->Terminate();

    EXPECT_NE(cmdline.find("sleep"), std::string::npos);
    EXPECT_EQ(cmdline.find("pass word"), std::string::npos);
    // The parent already has a value for this name. Exactly one entry shows that the password
    // replaced it and was not added beside it.
    EXPECT_EQ(CountOf(environ, "ISC_PASSWORD="), 1u);
    EXPECT_NE(environ.find("\nISC_PASSWORD=pass word\n"), std::string::npos);
    EXPECT_NE(environ.find("\nVELLUP_PROBE=kept\n"), std::string::npos);
}

TEST(ChildProcessPassword, NoPasswordSetsNothing) {
    const test::TScopedEnv unset("ISC_PASSWORD", std::nullopt);
    // With the variable absent from the parent and no password given, the tool must not see even
    // an empty value.
    EXPECT_EQ(Collect(Tool({"env", "ISC_PASSWORD"})).Output, "<unset>");
    EXPECT_EQ(Collect(Tool({"env", "ISC_PASSWORD"}), "x y").Output, "x y");
}

std::vector<std::string> OwnDescriptors() {
    std::vector<std::string> names;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return names;
    while (const dirent* entry = readdir(dir)) {
        // Leaves out "." and ".." as well as the descriptor that opendir() itself holds, which is
        // gone after closedir() and would make two lists differ for no reason.
        if (entry->d_name[0] != '.' && std::stoi(entry->d_name) != dirfd(dir)) names.push_back(entry->d_name);
    }
    closedir(dir);
    return names;
}

TEST(ChildProcessResources, ChildGetsOnlyItsThreePipesAndNothingIsLeftBehind) {
    // A descriptor opened elsewhere without close-on-exec must not reach the tool.
    int stray[2];
    ASSERT_EQ(pipe(stray), 0);
    // Taken after the stray pipe was opened, so its two ends are in both lists and only
    // descriptors left by the child's run can make a difference.
    const auto before = OwnDescriptors();

    int pid = 0;
    {
        auto process = StartOk(Tool({"fds"}));
        ASSERT_NE(process, nullptr);
        pid = process->Id();
        std::string output;
        std::string errors;
        CollectOutput(*process, output, errors);
        EXPECT_EQ(output, "0,1,2\n");
    }
    // The process object has left its scope here. The -1 with ECHILD shows that it reaped the
    // child itself and left no zombie.
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    EXPECT_EQ(OwnDescriptors(), before);
    close(stray[0]);
    close(stray[1]);
}

TEST(ChildProcessStart, InputFromTheNullDeviceEndsAtOnce) {
    // A tool that reads its input (gbak asking for the next volume of a cut
    // backup) must meet the end at once, not wait on a pipe nobody writes.
    auto process = StartOk(Tool({"consume"}), {}, TChildInput::ciNullDevice);
    ASSERT_NE(process, nullptr);
    std::string output;
    std::string errors;
    CollectOutput(*process, output, errors);
    EXPECT_EQ(process->ExitCode(), 0);
    // "consume" prints the byte count it read first.
    EXPECT_TRUE(output.starts_with("0 ")) << output;
}

TEST(ChildProcessResources, ReleasingARunningChildEndsAndReapsIt) {
    auto process = StartOk(Tool({"sleep", "60000"}));
    ASSERT_NE(process, nullptr);
    const int pid = process->Id();
    process.reset();
    // Signal 0 delivers nothing and only tests whether the id exists. A zombie still has its id,
    // so ESRCH shows that the child was reaped and not merely killed.
    EXPECT_EQ(kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

// A pipe reports its end only when the last holder of its write end closes it. The surviving
// grandchild still holds one, so waiting for the end of the stream alone would last as long as the
// grandchild; the end of the tool itself has to count.
TEST(CollectOutput, AGrandchildHoldingThePipesDoesNotHoldUpTheRun) {
    const auto start = steady_clock::now();
    const TCollected result = Collect(Tool({"orphan", "20000"}));
    EXPECT_EQ(result.Output, "parent\n");
    EXPECT_EQ(result.ExitCode, 0);
    EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(10));
}

// The same hold-up inside a relay: the consumer sees the end of its input only if the relay closes
// that pipe once the producer has ended, without waiting for the grandchild.
TEST(RelayOutput, AProducerGrandchildHoldingThePipeDoesNotHoldUpTheRelay) {
    const auto start = steady_clock::now();
    const TRelayed result = Relay(Tool({"orphan", "20000"}), Tool({"cat"}));
    EXPECT_EQ(result.ConsumerOutput, "parent\n");
    EXPECT_EQ(result.ProducerExit, 0);
    EXPECT_EQ(result.ConsumerExit, 0);
    EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(10));
}

#endif

}  // namespace
}  // namespace vellup::platform
