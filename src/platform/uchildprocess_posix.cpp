#include "platform/uchildprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/uterminal.h"

extern char** environ;

namespace vellup::platform {

namespace {

using TClock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

constexpr size_t kChunkSize = 65536;
// Waits when the system offers no descriptor for a process's end.
constexpr milliseconds kRunPollInterval{10};
constexpr milliseconds kRelayPollInterval{5};
// A larger pipe between producer and consumer lets one move carry more.
constexpr int kRelayPipeSize = 1 << 20;
// While data flows, moves are spaced so that the producer's pipe can fill up
// to this rate: every wake-up and every move costs this process CPU time (and
// the tools lock contention), so few large moves beat many small ones. The
// gap follows the pipe's real size; the rate lies far above what the backup
// tools produce.
constexpr double kRelayBytesPerSecond = 4.0 * 1024 * 1024 * 1024;
constexpr const char kPasswordVariable[] = "ISC_PASSWORD=";
// A tool asked to end (SIGTERM) gets this long to let go of its locks and
// files before it is killed: a tool killed while it holds the embedded
// engine's shared lock memory can leave it unusable for every later tool.
constexpr milliseconds kTerminateGrace{2000};

std::string SystemMessage(int code) {
    return std::system_category().message(code);
}

// Owns one file descriptor.
class TFd {
public:
    TFd() = default;
    explicit TFd(int fd) : FFd(fd) {}
    ~TFd() { Reset(); }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;

    int Get() const { return FFd; }
    void Reset(int fd = -1) {
        if (FFd >= 0) close(FFd);
        FFd = fd;
    }

private:
    int FFd = -1;
};

// A close-on-exec pipe whose ends are both above 2: an end numbered 0..2
// would be overwritten by the dup2 onto the standard descriptors in the child.
int MakePipe(TFd& readEnd, TFd& writeEnd) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return errno;
    readEnd.Reset(fds[0]);
    writeEnd.Reset(fds[1]);
    for (TFd* end : {&readEnd, &writeEnd}) {
        if (end->Get() > 2) continue;
        const int moved = fcntl(end->Get(), F_DUPFD_CLOEXEC, 3);
        if (moved < 0) return errno;
        end->Reset(moved);
    }
    return 0;
}

// The null device for a child's standard input, above 2 like the pipe ends.
int OpenNullInput(TFd& input) {
    input.Reset(open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (input.Get() < 0) return errno;
    if (input.Get() > 2) return 0;
    const int moved = fcntl(input.Get(), F_DUPFD_CLOEXEC, 3);
    if (moved < 0) return errno;
    input.Reset(moved);
    return 0;
}

void SetNonBlocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

int OpenPidFd([[maybe_unused]] pid_t pid) {
#if defined(__linux__) && defined(SYS_pidfd_open)
    const long fd = syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) return static_cast<int>(fd);
#endif
    return -1;
}

}  // namespace

struct TChildProcess::TImpl {
    pid_t Pid = -1;
    TFd PidFd;  // readable once the process has ended; -1 where the system has none
    TFd Input;
    TFd Output;
    TFd Errors;
    // Terminate asks the tool to end and notes when it is to be killed; the
    // thread collecting its output keeps that moment, woken by this pipe.
    TFd WakeRead;
    TFd WakeWrite;
    std::atomic<bool> Terminated{false};
    std::atomic<TClock::rep> KillAt{0};  // steady clock ticks; 0: not asked to end
    std::atomic<bool> Killed{false};
};

namespace {

// Looks at the child's end without reaping it. The pid stays this process's
// child until the destructor waits for it, so a kill can never reach a
// recycled pid, whichever thread sends it.
bool PeekEnd(pid_t pid, siginfo_t& info) {
    for (;;) {
        std::memset(&info, 0, sizeof info);
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) return info.si_pid != 0;
        if (errno != EINTR) return true;  // ECHILD: reaped elsewhere, so it has ended all the same
    }
}

