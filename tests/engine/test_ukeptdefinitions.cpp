// Which failed objects the new database holds in their original definition:
// the query's output read back, and its texts.
#include "engine/ukeptdefinitions.h"

#include <gtest/gtest.h>

namespace vellup {
namespace {

TObjectResult Failed(const std::string& type, const std::string& name) {
    TObjectResult object;
    object.Type = type;
    object.Name = name;
    return object;
}

TEST(KeptDefinitions, TheQueryCoversTheObjectKindsThatCanBeStubsAndNamesThemAsLiterals) {
    EXPECT_EQ(KeptDefinitionsScript({Failed("FN", "SQRT"), Failed("CD", "T.C")}), "");
    const std::string script =
        KeptDefinitionsScript({Failed("FN", "SQRT"), Failed("SP", "SP_D'Ávila"), Failed("VW", "Relatório \"Mensal\""),
                               Failed("CC", "RDB$7 (CLIENTE.RAIZ)"), Failed("TR", "TR_A")});
    for (const char* part : {"i = 1;", "rdb$procedure_name = 'SP_D''Ávila'", "i = 2;",
                             "'select first 1 1 from \"Relatório \"\"Mensal\"\"\"'", "i = 3;",
                             "f.rdb$field_name = 'RDB$7'", "i = 4;", "t.rdb$trigger_name = 'TR_A'"}) {
        EXPECT_NE(script.find(part), std::string::npos) << part << "\n" << script;
    }
    EXPECT_EQ(script.find("i = 0;"), std::string::npos) << "no functions";
}

TEST(KeptDefinitions, EachRowGivesItsObjectsState) {
    const std::string output =
        "\nI                               1\nESTADO                          STUB\n\n"
        "I                               2\nESTADO                          ATIVA\n\n"
        "I                               4\nESTADO                          INVALIDA\n";
    const std::map<size_t, TKeptDefinition> expected = {
        {1, TKeptDefinition::kdStub}, {2, TKeptDefinition::kdActive}, {4, TKeptDefinition::kdInvalid}};
    EXPECT_EQ(ParseKeptDefinitions(output), expected);
    EXPECT_EQ(KeptDefinitionText(TKeptDefinition::kdActive), "mantém a definição original, que continua ativa");
    EXPECT_EQ(KeptDefinitionText(TKeptDefinition::kdInvalid), "mantém a definição original, que está inválida");
    EXPECT_EQ(KeptDefinitionText(TKeptDefinition::kdStub), "");
}

}  // namespace
}  // namespace vellup
