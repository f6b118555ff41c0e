// The window at start, the binding of settings and controls, the step rules,
// the output path proposal, the browse dialogs, the configuration file buttons
// and the log page.
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <filesystem>

#include "config/uconfig.h"
#include "guitest.h"
#include "support/utestsupport.h"

namespace vellup::test {
namespace {

namespace fs = std::filesystem;

// Drives the main window through its real controls and compares what they show, what lands in the
// settings and what is written to disk. A test usually prepares files in a temporary folder, opens
// a window on it, clicks or types, and then reads the controls. Dialogs never wait for a person:
// the window reports to a shared script, which hands out queued picks and records each call. The
// configuration file is read while the window is being built, so a test must write it before
// opening the window. The parameterized suites repeat one body over folder layouts and step
// combinations.
QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

class WindowTest : public ::testing::Test {
protected:
    // The program's folder is a fresh folder without "FB": it is the base folder.
    std::unique_ptr<TfrmMain> Open(const std::string& executableFolder = {}) {
        // An empty argument stands for Dir itself. A test that needs a configuration file or
        // subfolders at start has to create them before this call.
        return MakeWindow(Script, Q(executableFolder.empty() ? Dir.Path() : executableFolder));
    }

    // Controls are found by name at run time, so renaming one in the form does not break the
    // build, only the tests that ask for it.
    template <typename T>
    T* C(const TfrmMain& window, const char* name) {
        return Control<T>(window, name);
    }