class TSpawnSetup {
public:
    TSpawnSetup() {
        posix_spawn_file_actions_init(&FActions);
        posix_spawnattr_init(&FAttr);
    }
    ~TSpawnSetup() {
        posix_spawnattr_destroy(&FAttr);
        posix_spawn_file_actions_destroy(&FActions);
    }
    TSpawnSetup(const TSpawnSetup&) = delete;
    TSpawnSetup& operator=(const TSpawnSetup&) = delete;

    // The child starts with exactly the three pipes, an empty signal mask and
    // SIGPIPE at its default, whatever this program's thread had set. In a
    // program that handles stop requests itself the child leads a process
    // group of its own: a Ctrl+C at the terminal reaches the program only,
    // which ends the tools itself, so that an interrupted run ends as a stop
    // and not as a tool that failed. Elsewhere the child stays in the
    // program's group, and goes when a Ctrl+C ends the program.
    int Prepare(int input, int output, int errors) {
        int rc = posix_spawn_file_actions_adddup2(&FActions, input, 0);
        if (rc == 0) rc = posix_spawn_file_actions_adddup2(&FActions, output, 1);
        if (rc == 0) rc = posix_spawn_file_actions_adddup2(&FActions, errors, 2);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
        // Descriptors opened elsewhere without close-on-exec must not reach the tool either.
        if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&FActions, 3);
#endif
        sigset_t none;
        sigemptyset(&none);
        sigset_t pipeOnly;
        sigemptyset(&pipeOnly);
        sigaddset(&pipeOnly, SIGPIPE);
        if (rc == 0) rc = posix_spawnattr_setsigmask(&FAttr, &none);
        if (rc == 0) rc = posix_spawnattr_setsigdefault(&FAttr, &pipeOnly);
        short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
        if (StopHandlerInstalled()) {
            if (rc == 0) rc = posix_spawnattr_setpgroup(&FAttr, 0);
            flags |= POSIX_SPAWN_SETPGROUP;
        }
        if (rc == 0) rc = posix_spawnattr_setflags(&FAttr, flags);
        return rc;
    }

    const posix_spawn_file_actions_t* Actions() const {
        return &FActions;
    }
    const posix_spawnattr_t* Attr() const {
        return &FAttr;
    }

private:
    posix_spawn_file_actions_t FActions;
    posix_spawnattr_t FAttr;
};

// Blocks SIGPIPE for the calling thread while it writes into a consumer that
// may go away, and takes back a SIGPIPE raised meanwhile, so that neither the
// process's disposition nor other threads are touched.
class TSigPipeBlock {
public:
    TSigPipeBlock() {
        sigemptyset(&FPipe);
        sigaddset(&FPipe, SIGPIPE);
        sigset_t pending;
        sigemptyset(&pending);
        FWasPending = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &FPipe, &FOld);
    }
    ~TSigPipeBlock() {
        if (!FWasPending) {
            const timespec noWait{};
            while (sigtimedwait(&FPipe, nullptr, &noWait) == SIGPIPE || errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &FOld, nullptr);
    }
    TSigPipeBlock(const TSigPipeBlock&) = delete;
    TSigPipeBlock& operator=(const TSigPipeBlock&) = delete;

private:
    sigset_t FPipe;
    sigset_t FOld;
    bool FWasPending = false;
};

// One output pipe read into a text.
struct TOutputPipe {
    int Fd;
    std::string* Text;
    bool Open = true;

    // One read of what is there; the end of the pipe stops further reads.
    bool ReadOnce(std::vector<char>& buffer) {
        if (!Open) return false;
        const ssize_t count = read(Fd, buffer.data(), buffer.size());
        if (count > 0) {
            Text->append(buffer.data(), static_cast<size_t>(count));
            return true;
        }
        if (count == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) Open = false;
        return false;
    }

    // Everything available now, without waiting.
    bool Drain(std::vector<char>& buffer) {
        bool any = false;
        while (ReadOnce(buffer)) any = true;
        return any;
    }

    short PollEvents() const { return Open ? POLLIN : 0; }
};

// Takes what is still in the pipes, starting again at the first whenever one gave something.
template <size_t N>
void DrainToEnd(std::array<TOutputPipe, N>& pipes, std::vector<char>& buffer) {
    for (bool again = true; again;) {
        again = false;
        for (TOutputPipe& pipe : pipes) {
            if (pipe.Drain(buffer)) {
                again = true;
                break;
            }
        }
    }
}

