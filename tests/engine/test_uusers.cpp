#include "engine/uusers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "engine/umigrator.h"

namespace vellup {
namespace {

// isql's list output of UsersReadQuery for three users: names in UTF-8,
// a first name in WIN1252 bytes ("Conceição": ç E7, ã E3), NULLs and an empty text.
constexpr const char* kIsqlOutput =
    "\n"
    "VELLUP_USUARIO                  U\n"
    "U_NOME                          414E41\n"
    "U_SENHA                         686D2F46\n"
    "U_PRIMEIRO                      416E61\n"
    "U_MEIO                          <null>\n"
    "U_ULTIMO                        536F757A61\n"
    "U_UID                           <null>\n"
    "U_GID                           <null>\n"
    "\n"
    "VELLUP_USUARIO                  U\n"
    "U_NOME                          4D617269612E4C75C3AD7361\n"
    "U_SENHA                         <null>\n"
    "U_PRIMEIRO                      436F6E636569E7E36F\n"
    "U_MEIO                          \n"
    "U_ULTIMO                        <null>\n"
    "U_UID                           1001\n"
    "U_GID                           -5\n"
    "\n"
    "VELLUP_USUARIO                  U\n"
    "U_NOME                          5359534442412020\n"
    "U_SENHA                         41\n"
    "U_PRIMEIRO                      <null>\n"
    "U_MEIO                          <null>\n"
    "U_ULTIMO                        <null>\n"
    "U_UID                           <null>\n"
    "U_GID                           <null>\n";

TEST(UsersRead, ParsesNamesHashesAndTags) {
    const std::vector<TLegacyUser> users = ParseUsersOutput(kIsqlOutput);
    ASSERT_EQ(users.size(), 3u);
    EXPECT_EQ(users[0].Name, "ANA");
    // Values arrive as hex of their bytes: 68 6D 2F 46 gives "hm/F".
    EXPECT_EQ(users[0].PasswordHash, "hm/F");
    EXPECT_EQ(users[0].FirstName, "Ana");
    EXPECT_FALSE(users[0].MiddleName.has_value());
    EXPECT_EQ(users[0].LastName, "Souza");
    EXPECT_FALSE(users[0].Uid.has_value());
    // One record mixes two encodings. C3 AD in the name is UTF-8 for í, while E7 E3 in the first
    // name is not valid UTF-8 and has to be read as WIN1252; both must come out as UTF-8.
    EXPECT_EQ(users[1].Name, "Maria.Luísa");
    EXPECT_EQ(users[1].FirstName, "Conceição");
    // An empty value is a present, empty text, whereas <null> leaves the optional without a value,
    // as in the first user's middle name.
    EXPECT_EQ(users[1].MiddleName, "");
    EXPECT_EQ(users[1].Uid, 1001);
    EXPECT_EQ(users[1].Gid, -5);
    // PasswordHash is a plain string, so a NULL hash shows as an empty one.
    EXPECT_TRUE(users[1].PasswordHash.empty());
    // The hex ends in 20 20, two padding spaces that must be trimmed, or the name would not be
    // recognised as SYSDBA.
    EXPECT_EQ(users[2].Name, "SYSDBA");
    EXPECT_TRUE(IsSysdba(users[2].Name));
    EXPECT_FALSE(IsSysdba("SYSDBA2"));
}

TEST(UsersRead, RefusesOutputOfAnotherQuery) {
    for (const char* output : {"COUNT 3\n", "VELLUP_USUARIO U\nU_NOME 41\n",
                               "VELLUP_USUARIO U\nU_NOME 4\nU_SENHA 41\n"
                               "U_PRIMEIRO <null>\nU_MEIO <null>\n"
                               "U_ULTIMO <null>\nU_UID <null>\n"
                               "U_GID <null>\n"}) {
        EXPECT_THROW(ParseUsersOutput(output), std::runtime_error) << output;
    }
    EXPECT_TRUE(ParseUsersOutput("\n\n").empty());
}

TEST(UsersScript, QuotesOnlyNamesThatNeedIt) {
    // A name stays bare when it starts with an ASCII capital, goes on with capitals, digits, _ or
    // $, and is not a reserved word. Bare lower case would be folded to upper case by Firebird and
    // name another user, so "ana" needs its quotes. A quote inside the name is doubled.
    const std::pair<const char*, const char*> cases[] = {
        {"ANA", "ANA"},
        {"VENDAS_01", "VENDAS_01"},
        {"A$B", "A$B"},
        {"ana", "\"ana\""},
        {"Maria.Luísa", "\"Maria.Luísa\""},
        {"JOSÉ", "\"JOSÉ\""},
        {"USER", "\"USER\""},
        {"SELECT", "\"SELECT\""},
        {"1CAIXA", "\"1CAIXA\""},
        {"SUPORTE TÉCNICO", "\"SUPORTE TÉCNICO\""},
        {"A\"B", "\"A\"\"B\""},
    };
    for (const auto& [name, quoted] : cases) EXPECT_EQ(QuotedUserName(name), quoted) << name;
    EXPECT_EQ(SqlStringLiteral("D'Ávila"), "'D''Ávila'");
}

TEST(UsersScript, NewPasswordsAreLongRandomAndUnambiguous) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string password = NewUserPassword();
        ASSERT_EQ(password.size(), 20u);
        // Left out are the look-alikes 0 and O, and 1, l and I, along with quotes and the space,
        // which are easily lost or misread when a password is copied by hand.
        EXPECT_EQ(password.find_first_of("0O1lI'\" "), std::string::npos) << password;
        seen.insert(password);
    }
    // A set drops duplicates, so 200 entries mean that no password came up twice.
    EXPECT_EQ(seen.size(), 200u);
}

