// The placeholders of legacy functions left in a new database, read from
// isql's output and made failed objects of the per-object result.
#include "engine/uplaceholdercheck.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "common/ustrutil.h"

namespace vellup {

// Found by the printer through the type's namespace.
void PrintTo(const TPlaceholderCall& call, std::ostream* out) {
    *out << call.Function << " <- " << call.CallerType << " " << call.CallerName;
}

namespace {

std::string B64(const std::string& text) {
    return Base64Encode(text);
}

TEST(PlaceholderCalls, ListModeLinesGiveEachCallerAsTheObjectTableNamesIt) {
    // As isql prints them in list mode: the column's name first.
    const std::string column = "P                               ";
    const std::string output = "\n" + column + "#PH# " + B64("SQRT") + " CC " + B64("RDB$7") + " " + B64("CLIENTE") +
                               "." + B64("RAIZ_TEXTO") + "\n" + column + "#PH# " + B64("SQRT") + " VW " +
                               B64("Relatório\n\"Mensal\"") + " -\n" + column + "#PH# " + B64("LOG10") + " CHECK " +
                               B64("CK_TAMANHO") + " " + B64("Cliente Ação") + "\n" + column + "#PH# " + B64("LN") +
                               " - - -\n";
    const std::vector<TPlaceholderCall> calls = ParsePlaceholderCalls(output);
    const std::vector<TPlaceholderCall> expected = {
        {"SQRT", "CC", "RDB$7 (CLIENTE.RAIZ_TEXTO)"},
        {"SQRT", "VW", "Relatório\n\"Mensal\""},
        {"LOG10", "CHECK", "CK_TAMANHO (Cliente Ação)"},
        {"LN", "", ""},
    };
    EXPECT_EQ(calls, expected);
    EXPECT_TRUE(ParsePlaceholderCalls("\n").empty());
}

TEST(PlaceholderCalls, ALineThatDoesNotDecodeIsRefused) {
    for (const std::string line : {"#PH# U1FSVA== CC", "#PH# !!! - - -", "#PH# U1FSVA== CC UkRCJDc= semponto",
                                   "#PH# U1FSVA== CHECK UkRCJDc= UkRCJDc=.UkRCJDc="}) {
        SCOPED_TRACE(line);
        EXPECT_THROW(ParsePlaceholderCalls("P " + line + "\n"), std::runtime_error);
    }
}

TEST(PlaceholderCalls, ThePlaceholderAndItsCallersAreFailedObjectsAndAMissingCallerIsAdded) {
    TObjectResult sqrt;
    sqrt.Type = "FN";
    sqrt.Name = "SQRT";
    sqrt.Compiled = true;
    sqrt.Result = "OK";
    TObjectResult column = sqrt;
    column.Type = "CC";
    column.Name = "RDB$7 (CLIENTE.RAIZ_TEXTO)";
    TObjectResult other = sqrt;
    other.Type = "SP";
    other.Name = "SP_OUTRA";
    std::vector<TObjectResult> objects = {sqrt, column, other};

    const std::vector<std::string> texts = MarkPlaceholderCalls({{"SQRT", "CC", "RDB$7 (CLIENTE.RAIZ_TEXTO)"},
                                                                 {"SQRT", "TR", "TR_CLIENTE"},
                                                                 {"SQRT", "CHECK", "CK_CLIENTE (CLIENTE)"},
                                                                 {"LN", "", ""}},
                                                                objects);
    EXPECT_EQ(texts,
              (std::vector<std::string>{"FN SQRT: declaração provisória de ib_udf não removida; chamada por: CC RDB$7 "
                                        "(CLIENTE.RAIZ_TEXTO), TR TR_CLIENTE, CHECK CK_CLIENTE (CLIENTE)",
                                        "FN LN: declaração provisória de ib_udf não removida"}));
    ASSERT_EQ(objects.size(), 5u);
    EXPECT_FALSE(objects[0].Compiled);
    EXPECT_EQ(objects[0].Result,
              "#ERRO#: declaração provisória de ib_udf não removida; chamada por: CC RDB$7 "
              "(CLIENTE.RAIZ_TEXTO), TR TR_CLIENTE, CHECK CK_CLIENTE (CLIENTE)");
    EXPECT_FALSE(objects[1].Compiled);
    EXPECT_EQ(objects[1].Result,
              "#ERRO#: chama a declaração provisória de SQRT (ib_udf), que não foi removida: cada chamada falha");
    EXPECT_TRUE(objects[2].Compiled);
    EXPECT_EQ(objects[3].Type + " " + objects[3].Name, "TR TR_CLIENTE");
    EXPECT_FALSE(objects[3].Compiled);
    EXPECT_EQ(objects[4].Type + " " + objects[4].Name, "FN LN");
    EXPECT_FALSE(objects[4].Compiled);
}

}  // namespace
}  // namespace vellup
