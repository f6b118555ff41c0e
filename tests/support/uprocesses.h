#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/ustrutil.h"
#include "support/utestsupport.h"

// Processes seen through /proc, and the command-line program run as a
// process, for tests of what other processes can see.
namespace vellup::test {

// Ids of the processes whose parent is the given process.
std::vector<int> ChildProcesses(int parentId);

// CPU time (user and system, in clock ticks) a process has used so far; 0
// when it has gone.
long ProcessCpuTicks(int processId);

// The arguments of a process as /proc shows them to every user, joined by
// blanks; empty when it has gone.
std::string ProcessCommandLine(int processId);

// The environment of a process ("NAME=value" entries); empty when it has gone.
TStringList ProcessEnvironment(int processId);

// The process exists and has not ended (a zombie has ended).
bool ProcessAlive(int processId);

// Ids of the processes whose arguments contain the text.
std::vector<int> ProcessesMentioning(const std::string& text);

struct TCliRun {
    int ExitCode = -1;
    std::string Out;
    std::string Err;
};

// Runs vellup-cli with the arguments (standard input /dev/null, so never a
// terminal) and waits for its end. The program leads a process group of its
// own, as a program started from a shell does, so a signal to the group
// reaches it the way a Ctrl+C at the terminal would. whileRunning, when
// given, runs on another thread with the program's id until it returns.
TCliRun RunCli(const TStringList& args, const std::function<void(int processId)>& whileRunning = {});

// Problems of a JSON report against docs/report.schema.json (checked as a
// draft 2020-12 schema itself), by python3-jsonschema; empty when it conforms.
std::string ReportSchemaProblems(const std::string& reportPath);

// The same with its error output on a terminal (a pseudo-terminal read
// here); Err is what the terminal received.
TCliRun RunCliOnTerminal(const TStringList& args);

// A folder made read-only for every process, root included (a read-only bind
// mount of the folder onto itself), for as long as the object lives; as a
// user other than root, its write permission is taken away instead.
class TReadOnlyFolder {
public:
    explicit TReadOnlyFolder(const std::string& folder);
    ~TReadOnlyFolder();
    TReadOnlyFolder(const TReadOnlyFolder&) = delete;
    TReadOnlyFolder& operator=(const TReadOnlyFolder&) = delete;

    // Why the folder could not be made read-only; empty once it is.
    const std::string& Problem() const { return FProblem; }

private:
    std::string FFolder;
    std::string FProblem;
    bool FMounted = false;
    bool FChmodded = false;
};

// A base folder of the test's own (its migra.log is the test's): a temporary
// folder whose FB entry links to the FB folder of firebirdBase, or is an
// empty folder when firebirdBase is empty.
class TTempBase {
public:
    explicit TTempBase(const std::string& firebirdBase);

    const std::string& Path() const { return FDir.Path(); }
    std::string File(const std::string& name) const { return FDir.File(name); }

private:
    TTempDir FDir;
};

// A test of the command-line program against the Firebird test environment:
// a base folder of its own and a folder for its databases. Skips when the
// environment is missing (FirebirdBaseFolder records the failure).
class CliFirebirdTest : public ::testing::Test {
protected:
    void SetUp() override;

    // A legacy database (dialect 1, WIN1252) made of the fixtures, in Work.
    std::string Legacy(const std::string& name, const TStringList& fixtures);

    std::string FirebirdBase;
    std::unique_ptr<TTempBase> Base;
    TTempDir Work;
};

}  // namespace vellup::test
