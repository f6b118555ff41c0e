/*
 * Starts hidden child processes whose standard streams are pipes and moves their output without
 * blocking on a read. Start builds the pipe ends, the command line and the environment, then hands
 * back an object that owns the process handle and this side's pipe ends. CollectOutput gathers the
 * output of one child until it ends; RelayOutput feeds one child's output into another's input
 * while gathering the remaining streams. Both poll: they drain what is there, sleep when a pass
 * moved nothing, and drain again after the exit. Destroying the object ends a child that still
 * runs.
 */
#include "platform/uchildprocess.h"

#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <utility>
#include <vector>

#include "platform/uwinstring.h"

namespace vellup::platform {

namespace {

// Size of the read buffers, and so the most that RelayOutput holds between producer and consumer.
constexpr DWORD kChunkSize = 65536;
constexpr DWORD kPipeSize = 1 << 20;
// Anonymous pipes cannot be waited on: an idle pass pauses this long.
constexpr DWORD kRunPauseMs = 10;
constexpr DWORD kRelayPauseMs = 5;
constexpr wchar_t kPasswordVariable[] = L"ISC_PASSWORD";

// Owns one handle.
class THandle {
public:
    THandle() = default;
    ~THandle() { Reset(); }
    // A copy would close the same handle a second time.
    THandle(const THandle&) = delete;
    THandle& operator=(const THandle&) = delete;

    HANDLE Get() const { return FHandle; }
    // Closes the handle held so far before taking the new one. Without an argument it leaves the
    // object empty, so a later Reset or the destructor closes nothing twice.
    void Reset(HANDLE handle = nullptr) {
        if (FHandle != nullptr && FHandle != INVALID_HANDLE_VALUE) CloseHandle(FHandle);
        FHandle = handle;
    }

private:
    HANDLE FHandle = nullptr;
};

// Quotes one argument so that the child's runtime splits it back into exactly
// this text: blanks, tabs and quotes need quoting; backslashes are doubled
// only before a quote and before the closing quote.
std::wstring QuoteArgument(const std::wstring& arg) {
    // An empty argument must go on to be quoted as "", otherwise it would vanish from the command
    // line.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
    std::wstring quoted = L"\"";
    // The loop has no end condition because backslashes at the very end still need handling. For
    // a\"b the single backslash before the quote becomes 1 * 2 + 1 = 3 backslashes, the last of
    // which escapes the quote.
    for (auto it = arg.begin();; ++it) {
        size_t backslashes = 0;
        while (it != arg.end() && *it == L'\\') {
            ++it;
            ++backslashes;
        }
        if (it == arg.end()) {
            quoted.append(backslashes * 2, L'\\');
            break;
        }
        if (*it == L'"') {
            quoted.append(backslashes * 2 + 1, L'\\');
        } else {
            quoted.append(backslashes, L'\\');
        }
        quoted.push_back(*it);
    }
    quoted.push_back(L'"');
    return quoted;
}

// Length of the name of an entry "NAME=value"; entries such as "=C:=C:\x" start with '='.
int NameLength(const std::wstring& entry) {
    // The search starts at index 1 to step over a leading '='. "PATH=x" gives 4, "=C:=C:\x" gives
    // 3, and an entry without a further '=' counts whole.
    const size_t equals = entry.find(L'=', 1);
    return static_cast<int>(equals == std::wstring::npos ? entry.size() : equals);
}

// This process's environment with ISC_PASSWORD set to the password, as a
// block sorted by name without regard to case, the order CreateProcess expects.
std::vector<wchar_t> EnvironmentWithPassword(const std::string& password) {
    std::vector<std::wstring> entries;
    if (wchar_t* block = GetEnvironmentStringsW()) {
        for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
            std::wstring text(entry);
            // An inherited ISC_PASSWORD is dropped in whatever case it is written, so the block
            // carries the variable just once.
            if (CompareStringOrdinal(text.c_str(), NameLength(text), kPasswordVariable, -1, TRUE) != CSTR_EQUAL) {
                entries.push_back(std::move(text));
            }
        }
        FreeEnvironmentStringsW(block);
    }
    entries.push_back(std::wstring(kPasswordVariable) + L"=" + Utf8ToWide(password));
    std::stable_sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
        return CompareStringOrdinal(a.c_str(), NameLength(a), b.c_str(), NameLength(b), TRUE) == CSTR_LESS_THAN;
    });
    std::vector<wchar_t> result;
    for (const std::wstring& entry : entries) {
        result.insert(result.end(), entry.begin(), entry.end());
        result.push_back(L'\0');
    }
    // Each entry ends with its own null; this extra one marks the end of the block.
    result.push_back(L'\0');
    return result;
}

