// The JSON report: its fields, no passwords, odd bytes, and the file written
// through a work file.
#include "engine/ureport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "config/uconfig.h"
#include "support/utestsupport.h"

namespace vellup {
namespace {

using nlohmann::json;

constexpr const char* kHeader =
    "Database header page information:\n\tFlags\t\t\t0\n\tPage size\t\t8192\n\tODS version\t\t13.0\n"
    "\tDatabase dialect\t3\n";

class ReportTest : public ::testing::Test {
protected:
    void SetUp() override {
        Settings.SysdbaPassword = "Velha-Senha-1";
        Settings.OwnerPassword = "Nova-Senha-2";
        Settings.UpgradeDialect = true;
        Job.DatabaseName = "LOJA_fb5.fdb";
        Job.BackupRestoreSeconds = 1.23456;
        Job.BackupRestoreBytes = 39800000000ull;
        Job.BackupRestoreBytesPerSecond = 85042735.04;
        Job.RecompileSeconds = 2.5;
        Job.HeaderText = kHeader;
        Job.Errors = {"### Resultado detalhado:\r\nfalhou"};
        Job.ResultData.Read = true;
        TObjectResult failed{"SP", "SP Ação; \"x\"", false, false, true, false, false, true, false, "#ERRO#\nlinha 2"};
        TObjectResult never{"TR", "TR_X", false, false, false, false, false, false, false, std::nullopt};
        Job.ResultData.Objects = {failed, never};
        Job.ResultData.Summary.Procedures = {3, 3, 2, false};
        Job.ResultData.Summary.Findings = {"ERRO COMPILACAO"};
        Run.Program = "vellup-cli";
        Run.Started = std::chrono::system_clock::time_point(std::chrono::milliseconds(1797643343123));
        Run.Finished = Run.Started + std::chrono::seconds(4);
        Run.Settings = &Settings;
        Run.Databases.push_back({"/dados/LOJA.FDB", "/dados/LOJA_fb5.fdb", &Job, "ERRO", ""});
    }

