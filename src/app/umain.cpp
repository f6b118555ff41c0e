// The window's start, the binding between controls and settings, the step
// rules, the output path proposal, the browse dialogs, the configuration file
// and the log page.
#include "umain.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTextBlock>
#include <QTimer>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "config/uconfig.h"
#include "config/ulog.h"
#include "engine/umigrator.h"
#include "engine/ustart.h"
#include "engine/uworker.h"
#include "firebird/uprocess.h"

namespace vellup {

namespace fs = std::filesystem;

// Goes through UTF-8 to use the same Trim as the settings code, so both agree on what counts as
// blank.
QString TrimText(const QString& text) {
    return FromUtf8(Trim(ToUtf8(text)));
}

QString TrimTextRight(const QString& text) {
    return FromUtf8(TrimRight(ToUtf8(text)));
}

namespace {

// Outside Windows a backslash is an ordinary character of a file name and does not end a folder.
bool IsSeparator(QChar c) {
#ifdef Q_OS_WIN
    return c == QLatin1Char('\\') || c == QLatin1Char('/');
#else
    return c == QLatin1Char('/');
#endif
}

bool FileExists(const QString& path) {
    std::error_code error;
    // The error-code form does not throw: an unreachable path, like a folder or an empty text, is
    // simply not a file.
    return !path.isEmpty() && fs::is_regular_file(Utf8Path(ToUtf8(path)), error);
}

// Folder part of a path, for the folder a dialog starts in.
QString FolderOf(const QString& path) {
    return QFileInfo(path).absolutePath();
}

// Resets a flag on every way out of a block.
class TFlagScope {
public:
    // Leaving the scope sets the flag to false, not to its former value, so two nested scopes on
    // one flag would clear it too early.
    explicit TFlagScope(bool& flag) : FFlag(flag) { FFlag = true; }
    ~TFlagScope() { FFlag = false; }
    TFlagScope(const TFlagScope&) = delete;
    TFlagScope& operator=(const TFlagScope&) = delete;

private:
    bool& FFlag;
};

}  // namespace

QString WithoutTrailingSeparator(const QString& path) {
    return FromUtf8(WithoutTrailingDelimiter(ToUtf8(path)));
}

// Milliseconds of a steady clock, unaffected by changes to the system time. Only the difference
// between two values has a meaning.
std::uint64_t TickCount64() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// Without dialogs the real Qt ones are used, and an empty folder means the program's own. The
// controls must exist before their events are connected and before FormCreate fills them;
// FormCreate runs guarded, so a failure there shows a box instead of ending the construction.
TfrmMain::TfrmMain(std::unique_ptr<TDialogs> dialogs, QString executableFolder, QWidget* parent)
    : QWidget(parent),
      FDialogs(dialogs ? std::move(dialogs) : CreateQtDialogs()),
      FExecutableFolder(executableFolder.isEmpty() ? QCoreApplication::applicationDirPath()
                                                   : std::move(executableFolder)) {
    CreateControls();
    ConnectEvents();
    CenterOnScreen();
    Guarded([this] { FormCreate(); });
}

TfrmMain::~TfrmMain() {
    // Destroyed while a run goes on (the program ends without a close): the
    // run must not outlive the log and the runner it uses.
    AbandonRun();
    AbandonUsersApply();
}

// Qt does not support exceptions passing through its event loop, so whatever the handler throws
// ends here as an error box. A handler may therefore throw to report a failure.
void TfrmMain::Guarded(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const std::exception& error) {
        ShowError(FromUtf8(error.what()));
    } catch (...) {
        ShowError(QStringLiteral("Erro inesperado."));
    }
}

void TfrmMain::ShowError(const QString& message) {
    FDialogs->Error(this, message);
}

QString TfrmMain::DefaultBaseFolder() const {
    // The namespace is needed: the bare name would find this method and not the free function.
    return FromUtf8(vellup::DefaultBaseFolder(ToUtf8(FExecutableFolder)));
}

