// vellup-cli as a process against the real Firebird tools: whole runs, a
// Ctrl+C during the backup, several sources, and what other users can see.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <regex>
#include <thread>

#include "support/ufirebirdenv.h"
#include "support/uprocesses.h"
#include "support/utestsupport.h"

namespace vellup {
namespace {

using namespace std::chrono_literals;

class VellupCliRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        FirebirdBase = test::FirebirdBaseFolder();
        if (FirebirdBase.empty()) GTEST_SKIP() << "no Firebird test environment";
        Base = std::make_unique<test::TTempBase>(FirebirdBase);
    }

    std::string Legacy(const std::string& name, const TStringList& fixtures) {
        const std::string path = Work.File(name);
        test::CreateLegacyDatabase(path, "WIN1252", fixtures);
        return path;
    }

    std::string PasswordFile(const std::string& text) {
        const std::string path = Work.File("senhas");
        test::WriteFileBytes(path, text);
        chmod(path.c_str(), 0600);
        return path;
    }

    static bool Contains(const std::string& text, const std::string& part) {
        return text.find(part) != std::string::npos;
    }

    std::string FirebirdBase;
    std::unique_ptr<test::TTempBase> Base;
    test::TTempDir Work;
};

// Watches the program and the tools it starts until it ends: what their
// argument lists and environments show.
struct TProcessWatch {
    std::mutex Lock;
    TStringList CommandLines;
    std::atomic<bool> OldPasswordInToolEnvironment{false};
    std::atomic<bool> NewPasswordInToolEnvironment{false};

    void Run(int program, const std::string& oldPassword, const std::string& newPassword) {
        while (test::ProcessAlive(program)) {
            TStringList seen{test::ProcessCommandLine(program)};
            for (int tool : test::ChildProcesses(program)) {
                seen.push_back(test::ProcessCommandLine(tool));
                for (const std::string& entry : test::ProcessEnvironment(tool)) {
                    if (entry == "ISC_PASSWORD=" + oldPassword) OldPasswordInToolEnvironment = true;
                    if (entry == "ISC_PASSWORD=" + newPassword) NewPasswordInToolEnvironment = true;
                }
            }
            {
                const std::lock_guard guard(Lock);
                CommandLines.insert(CommandLines.end(), seen.begin(), seen.end());
            }
            std::this_thread::sleep_for(2ms);
        }
    }
};

TEST_F(VellupCliRunTest, MigratesWithDialectUpgradeAndExitsWithZero) {
    const std::string legacy = Legacy("LOJA.FDB", {"tables.sql", "udf.sql", "grants.sql", "objects.sql", "data.sql"});
    const std::string oldPassword = "Velha-7f3a";
    const std::string newPassword = "Nova-91c2";
    const std::string passwords = PasswordFile(oldPassword + "\n" + newPassword + "\n");
    TProcessWatch watch;
    const test::TCliRun run =
        test::RunCli({"--base", Base->Path(), "--upgrade-dialect", "--password-file", passwords, legacy},
                     [&](int program) { watch.Run(program, oldPassword, newPassword); });

    ASSERT_EQ(run.ExitCode, 0) << run.Out << run.Err;
    const std::string output = Work.File("LOJA_fb5.fdb");
    EXPECT_TRUE(Contains(run.Out, "INFO    Saída: " + output)) << run.Out;
    EXPECT_TRUE(Contains(run.Out, "\nBanco     : LOJA_fb5.fdb\nResultado : SUCESSO\nTempo de backup/restauração: "));
    for (const char* section :
         {"\nRESUMO DA MIGRAÇÃO\n", "\nRESULTADO DETALHADO\n", "\nCABEÇALHO DO BANCO (gstat -h)\n"}) {
        EXPECT_TRUE(Contains(run.Out, section)) << section;
    }
    EXPECT_TRUE(Contains(run.Out, "RESUMO POR BANCO:\n[")) << run.Out;
    EXPECT_TRUE(std::regex_search(
        run.Out, std::regex("\\] LOJA_fb5\\.fdb \\.\\.\\.: SUCESSO\n1 bancos em \\d\\d:\\d\\d:\\d\\d: 1 "
                            "com SUCESSO, 0 com ERRO, 0 CANCELADOS\nLog: ")))
        << run.Out;
    EXPECT_TRUE(Contains(run.Out, "CANCELADOS\nLog: " + Base->File("migra.log") + "\n")) << run.Out;
    // No terminal: no progress line, and no carriage return anywhere.
    EXPECT_FALSE(Contains(run.Out + run.Err, "\r"));
    EXPECT_TRUE(run.Err.empty()) << run.Err;

    // The log file holds the lines that were printed.
    const std::string log = test::ReadFileBytes(Base->File("migra.log"));
    EXPECT_TRUE(Contains(log, "Processo concluído com SUCESSO em")) << log;
    EXPECT_TRUE(Contains(run.Out, "Processo concluído com SUCESSO em"));
    EXPECT_EQ(test::ListValue(test::TargetSql(output, "select mon$sql_dialect as d from mon$database;"), "D"), "3");
    test::ExpectSameObjectValues(legacy, output, true);

    // The passwords reached the tools through their environment, and no
    // argument list anyone could read held one.
    EXPECT_TRUE(watch.OldPasswordInToolEnvironment);
    EXPECT_TRUE(watch.NewPasswordInToolEnvironment);
    const std::lock_guard guard(watch.Lock);
    EXPECT_GT(watch.CommandLines.size(), 10u);
    for (const std::string& commandLine : watch.CommandLines) {
        EXPECT_FALSE(Contains(commandLine, oldPassword) || Contains(commandLine, newPassword)) << commandLine;
    }
    EXPECT_FALSE(Contains(run.Out + log, oldPassword) || Contains(run.Out + log, newPassword));
}

