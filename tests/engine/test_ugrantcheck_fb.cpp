// Every privilege comes through, against the real Firebird tools: the views
// the scripts make again keep the privileges on them and those granted to
// them and to their triggers, in dialect 1 and 3, and a privilege missing
// after the scripts ends the job as ERRO naming it, in a migration and in a
// check alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>

#include "config/uconfig.h"
#include "config/ulog.h"
#include "engine/umigrator.h"
#include "engine/uresultpage.h"
#include "firebird/ufirebird.h"
#include "scripts/usqlscripts.h"
#include "support/ufirebirdenv.h"
#include "support/utestsupport.h"

namespace vellup {
namespace {

namespace fs = std::filesystem;
using test::TTempDir;

// A migrator that runs a fault on the new database after the scripts, just
// before the privileges are compared.
class TFaultyMigrator : public TMigrator {
public:
    using TMigrator::TMigrator;
    std::function<void(const std::string& database)> BeforeComparison;

protected:
    bool CheckPrivileges(TJobResult& job) override {
        if (BeforeComparison) BeforeComparison(TargetDatabase);
        return TMigrator::CheckPrivileges(job);
    }
};

// The privileges of the user's objects as "user|type|privilege|option|
// object|object type|column", a view's object type read as a table's.
constexpr const char* kPrivilegeLines =
    "select trim(p.rdb$user) || '|' || p.rdb$user_type || '|' || trim(p.rdb$privilege) || '|' ||"
    " coalesce(p.rdb$grant_option, 0) || '|' || trim(p.rdb$relation_name) || '|' ||"
    " iif(p.rdb$object_type = 1, 0, p.rdb$object_type) || '|' || coalesce(trim(p.rdb$field_name), '') as p"
    " from rdb$user_privileges p where ";

std::set<std::string> PrivilegeSet(const std::string& listOutput) {
    std::set<std::string> privileges;
    for (const std::string& line : SplitLines(listOutput)) {
        if (line.starts_with("P ")) privileges.insert(Trim(line.substr(2)));
    }
    return privileges;
}

std::set<std::string> Difference(const std::set<std::string>& a, const std::set<std::string>& b) {
    std::set<std::string> result;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::inserter(result, result.end()));
    return result;
}

TStringList LostTexts(const TJobResult& job) {
    TStringList texts;
    for (const std::string& error : job.Errors) {
        if (error.starts_with("Permissão perdida: ")) texts.push_back(error);
    }
    std::sort(texts.begin(), texts.end());
    return texts;
}

bool HasLine(const TStringList& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class GrantsFbTest : public ::testing::Test {
protected:
    void SetUp() override {
        Base = test::FirebirdBaseFolder();
        ASSERT_FALSE(Base.empty());
        Settings.UpgradeDbs = true;
        Settings.Recompile = true;
        Settings.VerifyData = false;
        Settings.Debug = false;
    }

    std::unique_ptr<TJobResult> Run(const std::string& source, const std::string& output, bool check = false,
                                    std::function<void(const std::string&)> fault = {}) {
        std::unique_ptr<TFirebirdInstall> sourceInstall, targetInstall;
        LocateFirebird(Base, Settings.VersionOutKey(), sourceInstall, targetInstall);
        TMigLog log(Dir.File("migra.log"), Settings.Debug);
        TProcessRunner runner;
        TTempDir jobs;
        TFaultyMigrator migrator(Settings, *sourceInstall, *targetInstall, log, runner, jobs.Path());
        migrator.CheckOnly = check;
        migrator.BeforeComparison = std::move(fault);
        auto job = migrator.Migrate(source, output);
        LogText = test::ReadFileBytes(Dir.File("migra.log"));
        return job;
    }

    static std::set<std::string> LegacyPrivileges(const std::string& database) {
        return PrivilegeSet(test::LegacySql(database, kPrivilegeLines + std::string(UserPrivilegeCondition()) + ";"));
    }
    static std::set<std::string> TargetPrivileges(const std::string& database) {
        return PrivilegeSet(test::TargetSql(database, kPrivilegeLines + std::string(UserPrivilegeCondition()) + ";"));
    }

    // Runs SQL through the target isql as another user, embedded, as an
    // application that logs in as that user would.
    static TCommandOutcome AsUser(const std::string& database, const std::string& user, const std::string& role,
                                  const std::string& sql) {
        TTempDir dir;
        test::WriteFileBytes(dir.File("como_usuario.sql"), "set list on;\n" + sql + "\n");
        TToolCommand command{{test::TargetTool("isql"), "-q", "-ch", "UTF8", "-user", user}, ""};
        if (!role.empty()) command.Args.insert(command.Args.end(), {"-role", role});
        command.Args.insert(command.Args.end(), {"-i", dir.File("como_usuario.sql"), database});
        TProcessRunner runner;
        TCommandOutcome outcome;
        runner.Run(command, "utf8", outcome);
        return outcome;
    }

    // The new database holds every privilege of the source, and the counters
    // of the summary, the job and the result page count them.
    void ExpectEveryPrivilege(const TJobResult& job, const std::set<std::string>& source,
                              const std::set<std::string>& target) {
        EXPECT_TRUE(Difference(source, target).empty()) << JoinStrings(
            TStringList(Difference(source, target).begin(), Difference(source, target).end()), "\n");
        EXPECT_TRUE(job.Privileges.Ran);
        EXPECT_TRUE(job.Privileges.Lost.empty());
        EXPECT_EQ(job.Privileges.Before, static_cast<int64_t>(source.size()));
        EXPECT_EQ(job.Privileges.After, static_cast<int64_t>(target.size()));
        ASSERT_TRUE(job.ResultData.Read) << LogText;
        const auto size = [](const std::set<std::string>& set) { return static_cast<int64_t>(set.size()); };
        EXPECT_EQ(job.ResultData.Summary.Grants, (TBalance{size(target), size(source), size(source), true}))
            << job.Summary;
        const TStringList page = ResultPageLines(&job, "");
        EXPECT_TRUE(HasLine(page, "PERMISSÕES")) << JoinStrings(page, "\n");
        EXPECT_TRUE(HasLine(page, FormatText("%s permissões antes dos scripts, %s depois: nenhuma perdida",
                                             {std::to_string(source.size()), std::to_string(target.size())})))
            << JoinStrings(page, "\n");
    }

    std::string Base;
    TTempDir Dir;
    TSettings Settings;
    std::string LogText;
};

TEST_F(GrantsFbTest, ADialectOneDatabaseKeepsEveryPrivilegeAndALostOneFailsTheMigrationAndTheCheckAlike) {
    const std::string legacy = Dir.File("PERMISSOES.FDB");
    test::CreateLegacyDatabase(legacy, "WIN1252", {"grants_views.sql"}, 1);
    // A view of another user than the one the migration runs as: its owner's
    // own privileges, which Firebird wrote when she created it.
    test::LegacySql(legacy, "grant create view to alice; commit;");
    {
        TTempDir dir;
        test::WriteFileBytes(dir.File("alice.sql"),
                             "create view v_item_alice (id, descricao) as select id, descricao from item_venda;\n"
                             "grant select on v_item_alice to public;\ncommit;\n");
        TProcessRunner runner;
        TCommandOutcome outcome;
        runner.Run({{test::LegacyTool("isql"), "-q", "-ch", "UTF8", "-user", "ALICE", "-i", dir.File("alice.sql"),
                     legacy},
                    ""},
                   "utf8", outcome);
        ASSERT_EQ(outcome.ExitCode, 0) << outcome.ErrorOutput;
    }
    const std::set<std::string> source = LegacyPrivileges(legacy);
    for (const char* privilege :
         {"PUBLIC|8|S|0|V_ITEM|0|", "VENDAS|13|S|1|V_ITEM|0|", "VENDAS|13|D|1|V_ITEM|0|", "VENDEDOR|8|U|0|V_ITEM|0|PRECO",
          "GERENTE|8|R|1|V_ITEM|0|ID", "VENDEDOR|8|M|2|VENDAS|13|", "CAIXA|8|M|0|VENDAS|13|",
          "V_ITEM|1|S|0|ITEM_VENDA|0|", "V_ITEM_RESUMO|1|S|0|V_ITEM|0|", "PUBLIC|8|S|0|V_ITEM_RESUMO|0|",
          "SP_TOTAL_ITEM|5|S|0|V_ITEM|0|", "PUBLIC|8|X|0|SP_TOTAL_ITEM|5|", "V_ITEM_BI|2|I|0|ITEM_VENDA|0|",
          "V_ITEM_BI|2|I|0|ITEM_LOG|0|", "ALICE|8|S|1|V_ITEM_ALICE|0|", "PUBLIC|8|S|0|V_ITEM_ALICE|0|"}) {
        EXPECT_TRUE(source.contains(privilege)) << privilege;
    }

    // Migrated in dialect 1, where names go into the GRANT statements bare.
    const std::string output = Dir.File("PERMISSOES_fb5.fdb");
    const auto job = Run(legacy, output);
    ASSERT_TRUE(job->Success) << JoinStrings(job->Errors, "\n") << LogText;
    ASSERT_EQ(test::ListValue(test::TargetSql(output, "select mon$sql_dialect as d from mon$database;"), "D"), "1");
    const std::set<std::string> target = TargetPrivileges(output);
    ExpectEveryPrivilege(*job, source, target);
    // The view made again belongs to the user the scripts ran as, who gets
    // its own privileges on it; its first owner keeps hers.
    EXPECT_EQ(Difference(target, source),
              (std::set<std::string>{"SYSDBA|8|D|1|V_ITEM_ALICE|0|", "SYSDBA|8|I|1|V_ITEM_ALICE|0|",
                                     "SYSDBA|8|R|1|V_ITEM_ALICE|0|", "SYSDBA|8|S|1|V_ITEM_ALICE|0|",
                                     "SYSDBA|8|U|1|V_ITEM_ALICE|0|"}));

    // The users the applications log in as read and write as before: through
    // PUBLIC, through their role, through the view's trigger writing as itself.
    const TCommandOutcome stranger =
        AsUser(output, "ESTRANHO", "",
               "select count(*) as itens from v_item; select total from sp_total_item; "
               "select count(*) as resumo from v_item_resumo;");
    EXPECT_EQ(Trim(stranger.ErrorOutput), "");
    EXPECT_EQ(test::ListValue(stranger.Output, "ITENS"), "2") << stranger.Output;
    EXPECT_EQ(test::ListValue(stranger.Output, "TOTAL"), "2") << stranger.Output;
    EXPECT_EQ(test::ListValue(stranger.Output, "RESUMO"), "2") << stranger.Output;
    EXPECT_NE(AsUser(output, "ESTRANHO", "", "select count(*) from item_venda;").ErrorOutput.find("no permission"),
              std::string::npos);
    const TCommandOutcome cashier =
        AsUser(output, "CAIXA", "VENDAS",
               "insert into v_item (id, descricao, preco, estoque) values (3, 'Feijão carioca', 8.90, 5); commit;");
    EXPECT_EQ(Trim(cashier.ErrorOutput), "");
    EXPECT_EQ(test::ListValue(test::TargetSql(output, "select acao from item_log where id = 3;"), "ACAO"), "inclusão");
    const TCommandOutcome alice = AsUser(output, "ALICE", "", "select count(*) as dela from v_item_alice;");
    EXPECT_EQ(test::ListValue(alice.Output, "DELA"), "3") << alice.ErrorOutput;

    // A privilege missing after the scripts: recompiling the new database in
    // place, and checking the source, each end naming the same privileges.
    const auto revoke = [](const std::string& database) {
        test::TargetSql(database, "revoke select on v_item from public; revoke update (preco) on v_item from vendedor; "
                                  "commit;");
    };
    const TStringList lost = {"Permissão perdida: SELECT em VW V_ITEM para PUBLIC",
                              "Permissão perdida: UPDATE (PRECO) em VW V_ITEM para VENDEDOR"};
    Settings.UpgradeDbs = false;
    const auto inPlace = Run("", output, false, revoke);
    EXPECT_FALSE(inPlace->Success);
    EXPECT_EQ(inPlace->StatusText(), "ERRO");
    EXPECT_EQ(LostTexts(*inPlace), lost) << JoinStrings(inPlace->Errors, "\n");
    EXPECT_EQ(inPlace->Privileges.Lost.size(), 2u);
    const TStringList page = ResultPageLines(inPlace.get(), "");
    EXPECT_TRUE(HasLine(page, lost[0])) << JoinStrings(page, "\n");
    EXPECT_TRUE(HasLine(page, FormatText("%s permissões antes dos scripts, %s depois: 2 perdida(s), veja ERROS",
                                         {std::to_string(target.size()), std::to_string(target.size() - 2)})))
        << JoinStrings(page, "\n");
    EXPECT_NE(LogText.find("permissões verificadas: "), std::string::npos);

    Settings.UpgradeDbs = true;
    const auto check = Run(legacy, "", true, revoke);
    EXPECT_EQ(check->StatusText(), "ANÁLISE COM ERROS");
    EXPECT_EQ(LostTexts(*check), lost) << JoinStrings(check->Errors, "\n");
}

TEST_F(GrantsFbTest, ADialectThreeDatabaseKeepsPrivilegesOnNamesOnlyQuotesCanWrite) {
    const std::string legacy = Dir.File("PRECOS.FDB");
    test::CreateLegacyDatabase(legacy, "WIN1252", {"grants_views.sql", "grants_views_quoted.sql"}, 3);
    const std::set<std::string> source = LegacyPrivileges(legacy);
    for (const char* privilege : {"PUBLIC|8|S|0|Vista de Preços|0|", "Gerência|13|S|1|Vista de Preços|0|",
                                  "JOÃO|8|U|0|Vista de Preços|0|Preço à vista", "JOÃO|8|M|2|Gerência|13|",
                                  "Vista de Preços|1|S|0|Preços|0|", "X\" WITH GRANT OPTION --|8|D|0|Vista de Preços|0|"}) {
        EXPECT_TRUE(source.contains(privilege)) << privilege;
    }
    const std::string output = Dir.File("PRECOS_fb5.fdb");
    const auto job = Run(legacy, output);
    ASSERT_TRUE(job->Success) << JoinStrings(job->Errors, "\n") << LogText;
    const std::set<std::string> target = TargetPrivileges(output);
    ExpectEveryPrivilege(*job, source, target);
    // Nothing more: the name that reads like a grant option did not become one.
    EXPECT_EQ(target, source);
}

}  // namespace
}  // namespace vellup