// Built from the base field's present text at each call, so loading and saving follow what the
// user typed. On POSIX "/opt/fb" and "/opt/fb/" both give "/opt/fb/vellup.ini".
QString TfrmMain::ConfigFileName() const {
    QString folder = TrimText(edBase->text());
    if (folder.isEmpty() || !IsSeparator(folder.back())) folder += QDir::separator();
    return folder + QStringLiteral("vellup.ini");
}

void TfrmMain::FormCreate() {
    FSettings = std::make_unique<TSettings>();
    // The base folder has to be set first, since ConfigFileName reads it from this field.
    edBase->setText(DefaultBaseFolder());
    const QString config = ConfigFileName();
    // A missing file is normal and leaves the defaults without a message. One that cannot be read
    // is reported, and the window still opens.
    if (FileExists(config)) {
        try {
            FSettings->LoadFromFile(ToUtf8(config));
        } catch (const std::exception& error) {
            FDialogs->Message(this, QStringLiteral("Não foi possível ler ") + config + QStringLiteral("\r\n") +
                                        FromUtf8(error.what()));
        }
    }
    SettingsToControls();
    UpdateModeControls();
    pcMain->setCurrentWidget(tsSettings);
}

void TfrmMain::SettingsToControls() {
    const TSettings& settings = *FSettings;
    chkUpgradeDbs->setChecked(settings.UpgradeDbs);
    chkDialect->setChecked(settings.UpgradeDialect);
    chkRecompile->setChecked(settings.Recompile);
    chkReplaceQuotes->setChecked(settings.ReplaceDoubleQuotes);
    chkDebug->setChecked(settings.Debug);
    chkVerifyData->setChecked(settings.VerifyData);
    chkMigrateUsers->setChecked(settings.MigrateUsers);
    const int item = cbVersionOut->findText(FromUtf8(settings.VersionOut), Qt::MatchExactly);
    cbVersionOut->setCurrentIndex(item >= 0 ? item : 0);
    edBkp->setText(FromUtf8(settings.BkpOptions));
    edRst->setText(FromUtf8(settings.RstOptions));
    edCharsetIsql->setText(FromUtf8(settings.CharsetIsql));
    edCharsetScripts->setText(FromUtf8(settings.CharsetScripts));
    edCollateScripts->setText(FromUtf8(settings.CollateScripts));
    edPageLength->setText(QString::number(settings.IsqlPageLength));
    const QString compatibility =
        settings.DataTypeCompatibility.empty() ? kNoCompatibility : FromUtf8(settings.DataTypeCompatibility);
    const int compatibilityItem = cbDataTypeCompatibility->findText(compatibility, Qt::MatchExactly);
    cbDataTypeCompatibility->setCurrentIndex(compatibilityItem >= 0 ? compatibilityItem : 0);
    edAppSql->setText(FromUtf8(settings.AppSql));
    edSysdbaPwd->setText(FromUtf8(settings.SysdbaPassword));
    edOwnerUser->setText(FromUtf8(settings.OwnerUser));
    edOwnerPwd->setText(FromUtf8(settings.OwnerPassword));
    UpdateModeControls();
}

