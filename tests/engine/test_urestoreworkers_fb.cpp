// The restore's workers chosen from a real legacy database's shape, read with
// the legacy isql of the test environment (tests/firebird/setup-env.sh). The
// target gbak is never run: its -par is only put on the command line.
#include <gtest/gtest.h>

#include <filesystem>

#include "config/uconfig.h"
#include "config/ulog.h"
#include "engine/umigrator.h"
#include "firebird/ufirebird.h"
#include "support/ufirebirdenv.h"
#include "support/utestsupport.h"

namespace vellup {
namespace {

namespace fs = std::filesystem;
using test::TTempDir;
using test::WriteFileBytes;

class TOpenMigrator : public TMigrator {
public:
    using TMigrator::ReadRestoreShape;
    using TMigrator::RestoreCommand;
    using TMigrator::TMigrator;
};

// A legacy database past the size where the shape counts: two foreign keys,
// a view and an inactive index beside the keys' indexes and one of its own.
constexpr const char* kShapeSql =
    "create index ix_cliente_nome on cliente (nome);\n"
    "create index ix_produto_descricao on produto (descricao);\n"
    "alter index ix_produto_descricao inactive;\n"
    "create view v_cliente (id, nome) as select id, nome from cliente;\n"
    "insert into cliente (id, nome) values (1, 'João da Conceição');\n"
    "insert into produto (id, descricao) values (1, 'Feijão à granel');\n"
    "insert into pedido (id, cliente_id, produto_id) values (1, 1, 1);\n"
    "commit;\n";

constexpr const char* kDropForeignKeysSql =
    "set term ^ ;\n"
    "execute block as declare c varchar(31); begin\n"
    "  for select trim(rdb$constraint_name) from rdb$relation_constraints\n"
    "      where rdb$constraint_type = 'FOREIGN KEY' into :c do\n"
    "    execute statement 'alter table pedido drop constraint ' || c;\n"
    "end^\n"
    "set term ; ^\n"
    "commit;\n";

class RestoreWorkersTest : public ::testing::Test {
protected:
    void SetUp() override {
        Base = test::FirebirdBaseFolder();
        ASSERT_FALSE(Base.empty());
        Source = std::make_unique<TFirebirdInstall>(Base, "25");
        // Only the target's firebird.conf is read: a folder of its own.
        Target.ParallelWorkers = 8;
        fs::create_directories(fs::path(Target.ConfigFile()).parent_path());
    }

    // The restore's -par and the log line that says why.
    TStringList RestoreWorkers(const std::string& database, int allowed, std::string& logged,
                               int engineDefault = 1) {
        WriteFileBytes(Target.ConfigFile(), "MaxParallelWorkers = " + std::to_string(allowed) +
                                                "\nParallelWorkers = " + std::to_string(engineDefault) + "\n");
        TMigLog log(Dir.File("migra.log"), true);
        TProcessRunner runner;
        TOpenMigrator migrator(Settings, *Source, Target, log, runner, Dir.Path());
        migrator.SourceFile = database;
        migrator.OutputDatabase = Dir.File("SAIDA_fb5.fdb");
        const TStringList args = migrator.RestoreCommand("r.log").Args;
        logged = log.TakePending();
        const auto par = std::find(args.begin(), args.end(), "-par");
        if (par == args.end() || par + 1 == args.end()) return {};
        return {*par, *(par + 1)};
    }

    std::string Base;
    TTempDir Dir;
    TSettings Settings;
    std::unique_ptr<TFirebirdInstall> Source;
    TFirebirdInstall Target{Dir.Path(), "50"};
};

TEST_F(RestoreWorkersTest, ForeignKeysOfTheSourceKeepTheRestoreToOneWorker) {
    const std::string database = Dir.File("LOJA.FDB");
    test::CreateLegacyDatabase(database, "WIN1252", {"tables.sql"});
    WriteFileBytes(Dir.File("forma.sql"), kShapeSql);
    test::RunIsqlScript(test::LegacyTool("isql"), Dir.File("forma.sql"), database);
    test::AddLegacyBulkData(database, 64);
    ASSERT_GE(fs::file_size(database), kParallelRestoreMinBytes);

    // Four tables, the view left out; the inactive index is not built.
    TMigLog log(Dir.File("forma.log"), true);
    TProcessRunner runner;
    TOpenMigrator migrator(Settings, *Source, Target, log, runner, Dir.Path());
    migrator.SourceFile = database;
    std::string problem;
    const auto shape = migrator.ReadRestoreShape(problem);
    ASSERT_TRUE(shape.has_value()) << problem;
    EXPECT_EQ(shape->Tables, 4);
    EXPECT_EQ(shape->Indexes, 6);
    EXPECT_EQ(shape->ForeignKeys, 2);

    std::string logged;
    EXPECT_EQ(RestoreWorkers(database, 8, logged), TStringList{});
    EXPECT_NE(logged.find("INFO    SAIDA_fb5.fdb: restauração com 1 processo(s) paralelo(s): o banco tem 2 "
                          "chave(s) estrangeira(s)"),
              std::string::npos)
        << logged;
    // A server that would build the indexes with more is told one.
    EXPECT_EQ(RestoreWorkers(database, 8, logged, 4), (TStringList{"-par", "1"}));

    // Without them the indexes are built in parallel, by as many workers as
    // the server allows, and no more than two.
    WriteFileBytes(Dir.File("sem_chaves.sql"), kDropForeignKeysSql);
    test::RunIsqlScript(test::LegacyTool("isql"), Dir.File("sem_chaves.sql"), database);
    EXPECT_EQ(RestoreWorkers(database, 8, logged), (TStringList{"-par", "2"}));
    EXPECT_NE(logged.find("restauração com 2 processo(s) paralelo(s): sem chaves estrangeiras, os 4 índice(s) das 4 "
                          "tabela(s) são criados em paralelo"),
              std::string::npos)
        << logged;
    EXPECT_EQ(RestoreWorkers(database, 1, logged), TStringList{});
    EXPECT_NE(logged.find("; MaxParallelWorkers em " + Target.ConfigFile() + " permite 1"), std::string::npos)
        << logged;
    EXPECT_EQ(logged.find("WARNING"), std::string::npos) << logged;
}

TEST_F(RestoreWorkersTest, ASourceTheLegacyIsqlCannotReadRestoresWithOneWorker) {
    const std::string junk = Dir.File("NAO_E_BANCO.FDB");
    WriteFileBytes(junk, "não é um banco");
    fs::resize_file(junk, kParallelRestoreMinBytes);
    std::string logged;
    EXPECT_EQ(RestoreWorkers(junk, 8, logged, 2), (TStringList{"-par", "1"}));
    EXPECT_NE(
        logged.find(
            "restauração com 1 processo(s) paralelo(s): a estrutura do banco de origem não foi lida (Statement failed"),
        std::string::npos)
        << logged;
}

}  // namespace
}  // namespace vellup