    // Members are built from top to bottom and destroyed in reverse. A window is a local of its
    // test, so it goes before the folders and the script it uses.
    TTempDir Dir;
    TTempDir ConfigHome;
    // Must stay below ConfigHome, whose path it reads while being built. It points the user's
    // configuration folder at an empty one, so settings on the developer's machine cannot change
    // the defaults seen here.
    TScopedEnv Xdg{"XDG_CONFIG_HOME", ConfigHome.Path()};
    // Each window opened by the test gets this same script, so the calls of a second window are
    // added to those of the first.
    std::shared_ptr<TDialogScript> Script = std::make_shared<TDialogScript>();
};

// One arrangement of folders and the base folder the window should propose for it. The paths are
// relative because the temporary folder is known only when the test runs.
struct TLayoutCase {
    const char* Name;
    std::vector<std::string> Folders;  // made under the temporary folder
    std::string Executable;            // the program's folder, relative
    std::string Expected;              // the base folder, relative
};

// GoogleTest finds this function by argument type and prints the case name on failure instead of
// the raw bytes of the struct.
void PrintTo(const TLayoutCase& value, std::ostream* os) {
    *os << value.Name;
}

class DefaultBaseFolderTest : public WindowTest, public ::testing::WithParamInterface<TLayoutCase> {};

TEST_P(DefaultBaseFolderTest, ProposesTheFolderHoldingFB) {
    const TLayoutCase& layout = GetParam();
    // The folders have to exist before the window opens, since the base folder is looked for only
    // then.
    for (const std::string& folder : layout.Folders) fs::create_directories(Dir.File(folder));
    const auto window = Open(Dir.File(layout.Executable));
    EXPECT_EQ(C<QLineEdit>(*window, "edBase")->text().toStdString(), Dir.File(layout.Expected));
    // Finding no configuration file at start is silent, whichever folder was chosen.
    EXPECT_TRUE(Script->Calls.empty()) << Script->Describe();
}

// In AboveTheProgram the program sits in Ferramentas/bin, which has no FB, but its parent
// Ferramentas does, so the parent is proposed. In Neither no FB exists, so the program's own
// folder remains. The case names become test names and must therefore be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Layouts, DefaultBaseFolderTest,
    ::testing::Values(TLayoutCase{"BesideTheProgram", {"Ferramentas/FB"}, "Ferramentas", "Ferramentas"},
                      TLayoutCase{
                          "AboveTheProgram", {"Ferramentas/bin", "Ferramentas/FB"}, "Ferramentas/bin", "Ferramentas"},
                      TLayoutCase{"Neither", {"Ferramentas/bin"}, "Ferramentas/bin", "Ferramentas/bin"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.Name); });

TEST_F(WindowTest, OpensWithTheDefaultsWhenThereIsNoConfigurationFile) {
    const auto window = Open();
    // A missing file is normal on a first start and opens no dialog, while the load button treats
    // the same absence as an error.
    EXPECT_TRUE(Script->Calls.empty()) << Script->Describe();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Vellup  (Firebird 2.5 -> 5.x)"));
    EXPECT_EQ(C<QTabWidget>(*window, "pcMain")->currentWidget(), C<QWidget>(*window, "tsSettings"));
    EXPECT_TRUE(C<QCheckBox>(*window, "chkUpgradeDbs")->isChecked());
    EXPECT_TRUE(C<QCheckBox>(*window, "chkRecompile")->isChecked());
    EXPECT_FALSE(C<QCheckBox>(*window, "chkDialect")->isChecked());
    // Replacing quotes belongs to the dialect step, which is off by default, so its box starts
    // disabled.
    EXPECT_FALSE(C<QCheckBox>(*window, "chkReplaceQuotes")->isEnabled());
    EXPECT_TRUE(C<QCheckBox>(*window, "chkVerifyData")->isChecked());
    EXPECT_TRUE(C<QCheckBox>(*window, "chkVerifyData")->isEnabled());
    EXPECT_EQ(C<QCheckBox>(*window, "chkVerifyData")->text(),
              QStringLiteral("Verificar os dados copiados (verify_data)"));
    EXPECT_EQ(C<QComboBox>(*window, "cbVersionOut")->currentText(), QStringLiteral("5.0"));
    EXPECT_EQ(C<QLineEdit>(*window, "edBkp")->text(), QStringLiteral("-g"));
    EXPECT_EQ(C<QLineEdit>(*window, "edPageLength")->text(), QStringLiteral("10000"));
    EXPECT_EQ(C<QLineEdit>(*window, "edOwnerUser")->text(), QStringLiteral("SYSDBA"));
    EXPECT_EQ(C<QLineEdit>(*window, "edSysdbaPwd")->echoMode(), QLineEdit::Password);
    EXPECT_EQ(C<QLineEdit>(*window, "edOwnerPwd")->echoMode(), QLineEdit::Password);
    EXPECT_EQ(C<QLabel>(*window, "lblStatus")->text(), QStringLiteral("Pronto"));
    EXPECT_TRUE(C<QPushButton>(*window, "btnStart")->isEnabled());
    // Start and stop are opposites: with no run going, only start can be pressed.
    EXPECT_FALSE(C<QPushButton>(*window, "btnStop")->isEnabled());
    EXPECT_TRUE(C<QPlainTextEdit>(*window, "mmLog")->isReadOnly());
    EXPECT_EQ(C<QPlainTextEdit>(*window, "mmResult")->lineWrapMode(), QPlainTextEdit::NoWrap);
}

TEST_F(WindowTest, LoadsTheConfigurationFileOfTheBaseFolderAtStart) {
    // The values differ from the defaults wherever a control is checked below, so a window that
    // ignored the file would fail.
    WriteFileBytes(Dir.File("vellup.ini"),
                   "[param]\nversion_out=4.0\nupgrade_dbs=false\nupgrade_dialect=true\nreplace_double_quotes=true\n"
                   "bkp=-g -t\nisql_page_length=500\ncharset_isql=WIN1252\n[auth]\nowner_user=DONO\n");
    const auto window = Open();
    EXPECT_TRUE(Script->Calls.empty()) << Script->Describe();
    EXPECT_FALSE(C<QCheckBox>(*window, "chkUpgradeDbs")->isChecked());
    EXPECT_EQ(C<QLabel>(*window, "lblSource")->text(), QStringLiteral("Banco a recompilar:"));
    // With upgrade_dbs=false the database is recompiled in place, so there is no output to name.
    EXPECT_FALSE(C<QLineEdit>(*window, "edOutput")->isEnabled());
    // Without backup and restore there is nothing to compare with, but the choice is kept.
    EXPECT_FALSE(C<QCheckBox>(*window, "chkVerifyData")->isEnabled());
    EXPECT_TRUE(C<QCheckBox>(*window, "chkVerifyData")->isChecked());
    // This box is enabled by upgrade_dialect=true and ticked by its own key; the two states are
    // independent.
    EXPECT_TRUE(C<QCheckBox>(*window, "chkReplaceQuotes")->isEnabled());
    EXPECT_TRUE(C<QCheckBox>(*window, "chkReplaceQuotes")->isChecked());
    EXPECT_EQ(C<QLineEdit>(*window, "edBkp")->text(), QStringLiteral("-g -t"));
    EXPECT_EQ(C<QLineEdit>(*window, "edPageLength")->text(), QStringLiteral("500"));
    EXPECT_EQ(C<QLineEdit>(*window, "edCharsetIsql")->text(), QStringLiteral("WIN1252"));
    EXPECT_EQ(C<QLineEdit>(*window, "edOwnerUser")->text(), QStringLiteral("DONO"));
    // A target version the list does not hold shows, and is then stored as, the first item.
    EXPECT_EQ(C<QComboBox>(*window, "cbVersionOut")->currentText(), QStringLiteral("5.0"));
    // Copies the controls into the settings. The file said 4.0, the list fell back to 5.0, and 5.0
    // is what the settings hold afterwards.
    window->ControlsToSettings();
    EXPECT_EQ(window->Settings().VersionOut, "5.0");
    EXPECT_EQ(window->Settings().IsqlPageLength, 500);
}

TEST_F(WindowTest, TheDataTypeCompatibilityListShowsTheSettingAndNoneAsItsOwnItem) {
    const std::pair<const char*, QString> cases[] = {
        {"", QStringLiteral("2.5")},
        {"data_type_compatibility=3.0\n", QStringLiteral("3.0")},
        {"data_type_compatibility=\n", QStringLiteral("nenhuma")},
    };
    for (const auto& [line, item] : cases) {
        WriteFileBytes(Dir.File("vellup.ini"), std::string("[param]\n") + line);
        const auto window = Open();
        auto* list = C<QComboBox>(*window, "cbDataTypeCompatibility");
        EXPECT_EQ(list->currentText(), item) << line;
        EXPECT_EQ(list->count(), 3);
        EXPECT_FALSE(list->isEditable());
        EXPECT_EQ(list->parentWidget(), C<QGroupBox>(*window, "gbTools"));
        EXPECT_EQ(C<QLabel>(*window, "lblDataTypeCompatibility")->text(),
                  QStringLiteral("Compatibilidade de tipos (data_type_compatibility)"));
    }
    const auto window = Open();
    auto* list = C<QComboBox>(*window, "cbDataTypeCompatibility");
    for (const auto& [index, value] : {std::pair<int, std::string>{0, "2.5"}, {1, "3.0"}, {2, ""}}) {
        list->setCurrentIndex(index);
        window->ControlsToSettings();
        EXPECT_EQ(window->Settings().DataTypeCompatibility, value) << index;
    }
}

TEST_F(WindowTest, TheApplicationSqlFieldShowsTheSettingAndItsButtonAddsFiles) {
    WriteFileBytes(Dir.File("vellup.ini"), "[param]\napp_sql=/erp/sql/vendas.sql\n");
    const auto window = Open();
    auto* files = C<QLineEdit>(*window, "edAppSql");
    EXPECT_EQ(files->text(), QStringLiteral("/erp/sql/vendas.sql"));
    EXPECT_EQ(files->parentWidget(), C<QGroupBox>(*window, "gbDatabase"));
    EXPECT_EQ(C<QLabel>(*window, "lblAppSql")->text(), QStringLiteral("SQL da aplicação:"));
    auto* add = C<QPushButton>(*window, "btnBrowseAppSql");
    Script->Picks.push_back(QStringLiteral("/erp/trace/produção.log"));
    QTest::mouseClick(add, Qt::LeftButton);
    EXPECT_EQ(files->text(), QStringLiteral("/erp/sql/vendas.sql; /erp/trace/produção.log"));
    ASSERT_EQ(Script->Of(QStringLiteral("OpenFile")).size(), 1u);
    EXPECT_EQ(Script->Calls.back().Text, QStringLiteral("Selecione um arquivo de SQL da aplicação"));
    // The same file twice, or a cancelled dialog, changes nothing.
    Script->Picks.push_back(QStringLiteral("/erp/sql/vendas.sql"));
    QTest::mouseClick(add, Qt::LeftButton);
    QTest::mouseClick(add, Qt::LeftButton);
    EXPECT_EQ(files->text(), QStringLiteral("/erp/sql/vendas.sql; /erp/trace/produção.log"));
    window->ControlsToSettings();
    EXPECT_EQ(window->Settings().AppSql, "/erp/sql/vendas.sql; /erp/trace/produção.log");
    files->clear();
    Script->Picks.push_back(QStringLiteral("/erp/sql/outro.sql"));
    QTest::mouseClick(add, Qt::LeftButton);
    EXPECT_EQ(files->text(), QStringLiteral("/erp/sql/outro.sql"));
}

TEST_F(WindowTest, AnUnreadableConfigurationFileIsReportedAndTheWindowOpensAnyway) {
    WriteFileBytes(Dir.File("vellup.ini"), "[param]\nversion_out=5.1\nisql_page_length=abc\n[auth]\nowner_user=X\n");
    const auto window = Open();
    ASSERT_EQ(Script->Calls.size(), 1u) << Script->Describe();
    // At start the failure is a plain message, not an error box. The window is still usable, and
    // the text carries the file, the line number and the offending line.
    EXPECT_EQ(Script->Calls[0].Kind, QStringLiteral("Message"));
    EXPECT_EQ(Script->Calls[0].Text,
              Q("Não foi possível ler " + Dir.File("vellup.ini") + "\r\nisql_page_length deve ser um número (" +
                Dir.File("vellup.ini") + ", linha 3: isql_page_length=abc)"));
    // What was read before the failing value stays; the rest keeps its default.
    EXPECT_EQ(C<QComboBox>(*window, "cbVersionOut")->currentText(), QStringLiteral("5.1"));
    // The owner_user=X line comes after the failing one and is never applied, so the default
    // SYSDBA shows.
    EXPECT_EQ(C<QLineEdit>(*window, "edOwnerUser")->text(), QStringLiteral("SYSDBA"));
    EXPECT_EQ(C<QTabWidget>(*window, "pcMain")->currentWidget(), C<QWidget>(*window, "tsSettings"));
}

// Text options are trimmed and blank ones fall back to defaults, but blanks in a password may be
// part of it and must survive.
TEST_F(WindowTest, ControlsToSettingsTrimsCorrectsAndKeepsPasswordsAsTyped) {
    const auto window = Open();
    TypeInto(C<QLineEdit>(*window, "edBkp"), QStringLiteral("  -g -t  "));
    // An empty length cannot be stored as a number; the settings get the default 10000 instead.
    C<QLineEdit>(*window, "edPageLength")->clear();
    TypeInto(C<QLineEdit>(*window, "edOwnerUser"), QStringLiteral("   "));
    TypeInto(C<QLineEdit>(*window, "edSysdbaPwd"), QStringLiteral(" masterkey "));
    TypeInto(C<QLineEdit>(*window, "edOwnerPwd"), QStringLiteral("dono "));
    // Ticked while enabled, then disabled with the dialect option: still read.
    QTest::mouseClick(C<QCheckBox>(*window, "chkDialect"), Qt::LeftButton);
    QTest::mouseClick(C<QCheckBox>(*window, "chkReplaceQuotes"), Qt::LeftButton);
    // This second click turns the dialect step off again, which disables the quotes box without
    // clearing its tick.
    QTest::mouseClick(C<QCheckBox>(*window, "chkDialect"), Qt::LeftButton);
    QTest::mouseClick(C<QCheckBox>(*window, "chkVerifyData"), Qt::LeftButton);
    // Item 1 is 5.1. Item 0 is the default 5.0 and would prove nothing.
    C<QComboBox>(*window, "cbVersionOut")->setCurrentIndex(1);
    window->ControlsToSettings();

    const TSettings& settings = window->Settings();
    EXPECT_EQ(settings.BkpOptions, "-g -t");
    EXPECT_EQ(settings.IsqlPageLength, 10000);
    EXPECT_EQ(settings.OwnerUser, "SYSDBA");
    // The correction to SYSDBA is made in the settings only; the edit keeps the three blanks that
    // were typed.
    EXPECT_EQ(C<QLineEdit>(*window, "edOwnerUser")->text(), QStringLiteral("   "));
    EXPECT_EQ(settings.SysdbaPassword, " masterkey ");
    EXPECT_EQ(settings.OwnerPassword, "dono ");
    EXPECT_FALSE(settings.UpgradeDialect);
    EXPECT_TRUE(settings.ReplaceDoubleQuotes);
    EXPECT_FALSE(settings.VerifyData);
    EXPECT_EQ(settings.VersionOut, "5.1");
}

TEST_F(WindowTest, PageLengthAcceptsDigitsOnly) {
    const auto window = Open();
    auto* edit = C<QLineEdit>(*window, "edPageLength");
    // The letter, the minus sign and the blank are dropped while the digits around them stay,
    // which leaves 1234.
    TypeInto(edit, QStringLiteral("12a-3 4"));
    EXPECT_EQ(edit->text(), QStringLiteral("1234"));
}

// One combination of the two steps, with the source label and the title of the source dialog that
// belong to it.
struct TModeCase {
    bool UpgradeDbs;
    bool Dialect;
    const char* SourceCaption;
    const char* OpenTitle;
};

// The caption already tells the two upgrade modes apart, so only the dialect step needs a suffix
// to make the printed cases distinct.
void PrintTo(const TModeCase& mode, std::ostream* os) {
    *os << mode.SourceCaption << (mode.Dialect ? " + dialect" : "");
}

class ModeControlsTest : public WindowTest, public ::testing::WithParamInterface<TModeCase> {};

TEST_P(ModeControlsTest, StepsEnableAndRelabelTheControls) {
    const TModeCase& mode = GetParam();
    const auto window = Open();
    auto* replaceQuotes = C<QCheckBox>(*window, "chkReplaceQuotes");
    // The window opens with the upgrade on and the dialect off. The dialect goes on first because
    // a disabled quotes box would ignore the click that ticks it.
    QTest::mouseClick(C<QCheckBox>(*window, "chkDialect"), Qt::LeftButton);
    QTest::mouseClick(replaceQuotes, Qt::LeftButton);  // ticked while enabled
    // A click toggles, so each step is clicked here only when the case wants it off; both are on
    // at this point.
    if (!mode.UpgradeDbs) QTest::mouseClick(C<QCheckBox>(*window, "chkUpgradeDbs"), Qt::LeftButton);
    if (!mode.Dialect) QTest::mouseClick(C<QCheckBox>(*window, "chkDialect"), Qt::LeftButton);

    EXPECT_EQ(C<QLineEdit>(*window, "edOutput")->isEnabled(), mode.UpgradeDbs);
    EXPECT_EQ(C<QPushButton>(*window, "btnBrowseOutput")->isEnabled(), mode.UpgradeDbs);
    EXPECT_EQ(C<QLabel>(*window, "lblSource")->text(), QString::fromUtf8(mode.SourceCaption));
    EXPECT_EQ(replaceQuotes->isEnabled(), mode.Dialect);
    EXPECT_TRUE(replaceQuotes->isChecked());  // a disabled box keeps its tick
    EXPECT_EQ(C<QCheckBox>(*window, "chkVerifyData")->isEnabled(), mode.UpgradeDbs);
    // No pick is queued, so the dialog counts as cancelled. Only its title matters here.
    QTest::mouseClick(C<QPushButton>(*window, "btnBrowseSource"), Qt::LeftButton);
    ASSERT_EQ(Script->Of(QStringLiteral("OpenFile")).size(), 1u);
    EXPECT_EQ(Script->Calls.back().Text, QString::fromUtf8(mode.OpenTitle));
}

// The full table of two steps shows that captions and titles depend on the upgrade step alone:
// both dialect values of a mode expect the same texts.
INSTANTIATE_TEST_SUITE_P(
    Steps, ModeControlsTest,
    ::testing::Values(TModeCase{true, true, "Origem (.fdb / .fbk):", "Selecione o banco Firebird 2.5 ou o backup"},
                      TModeCase{true, false, "Origem (.fdb / .fbk):", "Selecione o banco Firebird 2.5 ou o backup"},
                      TModeCase{false, true, "Banco a recompilar:", "Selecione o banco Firebird 5 a recompilar"},
                      TModeCase{false, false, "Banco a recompilar:", "Selecione o banco Firebird 5 a recompilar"}));

// The steps build on each other. The window must remember whether the output is its own proposal,
// which follows the source, or the user's choice, which typing in the source may not replace.
TEST_F(WindowTest, OutputFollowsTheSourceUntilTheUserChoosesOne) {
    const auto window = Open();
    auto* source = C<QLineEdit>(*window, "edSource");
    auto* output = C<QLineEdit>(*window, "edOutput");
    TypeInto(source, QStringLiteral("/x/A.fdb"));
    EXPECT_EQ(output->text(), QStringLiteral("/x/A_fb5.fdb"));
    // Clearing the source also clears a proposal derived from it, so no stale output path is left
    // behind.
    source->clear();
    EXPECT_EQ(output->text(), QString());

    TypeInto(source, QStringLiteral("/x/A.fdb"));
    TypeInto(output, QStringLiteral("/y/B.fdb"));  // chosen by the user: stays
    TypeInto(source, QStringLiteral("/x/C.fdb"));
    EXPECT_EQ(output->text(), QStringLiteral("/y/B.fdb"));

    output->clear();  // emptied: the next source edit proposes again
    // The source becomes /x/C.fd. The proposal drops the extension, whatever it is, and adds
    // _fb5.fdb to the name, giving /x/C_fb5.fdb.
    QTest::keyClick(source, Qt::Key_Backspace);
    EXPECT_EQ(output->text(), QStringLiteral("/x/C_fb5.fdb"));

    TypeInto(output, QStringLiteral("/y/B.fdb"));
    Script->Picks.push_back(QStringLiteral("/z/D.fbk"));  // a picked source always proposes afresh
    QTest::mouseClick(C<QPushButton>(*window, "btnBrowseSource"), Qt::LeftButton);
    EXPECT_EQ(source->text(), QStringLiteral("/z/D.fbk"));
    // The typed /y/B.fdb is replaced although the user chose it, and the .fbk of a backup turns
    // into .fdb, since the output is a database.
    EXPECT_EQ(output->text(), QStringLiteral("/z/D_fb5.fdb"));
    // The dialog opened in the folder of the source held before the pick, /x/C.fd.
    EXPECT_EQ(Script->Calls.back().Request.Directory, QStringLiteral("/x"));
    EXPECT_TRUE(Script->Calls.back().Request.MustExist);
    EXPECT_EQ(Script->Calls.back().Request.Filters.at(0).Mask, QStringLiteral("*.fdb;*.fbk"));

    Script->Picks.push_back(QStringLiteral("/w/E.fdb"));  // a picked output counts as chosen
    QTest::mouseClick(C<QPushButton>(*window, "btnBrowseOutput"), Qt::LeftButton);
    EXPECT_EQ(output->text(), QStringLiteral("/w/E.fdb"));
    // The output dialog is prefilled from the current proposal /z/D_fb5.fdb, split into its folder
    // and file name.
    EXPECT_EQ(Script->Calls.back().Request.Directory, QStringLiteral("/z"));
    EXPECT_EQ(Script->Calls.back().Request.FileName, QStringLiteral("D_fb5.fdb"));
    EXPECT_TRUE(Script->Calls.back().Request.ConfirmOverwrite);
    // Editing the source checks that an output picked in the dialog is protected just like a typed
    // one.
    TypeInto(source, QStringLiteral("/x/F.fdb"));
    EXPECT_EQ(output->text(), QStringLiteral("/w/E.fdb"));

    // The queue of picks is empty by now, which the script answers as a cancelled dialog; the edit
    // must keep its text.
    QTest::mouseClick(C<QPushButton>(*window, "btnBrowseOutput"), Qt::LeftButton);  // cancelled
    EXPECT_EQ(output->text(), QStringLiteral("/w/E.fdb"));
}

TEST_F(WindowTest, NoOutputIsProposedWithoutBackupAndRestore) {
    const auto window = Open();
    // With the upgrade step off the output edit is disabled, and typing a source must not fill it
    // behind the user's back.
    QTest::mouseClick(C<QCheckBox>(*window, "chkUpgradeDbs"), Qt::LeftButton);
    TypeInto(C<QLineEdit>(*window, "edSource"), QStringLiteral("/x/A.fdb"));
    EXPECT_EQ(C<QLineEdit>(*window, "edOutput")->text(), QString());
}

TEST_F(WindowTest, BrowseBaseStartsInTheBaseFolderAndDropsTheTrailingSeparator) {
    const auto window = Open();
    auto* base = C<QLineEdit>(*window, "edBase");
    // The blanks around the path are trimmed before it is used as the dialog's starting folder.
    TypeInto(base, QStringLiteral("  /srv/a  "));
    Script->Picks.push_back(QStringLiteral("/srv/b/"));
    QTest::mouseClick(C<QPushButton>(*window, "btnBrowseBase"), Qt::LeftButton);
    ASSERT_EQ(Script->Of(QStringLiteral("SelectFolder")).size(), 1u);
    EXPECT_EQ(Script->Calls.back().Text, QStringLiteral("Pasta base"));
    EXPECT_EQ(Script->Calls.back().Directory, QStringLiteral("/srv/a"));
    // The picked /srv/b/ is stored without its final separator.
    EXPECT_EQ(base->text(), QStringLiteral("/srv/b"));
}

TEST_F(WindowTest, SavesTheConfigurationIntoTheBaseFolderKeepingOtherKeysAndProtectingPasswords) {
    TTempDir other;
    // The existing file holds a comment, an unknown key and an unknown section, none of which the
    // window knows how to show. Saving must edit the file, not rewrite it from the settings.
    WriteFileBytes(other.File("vellup.ini"), "; comentário\n[param]\nrecompile=true\nextra=1\n[outra]\nchave=valor\n");
    const auto window = Open();
    // The base folder is changed after opening, and with a trailing separator, so saving must
    // follow the edit and still report a path with a single separator.
    TypeInto(C<QLineEdit>(*window, "edBase"), Q(other.Path() + "/"));
    TypeInto(C<QLineEdit>(*window, "edSysdbaPwd"), QStringLiteral("segredo1"));
    TypeInto(C<QLineEdit>(*window, "edOwnerPwd"), QStringLiteral("segredo2 "));
    TypeInto(C<QLineEdit>(*window, "edBkp"), QStringLiteral("-g -t"));
    QTest::mouseClick(C<QPushButton>(*window, "btnSaveConfig"), Qt::LeftButton);

    EXPECT_TRUE(Script->Calls.empty()) << Script->Describe();
    const std::string path = other.File("vellup.ini");
    EXPECT_EQ(C<QLabel>(*window, "lblStatus")->text(), Q("Configuração salva em " + path));
    // Nothing may be written to the folder the window was started from.
    EXPECT_FALSE(fs::exists(Dir.File("vellup.ini")));
    const std::string text = ReadFileBytes(path);
    for (const char* kept : {"; comentário", "extra=1", "[outra]", "chave=valor", "bkp=-g -t"}) {
        EXPECT_NE(text.find(kept), std::string::npos) << kept << "\n" << text;
    }
    // Both passwords begin with segredo, so one search proves that neither is stored as plain
    // text.
    EXPECT_EQ(text.find("segredo"), std::string::npos) << text;

    // A window started there reads the passwords back.
    const auto again = Open(other.Path());
    EXPECT_EQ(C<QLineEdit>(*again, "edSysdbaPwd")->text(), QStringLiteral("segredo1"));
    // The final blank of the second password survives the round trip through the file.
    EXPECT_EQ(C<QLineEdit>(*again, "edOwnerPwd")->text(), QStringLiteral("segredo2 "));
    EXPECT_EQ(C<QLineEdit>(*again, "edBkp")->text(), QStringLiteral("-g -t"));
}

TEST_F(WindowTest, LoadButtonReadsTheFileOrReportsTheFailureLeavingTheControls) {
    const auto window = Open();
    auto* status = C<QLabel>(*window, "lblStatus");
    auto* bkp = C<QLineEdit>(*window, "edBkp");
    auto* load = C<QPushButton>(*window, "btnLoadConfig");
    const std::string path = Dir.File("vellup.ini");

    QTest::mouseClick(load, Qt::LeftButton);
    ASSERT_EQ(Script->Calls.size(), 1u);
    EXPECT_EQ(Script->Calls[0].Kind, QStringLiteral("Error"));
    EXPECT_EQ(Script->Calls[0].Text, Q("Arquivo de configuração não encontrado: " + path));
    EXPECT_EQ(status->text(), QStringLiteral("Pronto"));

    WriteFileBytes(path, "[param]\nbkp=-t\ncharset_isql=WIN1252\nisql_page_length=x\n");
    QTest::mouseClick(load, Qt::LeftButton);
    ASSERT_EQ(Script->Calls.size(), 2u);
    EXPECT_EQ(Script->Calls[1].Text,
              Q("isql_page_length deve ser um número (" + path + ", linha 4: isql_page_length=x)"));
    EXPECT_EQ(bkp->text(), QStringLiteral("-g"));
    EXPECT_EQ(status->text(), QStringLiteral("Pronto"));

    WriteFileBytes(path, "[param]\nbkp=-t\nrecompile=false\n");
    QTest::mouseClick(load, Qt::LeftButton);
    EXPECT_EQ(Script->Calls.size(), 2u) << Script->Describe();
    EXPECT_EQ(bkp->text(), QStringLiteral("-t"));
    EXPECT_FALSE(C<QCheckBox>(*window, "chkRecompile")->isChecked());
    EXPECT_EQ(status->text(), Q("Configuração carregada de " + path));
}

TEST_F(WindowTest, SaveFailureIsReported) {
    const auto window = Open();
    // The folder is never created, so the file cannot be written there and no folder is made for
    // it.
    TypeInto(C<QLineEdit>(*window, "edBase"), Q(Dir.File("nao/existe")));
    QTest::mouseClick(C<QPushButton>(*window, "btnSaveConfig"), Qt::LeftButton);
    ASSERT_EQ(Script->Calls.size(), 1u);
    EXPECT_EQ(Script->Calls[0].Kind, QStringLiteral("Error"));
    // Only the fixed beginning is compared; the reason that follows is left open.
    EXPECT_TRUE(Script->Calls[0].Text.startsWith(QStringLiteral("Não foi possível salvar a configuração: ")))
        << Script->Describe();
    EXPECT_EQ(C<QLabel>(*window, "lblStatus")->text(), QStringLiteral("Pronto"));
}

TEST_F(WindowTest, SavesTheLogAsUtf8WithCrLfAndClearsIt) {
    const auto window = Open();
    auto* log = C<QPlainTextEdit>(*window, "mmLog");
    // The edit separates lines with a bare line feed, while the saved file is expected to have CR
    // LF after each line, including the last.
    log->setPlainText(QStringLiteral("linha 1\nconfiguração"));
    const std::string path = Dir.File("copia.log");
    // The old content is longer than the new, so a save that overwrote without truncating would
    // leave a tail and fail the comparison.
    WriteFileBytes(path, "antigo conteúdo mais longo que o novo\r\n\r\n\r\n\r\n");
    Script->Picks.push_back(Q(path));
    QTest::mouseClick(C<QPushButton>(*window, "btnSaveLog"), Qt::LeftButton);
    ASSERT_EQ(Script->Of(QStringLiteral("SaveFile")).size(), 1u);
    EXPECT_EQ(Script->Calls.back().Text, QStringLiteral("Salvar log"));
    EXPECT_EQ(Script->Calls.back().Request.DefaultSuffix, QStringLiteral("log"));
    EXPECT_EQ(ReadFileBytes(path), "linha 1\r\nconfiguração\r\n");

    // The folder nao does not exist, so this save fails. The error is shown once and the log on
    // the page is kept.
    Script->Picks.push_back(Q(Dir.File("nao/existe.log")));
    QTest::mouseClick(C<QPushButton>(*window, "btnSaveLog"), Qt::LeftButton);
    ASSERT_EQ(Script->Of(QStringLiteral("Error")).size(), 1u);
    EXPECT_EQ(log->toPlainText(), QStringLiteral("linha 1\nconfiguração"));

    QTest::mouseClick(C<QPushButton>(*window, "btnClearLog"), Qt::LeftButton);
    EXPECT_EQ(log->toPlainText(), QString());
}

}  // namespace
}  // namespace vellup::test