// Whether a process has ended, learnt from its pidfd or, without one, by
// asking at every pass; and, once it was asked to end, the moment it is
// killed if it has not ended by then.
class TEndWatch {
public:
    TEndWatch(const TChildProcess& process, TChildProcess::TImpl& impl) : FProcess(process), FImpl(impl) {}

    bool Ended() const { return FEnded; }
    int PollFd() const { return FEnded ? -1 : FImpl.PidFd.Get(); }
    int WakeFd() const { return FEnded ? -1 : FImpl.WakeRead.Get(); }
    // How long a poll may wait for this process: without limit (negative),
    // the interval when the system gives no pidfd, and never past the moment
    // of the kill.
    nanoseconds Timeout(nanoseconds interval) const {
        if (FEnded) return nanoseconds(-1);
        nanoseconds timeout = FImpl.PidFd.Get() < 0 ? interval : nanoseconds(-1);
        const TClock::rep killAt = FImpl.KillAt.load();
        if (killAt != 0 && !FImpl.Killed.load()) {
            const nanoseconds left = TClock::time_point(TClock::duration(killAt)) - TClock::now();
            const nanoseconds wait = left.count() > 0 ? left : nanoseconds(0);
            if (timeout.count() < 0 || wait < timeout) timeout = wait;
        }
        return timeout;
    }
    void Update(short pidRevents, short wakeRevents) {
        if (wakeRevents != 0) {
            char bytes[64];
            while (read(FImpl.WakeRead.Get(), bytes, sizeof bytes) > 0) {
            }
        }
        if (!FEnded && (FImpl.PidFd.Get() < 0 || pidRevents != 0)) FEnded = !FProcess.IsRunning();
        if (FEnded) return;
        // A tool that did not end within its grace period is killed.
        const TClock::rep killAt = FImpl.KillAt.load();
        if (killAt != 0 && !FImpl.Killed.load() && TClock::now().time_since_epoch().count() >= killAt) {
            FImpl.Killed = true;
            kill(FImpl.Pid, SIGKILL);
        }
    }

private:
    const TChildProcess& FProcess;
    TChildProcess::TImpl& FImpl;
    bool FEnded = false;
};

// The shorter of two poll timeouts, a negative one waiting without limit.
nanoseconds ShorterTimeout(nanoseconds a, nanoseconds b) {
    if (a.count() < 0) return b;
    if (b.count() < 0) return a;
    return a < b ? a : b;
}

void SetPollFd(pollfd& entry, int fd, short events) {
    entry.fd = events != 0 ? fd : -1;
    entry.events = events;
    entry.revents = 0;
}

// Waits for the descriptors; a negative timeout waits without limit.
int Poll(pollfd* fds, size_t count, nanoseconds timeout) {
    timespec limit{};
    if (timeout.count() >= 0) {
        limit.tv_sec = static_cast<time_t>(timeout.count() / 1000000000);
        limit.tv_nsec = static_cast<long>(timeout.count() % 1000000000);
    }
    const int rc = ppoll(fds, static_cast<nfds_t>(count), timeout.count() >= 0 ? &limit : nullptr, nullptr);
    if (rc < 0) {
        for (size_t i = 0; i < count; ++i) fds[i].revents = 0;
    }
    return rc;
}

enum class TMove { Moved, Empty, Full, Failed };

// Moves bytes from the producer's output pipe into the consumer's input pipe:
// by splice where the system has it (no copy through this process), else by
// read and non-blocking write through a buffer. One move carries at most what
// the producer's pipe holds.
class TRelay {
public:
    TRelay(int from, int to, int pipeSize) : FFrom(from), FTo(to), FPipeSize(static_cast<size_t>(pipeSize)) {}

    bool HasPending() const { return FBegin < FEnd; }
    void Discard() { FBegin = FEnd = 0; }

