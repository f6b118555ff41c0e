// The checks and questions of "Iniciar", in their order, and a run that fails
// before its job exists.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <filesystem>

#include "engine/umigrator.h"
#include "engine/ustart.h"
#include "guitest.h"
#include "platform/usystem.h"
#include "support/utestsupport.h"

namespace vellup::test {
namespace {

namespace fs = std::filesystem;

// Presses the start and check buttons of the main window and verifies which dialog appears, in
// what order, and what is left behind. The fixture offers a base folder that passes the checks and
// a source that merely exists, so a run that gets past the questions fails quickly inside its
// thread. Refused starts must leave the window, its log and the disk as they were. Dialogs are
// answered from a script that also records them, so the order of the recorded calls is the order
// of the questions. Tests that do start a run wait for the window to become idle before looking at
// the result.
QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// These texts are compared in full with what the dialogs show, so a change of wording in the
// program has to be repeated here.
const QString kNothingToDo =
    QStringLiteral("Nada a fazer: \"Backup e restauração\" e \"Recompilar\" estão desmarcados.");
const QString kSelectSource = QStringLiteral("Selecione primeiro um arquivo de banco existente.");
const QString kSameFile = QStringLiteral("O arquivo de saída deve ser diferente do arquivo de origem.");
// The CR LF pairs are part of the expected text.
const QString kNoRecompile = QStringLiteral(
    "ATENÇÃO: os objetos NÃO serão recompilados.\r\nMigrar SEM RECOMPILAR é perigoso!\r\n\r\nContinuar?");

// A base folder without "FB": every check passes, the run itself fails at once.
class StartTest : public ::testing::Test {
public:
    // The files come first, so that the window finds its base folder when it is built. The source
    // needs only to exist, because the checks before a run do not look at its content.
    void SetUp() override {
        fs::create_directories(Base());
        WriteFileBytes(Source(), "not a database");
        Window = MakeWindow(Script, Q(Base()));
    }
    // A failed assertion can leave a test while its run is still going. Closing then asks a
    // question, so the Yes is queued before close is called.
    void TearDown() override {
        if (Window && Window->IsRunning()) {
            Script->Answers.push_back(true);
            Window->close();
        }
    }

    // These helpers are public because the arranging functions of the check cases reach them from
    // outside, through a reference to the test.
    std::string Base() const { return Dir.File("base"); }
    std::string Source() const { return Dir.File("A.fdb"); }

    template <typename T>
    T* C(const char* name) {
        return Control<T>(*Window, name);
    }
    // Sets the text directly, without key strokes, so it also works on a disabled edit such as the
    // output in recompile-only mode.
    void Set(const char* edit, const std::string& text) { C<QLineEdit>(edit)->setText(Q(text)); }
    // Sets the state instead of clicking, so unticking a box twice does no harm.
    void Untick(const char* check) { C<QCheckBox>(check)->setChecked(false); }
    void Start() { QTest::mouseClick(C<QPushButton>("btnStart"), Qt::LeftButton); }
    // Gives false when the run has not ended within the limit, so callers assert on it before
    // reading results.
    bool WaitForIdle() {
        return WaitUntil([this] { return !Window->IsRunning(); }, 30000);
    }
    // Nothing was started and nothing was cleared.
    void ExpectIdleAndUntouched() {
        // The caller must have put antes into the log beforehand. Its survival shows that the log
        // was not cleared, and the absent migra.log shows that no run began writing.
        EXPECT_FALSE(Window->IsRunning());
        EXPECT_EQ(C<QLabel>("lblStatus")->text(), QStringLiteral("Pronto"));
        EXPECT_EQ(C<QPlainTextEdit>("mmLog")->toPlainText(), QStringLiteral("antes"));
        EXPECT_TRUE(C<QPushButton>("btnStart")->isEnabled());
        EXPECT_FALSE(fs::exists(Dir.File("base/migra.log")));
    }