void TfrmMain::ControlsToSettings() {
    TSettings& settings = *FSettings;
    settings.UpgradeDbs = chkUpgradeDbs->isChecked();
    settings.UpgradeDialect = chkDialect->isChecked();
    settings.Recompile = chkRecompile->isChecked();
    settings.ReplaceDoubleQuotes = chkReplaceQuotes->isChecked();
    settings.Debug = chkDebug->isChecked();
    settings.VerifyData = chkVerifyData->isChecked();
    settings.MigrateUsers = chkMigrateUsers->isChecked();
    settings.VersionOut = ToUtf8(cbVersionOut->currentText());
    settings.BkpOptions = Trim(ToUtf8(edBkp->text()));
    settings.RstOptions = Trim(ToUtf8(edRst->text()));
    settings.CharsetIsql = Trim(ToUtf8(edCharsetIsql->text()));
    settings.CharsetScripts = Trim(ToUtf8(edCharsetScripts->text()));
    settings.CollateScripts = Trim(ToUtf8(edCollateScripts->text()));
    const std::string pageLength = Trim(ToUtf8(edPageLength->text()));
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(pageLength.data(), pageLength.data() + pageLength.size(), value);
    const bool valid = !pageLength.empty() && error == std::errc() && end == pageLength.data() + pageLength.size();
    settings.IsqlPageLength = valid ? value : 10000;
    const QString compatibility = cbDataTypeCompatibility->currentText();
    settings.DataTypeCompatibility = compatibility == kNoCompatibility ? std::string() : ToUtf8(compatibility);
    settings.AppSql = Trim(ToUtf8(edAppSql->text()));
    settings.SysdbaPassword = ToUtf8(edSysdbaPwd->text());
    const std::string owner = Trim(ToUtf8(edOwnerUser->text()));
    settings.OwnerUser = owner.empty() ? "SYSDBA" : owner;
    settings.OwnerPassword = ToUtf8(edOwnerPwd->text());
}

// Derives the enabled state and captions from the two mode boxes alone, so it can be called at any
// time and repeatedly. A disabled box keeps its check mark, which ControlsToSettings still stores.
void TfrmMain::UpdateModeControls() {
    const bool backupRestore = chkUpgradeDbs->isChecked();
    edOutput->setEnabled(backupRestore);
    btnBrowseOutput->setEnabled(backupRestore);
    lblSource->setText(backupRestore ? QStringLiteral("Origem (.fdb / .fbk):") : QStringLiteral("Banco a recompilar:"));
    dlgOpen.Title = backupRestore ? QStringLiteral("Selecione o banco Firebird 2.5 ou o backup")
                                  : QStringLiteral("Selecione o banco Firebird 5 a recompilar");
    chkReplaceQuotes->setEnabled(chkDialect->isChecked());
    chkVerifyData->setEnabled(backupRestore);
}

void TfrmMain::chkUpgradeDbsClick() {
    UpdateModeControls();
}

void TfrmMain::chkDialectClick() {
    UpdateModeControls();
}

// Proposes an output name as the source changes, until the user enters one. Without backup/restore
// there is no output to propose.
void TfrmMain::edSourceChange() {
    if (FOutputEdited || !chkUpgradeDbs->isChecked()) return;
    // Setting the text below looks like an edit to edOutputChange. The flag makes it ignore that;
    // otherwise the first proposal would count as the user's and stop all later ones.
    const TFlagScope updating(FUpdatingOutput);
    const std::string source = Trim(ToUtf8(edSource->text()));
    edOutput->setText(source.empty() ? QString() : FromUtf8(DefaultOutputName(source)));
}

void TfrmMain::edOutputChange() {
    if (FUpdatingOutput) return;
    // Emptying the field gives it back to the proposals: the next change of the source fills it
    // again.
    FOutputEdited = !TrimText(edOutput->text()).isEmpty();
}

void TfrmMain::btnBrowseSourceClick() {
    // Works on a copy, so the folder set for this call does not stay in the shared request.
    TFileDialogRequest request = dlgOpen;
    const QString source = TrimText(edSource->text());
    if (!source.isEmpty()) request.Directory = FolderOf(source);
    const QString picked = FDialogs->OpenFile(this, request);
    if (picked.isEmpty()) return;
    // Cleared before the new text is set, because edSourceChange tests it. Picking a file thus
    // replaces an output entered by hand, which typing a source does not.
    FOutputEdited = false;
    edSource->setText(picked);
}

