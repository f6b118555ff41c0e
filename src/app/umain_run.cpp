// Starting, following, stopping and ending a run, and closing the window
// while one goes on.
#include <QCloseEvent>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTextCursor>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <optional>

#include "config/uconfig.h"
#include "config/ulog.h"
#include "engine/umigrator.h"
#include "engine/uprogress.h"
#include "engine/ustart.h"
#include "engine/uusers.h"
#include "engine/uworker.h"
#include "firebird/uprocess.h"
#include "platform/ufiles.h"
#include "umain.h"

namespace vellup {

namespace {

// Resolution of the bar while it shows the share of the backup/restore stream.
constexpr int kTransferBarSteps = 1000;

}  // namespace

void TfrmMain::btnStartClick() {
    StartRun(false);
}

void TfrmMain::btnCheckClick() {
    StartRun(true);
}

void TfrmMain::StartRun(bool checkOnly) {
    ControlsToSettings();
    const QString baseText = WithoutTrailingSeparator(TrimText(edBase->text()));
    const std::string base = ToUtf8(baseText);
    const std::string output = Trim(ToUtf8(edOutput->text()));
    const auto showProposedOutput = [this](const TStartCheck& state) {
        if (state.OutputProposed && ToUtf8(edOutput->text()) != state.Output) edOutput->setText(FromUtf8(state.Output));
    };
    const TStartCheck check = CheckStart(
        *FSettings, base, Trim(ToUtf8(edSource->text())), output,
        [this, &showProposedOutput](TStartQuestion question, const TStartCheck& state) {
            if (question == TStartQuestion::sqOverwriteOutput) {
                showProposedOutput(state);
                return FDialogs->Question(this,
                                          QStringLiteral("O arquivo de saída já existe:\r\n") + FromUtf8(state.Output) +
                                              QStringLiteral("\r\n\r\nSubstituir?"),
                                          TQuestionIcon::qiQuestion);
            }
            if (question == TStartQuestion::sqOverwriteForeignFile) {
                return FDialogs->Question(
                    this,
                    QStringLiteral("O arquivo abaixo já existe e não foi gravado pelo Vellup para "
                                   "este banco:\r\n") +
                        FromUtf8(state.ForeignFile) + QStringLiteral("\r\n\r\nSubstituir?"),
                    TQuestionIcon::qiQuestion);
            }
            if (question == TStartQuestion::sqOverwriteUserPasswords) {
                return FDialogs->Question(this,
                                          QStringLiteral("O arquivo de senhas dos usuários já existe:\r\n") +
                                              FromUtf8(UsersPasswordPath(state.Output)) +
                                              QStringLiteral("\r\n\r\nGerar senhas novas e substituí-lo?"),
                                          TQuestionIcon::qiQuestion);
            }
            return FDialogs->Question(this,
                                      QStringLiteral("ATENÇÃO: os objetos NÃO serão recompilados.\r\nMigrar SEM "
                                                     "RECOMPILAR é perigoso!\r\n\r\nContinuar?"),
                                      TQuestionIcon::qiWarning);
        },
        checkOnly);
    showProposedOutput(check);
    if (!check.Ok) {
        if (!check.Error.empty()) ShowError(FromUtf8(check.Error));
        return;
    }
    std::string lockError;
    auto baseLock = LockBaseFolder(check.Base, lockError);
    if (!baseLock) {
        ShowError(FromUtf8(lockError));
        return;
    }
    std::vector<std::unique_ptr<platform::TFileLock>> databaseLocks;
    if (!LockDatabases({check}, databaseLocks, lockError)) {
        ShowError(FromUtf8(lockError));
        return;
    }

    const std::string logPath = ToUtf8(baseText + QDir::separator() + QStringLiteral("migra.log"));
    FRunner.reset();
    FLog.reset();
    FBaseLock = std::move(baseLock);
    FDatabaseLocks = std::move(databaseLocks);
    FLog = std::make_unique<TMigLog>(logPath, FSettings->Debug);
    for (const std::string& warning : FSettings->LoadWarnings) FLog->Warning(warning);
    FRunner = std::make_unique<TProcessRunner>();

    mmLog->clear();
    mmResult->clear();
    FillObjectTable(nullptr);
    FLastRun.reset();
    btnSaveReport->setEnabled(false);
    btnApplyUsers->setEnabled(false);
    btnApplyServerConfig->setEnabled(false);
    pbProgress->setValue(0);
    lblStatus->setText(QStringLiteral("Iniciando..."));
    pcMain->setCurrentWidget(tsLog);

    FStartTick = TickCount64();
    FStartTime = std::chrono::system_clock::now();
    FThread = std::make_unique<TMigrationThread>(*FSettings, check.Base, check.Source, check.Output, *FLog, *FRunner);
    FThread->CheckOnly = checkOnly;
    FThread->ReplaceUserPasswords = check.ReplaceUserPasswords;
    const std::uint64_t run = ++FRunSerial;
    // Called on the worker: only posts the end to this window's event loop,
    // where the handler may free the thread (its body has returned by then).
    // Posted events die with the window, so a late one finds nothing.
    FThread->SetOnTerminate([this, run] {
        QMetaObject::invokeMethod(
            this, [this, run] { Guarded([this, run] { ThreadTerminated(run); }); }, Qt::QueuedConnection);
    });
    SetRunning(true);
    FThread->Start();
}

void TfrmMain::btnStopClick() {
    if (!FRunner) return;
    FRunner->Cancel();
    lblStatus->setText(StoppingText());
    btnStop->setEnabled(false);
}

QString TfrmMain::StoppingText() const {
    // In place, the objects' bodies are put back before the stop takes effect.
    if (FRunner && FRunner->IsStopPending()) return QStringLiteral("Parando após restaurar os objetos...");
    return QStringLiteral("Parando...");
}

void TfrmMain::SetRunning(bool running) {
    btnStart->setEnabled(!running);
    btnCheck->setEnabled(!running);
    btnStop->setEnabled(running);
    gbDatabase->setEnabled(!running);
    tsSettings->setEnabled(!running);
    if (running) {
        tmrLog->start();
    } else {
        tmrLog->stop();
    }
}

void TfrmMain::tmrLogTimer() {
    DrainLog();
    UpdateProgress();
}

void TfrmMain::DrainLog() {
    if (!FLog) return;
    QString text = FromUtf8(FLog->TakePending());
    if (text.isEmpty()) return;
    text = TrimTextRight(text);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    // One redraw for the whole batch.
    mmLog->setUpdatesEnabled(false);
    try {
        mmLog->appendPlainText(text);
    } catch (...) {
        mmLog->setUpdatesEnabled(true);
        throw;
    }
    mmLog->setUpdatesEnabled(true);
    QTextCursor cursor = mmLog->textCursor();
    cursor.movePosition(QTextCursor::End);
    mmLog->setTextCursor(cursor);
    mmLog->ensureCursorVisible();
}

void TfrmMain::UpdateProgress() {
    if (!FThread) return;
    TRunProgress progress;
    FThread->GetProgress(progress);
    const double elapsed = static_cast<double>(TickCount64() - FStartTick) / 1000.0;
    if (progress.Transfer.Active) {
        // The long step shows its own share; past an estimate that proved
        // too small the bar only shows that work goes on.
        const std::optional<double> fraction = TransferFraction(progress.Transfer);
        if (fraction) {
            pbProgress->setRange(0, kTransferBarSteps);
            pbProgress->setValue(static_cast<int>(std::lround(*fraction * kTransferBarSteps)));
        } else {
            pbProgress->setRange(0, 0);
        }
        lblStatus->setText(FromUtf8(TransferStatusText(progress.Transfer, elapsed)));
        return;
    }
    if (progress.Total > 0) {
        pbProgress->setRange(0, progress.Total);
        pbProgress->setValue(std::min(progress.Step, progress.Total));
    }
    if (FRunner && FRunner->IsStopPending()) {
        lblStatus->setText(StoppingText());
    } else if (!progress.Title.empty()) {
        lblStatus->setText(QStringLiteral("%1  (%2/%3)  -  %4")
                               .arg(FromUtf8(progress.Title))
                               .arg(progress.Step)
                               .arg(progress.Total)
                               .arg(FromUtf8(FormatDuration(elapsed))));
    }
}

void TfrmMain::ThreadTerminated(std::uint64_t run) {
    // A notification of a run that was abandoned meanwhile finds nothing to do.
    if (!FThread || run != FRunSerial) return;
    DrainLog();
    tmrLog->stop();
    // A run that ended inside the stream leaves no busy bar behind.
    if (pbProgress->maximum() == 0) {
        pbProgress->setRange(0, 1);
        pbProgress->setValue(0);
    }
    const auto finished = std::chrono::system_clock::now();
    try {
        ShowResult();
        KeepLastRun(finished);
    } catch (...) {
        SetRunning(false);
        FThread.reset();
        FBaseLock.reset();
        FDatabaseLocks.clear();
        throw;
    }
    SetRunning(false);
    FThread.reset();
    FBaseLock.reset();
    FDatabaseLocks.clear();
}

void TfrmMain::AbandonRun() {
    if (!FThread) return;
    tmrLog->stop();
    FThread->SetOnTerminate({});
    if (FRunner) FRunner->Cancel();
    // The worker never waits for this thread (its end is only posted), so a
    // blocking wait cannot deadlock.
    FThread->WaitFor();
    FThread.reset();
    FBaseLock.reset();
    FDatabaseLocks.clear();
}

bool TfrmMain::FormCloseQuery() {
    // Applying the users script is a few isql runs: it ends with the window.
    AbandonUsersApply();
    if (!FThread) return true;
    if (!FDialogs->Question(this, QStringLiteral("Há uma migração em andamento. Interromper e sair?"),
                            TQuestionIcon::qiQuestion)) {
        return false;
    }
    // The run may have ended, with its result shown, while the question was open.
    if (!FThread) return true;
    AbandonRun();
    FRunner.reset();
    FLog.reset();
    return true;
}

void TfrmMain::closeEvent(QCloseEvent* event) {
    bool mayClose = false;
    Guarded([this, &mayClose] { mayClose = FormCloseQuery(); });
    if (mayClose) {
        event->accept();
    } else {
        event->ignore();
    }
}

}  // namespace vellup