    TTempDir Dir;
    TTempDir ConfigHome;
    TScopedEnv Xdg{"XDG_CONFIG_HOME", ConfigHome.Path()};
    std::shared_ptr<TDialogScript> Script = std::make_shared<TDialogScript>();
    // Another run's hold on the base folder.
    std::unique_ptr<platform::TFileLock> OtherRun;
    // Declared last and so destroyed first, while the script, the lock and the folders it relies
    // on still exist.
    std::unique_ptr<TfrmMain> Window;
};

// One reason to refuse a start. The expected message is a function because it may contain
// temporary paths known only once the test object exists.
struct TCheckCase {
    const char* Name;
    std::function<void(StartTest&)> Arrange;
    std::function<QString(const StartTest&)> Message;
};

// Lets GoogleTest print the case name; the function members would print as meaningless bytes.
void PrintTo(const TCheckCase& value, std::ostream* os) {
    *os << value.Name;
}

// Each case breaks one check and leaves the later ones broken too, so the
// order of the checks shows.
const TCheckCase kCheckCases[] = {
    {"NothingToDoComesBeforeThePaths",
     [](StartTest& t) {
         // Both main steps are off, and the base folder and the source are wrong as well, yet only
         // the first complaint may show. The ticked dialect box does not count as something to do.
         t.Untick("chkUpgradeDbs");
         t.Untick("chkRecompile");
         t.C<QCheckBox>("chkDialect")->setChecked(true);
         t.Set("edBase", t.Dir.File("nao-existe"));
         t.Set("edSource", "");
     },
     [](const StartTest&) { return kNothingToDo; }},
    {"MissingBaseFolderTrimmedWithoutSeparator",
     [](StartTest& t) {
         // The blanks and the final separator must be gone from the message, which names the plain
         // path.
         t.Set("edBase", "  " + t.Dir.File("nao-existe") + "/  ");
         t.Set("edSource", "");
     },
     [](const StartTest& t) { return Q("Pasta base não encontrada: " + t.Dir.File("nao-existe")); }},
    {"EmptySource", [](StartTest& t) { t.Set("edSource", "   "); }, [](const StartTest&) { return kSelectSource; }},
    {"SourceIsAFolder", [](StartTest& t) { t.Set("edSource", t.Dir.Path()); },
     [](const StartTest&) { return kSelectSource; }},
    {"SourceMissing", [](StartTest& t) { t.Set("edSource", t.Dir.File("B.fdb")); },
     [](const StartTest&) { return kSelectSource; }},
    {"SourceMissingInRecompileOnlyMode",
     [](StartTest& t) {
         t.Untick("chkUpgradeDbs");
         t.Set("edSource", t.Dir.File("B.fdb"));
     },
     [](const StartTest&) { return kSelectSource; }},
    {"OutputEqualsSourceIgnoringCase",
     [](StartTest& t) {
         t.Set("edSource", t.Source());
         t.Set("edOutput", t.Dir.File("base/../a.FDB"));
     },
     [](const StartTest&) { return kSameFile; }},
    {"AnotherRunUsesTheBaseFolder",
     [](StartTest& t) {
         t.Set("edSource", t.Source());
         std::string error;
         t.OtherRun = LockBaseFolder(t.Base(), error);
         ASSERT_NE(t.OtherRun, nullptr) << error;
     },
     [](const StartTest& t) {
         return Q("Outra migração está em andamento usando " + t.Base() + ". É o processo " +
                  std::to_string(platform::CurrentProcessId()) + ".");
     }},
};

class StartChecks : public StartTest, public ::testing::WithParamInterface<TCheckCase> {};

TEST_P(StartChecks, RefusesWithItsMessageAndStaysIdle) {
    // Marks the log before the case is arranged, for the later check that nothing was cleared.
    C<QPlainTextEdit>("mmLog")->setPlainText(QStringLiteral("antes"));
    GetParam().Arrange(*this);
    Start();
    // Exactly one dialog: the first failed check ends the start, and the later faults stay
    // unmentioned.
    ASSERT_EQ(Script->Calls.size(), 1u) << Script->Describe();
    EXPECT_EQ(Script->Calls[0].Kind, QStringLiteral("Error"));
    EXPECT_EQ(Script->Calls[0].Text, GetParam().Message(*this));
    ExpectIdleAndUntouched();
}

INSTANTIATE_TEST_SUITE_P(InOrder, StartChecks, ::testing::ValuesIn(kCheckCases),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.Name); });

