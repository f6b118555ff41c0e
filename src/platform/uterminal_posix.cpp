#include "platform/uterminal.h"

#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/ustrutil.h"

namespace vellup::platform {

namespace {

// Lock-free, so the signal handler may change it.
std::atomic<int> gStopRequests{0};
static_assert(std::atomic<int>::is_always_lock_free);
std::atomic<bool> gStopHandlerInstalled{false};

extern "C" void CountStopRequest(int) {
    gStopRequests.fetch_add(1, std::memory_order_relaxed);
}

// Turns the terminal's echo off for its lifetime.
class TEchoOff {
public:
    TEchoOff() {
        if (tcgetattr(STDIN_FILENO, &FSaved) != 0) return;
        termios quiet = FSaved;
        quiet.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHONL));
        quiet.c_lflag |= ICANON;
        FActive = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    }
    ~TEchoOff() {
        if (FActive) tcsetattr(STDIN_FILENO, TCSAFLUSH, &FSaved);
    }
    TEchoOff(const TEchoOff&) = delete;
    TEchoOff& operator=(const TEchoOff&) = delete;

private:
    termios FSaved{};
    bool FActive = false;
};

}  // namespace

TStringList CommandLineArguments(int argc, char** argv) {
    TStringList args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return args;
}

void UseUtf8Console() {}

bool IsTerminal(TStdStream stream) {
    switch (stream) {
        case TStdStream::ssInput:
            return isatty(STDIN_FILENO) == 1;
        case TStdStream::ssOutput:
            return isatty(STDOUT_FILENO) == 1;
        case TStdStream::ssError:
            return isatty(STDERR_FILENO) == 1;
    }
    return false;
}

bool EnableCursorControl(TStdStream stream) {
    if (!IsTerminal(stream)) return false;
    const char* term = std::getenv("TERM");
    return term == nullptr || std::strcmp(term, "dumb") != 0;
}

void InstallStopHandler() {
    struct sigaction action {};
    action.sa_handler = CountStopRequest;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a read waiting for the terminal returns, so a password
    // prompt can be left with Ctrl+C.
    action.sa_flags = 0;
    for (const int signalNumber : {SIGINT, SIGHUP, SIGQUIT}) {
        struct sigaction current {};
        if (sigaction(signalNumber, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
        sigaction(signalNumber, &action, nullptr);
    }
    sigaction(SIGTERM, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
    gStopHandlerInstalled.store(true);
}

bool StopHandlerInstalled() {
    return gStopHandlerInstalled.load();
}

int StopRequestCount() {
    return gStopRequests.load(std::memory_order_relaxed);
}

bool ReadHiddenLine(std::string& line) {
    line.clear();
    const int stopsBefore = StopRequestCount();
    TEchoOff echoOff;
    for (;;) {
        char c = 0;
        const ssize_t count = read(STDIN_FILENO, &c, 1);
        if (count == 1) {
            if (c == '\n') return true;
            if (c != '\r') line += c;
            continue;
        }
        if (count < 0 && errno == EINTR && StopRequestCount() == stopsBefore) continue;
        line.clear();
        return false;
    }
}

bool IsPrivateFile(const std::string& path, std::string& problem) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        problem = FormatText("não foi possível ler %s: %s", {path, std::strerror(errno)});
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        problem = FormatText("%s não é um arquivo comum", {path});
        return false;
    }
    if (info.st_uid != geteuid()) {
        problem = FormatText("%s pertence a outro usuário", {path});
        return false;
    }
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%03o", static_cast<unsigned>(info.st_mode & 0777));
        problem = FormatText("%s pode ser acessado por outros usuários (permissões %s); use chmod 600 %s",
                             {path, mode, path});
        return false;
    }
    return true;
}

}  // namespace vellup::platform
