#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "common/ustrutil.h"

// A child process with its three standard streams on pipes, and the two ways
// its output is collected. One implementation file per operating system
// (uchildprocess_posix.cpp, uchildprocess_windows.cpp); the runner above it
// holds no system calls of its own.
namespace vellup::platform {

// What a relay has done so far, readable from any thread while it runs.
// Only the relaying thread writes; readers never slow it down.
struct TRelayCounter {
    std::atomic<std::uint64_t> Bytes{0};   // moved into the consumer's input
    std::atomic<bool> InputClosed{false};  // nothing more will reach the consumer
};

// Where a child's standard input comes from.
enum class TChildInput {
    ciNullDevice,  // the null device: a tool that asks a question reads its end at once
    ciPipe,        // a pipe this process writes (CloseInput ends it)
};

class TChildProcess {
public:
    struct TImpl;  // the system's handles, defined by each implementation file

    // Starts args[0] (a path, no search, no shell) with every further entry as
    // one argument. Standard output and error output are pipes whose parent
    // ends stay here, standard input is the null device or a pipe as asked;
    // nothing else of this process is inherited. A
    // non-empty password becomes ISC_PASSWORD in this child's environment only;
    // the rest of the environment is inherited. On failure: nothing, and the
    // system's message in errorText. Never throws for a failed start.
    static std::unique_ptr<TChildProcess> Start(const TStringList& args, const std::string& password,
                                                std::string& errorText, TChildInput input = TChildInput::ciNullDevice);

    explicit TChildProcess(std::unique_ptr<TImpl> impl);
    // A child that still runs is ended; the process is reaped and every pipe closed.
    ~TChildProcess();
    TChildProcess(const TChildProcess&) = delete;
    TChildProcess& operator=(const TChildProcess&) = delete;

    int Id() const;
    bool IsRunning() const;
    // Safe from another thread while a pump reads this process: ends it if
    // it still runs; one that has already ended is left alone. On POSIX the
    // tool is asked to end (SIGTERM), so that it lets go of its locks and
    // files, and the pump that collects its output kills it when it has not
    // ended within a grace period of two seconds; on Windows it ends at once.
    void Terminate();
    // For an ended process: its own exit code (also when it ended by itself
    // after Terminate asked it to); 1 when it died of a signal after
    // Terminate, or when Terminate ended it at once; 128 + the signal number
    // for a death by a signal otherwise. -1 while it runs.
    int ExitCode() const;
    // The child reads the end of its standard input.
    void CloseInput();

private:
    friend void CollectOutput(TChildProcess&, std::string&, std::string&);
    friend void RelayOutput(TChildProcess&, TChildProcess&, std::string&, std::string&, std::string&, TRelayCounter*);

    std::unique_ptr<TImpl> FImpl;
};

// Reads standard output and error output as they come until the process has
// ended, then takes what is still available in the pipes. Never waits on one
// pipe while the other fills; a grandchild that keeps the pipes open after the
// process ended does not hold the call up.
void CollectOutput(TChildProcess& process, std::string& output, std::string& errors);

// Relays the producer's standard output into the consumer's standard input
// while draining the producer's error output and both outputs of the
// consumer, until both processes have ended:
// - when the producer has ended and its output is empty, the consumer's input
//   is closed;
// - when the consumer has ended (or no longer takes input), the producer is
//   terminated and the consumer's input closed.
// A consumer that goes away never raises SIGPIPE in this program. The
// counter, when given, follows the bytes moved and the closing of the input.
void RelayOutput(TChildProcess& producer, TChildProcess& consumer, std::string& producerErrors,
                 std::string& consumerOutput, std::string& consumerErrors, TRelayCounter* counter = nullptr);

}  // namespace vellup::platform
