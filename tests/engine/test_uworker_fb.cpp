// Whole runs on the migration thread against the real Firebird tools.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "config/ulog.h"
#include "engine/uprogress.h"
#include "engine/uworker.h"
#include "firebird/uprocess.h"
#include "platform/uopenfile.h"
#include "platform/usystem.h"
#include "support/ufirebirdenv.h"
#include "support/utestsupport.h"

namespace vellup {
namespace {

namespace fs = std::filesystem;
using test::ReadFileBytes;
using test::TTempDir;

// Gives each test its own data folder and, through TMPDIR, its own place for temporary folders, so
// that what a run leaves behind can be counted. Start returns while the run is still going, and
// FEnded tells of its end. The flag is not cleared anywhere, so a test can use Start for one run.
// The run uses the fixture's log, runner, lock and flag, so it has to be over before the fixture
// goes.
class WorkerRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        Base = test::FirebirdBaseFolder();
        // Without a Firebird environment the test fails here, and a fatal failure in SetUp keeps
        // the test's body from running.
        ASSERT_FALSE(Base.empty());
        Settings.Recompile = false;
    }

    // Starts a run; the end notification flags the end.
    std::unique_ptr<TMigrationThread> Start(const std::string& source, const std::string& output) {
        // Kept in the fixture because the run goes on writing to it after this method has
        // returned.
        Log = std::make_unique<TMigLog>(Dir.File("migra.log"), Settings.Debug);
        auto thread = std::make_unique<TMigrationThread>(Settings, Base, source, output, *Log, Runner);
        thread->SetOnTerminate([this] {
            const std::lock_guard<std::mutex> lock(FLock);
            FEnded = true;
            FEndedCondition.notify_all();
        });
        thread->Start();
        return thread;
    }

    // A check run of the source, to its end.
    std::unique_ptr<TMigrationThread> RunCheck(const std::string& source) {
        // No end notification is registered here, so FEnded stays false and WaitForEnd would block
        // for ever after this method. The output path is empty because a check produces no
        // database.
        Log = std::make_unique<TMigLog>(Dir.File("migra.log"), Settings.Debug);
        auto thread = std::make_unique<TMigrationThread>(Settings, Base, source, "", *Log, Runner);
        // Has to be set before Start, as the run may read it at once.
        thread->CheckOnly = true;
        thread->Start();
        thread->WaitFor();
        return thread;
    }

    // Returns at the notification, which is sent from the run itself, so the thread may still be
    // finishing. Tests call WaitFor as well before they read its results.
    void WaitForEnd() {
        std::unique_lock<std::mutex> lock(FLock);
        FEndedCondition.wait(lock, [this] { return FEnded; });
    }

    // Takes the lock because the run's thread sets the flag.
    bool Ended() {
        const std::lock_guard<std::mutex> lock(FLock);
        return FEnded;
    }

    std::string LogText() { return ReadFileBytes(Dir.File("migra.log")); }

    // The job's temporary folders made under this test's own temporary folder.
    TStringList TempFolders() {
        TStringList folders;
        for (const auto& entry : fs::directory_iterator(Temp.Path())) {
            // Searching backwards from position 0 can match at the start of the name alone, which
            // makes this a prefix test.
            if (entry.path().filename().string().rfind("migrate_", 0) == 0) folders.push_back(entry.path().string());
        }
        return folders;
    }

    std::string Base;
    TTempDir Dir;
    TTempDir Temp;
    // Declared after Temp, whose path it needs, and therefore destroyed before that folder.
    test::TScopedEnv TmpDir{"TMPDIR", Temp.Path()};
    TSettings Settings;
    TProcessRunner Runner;
    std::unique_ptr<TMigLog> Log;
    std::mutex FLock;
    std::condition_variable FEndedCondition;
    bool FEnded = false;
};