// The two users complement each other: the first lacks a middle name and ids, the second lacks a
// last name. Between them they show how each builder treats absent fields.
std::vector<TLegacyUser> SampleUsers() {
    TLegacyUser ana;
    ana.Name = "ANA";
    ana.FirstName = "Ana";
    ana.LastName = "Souza";
    ana.PasswordHash = "hm/FgPJH8/6LunnrrY9dnieh";
    TLegacyUser joao;
    joao.Name = "Maria.Luísa";
    joao.FirstName = "Maria Luísa";
    joao.MiddleName = "D'Ávila";
    joao.Uid = 1001;
    joao.Gid = 100;
    joao.PasswordHash = "gqf/";
    return {ana, joao};
}

TEST(UsersScript, SrpCreatesEachUserOnItsOwnLineWithItsTags) {
    const TUsersScript script = BuildUsersScript(SampleUsers(), TUsersMode::umSrp, {"SenhaUm234567890abcd", "x'y"},
                                                 "/fb/security2.fdb", "/saida/banco_senhas.txt");
    const TStringList lines = SplitLines(script.Text);
    ASSERT_EQ(script.UserLines.size(), 2u);
    EXPECT_EQ(lines[script.UserLines[0] - 1],
              "CREATE USER ANA PASSWORD 'SenhaUm234567890abcd' FIRSTNAME 'Ana' LASTNAME 'Souza' ACTIVE USING "
              "PLUGIN Srp;");
    EXPECT_EQ(lines[script.UserLines[1] - 1],
              "CREATE USER \"Maria.Luísa\" PASSWORD 'x''y' FIRSTNAME 'Maria Luísa' MIDDLENAME 'D''Ávila' "
              "ACTIVE USING PLUGIN Srp TAGS (uid = '1001', gid = '100');");
    EXPECT_EQ(lines.back(), "COMMIT;");
    // A user that exists is never changed: no statement alters one.
    EXPECT_EQ(script.Text.find("ALTER"), std::string::npos);
    EXPECT_EQ(script.Text.find('\r'), std::string::npos);
    EXPECT_NE(script.Text.find("/saida/banco_senhas.txt"), std::string::npos);
    // No hash of 2.5 goes to a script with new passwords.
    EXPECT_EQ(script.Text.find("hm/F"), std::string::npos);
    EXPECT_EQ(PasswordFileText(SampleUsers(), {"SenhaUm234567890abcd", "x'y"}),
              "ANA\tSenhaUm234567890abcd\r\nMaria.Luísa\tx'y\r\n");
}

