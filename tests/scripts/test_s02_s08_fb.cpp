// The external-function scripts S02 (conversion) and S08 (clean-up) against
// databases restored from the legacy side into the target, with the real
// Firebird tools of the test environment, in dialect 1 and in dialect 3.
#include <gtest/gtest.h>

#include <algorithm>

#include <filesystem>
#include <map>
#include <memory>
#include <sstream>

#include "common/ustrutil.h"
#include "engine/umigrator.h"
#include "firebird/uprocess.h"
#include "scripts/usqlscripts.h"
#include "support/ufirebirdenv.h"
#include "support/utestsupport.h"

namespace vellup {
namespace {

namespace fs = std::filesystem;
using test::TargetSql;
using test::TargetTool;
using test::TTempDir;

// Function name -> library ("" for a function without one).
using TFunctions = std::map<std::string, std::string>;

// The names S02 redefines, and the functions it adds on udf_compat for
// ISLEAPYEAR, DOW and SDOW.
constexpr const char* kReplacedNames =
    "DIV FRAC UDF_FRAC DOW SDOW GETEXACTTIMESTAMPUTC ISLEAPYEAR LTRIM RTRIM SUBSTR SUBSTRLEN STRLEN INVL I64NVL "
    "DNVL SNVL INULLIF DNULLIF I64NULLIF SNULLIF SRIGHT ADDDAY ADDDAY2 ADDWEEK ADDMONTH ADDYEAR ADDMILLISECOND "
    "ADDSECOND ADDMINUTE ADDHOUR TRUNCATE I64TRUNCATE ROUND I64ROUND DPOWER STRING2BLOB GETEXACTTIMESTAMP "
    "BOOLEANISLEAPYEAR UDFCOMPATDOW UDFCOMPATSDOW";

TFunctions ConvertedFunctions() {
    TFunctions functions;
    std::istringstream names(kReplacedNames);
    for (std::string name; names >> name;) functions[name] = "";
    // ib_udf's functions under built-in names keep functions of their names,
    // the library named in any letter case.
    functions["LPAD"] = "";
    functions["RPAD"] = "";
    // Neither library is a standard one to the clean-up, whatever the letter case says.
    functions["DIGITO_VERIFICADOR"] = "minhalib";
    functions["MAIUSCULAS"] = "IB_UDF";
    return functions;
}

// One isql run the way the program runs an internal script.
TCommandOutcome RunScript(const std::string& database, const std::string& resource) {
    TTempDir dir;
    const std::string file = dir.File(LowerCase(resource) + ".sys");
    test::WriteFileBytes(file, LoadScriptResource(resource));
    TProcessRunner runner;
    TCommandOutcome outcome;
    runner.Run({{TargetTool("isql"), "-q", "-pag", "10000", "-nod", "-i", file, "-user", "SYSDBA", database}, ""},
               "utf8", outcome);
    return outcome;
}

void ExpectScriptSucceeded(const TCommandOutcome& outcome) {
    EXPECT_EQ(outcome.Output.find("#ERRO#"), std::string::npos) << outcome.Output;
    EXPECT_EQ(Trim(outcome.ErrorOutput), "");
    EXPECT_EQ(Trim(outcome.Output), "") << "the script printed on success";
}

TFunctions Functions(const std::string& database) {
    const std::string output =
        TargetSql(database,
                  "select trim(rdb$function_name) || ':' || coalesce(rdb$module_name, '') as f from rdb$functions "
                  "where rdb$system_flag = 0;");
    TFunctions functions;
    for (const std::string& line : SplitLines(output)) {
        if (line.rfind("F ", 0) != 0) continue;
        const std::string row = Trim(line.substr(2));
        const size_t colon = row.rfind(':');
        functions[row.substr(0, colon)] = row.substr(colon + 1);
    }
    return functions;
}

std::string Metadata(const std::string& database) {
    TProcessRunner runner;
    TCommandOutcome outcome;
    runner.Run({{TargetTool("isql"), "-x", "-user", "SYSDBA", database}, ""}, "utf8", outcome);
    EXPECT_EQ(outcome.ExitCode, 0) << outcome.ErrorOutput;
    return outcome.Output;
}

// Restored target databases are made once per run and copied for each test.
class UdfScriptsTest : public ::testing::TestWithParam<int> {
protected:
    static void TearDownTestSuite() { Shared.reset(); }

