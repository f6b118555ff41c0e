// The users of the Firebird 2.5 security database from the window: the check
// box under "Etapas", the run that writes their script, and "Aplicar
// usuários" on the result page, against a Firebird installation of the test's own.
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <filesystem>

#include "engine/uusers.h"
#include "guitest.h"
#include "support/ufirebirdenv.h"
#include "support/ufirebirdusers.h"
#include "support/utestsupport.h"

namespace vellup::test {
namespace {

namespace fs = std::filesystem;

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

constexpr int kRunTimeoutMs = 10 * 60 * 1000;

TEST(WindowUsers, TheCheckBoxSitsUnderTheStepsAndFollowsTheSetting) {
    TTempDir dir;
    TTempDir configHome;
    const TScopedEnv xdg{"XDG_CONFIG_HOME", configHome.Path()};
    fs::create_directory(dir.File("FB"));
    WriteFileBytes(dir.File("vellup.ini"), "[param]\r\nmigrate_users=true\r\nusers_mode=legacy\r\n");
    auto script = std::make_shared<TDialogScript>();
    const auto window = MakeWindow(script, Q(dir.Path()));
    auto* check = Control<QCheckBox>(*window, "chkMigrateUsers");
    EXPECT_EQ(check->text(), QStringLiteral("Migrar os usuários do Firebird 2.5 (migrate_users)"));
    EXPECT_EQ(check->parentWidget(), Control<QGroupBox>(*window, "gbSteps"));
    EXPECT_TRUE(check->isChecked());
    check->setChecked(false);
    window->ControlsToSettings();
    EXPECT_FALSE(window->Settings().MigrateUsers);
    // The mode is kept from the file; the window has no control for it.
    EXPECT_EQ(window->Settings().UsersMode, "legacy");
    EXPECT_FALSE(Control<QPushButton>(*window, "btnApplyUsers")->isEnabled());
}

class WindowUsersRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string environment = FirebirdBaseFolder();
        ASSERT_FALSE(environment.empty());
        Env = std::make_unique<TUsersFirebird>(environment, "");
        Window = MakeWindow(Script, Q(Env->Base()));
        ASSERT_EQ(C<QLineEdit>("edBase")->text(), Q(Env->Base()));
        Source = Work.File("LOJA.FDB");
        CreateLegacyDatabase(Source, "WIN1252", {"tables.sql"});
    }
    void TearDown() override {
        if (Window && Window->IsRunning()) {
            Script->Answers.push_back(true);
            Window->close();
        }
    }

    template <typename T>
    T* C(const char* name) {
        return Control<T>(*Window, name);
    }

    // Starts a run with the users step and serves the event loop until it ends.
    void RunWithUsers() {
        C<QCheckBox>("chkMigrateUsers")->setChecked(true);
        TypeInto(C<QLineEdit>("edSource"), Q(Source));
        QTest::mouseClick(C<QPushButton>("btnStart"), Qt::LeftButton);
        ASSERT_TRUE(WaitUntil([this] { return !Window->IsRunning(); }, kRunTimeoutMs)) << Script->Describe();
    }

    std::unique_ptr<TUsersFirebird> Env;
    TTempDir Work;
    TTempDir ConfigHome;
    TScopedEnv Xdg{"XDG_CONFIG_HOME", ConfigHome.Path()};
    TScopedEnv Processors{"NUMBER_OF_PROCESSORS", "2"};
    std::shared_ptr<TDialogScript> Script = std::make_shared<TDialogScript>();
    std::unique_ptr<TfrmMain> Window;
    std::string Source;
};

