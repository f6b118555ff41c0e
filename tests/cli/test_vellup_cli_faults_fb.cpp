// Faults a production run meets, against the real Firebird tools: a cut
// backup, a source that fails over a good old output, a full disk, a stop
// during the scripts, a killed program, two runs on one base folder. Under
// every one of them the output's name holds the old output or the whole new
// database, never a half-made one, and nothing hangs.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include "config/uconfig.h"
#include "config/ulog.h"
#include "engine/ufolderaccess.h"
#include "engine/ustart.h"
#include "engine/uworker.h"
#include "firebird/uprocess.h"
#include "support/ufirebirdenv.h"
#include "support/ufirebirdusers.h"
#include "support/uprocesses.h"
#include "support/utestsupport.h"

namespace vellup {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The tools read and write /tmp through the target root's bind mount.
constexpr const char* kTargetRoot = "/var/cache/vellup/fb-target-root";

class FaultTest : public test::CliFirebirdTest {
protected:
    std::string Log() const {
        return fs::exists(Base->File("migra.log")) ? test::ReadFileBytes(Base->File("migra.log")) : std::string();
    }

    // How many objects of the migration schema the database holds, as text.
    static std::string MigrationSchemaObjects(const std::string& database) {
        return test::ListValue(
            test::TargetSql(database,
                            "select count(*) as N from (\n"
                            "select rdb$procedure_name as n from rdb$procedures where rdb$procedure_name starting "
                            "with 'SP_XOLT_'\n"
                            "union all select rdb$function_name from rdb$functions where rdb$function_name starting "
                            "with 'F_XOLT_'\n"
                            "union all select rdb$relation_name from rdb$relations where rdb$relation_name in "
                            "('XOLT_OBJETOS', 'XOLT_DEPENDENCIAS', 'XOLT_GRANTS', 'XOLT_UDFS_CONVERTIDAS')\n"
                            "union all select rdb$exception_name from rdb$exceptions where rdb$exception_name = "
                            "'XOLTERRO');\n"),
            "N");
    }

    // Kills the program at once. The tools it runs then go on without it;
    // they are noted by process id, which stays through the launchers' execs.
    void KillProgram(int program) {
        for (const int tool : test::ChildProcesses(program)) ToolsOfAKilledProgram.insert(tool);
        kill(program, SIGKILL);
    }

    // Waits until every tool of the killed program, and every tool that named
    // the test's folder, has ended (the tools of a killed program end once
    // their pipes are gone, or once the script they run is done, which takes
    // a while on a loaded machine). A tool is followed by its process id:
    // while a launcher execs the next program, its command line can read
    // empty for a moment.
    void WaitForNoToolOfThisTest() {
        const auto deadline = std::chrono::steady_clock::now() + 180s;
        std::set<int> seen = ToolsOfAKilledProgram;
        for (;;) {
            for (const int id : test::ProcessesMentioning(Work.Path())) seen.insert(id);
            std::erase_if(seen, [](int id) { return !test::ProcessAlive(id); });
            if (seen.empty() && test::ProcessesMentioning(Work.Path()).empty()) break;
            if (std::chrono::steady_clock::now() >= deadline) break;
            std::this_thread::sleep_for(5ms);
        }
        ASSERT_TRUE(seen.empty());
        ASSERT_TRUE(test::ProcessesMentioning(Work.Path()).empty());
    }