TEST_F(WorkerRunTest, SuccessfulRunWritesOpeningAndSummaryLinesAndKeepsTheDebugFolder) {
    Settings.Debug = true;
    const std::string source = Dir.File("LOJA.FDB");
    test::CreateLegacyDatabase(source, "WIN1252", {"tables.sql", "data.sql"});
    const std::string output = Dir.File("LOJA_fb5.fdb");
    auto thread = Start(source, output);
    WaitForEnd();
    thread->WaitFor();

    ASSERT_NE(thread->JobResult, nullptr) << thread->ErrorMessage;
    EXPECT_TRUE(thread->JobResult->Success) << JoinStrings(thread->JobResult->Errors, "\n");
    EXPECT_EQ(thread->ErrorMessage, "");
    // The progress can still be read after the end and shows the last step reached. With Recompile
    // switched off the run has two steps, so it stands at 2 of 2.
    std::string text;
    int step = 0, total = 0;
    thread->GetProgress(text, step, total);
    EXPECT_EQ(text, kVerifyStepTitle);
    EXPECT_EQ(step, 2);
    EXPECT_EQ(total, 2);

    const TStringList folders = TempFolders();
    // Debug mode keeps the folder. It carries the number 0 because Temp is new and nothing in it
    // took a number before.
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(fs::path(folders[0]).filename().string(),
              "migrate_" + std::to_string(platform::CurrentProcessId()) + "_0");

    const std::string log = LogText();
    // Paths and fixed texts are matched exactly, while durations fall into the gaps between two
    // entries. The entry ending in "[" and the one starting with "]" leave out the time between
    // them, whose form the regular expression below checks.
    const std::string expectedInOrder[] = {
        "INFO    Migrando Firebird 2.5 -> 5.0 (ferramentas: " + Base + "/FB/25W/bin | " + Base + "/FB/50W)\r\n",
        "INFO    Origem: " + source + "\r\n",
        "INFO    Saída: " + output + "\r\n",
        "INFO    LOJA_fb5.fdb: backup/restauração OK (",
        "INFO    " + std::string(72, '-') + "\r\n",
        "INFO    RESUMO POR BANCO:\r\n",
        "INFO    [",  // the time the run took: a busy machine stretches it
        "] LOJA_fb5.fdb ...: SUCESSO\r\n",
        "INFO    Processo concluído com SUCESSO em ",
        " minutos\r\n",
        "INFO    Modo debug: scripts temporários mantidos em " + folders[0] + "\r\n",
    };
    size_t from = 0;
    for (const std::string& expected : expectedInOrder) {
        const size_t at = log.find(expected, from);
        ASSERT_NE(at, std::string::npos) << "missing or out of order: " << expected << "\n" << log;
        // Continuing behind the match enforces the order and keeps one piece of the log from
        // serving two entries.
        from = at + expected.size();
    }
    EXPECT_TRUE(std::regex_search(
        log, std::regex("INFO    \\[[0-9]{2}:[0-9]{2}:[0-9]{2}\\] LOJA_fb5\\.fdb \\.\\.\\.: SUCESSO\r\n")))
        << log;
    EXPECT_TRUE(std::regex_search(log, std::regex("SUCESSO em [0-9]+ minutos\r\n"))) << log;
}

TEST_F(WorkerRunTest, AMissingToolOfTheRealInstallationEndsTheRunBeforeTheJob) {
    // A copy of the environment's base folder whose 2.5 installation lacks gstat.
    TTempDir copy;
    // The tool is removed from a copy, since the other tests share the real installation.
    fs::copy(Base + "/FB", copy.Path() + "/FB", fs::copy_options::recursive);
    fs::remove(copy.Path() + "/FB/25W/bin/gstat");
    // Start hands Base to the thread, so it has to be changed before that call.
    Base = copy.Path();
    // The source does not exist, yet the error names gstat: the tools are checked before the
    // source is needed.
    auto thread = Start(Dir.File("a.fdb"), Dir.File("a_fb5.fdb"));
    WaitForEnd();
    thread->WaitFor();
    EXPECT_EQ(thread->JobResult, nullptr);
    EXPECT_EQ(thread->ErrorMessage, "Firebird 25: gstat não encontrado em " + copy.Path() + "/FB/25W/bin");
    EXPECT_TRUE(TempFolders().empty());
    EXPECT_NE(LogText().find("ERROR   " + thread->ErrorMessage + "\r\n"), std::string::npos);
}

