#pragma once

#include <QString>
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "config/uconfig.h"
#include "engine/umigrator.h"
#include "udialogs.h"

class QCheckBox;
class QComboBox;
class QModelIndex;
class QSortFilterProxyModel;
class QSplitter;
class QStandardItemModel;
class QTableView;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QTimer;

namespace vellup {

namespace platform {
class TFileLock;
}
class TMigLog;
class TMigrationThread;
struct TJobResult;
class TProcessRunner;

// The program's single window: paths, steps and tool options, the run with
// its live log and progress, and the result page. Every control carries its
// name as object name.
class TfrmMain : public QWidget {
    Q_OBJECT

public:
    // dialogs: the message boxes and file dialogs (the real Qt ones when none
    // is given). executableFolder: where the base folder is looked for (the
    // running program's folder when empty).
    explicit TfrmMain(std::unique_ptr<TDialogs> dialogs = nullptr, QString executableFolder = {},
                      QWidget* parent = nullptr);
    ~TfrmMain() override;
    TfrmMain(const TfrmMain&) = delete;
    TfrmMain& operator=(const TfrmMain&) = delete;

    // The folder holding "FB" next to or above the program; no trailing separator.
    QString DefaultBaseFolder() const;
    // "vellup.ini" in the folder edBase names at this moment.
    QString ConfigFileName() const;
    void SettingsToControls();
    void ControlsToSettings();
    void UpdateModeControls();
    void ShowError(const QString& message);