    std::set<int> ToolsOfAKilledProgram;
};

// Runs the program and calls act with its id once a tool whose arguments hold
// every one of the texts is running; true when that moment came.
bool WhenAToolRuns(const TStringList& args, const TStringList& texts, const std::function<void(int)>& act,
                   test::TCliRun& run) {
    std::atomic<bool> acted{false};
    run = test::RunCli(args, [&](int program) {
        while (test::ProcessAlive(program) && !acted) {
            for (int tool : test::ChildProcesses(program)) {
                const std::string commandLine = test::ProcessCommandLine(tool);
                bool all = true;
                for (const std::string& text : texts) all = all && Contains(commandLine, text);
                if (all && !acted) {
                    act(program);
                    acted = true;
                }
            }
            std::this_thread::sleep_for(2ms);
        }
    });
    return acted;
}

TEST_F(FaultTest, ACutBackupEndsAsAnErrorWithGbaksMessageInsteadOfWaitingForTheNextVolume) {
    const std::string database = Legacy("CORTADO.FDB", {"tables.sql", "data.sql"});
    test::AddLegacyBulkData(database, 4);
    const std::string backup = Work.File("CORTADO.FBK");
    TProcessRunner runner;
    TCommandOutcome outcome;
    runner.Run({{test::LegacyTool("gbak"), "-b", database, backup, "-user", "SYSDBA"}, ""}, "utf8", outcome);
    ASSERT_EQ(outcome.ExitCode, 0) << outcome.ErrorOutput;
    fs::resize_file(backup, fs::file_size(backup) / 2);

    const test::TCliRun run = test::RunCli({"--base", Base->Path(), backup});
    EXPECT_EQ(run.ExitCode, 1) << run.Out << run.Err;
    EXPECT_TRUE(Contains(run.Out, "] CORTADO_fb5.fdb ...: ERRO\n")) << run.Out;
    // gbak's own word on what is wrong reaches the user.
    EXPECT_TRUE(Contains(run.Out, "restauração: ") && Contains(run.Out, "Backup incomplete")) << run.Out;
    EXPECT_FALSE(fs::exists(Work.File("CORTADO_fb5.fdb")));
    EXPECT_FALSE(fs::exists(Work.File("CORTADO_fb5.fdb.parcial")));
}

TEST_F(FaultTest, AFailingSourceLeavesTheOldOutputAsItWasAndTheConfigurationWarningsAreLogged) {
    const std::string broken = Work.File("VENDAS.FDB");
    test::WriteFileBytes(broken, std::string(64 * 1024, 'x'));
    const std::string output = Work.File("VENDAS_fb5.fdb");
    const std::string old = "the old output, which the user agreed to replace only by a whole new one";
    test::WriteFileBytes(output, old);
    const std::string config = Work.File("vellup.ini");
    test::WriteFileBytes(config, "[param]\ndebug=false\nisto não é nada\n; comentário\n[velup]\n");

    const test::TCliRun run = test::RunCli({"--base", Base->Path(), "--config", config, "--overwrite", broken});
    EXPECT_EQ(run.ExitCode, 1) << run.Out << run.Err;
    EXPECT_EQ(test::ReadFileBytes(output), old);
    EXPECT_FALSE(fs::exists(output + ".parcial"));
    const std::string log = Log();
    EXPECT_TRUE(Contains(log, "WARNING Linha ignorada em " + config + ": 3\r\n")) << log;
    EXPECT_TRUE(
        Contains(log, "WARNING Seção desconhecida [velup] na linha 5 de " + config + ": suas chaves são ignoradas\r\n"))
        << log;
}

// Inputs that would change the source database, or run every step to fail
// on it, are refused before any step: the source keeps every byte.
TEST_F(FaultTest, ABadInputNeverTouchesTheSource) {
    struct Case {
        const char* Name;
        const char* Config;  // vellup.ini of the run, or none
        TStringList Args;    // besides --base and the source; <out> is the output
        int ExitCode;
        const char* Message;  // on standard error (exit code 2) or in the log
        const char* NotInLog;
    };
    const Case cases[] = {
        {"FlagThatIsNoFlag",
         "[param]\nupgrade_dbs=sim\nupgrade_dialect=true\n",
         {"--output", "<out>"},
         2,
         "upgrade_dbs deve ser true ou false (ou 1/0, yes/no, on/off), encontrado \"sim\" (<ini>, linha 2: "
         "upgrade_dbs=sim)",
         ""},
        // The legacy side of the test environment makes ODS 12 files, which
        // the target refuses as Firebird 5 refuses a 2.5 file's ODS 11.
        {"OldOdsInPlace",
         nullptr,
         {"--no-upgrade-dbs", "--upgrade-dialect"},
         1,
         "ERROR   ANTIGO.FDB: o banco tem a ODS 12 (Firebird 3.0), que o Firebird 5.0 não abre: não pode ser "
         "recompilado no próprio arquivo. Um banco ODS 12 precisa do backup e restauração",
         "unsupported on-disk structure"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string source = Legacy("ANTIGO.FDB", {"tables.sql", "procedures.sql"});
        const std::string before = test::ReadFileBytes(source);
        // An earlier run's pending script of the database stays: nothing was recompiled.
        const std::string pending = Work.File("ANTIGO_pendentes.sql");
        const std::string pendingText = "-- Objetos não migrados do banco " + source + "\n-- de antes\n";
        test::WriteFileBytes(pending, pendingText);
        const std::string output = Work.File("ANTIGO_novo.fdb");
        const std::string config = Work.File("vellup.ini");
        TStringList args{"--base", Base->Path()};
        if (c.Config != nullptr) {
            test::WriteFileBytes(config, c.Config);
            args.insert(args.end(), {"--config", config});
        }
        for (const std::string& arg : c.Args) args.push_back(arg == "<out>" ? output : arg);
        args.push_back(source);
        const test::TCliRun run = test::RunCli(args);
        EXPECT_EQ(run.ExitCode, c.ExitCode) << run.Out << run.Err;
        std::string message = c.Message;
        if (const size_t at = message.find("<ini>"); at != std::string::npos) message.replace(at, 5, config);
        EXPECT_TRUE(Contains(c.ExitCode == 2 ? run.Err : Log(), message)) << run.Err << Log();
        if (*c.NotInLog != 0) EXPECT_FALSE(Contains(Log() + run.Out, c.NotInLog)) << Log();
        // No step ran.
        EXPECT_FALSE(Contains(Log(), "(s01.sys)")) << Log();
        EXPECT_FALSE(Contains(Log(), "gfix")) << Log();
        EXPECT_TRUE(test::ReadFileBytes(source) == before);
        EXPECT_EQ(test::ReadFileBytes(pending), pendingText);
        EXPECT_FALSE(fs::exists(output));
        fs::remove(source);
        fs::remove(Base->File("migra.log"));
    }
}

TEST_F(FaultTest, AConfigurationFileWithNoValidLineRefusesTheStart) {
    const std::string source = Legacy("NADA.FDB", {"tables.sql"});
    std::string noise;
    for (int i = 0; i < 8192; ++i) noise += static_cast<char>((i * 7919 + 13) % 251 + 1);
    const std::string config = Work.File("ruido.ini");
    test::WriteFileBytes(config, noise);
    const test::TCliRun run = test::RunCli({"--base", Base->Path(), "--config", config, source});
    EXPECT_EQ(run.ExitCode, 2) << run.Out << run.Err;
    EXPECT_TRUE(Contains(run.Err, "O arquivo de configuração " + config + " não tem nenhuma linha válida.")) << run.Err;
    EXPECT_FALSE(fs::exists(Work.File("NADA_fb5.fdb")));
}

TEST_F(FaultTest, ASecondRunOnALockedBaseFolderIsRefused) {
    const std::string source = Legacy("OCUPADO.FDB", {"tables.sql"});
    std::string error;
    const auto held = LockBaseFolder(Base->Path(), error);
    ASSERT_NE(held, nullptr) << error;
    const test::TCliRun run = test::RunCli({"--base", Base->Path(), source});
    EXPECT_EQ(run.ExitCode, 2) << run.Out << run.Err;
    EXPECT_TRUE(Contains(run.Err, "Outra migração está em andamento usando " + Base->Path() + ".")) << run.Err;
    EXPECT_FALSE(fs::exists(Base->File("migra.log")));
    EXPECT_FALSE(fs::exists(Work.File("OCUPADO_fb5.fdb")));
}

// Runs from other base folders on the same output or source are refused as
// a second run on one base folder is, naming the process that holds it.
TEST_F(FaultTest, ASecondRunOnALockedOutputOrSourceIsRefusedWithTheHoldersProcess) {
    const std::string source = Legacy("DISPUTA.FDB", {"tables.sql"});
    const std::string output = Work.File("DISPUTA_fb5.fdb");
    struct Case {
        const char* Name;
        TStartCheck Held;  // what the other run uses
        TStringList Args;
        std::string Used;
    };
    TStartCheck sameOutput;
    sameOutput.Source = Work.File("OUTRA.FDB");
    sameOutput.Output = output;
    TStartCheck sameSource;
    sameSource.Source = source;
    sameSource.Output = Work.File("OUTRA_fb5.fdb");
    const Case cases[] = {
        {"SameOutput", sameOutput, {source}, output},
        {"SameSource", sameSource, {"--output", Work.File("MINHA_fb5.fdb"), source}, source},
        {"SourceOfAnotherRunInPlace", sameSource, {"--no-upgrade-dbs", source}, source},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<std::unique_ptr<platform::TFileLock>> held;
        std::string error;
        ASSERT_TRUE(LockDatabases({c.Held}, held, error)) << error;
        TStringList args{"--base", Base->Path()};
        args.insert(args.end(), c.Args.begin(), c.Args.end());
        const test::TCliRun run = test::RunCli(args);
        EXPECT_EQ(run.ExitCode, 2) << run.Out << run.Err;
        EXPECT_TRUE(Contains(run.Err, "Outra migração está em andamento usando " + c.Used + ". É o processo " +
                                          std::to_string(getpid()) + "."))
            << run.Err;
        EXPECT_FALSE(fs::exists(output));
        EXPECT_FALSE(fs::exists(Base->File("migra.log")));
    }
}

// A check leaves the backup log of the migration beside the source alone.
TEST_F(FaultTest, ACheckKeepsItsBackupLogOutOfTheMigrationsPlace) {
    const std::string source = Legacy("ANALISE.FDB", {"tables.sql"});
    const std::string backupLog = Work.File("ANALISE_bkp.log");
    test::WriteFileBytes(backupLog, "o log da migração de verdade");
    const test::TCliRun run = test::RunCli({"--base", Base->Path(), "--check", source});
    EXPECT_EQ(run.ExitCode, 0) << run.Out << run.Err;
    EXPECT_EQ(test::ReadFileBytes(backupLog), "o log da migração de verdade");
    EXPECT_TRUE(Contains(test::ReadFileBytes(Work.File("ANALISE_analise_bkp.log")), "closing file, committing"));
}

TEST_F(FaultTest, AStopDuringTheScriptsPublishesNothing) {
    const std::string source = Legacy("PARAR.FDB", {"tables.sql", "udf.sql", "procedures.sql", "objects.sql"});
    const std::string output = Work.File("PARAR_fb5.fdb");
    test::TCliRun run;
    const bool stopped = WhenAToolRuns(
        {"--base", Base->Path(), source}, {"isql", ".sys"}, [](int program) { kill(-program, SIGTERM); }, run);
    ASSERT_TRUE(stopped) << run.Out << run.Err;
    EXPECT_EQ(run.ExitCode, 130) << run.Out << run.Err;
    EXPECT_TRUE(Contains(run.Out, "] PARAR_fb5.fdb ...: CANCELADO\n")) << run.Out;
    EXPECT_FALSE(fs::exists(output));
    EXPECT_FALSE(fs::exists(output + ".parcial"));
}

TEST_F(FaultTest, AKilledRunLeavesNothingUnderTheOutputNameAndTheNextRunCleansUp) {
    const std::string source = Legacy("MORTO.FDB", {"tables.sql", "data.sql"});
    test::AddLegacyBulkData(source, 60);
    // A temporary folder of this test's own: any other run cleans the shared
    // one of folders whose process has gone, this test's killed one included.
    const std::string temp = Work.File("tmp");
    fs::create_directories(temp);
    const test::TScopedEnv tempForThePrograms("TMPDIR", temp);
    const std::string output = Work.File("MORTO_fb5.fdb");
    const std::string work = output + ".parcial";
    int killed = 0;
    test::TCliRun run;
    const bool acted = WhenAToolRuns(
        {"--base", Base->Path(), source}, {"gbak", "-c"},
        [&](int program) {
            // Once the restore has written part of the new database.
            std::error_code error;
            for (int i = 0; i < 4000 && test::ProcessAlive(program); ++i) {
                if (fs::file_size(work, error) > 8u * 1024 * 1024 && !error) break;
                std::this_thread::sleep_for(5ms);
            }
            KillProgram(program);
            killed = program;
        },
        run);
    ASSERT_TRUE(acted) << run.Out << run.Err;
    EXPECT_EQ(run.ExitCode, 128 + SIGKILL);
    WaitForNoToolOfThisTest();
    EXPECT_FALSE(fs::exists(output));
    const std::string staleTemp = temp + "/migrate_" + std::to_string(killed) + "_0";
    ASSERT_TRUE(fs::exists(staleTemp));

    const test::TCliRun next = test::RunCli({"--base", Base->Path(), source});
    EXPECT_EQ(next.ExitCode, 0) << next.Out << next.Err;
    EXPECT_TRUE(Contains(next.Out, "Arquivo de trabalho antigo removido: " + work)) << next.Out;
    EXPECT_TRUE(Contains(next.Out, "Pasta temporária antiga removida: " + staleTemp)) << next.Out;
    EXPECT_FALSE(fs::exists(staleTemp));
    EXPECT_TRUE(fs::exists(output));
    EXPECT_FALSE(fs::exists(work));
}

// A stop that comes once the new database has replaced the old output (the
// users step runs after the publication) ends that step only: the status
// describes what is on disk, and the result says the users step was stopped.
TEST_F(FaultTest, AStopAfterThePublicationEndsTheUsersStepAndTheStatusSaysWhatIsOnDisk) {
    const std::string source = Legacy("PUBLICADO.FDB", {"tables.sql", "data.sql"});
    const std::string security = Work.File("security2.fdb");
    TProcessRunner runner;
    TCommandOutcome outcome;
    runner.Run({{test::LegacyTool("gbak"), "-c", test::SecurityFixtureBackup(), security, "-user", "SYSDBA"}, ""},
               "utf8", outcome);
    ASSERT_EQ(outcome.ExitCode, 0) << outcome.ErrorOutput;
    const std::string output = Work.File("PUBLICADO_fb5.fdb");
    test::WriteFileBytes(output, "a saída antiga");
    test::TCliRun run;
    const bool stopped = WhenAToolRuns(
        {"--base", Base->Path(), "--overwrite", "--migrate-users", "--users-database", security, source},
        {"gbak", "-nod", security}, [](int program) { kill(-program, SIGTERM); }, run);
    ASSERT_TRUE(stopped) << run.Out << run.Err;
    EXPECT_EQ(run.ExitCode, 0) << run.Out << run.Err;
    EXPECT_TRUE(Contains(run.Out, "] PUBLICADO_fb5.fdb ...: SUCESSO\n")) << run.Out;
    EXPECT_TRUE(Contains(run.Out,
                         "Processo interrompido pelo usuário durante a etapa dos usuários, com o novo banco já "
                         "publicado em " +
                             output))
        << run.Out;
    EXPECT_NE(test::ReadFileBytes(output), "a saída antiga");
    EXPECT_FALSE(fs::exists(output + ".parcial"));
    EXPECT_FALSE(fs::exists(Work.File("PUBLICADO_fb5_usuarios.sql")));
}

// Recompiling in place: the stop waits until every object has its body back.
TEST_F(FaultTest, AStopInPlaceDuringTheDependencyStepLeavesEveryObjectWhole) {
    const std::string legacy =
        Legacy("NOLUGAR.FDB", {"tables.sql", "udf.sql", "procedures.sql", "grants.sql", "objects.sql", "data.sql"});
    const std::string database = Work.File("NOLUGAR_fb5.fdb");
    test::RestoreLegacyToTarget(legacy, database);
    test::TCliRun run;
    const bool stopped = WhenAToolRuns(
        {"--base", Base->Path(), "--no-upgrade-dbs", database}, {"isql", "s07.sys"},
        [](int program) { kill(-program, SIGTERM); }, run);
    ASSERT_TRUE(stopped) << run.Out << run.Err;
    EXPECT_EQ(run.ExitCode, 130) << run.Out << run.Err;
    EXPECT_TRUE(Contains(run.Err, "Parando após restaurar os objetos...")) << run.Err;
    // The scripts up to the permissions ran to their end; the stop came after them.
    const std::string log = Log();
    EXPECT_TRUE(Contains(log, "Reatribuindo as permissões (s10.sys)")) << log;
    EXPECT_FALSE(Contains(log, "Resultado detalhado (s11.sys)")) << log;
    test::ExpectSameObjectValues(legacy, database, true);
    // Once the objects were whole, the migration schema went too.
    EXPECT_TRUE(Contains(log, "INFO    NOLUGAR_fb5.fdb: esquema de migração removido do banco após a parada\r\n"))
        << log;
    // The recompiled code was proved before the schema it is read from went.
    const size_t proved = log.find("INFO    Código verificado: ");
    EXPECT_NE(proved, std::string::npos) << log;
    EXPECT_LT(proved, log.find("esquema de migração removido do banco após a parada")) << log;
    EXPECT_EQ(MigrationSchemaObjects(database), "0");

    // So the next run starts as on a database never touched.
    const test::TCliRun next = test::RunCli({"--base", Base->Path(), "--no-upgrade-dbs", database});
    EXPECT_EQ(next.ExitCode, 0) << next.Out << next.Err;
    EXPECT_FALSE(Contains(Log(), "deixado por uma execução anterior")) << Log();
    EXPECT_EQ(MigrationSchemaObjects(database), "0");
}

// A run killed in place leaves the migration schema in the user's database:
// the next run removes it first, says so, and succeeds.
TEST_F(FaultTest, AMigrationSchemaLeftByAKilledRunInPlaceIsRemovedFirst) {
    const std::string legacy = Legacy("MORTOLUGAR.FDB", {"tables.sql", "udf.sql", "procedures.sql", "objects.sql"});
    const std::string database = Work.File("MORTOLUGAR_fb5.fdb");
    test::RestoreLegacyToTarget(legacy, database);
    test::TCliRun run;
    const bool killed = WhenAToolRuns(
        {"--base", Base->Path(), "--no-upgrade-dbs", database}, {"isql", "s05.sys"},
        [this](int program) { KillProgram(program); }, run);
    ASSERT_TRUE(killed) << run.Out << run.Err;
    WaitForNoToolOfThisTest();
    const std::string left = MigrationSchemaObjects(database);
    ASSERT_NE(left, "0");

    const test::TCliRun next = test::RunCli({"--base", Base->Path(), "--no-upgrade-dbs", database});
    EXPECT_EQ(next.ExitCode, 0) << next.Out << next.Err;
    EXPECT_TRUE(Contains(Log(),
                         "INFO    MORTOLUGAR_fb5.fdb: esquema de migração deixado por uma execução anterior "
                         "removido do banco (" +
                             left + " objetos)\r\n"))
        << Log();
    EXPECT_EQ(MigrationSchemaObjects(database), "0");
    test::ExpectSameObjectValues(legacy, database, true);
}

// Whatever part of the schema is there goes, in the order its objects'
// uses allow; an object of the user's whose name merely looks alike stays.
TEST_F(FaultTest, APartialMigrationSchemaIsRemovedAndTheUsersLookAlikeStays) {
    const std::string legacy = Legacy("PARCIAL.FDB", {"tables.sql", "procedures.sql"});
    const std::string database = Work.File("PARCIAL_fb5.fdb");
    test::RestoreLegacyToTarget(legacy, database);
    test::TargetSql(database,
                    "create exception xolterro 'Atenção';\n"
                    "create table xolt_objetos (id integer, nome varchar(63));\n"
                    "create table xolt_historico (id integer, obs varchar(40));\n"
                    "insert into xolt_historico values (1, 'não apagar');\n"
                    "commit;\n"
                    "set term ^;\n"
                    "create procedure sp_xolt_exec returns (n integer) as begin select count(*) from xolt_objetos "
                    "into :n; suspend; end^\n"
                    "create procedure sp_xolt_recompile returns (n integer) as begin select n from sp_xolt_exec "
                    "into :n; if (n < 0) then exception xolterro; suspend; end^\n"
                    "set term ;^\n"
                    "commit;\n");
    ASSERT_EQ(MigrationSchemaObjects(database), "4");

    const test::TCliRun run = test::RunCli({"--base", Base->Path(), "--no-upgrade-dbs", database});
    EXPECT_EQ(run.ExitCode, 0) << run.Out << run.Err;
    EXPECT_TRUE(Contains(Log(),
                         "INFO    PARCIAL_fb5.fdb: esquema de migração deixado por uma execução anterior "
                         "removido do banco (4 objetos)\r\n"))
        << Log();
    EXPECT_EQ(MigrationSchemaObjects(database), "0");
    EXPECT_EQ(test::ListValue(test::TargetSql(database, "select obs as OBS from xolt_historico;"), "OBS"),
              "não apagar");
}

// A small file system, seen by the tools of both sides, for the output.
class FullDiskTest : public FaultTest {
protected:
    void SetUp() override {
        FaultTest::SetUp();
        if (IsSkipped()) return;
        Small = Work.File("pequeno");
        fs::create_directories(Small);
        if (mount("vellup-test", Small.c_str(), "tmpfs", 0, "size=1m") != 0) {
            GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno) << "): the full-disk cases need root";
        }
        Mounted = true;
        const std::string inside = std::string(kTargetRoot) + Small;
        if (!fs::is_directory(inside) || mount(Small.c_str(), inside.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            GTEST_SKIP() << "cannot bind the tmpfs into the target root " << kTargetRoot;
        }
        BoundInside = inside;
    }
    void TearDown() override {
        if (!BoundInside.empty()) umount2(BoundInside.c_str(), MNT_DETACH);
        if (Mounted) umount2(Small.c_str(), MNT_DETACH);
    }

    std::string Small;
    std::string BoundInside;
    bool Mounted = false;
};

TEST_F(FullDiskTest, TheStartIsRefusedWhenTheNewDatabaseCannotFit) {
    const std::string source = Legacy("CHEIO.FDB", {"tables.sql", "data.sql"});
    const test::TCliRun run = test::RunCli({"--base", Base->Path(), "--output", Small + "/CHEIO_fb5.fdb", source});
    EXPECT_EQ(run.ExitCode, 2) << run.Out << run.Err;
    EXPECT_TRUE(Contains(run.Err, "Espaço livre insuficiente em " + Small + ": ")) << run.Err;
    EXPECT_TRUE(Contains(run.Err, " MB livres, são necessários cerca de ")) << run.Err;
    EXPECT_TRUE(fs::is_empty(Small));
}

// With the check passed by (the engine run directly), the restore meets the
// full disk: the message says so, and the final name never holds a part.
TEST_F(FullDiskTest, ARestoreThatRunsOutOfSpaceSaysSoAndLeavesNothing) {
    const std::string source = Legacy("CHEIO.FDB", {"tables.sql", "data.sql"});
    test::AddLegacyBulkData(source, 4);
    const std::string output = Small + "/CHEIO_fb5.fdb";
    TSettings settings;
    settings.Recompile = false;
    TMigLog log(Base->File("migra.log"), false);
    TProcessRunner runner;
    TMigrationThread thread(settings, Base->Path(), source, output, log, runner);
    thread.Start();
    thread.WaitFor();
    ASSERT_NE(thread.JobResult, nullptr) << thread.ErrorMessage;
    EXPECT_EQ(thread.JobResult->StatusText(), "ERRO");
    EXPECT_TRUE(Contains(JoinStrings(thread.JobResult->Errors, "\n"), "O disco de " + Small + " ficou sem espaço."))
        << JoinStrings(thread.JobResult->Errors, "\n");
    EXPECT_FALSE(fs::exists(output));
    EXPECT_FALSE(fs::exists(output + ".parcial"));
    // A restore log the full disk kept empty goes with the work file.
    const std::string restoreLog = Small + "/CHEIO_fb5_rst.log";
    std::error_code error;
    EXPECT_FALSE(fs::exists(restoreLog) && fs::file_size(restoreLog, error) == 0);
}

// A source on a read-only medium or share: gbak cannot write its log beside
// it, so the log goes beside the output and the log says where.
TEST_F(FaultTest, ASourceInAFolderThatCannotBeWrittenHasItsBackupLogBesideTheOutput) {
    const std::string folder = Work.File("somente leitura");
    fs::create_directories(folder);
    const std::string source = folder + "/ESTOQUE.FDB";
    test::CreateLegacyDatabase(source, "WIN1252", {"tables.sql", "data.sql"});
    // A database on a read-only medium is itself read-only, or no server opens it.
    TProcessRunner runner;
    TCommandOutcome outcome;
    runner.Run({{test::LegacyTool("gfix"), "-mode", "read_only", source, "-user", "SYSDBA"}, ""}, "utf8", outcome);
    ASSERT_EQ(outcome.ExitCode, 0) << outcome.ErrorOutput;
    const test::TReadOnlyFolder readOnly(folder);
    if (!readOnly.Problem().empty()) GTEST_SKIP() << "cannot make the folder read-only here: " << readOnly.Problem();
    ASSERT_NE(FolderWriteProblem(folder), "");

    const std::string output = Work.File("saída/ESTOQUE_fb5.fdb");
    const test::TCliRun run = test::RunCli({"--base", Base->Path(), "--output", output, source});
    EXPECT_EQ(run.ExitCode, 0) << run.Out << run.Err;
    const std::string backupLog = Work.File("saída/ESTOQUE_fb5_bkp.log");
    const std::string log = Log();
    EXPECT_TRUE(Contains(log, "INFO    ESTOQUE_fb5.fdb: a pasta do banco de origem não permite gravação (")) << log;
    EXPECT_TRUE(Contains(log, "); o log do backup fica em " + backupLog + "\r\n")) << log;
    EXPECT_TRUE(Contains(test::ReadFileBytes(backupLog), "closing file, committing, and finishing"));
    EXPECT_TRUE(fs::exists(output));
    EXPECT_FALSE(fs::exists(folder + "/ESTOQUE_bkp.log"));
}

}  // namespace
}  // namespace vellup