    // A move that carried bytes adds their number to moved.
    TMove Move(uint64_t& moved) {
#ifdef __linux__
        if (FUseSplice) {
            const ssize_t spliced = splice(FFrom, nullptr, FTo, nullptr, FPipeSize, SPLICE_F_NONBLOCK | SPLICE_F_MOVE);
            if (spliced > 0) {
                moved += static_cast<uint64_t>(spliced);
                return TMove::Moved;
            }
            if (spliced == 0) return TMove::Empty;
            if (errno == EAGAIN || errno == EINTR) {
                // Either side may have refused: bytes still waiting mean the consumer's pipe is full.
                int available = 0;
                return ioctl(FFrom, FIONREAD, &available) == 0 && available > 0 ? TMove::Full : TMove::Empty;
            }
            if (errno != EINVAL && errno != ENOSYS) return TMove::Failed;
            FUseSplice = false;
        }
#endif
        if (!HasPending()) {
            if (FBuffer.empty()) FBuffer.resize(FPipeSize);
            const ssize_t count = read(FFrom, FBuffer.data(), FBuffer.size());
            if (count <= 0) return TMove::Empty;
            FBegin = 0;
            FEnd = static_cast<size_t>(count);
        }
        const ssize_t written = write(FTo, FBuffer.data() + FBegin, FEnd - FBegin);
        if (written > 0) {
            FBegin += static_cast<size_t>(written);
            moved += static_cast<uint64_t>(written);
            return TMove::Moved;
        }
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return TMove::Full;
        return TMove::Failed;
    }

private:
    int FFrom;
    int FTo;
    size_t FPipeSize;
#ifdef __linux__
    bool FUseSplice = true;
#endif
    std::vector<char> FBuffer;
    size_t FBegin = 0;
    size_t FEnd = 0;
};

// Grows the pipe where the system allows it (a refusal only costs speed) and gives its size.
int GrowPipe([[maybe_unused]] int fd) {
#if defined(F_SETPIPE_SZ) && defined(F_GETPIPE_SZ)
    fcntl(fd, F_SETPIPE_SZ, kRelayPipeSize);
    const int size = fcntl(fd, F_GETPIPE_SZ);
    if (size > 0) return size;
#endif
    return 65536;
}

nanoseconds RelayPace(int pipeSize) {
    return nanoseconds(static_cast<long long>(pipeSize / kRelayBytesPerSecond * 1e9));
}

}  // namespace

TChildProcess::TChildProcess(std::unique_ptr<TImpl> impl) : FImpl(std::move(impl)) {}

TChildProcess::~TChildProcess() {
    if (FImpl->Pid <= 0) return;
    if (IsRunning()) kill(FImpl->Pid, SIGKILL);
    int status = 0;
    while (waitpid(FImpl->Pid, &status, 0) < 0 && errno == EINTR) {
    }
}

std::unique_ptr<TChildProcess> TChildProcess::Start(const TStringList& args, const std::string& password,
                                                    std::string& errorText, TChildInput input) {
    errorText.clear();
    if (args.empty() || args[0].empty()) {
        errorText = "No program to run";
        return nullptr;
    }
    auto process = std::make_unique<TChildProcess>(std::make_unique<TImpl>());
    TImpl& impl = *process->FImpl;

    TFd childInput;
    TFd childOutput;
    TFd childErrors;
    int rc = input == TChildInput::ciPipe ? MakePipe(childInput, impl.Input) : OpenNullInput(childInput);
    if (rc == 0) rc = MakePipe(impl.Output, childOutput);
    if (rc == 0) rc = MakePipe(impl.Errors, childErrors);
    if (rc == 0) rc = MakePipe(impl.WakeRead, impl.WakeWrite);
    TSpawnSetup setup;
    if (rc == 0) rc = setup.Prepare(childInput.Get(), childOutput.Get(), childErrors.Get());
    if (rc != 0) {
        errorText = SystemMessage(rc);
        return nullptr;
    }

    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    // The password goes into the environment, never onto the command line that
    // every local user can read; an inherited value is replaced, not doubled.
    std::string passwordEntry;
    std::vector<char*> envp;
    char** environment = environ;
    if (!password.empty()) {
        passwordEntry = kPasswordVariable + password;
        for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
            if (std::strncmp(*entry, kPasswordVariable, sizeof kPasswordVariable - 1) != 0) envp.push_back(*entry);
        }
        envp.push_back(passwordEntry.data());
        envp.push_back(nullptr);
        environment = envp.data();
    }

    pid_t pid = -1;
    rc = posix_spawn(&pid, args[0].c_str(), setup.Actions(), setup.Attr(), argv.data(), environment);
    if (rc != 0) {
        errorText = SystemMessage(rc);
        return nullptr;
    }
    impl.Pid = pid;
    impl.PidFd.Reset(OpenPidFd(pid));
    if (impl.Input.Get() >= 0) SetNonBlocking(impl.Input.Get());
    SetNonBlocking(impl.Output.Get());
    SetNonBlocking(impl.Errors.Get());
    SetNonBlocking(impl.WakeRead.Get());
    SetNonBlocking(impl.WakeWrite.Get());
    return process;
}

