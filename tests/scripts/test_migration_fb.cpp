// Whole migrations with the real Firebird tools: backup/restore, dialect
// upgrade and the complete script sequence over generated legacy databases.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "config/uconfig.h"
#include "config/ulog.h"
#include "engine/umigrator.h"
#include "firebird/ufirebird.h"
#include "scripts/usqlscripts.h"
#include "support/ufirebirdenv.h"
#include "support/utestsupport.h"

namespace vellup {
namespace {

namespace fs = std::filesystem;
using test::ReadFileBytes;
using test::TTempDir;

class MigrationTest : public ::testing::Test {
protected:
    // Turns on all three stages (restore into the target format, dialect upgrade, recompile), so a
    // test about a partial job switches off what it leaves out before it calls Run. The assertion
    // is fatal: with an empty base folder GoogleTest skips the test body instead of running it
    // without tools.
    void SetUp() override {
        Base = test::FirebirdBaseFolder();
        ASSERT_FALSE(Base.empty());
        Settings.UpgradeDbs = true;
        Settings.UpgradeDialect = true;
        Settings.Recompile = true;
        Settings.Debug = false;
    }

    // onStep runs as each step starts, before its work.
    std::unique_ptr<TJobResult> Run(const std::string& source, const std::string& output,
                                    const std::function<void(const std::string&)>& onStep = {}) {
        fs::create_directories(Jobs.Path());
        std::unique_ptr<TFirebirdInstall> sourceInstall, targetInstall;
        LocateFirebird(Base, Settings.VersionOutKey(), sourceInstall, targetInstall);
        TMigLog log(Dir.File("migra.log"), Settings.Debug);
        TProcessRunner runner;
        TMigrator migrator(Settings, *sourceInstall, *targetInstall, log, runner, Jobs.Path());
        if (onStep) migrator.OnStep = [&](const std::string& title, int, int) { onStep(title); };
        auto job = migrator.Migrate(source, output);
        LogText = ReadFileBytes(Dir.File("migra.log"));
        return job;
    }

    // Creates a WIN1252 database in Dir from the named fixture scripts and returns its path.
    // Dialect 1 is the default; tests whose object names need double quotes pass 3, because
    // dialect 1 reads a double-quoted word as a string. The name must differ from the output
    // file's, as both live in the same folder.
    std::string Legacy(const std::string& name, const TStringList& fixtures, int dialect = 1) {
        const std::string path = Dir.File(name);
        test::CreateLegacyDatabase(path, "WIN1252", fixtures, dialect);
        return path;
    }

    // The numbered folders of the internal scripts (the data verification keeps its own).
    size_t Folders() const {
        return static_cast<size_t>(std::count_if(
            fs::directory_iterator(Jobs.Path()), fs::directory_iterator(), [](const fs::directory_entry& entry) {
                // The data verification's, the character set queries' and the
                // type reads' own folders.
                const fs::path name = entry.path().filename();
                return name != "verificacao" && name != "charset" && name != "tipos";
            }));
    }

    // The value of one column of the summary (list mode: name, blanks, value).
    static std::string SummaryValue(const std::string& summary, const std::string& column) {
        // The blank after the column name keeps a name from matching a longer one that begins the
        // same way. The value is what remains once the blanks at both ends are gone: "QTD_TABELAS
        // 3  " gives "3", and "4/4/3 #ERRO#" keeps its inner blank.
        for (const std::string& line : SplitLines(summary)) {
            if (line.rfind(column + " ", 0) == 0) {
                const size_t at = line.find_first_not_of(' ', column.size());
                // A column that is present but has no value gives an empty string, which the
                // report test expects for TBVW_NOME_LOCAL.
                if (at == std::string::npos) return {};
                return line.substr(at, line.find_last_not_of(' ') + 1 - at);
            }
        }
        // A column that is not in the summary gives this marker instead of an empty string, so a
        // test that expects an empty value does not pass on a missing line.
        return "<missing " + column + ">";
    }

    // The columns whose value has the form held/analysed/compiled. The report adds #ERRO# when the
    // three numbers differ: "4/4/3 #ERRO#" means that one of four analysed objects did not
    // compile, while "0/0/0" counts as balanced.
    static TStringList BalanceColumns() {
        return {"QTD_PROCEDURES_TT_ANL_OK",      "QTD_TRIGGERS_TT_ANL_OK",         "QTD_FUNCTIONS_TT_ANL_OK",
                "QTD_VIEWS_TT_ANL_OK",           "QTD_PACKAGE_HEADER_TT_ANL_OK",   "QTD_PACKAGE_BODY_TT_ANL_OK",
                "QTD_CAMPO_CALCULADO_TT_ANL_OK", "QTD_CAMPO_VLR_PADRAO_TT_ANL_OK", "QTD_GRANTS_TT_ANL_OK"};
    }

    // The detailed-result line of one object, or empty.
    static std::string DetailLine(const std::string& detail, const std::string& tipo, const std::string& name) {
        // The type must open the line, and the name must have a blank on both sides, so SP_DOBRO
        // does not match a longer name that starts with it. The first match wins. A computed
        // column is looked up by its table and column in parentheses, which the report prints
        // after the generated field name.
        for (const std::string& line : SplitLines(detail)) {
            if (line.rfind(tipo + " ", 0) == 0 && line.find(" " + name + " ") != std::string::npos) return line;
        }
        return {};
    }

    // The balance line of the privileges when every one stored is still held:
    // the database holds what the source held.
    // The privileges the scripts store: the database's own, and EXECUTE to
    // PUBLIC on each legacy function the conversion made a function of the
    // database (anyone could call the external function).
    static int64_t StoredGrants(const TJobResult& job, const std::string& output) {
        return job.Privileges.Before +
               std::stoll(test::ListValue(test::TargetSql(output,
                                                          "select count(*) as n from rdb$user_privileges "
                                                          "where rdb$user = 'PUBLIC' and rdb$object_type = 15;"),
                                          "N"));
    }

    static std::string KeptGrants(const TJobResult& job, const std::string& output) {
        const std::string count = std::to_string(StoredGrants(job, output));
        return count + "/" + count + "/" + count;
    }

    // Gives the permissions on one relation as user:privilege pairs, such as
    // "AUDITOR:S,VENDEDOR:S,VENDEDOR:U", where S is select and U is update. The inner select sorts
    // the pairs so that the text can be compared whole, and trim removes the padding of the system
    // columns. SYSDBA's rows are left out. The relation name must be written exactly as stored,
    // since it is compared as a string.
    static std::string Grants(const std::string& database, const std::string& relation) {
        return test::TargetSql(
            database,
            "select cast(list(trim(rdb$user) || ':' || trim(rdb$privilege), ',') as varchar(2000)) as grants from "
            "(select rdb$user, rdb$privilege from rdb$user_privileges where rdb$relation_name = '" +
                relation + "' and rdb$user <> 'SYSDBA' order by 1, 2);");
    }