void TfrmMain::btnBrowseAppSqlClick() {
    TFileDialogRequest request = dlgOpenAppSql;
    const TStringList files = AppSqlFiles(ToUtf8(edAppSql->text()));
    if (!files.empty()) request.Directory = FolderOf(FromUtf8(files.back()));
    const QString picked = FDialogs->OpenFile(this, request);
    if (picked.isEmpty()) return;
    // Several files are kept, separated by ";"; one already there is not added again.
    for (const std::string& file : files) {
        if (FromUtf8(file) == picked) return;
    }
    const QString current = TrimText(edAppSql->text());
    edAppSql->setText(current.isEmpty() ? picked : current + QStringLiteral("; ") + picked);
}

void TfrmMain::btnBrowseOutputClick() {
    TFileDialogRequest request = dlgSave;
    const QString output = TrimText(edOutput->text());
    if (!output.isEmpty()) {
        request.Directory = FolderOf(output);
        request.FileName = QFileInfo(output).fileName();
    }
    const QString picked = FDialogs->SaveFile(this, request);
    // Set without FUpdatingOutput, so a picked output counts as the user's own and later source
    // changes leave it alone.
    if (!picked.isEmpty()) edOutput->setText(picked);
}

void TfrmMain::btnBrowseBaseClick() {
    const QString picked = FDialogs->SelectFolder(this, dlgDirTitle, TrimText(edBase->text()));
    if (!picked.isEmpty()) edBase->setText(WithoutTrailingSeparator(picked));
}

void TfrmMain::btnLoadConfigClick() {
    const QString config = ConfigFileName();
    // Read into a copy: a file that fails half-way leaves the settings as they were.
    TSettings loaded = *FSettings;
    try {
        loaded.LoadFromFile(ToUtf8(config));
    } catch (const std::exception& error) {
        ShowError(FromUtf8(error.what()));
        return;
    }
    *FSettings = loaded;
    // The controls are refreshed only after the whole file was read, so a failed load leaves them
    // unchanged too.
    SettingsToControls();
    lblStatus->setText(QStringLiteral("Configuração carregada de ") + config);
}

void TfrmMain::btnSaveConfigClick() {
    // The file gets what the window shows now. The settings in memory keep these values even if
    // the saving fails.
    ControlsToSettings();
    const QString config = ConfigFileName();
    try {
        FSettings->SaveToFile(ToUtf8(config));
    } catch (const std::exception& error) {
        ShowError(QStringLiteral("Não foi possível salvar a configuração: ") + FromUtf8(error.what()));
        return;
    }
    lblStatus->setText(QStringLiteral("Configuração salva em ") + config);
}

void TfrmMain::btnSaveLogClick() {
    const QString fileName = FDialogs->SaveFile(this, dlgSaveLog);
    if (fileName.isEmpty()) return;
    QByteArray bytes;
    for (QTextBlock block = mmLog->document()->begin(); block.isValid(); block = block.next()) {
        // An empty log still has one empty block; stopping here gives an empty file instead of a
        // lone line break. Two lines "a" and "b" give "a\r\nb\r\n", 6 bytes.
        if (block == mmLog->document()->begin() && !block.next().isValid() && block.text().isEmpty()) break;
        bytes += block.text().toUtf8();
        bytes += "\r\n";
    }
    QFile file(fileName);
    // Opened without text mode, so Windows does not turn the CR LF written here into CR CR LF. A
    // partial write counts as a failure, as does a file that does not open.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
        throw std::runtime_error(ToUtf8(fileName + QStringLiteral(": ") + file.errorString()));
    }
}

void TfrmMain::btnClearLogClick() {
    mmLog->clear();
}

void TfrmMain::keyPressEvent(QKeyEvent* event) {
    // "Iniciar" is the window's default button: Enter presses it wherever the
    // focused control leaves the key unused.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && btnStart->isEnabled()) {
        // Goes through the button, so the key runs exactly what a mouse click does. While the
        // button is disabled, the key takes the normal path below.
        btnStart->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace vellup
