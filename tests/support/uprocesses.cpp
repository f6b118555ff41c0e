#include "support/uprocesses.h"

#include "firebird/uprocess.h"
#include "support/ufirebirdenv.h"

#include <fcntl.h>
#include <pty.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>

extern char** environ;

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

struct TProcessStat {
    std::string State;
    std::string Parent;
    long CpuTicks = 0;  // user and system time
};

// State and parent id of a process; empty when it has gone.
TProcessStat ReadStat(int processId) {
    const std::string stat = ProcFile(processId, "stat");
    // "pid (comm) state ppid ...": the name may hold blanks, so read after its closing parenthesis.
    const size_t close = stat.rfind(')');
    TProcessStat result;
    if (close == std::string::npos) return result;
    std::istringstream fields(stat.substr(close + 1));
    fields >> result.State >> result.Parent;
    // Fields 14 and 15 of the line; the two read above are 3 and 4.
    std::string skipped;
    for (int field = 5; field < 14 && fields >> skipped; ++field) {
    }
    long user = 0;
    long system = 0;
    if (fields >> user >> system) result.CpuTicks = user + system;
    return result;
}

}  // namespace

std::vector<int> ChildProcesses(int parentId) {
    const std::string parent = std::to_string(parentId);
    std::vector<int> children;
    for (int id : AllProcesses()) {
        if (ReadStat(id).Parent == parent) children.push_back(id);
    }
    return children;
}

long ProcessCpuTicks(int processId) {
    return ReadStat(processId).CpuTicks;
}

std::string ProcessCommandLine(int processId) {
    return JoinStrings(NulSeparated(ProcFile(processId, "cmdline")), " ");
}

TStringList ProcessEnvironment(int processId) {
    return NulSeparated(ProcFile(processId, "environ"));
}

bool ProcessAlive(int processId) {
    const std::string state = ReadStat(processId).State;
    return !state.empty() && state != "Z" && state != "X";
}

std::vector<int> ProcessesMentioning(const std::string& text) {
    std::vector<int> found;
    for (int id : AllProcesses()) {
        if (ProcessCommandLine(id).find(text) != std::string::npos) found.push_back(id);
    }
    return found;
}

namespace {

// Starts vellup-cli as the leader of a process group of its own, standard
// input from /dev/null, output into a file, error output into a file or onto
// a terminal.
pid_t SpawnCli(const TStringList& args, const std::string& outFile, const std::string& errFile, int errTerminal) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (errTerminal >= 0) {
        posix_spawn_file_actions_adddup2(&actions, errTerminal, 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    std::vector<std::string> words{VELLUP_CLI};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, VELLUP_CLI, &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error(std::string("vellup-cli did not start: ") + std::strerror(rc));
    return pid;
}

// Waits for the program's end, then for the watcher (which ends with it),
// and only then reaps it: until then its id cannot go to another process.
int WaitCli(pid_t pid, std::thread& watcher) {
    siginfo_t info{};
    while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    if (watcher.joinable()) watcher.join();
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

TCliRun RunCli(const TStringList& args, const std::function<void(int processId)>& whileRunning) {
    const TTempDir files;
    const pid_t pid = SpawnCli(args, files.File("out"), files.File("err"), -1);
    std::thread watcher;
    if (whileRunning) watcher = std::thread([&whileRunning, pid] { whileRunning(pid); });
    TCliRun run;
    run.ExitCode = WaitCli(pid, watcher);
    run.Out = ReadFileBytes(files.File("out"));
    run.Err = ReadFileBytes(files.File("err"));
    return run;
}

TCliRun RunCliOnTerminal(const TStringList& args) {
    int master = -1;
    int slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
    const TTempDir files;
    pid_t pid = 0;
    try {
        pid = SpawnCli(args, files.File("out"), "", slave);
    } catch (...) {
        close(slave);
        close(master);
        throw;
    }
    close(slave);
    TCliRun run;
    char buffer[4096];
    for (;;) {
        const ssize_t count = read(master, buffer, sizeof buffer);
        if (count > 0) {
            run.Err.append(buffer, static_cast<std::size_t>(count));
        } else if (count < 0 && errno == EINTR) {
            continue;
        } else {
            break;  // EIO once the program has closed the terminal
        }
    }
    close(master);
    std::thread none;
    run.ExitCode = WaitCli(pid, none);
    run.Out = ReadFileBytes(files.File("out"));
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

void CliFirebirdTest::SetUp() {
    FirebirdBase = FirebirdBaseFolder();
    if (FirebirdBase.empty()) GTEST_SKIP() << "no Firebird test environment";
    Base = std::make_unique<TTempBase>(FirebirdBase);
}

std::string CliFirebirdTest::Legacy(const std::string& name, const TStringList& fixtures) {
    const std::string path = Work.File(name);
    CreateLegacyDatabase(path, "WIN1252", fixtures);
    return path;
}

TReadOnlyFolder::TReadOnlyFolder(const std::string& folder) : FFolder(folder) {
    if (geteuid() != 0) {
        if (chmod(folder.c_str(), 0555) != 0) {
            FProblem = std::strerror(errno);
            return;
        }
        FChmodded = true;
        return;
    }
    if (mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        FProblem = std::strerror(errno);
        return;
    }
    FMounted = true;
    if (mount(nullptr, folder.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
        FProblem = std::strerror(errno);
    }
}

TReadOnlyFolder::~TReadOnlyFolder() {
    if (FMounted) umount2(FFolder.c_str(), MNT_DETACH);
    if (FChmodded) chmod(FFolder.c_str(), 0755);
}

std::string ReportSchemaProblems(const std::string& reportPath) {
    TProcessRunner runner;
    TCommandOutcome outcome;
    runner.Run({{"/usr/bin/env", "python3", "-c",
                 "import json, sys, jsonschema\n"
                 "schema = json.load(open(sys.argv[2], encoding='utf-8'))\n"
                 "jsonschema.Draft202012Validator.check_schema(schema)\n"
                 "jsonschema.validate(json.load(open(sys.argv[1], encoding='utf-8')), schema)\n",
                 reportPath, std::string(VELLUP_SOURCE_DIR) + "/docs/report.schema.json"},
                ""},
               "utf8", outcome);
    if (outcome.ExitCode == 0) return {};
    return "exit " + std::to_string(outcome.ExitCode) + ": " + outcome.ErrorOutput;
}

}  // namespace vellup::test