    // Folder in which LocateFirebird looks for the source and target installations.
    std::string Base;
    // Holds the databases and the log.
    TTempDir Dir;
    // Kept apart from Dir so that Folders counts what the job wrote and not the databases or the
    // log.
    TTempDir Jobs;
    // Read by Run at each call; a test changes it beforehand.
    TSettings Settings;
    // The log of the latest Run, empty until then. Tests print it when a job does not end as
    // expected.
    std::string LogText;
};

TEST_F(MigrationTest, ACleanDatabaseMigratesCompletelyAndLeavesNoMigrationSchema) {
    const std::string legacy = Legacy("LOJA.FDB", {"tables.sql", "udf.sql", "procedures.sql", "grants.sql",
                                                   "objects.sql", "migration.sql", "data.sql"});
    const std::string output = Dir.File("LOJA_fb5.fdb");
    const auto job = Run(legacy, output);
    ASSERT_TRUE(job->Success) << JoinStrings(job->Errors, "\n") << LogText;
    EXPECT_EQ(Folders(), 13u);
    // Nothing failed: no isql run looks for the code of objects with errors.
    EXPECT_FALSE(fs::exists(fs::path(Jobs.Path()) / "0012" / "pendentes.sys"));
    EXPECT_TRUE(fs::exists(fs::path(Jobs.Path()) / "0012" / "resultado.sys"));

    // Every balance line balances and names what the database holds.
    for (const std::string& column : BalanceColumns()) {
        const std::string value = SummaryValue(job->Summary, column);
        EXPECT_EQ(value.find("#ERRO#"), std::string::npos) << column << " " << value << "\n" << job->Summary;
    }
    EXPECT_EQ(SummaryValue(job->Summary, "QTD_PACKAGE_HEADER_TT_ANL_OK"),
              SummaryValue(job->Summary, "QTD_PACKAGE_BODY_TT_ANL_OK"));
    EXPECT_EQ(SummaryValue(job->Summary, "QTD_GRANTS_TT_ANL_OK"), KeptGrants(*job, output)) << job->Summary;
    EXPECT_GT(job->Privileges.Before, 6);
    EXPECT_EQ(SummaryValue(job->Summary, "QTD_CAMPO_VLR_PADRAO_TT_ANL_OK"), "4/4/4") << job->Summary;
    EXPECT_EQ(SummaryValue(job->Summary, "QTD_OBJ_ERRO_COMPILACAO"), "0");
    EXPECT_EQ(SummaryValue(job->Summary, "QTD_CAMPOS_PALAVRA_LOCAL"), "1");
    const std::string needing = SummaryValue(job->Summary, "QTD_OBJ_NECESSITAM_TRATAMENTO");
    EXPECT_NE(needing.find("[SUSPEND SEM RETORNO][PALAVRA RESERVADA][TIMEZONE]"), std::string::npos) << needing;
    EXPECT_EQ(needing.find("[ERRO COMPILACAO]"), std::string::npos) << needing;

    // The detailed result lists every object of the database as compiled.
    const std::string objects = test::TargetSql(
        output,
        "select cast(list(tipo || ' ' || nome, '|') as varchar(8000)) as objetos from ("
        "select 'SP' as tipo, trim(rdb$procedure_name) as nome from rdb$procedures where rdb$system_flag = 0 "
        "and rdb$package_name is null "
        "union all select 'VW', trim(rdb$relation_name) from rdb$relations where rdb$view_source is not null "
        "and rdb$system_flag = 0 "
        "union all select 'TR', trim(rdb$trigger_name) from rdb$triggers where rdb$system_flag = 0 "
        "and rdb$trigger_source not starting with 'CHECK');");
    const std::string list = test::ListValue(objects, "OBJETOS");
    ASSERT_FALSE(list.empty());
    TStringList entries;
    for (size_t from = 0, to; from <= list.size(); from = to + 1) {
        to = std::min(list.find('|', from), list.size());
        entries.push_back(list.substr(from, to - from));
    }
    for (const std::string& entry : entries) {
        const std::string tipo = entry.substr(0, 2), name = entry.substr(3);
        const std::string line = DetailLine(job->DetailedResult, tipo, name);
        ASSERT_FALSE(line.empty()) << entry << "\n" << job->DetailedResult;
        EXPECT_NE(line.find(" TRUE "), std::string::npos) << line;
    }
    EXPECT_FALSE(DetailLine(job->DetailedResult, "CC", "(CLIENTE.NOME_MAIUSCULO)").empty()) << job->DetailedResult;

    // Permissions on views are back, the rewritten sources are in place, and
    // the standard external functions still answer.
    EXPECT_EQ(test::ListValue(Grants(output, "V_PEDIDO_TOTAL"), "GRANTS"), "GERENTE:S,SP_TOTAL_CLIENTE:S,VENDEDOR:S");
    EXPECT_EQ(test::ListValue(Grants(output, "V_CLIENTE_LOCAL"), "GRANTS"), "AUDITOR:S,VENDEDOR:S,VENDEDOR:U");
    EXPECT_EQ(test::ListValue(Grants(output, "V_CLIENTE_INICIAL"), "GRANTS"), "VENDEDOR:S");
    const std::string sources = test::TargetSql(
        output,
        "select (select count(*) from rdb$relation_fields where rdb$default_source containing 'localtimestamp') "
        "as padroes, (select count(*) from rdb$relation_fields where rdb$default_source containing "
        "'current_timestamp') as antigos, "
        "(select count(*) from rdb$procedures where rdb$procedure_name = 'SP_LUGAR' and rdb$procedure_source "
        "containing '\"LOCAL\"') as quotado, "
        "(select count(*) from rdb$procedures where rdb$procedure_name = 'SP_MARCA_PEDIDO' and "
        "rdb$procedure_source containing 'suspend' and rdb$procedure_source not containing '--') as suspend_vivo, "
        "(select count(*) from rdb$procedures where rdb$procedure_name = 'SP_MARCA_PEDIDO') as marca, "
        "substr('abcdef', 2, 3) as sub, strlen('abcd') as tam, div(7, 2) as divisao from rdb$database;");
    EXPECT_EQ(test::ListValue(sources, "PADROES"), "4") << sources;
    EXPECT_EQ(test::ListValue(sources, "ANTIGOS"), "0") << sources;
    EXPECT_EQ(test::ListValue(sources, "QUOTADO"), "1") << sources;
    EXPECT_EQ(test::ListValue(sources, "MARCA"), "1") << sources;
    EXPECT_EQ(test::ListValue(sources, "SUSPEND_VIVO"), "0") << sources;
    EXPECT_EQ(test::ListValue(sources, "SUB"), "bc") << sources;
    EXPECT_EQ(test::ListValue(sources, "TAM"), "4") << sources;
    test::TargetSql(output, "execute procedure sp_marca_pedido 1;");
    test::ExpectSameObjectValues(legacy, output, true);

    // Nothing of the migration schema is left.
    const std::string left = test::TargetSql(
        output,
        "select (select count(*) from rdb$relations where rdb$relation_name containing 'XOLT') + "
        "(select count(*) from rdb$procedures where rdb$procedure_name containing 'XOLT') + "
        "(select count(*) from rdb$functions where rdb$function_name containing 'XOLT') + "
        "(select count(*) from rdb$exceptions where rdb$exception_name containing 'XOLT') + "
        "(select count(*) from rdb$indices where rdb$index_name containing 'XO') as restos from rdb$database;");
    EXPECT_EQ(test::ListValue(left, "RESTOS"), "0") << left;
}

TEST_F(MigrationTest, AnIncompatibleObjectFailsTheJobWithFirebirdsMessageAndTheRestStillRecompiles) {
    // Kept schema and folders in debug mode show what happened.
    Settings.Debug = true;
    const std::string legacy =
        Legacy("INCOMPAT.FDB", {"tables.sql", "udf.sql", "grants.sql", "incompatible.sql", "data.sql"});
    const std::string output = Dir.File("INCOMPAT_fb5.fdb");
    const auto job = Run(legacy, output);
    EXPECT_FALSE(job->Success);
    // The object is named among the errors; the scripts that report it have not failed themselves.
    ASSERT_EQ(job->Errors.size(), 1u) << JoinStrings(job->Errors, "\n");
    EXPECT_TRUE(job->Errors[0].starts_with("1 objeto(s) com erro de compilação no Firebird 5.0:\r\n  SP SP_JANELA: "))
        << job->Errors[0];
    EXPECT_EQ(Folders(), 12u);

    const std::string rows = test::TargetSql(
        output,
        "select (select resultado from xolt_objetos where tipo = 'SP' and nome = 'SP_JANELA') as janela, "
        "(select count(*) from xolt_objetos where tipo <> 'SP' or nome <> 'SP_JANELA') as outros, "
        "(select count(*) from xolt_objetos where resultado = 'OK') as ok, "
        "(select count(*) from xolt_grants where erro is null) as grants_ok, "
        "(select count(*) from xolt_grants) as grants from rdb$database;");
    const std::string janela = test::ListValue(rows, "JANELA");
    EXPECT_EQ(janela.rfind("#ERRO#: ", 0), 0u) << rows;
    EXPECT_NE(rows.find("Token unknown"), std::string::npos) << rows;
    EXPECT_NE(rows.find("lateral"), std::string::npos) << rows;
    EXPECT_EQ(test::ListValue(rows, "OUTROS"), test::ListValue(rows, "OK")) << rows;
    EXPECT_EQ(test::ListValue(rows, "GRANTS"), std::to_string(StoredGrants(*job, output))) << rows;
    EXPECT_EQ(test::ListValue(rows, "GRANTS_OK"), test::ListValue(rows, "GRANTS")) << rows;

    const std::string detail = DetailLine(job->DetailedResult, "SP", "SP_JANELA");
    EXPECT_NE(detail.find(" FALSE "), std::string::npos) << job->DetailedResult;
    EXPECT_NE(detail.find("#ERRO#: "), std::string::npos) << detail;
    EXPECT_NE(DetailLine(job->DetailedResult, "SP", "SP_DOBRO").find(" TRUE "), std::string::npos);
    EXPECT_EQ(SummaryValue(job->Summary, "QTD_PROCEDURES_TT_ANL_OK"), "4/4/3 #ERRO#") << job->Summary;
    EXPECT_EQ(SummaryValue(job->Summary, "QTD_GRANTS_TT_ANL_OK"), KeptGrants(*job, output)) << job->Summary;
    EXPECT_EQ(SummaryValue(job->Summary, "QTD_OBJ_ERRO_COMPILACAO"), "1") << job->Summary;
    EXPECT_NE(job->Summary.find("\n  SP SP_JANELA"), std::string::npos) << job->Summary;
    const std::string needing = SummaryValue(job->Summary, "QTD_OBJ_NECESSITAM_TRATAMENTO");
    EXPECT_NE(needing.find("[ERRO COMPILACAO]"), std::string::npos) << needing;
}

// A genuine Firebird 2.5.9 backup whose computed columns call legacy
// functions, described as 2.5 stores them (character length 0, precision 0):
// the whole migration succeeds and every computed column and the view over
// them read what they read on 2.5.9, NULL as the library saw it included.
TEST_F(MigrationTest, AGenuine259BackupWithComputedColumnsOverLegacyFunctionsReadsItsOldValues) {
    const std::string backup = Dir.File("CLIENTES.FBK");
    fs::copy_file(std::string(VELLUP_FIXTURES_DIR) + "/colunas-calculadas-udf-2.5.9.fbk", backup);
    const std::string output = Dir.File("CLIENTES_fb5.fdb");
    const auto job = Run(backup, output);
    ASSERT_TRUE(job->Success) << JoinStrings(job->Errors, "\n") << "\n" << job->DetailedResult << LogText;
    EXPECT_EQ(job->StatusText(), "SUCESSO");
    EXPECT_TRUE(fs::exists(output));
    // The schema's character set is not taken for the database's.
    EXPECT_NE(LogText.find("conjunto de caracteres dos textos do esquema de migração: UTF8 (o das fontes dos "
                           "objetos no catálogo); conjunto de caracteres padrão do banco: WIN1252\r\n"),
              std::string::npos)
        << LogText;
    // With no source to compare with, its one table is read.
    EXPECT_NE(LogText.find("INFO    CLIENTES_fb5.fdb: 1 tabela lida\r\n"), std::string::npos) << LogText;
    // The placeholder the clean-up dropped is named.
    EXPECT_NE(LogText.find("INFO    CLIENTES_fb5.fdb: declarações de ib_udf e fbudf removidas (1): SQRT\r\n"),
              std::string::npos)
        << LogText;
    // The five computed columns call the legacy functions, and the view over
    // them, by the dependencies 2.5 stored.
    EXPECT_EQ(SummaryValue(job->Summary, "QTD_OBJ_USANDO_UDFS"), "6") << job->Summary;

    const std::string columns = test::TargetSql(
        output,
        "select cast(list(r, ' / ') as varchar(2000)) as r from (select id || ' ' || coalesce(nome_curto, '-') || "
        "'|' || coalesce(nome_limpo, '-') || '|' || coalesce(nota_inteira, '-') || '|' || "
        "coalesce(raiz_texto, '-') || '|' || coalesce(nota_truncada, '-') as r from cliente order by id);");
    EXPECT_EQ(test::ListValue(columns, "R"),
              "1 João da Co|João da Conceição|7.000000000000000|2.738612787525831|7 / "
              "2 Ana Lúcia|Ana Lúcia|0.000000000000000|0.000000000000000|- / "
              "3 Zé|Zé|16.00000000000000|4.000000000000000|16")
        << columns;
    const std::string view =
        test::TargetSql(output,
                        "select cast(list(r, ' / ') as varchar(2000)) as r from (select id || ' ' || curto || '|' || "
                        "inteira as r from v_cliente order by id);");
    EXPECT_EQ(test::ListValue(view, "R"),
              "1 João da Co|7.000000000000000 / 2 Ana Lúcia|0.000000000000000 / 3 Zé|16.00000000000000")
        << view;
    // 2.5 stored the view's source from right after its AS, a blank first;
    // Firebird 5 keeps it from its first word. The proof says so, and that
    // is no fault of the code.
    EXPECT_EQ(job->CodeProof.Differences, TStringList{});
    EXPECT_EQ(job->CodeProof.LayoutDifferences,
              TStringList{"View V_CLIENTE: no início, o original tem 1 espaço antes do código e o gravado nada"});
    EXPECT_EQ(LogText.find("texto idêntico ao pretendido"), std::string::npos) << LogText;
    EXPECT_NE(LogText.find("WARNING Código verificado: "), std::string::npos) << LogText;
}

// A script step that fails, here the replacement of the objects by stubs
// (every dependent one made a stub, the view's stored header made
// unusable), keeps the new database as the work file: the output is not
// written, the work file is named.
TEST_F(MigrationTest, AFailedScriptStepKeepsTheGenuine259DatabaseAsItsWorkFile) {
    const std::string backup = Dir.File("CLIENTES.FBK");
    fs::copy_file(std::string(VELLUP_FIXTURES_DIR) + "/colunas-calculadas-udf-2.5.9.fbk", backup);
    const std::string output = Dir.File("CLIENTES_fb5.fdb");
    const std::string work = output + ".parcial";
    Settings.StubAllDependents = true;
    const auto job = Run(backup, output, [&](const std::string& title) {
        if (title == "Desabilitando as dependências")
            test::TargetSql(work, "update xolt_objetos set ddlh = 'nao e sql' where tipo = 'VW';\ncommit;");
    });
    EXPECT_FALSE(job->Success);
    EXPECT_EQ(job->StatusText(), "ERRO");
    EXPECT_FALSE(job->Published);
    EXPECT_FALSE(fs::exists(output));
    EXPECT_TRUE(fs::exists(work));
    EXPECT_NE(LogText.find("a etapa \"Desabilitando as dependências\" falhou"), std::string::npos) << LogText;
    EXPECT_NE(LogText.find("Banco incompleto mantido em: " + work), std::string::npos) << LogText;
    // Neither stubbed nor recompiled, the view keeps its original definition, which still reads.
    EXPECT_EQ(job->KeptDefinitions, TStringList{"VW V_CLIENTE: mantém a definição original, que continua ativa"});
    // The pending script is for the kept work file, which it names where it is run.
    ASSERT_FALSE(job->PendingScript.empty()) << LogText;
    const std::string pending = ReadFileBytes(job->PendingScript);
    EXPECT_NE(
        pending.find("-- VW V_CLIENTE\n-- No novo banco o objeto mantém a definição original, que continua ativa.\n"),
        std::string::npos)
        << pending;
    EXPECT_EQ(pending.rfind("-- Objetos não migrados do banco " + output + "\n", 0), 0u) << pending;
    EXPECT_NE(pending.find("-- O novo banco não foi publicado: a migração terminou com ERRO e o banco ficou em\n--   " +
                           work + "\n"),
              std::string::npos)
        << pending;
    EXPECT_NE(pending.find("--   isql -ch UTF8 -i \"" + job->PendingScript + "\" \"" + work + "\"\n"),
              std::string::npos)
        << pending;
}

// A placeholder the clean-up could not drop (here a computed column made to
// call SQRT again before it) stays in the new database, and the column that
// recompiles over it fails at every read: neither is OK in the result.
TEST_F(MigrationTest, APlaceholderLeftInTheDatabaseAndItsCallerAreFailedObjects) {
    const std::string backup = Dir.File("CLIENTES.FBK");
    fs::copy_file(std::string(VELLUP_FIXTURES_DIR) + "/colunas-calculadas-udf-2.5.9.fbk", backup);
    const std::string output = Dir.File("CLIENTES_fb5.fdb");
    const auto job = Run(backup, output, [&](const std::string& title) {
        if (title == "Eliminando funções UDF nativas desnecessárias") {
            test::TargetSql(output + ".parcial",
                            "alter table cliente alter raiz_texto computed by (cast(sqrt(nota) as varchar(30)));"
                            "\ncommit;");
        }
    });
    EXPECT_FALSE(job->Success);
    EXPECT_FALSE(fs::exists(output));
    ASSERT_TRUE(job->ResultData.Read) << LogText;
    TStringList failed;
    for (const TObjectResult& object : job->ResultData.Objects) {
        if (!object.Compiled) failed.push_back(object.Type + " " + object.Name + ": " + object.Result.value_or(""));
    }
    // In the order of the object table: the function first.
    EXPECT_EQ(failed, (TStringList{"FN SQRT: #ERRO#: declaração provisória de ib_udf não removida; chamada por: CC "
                                   "RDB$7 (CLIENTE.RAIZ_TEXTO)",
                                   "CC RDB$7 (CLIENTE.RAIZ_TEXTO): #ERRO#: chama a declaração provisória de SQRT "
                                   "(ib_udf), que não foi removida: cada chamada falha"}))
        << LogText;
    const std::string errors = JoinStrings(job->Errors, "\n");
    EXPECT_NE(errors.find("2 objeto(s) com erro de compilação"), std::string::npos) << errors;
    // The column is no stub: its definition calls the placeholder, and fails.
    EXPECT_EQ(job->KeptDefinitions,
              TStringList{"CC RDB$7 (CLIENTE.RAIZ_TEXTO): mantém a definição original, que está inválida"});
}

// An index on an expression over legacy functions cannot be activated by the
// restore, which leaves the database not online: it is put online, the
// index is activated once the functions are converted, and every row came
// through.
TEST_F(MigrationTest, AnIndexOverLegacyFunctionsIsActivatedAfterTheScripts) {
    const std::string legacy = Legacy("INDICE.FDB", {"tables.sql", "udf.sql", "data.sql", "udf_index.sql"});
    const std::string output = Dir.File("INDICE_fb5.fdb");
    const auto job = Run(legacy, output);
    ASSERT_TRUE(job->Success) << JoinStrings(job->Errors, "\n") << LogText;
    EXPECT_NE(LogText.find("INDICE_fb5.fdb: índices que o Firebird 5.0 não pôde ativar na restauração (a expressão "
                           "chama uma função externa ainda não convertida): IX_CLIENTE_NOME_LIMPO; banco posto "
                           "online"),
              std::string::npos)
        << LogText;
    EXPECT_NE(LogText.find("INFO    INDICE_fb5.fdb: índices ativados: IX_CLIENTE_NOME_LIMPO\r\n"), std::string::npos)
        << LogText;
    EXPECT_TRUE(job->Verification.Ran);
    const std::string rows = test::TargetSql(
        output,
        "select (select rdb$index_inactive from rdb$indices where rdb$index_name = 'IX_CLIENTE_NOME_LIMPO') as "
        "inativo, (select id from cliente where rtrim(ltrim(nome)) = 'Márcia Lima') as marcia from rdb$database;");
    EXPECT_EQ(test::ListValue(rows, "INATIVO"), "0") << rows;
    EXPECT_EQ(test::ListValue(rows, "MARCIA"), "3") << rows;
}

// Raising the dialect with quotes replaced rewrites code only: the recompiled
// procedures give back the texts they gave on the legacy side, and one
// without outputs still ends where its SUSPEND stood.
// Where Firebird says a statement failed ("At procedure 'X' line: N, col: M"),
// or what went wrong instead.
std::string ErrorPlace(const std::function<std::string(const std::string&)>& run, const std::string& sql,
                       const std::string& object) {
    try {
        return "no error: " + run(sql);
    } catch (const std::runtime_error& error) {
        const std::string message = error.what();
        const size_t at = message.find(object + "' line: ");
        if (at == std::string::npos) return message;
        const size_t end = message.find_first_of("\r\n", at);
        return message.substr(at, end == std::string::npos ? std::string::npos : end - at);
    }
}

TEST_F(MigrationTest, RewrittenCodeKeepsItsTextsAndStillRunsAsBefore) {
    Settings.ReplaceDoubleQuotes = true;
    const std::string legacy = Legacy("REWRITE.FDB", {"tables.sql", "rewriting.sql", "layout.sql"});
    const std::string output = Dir.File("REWRITE_fb5.fdb");
    const auto job = Run(legacy, output);
    ASSERT_TRUE(job->Success) << JoinStrings(job->Errors, "\n") << "\n" << job->DetailedResult << LogText;

    const std::string texts = "select r from sp_textos_rw;";
    const std::string before = test::LegacySql(legacy, texts);
    EXPECT_NE(before.find("vencimento date limite; local; current_timestamp; suspend"), std::string::npos) << before;
    EXPECT_NE(before.find("diga 'sim' à date"), std::string::npos) << before;
    EXPECT_EQ(test::TargetSql(output, texts), before);

    const std::string marks =
        "execute procedure sp_marca_rw(1); execute procedure sp_marca_rw(2); commit; "
        "select id, texto from registro_rw order by id, texto;";
    const std::string marked = test::LegacySql(legacy, marks);
    EXPECT_NE(marked.find("senão: 'local'"), std::string::npos) << marked;
    EXPECT_EQ(test::TargetSql(output, marks), marked);
    EXPECT_NE(DetailLine(job->DetailedResult, "SP", "SP_MARCA_RW").find(" TRUE "), std::string::npos)
        << job->DetailedResult;

    // A run-time error is reported at the line and column it was before:
    // the recompiled headers take the lines the original ones took.
    const struct {
        std::string Object;
        std::string Sql;
        std::string Place;
    } errors[] = {
        {"SP_RATEIO_LY", "select * from sp_rateio_ly(10, 0, 'Aluguel de março');", "SP_RATEIO_LY' line: 16, col: 3"},
        {"MOVIMENTO_LY_BI", "insert into movimento_ly (id, valor) values (1, 2000);",
         "MOVIMENTO_LY_BI' line: 8, col: 5"},
    };
    for (const auto& error : errors) {
        const std::string before =
            ErrorPlace([&](const std::string& sql) { return test::LegacySql(legacy, sql); }, error.Sql, error.Object);
        EXPECT_EQ(before, error.Place);
        EXPECT_EQ(
            ErrorPlace([&](const std::string& sql) { return test::TargetSql(output, sql); }, error.Sql, error.Object),
            before);
    }
    const std::string parcel = "select rtexto from sp_rateio_ly(10, 4, 'Aluguel de março');";
    EXPECT_EQ(test::TargetSql(output, parcel), test::LegacySql(legacy, parcel));
    EXPECT_NE(LogText.find("texto idêntico ao pretendido"), std::string::npos) << LogText;
}

TEST_F(MigrationTest, RecompilingADatabaseInTheTargetFormatInPlaceBalances) {
    const std::string legacy = Legacy("BASE.FDB", {"tables.sql", "udf.sql", "grants.sql", "objects.sql", "data.sql"});
    const std::string target = Dir.File("BASE_fb5.fdb");
    test::RestoreLegacyToTarget(legacy, target);
    // The file was already restored into the target format, so the job skips that stage and takes
    // no source. The dialect upgrade and the recompilation stay on from SetUp.
    Settings.UpgradeDbs = false;
    const auto job = Run("", target);
    ASSERT_TRUE(job->Success) << JoinStrings(job->Errors, "\n") << LogText;
    for (const std::string& column : BalanceColumns()) {
        const std::string value = SummaryValue(job->Summary, column);
        EXPECT_EQ(value.find("#ERRO#"), std::string::npos) << column << " " << value << "\n" << job->Summary;
    }
    // Legacy made the database in dialect 1, so a 3 here shows that the dialect was raised in
    // place.
    EXPECT_EQ(test::ListValue(test::TargetSql(target, "select mon$sql_dialect as d from mon$database;"), "D"), "3");
    test::ExpectSameObjectValues(legacy, target, true);
}

TEST_F(MigrationTest, ADialectOneMigrationReportsWhatDialectOneCannotCompileAndKeepsTheRest) {
    Settings.UpgradeDialect = false;
    Settings.Debug = true;
    const std::string legacy =
        Legacy("DIAL1.FDB", {"tables.sql", "udf.sql", "grants.sql", "migration.sql", "data.sql"});
    const std::string output = Dir.File("DIAL1_fb5.fdb");
    const auto job = Run(legacy, output);
    EXPECT_FALSE(job->Success);
    EXPECT_EQ(test::ListValue(test::TargetSql(output, "select mon$sql_dialect as d from mon$database;"), "D"), "1");

    const std::string rows =
        test::TargetSql(output,
                        "select cast(list(tipo || ' ' || trim(nome), ',') as varchar(2000)) as falhas, "
                        "(select first 1 resultado from xolt_objetos where nome = 'SP_LUGAR') as lugar, "
                        "(select count(*) from xolt_objetos where resultado = 'OK') as ok, "
                        "(select count(*) from xolt_grants where erro is null) as grants_ok, "
                        "(select count(*) from xolt_grants) as grants from xolt_objetos "
                        "where resultado is null or resultado not starting with 'OK';");
    const std::string failed = test::ListValue(rows, "FALHAS");
    EXPECT_TRUE(failed == "VW V_CLIENTE_LOCAL,SP SP_LUGAR" || failed == "SP SP_LUGAR,VW V_CLIENTE_LOCAL") << rows;
    EXPECT_EQ(test::ListValue(rows, "LUGAR").rfind("#ERRO#: ", 0), 0u) << rows;
    EXPECT_NE(rows.find("Token unknown"), std::string::npos) << rows;
    EXPECT_NE(test::ListValue(rows, "OK"), "0") << rows;
    EXPECT_EQ(test::ListValue(rows, "GRANTS"), std::to_string(StoredGrants(*job, output))) << rows;
    EXPECT_EQ(test::ListValue(rows, "GRANTS_OK"), test::ListValue(rows, "GRANTS")) << rows;
    EXPECT_EQ(test::ListValue(Grants(output, "V_PEDIDO_TOTAL"), "GRANTS"), "GERENTE:S,SP_TOTAL_CLIENTE:S,VENDEDOR:S");
    EXPECT_EQ(test::ListValue(Grants(output, "V_CLIENTE_INICIAL"), "GRANTS"), "VENDEDOR:S");
    const std::string needing = SummaryValue(job->Summary, "QTD_OBJ_NECESSITAM_TRATAMENTO");
    EXPECT_NE(needing.find("[ERRO COMPILACAO]"), std::string::npos) << job->Summary << LogText;
    EXPECT_EQ(SummaryValue(job->Summary, "QTD_GRANTS_TT_ANL_OK"), KeptGrants(*job, output)) << job->Summary;
    EXPECT_TRUE(job->Privileges.Lost.empty());
    EXPECT_NE(DetailLine(job->DetailedResult, "SP", "SP_LUGAR").find(" FALSE "), std::string::npos)
        << job->DetailedResult;
    EXPECT_NE(DetailLine(job->DetailedResult, "VW", "V_PEDIDO_TOTAL").find(" TRUE "), std::string::npos)
        << job->DetailedResult;
}

// A report or permission script as the job runs it, with the character set filled in.
std::string ScriptText(const std::string& fileName, bool migrated = false) {
    // The text of a script can depend on the settings, so they are built here with the dialect
    // choice of the caller and the defaults for the rest.
    TSettings settings;
    settings.UpgradeDialect = migrated;
    for (const TSystemScript& script : GetSystemScripts(settings)) {
        if (script.FileName != fileName) continue;
        std::string text = script.Text;
        for (const char* word : {"<charset>", "<collate>"}) {
            // The search resumes at the place just replaced. The new word contains neither
            // placeholder, so the loop ends. One word serves for both, since UTF8 names a Firebird
            // character set and also its default collation.
            for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at)) {
                text.replace(at, std::string(word).size(), "UTF8");
            }
        }
        return text;
    }
    // A wrong script name stops the test here instead of running an empty script that would seem
    // to succeed.
    throw std::runtime_error("no script " + fileName);
}