    TSettings Settings;
    TJobResult Job;
    TReportRun Run;
};

TEST_F(ReportTest, HoldsTheRunTheSettingsAndEachDatabaseWithoutPasswords) {
    const std::string text = ReportJson(Run);
    EXPECT_EQ(text.find("Velha-Senha-1"), std::string::npos);
    EXPECT_EQ(text.find("Nova-Senha-2"), std::string::npos);
    EXPECT_EQ(text.find("password"), std::string::npos);
    const json document = json::parse(text);
    EXPECT_EQ(document["format"], 1);
    EXPECT_EQ(document["program"], "vellup-cli");
    EXPECT_EQ(document["started_at"], "2026-12-19T01:22:23.123Z");
    EXPECT_EQ(document["finished_at"], "2026-12-19T01:22:27.123Z");
    EXPECT_EQ(document["settings"]["upgrade_dialect"], true);
    EXPECT_EQ(document["settings"]["isql_page_length"], 10000);
    EXPECT_EQ(document["settings"]["owner_user"], "SYSDBA");

    ASSERT_EQ(document["databases"].size(), 1u);
    const json& database = document["databases"][0];
    EXPECT_EQ(database["source"], "/dados/LOJA.FDB");
    EXPECT_EQ(database["output"], "/dados/LOJA_fb5.fdb");
    EXPECT_EQ(database["status"], "ERRO");
    EXPECT_EQ(database["backup_restore_seconds"], 1.235);
    EXPECT_EQ(database["backup_restore_bytes"], 39800000000ull);
    EXPECT_EQ(database["backup_restore_bytes_per_second"], 85042735.0);
    EXPECT_EQ(database["total_seconds"], 3.735);
    EXPECT_EQ(database["header"], (json{{"ods_version", "13.0"}, {"dialect", 3}, {"page_size", 8192}}));
    EXPECT_EQ(database["errors"], (json{"### Resultado detalhado:\nfalhou"}));
    EXPECT_FALSE(database.contains("kept_work_file"));
    ASSERT_EQ(database["objects"].size(), 2u);
    const json& object = database["objects"][0];
    EXPECT_EQ(object["type"], "SP");
    EXPECT_EQ(object["name"], "SP Ação; \"x\"");
    EXPECT_EQ(object["compiled"], false);
    EXPECT_EQ(object["flags"]["time_zone"], true);
    EXPECT_EQ(object["flags"]["third_party_udf"], true);
    EXPECT_EQ(object["flags"]["reserved_word"], false);
    EXPECT_EQ(object["result"], "#ERRO#\nlinha 2");
    EXPECT_TRUE(database["objects"][1]["result"].is_null());
    EXPECT_EQ(database["summary"]["balances"]["procedures"],
              (json{{"total", 3}, {"analysed", 3}, {"ok", 2}, {"balanced", false}}));
    EXPECT_EQ(database["summary"]["findings"], (json{"ERRO COMPILACAO"}));
    EXPECT_FALSE(database.contains("verification"));
}

TEST_F(ReportTest, TheDataVerificationIsListedPerTableWhenItRan) {
    Job.Verification.Ran = true;
    Job.Verification.Tables = {
        {"CLIENTE", 3, 3, true, true}, {"PEDIDO", 10, 9, false, true}, {"X", 2, -1, true, false}};
    const json tables = json::parse(ReportJson(Run))["databases"][0]["verification"];
    EXPECT_EQ(tables,
              (json{{{"table", "CLIENTE"}, {"source_rows", 3}, {"target_rows", 3}, {"result", "OK"}},
                    {{"table", "PEDIDO"}, {"source_rows", 10}, {"target_rows", 9}, {"result", "DIFERENTE"}},
                    {{"table", "X"}, {"source_rows", 2}, {"target_rows", nullptr}, {"result", "NÃO VERIFICADA"}}}));
}

TEST_F(ReportTest, TheServersEntryAndTheUsersKeptAreListed) {
    EXPECT_FALSE(json::parse(ReportJson(Run))["databases"][0].contains("server_config"));
    Job.ServerConfig = ServerConfigFor("/dados/LOJA_fb5.fdb", "2.5");
    Job.ServerConfig.EntryFile = "/dados/LOJA_fb5_databases.conf";
    Job.ServerConfig.Apply = TServerConfigApply::saApplied;
    Job.ServerConfig.ConfFile = "/opt/firebird/databases.conf";
    Job.ServerConfig.BackupFile = "/opt/firebird/databases.conf.vellup-20261219-012223.bak";
    Job.ServerConfig.ApplyMessage = "Entrada acrescentada a /opt/firebird/databases.conf (...).";
    Job.TypeChanges.Ran = true;
    Job.TypeChanges.Changes = {{"TB", "ITEM.ATIVO", "CHAR(1)", "BOOLEAN", true}};
    Job.Users.Ran = Job.Users.Read = Job.Users.Applied = true;
    Job.Users.Mode = "srp";
    Job.Users.Names = {"ANA", "JOSÉ"};
    Job.Users.Kept = {"JOSÉ"};
    Job.Users.ApplyResults = {{"ANA", true, ""}, {"JOSÉ", false, "", true}};
    const json database = json::parse(ReportJson(Run))["databases"][0];
    EXPECT_EQ(database["server_config"],
              (json{{"alias", "LOJA_fb5"},
                    {"database", "/dados/LOJA_fb5.fdb"},
                    {"data_type_compatibility", "2.5"},
                    {"prospective", false},
                    {"entry", {"LOJA_fb5 = \"/dados/LOJA_fb5.fdb\"", "{", "\tDataTypeCompatibility = 2.5", "}"}},
                    {"entry_file", "/dados/LOJA_fb5_databases.conf"},
                    {"warning", nullptr},
                    {"legacy_types_warning", nullptr},
                    {"apply",
                     {{"result", "applied"},
                      {"conf_file", "/opt/firebird/databases.conf"},
                      {"backup_file", "/opt/firebird/databases.conf.vellup-20261219-012223.bak"},
                      {"message", "Entrada acrescentada a /opt/firebird/databases.conf (...)."}}}}));
    EXPECT_EQ(database["users"]["kept"], (json{"JOSÉ"}));
    EXPECT_EQ(database["users"]["applied"][1], (json{{"name", "JOSÉ"}, {"created", false}, {"kept", true},
                                                     {"message", nullptr}}));
    // Not in force: the warning about the types goes with the entry.
    Job.ServerConfig.Apply = TServerConfigApply::saRefused;
    EXPECT_EQ(json::parse(ReportJson(Run))["databases"][0]["server_config"]["legacy_types_warning"],
              "ATENÇÃO: 1 colunas com tipos que clientes Firebird 2.5/3.0 não leem: aplique o bloco do "
              "databases.conf abaixo");
    EXPECT_EQ(json::parse(ReportJson(Run))["settings"]["data_type_compatibility"], "2.5");
}

TEST_F(ReportTest, ThePrivilegesComparedAndEveryOneLostWhenTheComparisonRan) {
    EXPECT_FALSE(json::parse(ReportJson(Run))["databases"][0].contains("privileges"));
    Job.Privileges.Ran = true;
    Job.Privileges.Before = 1184;
    Job.Privileges.After = 1183;
    Job.Privileges.Lost = {{"PUBLIC", 8, "S", 0, "V_ITEM", 0, "", "VW"}, {"JOÃO", 8, "U", 1, "V_ITEM", 0, "PREÇO", "VW"}};
    const json privileges = json::parse(ReportJson(Run))["databases"][0]["privileges"];
    EXPECT_EQ(privileges["before"], 1184);
    EXPECT_EQ(privileges["after"], 1183);
    EXPECT_EQ(privileges["lost"],
              (json{{{"user", "PUBLIC"},
                     {"user_type", 8},
                     {"privilege", "S"},
                     {"grant_option", 0},
                     {"object", "V_ITEM"},
                     {"object_type", 0},
                     {"field", nullptr},
                     {"text", "Permissão perdida: SELECT em VW V_ITEM para PUBLIC"}},
                    {{"user", "JOÃO"},
                     {"user_type", 8},
                     {"privilege", "U"},
                     {"grant_option", 1},
                     {"object", "V_ITEM"},
                     {"object_type", 0},
                     {"field", "PREÇO"},
                     {"text", "Permissão perdida: UPDATE (PREÇO) em VW V_ITEM para JOÃO WITH GRANT OPTION"}}}));
}

TEST_F(ReportTest, TheTypeChangesAreListedWhenTheTypesWereCompared) {
    EXPECT_FALSE(json::parse(ReportJson(Run))["databases"][0].contains("type_changes"));
    Job.TypeChanges.Ran = true;
    Job.TypeChanges.Compared = 19;
    Job.TypeChanges.Changes = {{"VW", "V_ITEM.VALOR", "NUMERIC(18,5)", "NUMERIC(38,5) (INT128)", true},
                               {"TB", "ITEM.TOTAL_PESO", "NUMERIC(9,5)", "NUMERIC(18,5)", false}};
    const json changes = json::parse(ReportJson(Run))["databases"][0]["type_changes"];
    EXPECT_EQ(changes, (json{{"compared", 19},
                             {"legacy_unreadable", 1},
                             {"changes",
                              {{{"type", "VW"},
                                {"name", "V_ITEM.VALOR"},
                                {"old_type", "NUMERIC(18,5)"},
                                {"new_type", "NUMERIC(38,5) (INT128)"},
                                {"legacy_unreadable", true}},
                               {{"type", "TB"},
                                {"name", "ITEM.TOTAL_PESO"},
                                {"old_type", "NUMERIC(9,5)"},
                                {"new_type", "NUMERIC(18,5)"},
                                {"legacy_unreadable", false}}}}}));
}

TEST_F(ReportTest, ADatabaseWithoutJobOrRowsStillHasItsEntry) {
    Job.ResultData = {};
    Job.HeaderText.clear();
    Job.KeptWorkFile = "/dados/LOJA_fb5.fdb.parcial";
    Run.Databases.push_back({"/dados/B.FDB", "/dados/B_fb5.fdb", nullptr, "ERRO", "Pasta FB não encontrada"});
    Run.Databases.push_back({"/dados/C.FDB", "/dados/C_fb5.fdb", nullptr, "CANCELADO", ""});
    const json document = json::parse(ReportJson(Run));
    const json& first = document["databases"][0];
    EXPECT_TRUE(first["header"].is_null());
    EXPECT_EQ(first["kept_work_file"], "/dados/LOJA_fb5.fdb.parcial");
    EXPECT_TRUE(first["summary"].is_null());
    EXPECT_EQ(first["objects"], json::array());
    const json& failed = document["databases"][1];
    EXPECT_EQ(failed["status"], "ERRO");
    EXPECT_EQ(failed["errors"], (json{"Pasta FB não encontrada"}));
    const json& skipped = document["databases"][2];
    EXPECT_EQ(skipped["status"], "CANCELADO");
    EXPECT_EQ(skipped["errors"], json::array());
}

TEST_F(ReportTest, LinesOfItsTextsEndWithLfAlone) {
    Job.Errors = {"### Desabilitando as dependências:\r\nDesativando View V_A\r\n#ERRO#: Token unknown"};
    const json document = json::parse(ReportJson(Run));
    EXPECT_EQ(document["databases"][0]["errors"][0],
              "### Desabilitando as dependências:\nDesativando View V_A\n#ERRO#: Token unknown");
    EXPECT_EQ(ReportJson(Run).find("\\r"), std::string::npos);
}

TEST_F(ReportTest, BytesThatAreNotUtf8DoNotStopTheReport) {
    Job.Errors = {std::string("gbak: \xE7\xE3o")};
    const json document = json::parse(ReportJson(Run));
    EXPECT_EQ(document["databases"][0]["errors"][0],
              "gbak: \xEF\xBF\xBD\xEF\xBF\xBD"
              "o");
}

TEST_F(ReportTest, TheFileIsWrittenThroughAWorkFileAndReplacesAnOldOne) {
    test::TTempDir dir;
    const std::string path = dir.File("relatório.json");
    test::WriteFileBytes(path, "old");
    WriteReportFile(path, Run);
    EXPECT_EQ(test::ReadFileBytes(path), ReportJson(Run));
    EXPECT_FALSE(FileExists(path + ".parcial"));

    const std::string missing = dir.File("nao/existe/r.json");
    try {
        WriteReportFile(missing, Run);
        FAIL() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("Não foi possível gravar o relatório " + missing), std::string::npos)
            << error.what();
    }
}

TEST_F(ReportTest, OnlyANewPathOrAnEarlierReportMayTakeTheReport) {
    test::TTempDir dir;
    const std::string earlier = dir.File("anterior.json");
    test::WriteFileBytes(earlier, ReportJson(Run));
    EXPECT_EQ(ReportTargetProblem(earlier), "");
    EXPECT_EQ(ReportTargetProblem(dir.File("novo.json")), "");
    Run.Program = "vellup";
    test::WriteFileBytes(earlier, ReportJson(Run));
    EXPECT_EQ(ReportTargetProblem(earlier), "");

    struct TCase {
        const char* Name;
        std::string Content;
    };
    const TCase refused[] = {
        {"senhas.txt", "masterkey\nsenhaNova\n"},
        {"vellup.ini", "[param]\r\nrecompile=true\r\n"},
        {"vellup.lock", ""},
        {"programa.bin", std::string("\x7f" "ELF\x02\x01\x01\0\0\0", 10)},
        {"outro.json", R"({"format": 1, "nome": "não é nosso"})"},
        {"outro-programa.json", R"({"format": 1, "program": "gbak"})"},
        {"lista.json", R"([{"format": 1, "program": "vellup-cli"}])"},
        {"formato-texto.json", R"({"format": "1", "program": "vellup-cli"})"},
        {"cortado.json", ReportJson(Run).substr(0, 40)},
    };
    for (const TCase& entry : refused) {
        const std::string path = dir.File(entry.Name);
        test::WriteFileBytes(path, entry.Content);
        EXPECT_EQ(ReportTargetProblem(path),
                  path + " já existe e não é um relatório do Vellup: o arquivo não será substituído.")
            << entry.Name;
        EXPECT_EQ(test::ReadFileBytes(path), entry.Content) << entry.Name;
    }
    std::filesystem::create_directory(dir.File("pasta.json"));
    EXPECT_EQ(ReportTargetProblem(dir.File("pasta.json")), "O relatório é uma pasta: " + dir.File("pasta.json"));
}

TEST(HeaderField, TakesTheValueAfterItsLabel) {
    EXPECT_EQ(HeaderField(kHeader, "Page size"), "8192");
    EXPECT_EQ(HeaderField(kHeader, "Database dialect"), "3");
    EXPECT_EQ(HeaderField(kHeader, "Page"), "");
    EXPECT_EQ(HeaderField("", "Page size"), "");
}

TEST(IsoUtcTime, WritesUtcWithMilliseconds) {
    using namespace std::chrono;
    EXPECT_EQ(IsoUtcTime(system_clock::time_point()), "1970-01-01T00:00:00.000Z");
    EXPECT_EQ(IsoUtcTime(system_clock::time_point(milliseconds(951782400007))), "2000-02-29T00:00:00.007Z");
}

}  // namespace
}  // namespace vellup