// Whatever the paths and names hold, every line is a comment, empty, or one
// whole statement: nothing can end a comment or a statement early.
TEST(UsersScript, NoNameOrPathCanEndACommentOrAStatement) {
    struct Case {
        const char* Source;
        const char* PasswordFile;
        const char* UserName;
        const char* FirstName;
    };
    const Case cases[] = {
        {"/fb/security2.fdb\nDROP USER ANA;", "/saida/x_senhas.txt", "ANA", "Ana"},
        {"/fb/security2.fdb", "/saida/Loja\r\n1;\nDROP USER ANA;\n--/x_senhas.txt", "ANA", "Ana"},
        {"/fb/security2.fdb", "/saida/x_senhas.txt", "A\";DROP USER ANA;--", "Ana'; DROP USER ANA; --"},
    };
    for (const Case& c : cases) {
        TLegacyUser user;
        user.Name = c.UserName;
        user.FirstName = c.FirstName;
        for (const TUsersMode mode : {TUsersMode::umSrp, TUsersMode::umLegacy}) {
            const TUsersScript script =
                BuildUsersScript({user}, mode, {"SenhaUm234567890abcd"}, c.Source, c.PasswordFile);
            const TStringList lines = SplitLines(script.Text);
            ASSERT_EQ(script.UserLines.size(), 1u);
            for (std::size_t i = 0; i < lines.size(); ++i) {
                const bool statement = static_cast<int>(i + 1) == script.UserLines[0] || lines[i] == "COMMIT;";
                EXPECT_TRUE(statement || lines[i].empty() || lines[i].starts_with("--")) << lines[i];
            }
            const std::string& line = lines[script.UserLines[0] - 1];
            EXPECT_NE(line.find(mode == TUsersMode::umSrp ? QuotedUserName(user.Name) : SqlStringLiteral(user.Name)),
                      std::string::npos)
                << line;
        }
    }
    EXPECT_EQ(QuotedUserName("A\";DROP USER ANA;--"), "\"A\"\";DROP USER ANA;--\"");
}

TEST(UsersScript, LegacyStoresTheOldHashForLegacyUserManager) {
    const TUsersScript script = BuildUsersScript(SampleUsers(), TUsersMode::umLegacy, {}, "/fb/security2.fdb", "");
    const TStringList lines = SplitLines(script.Text);
    ASSERT_EQ(script.UserLines.size(), 2u);
    EXPECT_EQ(lines[script.UserLines[0] - 1],
              "INSERT INTO PLG$VIEW_USERS (PLG$USER_NAME, PLG$PASSWD, PLG$FIRST_NAME, PLG$MIDDLE_NAME, "
              "PLG$LAST_NAME, PLG$UID, PLG$GID) VALUES ('ANA', x'686D2F4667504A48382F364C756E6E72725939646E696568', "
              "'Ana', NULL, 'Souza', NULL, NULL);");
    EXPECT_NE(lines[script.UserLines[1] - 1].find("('Maria.Luísa', x'6771662F', 'Maria Luísa', 'D''Ávila', NULL, "
                                                  "1001, 100)"),
              std::string::npos);
    EXPECT_EQ(script.Text.find("PASSWORD"), std::string::npos);
    EXPECT_EQ(script.Text.find("MATCHING"), std::string::npos);
}

TEST(UsersApply, FailedStatementsAreMatchedToTheirUsers) {
    // As isql writes them: a statement that failed running names the line
    // read before it, one that failed to compile its own line.
    const std::string errors =
        "Statement failed, SQLSTATE = 28000\n"
        "unsuccessful metadata update\n"
        "-Missing requested management plugin\n"
        "After line 8 in file /x/banco_usuarios.sql\n"
        "Statement failed, SQLSTATE = 42000\n"
        "Dynamic SQL Error\n"
        "-At line 1, column 8\n"
        "At line 10 in file /x/banco_usuarios.sql\n"
        "Statement failed, SQLSTATE = 40001\n"
        "lock conflict\n"
        "After line 10 in file /x/banco_usuarios.sql\n";
    const auto failed = FailedUserStatements(errors, {8, 9, 10});
    ASSERT_EQ(failed.size(), 2u);
    EXPECT_EQ(failed[0].first, 1u);
    // The message joins the lines between the SQLSTATE heading and the line position with single
    // spaces; neither of those two is part of it.
    EXPECT_EQ(failed[0].second, "unsuccessful metadata update -Missing requested management plugin");
    EXPECT_EQ(failed[1].first, 2u);
    EXPECT_EQ(failed[1].second, "Dynamic SQL Error -At line 1, column 8");
}