TEST_F(WorkerRunTest, ACheckRunInDebugModeKeepsTheScriptsButNeverTheWorkDatabase) {
    Settings.Debug = true;
    Settings.UpgradeDialect = true;
    const std::string source = Dir.File("INCOMPAT.FDB");
    test::CreateLegacyDatabase(source, "WIN1252", {"tables.sql", "incompatible.sql", "data.sql"});
    const auto thread = RunCheck(source);
    ASSERT_NE(thread->JobResult, nullptr) << thread->ErrorMessage;
    const TJobResult& job = *thread->JobResult;
    EXPECT_FALSE(job.Success);
    EXPECT_EQ(job.StatusText(), "ANÁLISE COM ERROS");
    ASSERT_EQ(job.FailedObjects.size(), 1u);
    EXPECT_EQ(job.FailedObjects[0].rfind("SP SP_JANELA: ", 0), 0u) << job.FailedObjects[0];
    EXPECT_NE(job.FailedObjects[0].find("lateral"), std::string::npos) << job.FailedObjects[0];
    ASSERT_EQ(job.Errors.size(), 1u) << JoinStrings(job.Errors, "\n");
    EXPECT_EQ(job.Errors[0], "1 objeto(s) com erro de compilação no Firebird 5.0:\r\n  " + job.FailedObjects[0]);

    // The folder stays for inspection: twelve scripts (no clean-up), the
    // query of the original code, the result rows' query (which reads the
    // recompiled code too),
    // the restore log, the character set query, the two reads of the types,
    // the privileges read before and after the scripts, the search for
    // placeholders left, what the failed object kept, the read of every
    // table, but no database.
    const TStringList folders = TempFolders();
    ASSERT_EQ(folders.size(), 1u);
    TStringList files;
    for (const auto& entry : fs::recursive_directory_iterator(folders[0])) {
        if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), folders[0]).string());
    }
    std::sort(files.begin(), files.end());
    ASSERT_EQ(files.size(), 24u) << JoinStrings(files, "\n");
    EXPECT_EQ(files[0], "0001/s01.sys");
    EXPECT_EQ(files[5], "0006/codigo_original.sys");
    EXPECT_EQ(files[12], "0012/resultado.sys");
    EXPECT_EQ(files[13], "0012/s12.sys");
    EXPECT_EQ(files[14], "INCOMPAT_analise_rst.log");
    EXPECT_EQ(files[15], "charset/padrao.sql");
    EXPECT_EQ(files[16], "tipos/novo_banco.sql");
    EXPECT_EQ(files[17], "tipos/origem.sql");
    EXPECT_EQ(files[18], "verificacao/catalogo_analise.sql");
    EXPECT_EQ(files[19], "verificacao/declaracoes_provisorias.sql");
    EXPECT_EQ(files[20], "verificacao/definicoes_mantidas.sql");
    EXPECT_EQ(files[21], "verificacao/permissoes_antes.sql");
    EXPECT_EQ(files[22], "verificacao/permissoes_depois.sql");
    EXPECT_EQ(files[23], "verificacao/tabelas_analise.sql");
    // The dialect was raised on the work database, and nothing was written beside the source but the backup log.
    const std::string log = LogText();
    EXPECT_NE(log.find("INFO    INCOMPAT.FDB: migrando para o dialeto SQL 3\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("INFO    INCOMPAT.FDB: verificação dos dados não executada: a análise prévia copia só os "
                       "metadados; as tabelas são lidas vazias\r\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("] INCOMPAT.FDB ...: ANÁLISE COM ERROS\r\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("Saída:"), std::string::npos) << log;
    TStringList beside;
    for (const auto& entry : fs::directory_iterator(Dir.Path())) beside.push_back(entry.path().filename().string());
    std::sort(beside.begin(), beside.end());
    EXPECT_EQ(beside, (TStringList{"INCOMPAT.FDB", "INCOMPAT_analise_bkp.log", "migra.log"}));
}