    void SetUp() override {
        ASSERT_FALSE(test::FirebirdBaseFolder().empty());
        if (!Shared) Shared = std::make_unique<TTempDir>();
    }

    // A copy of the restored database made from the fixtures, in the dialect of the test.
    std::string Restored(const std::string& name, const TStringList& fixtures) {
        const std::string restored = Shared->File(name + "_fb5.fdb");
        if (!fs::exists(restored)) {
            const std::string legacy = Shared->File(name + ".fdb");
            test::CreateLegacyDatabase(legacy, "WIN1252", fixtures);
            // Under its final name only once whole, so that a failed restore is not reused.
            test::RestoreLegacyToTarget(legacy, restored + ".part");
            fs::rename(restored + ".part", restored);
        }
        const std::string copy = Dir.File(name + ".fdb");
        fs::copy_file(restored, copy);
        if (GetParam() == 3) {
            TProcessRunner runner;
            TCommandOutcome outcome;
            runner.Run({{TargetTool("gfix"), "-sql_dialect", "3", "-user", "SYSDBA", copy}, ""}, "utf8", outcome);
            EXPECT_EQ(outcome.ExitCode, 0) << outcome.ErrorOutput;
        }
        EXPECT_EQ(test::ListValue(TargetSql(copy, "select mon$sql_dialect as d from mon$database;"), "D"),
                  std::to_string(GetParam()));
        return copy;
    }

    // udf.sql declares SUBSTR, LTRIM, RTRIM, STRLEN and DIV and calls the first four
    // from a view, a trigger and a procedure; udf_conversion.sql declares the rest.
    std::string WithUdfs() { return Restored("udfs", {"tables.sql", "udf.sql", "udf_conversion.sql", "data.sql"}); }

