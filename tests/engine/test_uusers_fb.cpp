// The users of a genuine Firebird 2.5 security database carried over by the
// command line to a Firebird server of the test's own, created there by the
// script and proven by logging in over loopback.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <nlohmann/json.hpp>

#include "config/ulog.h"
#include "engine/umigrator.h"
#include "engine/uusersapply.h"
#include "firebird/ufirebird.h"
#include "engine/uusers.h"
#include "support/ufirebirdenv.h"
#include "support/ufirebirdusers.h"
#include "support/uprocesses.h"

namespace vellup::test {
namespace {

// Users beside those of the genuine fixture: mixed case, accents, a
// reserved word, with and without names.
constexpr const char* kExtraUsers =
    "INSERT INTO RDB$USERS (RDB$USER_NAME, RDB$PASSWD, RDB$FIRST_NAME, RDB$LAST_NAME) "
    "VALUES ('Maria.Luísa', 'QUFBQUFBQUFBQUFB', 'Maria Luísa', 'D''Ávila');\n"
    "INSERT INTO RDB$USERS (RDB$USER_NAME, RDB$PASSWD) VALUES ('JOSÉ', 'QkJCQkJCQkJCQkJC');\n"
    "INSERT INTO RDB$USERS (RDB$USER_NAME, RDB$PASSWD, RDB$FIRST_NAME, RDB$UID) "
    "VALUES ('USER', 'Q0NDQ0NDQ0NDQ0ND', 'Usuário de nome reservado', 7);\n"
    "COMMIT;\n";

// The three users of kExtraUsers and four of the fixture; SYSDBA is not carried over. The names
// stand in byte order because they are compared with the keys of a std::map and with the list in
// the report, so a new name has to go in its sorted place.
const TStringList kUsers = {"ANA", "JOAO", "JOSÉ", "Maria.Luísa", "OPERADOR", "USER", "VENDAS_01"};

// The stored 2.5 hashes of two genuine users, as base64 text and as hex:
// neither may show anywhere but in a legacy script.
const TStringList kHashes = {"hm/FgPJH8/6LunnrrY9dnieh", "686D2F4667504A48382F364C756E6E72",
                             "gqf/1ZCl65pYrHXHBUa0JRPe", "6771662F315A436C3635705972485848"};

// Gives each test its own Firebird base with a security database, a small legacy database to
// migrate and a temporary folder for what the run writes. A test calls Migrate once or more, then
// inspects the files, the report and the security database through Env.
class UsersFirebirdTest : public ::testing::Test {
protected:
    void SetUp() override {
        FirebirdBase = FirebirdBaseFolder();
        // Without a Firebird folder Env stays null and the paths stay empty, so each test has to
        // pass VELLUP_REQUIRE_FIREBIRD before it uses Migrate or Env.
        if (FirebirdBase.empty()) return;
        Env = std::make_unique<TUsersFirebird>(FirebirdBase, kExtraUsers);
        Source = Work.File("vendas.fdb");
        CreateLegacyDatabase(Source, "WIN1252", {"tables.sql"});
        // The script and password file names are derived from this path, so the tests compute them
        // from Output instead of repeating them.
        Output = Work.File("vendas_fb5.fdb");
        Report = Work.File("relatorio.json");
    }

    // The options of a test go between the common ones and the source database, which stays last
    // as the positional argument. The common --debug is what puts the command lines in the log
    // that ExpectNoSecrets searches.
    TCliRun Migrate(TStringList options) {
        TStringList args = {"--base", Env->Base(), "--debug", "--report", Report, "--output", Output};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(Source);
        return RunCli(args);
    }

    // Everything the run wrote for people and programs to read: no password
    // and no 2.5 hash may be among it (with debug on, the log holds every
    // command line the program started).
    void ExpectNoSecrets(const TCliRun& run, const TStringList& passwords) {
        const std::string log = ReadFileBytes(Env->Base() + "/migra.log");
        const std::string report = ReadFileBytes(Report);
        // If the log held no command lines, finding no secret in it would prove little. In a
        // helper, a failed ASSERT leaves just this function: the calling test goes on.
        ASSERT_NE(log.find("Command: "), std::string::npos);
        // The old hashes are looked for in both forms, base64 text and hex, since a legacy script
        // holds them as hex. The scripts and the password file are not searched, as they carry
        // secrets on purpose.
        TStringList secrets = kHashes;
        secrets.insert(secrets.end(), passwords.begin(), passwords.end());
        for (const std::string& secret : secrets) {
            EXPECT_EQ(log.find(secret), std::string::npos) << secret;
            EXPECT_EQ(report.find(secret), std::string::npos) << secret;
            EXPECT_EQ(run.Out.find(secret), std::string::npos) << secret;
            EXPECT_EQ(run.Err.find(secret), std::string::npos) << secret;
        }
    }