// A database big enough for the backup/restore to take a few seconds, and
// its backup file.
class BigSourceTest : public WorkerRunTest {
protected:
    // Builds the big database once for the suite, because doing so for each test would be slow.
    // Without an environment BigSource stays empty; this method cannot stop the tests itself, so
    // SetUp and the first assertion of each test do.
    static void SetUpTestSuite() {
        if (test::FirebirdBaseFolder().empty()) return;
        BigDir = std::make_unique<TTempDir>();
        BigSource = BigDir->File("GRANDE.FDB");
        test::CreateLegacyDatabase(BigSource, "WIN1252", {"tables.sql", "data.sql"});
        test::AddLegacyBulkData(BigSource, 300);
    }
    // Ends the folder with the suite instead of at the end of the program, as a static member
    // otherwise would.
    static void TearDownTestSuite() { BigDir.reset(); }

    static const std::string& BigBackup() {
        // The backup is made on the first call, so a run without the test that needs it does not
        // pay for it. If the lambda throws, the static stays uninitialized and the next call tries
        // again. The path is of use as long as BigDir exists.
        static const std::string path = [] {
            const std::string file = BigDir->File("GRANDE.FBK");
            TProcessRunner runner;
            TCommandOutcome outcome;
            runner.Run({{test::LegacyTool("gbak"), "-b", "-g", BigSource, file, "-user", "SYSDBA"}, ""}, "utf8",
                       outcome);
            // Stops here with gbak's own output; otherwise a failed backup would show up later as
            // a puzzling restore error.
            if (outcome.ExitCode != 0) throw std::runtime_error("backup failed: " + outcome.ErrorOutput);
            return file;
        }();
        return path;
    }

    // Runs the job to its end, reading its progress at the window's pace
    // meanwhile; gives the readings taken while the stream ran.
    std::vector<TTransferProgress> RunSampling(const std::string& source, const std::string& output) {
        auto thread = Start(source, output);
        std::vector<TTransferProgress> readings;
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(FLock);
                // One wait does two jobs: it sets the pace of a reading every 100 ms and ends the
                // loop as soon as the run is over.
                if (FEndedCondition.wait_for(lock, std::chrono::milliseconds(100), [this] { return FEnded; })) break;
            }
            TRunProgress progress;
            // Called after the lock was released, so reading the progress cannot hold up the end
            // notification.
            thread->GetProgress(progress);
            if (progress.Transfer.Active) readings.push_back(progress.Transfer);
        }
        thread->WaitFor();
        // Moved out because the thread object is destroyed on return; WaitFor has to come first,
        // so that the run no longer touches the result.
        Job = std::move(thread->JobResult);
        ErrorMessage = thread->ErrorMessage;
        return readings;
    }

    // The readings only grow, none passes the total, the end is only seen with it.
    static void ExpectGrowingTo(const std::vector<TTransferProgress>& readings, std::uint64_t total) {
        // Equal neighbours are allowed, as the stream may stand still between two readings. The
        // total may be seen before Finished is set, but not the other way round.
        std::uint64_t last = 0;
        for (const TTransferProgress& reading : readings) {
            EXPECT_GE(reading.Bytes, last);
            EXPECT_LE(reading.Bytes, total);
            if (reading.Finished) {
                EXPECT_EQ(reading.Bytes, total);
            }
            last = reading.Bytes;
        }
        // Readings of 0 and the total alone would pass the loop above without showing any
        // progress. With a total of 100, the readings 0, 40, 100 pass and 0, 100 fail.
        EXPECT_TRUE(std::any_of(readings.begin(), readings.end(), [total](const TTransferProgress& r) {
            return r.Bytes > 0 && r.Bytes < total;
        })) << "no reading while the stream ran";
    }

    std::unique_ptr<TJobResult> Job;
    std::string ErrorMessage;
    static inline std::unique_ptr<TTempDir> BigDir;
    static inline std::string BigSource;
};