TEST_F(MigrationTest, PermissionsAreStoredAsNamedAndReplayedRowByRow) {
    const std::string legacy = Legacy("GRANTS.FDB", {"grants_cases.sql"}, 3);
    const std::string db = Dir.File("GRANTS_fb5.fdb");
    test::RestoreLegacyToTarget(legacy, db);
    ASSERT_EQ(test::RunTargetScript(db, ScriptText("s03.sys")).ExitCode, 0);

    // The statement of one privilege, by dialect: quoted names in dialect 3,
    // bare in dialect 1 where a name must be regular; none for what cannot
    // be written.
    struct TStatementCase {
        const char* Call;
        const char* Statement;
    };
    const TStatementCase statements[] = {
        {"3, 'PUBLIC', 8, 'S', 0, 'Vista Conta', 0, null", "GRANT SELECT ON \"Vista Conta\" TO PUBLIC"},
        {"3, 'Papel', 13, 'S', 1, 'V_SALDO', 0, null",
         "GRANT SELECT ON \"V_SALDO\" TO ROLE \"Papel\" WITH GRANT OPTION"},
        {"3, 'JO\"AO', 8, 'U', 0, 'Vista Conta', 0, 'SALDO'",
         "GRANT UPDATE (\"SALDO\") ON \"Vista Conta\" TO USER \"JO\"\"AO\""},
        {"3, 'V_SALDO', 1, 'R', 0, 'CONTA', 0, 'ID'", "GRANT REFERENCES (\"ID\") ON \"CONTA\" TO VIEW \"V_SALDO\""},
        {"3, 'T_X', 2, 'I', 0, 'CONTA', 0, null", "GRANT INSERT ON \"CONTA\" TO TRIGGER \"T_X\""},
        {"3, 'SP_X', 5, 'D', 0, 'CONTA', 1, null", "GRANT DELETE ON \"CONTA\" TO PROCEDURE \"SP_X\""},
        {"3, 'F_X', 15, 'S', 0, 'CONTA', 0, null", "GRANT SELECT ON \"CONTA\" TO FUNCTION \"F_X\""},
        {"3, 'PK_X', 18, 'S', 0, 'CONTA', 0, null", "GRANT SELECT ON \"CONTA\" TO PACKAGE \"PK_X\""},
        {"3, 'ANA', 8, 'X', 0, 'SP_X', 5, null", "GRANT EXECUTE ON PROCEDURE \"SP_X\" TO USER \"ANA\""},
        {"3, 'ANA', 8, 'X', 0, 'F_X', 15, null", "GRANT EXECUTE ON FUNCTION \"F_X\" TO USER \"ANA\""},
        {"3, 'ANA', 8, 'X', 0, 'PK_X', 18, null", "GRANT EXECUTE ON PACKAGE \"PK_X\" TO USER \"ANA\""},
        {"3, 'ANA', 8, 'G', 0, 'GEN_X', 14, null", "GRANT USAGE ON SEQUENCE \"GEN_X\" TO USER \"ANA\""},
        {"3, 'ANA', 8, 'G', 0, 'E_X', 7, null", "GRANT USAGE ON EXCEPTION \"E_X\" TO USER \"ANA\""},
        {"3, 'ANA', 8, 'M', 2, 'Papel', 13, null", "GRANT \"Papel\" TO USER \"ANA\" WITH ADMIN OPTION"},
        {"1, 'VENDEDOR', 8, 'U', 1, 'V_SALDO', 0, 'ID'",
         "GRANT UPDATE (ID) ON V_SALDO TO USER VENDEDOR WITH GRANT OPTION"},
        {"1, 'PUBLIC', 8, 'S', 0, 'V_SALDO', 0, null", "GRANT SELECT ON V_SALDO TO PUBLIC"},
        {"1, 'Papel', 13, 'S', 0, 'V_SALDO', 0, null", "<null>"},
        {"1, 'VENDEDOR', 8, 'S', 0, 'Vista Conta', 0, null", "<null>"},
        {"3, 'ANA', 8, 'X', 0, 'CONTA', 0, null", "<null>"},
        {"3, 'ANA', 8, 'S', 0, 'CONTA', 0, 'ID'", "<null>"},
        {"3, 'ANA', 12, 'S', 0, 'CONTA', 0, null", "<null>"},
        {"3, 'ANA', 8, 'C', 0, 'SQL$TABLES', 20, null", "<null>"},
    };
    for (const TStatementCase& c : statements) {
        const std::string row = test::TargetSql(
            db, "select coalesce(f_xolt_comando_grant(" + std::string(c.Call) + "), '<null>') as c from rdb$database;");
        EXPECT_EQ(test::ListValue(row, "C"), c.Statement) << c.Call;
    }

    const TCommandOutcome collected = test::RunTargetScript(db, ScriptText("s04.sys"));
    ASSERT_EQ(collected.ExitCode, 0) << collected.ErrorOutput;
    const std::string stored =
        test::TargetSql(db,
                        "select cast(list(comando, '|') as varchar(8000)) as r from "
                        "(select comando from xolt_grants where usuario <> 'SYSDBA' order by 1);");
    EXPECT_EQ(test::ListValue(stored, "R"),
              "GRANT SELECT ON \"CONTA\" TO USER \"VENDEDOR\"|GRANT SELECT ON \"V_SALDO\" TO ROLE \"Papel\"|"
              "GRANT SELECT ON \"Vista Conta\" TO PUBLIC|GRANT SELECT ON \"Vista Conta\" TO USER \"VENDEDOR\"|"
              "GRANT UPDATE ON \"Vista Conta\" TO USER \"VENDEDOR\"")
        << stored;

    // The views lose their privileges when made again, and the role is gone;
    // beside the stored privileges, a statement that names a view that is
    // gone and a privilege without a statement: each fails on its own.
    test::TargetSql(
        db,
        "recreate view v_saldo as select id from conta; "
        "recreate view \"Vista Conta\" as select id, saldo from conta; drop role \"Papel\"; commit; "
        "insert into xolt_grants (id, comando) values (0, 'GRANT SELECT ON \"NAO_EXISTE\" TO USER \"VENDEDOR\"'); "
        "insert into xolt_grants (usuario, tipo_usuario, privilegio, opcao, objeto, tipo_objeto) "
        "values ('ANA', 8, 'S', 0, 'Vista Conta', 0); commit;");
    const TCommandOutcome replay = test::RunTargetScript(db, ScriptText("s10.sys"));
    EXPECT_NE(replay.Output.find("NAO_EXISTE"), std::string::npos) << replay.Output;
    EXPECT_NE(replay.Output.find("#ERRO#: permissao sem comando GRANT que a escreva: S em Vista Conta para ANA"),
              std::string::npos)
        << replay.Output;
    EXPECT_NE(replay.Output.find("Executando GRANT SELECT ON \"V_SALDO\" TO ROLE \"Papel\""), std::string::npos);
    EXPECT_NE(replay.Output.find("Executando GRANT SELECT ON \"Vista Conta\" TO PUBLIC "), std::string::npos)
        << replay.Output;
    // What the database still holds is not granted again.
    EXPECT_EQ(replay.Output.find("\"CONTA\" TO USER"), std::string::npos) << replay.Output;
    const std::string after = test::TargetSql(
        db,
        "select (select count(*) from xolt_grants where erro starting with '#ERRO#: ') as falhas, "
        "(select count(*) from xolt_grants where id = 0 and erro starting with '#ERRO#: ') as primeira, "
        "(select count(*) from xolt_grants where objeto = 'V_SALDO' and usuario = 'Papel' and erro containing 'Papel') "
        "as papel, "
        "(select count(*) from xolt_grants) as guardadas, "
        "(select count(*) from rdb$user_privileges where rdb$relation_name = 'Vista Conta' and rdb$user = 'VENDEDOR') "
        "as vista, (select count(*) from rdb$user_privileges where rdb$relation_name = 'Vista Conta' and "
        "rdb$user = 'PUBLIC') as publico from rdb$database;");
    EXPECT_EQ(test::ListValue(after, "FALHAS"), "3") << after << replay.Output;
    EXPECT_EQ(test::ListValue(after, "PRIMEIRA"), "1") << after;
    EXPECT_EQ(test::ListValue(after, "PAPEL"), "1") << after;
    EXPECT_EQ(test::ListValue(after, "VISTA"), "2") << after;
    EXPECT_EQ(test::ListValue(after, "PUBLICO"), "1") << after;

    // The balance misses the three privileges that are not there.
    const int storedCount = std::stoi(test::ListValue(after, "GUARDADAS"));
    const TCommandOutcome summary = test::RunTargetScript(db, ScriptText("s12.sys"));
    const std::string grants = SummaryValue(summary.Output, "QTD_GRANTS_TT_ANL_OK");
    EXPECT_TRUE(grants.ends_with("/" + std::to_string(storedCount) + "/" + std::to_string(storedCount - 3) + " #ERRO#"))
        << summary.Output;
}

