// What one start of a tool of the test environment costs in processes: the
// launchers exec the real program, nothing is looked up on the way and no
// helper runs before it (Debian's /usr/bin wrapper ran ldd, grep, sed and
// realpath at every start, the better part of an isql start).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/ustrutil.h"
#include "firebird/uprocess.h"
#include "support/ufirebirdenv.h"
#include "support/utestsupport.h"

namespace vellup {
namespace {

namespace fs = std::filesystem;

constexpr const char* kStrace = "/usr/bin/strace";

// The programs one run executed, in order, and the attempts that failed
// (a program searched for along PATH), as strace -f -e trace=execve logs them.
struct TExecs {
    TStringList Programs;
    int Failed = 0;
};

TExecs ExecsOf(const std::string& traceFile) {
    TExecs execs;
    for (const std::string& line : SplitLines(test::ReadFileBytes(traceFile))) {
        const size_t call = line.find("execve(\"");
        if (call == std::string::npos) continue;
        if (line.find(" = -1 ") != std::string::npos) {
            ++execs.Failed;
            continue;
        }
        const size_t from = call + 8;
        execs.Programs.push_back(line.substr(from, line.find('"', from) - from));
    }
    return execs;
}

// Runs the tool's version query under strace, through the program's own
// process runner; false when strace is not allowed to trace here.
bool Trace(const std::string& tool, const std::string& traceFile, TCommandOutcome& outcome) {
    TProcessRunner runner;
    runner.Run({{kStrace, "-f", "-qq", "-e", "trace=execve", "-o", traceFile, tool, "-z"}, ""}, "UTF-8", outcome);
    return !ContainsText(outcome.ErrorOutput, "ptrace");
}

TEST(ToolStartTest, EachLauncherExecsItsToolWithoutSearchingOrHelpers) {
    VELLUP_REQUIRE_FIREBIRD();
    if (!fs::exists(kStrace)) GTEST_SKIP() << "strace is not installed";
    const test::TTempDir dir;
    struct TCase {
        std::string Tool;
        std::string Version;  // in isql -z's line
        size_t Programs;      // launcher, env, (chroot,) the tool
        std::string Program;  // how the tool's path ends
    };
    // The environment's 4.0 runs in its root; a Firebird 5 built from its
    // source (firebird5-base.sh) runs as it is.
    const bool inRoot = test::ReadFileBytes(test::TargetTool("isql")).find("/usr/sbin/chroot ") != std::string::npos;
    const TCase cases[] = {
        {test::LegacyTool("isql"), "Firebird 3.0", 3, "/isql-fb"},
        inRoot ? TCase{test::TargetTool("isql"), "Firebird 4.0", 4, "/isql-fb"}
               : TCase{test::TargetTool("isql"), "Firebird 5.0", 3, "/bin/isql"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Tool);
        const std::string traceFile = dir.File("execve_" + std::to_string(&c - cases) + ".txt");
        TCommandOutcome outcome;
        if (!Trace(c.Tool, traceFile, outcome)) GTEST_SKIP() << "strace cannot trace here: " << outcome.ErrorOutput;
        ASSERT_EQ(outcome.ExitCode, 0) << outcome.ErrorOutput;
        EXPECT_NE(outcome.Output.find(c.Version), std::string::npos) << outcome.Output;
        const TExecs execs = ExecsOf(traceFile);
        EXPECT_EQ(execs.Failed, 0) << JoinStrings(execs.Programs, "\n");
        ASSERT_EQ(execs.Programs.size(), c.Programs) << JoinStrings(execs.Programs, "\n");
        EXPECT_EQ(execs.Programs.front(), c.Tool);
        EXPECT_TRUE(execs.Programs.back().ends_with(c.Program)) << execs.Programs.back();
    }
}

}  // namespace
}  // namespace vellup