TEST_F(VellupCliRunTest, CtrlCDuringTheBackupStopsLikeTheStopButton) {
    const std::string legacy = Legacy("GRANDE.FDB", {"tables.sql"});
    test::AddLegacyBulkData(legacy, 300);
    const std::string output = Work.File("GRANDE_fb5.fdb");
    std::atomic<bool> interrupted{false};
    const test::TCliRun run = test::RunCli({"--base", Base->Path(), legacy}, [&](int program) {
        // Once the backup runs, Ctrl+C twice, as an impatient user would: the
        // terminal sends it to the program's whole process group.
        while (test::ProcessAlive(program)) {
            for (int tool : test::ChildProcesses(program)) {
                const std::string commandLine = test::ProcessCommandLine(tool);
                if (Contains(commandLine, "gbak") && Contains(commandLine, legacy) && !interrupted) {
                    std::this_thread::sleep_for(300ms);
                    kill(-program, SIGINT);
                    std::this_thread::sleep_for(20ms);
                    kill(-program, SIGINT);
                    interrupted = true;
                }
            }
            std::this_thread::sleep_for(5ms);
        }
    });
    ASSERT_TRUE(interrupted) << run.Out << run.Err;
    EXPECT_EQ(run.ExitCode, 130) << run.Out << run.Err;
    EXPECT_TRUE(Contains(run.Err, "Parando...")) << run.Err;
    EXPECT_TRUE(Contains(run.Out, "Processo interrompido pelo usuário")) << run.Out;
    EXPECT_TRUE(Contains(run.Out, "Resultado : CANCELADO")) << run.Out;
    EXPECT_TRUE(Contains(run.Out, "] GRANDE_fb5.fdb ...: CANCELADO\n")) << run.Out;
    EXPECT_FALSE(std::filesystem::exists(output));
    // No tool outlived the program: none mentions this test's folder.
    EXPECT_TRUE(test::ProcessesMentioning(Work.Path()).empty());
}

TEST_F(VellupCliRunTest, OnATerminalTheProgressLineIsRedrawnInPlaceAndClearedAtTheEnd) {
    const std::string legacy = Legacy("PEQUENO.FDB", {"tables.sql"});
    const test::TCliRun run = test::RunCliOnTerminal({"--base", Base->Path(), legacy});
    ASSERT_EQ(run.ExitCode, 0) << run.Out << run.Err;
    // Steps drawn over each other: a carriage return before each, no line feed between them.
    EXPECT_TRUE(Contains(run.Err, "\rBackup e restauração  (1/")) << run.Err;
    EXPECT_FALSE(Contains(run.Err, "\n")) << run.Err;
    // The last drawing is wiped out: blanks, and the cursor back at the start.
    ASSERT_GE(run.Err.size(), 3u);
    const std::size_t wipe = run.Err.rfind('\r', run.Err.size() - 2);
    ASSERT_NE(wipe, std::string::npos);
    EXPECT_EQ(run.Err.back(), '\r');
    EXPECT_EQ(run.Err.substr(wipe + 1, run.Err.size() - wipe - 2), std::string(run.Err.size() - wipe - 2, ' '));
    EXPECT_GT(run.Err.size() - wipe, 2u);
    // The log and the result page stay on standard output, without redraws.
    EXPECT_TRUE(Contains(run.Out, "Resultado : SUCESSO")) << run.Out;
    EXPECT_FALSE(Contains(run.Out, "\r"));
}

TEST_F(VellupCliRunTest, SeveralSourcesRunInTurnAndTheWorstResultIsTheExitCode) {
    const std::string broken = Work.File("QUEBRADO.FDB");
    test::WriteFileBytes(broken, std::string(64 * 1024, 'x'));
    const std::string good = Legacy("BOM.FDB", {"tables.sql", "data.sql"});
    const test::TCliRun run = test::RunCli({"--base", Base->Path(), broken, good});
    EXPECT_EQ(run.ExitCode, 1) << run.Out << run.Err;
    const std::size_t summary = run.Out.find("RESUMO POR BANCO:\n");
    ASSERT_NE(summary, std::string::npos) << run.Out;
    const std::string tail = run.Out.substr(summary);
    const std::size_t first = tail.find("] QUEBRADO_fb5.fdb ...: ERRO\n");
    const std::size_t second = tail.find("] BOM_fb5.fdb ...: SUCESSO\n");
    EXPECT_NE(first, std::string::npos) << tail;
    EXPECT_NE(second, std::string::npos) << tail;
    EXPECT_LT(first, second);
    EXPECT_TRUE(std::filesystem::exists(Work.File("BOM_fb5.fdb")));
    EXPECT_FALSE(std::filesystem::exists(Work.File("QUEBRADO_fb5.fdb")));
    // Both jobs wrote into the one log of the run.
    const std::string log = test::ReadFileBytes(Base->File("migra.log"));
    EXPECT_TRUE(Contains(log, "Origem: " + broken)) << log;
    EXPECT_TRUE(Contains(log, "Origem: " + good)) << log;
}

}  // namespace
}  // namespace vellup