TEST_F(MigrationTest, ReportsBalanceWhatTheDatabaseHoldsAgainstWhatWasAnalysed) {
    const std::string legacy = Legacy("REL.FDB", {"tables.sql", "incompatible.sql"});
    const std::string db = Dir.File("REL_fb5.fdb");
    test::RestoreLegacyToTarget(legacy, db);
    ASSERT_EQ(test::RunTargetScript(db, ScriptText("s03.sys")).ExitCode, 0);
    // One procedure analysed and compiled, the other never analysed; a view
    // failed with a message of several lines; a computed column compiled.
    const std::string longMessage = "#ERRO#: linha um' || ascii_char(10) || 'linha dois " + std::string(2100, 'z');
    test::TargetSql(
        db,
        "insert into xolt_objetos (tipo, nome, resultado) values ('SP', 'SP_DOBRO', 'OK'); "
        "insert into xolt_objetos (tipo, nome, resultado, tem_palavra_reservada) "
        "values ('VW', 'V_X', '" +
            longMessage +
            "', true); "
            "insert into xolt_objetos (tipo, nome, resultado) values ('CC', "
            "(select trim(rdb$field_source) from rdb$relation_fields where rdb$field_name = 'NOME_MAIUSCULO'), "
            "'OK'); "
            "insert into xolt_objetos (tipo, nome, trigger_de_view) values ('TR', 'T_TABELA', false); "
            "insert into xolt_objetos (tipo, nome, trigger_de_view) values ('TR', 'A_VIEW', true); commit;");

    for (bool migrated : {false, true}) {
        SCOPED_TRACE(migrated ? "dialect raised" : "dialect kept");
        const TCommandOutcome summary = test::RunTargetScript(db, ScriptText("s12.sys", migrated));
        const std::string& out = summary.Output;
        EXPECT_EQ(SummaryValue(out, "QTD_TABELAS"), "3") << out;
        EXPECT_EQ(SummaryValue(out, "QTD_PROCEDURES_TT_ANL_OK"), "2/1/1 #ERRO#") << out;
        EXPECT_EQ(SummaryValue(out, "QTD_VIEWS_TT_ANL_OK"), "0/1/0 #ERRO#") << out;
        EXPECT_EQ(SummaryValue(out, "QTD_TRIGGERS_TT_ANL_OK"), "0/2/0 #ERRO#") << out;
        EXPECT_EQ(SummaryValue(out, "QTD_PACKAGE_HEADER_TT_ANL_OK"), "0/0/0") << out;
        EXPECT_EQ(SummaryValue(out, "QTD_PACKAGE_BODY_TT_ANL_OK"), "0/0/0") << out;
        EXPECT_EQ(SummaryValue(out, "QTD_CAMPO_CALCULADO_TT_ANL_OK"), "2/1/1 #ERRO#") << out;
        EXPECT_EQ(SummaryValue(out, "QTD_CAMPO_VLR_PADRAO_TT_ANL_OK"), "2/0/0 #ERRO#") << out;
        // Nothing stored: the privileges the database holds, none analysed.
        const std::string grants = SummaryValue(out, "QTD_GRANTS_TT_ANL_OK");
        EXPECT_TRUE(grants.ends_with("/0/0") && !grants.starts_with("0/")) << out;
        EXPECT_EQ(SummaryValue(out, "QTD_OBJ_ERRO_COMPILACAO"), "3") << out;
        EXPECT_EQ(SummaryValue(out, "TBVW_NOME_LOCAL"), "") << out;
        EXPECT_EQ(SummaryValue(out, "QTD_CAMPOS_PALAVRA_LOCAL"), "1") << out;
        EXPECT_NE(out.find("\r\n  CLIENTE.LOCAL"), std::string::npos) << out;
        EXPECT_EQ(SummaryValue(out, "QTD_OBJ_NECESSITAM_TRATAMENTO"), "4 [PALAVRA RESERVADA][ERRO COMPILACAO]") << out;
        EXPECT_EQ(SummaryValue(out, "QTD_OBJ_TRATAMENTO_AUT"), "1 [VW]") << out;
        EXPECT_NE(out.find("\r\n  VW V_X"), std::string::npos) << out;
    }

    const TCommandOutcome detail = test::RunTargetScript(db, ScriptText("s11.sys"));
    TStringList order;
    for (const std::string& line : SplitLines(detail.Output)) {
        if (line.size() > 7 && line[2] == ' ' && line.find("=====") == std::string::npos &&
            line.rfind("TIPO", 0) != 0) {
            order.push_back(line.substr(0, 2) + " " + Trim(line.substr(7, 90)));
            if (line.rfind("VW", 0) == 0) {
                EXPECT_NE(line.find("#ERRO#: linha um linha dois zzz"), std::string::npos) << line;
                EXPECT_EQ(line.find(std::string(1990, 'z')), std::string::npos) << "not cut at 2000";
                EXPECT_NE(line.find(std::string(1970, 'z')), std::string::npos);
            }
        }
    }
    ASSERT_EQ(order.size(), 5u) << detail.Output;
    EXPECT_EQ(order[0], "VW V_X");
    EXPECT_EQ(order[1], "TR A_VIEW");
    EXPECT_EQ(order[2], "TR T_TABELA");
    EXPECT_EQ(order[3].rfind("CC RDB$", 0), 0u) << order[3];
    EXPECT_NE(order[3].find(" (CLIENTE.NOME_MAIUSCULO)"), std::string::npos) << detail.Output;
    EXPECT_EQ(order[4], "SP SP_DOBRO");
}