int TChildProcess::Id() const {
    return static_cast<int>(FImpl->Pid);
}

bool TChildProcess::IsRunning() const {
    siginfo_t info;
    return !PeekEnd(FImpl->Pid, info);
}

void TChildProcess::Terminate() {
    if (!IsRunning()) return;
    FImpl->Terminated = true;
    // Asked once: the first request sets the moment of the kill.
    TClock::rep none = 0;
    const TClock::rep killAt = (TClock::now() + kTerminateGrace).time_since_epoch().count();
    if (!FImpl->KillAt.compare_exchange_strong(none, killAt)) return;
    kill(FImpl->Pid, SIGTERM);
    const char wake = 1;
    [[maybe_unused]] const ssize_t written = write(FImpl->WakeWrite.Get(), &wake, 1);
}

int TChildProcess::ExitCode() const {
    siginfo_t info;
    if (!PeekEnd(FImpl->Pid, info) || info.si_pid == 0) return -1;
    switch (info.si_code) {
        case CLD_EXITED:
            return info.si_status;
        case CLD_KILLED:
        case CLD_DUMPED:
            // Asked to end, a tool may die of that signal, of the kill after
            // its grace period, or of a broken pipe to a relay that let go.
            if (FImpl->Terminated) return 1;
            return 128 + info.si_status;
        default:
            return -1;
    }
}

void TChildProcess::CloseInput() {
    FImpl->Input.Reset();
}

void CollectOutput(TChildProcess& process, std::string& output, std::string& errors) {
    TChildProcess::TImpl& impl = *process.FImpl;
    std::vector<char> buffer(kChunkSize);
    std::array<TOutputPipe, 2> pipes{{{impl.Output.Get(), &output}, {impl.Errors.Get(), &errors}}};
    TEndWatch end(process, impl);

    while (!end.Ended()) {
        std::array<pollfd, 4> fds;
        SetPollFd(fds[0], pipes[0].Fd, pipes[0].PollEvents());
        SetPollFd(fds[1], pipes[1].Fd, pipes[1].PollEvents());
        SetPollFd(fds[2], end.PollFd(), POLLIN);
        SetPollFd(fds[3], end.WakeFd(), POLLIN);
        Poll(fds.data(), fds.size(), end.Timeout(kRunPollInterval));
        if (fds[0].revents != 0) pipes[0].ReadOnce(buffer);
        if (fds[1].revents != 0) pipes[1].ReadOnce(buffer);
        end.Update(fds[2].revents, fds[3].revents);
    }
    DrainToEnd(pipes, buffer);
}

