#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/ustrutil.h"

namespace vellup {

namespace platform {
class TChildProcess;
struct TRelayCounter;
enum class TChildInput;
}  // namespace platform

// What one tool run gave back.
struct TCommandOutcome {
    int32_t ExitCode = -1;    // -1: did not run to an end; -2: pipeline partner never ran
    std::string Output;       // standard output, UTF-8
    std::string ErrorOutput;  // error output, UTF-8; "cancelled" or the start failure's message
};

// A tool to run: Args[0] is the program's full path, every further entry one
// argument. The password never travels on the command line (any local user can
// read it there); when it is not blank it is set as ISC_PASSWORD in this one
// child's environment, which Firebird's tools read.
struct TToolCommand {
    TStringList Args;
    std::string Password;
};

// Runs the Firebird tools as child processes and holds the user's stop request.
class TProcessRunner {
public:
    TProcessRunner();
    ~TProcessRunner();
    TProcessRunner(const TProcessRunner&) = delete;
    TProcessRunner& operator=(const TProcessRunner&) = delete;

    // Runs one tool to its end, collecting and decoding both outputs.
    void Run(const TToolCommand& command, const std::string& codePage, TCommandOutcome& outcome);

    // Runs producer | consumer: the producer's standard output is relayed into
    // the consumer's standard input while both run.
    void RunPiped(const TToolCommand& producer, const TToolCommand& consumer, const std::string& codePage,
                  TCommandOutcome& producerOutcome, TCommandOutcome& consumerOutcome);

    // Runs two independent tools at the same time, each to its end; a stop
    // reaches both. Returns once both have ended and their output is collected.
    void RunBoth(const TToolCommand& first, const TToolCommand& second, const std::string& codePage,
                 TCommandOutcome& firstOutcome, TCommandOutcome& secondOutcome);

    // Thread-safe: terminates every running tool and keeps new ones from
    // starting; while stops are deferred, only records the request.
    void Cancel();
    bool IsCancelled() const;

    // Progress of the running (or last) RunPiped, readable from any thread
    // without holding up the relay: the bytes moved into the consumer so
    // far, and whether its input is closed, so that nothing more will move.
    std::uint64_t RelayedBytes() const;
    bool RelayFinished() const;

    // How far a running tool has read in the file: the furthest position of
    // any running tool that has it open. Nothing when none has, or when this
    // system cannot tell (see platform::CanSeeOpenFilePositions).
    std::optional<std::uint64_t> FileReadPosition(const std::string& path) const;
    // Between DeferStops(true) and DeferStops(false) a stop request neither
    // ends the running tool nor keeps the next one from starting; it takes
    // effect when the deferral ends. For work that must not be cut off half-way.
    void DeferStops(bool defer);
    // A stop was asked for and waits for the deferral to end.
    bool IsStopPending() const;

    // Follows a count of stop requests kept elsewhere (the command line's
    // signal handler): a rise since this call counts as Cancel() as soon as
    // the runner is asked whether it is cancelled. A tool that dies of the
    // same Ctrl+C (one that was still starting in the program's process
    // group) then ends its job as stopped, not as failed, even before the
    // front end has passed the stop on.
    void FollowStopRequests(std::function<int()> count);

private:
    std::unique_ptr<platform::TChildProcess> StartProcess(const TToolCommand& command, std::string& errorText,
                                                          platform::TChildInput input);
    void AddProcess(platform::TChildProcess* process);
    void RemoveProcess(platform::TChildProcess* process);
    // Marks the runner cancelled and ends every listed tool; FLock held.
    void StopLocked() const;
    // Takes in a rise of the followed count; FLock held.
    void PollStopRequestsLocked() const;

    mutable std::mutex FLock;
    std::vector<platform::TChildProcess*> FProcesses;  // not owned: each run owns its own processes
    mutable bool FCancelled = false;
    const std::unique_ptr<platform::TRelayCounter> FRelay;
    mutable bool FStopRequested = false;
    bool FDeferred = false;
    std::function<int()> FStopCount;
    int FStopCountSeen = 0;
};

// The command line as logged: the entry after "-password" or "-pas" shows as
// "****", entries with a blank are put between double quotes.
std::string MaskedCommandLine(const TStringList& args);

// Firebird character set name -> code page name for DecodeToolOutput.
std::string CharsetToCodePage(std::string_view charset);

// Tool output bytes -> UTF-8 text.
std::string DecodeToolOutput(std::string_view bytes, const std::string& codePage);

}  // namespace vellup
