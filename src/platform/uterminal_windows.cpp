#include "platform/uterminal.h"

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <atomic>
#include <string>

#include "common/ustrutil.h"
#include "platform/uwinstring.h"

namespace vellup::platform {

namespace {

std::atomic<int> gStopRequests{0};

BOOL WINAPI CountStopRequest(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
            gStopRequests.fetch_add(1, std::memory_order_relaxed);
            return TRUE;
        default:
            return FALSE;
    }
}

HANDLE StreamHandle(TStdStream stream) {
    switch (stream) {
        case TStdStream::ssInput:
            return GetStdHandle(STD_INPUT_HANDLE);
        case TStdStream::ssOutput:
            return GetStdHandle(STD_OUTPUT_HANDLE);
        case TStdStream::ssError:
            return GetStdHandle(STD_ERROR_HANDLE);
    }
    return INVALID_HANDLE_VALUE;
}

// Turns the console's echo off for its lifetime.
class TEchoOff {
public:
    explicit TEchoOff(HANDLE input) : FInput(input) {
        if (!GetConsoleMode(FInput, &FSaved)) return;
        FActive = SetConsoleMode(FInput, (FSaved & ~ENABLE_ECHO_INPUT) | ENABLE_LINE_INPUT) != 0;
    }
    ~TEchoOff() {
        if (FActive) SetConsoleMode(FInput, FSaved);
    }
    TEchoOff(const TEchoOff&) = delete;
    TEchoOff& operator=(const TEchoOff&) = delete;

private:
    HANDLE FInput;
    DWORD FSaved = 0;
    bool FActive = false;
};

}  // namespace

TStringList CommandLineArguments(int argc, char** argv) {
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) {
        TStringList args;
        for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
        return args;
    }
    TStringList args;
    for (int i = 1; i < count; ++i) args.push_back(WideToUtf8(wide[i]));
    LocalFree(wide);
    return args;
}

void UseUtf8Console() {
    SetConsoleOutputCP(CP_UTF8);
}

bool IsTerminal(TStdStream stream) {
    DWORD mode = 0;
    const HANDLE handle = StreamHandle(stream);
    return handle != INVALID_HANDLE_VALUE && handle != nullptr && GetFileType(handle) == FILE_TYPE_CHAR &&
           GetConsoleMode(handle, &mode) != 0;
}

bool EnableCursorControl(TStdStream stream) {
    // Absent from older headers; the console has it since Windows 10.
    constexpr DWORD kVirtualTerminalProcessing = 0x0004;
    if (!IsTerminal(stream)) return false;
    const HANDLE handle = StreamHandle(stream);
    DWORD mode = 0;
    if (GetConsoleMode(handle, &mode) == 0) return false;
    if ((mode & kVirtualTerminalProcessing) != 0) return true;
    return SetConsoleMode(handle, mode | kVirtualTerminalProcessing) != 0;
}

void InstallStopHandler() {
    SetConsoleCtrlHandler(CountStopRequest, TRUE);
}

// The tools run without a console of their own (CREATE_NO_WINDOW), so the
// console's Ctrl+C never reaches them: nothing to change for them.
bool StopHandlerInstalled() {
    return false;
}

int StopRequestCount() {
    return gStopRequests.load(std::memory_order_relaxed);
}

bool ReadHiddenLine(std::string& line) {
    line.clear();
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    const int stopsBefore = StopRequestCount();
    TEchoOff echoOff(input);
    std::wstring wide;
    for (;;) {
        wchar_t c = 0;
        DWORD count = 0;
        if (!ReadConsoleW(input, &c, 1, &count, nullptr) || count == 0 || StopRequestCount() != stopsBefore) {
            return false;
        }
        if (c == L'\n') break;
        if (c != L'\r') wide += c;
    }
    line = WideToUtf8(wide);
    return true;
}

bool IsPrivateFile(const std::string& path, std::string& problem) {
    if (FileExists(path)) return true;
    problem = FormatText("%s não é um arquivo comum", {path});
    return false;
}

}  // namespace vellup::platform
