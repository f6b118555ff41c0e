#include <gtest/gtest.h>

#include "config/uconfig.h"
#include "ucliargs.h"

namespace vellup {
namespace {

using TSettingPairs = std::vector<std::pair<std::string, std::string>>;

TEST(ParseCliArgsTest, SettingsBecomeKeysInTheirOrderOverEveryOptionForm) {
    const TCliOptions options =
        ParseCliArgs({"--upgrade-dialect", "--no-recompile", "--version-out", "5.1", "--bkp=-g -ig", "--debug",
                      "--no-debug", "--owner-user", "ADMIN", "--isql-page-length=500", "a.fdb"});
    EXPECT_EQ(options.Settings, (TSettingPairs{{"upgrade_dialect", "true"},
                                               {"recompile", "false"},
                                               {"version_out", "5.1"},
                                               {"bkp", "-g -ig"},
                                               {"debug", "true"},
                                               {"debug", "false"},
                                               {"owner_user", "ADMIN"},
                                               {"isql_page_length", "500"}}));
    EXPECT_EQ(options.Sources, (TStringList{"a.fdb"}));
}

TEST(ParseCliArgsTest, ReadsTheProgramsOwnOptionsAndSources) {
    const TCliOptions options = ParseCliArgs({"--base", "/opt/vellup", "a.fdb", "--config=/etc/v.ini",
                                              "--password-file", "/root/senhas", "--overwrite", "--yes-no-recompile",
                                              "--check", "--report=r.json", "b.fdb", "--", "--estranho.fdb", "-"});
    EXPECT_EQ(options.Base, "/opt/vellup");
    EXPECT_EQ(options.ConfigFile, "/etc/v.ini");
    EXPECT_EQ(options.PasswordFile, "/root/senhas");
    EXPECT_TRUE(options.Overwrite);
    EXPECT_TRUE(options.YesNoRecompile);
    EXPECT_TRUE(options.Check);
    EXPECT_FALSE(ParseCliArgs({"a.fdb"}).Check);
    EXPECT_EQ(options.ReportFile, "r.json");
    EXPECT_EQ(options.Sources, (TStringList{"a.fdb", "b.fdb", "--estranho.fdb", "-"}));
    EXPECT_TRUE(options.Settings.empty());
}

TEST(ParseCliArgsTest, UsersOptions) {
    const TCliOptions options = ParseCliArgs(
        {"--migrate-users", "--users-mode", "legacy", "--users-database=/fb25/security2.fdb", "--apply-users", "a.fdb"});
    EXPECT_EQ(options.Settings, (TSettingPairs{{"migrate_users", "true"},
                                               {"users_mode", "legacy"},
                                               {"users_database", "/fb25/security2.fdb"}}));
    EXPECT_TRUE(options.ApplyUsers);
    EXPECT_FALSE(ParseCliArgs({"a.fdb"}).ApplyUsers);
}

TEST(ParseCliArgsTest, ServerConfigOptions) {
    const TCliOptions options =
        ParseCliArgs({"--data-type-compatibility", "3.0", "--apply-server-config", "/opt/firebird", "a.fdb"});
    EXPECT_EQ(options.Settings, (TSettingPairs{{"data_type_compatibility", "3.0"}}));
    EXPECT_EQ(options.ServerConfigFolder, "/opt/firebird");
    // An empty value asks for no DataTypeCompatibility at all.
    EXPECT_EQ(ParseCliArgs({"--data-type-compatibility=", "a.fdb"}).Settings,
              (TSettingPairs{{"data_type_compatibility", ""}}));
    EXPECT_EQ(ParseCliArgs({"a.fdb"}).ServerConfigFolder, "");
    EXPECT_NE(CliHelpText().find("--data-type-compatibility VERSÃO  [data_type_compatibility]"), std::string::npos);
    EXPECT_NE(CliHelpText().find("--apply-server-config PASTA"), std::string::npos);
}

TEST(ParseCliArgsTest, AppSqlIsRepeatableAndBecomesOneSetting) {
    const TCliOptions options =
        ParseCliArgs({"--app-sql", "C:\\ERP\\vendas.sql", "a.fdb", "--app-sql=trace São Paulo.log"});
    EXPECT_EQ(options.Settings, (TSettingPairs{{"app_sql", "C:\\ERP\\vendas.sql;trace São Paulo.log"}}));
    EXPECT_EQ(options.Sources, TStringList{"a.fdb"});
    EXPECT_EQ(ParseCliArgs({"a.fdb"}).Settings, TSettingPairs{});
    for (const TStringList& args : {TStringList{"--app-sql"}, TStringList{"--app-sql=", "a.fdb"}}) {
        try {
            ParseCliArgs(args);
            ADD_FAILURE() << JoinStrings(args, " ");
        } catch (const ECliUsage& error) {
            EXPECT_NE(std::string(error.what()).find("--app-sql"), std::string::npos) << error.what();
        }
    }
    EXPECT_NE(CliHelpText().find("--app-sql ARQUIVO  [app_sql]"), std::string::npos);
}

TEST(ParseCliArgsTest, JobsAndOutputDir) {
    EXPECT_EQ(ParseCliArgs({"a.fdb"}).Jobs, 1);
    EXPECT_EQ(ParseCliArgs({"--jobs", "0", "a.fdb"}).Jobs, 0);
    const TCliOptions options = ParseCliArgs({"--jobs=4", "--output-dir", "/srv/fb5", "a.fdb", "b.fdb"});
    EXPECT_EQ(options.Jobs, 4);
    EXPECT_EQ(options.OutputDir, "/srv/fb5");
    EXPECT_EQ(options.Sources, (TStringList{"a.fdb", "b.fdb"}));
}

TEST(ParseCliArgsTest, HelpAndVersion) {
    EXPECT_TRUE(ParseCliArgs({"-h"}).Help);
    EXPECT_TRUE(ParseCliArgs({"--help"}).Help);
    EXPECT_TRUE(ParseCliArgs({"-V"}).Version);
    EXPECT_TRUE(ParseCliArgs({"--version"}).Version);
    EXPECT_FALSE(ParseCliArgs({"a.fdb"}).Help);
}

struct TUsageCase {
    const char* Name;
    TStringList Args;
    const char* Message;
};

class ParseCliArgsUsageTest : public ::testing::TestWithParam<TUsageCase> {};

TEST_P(ParseCliArgsUsageTest, RefusesWithAMessageForTheUser) {
    try {
        ParseCliArgs(GetParam().Args);
        FAIL() << "accepted";
    } catch (const ECliUsage& error) {
        EXPECT_NE(std::string(error.what()).find(GetParam().Message), std::string::npos) << error.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    BadCommandLines, ParseCliArgsUsageTest,
    ::testing::Values(
        TUsageCase{"UnknownLongOption", {"--nada", "a.fdb"}, "Opção desconhecida: --nada"},
        TUsageCase{"UnknownShortOption", {"-x", "a.fdb"}, "Opção desconhecida: -x"},
        TUsageCase{"MissingValue", {"a.fdb", "--version-out"}, "Falta o valor da opção --version-out"},
        TUsageCase{"ReportWithoutValue", {"a.fdb", "--report"}, "Falta o valor da opção --report"},
        TUsageCase{"ReportEmpty", {"--report=", "a.fdb"}, "Falta o valor da opção --report"},
        TUsageCase{"ValueOnAFlag", {"--debug=sim", "a.fdb"}, "A opção --debug não recebe valor"},
        TUsageCase{"NegatedValueOption", {"--no-bkp", "a.fdb"}, "Opção desconhecida: --no-bkp"},
        TUsageCase{"OutputWithoutSource", {"--output", "b.fdb"}, "--output só pode ser usado com um único banco"},
        TUsageCase{"OutputWithTwoSources", {"--output", "c.fdb", "a.fdb", "b.fdb"}, "--output só pode ser usado"},
        TUsageCase{
            "OutputDirWithCheck", {"--check", "--output-dir", "d", "a.fdb"}, "--output-dir não vale com --check"},
        TUsageCase{"ApplyUsersWithCheck", {"--check", "--apply-users", "a.fdb"}, "--apply-users não vale com --check"},
        TUsageCase{"ValueOnApplyUsers", {"--apply-users=sim", "a.fdb"}, "A opção --apply-users não recebe valor"},
        TUsageCase{"ServerConfigWithCheck",
                   {"--check", "--apply-server-config", "/opt/fb", "a.fdb"},
                   "--apply-server-config não vale com --check"},
        TUsageCase{"ServerConfigEmpty", {"--apply-server-config=", "a.fdb"}, "Falta o valor da opção --apply-server-config"},
        TUsageCase{"OutputAndOutputDir", {"--output", "c.fdb", "--output-dir", "d", "a.fdb"}, "não os dois"},
        TUsageCase{"NegativeJobs", {"--jobs", "-1", "a.fdb"}, "--jobs deve ser um número inteiro a partir de 0: -1"},
        TUsageCase{"WordJobs", {"--jobs=muitos", "a.fdb"}, "--jobs deve ser um número inteiro a partir de 0: muitos"},
        TUsageCase{"EmptyJobs", {"--jobs=", "a.fdb"}, "--jobs deve ser"},
        TUsageCase{"TrailingJobs", {"--jobs", "2x", "a.fdb"}, "--jobs deve ser"},
        TUsageCase{"HugeJobs", {"--jobs", "99999999999", "a.fdb"}, "--jobs deve ser"},
        // A password on the command line would be readable by every local user.
        TUsageCase{"SysdbaPassword", {"--sysdba-password", "segredo", "a.fdb"}, "Senhas não são aceitas"},
        TUsageCase{"OwnerPasswordInline", {"--owner-password=segredo", "a.fdb"}, "Senhas não são aceitas"},
        TUsageCase{"OwnerPasswordByKey", {"--owner_password", "segredo", "a.fdb"}, "Senhas não são aceitas"},
        TUsageCase{"PlainPassword", {"--password", "segredo", "a.fdb"}, "Senhas não são aceitas"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.Name); });

TEST(CliHelpTextTest, NamesEveryKeyButThePasswordsWithItsOption) {
    const std::string help = CliHelpText();
    EXPECT_TRUE(help.starts_with("Uso: vellup-cli"));
    for (const TConfigKey& key : ConfigKeys()) {
        const std::string name(key.Name);
        if (name.ends_with("_password")) {
            EXPECT_EQ(help.find("--" + name), std::string::npos) << name;
            continue;
        }
        std::string option = name;
        for (char& c : option) {
            if (c == '_') c = '-';
        }
        EXPECT_NE(help.find("[" + name + "]"), std::string::npos) << name;
        EXPECT_NE(help.find("--" + option), std::string::npos) << name;
        if (key.IsFlag) {
            EXPECT_NE(help.find("--no-" + option), std::string::npos) << name;
        }
    }
}

}  // namespace
}  // namespace vellup