// The object of that type and name among the rows read as data.
const TObjectResult* FindObject(const TResultData& data, const std::string& type, const std::string& name) {
    // The pointer refers to an element of data.Objects, so it stays valid while that data lives
    // and its list is unchanged. It is null when there is no match.
    for (const TObjectResult& object : data.Objects) {
        if (object.Type == type && object.Name == name) return &object;
    }
    return nullptr;
}

// The rows of the detailed result text: the lines after the heading's "=" line.
TStringList DetailRows(const std::string& detail) {
    // Lines ahead of the "=" line are passed over, as are blank ones. Without such a line the
    // result is empty, which the caller notices by comparing sizes. A message of several lines
    // still makes one row, because the report prints its line feeds as blanks.
    TStringList rows;
    bool body = false;
    for (const std::string& line : SplitLines(detail)) {
        if (line.starts_with("====")) {
            body = true;
        } else if (body && !Trim(line).empty()) {
            rows.push_back(line);
        }
    }
    return rows;
}

// A recompiled default is found by the proof through its table, also where
// a quoted table name holds a dot and begins like another table's name.
TEST_F(MigrationTest, TheProofFindsEveryRecompiledDefaultAlsoInTablesWithDotsInTheirNames) {
    Settings.CharsetIsql = "UTF8";
    const auto job = Run(Legacy("FILIAIS.FDB", {"dotted_defaults.sql"}, 3), Dir.File("FILIAIS_fb5.fdb"));
    ASSERT_TRUE(job->Success) << JoinStrings(job->Errors, "\n") << LogText;
    ASSERT_TRUE(job->CodeProof.Ran);
    EXPECT_EQ(job->CodeProof.Objects, 2);
    EXPECT_EQ(job->CodeProof.Differences, TStringList{});
    ASSERT_TRUE(job->ResultData.Read);
    for (const char* name : {"Filial.Criado", "Filial.Norte.Criado.Em"}) {
        const TObjectResult* object = FindObject(job->ResultData, "CD", name);
        ASSERT_NE(object, nullptr) << name << "\n" << job->DetailedResult;
        EXPECT_TRUE(object->Compiled) << name;
    }
}