void RelayOutput(TChildProcess& producer, TChildProcess& consumer, std::string& producerErrors,
                 std::string& consumerOutput, std::string& consumerErrors, TRelayCounter* counter) {
    TChildProcess::TImpl& from = *producer.FImpl;
    TChildProcess::TImpl& to = *consumer.FImpl;
    const TSigPipeBlock sigPipeBlock;
    const int pipeSize = GrowPipe(from.Output.Get());
    const nanoseconds pace = RelayPace(pipeSize);
    GrowPipe(to.Input.Get());

    std::vector<char> buffer(kChunkSize);
    std::array<TOutputPipe, 3> pipes{
        {{from.Errors.Get(), &producerErrors}, {to.Output.Get(), &consumerOutput}, {to.Errors.Get(), &consumerErrors}}};
    TEndWatch producerEnd(producer, from);
    TEndWatch consumerEnd(consumer, to);
    TRelay relay(from.Output.Get(), to.Input.Get(), pipeSize);
    bool inputClosed = false;
    uint64_t relayed = 0;         // this thread's own tally; the counter gets a copy after each move
    bool waitForRoom = false;     // the consumer's pipe was full: wait until it can take more
    bool sourceDone = false;      // the producer's output has no writer left and is empty
    TClock::time_point nextMove;  // no move before this moment while data flows

    const auto closeInput = [&](bool terminateProducer) {
        if (terminateProducer) {
            producer.Terminate();
            // Nothing more is read from it: a write it still makes fails at
            // once instead of waiting for room until the kill.
            from.Output.Reset();
        }
        consumer.CloseInput();
        relay.Discard();
        inputClosed = true;
        if (counter != nullptr) counter->InputClosed.store(true, std::memory_order_release);
    };

    while (!(inputClosed && producerEnd.Ended() && consumerEnd.Ended())) {
        const bool relaying = !inputClosed;
        const nanoseconds paceLeft = relaying && !waitForRoom ? nextMove - TClock::now() : nanoseconds(0);
        const bool pacing = paceLeft.count() > 0;
        std::array<pollfd, 9> fds;
        for (size_t i = 0; i < pipes.size(); ++i) SetPollFd(fds[i], pipes[i].Fd, pipes[i].PollEvents());
        SetPollFd(fds[3], from.Output.Get(), relaying && !waitForRoom && !sourceDone && !pacing ? POLLIN : 0);
        SetPollFd(fds[4], to.Input.Get(), relaying && waitForRoom ? POLLOUT : 0);
        SetPollFd(fds[5], producerEnd.PollFd(), POLLIN);
        SetPollFd(fds[6], consumerEnd.PollFd(), POLLIN);
        SetPollFd(fds[7], producerEnd.WakeFd(), POLLIN);
        SetPollFd(fds[8], consumerEnd.WakeFd(), POLLIN);
        nanoseconds timeout = ShorterTimeout(producerEnd.Timeout(kRelayPollInterval),
                                             consumerEnd.Timeout(kRelayPollInterval));
        if (pacing) timeout = ShorterTimeout(timeout, paceLeft);
        Poll(fds.data(), fds.size(), timeout);

        for (size_t i = 0; i < pipes.size(); ++i) {
            if (fds[i].revents != 0) pipes[i].ReadOnce(buffer);
        }
        producerEnd.Update(fds[5].revents, fds[7].revents);
        consumerEnd.Update(fds[6].revents, fds[8].revents);
        if (!relaying) continue;
        if (fds[4].revents != 0) waitForRoom = false;
        if (waitForRoom) {
            // Nobody is left to make room once the consumer has ended.
            if (consumerEnd.Ended()) closeInput(true);
            continue;
        }
        const TClock::time_point moveStart = TClock::now();
        if (moveStart < nextMove) continue;
        // Noted before looking at the pipe, so that bytes written just before
        // the producer ended still reach the consumer.
        const bool producerHadEnded = producerEnd.Ended();
        const bool sourceHungUp = (fds[3].revents & POLLHUP) != 0;
        switch (relay.Move(relayed)) {
            case TMove::Moved:
                // A plain store: one writer, and readers only need some recent value.
                if (counter != nullptr) counter->Bytes.store(relayed, std::memory_order_relaxed);
                nextMove = moveStart + pace;
                break;
            case TMove::Full:
                if (consumerEnd.Ended()) {
                    closeInput(true);
                } else {
                    waitForRoom = true;
                }
                break;
            case TMove::Failed:
                closeInput(true);
                break;
            case TMove::Empty:
                if (producerHadEnded) {
                    closeInput(false);
                } else if (consumerEnd.Ended()) {
                    closeInput(true);
                } else if (sourceHungUp) {
                    sourceDone = true;  // nothing more can come; wait for the producer's end
                }
                break;
        }
    }
    DrainToEnd(pipes, buffer);
}

}  // namespace vellup::platform