// Inheritable pipe; the end that stays in this process is made non-inheritable.
DWORD MakePipe(THandle& readEnd, THandle& writeEnd, bool parentReads) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE readHandle = nullptr;
    HANDLE writeHandle = nullptr;
    if (!CreatePipe(&readHandle, &writeHandle, &inherit, kPipeSize)) return GetLastError();
    readEnd.Reset(readHandle);
    writeEnd.Reset(writeHandle);
    if (!SetHandleInformation(parentReads ? readHandle : writeHandle, HANDLE_FLAG_INHERIT, 0)) return GetLastError();
    return ERROR_SUCCESS;
}

// The null device, inheritable, for a child's standard input.
DWORD OpenNullInput(THandle& input) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const HANDLE handle = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return GetLastError();
    input.Reset(handle);
    return ERROR_SUCCESS;
}

// Releases an attribute list on every path.
class TAttributeList {
public:
    TAttributeList() {
        SIZE_T size = 0;
        // The first call has no buffer and serves only to report the size needed for one
        // attribute.
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        FBuffer.resize(size);
        // Only an initialised list may be deleted, hence the flag that the destructor checks.
        if (InitializeProcThreadAttributeList(Get(), 1, 0, &size)) FReady = true;
    }
    ~TAttributeList() {
        if (FReady) DeleteProcThreadAttributeList(Get());
    }
    TAttributeList(const TAttributeList&) = delete;
    TAttributeList& operator=(const TAttributeList&) = delete;

    bool Ready() const { return FReady; }
    LPPROC_THREAD_ATTRIBUTE_LIST Get() { return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(FBuffer.data()); }

private:
    std::vector<unsigned char> FBuffer;
    bool FReady = false;
};

// Reads without ever waiting: as long as the pipe reports bytes, reads at
// most the buffer's size and at most what is there.
bool DrainPipe(HANDLE pipe, std::string& text, std::vector<char>& buffer) {
    // True when at least one byte was appended. With 150000 bytes waiting and a 65536 byte buffer,
    // the reads take 65536, 65536 and 18928. A broken pipe fails the peek once it is empty and so
    // looks the same as an idle one.
    bool any = false;
    for (;;) {
        DWORD available = 0;
        if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) || available == 0) return any;
        DWORD count = 0;
        const DWORD wanted = std::min<DWORD>(available, static_cast<DWORD>(buffer.size()));
        if (!ReadFile(pipe, buffer.data(), wanted, &count, nullptr) || count == 0) return any;
        text.append(buffer.data(), count);
        any = true;
    }
}

// Zero stands for both an empty and a broken pipe, so the caller must learn from the process
// itself whether more can come.
DWORD Available(HANDLE pipe) {
    DWORD available = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return 0;
    return available;
}

}  // namespace

// This side's ends of the pipes. Input stays empty when the child reads from the null device.
struct TChildProcess::TImpl {
    DWORD Pid = 0;
    THandle Process;
    THandle Input;
    THandle Output;
    THandle Errors;
};

TChildProcess::TChildProcess(std::unique_ptr<TImpl> impl) : FImpl(std::move(impl)) {}

TChildProcess::~TChildProcess() {
    // The handle is null when Start gave up before the process was created. TerminateProcess does
    // not wait for the end, so the wait follows.
    if (FImpl->Process.Get() != nullptr && IsRunning()) {
        TerminateProcess(FImpl->Process.Get(), 1);
        WaitForSingleObject(FImpl->Process.Get(), INFINITE);
    }
}

