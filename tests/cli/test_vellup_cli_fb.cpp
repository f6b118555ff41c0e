// vellup-cli as a process against the real Firebird tools: whole runs, a
// Ctrl+C during the backup, several sources, and what other users can see.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "engine/umigrator.h"
#include "engine/uprogress.h"
#include "support/ufirebirdenv.h"
#include "support/uprocesses.h"
#include "support/utestsupport.h"

namespace vellup {
namespace {

using namespace std::chrono_literals;

// Shared base for the run tests and, through VellupCliCheckTest, the check tests. The inherited
// fixture supplies Base, the program's base folder holding migra.log; Work, the folder for sources
// and outputs; and Legacy, which creates a source database there from SQL scripts and returns its
// path.
class VellupCliRunTest : public test::CliFirebirdTest {
protected:
    // The file name is fixed, so a second call in one test overwrites the first file. Callers put
    // the old password on the first line and the new one on the second. The mode leaves the file
    // readable and writable by its owner alone.
    std::string PasswordFile(const std::string& text) {
        const std::string path = Work.File("senhas");
        test::WriteFileBytes(path, text);
        chmod(path.c_str(), 0600);
        return path;
    }

    static bool Contains(const std::string& text, const std::string& part) {
        return text.find(part) != std::string::npos;
    }
};

// Watches the program and the tools it starts until it ends: what their
// argument lists and environments show.
struct TProcessWatch {
    // Guards CommandLines only; the two flags are atomic and need no lock. Tests take it before
    // they read the list.
    std::mutex Lock;
    TStringList CommandLines;
    std::atomic<bool> OldPasswordInToolEnvironment{false};
    std::atomic<bool> NewPasswordInToolEnvironment{false};