TEST_F(WindowUsersRunTest, TheRunWritesTheScriptAndTheButtonAppliesIt) {
    RunWithUsers();
    const std::string output = Work.File("LOJA_fb5.fdb");
    const QString page = C<QPlainTextEdit>("mmResult")->toPlainText();
    EXPECT_TRUE(page.contains(Q("USUÁRIOS: 4 lidos do Firebird 2.5, script em " + UsersScriptPath(output)))) << page.toStdString();
    EXPECT_TRUE(page.contains(Q("Senhas novas em " + UsersPasswordPath(output))));
    EXPECT_TRUE(page.contains(QStringLiteral("    AuthServer = Srp256, Srp")));
    auto* apply = C<QPushButton>("btnApplyUsers");
    ASSERT_TRUE(apply->isEnabled());
    // Nothing reached the security database before the button.
    EXPECT_EQ(ListValue(Env->SecuritySql("select count(*) as n from sec$users where sec$user_name = 'ANA';"), "N"), "0");

    Script->Calls.clear();
    Script->Answers.push_back(true);
    QTest::mouseClick(apply, Qt::LeftButton);
    ASSERT_TRUE(WaitUntil(
        [this] { return C<QLabel>("lblStatus")->text().startsWith(QStringLiteral("Usuários aplicados")); }, 120000))
        << Script->Describe();
    ASSERT_EQ(Script->Of(QStringLiteral("Question")).size(), 1u) << Script->Describe();
    EXPECT_TRUE(Script->Of(QStringLiteral("Question"))[0].Text.contains(Q(UsersScriptPath(output))));
    ASSERT_EQ(Script->Of(QStringLiteral("Info")).size(), 1u) << Script->Describe();
    EXPECT_EQ(Script->Of(QStringLiteral("Info"))[0].Text,
              QStringLiteral("Usuários aplicados: 4 criados, 0 mantidos, 0 com falha."));
    EXPECT_TRUE(C<QPlainTextEdit>("mmResult")->toPlainText().contains(
        QStringLiteral("Usuários aplicados: 4 criados, 0 mantidos, 0 com falha")));
    EXPECT_TRUE(C<QPlainTextEdit>("mmLog")->toPlainText().contains(QStringLiteral("Usuário JOAO: criado")));
    EXPECT_EQ(ListValue(Env->SecuritySql("select count(*) as n from sec$users where sec$plugin = 'Srp' and "
                                         "sec$user_name in ('ANA', 'JOAO', 'OPERADOR', 'VENDAS_01');"),
                        "N"),
              "4");
    EXPECT_TRUE(C<QPushButton>("btnStart")->isEnabled());

    // The same run's databases.conf entry, added to the server's file the user picks.
    const std::string conf = Env->Root() + "/databases.conf";
    const std::string before = ReadFileBytes(conf);
    auto* server = C<QPushButton>("btnApplyServerConfig");
    ASSERT_TRUE(server->isEnabled());
    EXPECT_EQ(server->text(), QStringLiteral("Aplicar configuração do servidor..."));
    Script->Calls.clear();
    Script->Picks.push_back(Q(Env->Root()));
    Script->Answers.push_back(true);
    QTest::mouseClick(server, Qt::LeftButton);
    ASSERT_EQ(Script->Of(QStringLiteral("SelectFolder")).size(), 1u) << Script->Describe();
    ASSERT_EQ(Script->Of(QStringLiteral("Question")).size(), 1u) << Script->Describe();
    EXPECT_TRUE(Script->Of(QStringLiteral("Question"))[0].Text.contains(Q("LOJA_fb5 = \"" + output + "\"")));
    ASSERT_EQ(Script->Of(QStringLiteral("Info")).size(), 1u) << Script->Describe();
    EXPECT_TRUE(Script->Of(QStringLiteral("Info"))[0].Text.startsWith(Q("Entrada acrescentada a " + conf)));
    EXPECT_EQ(C<QLabel>("lblStatus")->text(), QStringLiteral("Configuração do servidor aplicada"));
    const std::string text = ReadFileBytes(conf);
    EXPECT_TRUE(text.starts_with(before)) << text;
    EXPECT_NE(text.find("LOJA_fb5 = \"" + output + "\"\n{\n\tDataTypeCompatibility = 2.5\n}\n"), std::string::npos)
        << text;
    EXPECT_TRUE(C<QPlainTextEdit>("mmResult")->toPlainText().contains(Q("Entrada acrescentada a " + conf)));
    EXPECT_TRUE(C<QPlainTextEdit>("mmLog")->toPlainText().contains(Q("Entrada acrescentada a " + conf)));

    // Once more: it is there already, and nothing changes.
    Script->Calls.clear();
    Script->Picks.push_back(Q(Env->Root()));
    Script->Answers.push_back(true);
    QTest::mouseClick(server, Qt::LeftButton);
    EXPECT_EQ(ReadFileBytes(conf), text);
    ASSERT_EQ(Script->Of(QStringLiteral("Info")).size(), 1u) << Script->Describe();
    EXPECT_TRUE(Script->Of(QStringLiteral("Info"))[0].Text.startsWith(Q("Entrada já presente em " + conf)));
}

TEST_F(WindowUsersRunTest, AnExistingPasswordFileIsReplacedOnlyWhenTheUserAgrees) {
    const std::string passwords = UsersPasswordPath(Work.File("LOJA_fb5.fdb"));
    WriteFileBytes(passwords, "ANA\tentregue\r\n");
    Script->Answers.push_back(false);
    C<QCheckBox>("chkMigrateUsers")->setChecked(true);
    TypeInto(C<QLineEdit>("edSource"), Q(Source));
    QTest::mouseClick(C<QPushButton>("btnStart"), Qt::LeftButton);
    EXPECT_FALSE(Window->IsRunning());
    ASSERT_EQ(Script->Of(QStringLiteral("Question")).size(), 1u) << Script->Describe();
    EXPECT_EQ(Script->Of(QStringLiteral("Question"))[0].Text,
              Q("O arquivo de senhas dos usuários já existe:\r\n" + passwords +
                "\r\n\r\nGerar senhas novas e substituí-lo?"));
    EXPECT_EQ(ReadFileBytes(passwords), "ANA\tentregue\r\n");

    Script->Answers.push_back(true);
    RunWithUsers();
    EXPECT_EQ(ReadFileBytes(passwords).find("entregue"), std::string::npos);
}

}  // namespace
}  // namespace vellup::test
