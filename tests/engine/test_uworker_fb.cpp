// Whole runs on the migration thread against the real Firebird tools.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "config/ulog.h"
#include "engine/uworker.h"
#include "firebird/uprocess.h"
#include "platform/usystem.h"
#include "support/ufirebirdenv.h"
#include "support/utestsupport.h"

namespace vellup {
namespace {

namespace fs = std::filesystem;
using test::ReadFileBytes;
using test::TTempDir;

class WorkerRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        Base = test::FirebirdBaseFolder();
        ASSERT_FALSE(Base.empty());
        Settings.Recompile = false;
    }

    // Starts a run; the end notification flags the end.
    std::unique_ptr<TMigrationThread> Start(const std::string& source, const std::string& output) {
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

    void WaitForEnd() {
        std::unique_lock<std::mutex> lock(FLock);
        FEndedCondition.wait(lock, [this] { return FEnded; });
    }

    bool Ended() {
        const std::lock_guard<std::mutex> lock(FLock);
        return FEnded;
    }

    std::string LogText() { return ReadFileBytes(Dir.File("migra.log")); }

    // The job's temporary folders made under this test's own temporary folder.
    TStringList TempFolders() {
        TStringList folders;
        for (const auto& entry : fs::directory_iterator(Temp.Path())) {
            if (entry.path().filename().string().rfind("migrate_", 0) == 0) folders.push_back(entry.path().string());
        }
        return folders;
    }

    std::string Base;
    TTempDir Dir;
    TTempDir Temp;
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
    std::string text;
    int step = 0, total = 0;
    thread->GetProgress(text, step, total);
    EXPECT_EQ(text, "Backup e restauração");
    EXPECT_EQ(step, 1);
    EXPECT_EQ(total, 1);

    const TStringList folders = TempFolders();
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(fs::path(folders[0]).filename().string(),
              "migrate_" + std::to_string(platform::CurrentProcessId()) + "_0");

    const std::string log = LogText();
    const std::string expectedInOrder[] = {
        "INFO    Migrando Firebird 2.5 -> 5.0 (ferramentas: " + Base + "/FB/25W/bin | " + Base + "/FB/50W)\r\n",
        "INFO    Origem: " + source + "\r\n",
        "INFO    Saída: " + output + "\r\n",
        "INFO    LOJA_fb5.fdb: backup/restauração OK (",
        "INFO    " + std::string(72, '-') + "\r\n",
        "INFO    RESUMO POR BANCO:\r\n",
        "INFO    [00:00:",
        "] LOJA_fb5.fdb ...: SUCESSO\r\n",
        "INFO    Processo concluído com SUCESSO em 0 minutos\r\n",
        "INFO    Modo debug: scripts temporários mantidos em " + folders[0] + "\r\n",
    };
    size_t from = 0;
    for (const std::string& expected : expectedInOrder) {
        const size_t at = log.find(expected, from);
        ASSERT_NE(at, std::string::npos) << "missing or out of order: " << expected << "\n" << log;
        from = at + expected.size();
    }
}

TEST_F(WorkerRunTest, AMissingToolOfTheRealInstallationEndsTheRunBeforeTheJob) {
    // A copy of the environment's base folder whose 2.5 installation lacks gstat.
    TTempDir copy;
    fs::copy(Base + "/FB", copy.Path() + "/FB", fs::copy_options::recursive);
    fs::remove(copy.Path() + "/FB/25W/bin/gstat");
    Base = copy.Path();
    auto thread = Start(Dir.File("a.fdb"), Dir.File("a_fb5.fdb"));
    WaitForEnd();
    thread->WaitFor();
    EXPECT_EQ(thread->JobResult, nullptr);
    EXPECT_EQ(thread->ErrorMessage, "Firebird 25: gstat não encontrado em " + copy.Path() + "/FB/25W/bin");
    EXPECT_TRUE(TempFolders().empty());
    EXPECT_NE(LogText().find("ERROR   " + thread->ErrorMessage + "\r\n"), std::string::npos);
}

// A database big enough for the backup/restore to take a few seconds.
class StopTest : public WorkerRunTest {
protected:
    static void SetUpTestSuite() {
        if (test::FirebirdBaseFolder().empty()) return;
        BigDir = std::make_unique<TTempDir>();
        BigSource = BigDir->File("GRANDE.FDB");
        test::CreateLegacyDatabase(BigSource, "WIN1252", {"tables.sql", "data.sql"});
        test::AddLegacyBulkData(BigSource, 300);
    }
    static void TearDownTestSuite() { BigDir.reset(); }

    static inline std::unique_ptr<TTempDir> BigDir;
    static inline std::string BigSource;
};

TEST_F(StopTest, StopDuringThePipedBackupEndsBothToolsAndRemovesTheOutput) {
    ASSERT_FALSE(BigSource.empty());
    const std::string output = Dir.File("GRANDE_fb5.fdb");
    const std::string work = output + ".parcial";
    auto thread = Start(BigSource, output);
    // Wait until the restore is writing the new database.
    const auto outputSize = [&work] {
        std::error_code error;
        const auto size = fs::file_size(work, error);
        return error ? 0 : size;
    };
    for (int i = 0; i < 600 && !Ended() && outputSize() < 20u * 1024 * 1024; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_FALSE(Ended()) << "the run ended before it could be stopped: " << LogText();
    const auto stopped = std::chrono::steady_clock::now();
    Runner.Cancel();
    WaitForEnd();
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - stopped).count();
    thread->WaitFor();

    EXPECT_LT(seconds, 10.0) << "the tools did not end at once";
    EXPECT_EQ(test::ChildProcessCount(), 0);
    ASSERT_NE(thread->JobResult, nullptr) << thread->ErrorMessage;
    EXPECT_TRUE(thread->JobResult->Cancelled);
    EXPECT_FALSE(thread->JobResult->Success);
    EXPECT_EQ(thread->JobResult->Errors, TStringList{"Processo interrompido pelo usuário"});
    EXPECT_FALSE(fs::exists(output));
    EXPECT_FALSE(fs::exists(work));
    EXPECT_TRUE(TempFolders().empty());
    const std::string log = LogText();
    for (const std::string& expected : {std::string("ERROR   Processo interrompido pelo usuário\r\n"),
                                        "INFO    Arquivo de saída incompleto removido: " + work + "\r\n",
                                        std::string("] GRANDE_fb5.fdb ...: CANCELADO\r\n"),
                                        std::string("ERROR   Processo finalizado com ERROS em 0 minutos\r\n")}) {
        EXPECT_NE(log.find(expected), std::string::npos) << expected << "\n" << log;
    }
}

}  // namespace
}  // namespace vellup