TEST_F(MigrationTest, ResultDataOddNamesAndMultiLineResultsComeBackExactly) {
    // The names below hold accented letters in UTF-8, and the lengths are compared in code points,
    // so the tool has to exchange text in that character set.
    Settings.CharsetIsql = "UTF8";
    Settings.Debug = true;  // the work tables stay, to compare with
    const std::string output = Dir.File("ESTRANHO_fb5.fdb");
    const auto job = Run(Legacy("ESTRANHO.FDB", {"odd_names.sql"}, 3), output);
    ASSERT_FALSE(job->Success);
    const TResultData& data = job->ResultData;
    ASSERT_TRUE(data.Read) << LogText;
    ASSERT_EQ(data.Objects.size(), 3u);

    // Puts into one name the characters most likely to break a script or a parsed row: an accent,
    // a semicolon, double quotes and apostrophes. The others bring inner blanks and a backslash.
    const TObjectResult* quoted = FindObject(data, "SP", "SP Ação; \"x\" 'q'");
    const TObjectResult* blanks = FindObject(data, "SP", "sp com espaços");
    const TObjectResult* backslash = FindObject(data, "SP", "SP\\barra");
    // Fatal, like the check of the results below, because the pointers and then the optional texts
    // are dereferenced afterwards.
    ASSERT_TRUE(quoted && blanks && backslash) << job->DetailedResult;
    EXPECT_FALSE(quoted->Compiled);
    EXPECT_FALSE(backslash->Compiled);
    EXPECT_TRUE(blanks->Compiled);
    ASSERT_TRUE(quoted->Result && blanks->Result && backslash->Result);
    EXPECT_TRUE(quoted->Result->starts_with("#ERRO#")) << *quoted->Result;
    EXPECT_NE(quoted->Result->find("Token unknown"), std::string::npos) << *quoted->Result;
    EXPECT_NE(quoted->Result->find('\n'), std::string::npos) << "line breaks kept";
    EXPECT_TRUE(blanks->Result->starts_with("OK"));

    // Each whole text is the one stored in the database, and the text report
    // shows it with its line feeds as blanks.
    for (const TObjectResult* object : {quoted, blanks, backslash}) {
        // Asks for the length and for the position of the first line feed instead of the text
        // itself. Apostrophes in the name are doubled so that it stays one SQL string.
        const std::string stored =
            test::TargetSql(output,
                            "select char_length(resultado) as tamanho, position(ascii_char(10) in resultado) as quebra "
                            "from xolt_objetos where tipo = 'SP' and nome = '" +
                                ReplaceAll(object->Name, "'", "''") + "';");
        // char_length counts characters, so the text read back is measured in code points: "ã" is
        // one here though it takes two bytes.
        EXPECT_EQ(test::ListValue(stored, "TAMANHO"), std::to_string(CodePointCount(*object->Result))) << stored;
        // position counts from 1 and gives 0 when nothing is found. For "ab" followed by a line
        // feed, two code points stand before it, so the expected value is 3.
        EXPECT_EQ(test::ListValue(stored, "QUEBRA"),
                  std::to_string(object->Result->find('\n') == std::string::npos
                                     ? 0
                                     : CodePointCount(object->Result->substr(0, object->Result->find('\n'))) + 1));
        EXPECT_NE(job->DetailedResult.find(ReplaceAll(*object->Result, "\n", " ")), std::string::npos)
            << *object->Result;
    }

    const TResultSummary& summary = data.Summary;
    EXPECT_EQ(summary.Tables, 1);
    // The members are held, analysed, compiled and whether these agree. Three procedures with one
    // compiled do not balance, while the views' three zeros on the next line do.
    EXPECT_EQ(summary.Procedures, (TBalance{3, 3, 1, false}));
    EXPECT_EQ(summary.Views, (TBalance{0, 0, 0, true}));
    EXPECT_EQ(summary.ObjectsFailed, 2);
    EXPECT_EQ(summary.ObjectsNeedingTreatment, 2);
    EXPECT_EQ(summary.Findings, (TStringList{"ERRO COMPILACAO"}));
    EXPECT_EQ(summary.ObjectsTreatedAutomatically, 0);
    EXPECT_TRUE(summary.TypesTreatedAutomatically.empty());
}