TEST_F(StartTest, ExistingOutputAskedBeforeTheRecompileWarningAndNoStops) {
    C<QPlainTextEdit>("mmLog")->setPlainText(QStringLiteral("antes"));
    const std::string output = Dir.File("B.fdb");
    WriteFileBytes(output, "old");
    Set("edSource", Source());
    // The blanks around the path must not hide the existing file, and the question shows the path
    // without them.
    Set("edOutput", " " + output + " ");
    Untick("chkRecompile");

    Start();  // No to the overwrite question
    ASSERT_EQ(Script->Calls.size(), 1u) << Script->Describe();
    EXPECT_EQ(Script->Calls[0].Kind, QStringLiteral("Question"));
    EXPECT_EQ(Script->Calls[0].Text, Q("O arquivo de saída já existe:\r\n" + output + "\r\n\r\nSubstituir?"));
    ExpectIdleAndUntouched();

    // The first attempt used no queued answer and got No. Now the two answers are taken in the
    // order the questions come up.
    Script->Answers = {true, false};  // Yes to overwrite, No to the warning
    Start();
    // One call from the first attempt plus two from this one; Calls[1] is the overwrite question
    // again and Calls[2] the warning.
    ASSERT_EQ(Script->Calls.size(), 3u) << Script->Describe();
    EXPECT_EQ(Script->Calls[2].Kind, QStringLiteral("Warning"));
    EXPECT_EQ(Script->Calls[2].Text, kNoRecompile);
    ExpectIdleAndUntouched();
    // Yes to the overwrite question alone must not touch the file, since the next question can
    // still stop the start.
    EXPECT_EQ(ReadFileBytes(output), "old");
}

TEST_F(StartTest, AnEmptyOutputIsFilledInEvenWhenALaterQuestionRefuses) {
    Set("edSource", Source());
    // Setting the source has already proposed an output; it is cleared so that the start itself
    // has to fill it in.
    C<QLineEdit>("edOutput")->clear();
    Untick("chkRecompile");
    Start();
    EXPECT_EQ(C<QLineEdit>("edOutput")->text(), Q(Dir.File("A_fb5.fdb")));
    ASSERT_EQ(Script->Calls.size(), 1u) << Script->Describe();
    EXPECT_EQ(Script->Calls[0].Kind, QStringLiteral("Warning"));
    EXPECT_FALSE(Window->IsRunning());
    // Filled in by the start, it now counts as chosen by the user.
    Set("edSource", Dir.File("X.fdb"));
    // The source is now X.fdb, but the output keeps the name derived from A.fdb.
    EXPECT_EQ(C<QLineEdit>("edOutput")->text(), Q(Dir.File("A_fb5.fdb")));
}

TEST_F(StartTest, EnterPressesIniciar) {
    Untick("chkUpgradeDbs");
    Untick("chkRecompile");
    // The focus is on a check box, not on the button. With both steps off the start ends at its
    // first check, whose message proves that the button was pressed.
    QTest::keyClick(C<QCheckBox>("chkDebug"), Qt::Key_Return);
    ASSERT_EQ(Script->Calls.size(), 1u) << Script->Describe();
    EXPECT_EQ(Script->Calls[0].Text, kNothingToDo);
}

// A run whose thread fails before the job (no "FB" folder): "ERRO" and the
// message on the result page, in the status line and in the error box. In
// recompile-only mode an output in the edit is ignored: no overwrite question.
TEST_F(StartTest, RunFailingBeforeTheJobShowsErroAndTheMessage) {
    Untick("chkUpgradeDbs");
    Set("edSource", Source());
    // Output and source are the same file, which a start with backup and restore would refuse.
    Set("edOutput", Source());
    Start();
    EXPECT_FALSE(C<QPushButton>("btnStart")->isEnabled());
    ASSERT_TRUE(WaitForIdle());

    ASSERT_EQ(Script->Calls.size(), 1u) << Script->Describe();
    EXPECT_EQ(Script->Calls[0].Kind, QStringLiteral("Error"));
    const QString message = Script->Calls[0].Text;
    // Only the mention of FB is required; the rest of the wording is taken from the dialog and
    // compared with the other places that show it.
    EXPECT_TRUE(message.contains(QStringLiteral("FB"))) << message.toStdString();
    EXPECT_EQ(C<QPlainTextEdit>("mmResult")->toPlainText(), QStringLiteral("ERRO\n") + message);
    EXPECT_EQ(C<QLabel>("lblStatus")->text(), QStringLiteral("ERRO"));
    EXPECT_EQ(C<QTabWidget>("pcMain")->currentWidget(), C<QWidget>("tsResult"));
    // No progress may remain on the bar after a failed run.
    EXPECT_EQ(C<QProgressBar>("pbProgress")->value(), 0);
    // The message also reached the log page and the log file in the base folder.
    EXPECT_TRUE(C<QPlainTextEdit>("mmLog")->toPlainText().contains(message));
    EXPECT_NE(ReadFileBytes(Dir.File("base/migra.log")).find(message.toStdString()), std::string::npos);
    // Back to idle.
    EXPECT_TRUE(C<QPushButton>("btnStart")->isEnabled());
    EXPECT_FALSE(C<QPushButton>("btnStop")->isEnabled());
    EXPECT_TRUE(C<QWidget>("gbDatabase")->isEnabled());
    EXPECT_TRUE(C<QWidget>("tsSettings")->isEnabled());
}