// Returns null with errorText set on failure. The child's pipe ends are locals that close on
// return, which leaves the child's own copies to decide when the output pipes break.
std::unique_ptr<TChildProcess> TChildProcess::Start(const TStringList& args, const std::string& password,
                                                    std::string& errorText, TChildInput input) {
    errorText.clear();
    if (args.empty() || args[0].empty()) {
        errorText = "No program to run";
        return nullptr;
    }
    auto process = std::make_unique<TChildProcess>(std::make_unique<TImpl>());
    TImpl& impl = *process->FImpl;
    const auto fail = [&errorText](DWORD code) {
        errorText = WindowsErrorMessage(code);
        return std::unique_ptr<TChildProcess>();
    };

    THandle childInput;
    THandle childOutput;
    THandle childErrors;
    DWORD error = input == TChildInput::ciPipe ? MakePipe(childInput, impl.Input, false) : OpenNullInput(childInput);
    if (error == ERROR_SUCCESS) error = MakePipe(impl.Output, childOutput, true);
    if (error == ERROR_SUCCESS) error = MakePipe(impl.Errors, childErrors, true);
    if (error != ERROR_SUCCESS) return fail(error);
    // Writes into the child's input return at once with what fitted, so that
    // relaying never waits on a consumer that is itself blocked writing.
    DWORD mode = PIPE_READMODE_BYTE | PIPE_NOWAIT;
    if (impl.Input.Get() != nullptr) SetNamedPipeHandleState(impl.Input.Get(), &mode, nullptr, nullptr);

    // Only the three pipe ends reach the child, even when another thread starts a process at the same moment.
    HANDLE inherited[3] = {childInput.Get(), childOutput.Get(), childErrors.Get()};
    // The list keeps a pointer to the handle array rather than a copy, so the array must outlive
    // it. Declared earlier, it is destroyed later.
    TAttributeList attributes;
    if (!attributes.Ready()) return fail(GetLastError());
    if (!UpdateProcThreadAttribute(attributes.Get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited,
                                   nullptr, nullptr)) {
        return fail(GetLastError());
    }

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    startup.StartupInfo.wShowWindow = SW_HIDE;
    startup.StartupInfo.hStdInput = childInput.Get();
    startup.StartupInfo.hStdOutput = childOutput.Get();
    startup.StartupInfo.hStdError = childErrors.Get();
    startup.lpAttributeList = attributes.Get();

    // The program is named separately from the command line, so no search path applies; args[0] is
    // still repeated there as the child's first argument.
    const std::wstring application = Utf8ToWide(args[0]);
    std::wstring commandLine;
    for (const std::string& arg : args) {
        if (!commandLine.empty()) commandLine.push_back(L' ');
        commandLine += QuoteArgument(Utf8ToWide(arg));
    }
    // The password travels in the environment, never on the command line.
    std::vector<wchar_t> environment;
    if (!password.empty()) environment = EnvironmentWithPassword(password);

    PROCESS_INFORMATION info{};
    const DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT;
    // CreateProcessW may write into the command line, hence the mutable buffer. Without a password
    // the null block makes the child inherit this process's environment unchanged.
    if (!CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, TRUE, flags,
                        environment.empty() ? nullptr : environment.data(), nullptr, &startup.StartupInfo, &info)) {
        return fail(GetLastError());
    }
    CloseHandle(info.hThread);
    impl.Process.Reset(info.hProcess);
    impl.Pid = info.dwProcessId;
    return process;
}

int TChildProcess::Id() const {
    return static_cast<int>(FImpl->Pid);
}

// A wait of zero length only polls. A failed wait counts as not running.
bool TChildProcess::IsRunning() const {
    return WaitForSingleObject(FImpl->Process.Get(), 0) == WAIT_TIMEOUT;
}

// Returns once the process is gone, with exit code 1. A child that had already ended keeps its own
// code.
void TChildProcess::Terminate() {
    if (!IsRunning()) return;
    TerminateProcess(FImpl->Process.Get(), 1);
    WaitForSingleObject(FImpl->Process.Get(), INFINITE);
}

// Gives -1 while the child runs or when the code cannot be read. Large codes turn negative:
// 0xC0000005 becomes -1073741819.
int TChildProcess::ExitCode() const {
    DWORD code = 0;
    if (IsRunning() || !GetExitCodeProcess(FImpl->Process.Get(), &code)) return -1;
    return static_cast<int>(code);
}

// Closing the write end lets the child read what is still buffered and then meet the end of its
// input. Calling it again does nothing.
void TChildProcess::CloseInput() {
    FImpl->Input.Reset();
}