TEST_F(MigrationTest, ResultDataRowsFollowTheDetailedResultAndTheSummaryCountersMatchItsText) {
    Settings.UpgradeDialect = true;
    const std::string output = Dir.File("LOJA_fb5.fdb");
    const auto job = Run(Legacy("LOJA.FDB", {"tables.sql", "udf.sql", "procedures.sql", "grants.sql", "objects.sql",
                                             "migration.sql", "data.sql"}),
                         output);
    ASSERT_TRUE(job->Success) << JoinStrings(job->Errors, "\n") << LogText;
    const TResultData& data = job->ResultData;
    ASSERT_TRUE(data.Read) << LogText;

    // One row per line of the text, in its order, with the same name and outcome.
    const TStringList rows = DetailRows(job->DetailedResult);
    ASSERT_EQ(rows.size(), data.Objects.size()) << job->DetailedResult;
    bool anyFlag = false;
    for (size_t i = 0; i < rows.size(); ++i) {
        const TObjectResult& object = data.Objects[i];
        EXPECT_TRUE(rows[i].starts_with(object.Type + " ")) << rows[i];
        EXPECT_NE(rows[i].find(" " + object.Name + " "), std::string::npos) << rows[i];
        EXPECT_NE(rows[i].find(object.Compiled ? " TRUE " : " FALSE "), std::string::npos) << rows[i];
        anyFlag = anyFlag || object.SuspendWithoutReturn || object.ReservedWord || object.TimeZone;
        EXPECT_EQ(rows[i].find(" TRUE ", rows[i].find(object.Compiled ? " TRUE " : " FALSE ") + 1) != std::string::npos,
                  object.SuspendWithoutReturn || object.TimeZone || object.ReservedWord || object.NativeUdf ||
                      object.ThirdPartyUdf || object.DialectIncompatibility)
            << rows[i];
    }
    EXPECT_TRUE(anyFlag);
    EXPECT_EQ(data.FailedCount(), 0);

    const TResultSummary& summary = data.Summary;
    EXPECT_EQ(summary.Grants,
              (TBalance{job->Privileges.After, StoredGrants(*job, output), StoredGrants(*job, output), true}));
    EXPECT_EQ(summary.ColumnDefaults, (TBalance{4, 4, 4, true}));
    EXPECT_EQ(summary.ObjectsFailed, 0);
    EXPECT_EQ(summary.ColumnsNamedLocal, 1);
    ASSERT_EQ(summary.ColumnsNamedLocalList.size(), 1u);
    EXPECT_NE(job->Summary.find(summary.ColumnsNamedLocalList[0]), std::string::npos);
    for (const char* finding : {"SUSPEND SEM RETORNO", "PALAVRA RESERVADA", "TIMEZONE"}) {
        EXPECT_NE(std::find(summary.Findings.begin(), summary.Findings.end(), finding), summary.Findings.end())
            << finding;
    }
    EXPECT_EQ(summary.ObjectsTreatedAutomatically,
              std::count_if(data.Objects.begin(), data.Objects.end(), [](const TObjectResult& object) {
                  return object.SuspendWithoutReturn || object.ReservedWord || object.TimeZone ||
                         object.DialectIncompatibility;
              }));
    for (const TBalance* balance : {&summary.Procedures, &summary.Triggers, &summary.Functions, &summary.Views,
                                    &summary.PackageHeaders, &summary.PackageBodies, &summary.ComputedColumns}) {
        EXPECT_TRUE(balance->Balanced);
        EXPECT_EQ(balance->Total, balance->Ok);
    }
    EXPECT_GT(summary.Procedures.Total, 0);
}

TEST_F(MigrationTest, ResultDataAJobWithoutMigrationSchemaHasNoRowsAndSaysWhy) {
    // An unknown script charset makes the schema script fail, and every
    // report after it.
    Settings.CharsetScripts = "NAO_EXISTE";
    const std::string output = Dir.File("SEMESQUEMA_fb5.fdb");
    const auto job = Run(Legacy("SEMESQUEMA.FDB", {"tables.sql"}, 1), output);
    EXPECT_FALSE(job->Success);
    // Read tells a result that could not be fetched from one that was fetched and has no rows; the
    // empty list alone would not show the difference.
    EXPECT_FALSE(job->ResultData.Read);
    EXPECT_TRUE(job->ResultData.Objects.empty());
    EXPECT_NE(LogText.find("resultado por objeto não lido"), std::string::npos) << LogText;
}

}  // namespace
}  // namespace vellup