TEST(UsersPage, SummaryNamesKeptUsersAndAdviceButNoSecrets) {
    TUsersResult users;
    users.Ran = true;
    users.Read = true;
    users.Names = {"ANA", "JOSÉ", "Maria.Luísa"};
    users.Kept = {"JOSÉ"};
    users.ScriptFile = "/saida/banco_fb5_usuarios.sql";
    users.PasswordFile = "/saida/banco_fb5_senhas.txt";
    users.Advice = UsersAdvice(TUsersMode::umSrp);
    const TStringList lines = UsersPageLines(users);
    EXPECT_EQ(lines[0], "USUÁRIOS: 3 lidos do Firebird 2.5, script em /saida/banco_fb5_usuarios.sql");
    EXPECT_EQ(lines[1], "  ANA, JOSÉ, Maria.Luísa");
    EXPECT_EQ(lines[2], "  JOSÉ: já existe no servidor: senha e dados mantidos");
    EXPECT_EQ(lines[3], "Senhas novas em /saida/banco_fb5_senhas.txt");
    const std::string text = JoinStrings(lines, "\n");
    EXPECT_NE(text.find("    AuthServer = Srp256, Srp\n"), std::string::npos);
    // The server's entry for the database is no longer the users' business.
    EXPECT_EQ(text.find("databases.conf"), std::string::npos);

    users.Applied = true;
    users.ApplyResults = {{"ANA", true, ""}, {"JOSÉ", false, "", true}, {"Maria.Luísa", false, "no permission"}};
    const TStringList applied = UsersPageLines(users);
    const auto has = [&applied](const std::string& line) {
        return std::find(applied.begin(), applied.end(), line) != applied.end();
    };
    EXPECT_TRUE(has("Usuários aplicados: 1 criados, 1 mantidos, 1 com falha"));
    EXPECT_TRUE(has("  ANA: criado"));
    EXPECT_TRUE(has("  JOSÉ: já existe no servidor: senha e dados mantidos"));
    EXPECT_TRUE(has("  Maria.Luísa: FALHOU: no permission"));
    // Once applied, the kept user is listed once, with the others.
    EXPECT_EQ(std::count_if(applied.begin(), applied.end(),
                            [](const std::string& line) { return line.find("JOSÉ: já existe") != std::string::npos; }),
              1);

    TUsersResult unread;
    unread.Ran = true;
    unread.Warning = "o banco de segurança do Firebird 2.5 não foi encontrado: /fb/security2.fdb";
    EXPECT_EQ(UsersPageLines(unread),
              TStringList{"USUÁRIOS: não migrados: o banco de segurança do Firebird 2.5 não foi encontrado: "
                          "/fb/security2.fdb"});
}

TEST(UsersPage, LegacyAdviceTurnsLegacyAuthOn) {
    const std::string text = JoinStrings(UsersAdvice(TUsersMode::umLegacy), "\n");
    EXPECT_NE(text.find("AuthServer = Srp256, Srp, Legacy_Auth"), std::string::npos);
    EXPECT_NE(text.find("UserManager = Srp, Legacy_UserManager"), std::string::npos);
    EXPECT_NE(text.find("WireCrypt = Enabled"), std::string::npos);
    EXPECT_EQ(UsersScriptPath("/dados/base.fdb"), "/dados/base_usuarios.sql");
    EXPECT_EQ(UsersPasswordPath("/dados/base.fdb"), "/dados/base_senhas.txt");
    EXPECT_EQ(UsersModeFromText(" LEGACY "), TUsersMode::umLegacy);
    EXPECT_EQ(UsersModeFromText("srp"), TUsersMode::umSrp);
}

}  // namespace
}  // namespace vellup