    // Samples the processes until the program ends, so it returns only then and can serve as the
    // whole callback of RunCli. The program's own command line goes in first, then those of its
    // child processes. Environments are read for the children only.
    void Run(int program, const std::string& oldPassword, const std::string& newPassword) {
        while (test::ProcessAlive(program)) {
            TStringList seen{test::ProcessCommandLine(program)};
            for (int tool : test::ChildProcesses(program)) {
                seen.push_back(test::ProcessCommandLine(tool));
                for (const std::string& entry : test::ProcessEnvironment(tool)) {
                    // The whole entry must match, so a variable holding a longer text that merely
                    // starts with the password does not count. The flags are never reset: one
                    // sighting in one tool is enough.
                    if (entry == "ISC_PASSWORD=" + oldPassword) OldPasswordInToolEnvironment = true;
                    if (entry == "ISC_PASSWORD=" + newPassword) NewPasswordInToolEnvironment = true;
                }
            }
            {
                // Held for the append alone; the slower reading of process data fills the local
                // list first.
                const std::lock_guard guard(Lock);
                CommandLines.insert(CommandLines.end(), seen.begin(), seen.end());
            }
            // Sets the sampling pace. A tool that starts and ends between two samples goes unseen,
            // which is why the tests ask for a minimum of sightings and not for an exact number.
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
        run.Out, std::regex("\\] LOJA_fb5\\.fdb \\.\\.\\.: SUCESSO\n1 banco em \\d\\d:\\d\\d:\\d\\d: 1 "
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
    // The stream's bytes, time and average speed, once, at its end.
    static const std::regex streamLine(R"(INFO    LOJA_fb5\.fdb: \d+(,\d)? MB em \d\d:\d\d:\d\d \(\d+(,\d)? MB/s\)\n)");
    EXPECT_EQ(std::distance(std::sregex_iterator(run.Out.begin(), run.Out.end(), streamLine), std::sregex_iterator()),
              1)
        << run.Out;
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
    // The extra rows stretch the backup, so the polling below has time to find both tools alive
    // before the program finishes.
    test::AddLegacyBulkData(legacy, 300);
    const std::string output = Work.File("GRANDE_fb5.fdb");
    // Set in the callback and read after the run. It also keeps later passes of the loop from
    // sending the signals again.
    std::atomic<bool> interrupted{false};
    const test::TCliRun run = test::RunCli({"--base", Base->Path(), legacy}, [&](int program) {
        // Once both tools of the backup run (the backup of the source and the
        // restore from its stream), Ctrl+C twice, as an impatient user would:
        // the terminal sends it to the program's whole process group.
        while (test::ProcessAlive(program)) {
            // Both flags start afresh on each pass, so the backup and the restore must be seen in
            // the same sample; one tool seen after the other has ended does not count.
            bool backup = false;
            bool restore = false;
            for (int tool : test::ChildProcesses(program)) {
                const std::string commandLine = test::ProcessCommandLine(tool);
                if (!Contains(commandLine, "gbak")) continue;
                // The spaces around the options keep them from matching inside a path or a longer
                // option. The source path marks the backup, while the restore is known by reading
                // from stdin.
                backup = backup || (Contains(commandLine, " -b ") && Contains(commandLine, legacy));
                restore = restore || (Contains(commandLine, " -c ") && Contains(commandLine, " stdin "));
            }
            if (backup && restore && !interrupted) {
                // A negative id addresses the process group with that number. This needs the
                // program to lead its own group, and it reaches the gbak tools in that group as
                // well as the program.
                kill(-program, SIGINT);
                std::this_thread::sleep_for(20ms);
                kill(-program, SIGINT);
                interrupted = true;
            }
            std::this_thread::sleep_for(5ms);
        }
    });
    // If the program ended before both tools were seen together, no signal went out and the checks
    // below would say nothing about a stop, so the test ends here.
    ASSERT_TRUE(interrupted) << run.Out << run.Err;
    // 128 plus 2, the number of SIGINT: the usual shell code for a program ended by Ctrl+C.
    EXPECT_EQ(run.ExitCode, 130) << run.Out << run.Err;
    EXPECT_TRUE(Contains(run.Err, "Parando...")) << run.Err;
    EXPECT_TRUE(Contains(run.Out, "Processo interrompido pelo usuário")) << run.Out;
    EXPECT_TRUE(Contains(run.Out, "Resultado : CANCELADO")) << run.Out;
    EXPECT_TRUE(Contains(run.Out, "] GRANDE_fb5.fdb ...: CANCELADO\n")) << run.Out;
    // The restore had already begun when the signals went out, so a partly written output has to
    // be removed by the stop.
    EXPECT_FALSE(std::filesystem::exists(output));
    // No tool outlived the program: none mentions this test's folder.
    std::string left;
    // Searching by folder and not by parent also finds tools that were handed to another parent
    // when the program ended.
    for (const int id : test::ProcessesMentioning(Work.Path())) {
        left += std::to_string(id) + ": " + test::ProcessCommandLine(id) + "\n";
    }
    EXPECT_EQ(left, "");
}

TEST_F(VellupCliRunTest, OnATerminalTheProgressLineIsRedrawnInPlaceAndClearedAtTheEnd) {
    const std::string legacy = Legacy("PEQUENO.FDB", {"tables.sql"});
    const test::TCliRun run = test::RunCliOnTerminal({"--base", Base->Path(), legacy});
    ASSERT_EQ(run.ExitCode, 0) << run.Out << run.Err;
    // Steps drawn over each other: a carriage return before each, no line
    // feed between them; the backup/restore shows its stream.
    EXPECT_TRUE(Contains(run.Err, "\rBackup/restauração: ")) << run.Err;
    EXPECT_TRUE(Contains(run.Err, "  (")) << run.Err;
    EXPECT_FALSE(Contains(run.Err, "\n")) << run.Err;
    // The last drawing is wiped out: blanks, and the cursor back at the start.
    ASSERT_GE(run.Err.size(), 3u);
    // Starting one character before the end skips the final carriage return and finds the one that
    // opened the wipe. For "\rabc\r   \r", of size 9, the search starts at index 7 and gives 4.
    const std::size_t wipe = run.Err.rfind('\r', run.Err.size() - 2);
    ASSERT_NE(wipe, std::string::npos);
    EXPECT_EQ(run.Err.back(), '\r');
    // The text between the last two carriage returns must be blanks only. In the example above
    // that is 9 - 4 - 2 = 3 characters from index 5.
    EXPECT_EQ(run.Err.substr(wipe + 1, run.Err.size() - wipe - 2), std::string(run.Err.size() - wipe - 2, ' '));
    // Demands at least one blank. Two carriage returns side by side would leave an empty text,
    // which the comparison above accepts.
    EXPECT_GT(run.Err.size() - wipe, 2u);
    // The log and the result page stay on standard output, without redraws.
    EXPECT_TRUE(Contains(run.Out, "Resultado : SUCESSO")) << run.Out;
    EXPECT_FALSE(Contains(run.Out, "\r"));
}

TEST_F(VellupCliRunTest, SeveralSourcesRunInTurnAndTheWorstResultIsTheExitCode) {
    const std::string broken = Work.File("QUEBRADO.FDB");
    // Has the name of a database but no valid header or pages, so this job must fail while the
    // next one still runs.
    test::WriteFileBytes(broken, std::string(64 * 1024, 'x'));
    const std::string good = Legacy("BOM.FDB", {"tables.sql", "data.sql"});
    const test::TCliRun run = test::RunCli({"--base", Base->Path(), broken, good});
    // The broken source comes first and the good one last, so a program that returned only the
    // last job's result would give 0 here.
    EXPECT_EQ(run.ExitCode, 1) << run.Out << run.Err;
    const std::size_t summary = run.Out.find("RESUMO POR BANCO:\n");
    ASSERT_NE(summary, std::string::npos) << run.Out;
    // Cuts off the log and the result pages, so the positions compared below belong to the summary
    // alone.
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

// Check runs ("análise prévia"): what is left on disk besides the logs.
class VellupCliCheckTest : public VellupCliRunTest {
protected:
    // Every file under the folder, by its path relative to it.
    static TStringList FilesUnder(const std::string& folder) {
        // The iterator yields folders as well as files, so an empty folder left behind shows up
        // too. Paths are made relative so that they can be compared with fixed names wherever the
        // temporary folder lies.
        TStringList files;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
            files.push_back(std::filesystem::relative(entry.path(), folder).string());
        }
        // Directory iteration has no defined order; the tests compare with lists written in sorted
        // order.
        std::sort(files.begin(), files.end());
        return files;
    }

    // What is left of the jobs' temporary folders.
    TStringList JobFolders() const {
        // Looks only at the direct entries of Temp whose names start with "migrate_"; anything
        // else put there is ignored.
        TStringList folders;
        for (const auto& entry : std::filesystem::directory_iterator(Temp.Path())) {
            if (entry.path().filename().string().starts_with("migrate_")) folders.push_back(entry.path().string());
        }
        return folders;
    }

    // The job's temporary folders go here, so the test sees what is left of them.
    test::TTempDir Temp;
    // Must stay declared after Temp: members are built in order of declaration, and this one needs
    // the folder's path. It is also destroyed first, while the folder still exists.
    test::TScopedEnv TmpDir{"TMPDIR", Temp.Path()};
};

TEST_F(VellupCliCheckTest, AnObjectThatCannotCompileIsNamedAndNothingButTheLogsIsLeft) {
    const std::string clean = Legacy("LOJA.FDB", {"tables.sql", "udf.sql", "grants.sql", "objects.sql", "data.sql"});
    const std::string broken = Legacy("INCOMPAT.FDB", {"tables.sql", "incompatible.sql", "data.sql"});
    // An output of an earlier migration: a check neither asks about it nor touches it.
    const std::string earlier = Work.File("INCOMPAT_fb5.fdb");
    test::WriteFileBytes(earlier, "earlier output");
    const auto before = std::filesystem::last_write_time(earlier);
    TProcessWatch watch;
    const test::TCliRun run = test::RunCli({"--base", Base->Path(), "--check", "--upgrade-dialect", clean, broken},
                                           [&](int program) { watch.Run(program, "", ""); });

    EXPECT_EQ(run.ExitCode, 1) << run.Out << run.Err;
    // With two databases every line of a job carries its name.
    for (const char* name : {"LOJA.FDB", "INCOMPAT.FDB"}) {
        EXPECT_TRUE(
            Contains(run.Out, "INFO    " + std::string(name) + ": Análise prévia: nenhum arquivo de saída é gravado\n"))
            << run.Out;
    }
    EXPECT_FALSE(Contains(run.Out, "Saída:")) << run.Out;
    EXPECT_TRUE(Contains(run.Out, "\nBanco     : LOJA.FDB\nResultado : ANÁLISE OK\n")) << run.Out;
    EXPECT_TRUE(Contains(run.Out, "\nBanco     : INCOMPAT.FDB\nResultado : ANÁLISE COM ERROS\n")) << run.Out;
    // The log line and the result page name the object with Firebird's message.
    EXPECT_TRUE(Contains(run.Out, "ERROR   INCOMPAT.FDB: 1 objeto(s) com erro de compilação no Firebird ")) << run.Out;
    const std::size_t named = run.Out.find("\n  SP SP_JANELA: ");
    ASSERT_NE(named, std::string::npos) << run.Out;
    const std::string message = run.Out.substr(named, run.Out.find('\n', named + 1) - named);
    EXPECT_TRUE(Contains(message, "Token unknown") && Contains(message, "lateral")) << message;
    EXPECT_FALSE(Contains(message, "#ERRO#")) << message;
    EXPECT_TRUE(Contains(run.Out, "\nERROS\n1 objeto(s) com erro de compilação")) << run.Out;
    EXPECT_TRUE(Contains(run.Out, "\nRESULTADO DETALHADO\n")) << run.Out;
    EXPECT_TRUE(Contains(run.Out, "] LOJA.FDB ...: ANÁLISE OK\n[")) << run.Out;
    EXPECT_TRUE(Contains(run.Out, "] INCOMPAT.FDB ...: ANÁLISE COM ERROS\n2 bancos em ")) << run.Out;

    // Only the metadata was backed up, and every target tool worked in the job's folder.
    {
        const std::lock_guard guard(watch.Lock);
        int backups = 0;
        for (const std::string& commandLine : watch.CommandLines) {
            if (Contains(commandLine, "gbak") && Contains(commandLine, " -b ")) {
                ++backups;
                EXPECT_TRUE(Contains(commandLine, " -m ")) << commandLine;
            }
            if (Contains(commandLine, "/FB/50W/")) {
                EXPECT_TRUE(Contains(commandLine, Temp.Path())) << commandLine;
            }
        }
        EXPECT_GT(backups, 0);
    }

    // Left behind: the sources, the earlier output as it was and the backup logs.
    EXPECT_EQ(test::ReadFileBytes(earlier), "earlier output");
    EXPECT_EQ(std::filesystem::last_write_time(earlier), before);
    EXPECT_EQ(FilesUnder(Work.Path()), (TStringList{"INCOMPAT.FDB", "INCOMPAT_analise_bkp.log", "INCOMPAT_fb5.fdb",
                                                    "LOJA.FDB", "LOJA_analise_bkp.log"}));
    EXPECT_EQ(JobFolders(), TStringList{});
    const std::string log = test::ReadFileBytes(Base->File("migra.log"));
    EXPECT_TRUE(Contains(log, "] INCOMPAT.FDB ...: ANÁLISE COM ERROS\r\n")) << log;
}

TEST_F(VellupCliCheckTest, ABackupFileIsCheckedFromAMetadataOnlyRestoreAndACleanOneExitsWithZero) {
    const std::string legacy = Legacy("LOJA.FDB", {"tables.sql", "objects.sql", "data.sql"});
    const std::string backup = Work.File("LOJA.FBK");
    TProcessRunner runner;
    TCommandOutcome made;
    // The old version's own gbak writes the file, so the check starts from a backup as a user of
    // that version would have it.
    runner.Run({{test::LegacyTool("gbak"), "-b", "-g", legacy, backup, "-user", "SYSDBA"}, ""}, "utf8", made);
    ASSERT_EQ(made.ExitCode, 0) << made.ErrorOutput;
    // With the database gone the check can work from the backup alone, and the folder listing at
    // the end needs to hold just that file.
    std::filesystem::remove(legacy);
    TProcessWatch watch;
    const test::TCliRun run = test::RunCli({"--base", Base->Path(), "--check", "--no-recompile", backup},
                                           [&](int program) { watch.Run(program, "", ""); });

    EXPECT_EQ(run.ExitCode, 0) << run.Out << run.Err;
    EXPECT_TRUE(Contains(run.Out, "LOJA.FBK: restauração do backup (Firebird ")) << run.Out;
    // Recompiling is what a check is for: the setting does not turn it off.
    EXPECT_TRUE(Contains(run.Out, "\nRESUMO DA MIGRAÇÃO\n")) << run.Out;
    EXPECT_TRUE(Contains(run.Out, "análise prévia: todos os objetos compilam no Firebird ")) << run.Out;
    EXPECT_TRUE(Contains(run.Out, "] LOJA.FBK ...: ANÁLISE OK\n")) << run.Out;
    {
        const std::lock_guard guard(watch.Lock);
        bool restored = false;
        for (const std::string& commandLine : watch.CommandLines) {
            if (Contains(commandLine, "gbak") && Contains(commandLine, " -c ")) {
                restored = true;
                // Here the metadata limit applies to the restore, because the backup file itself
                // already contains the rows. The flag proves that a restore was seen at all.
                EXPECT_TRUE(Contains(commandLine, " -m ")) << commandLine;
            }
        }
        EXPECT_TRUE(restored);
    }
    // No backup log appears, unlike with a database as the source: this run makes no backup.
    EXPECT_EQ(FilesUnder(Work.Path()), TStringList{"LOJA.FBK"});
    EXPECT_EQ(JobFolders(), TStringList{});
}

TEST_F(VellupCliCheckTest, CtrlCDuringTheScriptsLeavesNothing) {
    const std::string legacy = Legacy("LOJA.FDB", {"tables.sql", "udf.sql", "grants.sql", "objects.sql"});
    std::atomic<bool> interrupted{false};
    const test::TCliRun run = test::RunCli({"--base", Base->Path(), "--check", legacy}, [&](int program) {
        while (test::ProcessAlive(program)) {
            for (int tool : test::ChildProcesses(program)) {
                const std::string commandLine = test::ProcessCommandLine(tool);
                if (Contains(commandLine, "isql") && Contains(commandLine, "s05.sys") && !interrupted) {
                    kill(-program, SIGINT);
                    interrupted = true;
                }
            }
            std::this_thread::sleep_for(1ms);
        }
    });
    ASSERT_TRUE(interrupted) << run.Out << run.Err;
    EXPECT_EQ(run.ExitCode, 130) << run.Out << run.Err;
    EXPECT_TRUE(Contains(run.Out, "] LOJA.FDB ...: CANCELADO\n")) << run.Out;
    EXPECT_TRUE(Contains(run.Out, "Processo interrompido pelo usuário")) << run.Out;
    EXPECT_EQ(FilesUnder(Work.Path()), (TStringList{"LOJA.FDB", "LOJA_analise_bkp.log"}));
    EXPECT_EQ(JobFolders(), TStringList{});
    EXPECT_TRUE(test::ProcessesMentioning(Work.Path()).empty());
}

}  // namespace
}  // namespace vellup

namespace vellup {
namespace {

TEST_F(VellupCliRunTest, ReportHoldsEveryDatabaseWithItsObjectsAndNoPassword) {
    const std::string failing = Legacy("INCOMPAT.FDB", {"tables.sql", "incompatible.sql"});
    const std::string clean = Legacy("LIMPO.FDB", {"tables.sql", "udf.sql", "objects.sql"});
    const std::string oldPassword = "Velha-7f3a";
    const std::string newPassword = "Nova-91c2";
    const std::string passwords = PasswordFile(oldPassword + "\n" + newPassword + "\n");
    const std::string report = Work.File("relatório.json");
    // An earlier report of the program is replaced.
    test::WriteFileBytes(report, R"({"format": 1, "program": "vellup-cli", "databases": []})");
    const test::TCliRun run =
        test::RunCli({"--base", Base->Path(), "--password-file", passwords, "--report", report, failing, clean});

    ASSERT_EQ(run.ExitCode, 1) << run.Out << run.Err;
    EXPECT_TRUE(Contains(run.Out, "\nRelatório: " + report + "\n")) << run.Out;
    const std::string text = test::ReadFileBytes(report);
    EXPECT_FALSE(Contains(text, oldPassword) || Contains(text, newPassword));
    EXPECT_FALSE(FileExists(report + ".parcial"));
    EXPECT_EQ(test::ReportSchemaProblems(report), "");

    const nlohmann::json document = nlohmann::json::parse(text);
    EXPECT_EQ(document["program"], "vellup-cli");
    ASSERT_EQ(document["databases"].size(), 2u);
    const nlohmann::json& first = document["databases"][0];
    EXPECT_EQ(first["source"], failing);
    EXPECT_EQ(first["status"], "ERRO");
    EXPECT_EQ(first["header"]["page_size"], 8192);
    EXPECT_EQ(first["summary"]["objects_failed"], 1);
    int failed = 0;
    for (const nlohmann::json& object : first["objects"]) {
        if (object["compiled"] == true) continue;
        ++failed;
        EXPECT_EQ(object["name"], "SP_JANELA");
        EXPECT_TRUE(object["result"].get<std::string>().starts_with("#ERRO#")) << object;
    }
    EXPECT_EQ(failed, 1);
    const nlohmann::json& second = document["databases"][1];
    EXPECT_EQ(second["status"], "SUCESSO");
    EXPECT_EQ(second["summary"]["objects_failed"], 0);
    // The stream's bytes and average speed, as the log line gave them.
    EXPECT_GT(second["backup_restore_bytes"].get<std::uint64_t>(), 0u);
    EXPECT_GT(second["backup_restore_bytes_per_second"].get<double>(), 0.0);
    EXPECT_TRUE(Contains(
        run.Out, "INFO    LIMPO_fb5.fdb: " + FormatBytes(second["backup_restore_bytes"].get<std::uint64_t>()) + " em "))
        << run.Out;
    EXPECT_GT(second["objects"].size(), 5u);
    for (const nlohmann::json& object : second["objects"]) EXPECT_TRUE(object["compiled"].get<bool>()) << object;

    // The terminal shows the table, the failed object first and marked, no
    // BLOB id, and no line of isql's full width.
    const std::string firstPage = run.Out.substr(0, run.Out.find("Banco     : LIMPO_fb5.fdb"));
    const size_t table = firstPage.find("\nRESULTADO DETALHADO\n");
    ASSERT_NE(table, std::string::npos) << run.Out;
    const size_t tableEnd = firstPage.find("\n\n", table + 1);
    const TStringList rows = SplitLines(firstPage.substr(table + 1, tableEnd - table - 1));
    ASSERT_GT(rows.size(), 5u);
    EXPECT_TRUE(rows[1].ends_with(" compilados, 1 com erro")) << rows[1];
    EXPECT_TRUE(rows[2].starts_with("  Tipo  Objeto ")) << rows[2];
    EXPECT_TRUE(rows[3].starts_with("! SP    SP_JANELA ")) << rows[3];
    EXPECT_NE(rows[3].find(" NÃO "), std::string::npos) << rows[3];
    for (const std::string& row : rows) EXPECT_LE(CodePointCount(row), 160u) << row;
    EXPECT_TRUE(Contains(run.Out, "\nOBJ_ERRO_COMPILACAO\n")) << run.Out;
    EXPECT_FALSE(Contains(run.Out, "PREVIA_RESULTADO"));
    // The log keeps isql's text.
    EXPECT_TRUE(Contains(test::ReadFileBytes(Base->File("migra.log")), "PREVIA_RESULTADO"));
}

TEST_F(VellupCliRunTest, ReportOntoAnythingButAnEarlierReportIsRefusedBeforeTheRun) {
    const std::string legacy = Legacy("LOJA.FDB", {"tables.sql"});
    const std::string passwords = PasswordFile("a\nb\n");
    const std::string config = Work.File("configuração.ini");
    test::WriteFileBytes(config, "[param]\r\nupgrade_dialect=true\r\n");
    const std::string binary = Work.File("ferramenta");
    std::filesystem::copy_file(test::TestToolPath(), binary);
    const std::string otherJson = Work.File("dados.json");
    test::WriteFileBytes(otherJson, R"({"format": 1, "cliente": "José"})");
    const std::string lock = Base->File("vellup.lock");
    test::WriteFileBytes(lock, "");
    const auto notReport = [](const std::string& path) {
        return path +
               " já existe e não é um relatório do Vellup: o arquivo não será substituído. Escolha outro "
               "arquivo para --report.";
    };
    const std::pair<std::string, std::string> cases[] = {
        {legacy, "O relatório não pode ser gravado sobre " + legacy},
        {Work.File("LOJA_fb5.fdb"), "O relatório não pode ser gravado sobre " + Work.File("LOJA_fb5.fdb")},
        {Work.File("nao/r.json"), "A pasta do relatório não existe: " + Work.File("nao")},
        {passwords, notReport(passwords)},
        {config, notReport(config)},
        {lock, notReport(lock)},
        {binary, notReport(binary)},
        {otherJson, notReport(otherJson)},
    };
    for (const auto& [report, message] : cases) {
        const std::string before = FileExists(report) ? test::ReadFileBytes(report) : std::string();
        const test::TCliRun run = test::RunCli(
            {"--base", Base->Path(), "--config", config, "--password-file", passwords, "--report", report, legacy});
        EXPECT_EQ(run.ExitCode, 2) << run.Out << run.Err;
        EXPECT_TRUE(Contains(run.Err, message)) << run.Err;
        EXPECT_FALSE(FileExists(Work.File("LOJA_fb5.fdb")));
        if (FileExists(report)) {
            EXPECT_EQ(test::ReadFileBytes(report), before) << report;
        }
    }
}

}  // namespace
}  // namespace vellup