    static inline std::unique_ptr<TTempDir> Shared;
    TTempDir Dir;
};

INSTANTIATE_TEST_SUITE_P(Dialects, UdfScriptsTest, ::testing::Values(1, 3),
                         [](const ::testing::TestParamInfo<int>& dialect) {
                             return "Dialect" + std::to_string(dialect.param);
                         });

TEST_P(UdfScriptsTest, S02GivesEveryReplacedFunctionItsNativeBehaviourAndRevivesItsCallers) {
    const std::string db = WithUdfs();
    // The target cannot load the old libraries: before S02 the callers fail.
    EXPECT_THROW(TargetSql(db, "select * from v_cliente_inicial;"), std::runtime_error);

    ExpectScriptSucceeded(RunScript(db, "S02"));

    // Results that read alike in both dialects (dialect 1 keeps numeric(18) as a
    // double and writes time stamps its own way: those are compared in SQL,
    // and on a mismatch the column shows what the function gave).
    const auto timeIs = [](const std::string& expr, const std::string& expected) {
        return std::make_pair(
            "iif(" + expr + " = timestamp '" + expected + "', 'same', cast(" + expr + " as varchar(30)))",
            std::string("same"));
    };
    const std::vector<std::pair<std::string, std::string>> calls = {
        {"substr('abcdef', 2, 4)", "bcd"},
        {"'[' || substr('abcdef', 4, 2) || ']'", "[]"},  // vto < vfrom
        {"'[' || ltrim('  x ') || ']'", "[x ]"},
        {"'[' || rtrim(' x  ') || ']'", "[ x]"},
        {"strlen('abc')", "3"},
        {"substrlen('abcdef', 2, 3)", "bcd"},
        {"div(7, 2)", "3.000000000000000"},
        {"frac(2.25)", "0.2500000000000000"},
        {"udf_frac(3.5)", "0.5000000000000000"},
        {"isleapyear('2024-02-29')", "1"},
        {"isleapyear('2023-02-28')", "0"},
        {"dow('2024-02-29')", "Thursday"},
        {"sdow('2024-02-29')", "Thu"},
        {"invl(null, 5)", "5"},
        {"cast(i64nvl(null, 7) as integer)", "7"},
        {"dnvl(null, 1.5)", "1.500000000000000"},
        {"snvl(null, 'z')", "z"},
        {"inullif(3, 3)", "<null>"},
        {"dnullif(1.5, 2.5)", "1.500000000000000"},
        {"cast(i64nullif(4, 5) as integer)", "4"},
        {"snullif('a', 'a')", "<null>"},
        {"sright('abcdef', 2)", "ef"},  // declared from a library of the database's own
        timeIs("addday('2024-02-28 10:00:00', 2)", "2024-03-01 10:00:00.0000"),
        timeIs("addday2('2024-02-28 10:00:00', 1)", "2024-02-29 10:00:00.0000"),
        timeIs("addweek('2024-01-01', 1)", "2024-01-08 00:00:00.0000"),
        timeIs("addmonth('2024-01-31', 1)", "2024-02-29 00:00:00.0000"),
        timeIs("addyear('2024-02-29', 1)", "2025-03-01 00:00:00.0000"),  // as fbudf did
        timeIs("addmillisecond('2024-01-01', 1500)", "2024-01-01 00:00:01.5000"),
        timeIs("addsecond('2024-01-01', 61)", "2024-01-01 00:01:01.0000"),
        timeIs("addminute('2024-01-01', 61)", "2024-01-01 01:01:00.0000"),
        timeIs("addhour('2024-01-01', 25)", "2024-01-02 01:00:00.0000"),
        {"truncate(2.7)", "2"},
        {"round(2.5)", "3"},
        {"cast(i64truncate(2.7) as integer)", "2"},
        {"cast(i64round(-2.5) as integer)", "-2"},  // halves up, as fbudf did
        {"dpower(2, 10)", "1024.000000000000"},
        {"cast(string2blob('texto') as varchar(10))", "texto"},
        {"iif(getexacttimestamp() between localtimestamp - 1 and localtimestamp + 1, 'ok', 'far')", "ok"},
        {"iif(getexacttimestamputc() between localtimestamp - 1 and localtimestamp + 1, 'ok', 'far')", "ok"},
    };
    std::string select;
    for (size_t i = 0; i < calls.size(); ++i) {
        select += (i == 0 ? "select " : ", ") + calls[i].first + " as c" + std::to_string(i);
    }
    const std::string values = TargetSql(db, select + " from rdb$database;");
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(test::ListValue(values, "C" + std::to_string(i)), calls[i].second) << calls[i].first;
    }

    // The view, procedure and trigger compiled against the old declarations.
    const std::string callers = TargetSql(db,
                                          "select inicial from v_cliente_inicial where id = 2;\n"
                                          "select tamanho from sp_tamanho_nome(1);\n"
                                          "select dia, bissexto, fracao from v_udf_convertidas;\n"
                                          "insert into cliente (id, nome) values (9, '  Novo  ');\n"
                                          "select '[' || nome || ']' as nome from cliente where id = 9;");
    EXPECT_EQ(test::ListValue(callers, "INICIAL"), "J");
    EXPECT_EQ(test::ListValue(callers, "TAMANHO"), "9");  // 'Ana Souza'
    EXPECT_EQ(test::ListValue(callers, "DIA"), "Thursday");
    EXPECT_EQ(test::ListValue(callers, "BISSEXTO"), "1");
    EXPECT_EQ(test::ListValue(callers, "FRACAO"), "0.2500000000000000");
    EXPECT_EQ(test::ListValue(callers, "NOME"), "[Novo]");