TEST_F(BigSourceTest, ACheckOfABigDatabaseCopiesNoData) {
    ASSERT_FALSE(BigSource.empty());
    const auto thread = RunCheck(BigSource);
    ASSERT_NE(thread->JobResult, nullptr) << thread->ErrorMessage;
    EXPECT_TRUE(thread->JobResult->Success) << JoinStrings(thread->JobResult->Errors, "\n");
    // The restored work database holds the metadata only: a few MB instead of 300.
    const std::string log = LogText();
    const std::string marker = "GRANDE.FDB: backup/restauração OK (";
    const size_t at = log.find(marker);
    ASSERT_NE(at, std::string::npos) << log;
    // std::stod takes the number right after the bracket and stops at the first character that
    // cannot belong to it, so the rest of the line does no harm.
    EXPECT_LT(std::stod(log.substr(at + marker.size())), 20.0) << log.substr(at, 80);
    // Debug is off here, so the run has to remove its folder.
    EXPECT_TRUE(TempFolders().empty());
}

TEST_F(BigSourceTest, ThePipedStreamOnlyGrowsAndEndsAtTheLoggedTotal) {
    ASSERT_FALSE(BigSource.empty());
    const std::vector<TTransferProgress> readings = RunSampling(BigSource, Dir.File("GRANDE_fb5.fdb"));
    ASSERT_NE(Job, nullptr) << ErrorMessage;
    ASSERT_TRUE(Job->Success) << JoinStrings(Job->Errors, "\n") << LogText();

    const std::uint64_t total = Job->BackupRestoreBytes;
    // A total this large shows that the table data went through the pipe, unlike in the check run
    // above.
    ASSERT_GT(total, 100u * 1000 * 1000);
    ASSERT_FALSE(readings.empty());
    ExpectGrowingTo(readings, total);
    for (const TTransferProgress& reading : readings) {
        // The length of a piped backup is unknown until it ends, so the source's file size stands
        // in as an estimate and is marked as not exact. The real total may differ from it.
        EXPECT_EQ(reading.Expected, fs::file_size(BigSource));
        EXPECT_FALSE(reading.ExpectedExact);
    }
    EXPECT_GT(Job->BackupRestoreBytesPerSecond, 0.0);
    // The rate may be taken over a shorter time than the whole step, but not over a longer one:
    // 200 MB in a step of 10 s has to give at least 20 MB/s.
    EXPECT_GE(Job->BackupRestoreBytesPerSecond, static_cast<double>(total) / Job->BackupRestoreSeconds);
    const std::string line = "INFO    GRANDE_fb5.fdb: " + FormatBytes(total) + " em ";
    EXPECT_NE(LogText().find(line), std::string::npos) << line << "\n" << LogText();
}