// "Analisar" has the checks of "Iniciar" but those about the output and
// recompiling, and refuses recompile-only mode.
TEST_F(StartTest, AnalisarNeedsBackupAndRestoreAndAsksNothingAboutTheOutput) {
    auto* check = C<QPushButton>("btnCheck");
    EXPECT_EQ(check->text(), QStringLiteral("Analisar"));
    // Beside "Iniciar", before "Parar".
    EXPECT_GT(check->x(), C<QPushButton>("btnStart")->x());
    EXPECT_LT(check->x(), C<QPushButton>("btnStop")->x());

    C<QPlainTextEdit>("mmLog")->setPlainText(QStringLiteral("antes"));
    Untick("chkUpgradeDbs");
    Set("edSource", Source());
    QTest::mouseClick(check, Qt::LeftButton);
    ASSERT_EQ(Script->Calls.size(), 1u) << Script->Describe();
    EXPECT_EQ(Script->Calls[0].Kind, QStringLiteral("Error"));
    // The message is taken from the constant of the engine, so the test does not repeat its
    // wording.
    EXPECT_EQ(Script->Calls[0].Text, QString::fromUtf8(kCheckNeedsBackupMessage));
    ExpectIdleAndUntouched();

    // An existing output, even the source itself, and recompiling unticked:
    // no question; the run starts (and fails at once: no "FB" here).
    C<QCheckBox>("chkUpgradeDbs")->setChecked(true);
    Untick("chkRecompile");
    // Names the source as output. Analysing writes no output, so neither the same-file check nor
    // the overwrite question may come up.
    Set("edOutput", Source());
    QTest::mouseClick(check, Qt::LeftButton);
    // While the analysis runs, both buttons that could begin another run are disabled.
    EXPECT_FALSE(check->isEnabled());
    EXPECT_FALSE(C<QPushButton>("btnStart")->isEnabled());
    ASSERT_TRUE(WaitForIdle());
    ASSERT_EQ(Script->Calls.size(), 2u) << Script->Describe();
    EXPECT_EQ(Script->Calls[1].Kind, QStringLiteral("Error"));
    EXPECT_TRUE(Script->Calls[1].Text.contains(QStringLiteral("FB"))) << Script->Describe();
    EXPECT_EQ(C<QLineEdit>("edOutput")->text(), Q(Source()));
    // The source must keep its bytes although the output edit names the same file.
    EXPECT_EQ(ReadFileBytes(Source()), "not a database");
    EXPECT_TRUE(check->isEnabled());
}

TEST_F(StartTest, RunEndingWhileTheCloseQuestionIsOpenShowsItsResultAndCloses) {
    Untick("chkUpgradeDbs");
    Set("edSource", Source());
    Start();
    ASSERT_TRUE(Window->IsRunning());
    // Runs while the close question is open and waits there until the run has ended, so the result
    // arrives in the middle of the call to close.
    Script->OnQuestion = [this] { WaitForIdle(); };
    // Queued before close, because the question is asked and answered inside that call.
    Script->Answers.push_back(true);
    EXPECT_TRUE(Window->close());
    ASSERT_EQ(Script->Calls.size(), 2u) << Script->Describe();
    // The order matters: the question came first, and the error of the ended run was still shown
    // before the window closed.
    EXPECT_EQ(Script->Calls[0].Kind, QStringLiteral("Question"));
    EXPECT_EQ(Script->Calls[1].Kind, QStringLiteral("Error"));
    EXPECT_EQ(C<QLabel>("lblStatus")->text(), QStringLiteral("ERRO"));
}

}  // namespace
}  // namespace vellup::test
