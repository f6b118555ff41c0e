// The migration schema (S03) and the scripts that identify the code objects
// (S05, S06) and disable their dependencies (S07), run with the real Firebird
// tools against databases restored from the legacy side into the target.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include "common/ustrutil.h"
#include "config/uconfig.h"
#include "engine/umigrator.h"
#include "firebird/uprocess.h"
#include "scripts/usqlscripts.h"
#include "support/ufirebirdenv.h"
#include "support/utestsupport.h"

namespace vellup {
namespace {

namespace fs = std::filesystem;
using test::ListValue;
using test::TargetSql;
using test::TargetTool;
using test::TTempDir;

// The search resumes after the inserted text, so a replacement that contains the searched text is
// not matched again. Quoted depends on this: it turns ' into '', and a rescan from the same
// position would double the quotes without end. The searched text must not be empty, because an
// empty text matches at every position.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// The script as the program runs it, with the job's character set filled in
// (what S01 finds on the target: UTF8 / UTF8).
std::string Script(const std::string& fileName, bool migrated = false, bool quotes = false) {
    TSettings settings;
    // These two flags select the variant of the script text that GetSystemScripts builds; every
    // other setting keeps its default.
    settings.UpgradeDialect = migrated;
    settings.ReplaceDoubleQuotes = quotes;
    for (const TSystemScript& script : GetSystemScripts(settings)) {
        // The comparison is exact and case-sensitive, so callers have to write the names in lower
        // case, as in "s03.sys".
        if (script.FileName != fileName) continue;
        std::string text = ReplaceAll(script.Text, "<charset>", "UTF8");
        return ReplaceAll(text, "<collate>", "UTF8");
    }
    // A misspelt name throws here. Returning an empty text instead would make isql run nothing,
    // and ExpectOk would pass.
    throw std::runtime_error("no script " + fileName);
}

// Runs a script as the program does on these WIN1252 databases: connected
// with the database's own character set, so accented code round-trips.
TCommandOutcome RunText(const std::string& database, const std::string& text) {
    TTempDir dir;
    const std::string file = dir.File("script.sys");
    test::WriteFileBytes(file, text);
    TProcessRunner runner;
    TCommandOutcome outcome;
    runner.Run(
        {{TargetTool("isql"), "-q", "-ch", "WIN1252", "-pag", "10000", "-nod", "-i", file, "-user", "SYSDBA", database},
         ""},
        "cp1252", outcome);
    return outcome;
}

// A script can fail in two ways: it catches the error itself and prints a line with #ERRO#, or
// isql writes the error to the error stream. Both must be absent. These are EXPECT checks, so a
// test goes on after a failure and may report later ones that follow from it. The output is cut to
// 4000 characters to keep the message readable.
void ExpectOk(const TCommandOutcome& outcome, const std::string& what) {
    EXPECT_EQ(outcome.Output.find("#ERRO#"), std::string::npos) << what << ":\n" << outcome.Output.substr(0, 4000);
    EXPECT_EQ(Trim(outcome.ErrorOutput), "") << what;
}

// Values of the column R of every row of a list-mode query.
std::vector<std::string> Rows(const std::string& database, const std::string& sql) {
    // List mode prints each column as its name, blanks and the value, so a row is recognised by a
    // line starting with "R ". The query must therefore alias its column as r. A value with line
    // breaks would lose all but its first line here, which is why such columns go through Visible.
    std::vector<std::string> rows;
    for (const std::string& line : SplitLines(TargetSql(database, sql))) {
        if (line.size() > 2 && line[0] == 'R' && line[1] == ' ') rows.push_back(Trim(line.substr(2)));
    }
    return rows;
}

// RDB$DATABASE holds exactly one row, so selecting from it yields one value. The cast brings
// numbers, booleans and text blobs back as plain text, and NULL arrives as "<null>", which several
// tests compare with. A subquery has to be passed in its own parentheses and may return one row at
// most.
std::string One(const std::string& database, const std::string& expression) {
    return ListValue(TargetSql(database, "select cast(" + expression + " as varchar(8000)) as r from rdb$database;"),
                     "R");
}

// A text column with its line breaks made visible, so that list mode keeps it on one line.
std::string Visible(const std::string& column) {
    // A Windows line break comes out as <CR><LF> and a lone line feed as <LF>, so the expected
    // texts can tell them apart. The column's text has to fit in varchar(8000).
    return "replace(replace(cast(" + column + " as varchar(8000)), ascii_char(13), '<CR>'), ascii_char(10), '<LF>')";
}

// Doubling each quote keeps the text inside one SQL literal: d'água becomes 'd''água'.
std::string Quoted(const std::string& text) {
    return "'" + ReplaceAll(text, "'", "''") + "'";
}

// The migration schema's script with every dependent object made a stub
// before the recompilation (stub_all_dependents).
std::string StubbingAll(const std::string& text) {
    return ReplaceAll(text, "/* <stub_all_dependents> */ false", "true");
}

// Restored target databases are made once per run and copied for each test.
class SchemaScriptsTest : public ::testing::Test {
protected:
    // Lets go of the restored templates once the last test of the suite has run, rather than when
    // the program ends.
    static void TearDownTestSuite() { Shared.reset(); }

    void SetUp() override {
        // A fatal failure in SetUp makes googletest skip the test body, so without a Firebird
        // folder no test gets as far as starting a tool.
        ASSERT_FALSE(test::FirebirdBaseFolder().empty());
        if (!Shared) Shared = std::make_unique<TTempDir>();
    }

    // Returns the path of a private copy that the test may change freely. The template is looked
    // up by name and legacy dialect only, not by the fixtures: the same name with another fixture
    // list would get the database built first. The target dialect is applied to the copy, so
    // Objects(1) and Objects(3) both start from the template objects_1_fb5.fdb.
    std::string Restored(const std::string& name, const TStringList& fixtures, int dialect = 1, int legacyDialect = 1) {
        const std::string restored = Shared->File(name + "_" + std::to_string(legacyDialect) + "_fb5.fdb");
        if (!fs::exists(restored)) {
            const std::string legacy = Shared->File(name + "_" + std::to_string(legacyDialect) + ".fdb");
            test::CreateLegacyDatabase(legacy, "WIN1252", fixtures, legacyDialect);
            // The restore writes to a ".part" name and the file is renamed only afterwards. If the
            // restore throws, nothing exists under the final name, and the next test does not
            // mistake a half-made file for a finished template.
            test::RestoreLegacyToTarget(legacy, restored + ".part");
            fs::rename(restored + ".part", restored);
        }
        // The counter gives each copy within a test its own file, such as objects1.fdb and
        // objects2.fdb. Without it, a second request for the same name would collide with the
        // first in copy_file.
        const std::string copy = Dir.File(name + std::to_string(++Copies) + ".fdb");
        fs::copy_file(restored, copy);
        // Only a database that came from dialect 1 has to be raised. gfix changes the dialect
        // recorded in the database and leaves the stored sources as they were, which is the state
        // a migrated database is in when the scripts meet it.
        if (dialect == 3 && legacyDialect == 1) {
            TProcessRunner runner;
            TCommandOutcome outcome;
            runner.Run({{TargetTool("gfix"), "-sql_dialect", "3", "-user", "SYSDBA", copy}, ""}, "utf8", outcome);
            EXPECT_EQ(outcome.ExitCode, 0) << outcome.ErrorOutput;
        }
        // Confirms the dialect on every path, including a request that the branch above does not
        // handle, such as dialect 1 for a legacy database of dialect 3.
        EXPECT_EQ(One(copy, "(select mon$sql_dialect from mon$database)"), std::to_string(dialect));
        return copy;
    }