TEST_F(BigSourceTest, RestoringABackupFileFollowsHowFarTheRestoreHasRead) {
    ASSERT_FALSE(BigSource.empty());
    const std::string backup = BigBackup();
    const std::uint64_t size = fs::file_size(backup);
    const std::vector<TTransferProgress> readings = RunSampling(backup, Dir.File("GRANDE_fb5.fdb"));
    ASSERT_NE(Job, nullptr) << ErrorMessage;
    ASSERT_TRUE(Job->Success) << JoinStrings(Job->Errors, "\n") << LogText();
    // No backup runs here, so the byte count is the size of the given file.
    EXPECT_EQ(Job->BackupRestoreBytes, size);
    EXPECT_NE(LogText().find("INFO    GRANDE_fb5.fdb: " + FormatBytes(size) + " em "), std::string::npos) << LogText();
    // Progress comes from the position the restore has reached in its open input file. Where the
    // platform does not show that, there must be no readings at all, while the result and the log
    // line were already checked above.
    if (!platform::CanSeeOpenFilePositions()) {
        EXPECT_TRUE(readings.empty());
        return;
    }
    ASSERT_FALSE(readings.empty());
    ExpectGrowingTo(readings, size);
    for (const TTransferProgress& reading : readings) {
        // Unlike the piped run, the end is known from the start, so the expected size is exact.
        EXPECT_EQ(reading.Expected, size);
        EXPECT_TRUE(reading.ExpectedExact);
    }
}

TEST_F(BigSourceTest, StopDuringThePipedBackupEndsBothToolsAndRemovesTheOutput) {
    ASSERT_FALSE(BigSource.empty());
    const std::string output = Dir.File("GRANDE_fb5.fdb");
    // The new database has this name while the restore is writing it, so its growth has to be
    // watched here and not under the final name.
    const std::string work = output + ".parcial";
    auto thread = Start(BigSource, output);
    // Wait until the restore is writing the new database.
    const auto outputSize = [&work] {
        std::error_code error;
        const auto size = fs::file_size(work, error);
        return error ? 0 : size;
    };
    // Waits at most 2400 x 50 ms, which is 120 s. A new database of 20 MB shows that backup and
    // restore are both at work, so the stop hits the middle of the pipe.
    for (int i = 0; i < 2400 && !Ended() && outputSize() < 20u * 1024 * 1024; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Cancelling a finished run would prove nothing, so the test gives up here.
    ASSERT_FALSE(Ended()) << "the run ended before it could be stopped: " << LogText();
    const auto stopped = std::chrono::steady_clock::now();
    // Called from the test's thread while the run is using the same runner.
    Runner.Cancel();
    WaitForEnd();
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - stopped).count();
    thread->WaitFor();

    EXPECT_LT(seconds, 10.0) << "the tools did not end at once";
    // Neither gbak process may be left behind, whichever side of the pipe ended first.
    EXPECT_EQ(test::ChildProcessCount(), 0);
    // Unlike a run that fails before its job, a cancelled one still has a result.
    ASSERT_NE(thread->JobResult, nullptr) << thread->ErrorMessage;
    EXPECT_TRUE(thread->JobResult->Cancelled);
    EXPECT_FALSE(thread->JobResult->Success);
    // The whole list is compared: the failures of the two tools that were stopped must not be
    // added as errors of their own.
    EXPECT_EQ(thread->JobResult->Errors, TStringList{"Processo interrompido pelo usuário"});
    EXPECT_FALSE(fs::exists(output));
    EXPECT_FALSE(fs::exists(work));
    EXPECT_TRUE(TempFolders().empty());
    const std::string log = LogText();
    // The first and last texts are wrapped in std::string because a braced list in a for loop
    // needs elements of one type, and the middle one already is a std::string.
    for (const std::string& expected : {std::string("ERROR   Processo interrompido pelo usuário\r\n"),
                                        "INFO    Arquivo de saída incompleto removido: " + work + "\r\n",
                                        std::string("] GRANDE_fb5.fdb ...: CANCELADO\r\n")}) {
        EXPECT_NE(log.find(expected), std::string::npos) << expected << "\n" << log;
    }
    // The minutes are those the run took, which a busy machine stretches.
    EXPECT_TRUE(std::regex_search(log, std::regex("ERROR   Processo finalizado com ERROS em [0-9]+ minutos\r\n")))
        << log;
}

}  // namespace
}  // namespace vellup