    static unsigned Mode(const std::string& path) {
        struct stat info {};
        // A file that cannot be examined gives 0, which differs from the 0600 the tests expect, so
        // a missing file fails the comparison.
        if (stat(path.c_str(), &info) != 0) return 0;
        // The mask drops the file type bits and keeps the permissions of owner, group and others.
        return info.st_mode & 0777;
    }

    std::string FirebirdBase;
    std::unique_ptr<TUsersFirebird> Env;
    TTempDir Work;
    std::string Source;
    std::string Output;
    std::string Report;
};

TEST_F(UsersFirebirdTest, SrpUsersAreCreatedWithTheirNamesAndTagsAndLogInWithTheirNewPasswords) {
    VELLUP_REQUIRE_FIREBIRD();
    ASSERT_TRUE(TUsersFirebird::ServerAvailable()) << "o servidor Firebird 4.0 não está instalado: rode " << kSetupScript;
    // VENDAS_01 is on the server already (a database migrated before): its
    // password and names, handed out then, stay as they are.
    Env->SecuritySql("create user VENDAS_01 password 'entregue' firstname 'Vendas' lastname 'Antigo' using plugin Srp;"
                     "\ncommit;");
    const TCliRun run = Migrate({"--migrate-users", "--apply-users"});
    ASSERT_EQ(run.ExitCode, 0) << run.Out << run.Err;
    TStringList created = kUsers;
    created.erase(std::find(created.begin(), created.end(), "VENDAS_01"));

    const std::string script = UsersScriptPath(Output);
    const std::string passwordFile = UsersPasswordPath(Output);
    EXPECT_EQ(Mode(passwordFile), 0600u);
    EXPECT_EQ(Mode(script), 0600u);
    std::map<std::string, std::string> passwords;
    for (const std::string& line : SplitLines(ReadFileBytes(passwordFile))) {
        const std::size_t tab = line.find('\t');
        ASSERT_NE(tab, std::string::npos) << line;
        passwords[line.substr(0, tab)] = line.substr(tab + 1);
    }
    TStringList names;
    TStringList secrets;
    for (const auto& [name, password] : passwords) {
        names.push_back(name);
        secrets.push_back(password);
    }
    EXPECT_EQ(names, created);
    EXPECT_NE(run.Out.find("USUÁRIOS: 7 lidos do Firebird 2.5, script em " + script), std::string::npos) << run.Out;
    EXPECT_NE(run.Out.find("Usuários aplicados: 6 criados, 1 mantidos, 0 com falha"), std::string::npos) << run.Out;
    EXPECT_NE(run.Out.find("  VENDAS_01: já existe no servidor: senha e dados mantidos"), std::string::npos) << run.Out;
    EXPECT_EQ(ReadFileBytes(script).find("VENDAS_01"), std::string::npos);
    ExpectNoSecrets(run, secrets);

    const auto report = nlohmann::json::parse(ReadFileBytes(Report));
    const auto& users = report["databases"][0]["users"];
    EXPECT_EQ(users["names"].get<TStringList>(), kUsers);
    EXPECT_EQ(users["kept"].get<TStringList>(), TStringList{"VENDAS_01"});
    EXPECT_EQ(users["password_file"], passwordFile);
    ASSERT_EQ(users["applied"].size(), kUsers.size());
    for (const auto& user : users["applied"]) {
        const bool kept = user["name"] == "VENDAS_01";
        EXPECT_EQ(user["kept"], kept) << user;
        EXPECT_EQ(user["created"], !kept) << user;
    }
    EXPECT_EQ(ReportSchemaProblems(Report), "");
    const std::string old = Env->SecuritySql(
        "select sec$first_name as primeiro, sec$last_name as ultimo from sec$users where sec$user_name = 'VENDAS_01';");
    EXPECT_EQ(ListValue(old, "ULTIMO"), "Antigo");

    const std::string listed = Env->SecuritySql(
        "select sec$first_name as primeiro, sec$last_name as ultimo from sec$users "
        "where sec$plugin = 'Srp' and sec$user_name = 'JOAO';");
    EXPECT_EQ(ListValue(listed, "PRIMEIRO"), "João");
    EXPECT_EQ(ListValue(listed, "ULTIMO"), "Conceição");
    for (const auto& [key, value] : {std::pair<std::string, std::string>{"UID", "1001"}, {"GID", "100"}}) {
        const std::string tag = Env->SecuritySql("select sec$value as valor from sec$user_attributes "
                                                 "where sec$user_name = 'JOAO' and sec$key = '" + key + "';");
        EXPECT_EQ(ListValue(tag, "VALOR"), value) << key;
    }
    const std::string accented = Env->SecuritySql(
        "select sec$first_name as primeiro, sec$last_name as ultimo from sec$users "
        "where sec$user_name = 'Maria.Luísa';");
    EXPECT_EQ(ListValue(accented, "PRIMEIRO"), "Maria Luísa");
    EXPECT_EQ(ListValue(accented, "ULTIMO"), "D'Ávila");

    Env->StartServer();
    for (const auto& [name, password] : passwords) {
        std::string error;
        const auto method = Env->Login(QuotedUserName(name), password, error);
        ASSERT_TRUE(method.has_value()) << name << ": " << error;
        EXPECT_TRUE(method->starts_with("Srp")) << name << ": " << *method;
        EXPECT_FALSE(Env->Login(QuotedUserName(name), password + "x", error).has_value()) << name;
    }
    // The old password is gone with Srp.
    std::string error;
    EXPECT_FALSE(Env->Login("ANA", "senha1", error).has_value());
    // The user that was there logs in as before.
    const auto kept = Env->Login("VENDAS_01", "entregue", error);
    ASSERT_TRUE(kept.has_value()) << error;
    EXPECT_TRUE(kept->starts_with("Srp")) << *kept;
}

TEST_F(UsersFirebirdTest, LegacyUsersKeepTheirOldPasswordsThroughLegacyAuth) {
    VELLUP_REQUIRE_FIREBIRD();
    ASSERT_TRUE(TUsersFirebird::ServerAvailable()) << "o servidor Firebird 4.0 não está instalado: rode " << kSetupScript;
    const TCliRun run = Migrate({"--migrate-users", "--users-mode", "legacy", "--apply-users"});
    ASSERT_EQ(run.ExitCode, 0) << run.Out << run.Err;
    EXPECT_FALSE(PathExists(UsersPasswordPath(Output)));
    EXPECT_EQ(Mode(UsersScriptPath(Output)), 0600u);
    EXPECT_NE(run.Out.find("Usuários aplicados: 7 criados, 0 mantidos, 0 com falha"), std::string::npos) << run.Out;
    EXPECT_NE(run.Out.find("AuthServer = Srp256, Srp, Legacy_Auth"), std::string::npos) << run.Out;
    ExpectNoSecrets(run, {});

    const std::string joao = Env->SecuritySql(
        "select plg$first_name as primeiro, plg$last_name as ultimo, plg$uid as uid, plg$gid as gid "
        "from plg$view_users where plg$user_name = 'JOAO';");
    EXPECT_EQ(ListValue(joao, "PRIMEIRO"), "João");
    EXPECT_EQ(ListValue(joao, "ULTIMO"), "Conceição");
    EXPECT_EQ(ListValue(joao, "UID"), "1001");
    EXPECT_EQ(ListValue(joao, "GID"), "100");

    Env->StartServer();
    const std::pair<const char*, const char*> logins[] = {
        {"ANA", "senha1"}, {"JOAO", "joao2025"}, {"VENDAS_01", "v3nd4s"}, {"OPERADOR", "op"}};
    for (const auto& [name, password] : logins) {
        std::string error;
        const auto method = Env->Login(name, password, error);
        ASSERT_TRUE(method.has_value()) << name << ": " << error;
        EXPECT_EQ(*method, "Legacy_Auth") << name;
        // Legacy_Auth reads the first 8 characters only: a wrong one comes first.
        EXPECT_FALSE(Env->Login(name, "#" + std::string(password), error).has_value()) << name;
    }
}

TEST_F(UsersFirebirdTest, AnUnreadableSecurityDatabaseIsAWarningAndTheDatabaseIsMigrated) {
    VELLUP_REQUIRE_FIREBIRD();
    const std::string notADatabase = Work.File("security2.fdb");
    WriteFileBytes(notADatabase, "isto não é um banco");
    for (const std::string& path : {notADatabase, Work.File("nao-existe.fdb")}) {
        const TCliRun run = Migrate({"--migrate-users", "--users-database", path, "--overwrite"});
        EXPECT_EQ(run.ExitCode, 0) << run.Out << run.Err;
        EXPECT_NE(run.Out.find("USUÁRIOS: não migrados: "), std::string::npos) << run.Out;
        EXPECT_NE(run.Out.find(path), std::string::npos) << run.Out;
        EXPECT_TRUE(FileExists(Output));
        EXPECT_FALSE(PathExists(UsersScriptPath(Output)));
        const auto report = nlohmann::json::parse(ReadFileBytes(Report));
        EXPECT_EQ(report["databases"][0]["status"], "SUCESSO");
        EXPECT_FALSE(report["databases"][0]["users"]["read"].get<bool>());
        EXPECT_EQ(ReportSchemaProblems(Report), "");
    }
}

TEST_F(UsersFirebirdTest, AnExistingPasswordFileIsReplacedOnlyWithOverwrite) {
    VELLUP_REQUIRE_FIREBIRD();
    const std::string passwordFile = UsersPasswordPath(Output);
    // Stands for passwords already handed out to users. It is the one file in the way, as the
    // output database does not exist yet, so the refusal below can be traced to it.
    WriteFileBytes(passwordFile, "ANA\tsenha-entregue\r\n");
    const TCliRun refused = Migrate({"--migrate-users"});
    EXPECT_EQ(refused.ExitCode, 2) << refused.Out << refused.Err;
    EXPECT_NE(refused.Err.find("O arquivo de senhas dos usuários já existe: " + passwordFile), std::string::npos)
        << refused.Err;
    EXPECT_EQ(ReadFileBytes(passwordFile), "ANA\tsenha-entregue\r\n");
    // The refusal has to come before the migration starts: no output database was created, and the
    // old password file is byte for byte the same.
    EXPECT_FALSE(PathExists(Output));

    const TCliRun replaced = Migrate({"--migrate-users", "--overwrite"});
    ASSERT_EQ(replaced.ExitCode, 0) << replaced.Out << replaced.Err;
    const std::string text = ReadFileBytes(passwordFile);
    EXPECT_EQ(text.find("senha-entregue"), std::string::npos);
    // One line per user, so the new file replaces the old text instead of being appended to it.
    EXPECT_EQ(SplitLines(text).size(), kUsers.size());
    EXPECT_EQ(Mode(passwordFile), 0600u);
    // Nothing may remain under this temporary name, since it would be a second copy of the
    // passwords.
    EXPECT_FALSE(PathExists(passwordFile + ".parcial"));
    // Written, not applied: nothing reached the security database.
    EXPECT_EQ(ListValue(Env->SecuritySql("select count(*) as n from sec$users where sec$user_name = 'ANA';"), "N"),
              "0");
}

TEST_F(UsersFirebirdTest, ApplyingReportsEachUserCreatedKeptOrFailedAndKeepsOnlyTheCreatedInTheScript) {
    VELLUP_REQUIRE_FIREBIRD();
    // ANA came to the server after the script was written (the button applies
    // it later); a first name longer than Firebird 5 keeps (32 characters)
    // fails LONGO alone.
    Env->SecuritySql("insert into plg$view_users (plg$user_name, plg$passwd, plg$first_name) "
                     "values ('ANA', x'414243', 'Ana de antes');\ncommit;");
    std::vector<TLegacyUser> read(3);
    read[0].Name = "ANA";
    read[0].PasswordHash = "hm/FgPJH8/6LunnrrY9dnieh";
    read[1].Name = "LONGO";
    read[1].FirstName = std::string(40, 'x');
    read[2].Name = "Márcia";
    read[2].LastName = "Conceição";
    const TUsersScript script = BuildUsersScript(read, TUsersMode::umLegacy, {}, "teste", "");
    TUsersResult users;
    users.Ran = users.Read = true;
    users.Mode = "legacy";
    users.Names = users.ScriptNames = {"ANA", "LONGO", "Márcia"};
    users.ScriptFile = Work.File("usuarios.sql");
    users.ScriptLines = script.UserLines;
    WriteFileBytes(users.ScriptFile, script.Text);

    const TFirebirdInstall target(Env->Base(), "50");
    TProcessRunner runner;
    {
        TMigLog log(Work.File("migra.log"), false);
        ApplyUsersScript(users, target, runner, log, Work.Path());
    }
    ASSERT_TRUE(users.Applied) << users.ApplyError;
    ASSERT_EQ(users.ApplyResults.size(), 3u);
    EXPECT_TRUE(users.ApplyResults[0].Kept);
    EXPECT_FALSE(users.ApplyResults[0].Created);
    EXPECT_FALSE(users.ApplyResults[1].Created);
    EXPECT_FALSE(users.ApplyResults[1].Kept);
    EXPECT_NE(users.ApplyResults[1].Message.find("truncation"), std::string::npos) << users.ApplyResults[1].Message;
    EXPECT_TRUE(users.ApplyResults[2].Created) << users.ApplyResults[2].Message;
    EXPECT_EQ(users.Kept, TStringList{"ANA"});
    const std::string log = ReadFileBytes(Work.File("migra.log"));
    EXPECT_NE(log.find("Usuário ANA: já existe no servidor: senha e dados mantidos"), std::string::npos) << log;
    EXPECT_NE(log.find("Usuário LONGO: FALHOU: "), std::string::npos) << log;
    EXPECT_NE(log.find("Usuários aplicados: 1 criados, 1 mantidos, 1 com falha"), std::string::npos) << log;
    EXPECT_EQ(ListValue(Env->SecuritySql("select plg$last_name as ultimo from plg$view_users "
                                         "where plg$user_name = 'Márcia';"),
                        "ULTIMO"),
              "Conceição");
    const std::string ana = Env->SecuritySql(
        "select hex_encode(plg$passwd) as senha, plg$first_name as nome from plg$view_users "
        "where plg$user_name = 'ANA';");
    EXPECT_EQ(ListValue(ana, "SENHA"), "414243");
    EXPECT_EQ(ListValue(ana, "NOME"), "Ana de antes");
    // The script now holds the user it created alone, still where it says.
    const std::string rewritten = ReadFileBytes(users.ScriptFile);
    EXPECT_EQ(rewritten.find("'ANA'"), std::string::npos) << rewritten;
    EXPECT_EQ(rewritten.find("'LONGO'"), std::string::npos) << rewritten;
    EXPECT_EQ(users.ScriptNames, TStringList{"Márcia"});
    ASSERT_EQ(users.ScriptLines.size(), 1u);
    EXPECT_NE(SplitLines(rewritten)[users.ScriptLines[0] - 1].find("'Márcia'"), std::string::npos) << rewritten;
    EXPECT_EQ(Mode(users.ScriptFile), 0600u);

    // Without the script there is nothing to apply, and the reason is given.
    users.ScriptFile = Work.File("nao-existe.sql");
    {
        TMigLog secondLog(Work.File("migra2.log"), false);
        ApplyUsersScript(users, target, runner, secondLog, Work.Path());
    }
    EXPECT_FALSE(users.Applied);
    EXPECT_NE(users.ApplyError.find("nao-existe.sql"), std::string::npos);
}

TEST_F(UsersFirebirdTest, AFailedMigrationAppliesNothing) {
    VELLUP_REQUIRE_FIREBIRD();
    // A source that is no database: the backup fails and nothing is published.
    const std::string broken = Work.File("quebrado.fdb");
    WriteFileBytes(broken, "isto não é um banco do Firebird 2.5");
    const std::string conf = Env->Root() + "/databases.conf";
    const std::string before = ReadFileBytes(conf);
    Source = broken;
    const TCliRun run = Migrate({"--migrate-users", "--apply-users", "--apply-server-config", Env->Root()});
    EXPECT_EQ(run.ExitCode, 1) << run.Out << run.Err;
    EXPECT_FALSE(PathExists(Output));
    EXPECT_NE(run.Out.find("script de usuários não gravado nem aplicado: o novo banco não foi publicado"),
              std::string::npos)
        << run.Out;
    EXPECT_NE(run.Out.find("Usuários não aplicados: o novo banco não foi publicado"), std::string::npos) << run.Out;
    EXPECT_NE(run.Out.find("Configuração do servidor não aplicada: o novo banco não foi publicado"), std::string::npos)
        << run.Out;
    EXPECT_FALSE(PathExists(UsersScriptPath(Output)));
    EXPECT_FALSE(PathExists(UsersPasswordPath(Output)));
    EXPECT_EQ(ListValue(Env->SecuritySql("select count(*) as n from sec$users where sec$user_name <> 'SYSDBA';"), "N"),
              "0");
    EXPECT_EQ(ReadFileBytes(conf), before);

    const auto report = nlohmann::json::parse(ReadFileBytes(Report));
    const auto& database = report["databases"][0];
    EXPECT_EQ(database["status"], "ERRO");
    EXPECT_EQ(database["users"]["names"].get<TStringList>(), kUsers);
    EXPECT_TRUE(database["users"]["applied"].empty());
    EXPECT_NE(database["users"]["apply_error"].get<std::string>().find("não foi publicado"), std::string::npos);
    EXPECT_EQ(database["server_config"]["apply"]["result"], "refused");
    EXPECT_EQ(ReportSchemaProblems(Report), "");
}

}  // namespace
}  // namespace vellup::test