    const TSettings& Settings() const { return *FSettings; }
    bool IsRunning() const { return FThread != nullptr; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // umain_layout.cpp
    void CreateControls();
    QWidget* CreateDatabaseBox();
    QWidget* CreateSettingsPage();
    QWidget* CreateLogPage();
    QWidget* CreateResultPage();
    QWidget* CreateBottomPanel();
    void ConnectEvents();
    void CenterOnScreen();

    // umain.cpp
    void FormCreate();
    void chkUpgradeDbsClick();
    void chkDialectClick();
    void edSourceChange();
    void edOutputChange();
    void btnBrowseSourceClick();
    void btnBrowseOutputClick();
    void btnBrowseBaseClick();
    // Adds a file of the application's SQL to "SQL da aplicação".
    void btnBrowseAppSqlClick();
    void btnLoadConfigClick();
    void btnSaveConfigClick();
    void btnSaveLogClick();
    void btnClearLogClick();
    // Runs a handler; a failure ends in an error box instead of leaving the event loop.
    void Guarded(const std::function<void()>& handler);

    // umain_run.cpp
    void btnStartClick();
    // "Analisar": a check run, with the start checks that are not about the output.
    void btnCheckClick();
    void StartRun(bool checkOnly);
    void btnStopClick();
    void tmrLogTimer();
    bool FormCloseQuery();
    void SetRunning(bool running);
    void DrainLog();
    void UpdateProgress();
    QString StoppingText() const;
    void ThreadTerminated(std::uint64_t run);
    // Stops a run without showing anything and waits for its thread.
    void AbandonRun();

    // umain_result.cpp
    void ShowResult();
    void ShowCheckResult(const TJobResult& job);
    // Fills the object table from the job's result rows; empties it for none.
    void FillObjectTable(const TJobResult* job);
    void chkOnlyErrorsClick();
    // Shows the whole result text of the object in the row.
    void tvObjectsOpen(const QModelIndex& index);
    void btnSaveReportClick();
    // Keeps what the report of the ended run needs; takes the thread's job result.
    void KeepLastRun(std::chrono::system_clock::time_point finished);

    // umain_users.cpp
    // "Aplicar usuários": the users script of the last run, applied on a
    // thread of its own to the Firebird 5 installation of its base folder.
    void btnApplyUsersClick();
    void UsersApplyEnded();
    // Whether the last run wrote a users script that can be applied now.
    bool CanApplyUsers() const;
    // Stops an application of the users script and waits for its thread.
    void AbandonUsersApply();
    // The last run's result page again, after something was applied.
    void RefreshResultPage();

    // umain_server.cpp
    // "Aplicar configuração do servidor": the last run's databases.conf entry
    // added to the file of a Firebird 5 installation folder the user picks.
    void btnApplyServerConfigClick();
    // Whether the last run published a database whose entry can be added.
    bool CanApplyServerConfig() const;

public:
    // Controls, owned by their Qt parents.
    QGroupBox* gbDatabase = nullptr;
    QLabel* lblSource = nullptr;
    QLineEdit* edSource = nullptr;
    QPushButton* btnBrowseSource = nullptr;
    QLabel* lblOutput = nullptr;
    QLineEdit* edOutput = nullptr;
    QPushButton* btnBrowseOutput = nullptr;
    QLabel* lblBase = nullptr;
    QLineEdit* edBase = nullptr;
    QPushButton* btnBrowseBase = nullptr;
    QLabel* lblAppSql = nullptr;
    QLineEdit* edAppSql = nullptr;
    QPushButton* btnBrowseAppSql = nullptr;
    QPushButton* btnLoadConfig = nullptr;
    QPushButton* btnSaveConfig = nullptr;

    QTabWidget* pcMain = nullptr;
    QWidget* tsSettings = nullptr;
    QGroupBox* gbSteps = nullptr;
    QCheckBox* chkUpgradeDbs = nullptr;
    QCheckBox* chkDialect = nullptr;
    QCheckBox* chkRecompile = nullptr;
    QCheckBox* chkReplaceQuotes = nullptr;
    QCheckBox* chkDebug = nullptr;
    QCheckBox* chkVerifyData = nullptr;
    QCheckBox* chkMigrateUsers = nullptr;
    QGroupBox* gbTools = nullptr;
    QComboBox* cbVersionOut = nullptr;
    QLineEdit* edBkp = nullptr;
    QLineEdit* edRst = nullptr;
    QLineEdit* edCharsetIsql = nullptr;
    QLineEdit* edCharsetScripts = nullptr;
    QLineEdit* edCollateScripts = nullptr;
    QLineEdit* edPageLength = nullptr;
    QComboBox* cbDataTypeCompatibility = nullptr;
    QGroupBox* gbAuth = nullptr;
    QLineEdit* edSysdbaPwd = nullptr;
    QLineEdit* edOwnerUser = nullptr;
    QLineEdit* edOwnerPwd = nullptr;
    QWidget* tsLog = nullptr;
    QPlainTextEdit* mmLog = nullptr;
    QWidget* pnlLogButtons = nullptr;
    QPushButton* btnSaveLog = nullptr;
    QPushButton* btnClearLog = nullptr;
    QWidget* tsResult = nullptr;
    QLabel* lblObjects = nullptr;
    QCheckBox* chkOnlyErrors = nullptr;
    QPushButton* btnSaveReport = nullptr;
    QPushButton* btnApplyUsers = nullptr;
    QPushButton* btnApplyServerConfig = nullptr;
    QSplitter* spResult = nullptr;
    QTableView* tvObjects = nullptr;
    QPlainTextEdit* mmResult = nullptr;

    QWidget* pnlBottom = nullptr;
    QPushButton* btnStart = nullptr;
    QPushButton* btnCheck = nullptr;
    QPushButton* btnStop = nullptr;
    QProgressBar* pbProgress = nullptr;
    QLabel* lblStatus = nullptr;
    QTimer* tmrLog = nullptr;

    // The dialogs without a place on screen.
    TFileDialogRequest dlgOpen;
    TFileDialogRequest dlgSave;
    QString dlgDirTitle;
    TFileDialogRequest dlgSaveLog;
    TFileDialogRequest dlgSaveReport;
    TFileDialogRequest dlgOpenAppSql;

    // The object table's columns.
    enum TObjectColumn { ocType, ocName, ocCompiled, ocMarkers, ocResult, ocCount };

private:
    std::unique_ptr<TDialogs> FDialogs;
    QString FExecutableFolder;
    std::unique_ptr<TSettings> FSettings;
    // Keeps a second run off the base folder while this one goes on.
    std::unique_ptr<platform::TFileLock> FBaseLock;
    std::vector<std::unique_ptr<platform::TFileLock>> FDatabaseLocks;
    // Declared before the thread, which refers to both: the thread goes first.
    std::unique_ptr<TMigLog> FLog;
    std::unique_ptr<TProcessRunner> FRunner;
    std::unique_ptr<TMigrationThread> FThread;
    std::uint64_t FStartTick = 0;
    std::chrono::system_clock::time_point FStartTime;
    // The rows of the object table and the sorting, filtering view of them.
    QStandardItemModel* FObjects = nullptr;
    QSortFilterProxyModel* FObjectsView = nullptr;
    // The last ended run, for its report.
    struct TRunRecord {
        TSettings Settings;
        std::string Base;
        std::string Source;
        std::string Output;
        std::chrono::system_clock::time_point Started;
        std::chrono::system_clock::time_point Finished;
        std::unique_ptr<TJobResult> Job;
        std::string ErrorMessage;
    };
    std::unique_ptr<TRunRecord> FLastRun;
    // The application of the users script under way: its own runner and
    // thread; the thread only writes the job's users result and posts its end.
    std::unique_ptr<TProcessRunner> FApplyRunner;
    std::thread FApplyThread;
    std::string FApplyError;
    // The Firebird 5 installation folder last picked for the server's entry.
    QString FServerConfigFolder;
    // Tells a late end notification of an earlier run from the current one.
    std::uint64_t FRunSerial = 0;
    bool FOutputEdited = false;
    bool FUpdatingOutput = false;
};

// The item of cbDataTypeCompatibility for an empty data_type_compatibility.
inline const QString kNoCompatibility = QStringLiteral("nenhuma");

// UTF-8 conversions between the engine's strings and Qt's.
inline std::string ToUtf8(const QString& text) {
    return text.toStdString();
}
inline QString FromUtf8(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
// The text without the characters of code 32 or below at both ends.
QString TrimText(const QString& text);
// The text without the characters of code 32 or below at its end.
QString TrimTextRight(const QString& text);
// The path without trailing separators (a root stays as it is).
QString WithoutTrailingSeparator(const QString& path);
// Milliseconds of a monotonic clock.
std::uint64_t TickCount64();

}  // namespace vellup
