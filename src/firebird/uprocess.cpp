#include "firebird/uprocess.h"

#include <algorithm>
#include <exception>
#include <thread>
#include <utility>

#include "platform/uchildprocess.h"
#include "platform/ucodepage.h"
#include "platform/uopenfile.h"

namespace vellup {

namespace {

constexpr const char kCancelled[] = "cancelled";

// The child processes of one run operation. Leaving the scope, on every path,
// takes them off the runner's list first (so Cancel can no longer reach
// them) and only then releases them, in the order they were started.
class TRunProcesses {
public:
    using TRemove = void (*)(TProcessRunner&, platform::TChildProcess*);

    // Room for both processes of a pipeline is made up front, so that adding
    // a started process can never fail and leave it listed but unowned.
    TRunProcesses(TProcessRunner& runner, TRemove remove) : FRunner(runner), FRemove(remove) { FProcesses.reserve(2); }
    ~TRunProcesses() {
        for (const auto& process : FProcesses) FRemove(FRunner, process.get());
        for (auto& process : FProcesses) process.reset();
    }
    TRunProcesses(const TRunProcesses&) = delete;
    TRunProcesses& operator=(const TRunProcesses&) = delete;

    platform::TChildProcess& Add(std::unique_ptr<platform::TChildProcess> process) {
        FProcesses.push_back(std::move(process));
        return *FProcesses.back();
    }

private:
    TProcessRunner& FRunner;
    TRemove FRemove;
    std::vector<std::unique_ptr<platform::TChildProcess>> FProcesses;
};

}  // namespace

TProcessRunner::TProcessRunner() : FRelay(std::make_unique<platform::TRelayCounter>()) {}

TProcessRunner::~TProcessRunner() = default;

std::unique_ptr<platform::TChildProcess> TProcessRunner::StartProcess(const TToolCommand& command,
                                                                      std::string& errorText,
                                                                      platform::TChildInput input) {
    errorText.clear();
    std::unique_ptr<platform::TChildProcess> process;
    try {
        const std::string password = Trim(command.Password).empty() ? std::string() : command.Password;
        process = platform::TChildProcess::Start(command.Args, password, errorText, input);
    } catch (const std::exception& error) {
        errorText = error.what();
        return nullptr;
    }
    if (!process) return nullptr;
    AddProcess(process.get());
    return process;
}

void TProcessRunner::AddProcess(platform::TChildProcess* process) {
    const std::lock_guard<std::mutex> lock(FLock);
    FProcesses.push_back(process);
    // A stop requested while this start was under way still reaches the new process.
    if (FCancelled) process->Terminate();
}

void TProcessRunner::RemoveProcess(platform::TChildProcess* process) {
    const std::lock_guard<std::mutex> lock(FLock);
    FProcesses.erase(std::remove(FProcesses.begin(), FProcesses.end(), process), FProcesses.end());
}

void TProcessRunner::Cancel() {
    const std::lock_guard<std::mutex> lock(FLock);
    FStopRequested = true;
    if (!FDeferred) StopLocked();
}

void TProcessRunner::StopLocked() const {
    FCancelled = true;
    // Termination happens under the lock: a process is only released after it
    // has left the list, so it can never be terminated after its release.
    for (platform::TChildProcess* process : FProcesses) {
        try {
            process->Terminate();
        } catch (...) {  // one process that cannot be ended must not keep the others running
        }
    }
}

void TProcessRunner::DeferStops(bool defer) {
    const std::lock_guard<std::mutex> lock(FLock);
    FDeferred = defer;
    PollStopRequestsLocked();
    if (!defer && FStopRequested && !FCancelled) StopLocked();
}

bool TProcessRunner::IsStopPending() const {
    const std::lock_guard<std::mutex> lock(FLock);
    PollStopRequestsLocked();
    return FStopRequested && !FCancelled;
}

bool TProcessRunner::IsCancelled() const {
    const std::lock_guard<std::mutex> lock(FLock);
    PollStopRequestsLocked();
    return FCancelled;
}

void TProcessRunner::FollowStopRequests(std::function<int()> count) {
    const std::lock_guard<std::mutex> lock(FLock);
    FStopCountSeen = count ? count() : 0;
    FStopCount = std::move(count);
}

void TProcessRunner::PollStopRequestsLocked() const {
    if (!FStopCount || FStopRequested || FStopCount() == FStopCountSeen) return;
    FStopRequested = true;
    if (!FDeferred) StopLocked();
}

std::uint64_t TProcessRunner::RelayedBytes() const {
    return FRelay->Bytes.load(std::memory_order_relaxed);
}

bool TProcessRunner::RelayFinished() const {
    return FRelay->InputClosed.load(std::memory_order_acquire);
}

std::optional<std::uint64_t> TProcessRunner::FileReadPosition(const std::string& path) const {
    std::vector<int> ids;
    {
        const std::lock_guard<std::mutex> lock(FLock);
        for (const platform::TChildProcess* process : FProcesses) ids.push_back(process->Id());
    }
    // Read outside the lock, which a stop request must never wait behind. A
    // tool that ends meanwhile shows no files any more; only another process
    // given its id and reading this very file could answer in its place.
    std::optional<std::uint64_t> furthest;
    for (const int id : ids) {
        const auto position = platform::OpenFilePosition(id, path);
        if (position && (!furthest || *position > *furthest)) furthest = position;
    }
    return furthest;
}

void TProcessRunner::Run(const TToolCommand& command, const std::string& codePage, TCommandOutcome& outcome) {
    outcome = TCommandOutcome{};
    if (IsCancelled()) {
        outcome.ErrorOutput = kCancelled;
        return;
    }
    std::string output;
    std::string errors;
    {
        TRunProcesses processes(
            *this, [](TProcessRunner& runner, platform::TChildProcess* process) { runner.RemoveProcess(process); });
        std::string errorText;
        // A tool that asks a question (gbak wants the next volume of a cut
        // backup) reads the end of the null device and gives up at once.
        auto started = StartProcess(command, errorText, platform::TChildInput::ciNullDevice);
        if (!started) {
            outcome.ErrorOutput = errorText;
            return;
        }
        platform::TChildProcess& process = processes.Add(std::move(started));
        platform::CollectOutput(process, output, errors);
        outcome.ExitCode = process.ExitCode();
    }
    outcome.Output = DecodeToolOutput(output, codePage);
    outcome.ErrorOutput = DecodeToolOutput(errors, codePage);
}

void TProcessRunner::RunPiped(const TToolCommand& producer, const TToolCommand& consumer, const std::string& codePage,
                              TCommandOutcome& producerOutcome, TCommandOutcome& consumerOutcome) {
    producerOutcome = TCommandOutcome{};
    consumerOutcome = TCommandOutcome{};
    FRelay->Bytes.store(0, std::memory_order_relaxed);
    FRelay->InputClosed.store(false, std::memory_order_release);
    if (IsCancelled()) {
        producerOutcome.ErrorOutput = kCancelled;
        return;
    }
    std::string producerErrors;
    std::string consumerOutput;
    std::string consumerErrors;
    {
        TRunProcesses processes(
            *this, [](TProcessRunner& runner, platform::TChildProcess* process) { runner.RemoveProcess(process); });
        std::string errorText;
        auto started = StartProcess(producer, errorText, platform::TChildInput::ciNullDevice);
        if (!started) {
            producerOutcome.ErrorOutput = errorText;
            consumerOutcome.ExitCode = -2;
            return;
        }
        platform::TChildProcess& from = processes.Add(std::move(started));
        started = StartProcess(consumer, errorText, platform::TChildInput::ciPipe);
        if (!started) {
            // Given its grace period to end, like any tool that is stopped.
            from.Terminate();
            std::string ignoredOutput;
            std::string ignoredErrors;
            platform::CollectOutput(from, ignoredOutput, ignoredErrors);
            producerOutcome.ExitCode = -2;
            consumerOutcome.ErrorOutput = errorText;
            return;
        }
        platform::TChildProcess& to = processes.Add(std::move(started));
        platform::RelayOutput(from, to, producerErrors, consumerOutput, consumerErrors, FRelay.get());
        producerOutcome.ExitCode = from.ExitCode();
        consumerOutcome.ExitCode = to.ExitCode();
    }
    producerOutcome.ErrorOutput = DecodeToolOutput(producerErrors, codePage);
    consumerOutcome.Output = DecodeToolOutput(consumerOutput, codePage);
    consumerOutcome.ErrorOutput = DecodeToolOutput(consumerErrors, codePage);
}

void TProcessRunner::RunBoth(const TToolCommand& first, const TToolCommand& second, const std::string& codePage,
                             TCommandOutcome& firstOutcome, TCommandOutcome& secondOutcome) {
    // The second tool is collected on a helper thread; whatever it raises is
    // carried back and raised here, after both runs have returned.
    std::exception_ptr secondFailure;
    std::thread helper([&]() noexcept {
        try {
            Run(second, codePage, secondOutcome);
        } catch (...) {
            secondFailure = std::current_exception();
        }
    });
    std::exception_ptr firstFailure;
    try {
        Run(first, codePage, firstOutcome);
    } catch (...) {
        firstFailure = std::current_exception();
    }
    helper.join();
    if (firstFailure) std::rethrow_exception(firstFailure);
    if (secondFailure) std::rethrow_exception(secondFailure);
}

std::string MaskedCommandLine(const TStringList& args) {
    TStringList shown;
    shown.reserve(args.size());
    bool maskNext = false;
    for (const std::string& arg : args) {
        std::string text = maskNext ? std::string("****") : arg;
        const std::string lower = LowerCase(arg);
        maskNext = lower == "-password" || lower == "-pas";
        if (text.find(' ') != std::string::npos) text = "\"" + text + "\"";
        shown.push_back(std::move(text));
    }
    return JoinStrings(shown, " ");
}

std::string CharsetToCodePage(std::string_view charset) {
    const std::string name = UpperCase(Trim(charset));
    if (name == "UTF8") return "utf8";
    if (name == "WIN1250") return "cp1250";
    if (name == "WIN1251") return "cp1251";
    if (name == "WIN1252") return "cp1252";
    if (name == "ISO8859_1") return "iso88591";
    return "cp1252";
}

std::string DecodeToolOutput(std::string_view bytes, const std::string& codePage) {
    if (bytes.empty()) return {};
    if (codePage == "utf8") {
        if (IsValidUtf8(bytes)) return std::string(bytes);
        return platform::SingleByteToUtf8(bytes, "cp1252");
    }
    return platform::SingleByteToUtf8(bytes, codePage);
}

}  // namespace vellup