    // The general database of the suite. Fixtures load in the order listed, so the tables come
    // before the code that uses them.
    std::string Objects(int dialect) {
        return Restored("objects", {"tables.sql", "objects.sql", "procedures.sql", "udf.sql", "data.sql"}, dialect);
    }

    // Runs the scripts named ("s03.sys", ...) in order, each expected to succeed.
    void RunScripts(const std::string& db, const TStringList& names, bool migrated = false) {
        // The order of the names matters: s03.sys creates the XOLT_ tables that the later scripts
        // fill and read. A failed script does not stop the loop, so the first failure reported is
        // the one to look at. The migrated flag has no effect on s02.sys, whose text is loaded
        // directly and gets no placeholder filled in.
        for (const std::string& name : names) {
            const std::string text = name == "s02.sys" ? LoadScriptResource("S02") : Script(name, migrated);
            ExpectOk(RunText(db, text), name);
        }
    }

    // Shared by all tests of the suite and created by the first SetUp, whereas Dir and Copies
    // start afresh with each test because googletest builds a new fixture object every time.
    static inline std::unique_ptr<TTempDir> Shared;
    TTempDir Dir;
    int Copies = 0;
};

TEST_F(SchemaScriptsTest, S03BuildsTheSchemaInBothDialectsAndItsSupportRoutinesWork) {
    for (int dialect : {1, 3}) {
        SCOPED_TRACE("dialect " + std::to_string(dialect));
        const std::string db = Objects(dialect);
        RunScripts(db, {"s03.sys"});
        EXPECT_EQ(Rows(db,
                       "select cast(list(trim(rdb$index_name), ' ') as varchar(500)) as r from (select rdb$index_name "
                       "from rdb$indices "
                       "where rdb$relation_name starting with 'XOLT_' and rdb$index_name not starting with 'RDB$' "
                       "order by 1);"),
                  std::vector<std::string>{
                      "XOIDX_NIVEL XOIDX_NOME XOIDX_POSICAO XOIDX_TIPO XOIDX_TPNM XOLT_DEPENDENCIAS_IDX1 "
                      "XOLT_DEPENDENCIAS_IDX2 XOLT_DEPENDENCIAS_IDX3 XOLT_DEPENDENCIAS_IDX4 XOLT_DEPENDENCIAS_IDX5"});

        // The type-mapping function, by stored domain and by explicit type.
        TargetSql(db,
                  "create domain d_num as numeric(9,2); create domain d_txt as varchar(40) character set utf8;"
                  "create domain d_blob as blob sub_type 1 segment size 80;");
        const std::vector<std::pair<std::string, std::string>> types = {
            {"f_xolt_tratarcampo('D_NUM')", "NUMERIC(9,2)"},
            {"f_xolt_tratarcampo('D_TXT')", "VARCHAR(160)"},  // bytes, not characters
            {"f_xolt_tratarcampo('D_BLOB')", "BLOB SUB_TYPE 1 SEGMENT SIZE 80"},
            {"f_xolt_tratarcampo(null, 261)", "BLOB"},
            {"f_xolt_tratarcampo(null, 7)", "SMALLINT"},
            {"f_xolt_tratarcampo(null, 7, 2, 4, -1)", "DECIMAL(4,1)"},
            {"f_xolt_tratarcampo(null, 8)", "INTEGER"},
            {"f_xolt_tratarcampo(null, 8, 1, 9, -2)", "NUMERIC(9,2)"},
            {"f_xolt_tratarcampo(null, 8, 1, null, -2)", "<null>"},
            {"f_xolt_tratarcampo(null, 10)", "FLOAT"},
            {"f_xolt_tratarcampo(null, 12)", "DATE"},
            {"f_xolt_tratarcampo(null, 13)", "TIME"},
            {"f_xolt_tratarcampo(null, 14, null, null, null, 3)", "CHAR(3)"},
            {"f_xolt_tratarcampo(null, 16)", "BIGINT"},
            {"f_xolt_tratarcampo(null, 16, 1, 18, -4)", "NUMERIC(18,4)"},
            // Precision 0, as Firebird 2.5 stores it for a computed column over a legacy function.
            {"f_xolt_tratarcampo(null, 16, 1, 0, 0)", "NUMERIC(18,0)"},
            {"f_xolt_tratarcampo(null, 8, 2, 0, -2)", "DECIMAL(9,2)"},
            {"f_xolt_tratarcampo(null, 23)", "BOOLEAN"},
            {"f_xolt_tratarcampo(null, 24)", "DECFLOAT(16)"},
            {"f_xolt_tratarcampo(null, 25)", "DECFLOAT(34)"},
            {"f_xolt_tratarcampo(null, 26)", "INT128"},
            {"f_xolt_tratarcampo(null, 26, 1, 38, -4)", "NUMERIC(38,4)"},
            {"f_xolt_tratarcampo(null, 27)", "DOUBLE PRECISION"},
            {"f_xolt_tratarcampo(null, 35)", "TIMESTAMP"},
            {"f_xolt_tratarcampo(null, 37, null, null, null, 40)", "VARCHAR(40)"},
            {"f_xolt_tratarcampo(null, 40, null, null, null, 5)", "CSTRING(5)"},
            {"f_xolt_tratarcampo(null, 99)", "<null>"},
            {"f_xolt_tratarcampo('NO_SUCH_DOMAIN', 13)", "TIME"},
        };
        for (const auto& [call, expected] : types)
            EXPECT_EQ(One(db, "'[' || " + call + " || ']'"), expected == "<null>" ? "<null>" : "[" + expected + "]")
                << call;

        EXPECT_EQ(Rows(db, "select palavra as r from sp_xolt_split_string(' a;b c ;c', ';');"),
                  (std::vector<std::string>{"A", "B C"}));

        // A failing statement is reported, and the caller's work goes on.
        const std::string exec = TargetSql(db,
                                           "insert into xolt_grants (comando) values ('x');"
                                           "select ret as r from sp_xolt_exec('create table (');"
                                           "select ret as s from sp_xolt_exec('insert into xolt_grants (comando) "
                                           "values (''y'')');"
                                           "select count(*) as c from xolt_grants;");
        EXPECT_EQ(ListValue(exec, "R").rfind("#ERRO#: ", 0), 0u) << exec;
        EXPECT_TRUE(ContainsText(exec, "Token unknown")) << exec;
        EXPECT_EQ(ListValue(exec, "S"), "OK");
        EXPECT_EQ(ListValue(exec, "C"), "2");
    }
}

TEST_F(SchemaScriptsTest, WordReplacementTakesOnlyWholeWordsInCode) {
    const std::string db = Objects(1);
    RunScripts(db, {"s03.sys"});
    const std::vector<std::tuple<std::string, std::string, std::string, std::string>> cases = {
        // word, replacement, text, expected
        {"date", "timestamp", "DATE", "timestamp"},
        {"date", "timestamp", "x date, y Date;", "x timestamp, y timestamp;"},
        {"date", "timestamp", "DATE_BIRTH", "DATE_BIRTH"},
        {"date", "timestamp", "UPDATE", "UPDATE"},
        {"date", "timestamp", "ADATE", "ADATE"},
        {"date", "timestamp", "DATE1", "DATE1"},
        {"date", "timestamp", "\"DATE\"", "\"DATE\""},
        {"date", "timestamp", "'DATE'", "'DATE'"},
        {"date", "timestamp", "--DATE", "--DATE"},
        {"date", "timestamp", "-- DATE", "-- DATE"},
        {"date", "timestamp", "--  DATE", "--  DATE"},
        {"date", "timestamp", "X.DATE", "X.timestamp"},
        {"date", "timestamp", "$DATE", "$timestamp"},
        {"date", "timestamp", "/* DATE */", "/* DATE */"},
        // Only code changes: literals (with doubled quotes), "..." texts and
        // comments of every kind stay as written, and code after them is
        // still reached.
        {"date", "timestamp", "d date = 'vencimento date limite'; e date;",
         "d timestamp = 'vencimento date limite'; e timestamp;"},
        {"date", "timestamp", "s = 'd''água date; ''date'' é dia'; t = date;",
         "s = 'd''água date; ''date'' é dia'; t = timestamp;"},
        {"date", "timestamp", "x = \"coluna date \"\"fim\"\" date\" || date;",
         "x = \"coluna date \"\"fim\"\" date\" || timestamp;"},
        {"date", "timestamp", "/* emissão\n date da nota */ d date; -- vencimento date\ne date;",
         "/* emissão\n date da nota */ d timestamp; -- vencimento date\ne timestamp;"},
        {"date", "timestamp", "-- só comentário date", "-- só comentário date"},
        {"date", "timestamp", "s = 'não fechado date", "s = 'não fechado date"},
        {"date", "timestamp", "/* aberto date", "/* aberto date"},
        {"date", "timestamp", "s = '--'; d date; t = '/*'; e date; u = '*/ date'",
         "s = '--'; d timestamp; t = '/*'; e timestamp; u = '*/ date'"},
        {"local", "\"LOCAL\"", "select local from t where c = 'local' and \"local\" = 1 /* local */",
         "select \"LOCAL\" from t where c = 'local' and \"local\" = 1 /* local */"},
        {"current_timestamp", "localtimestamp", "r = 'current_timestamp'; t = current_timestamp; -- current_timestamp",
         "r = 'current_timestamp'; t = localtimestamp; -- current_timestamp"},
        {"suspend", "exit", "if (x = 1) then suspend; else y = 'suspend'; /* suspend */ suspend;",
         "if (x = 1) then exit; else y = 'suspend'; /* suspend */ exit;"},
        {"date", "date date", "a date b date", "a date date b date date"},
        {" suspend ", "--suspend", "begin suspend; end", "begin --suspend; end"},
    };
    for (const auto& [word, replacement, text, expected] : cases) {
        const std::string row =
            TargetSql(db, "select encontrou as e, " + Visible("script") +
                              " as r from "
                              "sp_xolt_troca_palavra(" +
                              Quoted(word) + ", " + Quoted(replacement) + ", " + Quoted(text) + ");");
        EXPECT_EQ(ListValue(row, "R"), ReplaceAll(expected, "\n", "<LF>")) << text;
        EXPECT_EQ(ListValue(row, "E"), expected == text ? "<false>" : "<true>") << text;
    }
}

TEST_F(SchemaScriptsTest, S03RunTwiceFailsAndTheOldTablesStayInUse) {
    const std::string db = Objects(1);
    RunScripts(db, {"s03.sys"});
    // This row marks the first set of tables: it survives only if the second run neither drops nor
    // empties them.
    TargetSql(db, "insert into xolt_objetos (tipo, nome) values ('SP', 'ANTIGO'); commit;");

    // Called through RunText because errors are expected here, and RunScripts would report them as
    // failures.
    const TCommandOutcome again = RunText(db, Script("s03.sys"));
    EXPECT_TRUE(ContainsText(again.ErrorOutput, "Table XOLT_OBJETOS already exists")) << again.ErrorOutput;
    EXPECT_TRUE(ContainsText(again.ErrorOutput, "Exception XOLTERRO already exists"));
    // Tables and the exception may complain that they exist, but the error stream must not mention
    // a procedure: those have to accept being created a second time.
    EXPECT_FALSE(ContainsText(again.ErrorOutput, "procedure")) << again.ErrorOutput;
    EXPECT_EQ(One(db, "(select count(*) from xolt_objetos where nome = 'ANTIGO')"), "1");
    // The identification still works on the tables left from the first run, and the check below
    // finds a row it has written into them.
    ExpectOk(RunText(db, Script("s06.sys")), "s06.sys after a second s03.sys");
    EXPECT_EQ(One(db, "(select count(*) from xolt_objetos where tipo = 'SP' and nome = 'SP_NIVEL_A')"), "1");
}

TEST_F(SchemaScriptsTest, RewritingFollowsTheBuildTimeWordsAndRecordsItsFlags) {
    // Flags holds the three recorded flags in the order dialect, reserved word, time zone, as list
    // mode prints them.
    struct TCase {
        bool Migrated, Quotes;
        int Dialect;
        std::string Header, Body, Flags;
    };
    // The header contains current_timestamp as a parameter default and the body contains it in
    // code. Only the body's may become localtimestamp, so the pair shows that the two parts follow
    // different rules.
    const std::string header = "ALTER PROCEDURE X (\"A\" DATE default current_timestamp) as ";
    const std::string body =
        "declare d date; begin d = current_date; s = \"x\"; r = local || LOCAL; "
        "t = current_timestamp; u = current_time; end";
    // The type DATE becomes timestamp only when the dialect is raised, while current_date stays
    // because the underscore makes it another word. "x" becomes 'x' only with the quotes option
    // on. A flag is either true or NULL, never false: the first case changes no DATE, so its
    // dialect flag is <null>, while the clock functions set the third flag in all four cases.
    const std::vector<TCase> cases = {
        {false, false, 3, header,
         "declare d date; begin d = current_date; s = \"x\"; r = \"LOCAL\" || \"LOCAL\"; t = localtimestamp; "
         "u = localtime; end",
         "<null> <true> <true>"},
        {true, false, 3, "ALTER PROCEDURE X (\"A\" timestamp default current_timestamp) as ",
         "declare d timestamp; begin d = current_date; s = \"x\"; r = \"LOCAL\" || \"LOCAL\"; t = localtimestamp; "
         "u = localtime; end",
         "<true> <true> <true>"},
        {true, true, 3, "ALTER PROCEDURE X (\"A\" timestamp default current_timestamp) as ",
         "declare d timestamp; begin d = current_date; s = 'x'; r = \"LOCAL\" || \"LOCAL\"; t = localtimestamp; "
         "u = localtime; end",
         "<true> <true> <true>"},
        // Dialect 1: quoting LOCAL would turn the column into a text.
        {false, false, 1, header,
         "declare d date; begin d = current_date; s = \"x\"; r = local || LOCAL; t = localtimestamp; "
         "u = localtime; end",
         "<null> <null> <true>"},
    };
    for (const TCase& c : cases) {
        // The booleans print as 0 or 1, so "103" in a failure message means migrated, quotes kept,
        // dialect 3.
        SCOPED_TRACE(std::to_string(c.Migrated) + std::to_string(c.Quotes) + std::to_string(c.Dialect));
        const std::string db = Objects(c.Dialect);
        // Both options are built into the text of s03.sys, so each case needs a fresh database and
        // its own variant. RunScripts cannot be used because it does not pass on the quotes
        // option.
        ExpectOk(RunText(db, Script("s03.sys", c.Migrated, c.Quotes)), "s03.sys");
        // Neither text has a line break, so a plain cast is enough for list mode and Visible is
        // not needed.
        const std::string out =
            TargetSql(db,
                      "select cast(ddlh as varchar(500)) as h, cast(ddlb as varchar(500)) as b "
                      "from sp_xolt_compatibiliza(" +
                          std::to_string(c.Dialect) + ", 'SP', 'X', " + Quoted(header) + ", " + Quoted(body) + ");");
        // The header ends with a blank, which is dropped from the expected text before it is
        // compared with the value read from the list.
        EXPECT_EQ(ListValue(out, "H"), Trim(c.Header));
        EXPECT_EQ(ListValue(out, "B"), c.Body);
        // Selecting from the procedure also records the object in XOLT_OBJETOS, and this reads
        // that record back. The window count returns the number of matching rows next to the
        // flags, so one query also proves that there is a single record.
        const std::string flags = TargetSql(
            db,
            "select afetado_pelo_dialect as d, tem_palavra_reservada as l, tem_timezone as z, count(*) over () as n "
            "from xolt_objetos where tipo = 'SP' and nome = 'X';");
        EXPECT_EQ(ListValue(flags, "D") + " " + ListValue(flags, "L") + " " + ListValue(flags, "Z"), c.Flags);
        EXPECT_EQ(ListValue(flags, "N"), "1");
    }
}

// Raising the dialect with quotes replaced: only a "..." string in code
// becomes a '...' literal; literals and comments keep their double quotes.
TEST_F(SchemaScriptsTest, DoubleQuotedStringsBecomeLiteralsOnlyInCode) {
    struct TCase {
        std::string Body, Expected;
    };
    const std::vector<TCase> cases = {
        {"s = \"d'água\";", "s = 'd''água';"},
        {"s = \"diga \"\"sim\"\" já\";", "s = 'diga \"sim\" já';"},
        {"s = 'diga \"sim\"'; t = 'd''água \"x\"';", "s = 'diga \"sim\"'; t = 'd''água \"x\"';"},
        {"/* \"observação\" */ s = \"a\"; -- \"não\" aqui\nt = \"b\" || 'c\"';",
         "/* \"observação\" */ s = 'a'; -- \"não\" aqui\nt = 'b' || 'c\"';"},
        {"s = \"it's\" || \"\";", "s = 'it''s' || '';"},
        {"s = \"sem fim", "s = \"sem fim"},
    };
    const std::string db = Objects(1);
    ExpectOk(RunText(db, Script("s03.sys", true, true)), "s03.sys");
    for (size_t i = 0; i < cases.size(); ++i) {
        const TCase& c = cases[i];
        const std::string name = "X" + std::to_string(i);
        const std::string out =
            TargetSql(db, "select " + Visible("ddlb") + " as b from sp_xolt_compatibiliza(1, 'SP', '" + name +
                              "', 'ALTER PROCEDURE X as ', " + Quoted(c.Body) + ");");
        EXPECT_EQ(ListValue(out, "B"), ReplaceAll(c.Expected, "\n", "<LF>")) << c.Body;
        // The flag tells a real change only.
        EXPECT_EQ(One(db, "(select count(*) from xolt_objetos where nome = '" + name + "' and afetado_pelo_dialect)"),
                  c.Expected == c.Body ? "0" : "1")
            << c.Body;
    }
}

TEST_F(SchemaScriptsTest, IdentificationBuildsTheExactHeadersInDialectThree) {
    // Raised to dialect 3, where a quoted name is an identifier. The headers below rely on that
    // when they put every name in double quotes.
    const std::string db = Restored("identification", {"tables.sql", "identification.sql"}, 3);
    RunScripts(db, {"s03.sys"});
    // Passing NULL identifies all objects, and the filter then picks one by type and name. A
    // second row for the same object would make this scalar subquery fail, so a duplicate cannot
    // go unnoticed.
    const auto header = [&](const std::string& type, const std::string& name) {
        return One(db, "(select " + Visible("ddlh") + " from sp_xolt_identificar_objetos(null) where tp = '" + type +
                           "' and obj = '" + name + "')");
    };
    // The match is exact, doubled blanks and line breaks included. Plain types are spelled out,
    // whereas a parameter declared with a domain keeps the domain's name, as C does with D_VALOR.
    EXPECT_EQ(header("SP", "P"),
              "ALTER PROCEDURE  \"P\" (\"A\" INTEGER default 0,\"B\" VARCHAR(10) not null default 'x')  returns (\"C\" "
              "D_VALOR) "
              "as <CR><LF>");
    // Without parameters there are no parentheses and no RETURNS part at all, since empty ones
    // would not be valid SQL.
    EXPECT_EQ(header("SP", "SP_VAZIA"), "ALTER PROCEDURE  \"SP_VAZIA\" as <CR><LF>");
    EXPECT_EQ(header("TR", "CLIENTE_BIU"),
              "CREATE OR ALTER TRIGGER \"CLIENTE_BIU\"  FOR \"CLIENTE\"<CR><LF>ACTIVE BEFORE INSERT OR UPDATE "
              "POSITION 0<CR><LF>");
    // A database trigger belongs to no table, so its header has no FOR part.
    EXPECT_EQ(header("TR", "TRG_IDENT_CONEXAO"),
              "CREATE OR ALTER TRIGGER \"TRG_IDENT_CONEXAO\" <CR><LF>ACTIVE ON CONNECT POSITION 0<CR><LF>");
    // The column list names every output column, so the view keeps its column names whatever
    // expressions its body selects.
    EXPECT_EQ(header("VW", "V_IDENT"), "RECREATE VIEW  \"V_IDENT\" <CR><LF>(\"ID\",<CR><LF>\"NOME\") as <CR><LF>");
    EXPECT_EQ(One(db, "(select " + Visible("ddlb") + " from sp_xolt_identificar_objetos('V_IDENT') where tp = 'VW')"),
              "select id, nome from cliente<CR><LF>;");
    EXPECT_EQ(header("CD", "CLIENTE.CRIADO"), "ALTER TABLE \"CLIENTE\" ALTER \"CRIADO\" SET");  // blank trimmed by isql
    // LOCAL in a body is quoted, the parameter default keeps CURRENT_TIMESTAMP, the body's becomes localtime.
    EXPECT_TRUE(ContainsText(
        One(db, "(select " + Visible("ddlb") + " from sp_xolt_identificar_objetos('SP_LOCAL') where tp = 'SP')"),
        "select \"LOCAL\" from cliente"));
    // The default is written here with an equals sign, which the header keeps. Its
    // current_timestamp also stays, since only bodies have the clock functions replaced.
    EXPECT_EQ(
        header("SP", "SP_RELOGIO"),
        "ALTER PROCEDURE  \"SP_RELOGIO\" (\"P_QUANDO\" TIMESTAMP = current_timestamp)  returns (\"T\" TIMESTAMP) as "
        "<CR><LF>");
}

TEST_F(SchemaScriptsTest, IdentificationLeavesOutWhatIsNotTheUsersCode) {
    const std::string db = Objects(3);
    TargetSql(db,
              "set term ^ ; create trigger ibe$log for auditoria active after insert position 9 as begin end^ "
              "set term ; ^");
    RunScripts(db, {"s03.sys"});
    // Each object found becomes one text of its type and name, such as "SP SP_NIVEL_A", which is
    // the form the checks below look for.
    const std::vector<std::string> names =
        Rows(db, "select tp || ' ' || obj as r from sp_xolt_identificar_objetos(null);");
    const auto has = [&](const std::string& name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    // CHECKOUT has to be listed although its name begins with CHECK, so the rule that drops the
    // triggers of check constraints must not go by those five letters alone. The package appears
    // twice, once for its header and once for its body.
    for (const char* present :
         {"SP SP_NIVEL_A", "SP SP_SEM_PARAMETROS", "TR CHECKOUT", "TR TRG_CONEXAO", "FN F_DOBRO_MAIS_UM",
          "VW V_ESTOQUE", "PH PK_ESTOQUE", "PB PK_ESTOQUE", "CD CLIENTE.CRIADO", "CD AUDITORIA.QUANDO"}) {
        EXPECT_TRUE(has(present)) << present;
    }
    for (const std::string& name : names) {
        EXPECT_NE(name.rfind("TR CHECK_", 0), 0u) << name;  // check constraints
        EXPECT_NE(name, "TR IBE$LOG");
        EXPECT_EQ(name.find("XOLT"), std::string::npos) << name;
        EXPECT_NE(name, "FN SUBSTR");            // external function
        EXPECT_NE(name, "SP REPOR");             // packaged
        EXPECT_NE(name, "CD PRODUTO.CADASTRO");  // 'NOW' is no clock function
    }
    // CC rows stand for computed columns. The exact number catches both a missed column and one
    // listed twice.
    EXPECT_EQ(std::count_if(names.begin(), names.end(), [](const std::string& n) { return n.rfind("CC ", 0) == 0; }),
              4);
    // A default of CURRENT_DATE only matters when the dialect is raised.
    TargetSql(db, "alter table auditoria add dia date default current_date;");
    // RunScripts built s03.sys without the dialect change, so the new column AUDITORIA.DIA must
    // not be listed, whereas AUDITORIA.QUANDO above had to be.
    EXPECT_EQ(One(db, "(select count(*) from sp_xolt_identificar_objetos(null) where obj = 'AUDITORIA.DIA')"), "0");
}

// The stored DDL recreates every object: after disabling and recompiling,
// each source is what it was, except where the rewriting changed it.
TEST_F(SchemaScriptsTest, EveryRebuiltStatementRecreatesTheSameSource) {
    struct TDb {
        std::string Name;
        std::string Path;
    };
    // The first two are separate copies of one template, the second raised to dialect 3. The third
    // comes from a legacy database that already had dialect 3 and therefore has its own fixture.
    std::vector<TDb> dbs = {{"dialect 1", Objects(1)}, {"dialect 3", Objects(3)}};
    dbs.push_back({"dialect-3 names", Restored("dialect3", {"dialect3.sql"}, 3, 3)});
    // One row per object: type, name, an equals sign and the source on a single line. Trigger rows
    // also carry the type, the inactive flag and the position, so those have to survive the
    // rebuild too. The program's own SP_XOLT_, F_XOLT_ and XOLT_ objects are filtered out because
    // they exist only after s03.sys. Functions without a source, such as external ones, are left
    // out as well.
    const std::string sources =
        "select 'SP ' || trim(rdb$procedure_name) || '=' || " + Visible("trim(rdb$procedure_source)") +
        " as r from rdb$procedures where rdb$system_flag = 0 and rdb$procedure_name not starting 'SP_XOLT_' "
        "union all select 'TR ' || trim(rdb$trigger_name) || '=' || " +
        Visible("trim(rdb$trigger_source)") +
        " || rdb$trigger_type || rdb$trigger_inactive || rdb$trigger_sequence from rdb$triggers where rdb$system_flag "
        "= 0 "
        "union all select 'FN ' || trim(rdb$function_name) || '=' || " +
        Visible("trim(rdb$function_source)") +
        " from rdb$functions where rdb$system_flag = 0 and rdb$function_source is not null and rdb$function_name not "
        "starting 'F_XOLT_' "
        "union all select 'VW ' || trim(rdb$relation_name) || '=' || " +
        Visible("trim(rdb$view_source)") +
        " from rdb$relations where rdb$view_source is not null "
        "union all select 'PB ' || trim(rdb$package_name) || '=' || " +
        Visible("trim(rdb$package_body_source)") +
        " from rdb$packages where rdb$system_flag = 0 "
        "union all select 'CC ' || trim(rf.rdb$relation_name) || '.' || trim(rf.rdb$field_name) || '=' || " +
        Visible("f.rdb$computed_source") +
        " from rdb$relation_fields rf join rdb$fields f on f.rdb$field_name = rf.rdb$field_source "
        "where f.rdb$computed_source is not null and rf.rdb$system_flag = 0 "
        "union all select 'CD ' || trim(rdb$relation_name) || '.' || trim(rdb$field_name) || '=' || " +
        Visible("rdb$default_source") +
        " from rdb$relation_fields where rdb$default_source is not null "
        "and rdb$system_flag = 0 and rdb$relation_name not starting 'XOLT_';";
    for (const TDb& d : dbs) {
        SCOPED_TRACE(d.Name);
        // It runs before the first snapshot, so whatever it adds or changes is present in both
        // lists and does not show up as a difference.
        RunScripts(d.Path, {"s02.sys"});  // the callers of old external functions work again
        std::vector<std::string> before = Rows(d.Path, sources);
        std::sort(before.begin(), before.end());
        // s06.sys stores the DDL that the recompilation executes, so it has to come before
        // s07.sys, which overwrites sources with stubs.
        RunScripts(d.Path, {"s03.sys", "s05.sys", "s06.sys", "s07.sys"});
        const TCommandOutcome recompile = RunText(d.Path, "select olog from sp_xolt_recompile;\ncommit;\n");
        ExpectOk(recompile, "recompilation");
        // IS DISTINCT FROM also selects rows whose result is NULL, meaning objects that were not
        // processed at all. A plain <> would leave those out.
        EXPECT_EQ(Rows(d.Path,
                       "select tipo || ' ' || nome || ': ' || coalesce(resultado, 'null') as r from xolt_objetos "
                       "where resultado is distinct from 'OK';"),
                  std::vector<std::string>{});
        // Objects the rewriting changed (the clock functions, SUSPEND) keep the rewritten text instead.
        const std::vector<std::string> rewritten =
            Rows(d.Path,
                 "select tipo || ' ' || iif(tipo = 'CC', (select first 1 trim(rdb$relation_name) || '.' || "
                 "trim(rdb$field_name) from rdb$relation_fields where rdb$field_source = nome), nome) as r "
                 "from xolt_objetos where coalesce(tem_timezone, tem_suspend_sem_retorno, tem_palavra_reservada, "
                 "afetado_pelo_dialect) is not null;");
        // Any recorded flag exempts an object from the comparison. Computed columns are recorded
        // under their field source, so the query translates them to table.column, the form used in
        // the source list. Each database must have at least one such object, or the exemption
        // would not be exercised.
        EXPECT_FALSE(rewritten.empty());
        // The equals sign is part of the prefix, so that a rewritten object does not also exempt
        // another whose name merely starts the same way: "SP X=" does not match "SP X1=".
        const auto changed = [&](const std::string& row) {
            for (const std::string& key : rewritten) {
                if (row.rfind(key + "=", 0) == 0) return true;
            }
            return false;
        };
        std::vector<std::string> after = Rows(d.Path, sources);
        std::sort(after.begin(), after.end());
        // Fatal, because the loop reads both lists with the same index. Sorting pairs the rows
        // correctly: the names come first in each row and do not change, so a changed source
        // cannot move an object to another place.
        ASSERT_EQ(after.size(), before.size());
        size_t compared = 0;
        for (size_t i = 0; i < before.size(); ++i) {
            if (changed(before[i])) continue;
            ++compared;
            // A view keeps the closing semicolon of its statement.
            std::string now = after[i];
            // The ending is 9 characters long: 4 for <CR>, 4 for <LF> and 1 for the semicolon.
            if (now.rfind("VW ", 0) == 0 && now.size() > 9 && now.substr(now.size() - 9) == "<CR><LF>;")
                now.resize(now.size() - 9);
            EXPECT_EQ(now, before[i]);
        }
        // Guards against a run in which nearly every object is exempt and the loop compares next
        // to nothing.
        EXPECT_GE(compared, 4u);
    }
}

TEST_F(SchemaScriptsTest, S05FlagsStandardAndOtherLibrariesPerObject) {
    const std::string db = Restored("udf_mixed", {"tables.sql", "udf.sql", "udf_mixed.sql"}, 1);
    // Only s03.sys and s05.sys run at first, so the rows listed below come from the flagging of
    // libraries alone, before any DDL is stored.
    RunScripts(db, {"s03.sys", "s05.sys"});
    // COALESCE turns a NULL flag into FALSE to make the list readable. PRODUTO_BI_UDF uses both
    // kinds of library, so its two flags must be set on the same row, not on two.
    EXPECT_EQ(Rows(db,
                   "select tipo || ' ' || nome || ' ' || coalesce(tem_funcao_udf_nativa, false) || ' ' || "
                   "coalesce(tem_funcao_udf_terceiros, false) as r from xolt_objetos order by tipo, nome;"),
              (std::vector<std::string>{"SP SP_SO_TERCEIROS FALSE TRUE", "SP SP_TAMANHO_NOME TRUE FALSE",
                                        "TR CLIENTE_BI TRUE FALSE", "TR PRODUTO_BI_UDF TRUE TRUE",
                                        "VW V_CLIENTE_INICIAL TRUE FALSE"}));
    // A flag that does not apply stays NULL. Other queries in these tests read a flag that is not
    // NULL as a finding, so a stored false would be misread.
    EXPECT_EQ(One(db,
                  "(select count(*) from xolt_objetos where tem_funcao_udf_nativa = false or "
                  "tem_funcao_udf_terceiros = false)"),
              "0");
    // The preparation fills in the DDL of the same rows and keeps their flags.
    RunScripts(db, {"s02.sys", "s06.sys"});
    EXPECT_EQ(One(db,
                  "(select count(*) from xolt_objetos where tipo = 'TR' and nome = 'PRODUTO_BI_UDF' and "
                  "tem_funcao_udf_terceiros and ddlh is not null)"),
              "1");
}

// Hexadecimal digits of a text's bytes, as an SQL literal writes them.
std::string HexText(std::string_view text) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    // The bytes are read as unsigned: an accented letter has bytes of 128 and above, which as a
    // signed char would give a negative index.
    for (const unsigned char c : text) {
        // The high four bits come first and the low four after them: the letter O is byte 4F, so
        // it adds "4" and then "F".
        hex += kDigits[c >> 4];
        hex += kDigits[c & 15];
    }
    return hex;
}

// A stub raises the program's exception, naming its object; the message is
// a hexadecimal UTF-8 literal, which any connection character set reads.
void ExpectRaisingStub(const std::string& source, const std::string& start, const std::string& object,
                       const std::string& end) {
    // The comparison covers the message up to "veja" and leaves the rest of it open. The program's
    // exception name, the object's type and its name all have to match byte for byte.
    EXPECT_TRUE(source.starts_with(start + "exception vellup_objeto_nao_migrado _utf8 x'" +
                                   HexText("Objeto não migrado: " + object + " — veja")))
        << source;
    // The quote ends the hexadecimal literal. What follows depends on the kind of object, so the
    // caller gives it.
    EXPECT_TRUE(source.ends_with("'; " + end)) << source;
}

TEST_F(SchemaScriptsTest, S07DisablesAChainFromTheTop) {
    const std::string db = Restored("chain", {"tables.sql", "chain.sql"}, 1);
    ExpectOk(RunText(db, StubbingAll(Script("s03.sys"))), "s03.sys");
    RunScripts(db, {"s05.sys", "s06.sys", "s07.sys"});
    EXPECT_EQ(Rows(db,
                   "select nome || ' ' || coalesce(nivel_dependencia, 0) as r from xolt_objetos "
                   "where nome starting 'SP_CADEIA' order by nome;"),
              (std::vector<std::string>{"SP_CADEIA_A 2", "SP_CADEIA_B 3", "SP_CADEIA_C 0"}));
    EXPECT_EQ(One(db, "(select count(*) from xolt_dependencias where verificado)"), "2");
    ExpectRaisingStub(
        One(db, "(select trim(rdb$procedure_source) from rdb$procedures where rdb$procedure_name = 'SP_CADEIA_B')"),
        "BEGIN /*XOLT*/ ", "SP SP_CADEIA_B", "suspend; END");
    EXPECT_EQ(One(db,
                  "(select count(*) from rdb$dependencies where rdb$dependent_name starting 'SP_CADEIA' "
                  "and rdb$depended_on_type = 5)"),
              "0");
}

TEST_F(SchemaScriptsTest, S07StubsEveryKindAndReachesCyclesThroughTheFallback) {
    const std::string db = Restored("dependencies", {"tables.sql", "dependencies.sql"}, 1);
    ExpectOk(RunText(db, StubbingAll(Script("s03.sys"))), "s03.sys");
    RunScripts(db, {"s05.sys", "s06.sys"});
    const TCommandOutcome disabling = RunText(db, Script("s07.sys"));
    ExpectOk(disabling, "s07.sys");
    const std::string gtt = Rows(db,
                                 "select trim(rf.rdb$field_source) as r from rdb$relation_fields rf "
                                 "where rf.rdb$relation_name = 'TMP_TRIPLO' and rf.rdb$field_name = 'TRIPLO';")
                                .at(0);
    EXPECT_NE(disabling.Output.find("Desativando Campo calculado " + gtt + " ([GTT] TMP_TRIPLO.TRIPLO)"),
              std::string::npos)
        << disabling.Output.substr(0, 3000);

    const std::vector<std::string> collected =
        Rows(db, "select tipo || ' ' || nome || ' ' || verificado as r from xolt_dependencias order by tipo, nome;");
    EXPECT_EQ(collected, (std::vector<std::string>{"CC " + gtt + " TRUE", "SP SP_COM_SAIDA TRUE",
                                                   "SP SP_MUTUO_DOIS TRUE", "SP SP_MUTUO_UM TRUE",
                                                   "SP SP_SEM_SAIDA TRUE", "TR CHECKOUT TRUE", "VW V_TRIPLO TRUE"}));
    // Every level once, from 2 on.
    EXPECT_EQ(Rows(db,
                   "select cast(list(nivel_dependencia, ',') as varchar(100)) as r from (select nivel_dependencia from "
                   "xolt_objetos "
                   "where nivel_dependencia is not null order by 1);"),
              std::vector<std::string>{"2,3,4,5,6,7,8"});

    const auto source = [&](const std::string& sql) { return One(db, "(" + sql + ")"); };
    ExpectRaisingStub(
        source("select trim(rdb$procedure_source) from rdb$procedures where rdb$procedure_name = 'SP_COM_SAIDA'"),
        "BEGIN /*XOLT*/ ", "SP SP_COM_SAIDA", "suspend; END");
    ExpectRaisingStub(
        source("select trim(rdb$procedure_source) from rdb$procedures where rdb$procedure_name = 'SP_SEM_SAIDA'"),
        "BEGIN /*XOLT*/ ", "SP SP_SEM_SAIDA", "END");
    EXPECT_TRUE(
        ContainsText(source("select trim(rdb$view_source) from rdb$relations where rdb$relation_name = 'V_TRIPLO'"),
                     "select null, null, null from rdb$database"));
    ExpectRaisingStub(source("select trim(rdb$trigger_source) from rdb$triggers where rdb$trigger_name = 'CHECKOUT'"),
                      "as BEGIN /*XOLT*/ ", "TR CHECKOUT", "END");
    EXPECT_EQ(source("select count(*) from rdb$triggers where rdb$trigger_name = 'CHECK_12' and "
                     "rdb$trigger_source containing 'sp_registra'"),
              "1");
    // NULL of the column's own type.
    EXPECT_EQ(source("select trim(rdb$computed_source) from rdb$fields where rdb$field_name = '" + gtt + "'"),
              "(cast(null as INTEGER))");
    // The view keeps its columns, the procedures their parameters.
    EXPECT_EQ(source("select count(*) from rdb$relation_fields where rdb$relation_name = 'V_TRIPLO'"), "3");
    EXPECT_EQ(source("select count(*) from rdb$procedure_parameters where rdb$procedure_name = 'SP_COM_SAIDA'"), "2");
}

// In one pass only what must be broken becomes a stub: one procedure of the
// circle and the computed column; the rest keeps its code until it is
// recompiled, at the same levels as when every dependent is a stub, and
// then every object compiles and works.
TEST_F(SchemaScriptsTest, S07InOnePassStubsOnlyTheCircleAndTheComputedColumn) {
    const std::string db = Restored("dependencies", {"tables.sql", "dependencies.sql"}, 1);
    RunScripts(db, {"s03.sys", "s05.sys", "s06.sys", "s07.sys"});
    const std::string gtt = Rows(db,
                                 "select trim(rf.rdb$field_source) as r from rdb$relation_fields rf "
                                 "where rf.rdb$relation_name = 'TMP_TRIPLO' and rf.rdb$field_name = 'TRIPLO';")
                                .at(0);
    EXPECT_EQ(
        Rows(db,
             "select tipo || ' ' || nome || ' ' || esbocar || ' ' || verificado as r from xolt_dependencias "
             "where nome not starting 'SP_MUTUO' order by tipo, nome;"),
        (std::vector<std::string>{"CC " + gtt + " TRUE TRUE", "SP SP_COM_SAIDA FALSE TRUE",
                                  "SP SP_SEM_SAIDA FALSE TRUE", "TR CHECKOUT FALSE TRUE", "VW V_TRIPLO FALSE TRUE"}));
    EXPECT_EQ(One(db, "(select count(*) from xolt_dependencias where nome starting 'SP_MUTUO' and esbocar)"), "1");
    EXPECT_EQ(Rows(db,
                   "select cast(list(nivel_dependencia, ',') as varchar(100)) as r from (select nivel_dependencia from "
                   "xolt_objetos where nivel_dependencia is not null order by 1);"),
              std::vector<std::string>{"2,3,4,5,6,7,8"});
    EXPECT_EQ(Rows(db,
                   "select trim(rdb$procedure_name) as r from rdb$procedures where rdb$procedure_source "
                   "containing '/*XOLT*/' and rdb$procedure_name not starting 'SP_XOLT_' "
                   "and rdb$procedure_name not starting 'SP_MUTUO';"),
              std::vector<std::string>{});
    EXPECT_TRUE(ContainsText(
        One(db, "(select rdb$view_source from rdb$relations where rdb$relation_name = 'V_TRIPLO')"), "f_triplo"));

    ExpectOk(RunText(db, Script("s09.sys")), "s09.sys");
    EXPECT_EQ(Rows(db, "select tipo || ' ' || nome as r from xolt_objetos where resultado is distinct from 'OK';"),
              std::vector<std::string>{});
    EXPECT_EQ(One(db, "(select count(*) from rdb$procedures where rdb$procedure_source containing '/*XOLT*/')"), "0");
    EXPECT_EQ(One(db, "(select r from sp_mutuo_dois(3))"), "0");
    EXPECT_EQ(One(db, "(select r from sp_com_saida(2))"), "6");
    EXPECT_EQ(One(db, "(select count(*) from v_triplo where triplo is distinct from 3 * id)"), "0");
}

// Recompiled in one pass, objects over procedures whose outputs change type
// with the dialect (a caller, a view, two procedures calling each other) are
// compiled after them: the view's columns take the procedure's new output
// types, and everything returns the same values and stores the same code as
// when every dependent is made a stub first.
TEST_F(SchemaScriptsTest, OnePassCompilesEveryObjectAgainstTheFinalInterfaces) {
    const std::string stored =
        "select 'SP ' || trim(rdb$procedure_name) || '=' || " + Visible("rdb$procedure_source") +
        " || ' ' || rdb$valid_blr as r from rdb$procedures where rdb$system_flag = 0 "
        "and rdb$procedure_name not starting 'SP_XOLT_' "
        "union all select 'VW ' || trim(rdb$relation_name) || '=' || " +
        Visible("rdb$view_source") +
        " from rdb$relations where rdb$view_source is not null "
        "union all select 'PA ' || trim(pp.rdb$procedure_name) || '.' || trim(pp.rdb$parameter_name) || ' ' || "
        "f.rdb$field_type || ' ' || f.rdb$field_scale || ' ' || f.rdb$field_length from rdb$procedure_parameters pp "
        "join rdb$fields f on f.rdb$field_name = pp.rdb$field_source where pp.rdb$procedure_name not starting "
        "'SP_XOLT_' "
        "union all select 'VC ' || trim(rf.rdb$field_name) || ' ' || f.rdb$field_type || ' ' || f.rdb$field_scale || "
        "' ' || f.rdb$field_length from rdb$relation_fields rf join rdb$fields f on f.rdb$field_name = "
        "rf.rdb$field_source where rf.rdb$relation_name = 'V_PRECO';";
    const std::string values =
        "select 'final ' || preco || ' ' || descricao as r from sp_preco_final(3) "
        "union all select 'view ' || preco || ' ' || descricao from v_preco "
        "union all select 'circle ' || total from sp_par(3) union all select 'circle ' || total from sp_impar(4);";
    std::map<bool, std::vector<std::string>> results;
    for (const bool stubAll : {true, false}) {
        SCOPED_TRACE(stubAll ? "every dependent a stub" : "one pass");
        const std::string db = Restored("interface", {"interface_changes.sql"}, 3, 1);
        RunScripts(db, {"s02.sys"});
        const std::string schema = Script("s03.sys", true);
        ExpectOk(RunText(db, stubAll ? StubbingAll(schema) : schema), "s03.sys");
        const std::string outputs =
            "select trim(pp.rdb$parameter_name) || ' ' || f.rdb$field_type || ' ' || f.rdb$field_scale as r "
            "from rdb$procedure_parameters pp join rdb$fields f on f.rdb$field_name = pp.rdb$field_source "
            "where pp.rdb$procedure_name = 'SP_PRECO_BASE' and pp.rdb$parameter_type = 1 order by 1;";
        const std::vector<std::string> restored = Rows(db, outputs);
        RunScripts(db, {"s05.sys", "s06.sys", "s07.sys", "s09.sys"}, true);
        // The case is there for an interface that changes (dialect 1 kept a
        // scale on the DOUBLE PRECISION outputs).
        EXPECT_NE(Rows(db, outputs), restored);
        EXPECT_EQ(Rows(db, "select tipo || ' ' || nome as r from xolt_objetos where resultado is distinct from 'OK';"),
                  std::vector<std::string>{});
        // The view's columns are the procedure's outputs as they are now.
        EXPECT_EQ(Rows(db,
                       "select rf.rdb$field_name as r from rdb$relation_fields rf "
                       "join rdb$fields f on f.rdb$field_name = rf.rdb$field_source "
                       "join rdb$procedure_parameters pp on pp.rdb$procedure_name = 'SP_PRECO_BASE' "
                       "and pp.rdb$parameter_name = rf.rdb$field_name "
                       "join rdb$fields g on g.rdb$field_name = pp.rdb$field_source "
                       "where rf.rdb$relation_name = 'V_PRECO' and (f.rdb$field_type <> g.rdb$field_type "
                       "or f.rdb$field_scale <> g.rdb$field_scale or f.rdb$field_length <> g.rdb$field_length);"),
                  std::vector<std::string>{});
        std::vector<std::string> outcome = Rows(db, values);
        EXPECT_EQ(outcome.size(), 4u);
        const std::vector<std::string> code = Rows(db, stored);
        outcome.insert(outcome.end(), code.begin(), code.end());
        std::sort(outcome.begin(), outcome.end());
        results[stubAll] = outcome;
    }
    EXPECT_EQ(results[false], results[true]);
}

// Objects executed in batches end as each would alone: one that fails at once
// and one that fails only when its transaction commits (a unique index over
// duplicate rows is built at commit) fail with their own messages, and every
// other object of their batch still lands; the batches take far fewer
// transactions than objects executed one by one.
TEST_F(SchemaScriptsTest, S09BatchesEndEveryObjectAsItWouldAlone) {
    const std::string objects =
        "select tipo || ' ' || nome || ': ' || coalesce(nivel_dependencia, 0) || ' ' || "
        "coalesce(substring(resultado from 1 for 200), 'null') || ' ' || coalesce(ddlh, '') as r "
        "from xolt_objetos order by tipo, nome;";
    const std::string sources =
        "select 'SP ' || trim(rdb$procedure_name) || '=' || " + Visible("rdb$procedure_source") +
        " as r from rdb$procedures where rdb$system_flag = 0 and rdb$procedure_name not starting 'SP_XOLT_' "
        "union all select 'TR ' || trim(rdb$trigger_name) || '=' || " +
        Visible("rdb$trigger_source") +
        " from rdb$triggers where rdb$system_flag = 0 "
        "union all select 'VW ' || trim(rdb$relation_name) || '=' || " +
        Visible("rdb$view_source") +
        " from rdb$relations where rdb$view_source is not null "
        "union all select 'IX ' || trim(rdb$index_name) from rdb$indices where rdb$relation_name = 'T_DUPLICADO';";
    std::map<int, std::vector<std::string>> results, stored;
    std::map<int, long long> transactions;
    for (const int batch : {1, 100}) {
        SCOPED_TRACE("batch of " + std::to_string(batch));
        const std::string db = Objects(1);
        TargetSql(db,
                  "create table t_duplicado (v integer); commit; "
                  "insert into t_duplicado values (1); insert into t_duplicado values (1); commit;");
        RunScripts(db, {"s02.sys"});
        ExpectOk(RunText(db, ReplaceAll(Script("s03.sys"), "/* <lote> */ 100", std::to_string(batch))), "s03.sys");
        RunScripts(db, {"s05.sys", "s06.sys", "s07.sys"});
        // Among the procedures that use no other code object, which share a batch.
        TargetSql(db,
                  "insert into xolt_objetos (tipo, nome, ddlh, ddlb) values ('SP', 'SP_M_INDICE', "
                  "'create unique index ix_duplicado on t_duplicado (v)', ''); "
                  "insert into xolt_objetos (tipo, nome, ddlh, ddlb) values ('SP', 'SP_M_QUEBRADO', "
                  "'create or alter procedure sp_m_quebrado as declare variable x integer; "
                  "begin select 1 from tabela_inexistente into :x; end', ''); commit;");
        const long long before = std::stoll(One(db, "current_transaction"));
        const TCommandOutcome recompile = RunText(db, Script("s09.sys"));
        transactions[batch] = std::stoll(One(db, "current_transaction")) - before;
        EXPECT_EQ(Trim(recompile.ErrorOutput), "");
        EXPECT_TRUE(ContainsText(recompile.Output, "#ERRO#")) << recompile.Output.substr(0, 2000);

        const std::string index =
            One(db, "(select " + Visible("resultado") + " from xolt_objetos where nome = 'SP_M_INDICE')");
        EXPECT_TRUE(index.starts_with("#ERRO#N2: ") && ContainsText(index, "IX_DUPLICADO")) << index;
        const std::string broken =
            One(db, "(select " + Visible("resultado") + " from xolt_objetos where nome = 'SP_M_QUEBRADO')");
        EXPECT_TRUE(broken.starts_with("#ERRO#: ") && ContainsText(broken, "TABELA_INEXISTENTE")) << broken;
        EXPECT_EQ(Rows(db,
                       "select tipo || ' ' || nome as r from xolt_objetos "
                       "where resultado is distinct from 'OK' order by nome;"),
                  (std::vector<std::string>{"SP SP_M_INDICE", "SP SP_M_QUEBRADO"}));
        EXPECT_EQ(Rows(db,
                       "select rdb$procedure_name as r from rdb$procedures where rdb$procedure_source "
                       "containing '/*XOLT*/' and rdb$procedure_name not starting 'SP_XOLT_';"),
                  std::vector<std::string>{});
        results[batch] = Rows(db, objects);
        stored[batch] = Rows(db, sources);
        EXPECT_GE(results[batch].size(), 10u);
    }
    EXPECT_EQ(results[100], results[1]);
    EXPECT_EQ(stored[100], stored[1]);
    EXPECT_LT(transactions[100] * 2, transactions[1]) << transactions[100] << " / " << transactions[1];
}

TEST_F(SchemaScriptsTest, S07StopsAtAnObjectWithoutStoredDdl) {
    const std::string db = Restored("chain", {"tables.sql", "chain.sql"}, 1);
    ExpectOk(RunText(db, StubbingAll(Script("s03.sys"))), "s03.sys");
    RunScripts(db, {"s05.sys", "s06.sys"});
    TargetSql(db, "update xolt_objetos set ddlh = null where nome = 'SP_CADEIA_A'; commit;");
    const TCommandOutcome outcome = RunText(db, Script("s07.sys"));
    EXPECT_TRUE(ContainsText(outcome.ErrorOutput, "#ERRO# - Impossivel desativar - Falta DDLH")) << outcome.ErrorOutput;
    EXPECT_EQ(One(db, "(select count(*) from xolt_objetos where nivel_dependencia is not null)"), "0");
}

}  // namespace
}  // namespace vellup