// Appends to both strings and returns after the child has ended. A child started with an input
// pipe that reads to the end needs CloseInput first, or this waits forever.
void CollectOutput(TChildProcess& process, std::string& output, std::string& errors) {
    const TChildProcess::TImpl& impl = *process.FImpl;
    std::vector<char> buffer(kChunkSize);
    for (;;) {
        // Both pipes are always read, so neither can fill up and stall the child.
        const bool readOutput = DrainPipe(impl.Output.Get(), output, buffer);
        const bool readErrors = DrainPipe(impl.Errors.Get(), errors, buffer);
        if (!readOutput && !readErrors) Sleep(kRunPauseMs);
        if (!process.IsRunning()) break;
    }
    // Bytes written between the last drain and the exit are still in the pipes. The loop stops
    // only after a pass that finds both empty.
    for (;;) {
        if (DrainPipe(impl.Output.Get(), output, buffer)) continue;
        if (!DrainPipe(impl.Errors.Get(), errors, buffer)) break;
    }
}

// The consumer must have been started with an input pipe; without one the first write fails and
// the producer is terminated. Returns when both have ended.
void RelayOutput(TChildProcess& producer, TChildProcess& consumer, std::string& producerErrors,
                 std::string& consumerOutput, std::string& consumerErrors) {
    const TChildProcess::TImpl& from = *producer.FImpl;
    const TChildProcess::TImpl& to = *consumer.FImpl;
    std::vector<char> buffer(kChunkSize);
    std::vector<char> pending(kChunkSize);
    // Bytes from pendingBegin up to pendingEnd are read but not yet delivered. New ones are read
    // only when none are left, which keeps the order and bounds the memory.
    DWORD pendingBegin = 0;
    DWORD pendingEnd = 0;
    bool inputClosed = false;

    const auto drainOutputs = [&] {
        bool any = DrainPipe(from.Errors.Get(), producerErrors, buffer);
        // The drain stands left of the || so that it runs even when an earlier pipe already gave
        // bytes.
        any = DrainPipe(to.Output.Get(), consumerOutput, buffer) || any;
        any = DrainPipe(to.Errors.Get(), consumerErrors, buffer) || any;
        return any;
    };
    // Undelivered bytes are dropped. The producer is terminated when its output has no taker,
    // since it would otherwise block on a full pipe.
    const auto closeInput = [&](bool terminateProducer) {
        if (terminateProducer) producer.Terminate();
        consumer.CloseInput();
        pendingBegin = pendingEnd = 0;
        inputClosed = true;
    };

    for (;;) {
        bool activity = drainOutputs();
        if (!inputClosed && pendingBegin == pendingEnd) {
            // Noted before looking, so that bytes written just before the end still go through.
            const bool producerHadEnded = !producer.IsRunning();
            const DWORD available = Available(from.Output.Get());
            if (available > 0) {
                DWORD count = 0;
                if (ReadFile(from.Output.Get(), pending.data(), std::min(available, kChunkSize), &count, nullptr)) {
                    pendingBegin = 0;
                    pendingEnd = count;
                }
                activity = true;
            } else if (producerHadEnded) {
                closeInput(false);
                activity = true;
            } else if (!consumer.IsRunning()) {
                closeInput(true);
            }
        }
        if (!inputClosed && pendingBegin < pendingEnd) {
            // A successful write of zero bytes means the pipe is full, and the rest is offered
            // again on the next pass. If 40000 of 65536 bytes fit, pendingBegin moves to 40000 and
            // 25536 remain.
            DWORD written = 0;
            if (!WriteFile(to.Input.Get(), pending.data() + pendingBegin, pendingEnd - pendingBegin, &written,
                           nullptr)) {
                closeInput(true);
                activity = true;
            } else if (written > 0) {
                pendingBegin += written;
                activity = true;
            } else if (!consumer.IsRunning()) {
                closeInput(true);  // nobody is left to make room
                activity = true;
            }
        }
        if (!activity) Sleep(kRelayPauseMs);
        // After its input closes, the consumer may still work and write, so the passes go on
        // draining until it has ended.
        if (inputClosed && !consumer.IsRunning()) break;
    }
    while (producer.IsRunning()) {
        if (!drainOutputs()) Sleep(kRunPauseMs);
    }
    // Picks up what either process wrote after the last drain and before its exit.
    while (drainOutputs()) {
    }
}

}  // namespace vellup::platform
