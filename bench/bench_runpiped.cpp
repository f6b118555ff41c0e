// Throughput of TProcessRunner::RunPiped next to a plain shell pipe joining
// the same two programs, and the CPU the relaying costs this process; and
// the same relay while another thread reads its byte counter every 100 ms,
// as the window and the command line do.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/ustrutil.h"
#include "firebird/uprocess.h"

namespace {

using namespace vellup;

// Both argument lists start with the program's path. The same pair feeds RunPiped directly and,
// once quoted, the shell line, so the two ways of joining are measured on identical programs.
struct TCommands {
    TStringList Producer;
    TStringList Consumer;
};

// The producer writes exactly this many bytes, and Measure expects the consumer to print the
// number it read. The chunk sizes matter only when the test tool is built in; head and wc choose
// their own.
TCommands MakeCommands(uint64_t bytes, const std::string& writeChunk, const std::string& readChunk) {
    const std::string count = std::to_string(bytes);
#ifdef VELLUP_TESTTOOL
    return {{VELLUP_TESTTOOL, "write", count, writeChunk}, {VELLUP_TESTTOOL, "discard", readChunk}};
#else
    (void)writeChunk;
    (void)readChunk;
    return {{"/usr/bin/head", "-c", count, "/dev/zero"}, {"/usr/bin/wc", "-c"}};
#endif
}

// Single quotes for the reference shell command line.
std::string ShellQuote(const std::string& text) {
    std::string quoted = "'";
    // A quote cannot be escaped inside single quotes, so the string is closed, an escaped quote
    // added and the string reopened: it's becomes 'it'\''s'.
    for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Quotes each argument on its own, so the shell hands the program the same list RunPiped gets. The
// pipe sign must be added outside these words, as main does.
std::string ShellWords(const TStringList& args) {
    TStringList quoted;
    for (const std::string& arg : args) quoted.push_back(ShellQuote(arg));
    return JoinStrings(quoted, " ");
}

// User plus system time of this process with all its threads. RUSAGE_SELF leaves out child
// processes, so the work of the producer and consumer is not charged to the relay.
double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// CpuShare is a fraction of wall time, 0.15 for 15 %, and can pass 1 when several threads are busy
// at once.
struct TMeasure {
    double Seconds = 0;
    double CpuShare = 0;
    bool Complete = false;
};

// Runs the pair once; complete when the consumer counted every byte.
template <typename TRun>
TMeasure Measure(uint64_t bytes, TRun run) {
    const double cpuBefore = CpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    const std::string counted = run();
    // The wall time is taken before the CPU reading and the parsing below, so neither lengthens
    // it.
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    TMeasure measure;
    measure.Seconds = wall;
    measure.CpuShare = (CpuSeconds() - cpuBefore) / wall;
    // Trim removes the line break around the printed number. Output without a number parses as 0,
    // so a run that failed to start counts as incomplete for any size above zero.
    measure.Complete = std::strtoull(Trim(counted).c_str(), nullptr, 10) == bytes;
    return measure;
}

// Reads the runner's counter every interval until stopped; counts its readings.
class TPoller {
public:
    // The thread keeps a reference to the runner, which must therefore outlive the poller. The
    // first reading comes at once, so even a run shorter than the interval can be counted.
    TPoller(const TProcessRunner& runner, std::chrono::milliseconds interval)
        : FThread([this, &runner, interval] {
              std::unique_lock<std::mutex> lock(FLock);
              while (!FStop) {
                  FLast = runner.RelayedBytes();
                  ++FReadings;
                  // The wait releases the lock, letting Readings and the destructor in, and ends
                  // early once FStop is set, so stopping does not cost the rest of an interval.
                  FWake.wait_for(lock, interval, [this] { return FStop; });
              }
          }) {}
    ~TPoller() {
        {
            // Setting the flag under the lock keeps the wake-up from falling between the thread's
            // test and its wait. The block ends before the join, because the thread needs this
            // lock to leave its wait.
            const std::lock_guard<std::mutex> lock(FLock);
            FStop = true;
        }
        FWake.notify_all();
        FThread.join();
    }
    TPoller(const TPoller&) = delete;
    TPoller& operator=(const TPoller&) = delete;

    int Readings() {
        const std::lock_guard<std::mutex> lock(FLock);
        return FReadings;
    }

private:
    std::mutex FLock;
    std::condition_variable FWake;
    bool FStop = false;
    int FReadings = 0;
    uint64_t FLast = 0;
    // Declared last because members are built in this order: the thread uses the lock, the
    // condition and the counters as soon as it starts.
    std::thread FThread;
};

double MiBPerSecond(uint64_t bytes, double seconds) {
    return static_cast<double>(bytes) / (1024.0 * 1024.0) / seconds;
}

// Takes a copy, so sorting leaves the rounds in order for the caller. An even count gives the
// upper middle value: of 4 values, the third. The list must not be empty, which main ensures with
// at least one round.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const uint64_t mebibytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 2048;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const uint64_t bytes = mebibytes * 1024 * 1024;
    const TCommands commands = MakeCommands(bytes, argc > 3 ? argv[3] : "262144", argc > 4 ? argv[4] : "1048576");
    const std::string shellLine = ShellWords(commands.Producer) + " | " + ShellWords(commands.Consumer);
    std::printf("%llu MiB per run, %d rounds\nproducer: %s\nconsumer: %s\n\n",
                static_cast<unsigned long long>(mebibytes), rounds, JoinStrings(commands.Producer, " ").c_str(),
                JoinStrings(commands.Consumer, " ").c_str());
    std::printf("%5s %14s %14s %7s %14s %14s %16s %8s\n", "round", "relay MiB/s", "shell MiB/s", "ratio", "relay CPU %",
                "shell CPU %", "polled MiB/s", "polled/relay");

    std::vector<double> relayRates;
    std::vector<double> shellRates;
    std::vector<double> polledRates;
    std::vector<double> relayCpu;
    bool complete = true;
    int readings = 0;
    // The poller is declared after the runner and so destroyed before it, which ends the polling
    // thread while the counter still exists. Its join falls inside the time Measure takes.
    const auto runRelay = [&](bool polled) {
        TProcessRunner runner;
        TCommandOutcome producer;
        TCommandOutcome consumer;
        std::unique_ptr<TPoller> poller;
        if (polled) poller = std::make_unique<TPoller>(runner, std::chrono::milliseconds(100));
        runner.RunPiped({commands.Producer, {}}, {commands.Consumer, {}}, "utf8", producer, consumer);
        if (poller) readings += poller->Readings();
        return consumer.Output;
    };
    for (int round = 1; round <= rounds; ++round) {
        // Each round alternates which of the two relays goes first.
        TMeasure relay;
        TMeasure polled;
        if (round % 2 == 1) {
            relay = Measure(bytes, [&] { return runRelay(false); });
            polled = Measure(bytes, [&] { return runRelay(true); });
        } else {
            polled = Measure(bytes, [&] { return runRelay(true); });
            relay = Measure(bytes, [&] { return runRelay(false); });
        }
        // Here the kernel's pipe carries the data between the two programs, and this process only
        // collects the consumer's count. That makes it the reference for both speed and CPU.
        const TMeasure shell = Measure(bytes, [&] {
            TProcessRunner runner;
            TCommandOutcome outcome;
            runner.Run({{"/bin/sh", "-c", shellLine}, {}}, "utf8", outcome);
            return outcome.Output;
        });
        complete = complete && relay.Complete && shell.Complete && polled.Complete;
        relayRates.push_back(MiBPerSecond(bytes, relay.Seconds));
        shellRates.push_back(MiBPerSecond(bytes, shell.Seconds));
        polledRates.push_back(MiBPerSecond(bytes, polled.Seconds));
        relayCpu.push_back(100.0 * relay.CpuShare);
        std::printf("%5d %14.0f %14.0f %6.1f%% %13.1f%% %13.1f%% %16.0f %11.1f%%\n", round, relayRates.back(),
                    shellRates.back(), 100.0 * relayRates.back() / shellRates.back(), relayCpu.back(),
                    100.0 * shell.CpuShare, polledRates.back(), 100.0 * polledRates.back() / relayRates.back());
    }
    // The summary compares medians with each other; it is not the median of the per-round ratios,
    // so it can differ from every ratio in the table.
    const double relayMedian = Median(relayRates);
    const double shellMedian = Median(shellRates);
    const double polledMedian = Median(polledRates);
    std::printf(
        "\nmedian: relay %.0f MiB/s, shell pipe %.0f MiB/s, ratio %.1f%% (aim >= 90%%), "
        "relay CPU %.1f%% of wall time (aim < 15%%)\n"
        "median with the counter read every 100 ms: %.0f MiB/s, %.1f%% of the relay alone (%d readings in all)\n",
        relayMedian, shellMedian, 100.0 * relayMedian / shellMedian, Median(relayCpu), polledMedian,
        100.0 * polledMedian / relayMedian, readings);
    // The figures are printed even so, but the exit code tells a calling script not to rely on
    // them: a pair that stopped early would look too fast.
    if (!complete) {
        std::printf("INCOMPLETE: a consumer did not count every byte\n");
        return 1;
    }
    return 0;
}
