// The databases.conf syntax: reading a server's file by the rules of
// Firebird's own parser, the alias and the entry of a new database, and
// what adding it to a file comes to.
#include "engine/udatabasesconf.h"

#include <gtest/gtest.h>

namespace vellup {
namespace {

constexpr const char* kDatabase = "/dados/Loja Ção #1 {x}/VENDAS_fb5.fdb";

bool SameText(const std::string& existing, const std::string& wanted) {
    return existing == wanted;
}

TEST(DatabasesConfAlias, IsAPlainIdentifierMadeFromTheFileName) {
    const std::pair<const char*, const char*> cases[] = {
        {"/dados/VENDAS_fb5.fdb", "VENDAS_fb5"},
        {"/dados/Loja São João.fdb", "Loja_Sao_Joao"},
        {"/dados/Ação Çedilha ÑÜ.FDB", "Acao_Cedilha_NU"},
        {"/dados/a=b{c}#d\"e.fdb", "a_b_c_d_e"},
        {"/dados/linha\nquebrada.fdb", "linha_quebrada"},
        {"/dados/ -x- .fdb", "x"},
        {"/dados/###.fdb", "banco"},
        {"/dados/日本.fdb", "banco"},
        {"/dados/include.fdb", "include_banco"},
        {"/dados/sem_extensao", "sem_extensao"},
        {"/dados/.fdb", "fdb"},
    };
    for (const auto& [path, alias] : cases) EXPECT_EQ(DatabaseAlias(path), alias) << path;
    EXPECT_EQ(DatabaseAlias("/d/" + std::string(80, 'x') + ".fdb"), std::string(63, 'x'));
}

TEST(DatabasesConfEntry, QuotesThePathAndDoublesItsBraces) {
    EXPECT_EQ(DatabasesConfEntryLines("VENDAS_fb5", kDatabase, "2.5"),
              (TStringList{"VENDAS_fb5 = \"/dados/Loja Ção #1 {{x}}/VENDAS_fb5.fdb\"", "{",
                           "\tDataTypeCompatibility = 2.5", "}"}));
    EXPECT_EQ(DatabasesConfEntryLines("a", "/x/a.fdb", ""), TStringList{"a = \"/x/a.fdb\""});
    EXPECT_EQ(DatabasesConfEntryLines("a", "/x/a.fdb", "3.0", false), TStringList{"a = \"/x/a.fdb\""});

    // Read back by the server's rules, the entry gives the path and the setting.
    const TStringList lines = DatabasesConfEntryLines("VENDAS_fb5", kDatabase, "3.0");
    const TDatabasesConf conf = ParseDatabasesConf(JoinStrings(lines, "\n"));
    ASSERT_EQ(conf.Problem, "");
    ASSERT_EQ(conf.Entries.size(), 1u);
    EXPECT_EQ(conf.Entries[0].Alias, "VENDAS_fb5");
    EXPECT_EQ(conf.Entries[0].Path, kDatabase);
    EXPECT_EQ(conf.Entries[0].DataTypeCompatibility, "3.0");
}

TEST(DatabasesConfEntry, APathTheFileCannotHoldIsNamedWithTheReason) {
    const std::pair<const char*, const char*> cases[] = {
        {"relativo/x.fdb", "não é um caminho completo"},
        {"/x/a\"b.fdb", "aspas duplas"},
        {"/x/a\nb.fdb", "quebra de linha"},
        {"/x/a\tb.fdb", "caractere de controle"},
        {"/x/$(root)/a.fdb", "macro"},
    };
    for (const auto& [path, reason] : cases) {
        EXPECT_NE(DatabasesConfPathProblem(path).find(reason), std::string::npos) << path;
    }
    for (const char* path : {kDatabase, "C:\\Dados\\Loja\\VENDAS.FDB", "C:/Dados/x.fdb", "\\\\servidor\\d\\x.fdb",
                             "/x/preço $ (1).fdb"}) {
        EXPECT_EQ(DatabasesConfPathProblem(path), "") << path;
    }
}

TEST(DatabasesConfParse, ReadsEntriesAndBlocksAsTheServerDoes) {
    const std::string text =
        "# Comentário: alias = nada\r\n"
        "\r\n"
        "employee.fdb = $(dir_sampleDb)/employee.fdb\r\n"
        "security.db = $(dir_secDb)/security5.fdb\r\n"
        "{\r\n"
        "\tRemoteAccess = false   # comentário\r\n"
        "\tDataTypeCompatibility = 3.0\r\n"
        "}\r\n"
        "  Loja = \"/dados/Loja #1/{{a}}.fdb\"   # o '#' entre aspas é do caminho\r\n"
        "mesma_linha = /dados/x.fdb {\r\n"
        "  DataTypeCompatibility = \"2.5\"\r\n"
        "  Aninhado = 1 {\r\n"
        "    DataTypeCompatibility = 9.9\r\n"
        "  }\r\n"
        "}\r\n"
        "fecha = /dados/y.fdb\r\n"
        "{\r\n"
        "  DataTypeCompatibility = 2.5 }\r\n"
        "sem_valor\r\n";
    const TDatabasesConf conf = ParseDatabasesConf(text);
    ASSERT_EQ(conf.Problem, "");
    EXPECT_EQ(conf.IncludeLine, 0);
    ASSERT_EQ(conf.Entries.size(), 6u);
    const auto& e = conf.Entries;
    EXPECT_EQ(e[0].Alias, "employee.fdb");
    EXPECT_EQ(e[0].Path, "$(dir_sampleDb)/employee.fdb");
    EXPECT_FALSE(e[0].HasBlock);
    EXPECT_EQ(e[1].Alias, "security.db");
    EXPECT_TRUE(e[1].HasBlock);
    EXPECT_EQ(e[1].DataTypeCompatibility, "3.0");
    EXPECT_EQ(e[1].Line, 4);
    EXPECT_EQ(e[2].Alias, "Loja");
    EXPECT_EQ(e[2].Path, "/dados/Loja #1/{a}.fdb");
    EXPECT_EQ(e[3].Alias, "mesma_linha");
    EXPECT_EQ(e[3].Path, "/dados/x.fdb");
    EXPECT_EQ(e[3].DataTypeCompatibility, "2.5");
    EXPECT_EQ(e[4].Alias, "fecha");
    EXPECT_EQ(e[4].DataTypeCompatibility, "2.5");
    EXPECT_EQ(e[5].Alias, "sem_valor");
    EXPECT_EQ(e[5].Path, "");
}

TEST(DatabasesConfParse, NamesTheLineTheServerWouldRefuse) {
    const std::pair<const char*, const char*> cases[] = {
        {"a = /x.fdb\nb = \"/y.fdb\n", "linha 2: aspas sem fechamento"},
        {"a = /x.fdb\n\"b\" = /y.fdb\n", "linha 2: aspas antes"},
        {"a = \"/x.fdb\" lixo\n", "linha 1: texto depois do valor"},
        {"a = /x.fdb\n}\n", "linha 2: \"}\" sem bloco"},
        {"{\nDataTypeCompatibility = 2.5\n}\n", "linha 1: bloco"},
        {"a = /x.fdb\n{\nDataTypeCompatibility = 2.5\n", "linha 2: falta o \"}\""},
        {"a = $(nada)/x.fdb\n", "linha 1: macro desconhecida $(nada)"},
        {"a = $(root/x.fdb\n", "linha 1: \"$(\" sem"},
        {"= /x.fdb\n", "linha 1: \"=\" sem nome"},
    };
    for (const auto& [text, problem] : cases) {
        const TDatabasesConf conf = ParseDatabasesConf(text);
        EXPECT_TRUE(conf.Problem.starts_with(problem)) << text << " -> " << conf.Problem;
    }
    EXPECT_EQ(ParseDatabasesConf("a = /x.fdb\ninclude  $(dir_conf)/outros.conf\n").IncludeLine, 2);
    EXPECT_EQ(ParseDatabasesConf("include_x = /x.fdb\n").IncludeLine, 0);
}

struct TPlanCase {
    const char* Name;
    const char* Text;
    const char* Compatibility;
    TConfEntryAction Action;
    bool WithBlock;
    const char* MessagePart;  // empty: no message
};

TEST(DatabasesConfPlan, AddsOnlyWhatCannotBreakOrContradictTheFile) {
    using enum TConfEntryAction;
    const std::string mine = "\"/dados/VENDAS_fb5.fdb\"";
    const TPlanCase cases[] = {
        {"empty file", "", "2.5", ceAppend, true, ""},
        {"no compatibility", "", "", ceAppend, false, ""},
        {"other databases", "x = /dados/x.fdb\n{\nDataTypeCompatibility = 3.0\n}\n", "2.5", ceAppend, true, ""},
        {"already there", "VENDAS_fb5 = /dados/VENDAS_fb5.fdb\n{\n  DataTypeCompatibility = 2.5\n}\n", "2.5",
         ceAlreadyThere, true, "já aponta para este banco (linha 1) com DataTypeCompatibility = 2.5"},
        {"there without block, none asked", "VENDAS_fb5 = /dados/VENDAS_fb5.fdb\n", "", ceAlreadyThere, true,
         "sem DataTypeCompatibility"},
        {"there without block", "VENDAS_fb5 = /dados/VENDAS_fb5.fdb\n", "2.5", ceRefused, true, "mas sem bloco"},
        {"there with another", "vendas_FB5 = /dados/VENDAS_fb5.fdb\n{\nDataTypeCompatibility = 3.0\n}\n", "2.5",
         ceRefused, true, "mas com DataTypeCompatibility = 3.0"},
        {"taken", "VENDAS_fb5 = /outro/VENDAS_fb5.fdb\n", "2.5", ceRefused, true,
         "o apelido VENDAS_fb5 já existe no databases.conf (linha 1) para outro banco: /outro/VENDAS_fb5.fdb"},
        {"taken in other case", "vendas_fb5 = /outro/VENDAS_fb5.fdb\n", "2.5", ceRefused, true, "para outro banco"},
        {"block under another alias", "VENDAS = /dados/VENDAS_fb5.fdb\n{\nDataTypeCompatibility = 2.5\n}\n", "2.5",
         ceAppend, false, "o bloco do apelido VENDAS (linha 1)"},
        {"another block differs", "VENDAS = /dados/VENDAS_fb5.fdb\n{\nDataTypeCompatibility = 3.0\n}\n", "2.5",
         ceRefused, true, "não aceita um segundo bloco"},
        {"another alias without block", "VENDAS = /dados/VENDAS_fb5.fdb\n", "2.5", ceAppend, true, ""},
        {"include", "include outros.conf\n", "2.5", ceRefused, true, "inclui outros arquivos (include, linha 1)"},
        {"bad file", "VENDAS = \"/x\n", "2.5", ceRefused, true, "não leria o databases.conf como está (linha 1"},
    };
    for (const TPlanCase& c : cases) {
        const TConfEntryPlan plan = PlanDatabasesConfEntry(ParseDatabasesConf(c.Text), "VENDAS_fb5",
                                                           "/dados/VENDAS_fb5.fdb", c.Compatibility, SameText);
        EXPECT_EQ(plan.Action, c.Action) << c.Name << ": " << plan.Message;
        if (c.Action == ceAppend) {
            EXPECT_EQ(plan.WithBlock, c.WithBlock) << c.Name;
        }
        if (std::string(c.MessagePart).empty()) {
            EXPECT_EQ(plan.Message, "") << c.Name;
        } else {
            EXPECT_NE(plan.Message.find(c.MessagePart), std::string::npos) << c.Name << ": " << plan.Message;
        }
    }
}

TEST(DatabasesConfAppend, KeepsEveryByteAndTheFilesLineEnds) {
    const TStringList lines = {"# nota", "a = \"/x.fdb\""};
    const std::tuple<const char*, std::string, std::string> cases[] = {
        {"empty", "", "# nota\na = \"/x.fdb\"\n"},
        {"LF", "x = /y.fdb\n", "x = /y.fdb\n\n# nota\na = \"/x.fdb\"\n"},
        {"CRLF", "# c\r\nx = /y.fdb\r\n", "# c\r\nx = /y.fdb\r\n\r\n# nota\r\na = \"/x.fdb\"\r\n"},
        {"no final line feed", "x = /y.fdb", "x = /y.fdb\n\n# nota\na = \"/x.fdb\"\n"},
        {"no final CRLF", "# c\r\nx = /y.fdb", "# c\r\nx = /y.fdb\r\n\r\n# nota\r\na = \"/x.fdb\"\r\n"},
        {"ends with an empty line", "x = /y.fdb\n\n", "x = /y.fdb\n\n# nota\na = \"/x.fdb\"\n"},
        {"a blank last line", "x = /y.fdb\n  \t", "x = /y.fdb\n  \t\n# nota\na = \"/x.fdb\"\n"},
    };
    for (const auto& [name, text, expected] : cases) {
        EXPECT_EQ(AppendDatabasesConfLines(text, lines, "\n"), expected) << name;
    }
    EXPECT_EQ(AppendDatabasesConfLines("", lines, "\r\n"), "# nota\r\na = \"/x.fdb\"\r\n");
}

}  // namespace
}  // namespace vellup
