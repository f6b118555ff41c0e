#include "support/uprocesses.h"

#include <filesystem>
#include <sstream>
#include <thread>

#include "platform/uchildprocess.h"

namespace vellup::test {

namespace fs = std::filesystem;

namespace {

std::vector<int> AllProcesses() {
    std::vector<int> ids;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        ids.push_back(std::stoi(name));
    }
    return ids;
}

std::string ProcFile(int processId, const char* name) {
    try {
        return ReadFileBytes("/proc/" + std::to_string(processId) + "/" + name);
    } catch (const std::exception&) {
        return {};  // gone meanwhile
    }
}

TStringList NulSeparated(const std::string& bytes) {
    TStringList entries;
    std::string entry;
    for (char c : bytes) {
        if (c == '\0') {
            entries.push_back(entry);
            entry.clear();
        } else {
            entry += c;
        }
    }
    if (!entry.empty()) entries.push_back(entry);
    return entries;
}

}  // namespace

std::vector<int> ChildProcesses(int parentId) {
    const std::string parent = std::to_string(parentId);
    std::vector<int> children;
    for (int id : AllProcesses()) {
        const std::string stat = ProcFile(id, "stat");
        // "pid (comm) state ppid ...": the name may hold blanks, so read after its closing parenthesis.
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 1));
        std::string state, parentField;
        fields >> state >> parentField;
        if (parentField == parent) children.push_back(id);
    }
    return children;
}

std::string ProcessCommandLine(int processId) {
    return JoinStrings(NulSeparated(ProcFile(processId, "cmdline")), " ");
}

TStringList ProcessEnvironment(int processId) {
    return NulSeparated(ProcFile(processId, "environ"));
}

bool ProcessAlive(int processId) {
    const std::string stat = ProcFile(processId, "stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return false;
    std::istringstream fields(stat.substr(close + 1));
    std::string state;
    fields >> state;
    return state != "Z" && state != "X";
}

std::vector<int> ProcessesMentioning(const std::string& text) {
    std::vector<int> found;
    for (int id : AllProcesses()) {
        if (ProcessCommandLine(id).find(text) != std::string::npos) found.push_back(id);
    }
    return found;
}

TCliRun RunCli(const TStringList& args, const std::function<void(int processId)>& whileRunning) {
    TStringList command{VELLUP_CLI};
    command.insert(command.end(), args.begin(), args.end());
    std::string errorText;
    std::unique_ptr<platform::TChildProcess> process = platform::TChildProcess::Start(command, "", errorText);
    if (!process) throw std::runtime_error("vellup-cli did not start: " + errorText);
    process->CloseInput();
    std::thread watcher;
    if (whileRunning) watcher = std::thread([&whileRunning, id = process->Id()] { whileRunning(id); });
    TCliRun run;
    try {
        platform::CollectOutput(*process, run.Out, run.Err);
    } catch (...) {
        if (watcher.joinable()) watcher.join();
        throw;
    }
    if (watcher.joinable()) watcher.join();
    run.ExitCode = process->ExitCode();
    return run;
}

TTempBase::TTempBase(const std::string& firebirdBase) {
    const fs::path fb = Utf8Path(FDir.File("FB"));
    if (firebirdBase.empty()) {
        fs::create_directory(fb);
    } else {
        fs::create_directory_symlink(Utf8Path(firebirdBase) / "FB", fb);
    }
}

}  // namespace vellup::test
