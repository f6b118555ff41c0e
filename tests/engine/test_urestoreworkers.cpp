#include "engine/urestoreworkers.h"

#include <gtest/gtest.h>

namespace vellup {
namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

TRestoreWorkersInput Database(int32_t share, int32_t allowed, std::uint64_t bytes, std::optional<TRestoreShape> shape) {
    TRestoreWorkersInput input;
    input.Share = share;
    input.Allowed = allowed;
    input.ConfigFile = "C:\\Firebird\\FB\\50W\\firebird.conf";
    input.SourceBytes = bytes;
    input.Shape = shape;
    return input;
}

TEST(ChooseRestoreWorkers, MoreWorkersOnlyWithoutForeignKeysAndNeverMoreThanFour) {
    const TRestoreShape noKeys{40, 120, 0};
    const TRestoreShape keys{4, 5, 2};
    struct Case {
        const char* name;
        TRestoreWorkersInput input;
        int32_t workers;
        bool explicitWorkers;
        const char* reason;
        bool shapeRead = true;  // the choice depends on the source's shape
    };
    TRestoreWorkersInput fbk = Database(8, 64, 0, std::nullopt);
    fbk.FromBackupFile = true;
    TRestoreWorkersInput check = Database(8, 64, 900 * kMiB, noKeys);
    check.MetadataOnly = true;
    TRestoreWorkersInput unread = Database(8, 64, 900 * kMiB, std::nullopt);
    unread.ShapeProblem = "Statement failed, SQLSTATE = 08001";
    // A server whose ParallelWorkers builds indexes with more workers than
    // one when the restore names none: one is then named.
    TRestoreWorkersInput raised = Database(8, 64, 876 * kMiB, keys);
    raised.EngineDefault = 4;
    TRestoreWorkersInput raisedFbk = fbk;
    raisedFbk.EngineDefault = 4;
    const Case cases[] = {
        {"one processor share: no -par, as before", Database(1, 64, 900 * kMiB, noKeys), 1, false,
         "os processadores à disposição desta restauração não comportam mais de um processo", false},
        {"foreign keys", Database(8, 64, 876 * kMiB, keys), 1, false,
         "o banco tem 2 chave(s) estrangeira(s), cujos índices o Firebird 5 cria mais devagar com mais processos"},
        {"foreign keys, few processors", Database(2, 64, 876 * kMiB, keys), 1, false, "2 chave(s) estrangeira(s)"},
        {"many indexes, no foreign keys", Database(8, 64, 900 * kMiB, noKeys), 2, true,
         "sem chaves estrangeiras, os 120 índice(s) das 40 tabela(s) são criados em paralelo"},
        {"the share at the cap", Database(2, 64, 900 * kMiB, noKeys), 2, true, "120 índice(s)"},
        {"twelve processors' share", Database(12, 64, 900 * kMiB, noKeys), 2, true, "120 índice(s)"},
        {"MaxParallelWorkers at the cap", Database(8, 2, 900 * kMiB, noKeys), 2, true,
         "sem chaves estrangeiras, os 120 índice(s) das 40 tabela(s) são criados em paralelo"},
        {"MaxParallelWorkers as shipped", Database(8, 1, 900 * kMiB, noKeys), 1, false, "permite 1"},
        {"no indexes", Database(8, 64, 900 * kMiB, TRestoreShape{3, 0, 0}), 1, false,
         "o banco não tem índices a criar, e os dados chegam num único fluxo do backup"},
        {"small", Database(8, 64, 63 * kMiB, noKeys), 1, false,
         "banco de 63 MB: pequeno demais para ganhar com mais processos", false},
        {"just large enough", Database(8, 64, 64 * kMiB, noKeys), 2, true, "120 índice(s)"},
        {"a .fbk", fbk, 1, false, "o que um backup (.fbk) contém só se sabe depois de restaurado", false},
        {"check run", check, 1, false, "a análise prévia restaura só os metadados", false},
        {"foreign keys, ParallelWorkers raised", raised, 1, true, "2 chave(s) estrangeira(s)"},
        {"a .fbk, ParallelWorkers raised", raisedFbk, 1, true, "só se sabe depois de restaurado", false},
        {"shape not read", unread, 1, false,
         "a estrutura do banco de origem não foi lida (Statement failed, SQLSTATE = 08001)"},
    };
    for (const Case& c : cases) {
        const TRestoreWorkersChoice choice = ChooseRestoreWorkers(c.input);
        EXPECT_EQ(choice.Workers, c.workers) << c.name;
        EXPECT_EQ(choice.Explicit, c.explicitWorkers) << c.name;
        EXPECT_NE(choice.Reason.find(c.reason), std::string::npos) << c.name << ": " << choice.Reason;
        // Nowhere were more workers measured to help: no advice to allow more.
        EXPECT_EQ(choice.Reason.find("Aumente"), std::string::npos) << c.name;
        // The shape is read exactly where the choice depends on it.
        EXPECT_EQ(RestoreShapeMatters(c.input), c.shapeRead) << c.name;
    }
}

TEST(ParseRestoreShape, ReadsTheThreeCountsOfListOutput) {
    struct Case {
        const char* output;
        std::optional<TRestoreShape> shape;
    };
    const Case cases[] = {
        {"\r\nTABELAS                         4\r\nINDICES                         6\r\n"
         "CHAVES_ESTRANGEIRAS             2\r\n\r\n",
         TRestoreShape{4, 6, 2}},
        {"TABELAS 0\nINDICES 0\nCHAVES_ESTRANGEIRAS 0\n", TRestoreShape{0, 0, 0}},
        {"TABELAS 4\nINDICES 6\n", std::nullopt},
        {"TABELAS 4\nINDICES <null>\nCHAVES_ESTRANGEIRAS 0\n", std::nullopt},
        {"TABELAS 4\nINDICES_EXTRA 9\nCHAVES_ESTRANGEIRAS 0\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto shape = ParseRestoreShape(c.output);
        ASSERT_EQ(shape.has_value(), c.shape.has_value()) << c.output;
        if (!shape) continue;
        EXPECT_EQ(shape->Tables, c.shape->Tables) << c.output;
        EXPECT_EQ(shape->Indexes, c.shape->Indexes) << c.output;
        EXPECT_EQ(shape->ForeignKeys, c.shape->ForeignKeys) << c.output;
    }
}

}  // namespace
}  // namespace vellup