    // Converted by name whatever the library; a declaration without a
    // replacement keeps its library until S08.
    TFunctions expected = ConvertedFunctions();
    expected["UDF_LOWER"] = "ib_udf";
    EXPECT_EQ(Functions(db), expected);
    const std::string padded =
        TargetSql(db, "select lpad('abc', 6, '*') as l, rpad('abcdef', 3, '*') as r from rdb$database;");
    EXPECT_EQ(test::ListValue(padded, "L"), "***abc");
    EXPECT_EQ(test::ListValue(padded, "R"), "abc");
}

TEST_P(UdfScriptsTest, S08DropsOnlyTheStandardDeclarationsWithoutAReplacement) {
    const std::string db = WithUdfs();
    ExpectScriptSucceeded(RunScript(db, "S02"));
    if (GetParam() == 3) {
        // Names only dialect 3 can hold: written bare, the first would drop
        // DIGITO_VERIFICADOR of the database's own library.
        TargetSql(db,
                  "declare external function \"DIGITO_VERIFICADOR -- x\" cstring(255) returns cstring(255) free_it "
                  "entry_point 'IB_UDF_lower' module_name 'ib_udf';\n"
                  "declare external function \"lpad \"\"2\"\"\" cstring(255) returns cstring(255) free_it "
                  "entry_point 'IB_UDF_lower' module_name 'ib_udf';");
        ASSERT_EQ(Functions(db).count("lpad \"2\""), 1u);
    }

    const TCommandOutcome cleanup = RunScript(db, "S08");
    EXPECT_EQ(cleanup.Output.find("#ERRO#"), std::string::npos) << cleanup.Output;
    EXPECT_EQ(Trim(cleanup.ErrorOutput), "");
    // It names every declaration it dropped, and prints nothing else.
    TStringList removed = RemovedDeclarations(cleanup.Output);
    std::sort(removed.begin(), removed.end());
    const TStringList expectedRemoved =
        GetParam() == 3 ? TStringList{"DIGITO_VERIFICADOR -- x", "UDF_LOWER", "lpad \"2\""} : TStringList{"UDF_LOWER"};
    EXPECT_EQ(removed, expectedRemoved);
    EXPECT_EQ(SplitLines(Trim(cleanup.Output)).size(), removed.size()) << cleanup.Output;

    // UDF_LOWER and the odd names are gone; FRAC, no longer from ib_udf, stays
    // although its name is not one of those kept.
    EXPECT_EQ(Functions(db), ConvertedFunctions());
    const std::string values = TargetSql(db, "select fracao, substr('abcdef', 2, 4) as s from v_udf_convertidas;");
    EXPECT_EQ(test::ListValue(values, "FRACAO"), "0.2500000000000000");
    EXPECT_EQ(test::ListValue(values, "S"), "bcd");
}

TEST_P(UdfScriptsTest, S08NamesADeclarationStillInUseWithItsCallerAndDropsTheOthers) {
    // Without S02, FRAC still comes from ib_udf, and a view calls it.
    const std::string db = WithUdfs();
    TFunctions expected = Functions(db);
    ASSERT_EQ(expected.at("FRAC"), "ib_udf");

    const TCommandOutcome outcome = RunScript(db, "S08");
    EXPECT_EQ(Trim(outcome.ErrorOutput), "");
    EXPECT_TRUE(
        ContainsText(outcome.Output, "#ERRO# Funcao externa FRAC nao removida; usada por: VW V_UDF_CONVERTIDAS"))
        << outcome.Output;
    EXPECT_FALSE(IsqlOutputOk(outcome));
    // The unused declarations without a kept name went all the same.
    expected.erase("LPAD");
    expected.erase("UDF_LOWER");
    EXPECT_EQ(Functions(db), expected);
}

TEST_P(UdfScriptsTest, ADatabaseWithoutExternalFunctionsIsLeftAsItWas) {
    const std::string db = Restored("plain", {"tables.sql", "data.sql"});
    // A function without a library bearing a replaced name is not S02's business.
    TargetSql(db,
              "set term ^ ;\n"
              "create function substr (val varchar(10), vfrom smallint, vto smallint) returns varchar(10) as\n"
              "begin return 'psql'; end^\n"
              "set term ; ^");
    const std::string before = Metadata(db);
    ASSERT_NE(before.find("SUBSTR"), std::string::npos) << before;

    ExpectScriptSucceeded(RunScript(db, "S02"));
    ExpectScriptSucceeded(RunScript(db, "S08"));

    EXPECT_EQ(Metadata(db), before);
    EXPECT_EQ(test::ListValue(TargetSql(db, "select substr('abc', 1, 2) as s from rdb$database;"), "S"), "psql");
}

}  // namespace
}  // namespace vellup
