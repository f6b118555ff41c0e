#include "engine/urestoreskips.h"

#include <gtest/gtest.h>

namespace vellup {
namespace {

TEST(NotRestoredObjects, EverySkippedObjectOfTheRestoreLogIsAFailedObject) {
    const std::string log =
        "gbak:    restoring trigger CLIENTE_BI\n"
        "gbak:    restoring trigger VERSAO_RELACOES\n"
        "gbak:Skipped trigger VERSAO_RELACOES on system table RDB$RELATIONS\r\n"
        "gbak:Skipped trigger AUDITORIA_CAMPOS on system table RDB$RELATION_FIELDS\n"
        "gbak:Skipped procedure SP_ANTIGA for an unknown reason\n"
        "gbak:finishing, closing, and going home\n";
    const std::vector<TObjectResult> objects = NotRestoredObjects(log);
    ASSERT_EQ(objects.size(), 3u);
    EXPECT_EQ(objects[0].Type, "TR");
    EXPECT_EQ(objects[0].Name, "VERSAO_RELACOES");
    EXPECT_FALSE(objects[0].Compiled);
    EXPECT_EQ(objects[0].Result, "não restaurado — trigger em tabela de sistema não é permitido no Firebird 5");
    EXPECT_EQ(objects[1].Name, "AUDITORIA_CAMPOS");
    // A refusal not known here keeps gbak's own words.
    EXPECT_EQ(objects[2].Type, "SP");
    EXPECT_EQ(objects[2].Name, "SP_ANTIGA");
    EXPECT_EQ(objects[2].Result, "não restaurado — Skipped procedure SP_ANTIGA for an unknown reason");

    EXPECT_TRUE(NotRestoredObjects("gbak:    restoring trigger CLIENTE_BI\ngbak:Skipped\n").empty());
}

}  // namespace
}  // namespace vellup
