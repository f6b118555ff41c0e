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
#include <filesystem>
#include <system_error>

#include "config/uconfig.h"
#include "config/ulog.h"
#include "engine/umigrator.h"
#include "engine/uworker.h"
#include "firebird/uprocess.h"
#include "umain.h"

namespace vellup {

namespace fs = std::filesystem;

namespace {

std::string AbsolutePath(const std::string& path) {
    std::error_code error;
    const fs::path absolute = fs::absolute(Utf8Path(path), error);
    return PathToUtf8((error ? Utf8Path(path) : absolute).lexically_normal());
}

}  // namespace

void TfrmMain::btnStartClick() {
    ControlsToSettings();
    const QString baseText = WithoutTrailingSeparator(TrimText(edBase->text()));
    const std::string base = ToUtf8(baseText);
    std::string source = Trim(ToUtf8(edSource->text()));
    std::string output = Trim(ToUtf8(edOutput->text()));

    if (!FSettings->UpgradeDbs && !FSettings->Recompile) {
        ShowError(QStringLiteral("Nada a fazer: \"Backup e restauração\" e \"Recompilar\" estão desmarcados."));
        return;
    }
    try {
        (void)FSettings->VersionOutKey();
    } catch (const std::exception& error) {
        ShowError(FromUtf8(error.what()));
        return;
    }
    if (!DirectoryExists(base)) {
        ShowError(QStringLiteral("Pasta base não encontrada: ") + baseText);
        return;
    }
    if (!FileExists(source)) {
        ShowError(QStringLiteral("Selecione primeiro um arquivo de banco existente."));
        return;
    }
    if (FSettings->UpgradeDbs) {
        if (output.empty()) {
            output = DefaultOutputName(source);
            edOutput->setText(FromUtf8(output));
        }
        if (SameText(AbsolutePath(source), AbsolutePath(output))) {
            ShowError(QStringLiteral("O arquivo de saída deve ser diferente do arquivo de origem."));
            return;
        }
        if (FileExists(output) && !FDialogs->Question(this,
                                                      QStringLiteral("O arquivo de saída já existe:\r\n") +
                                                          FromUtf8(output) + QStringLiteral("\r\n\r\nSubstituir?"),
                                                      TQuestionIcon::qiQuestion)) {
            return;
        }
    } else {
        // Recompile only: the selected database is changed in place.
        output = source;
        source.clear();
    }
    if (!FSettings->Recompile &&
        !FDialogs->Question(this,
                            QStringLiteral("ATENÇÃO: os objetos NÃO serão recompilados.\r\nMigrar SEM RECOMPILAR é "
                                           "perigoso!\r\n\r\nContinuar?"),
                            TQuestionIcon::qiWarning)) {
        return;
    }

    const std::string logPath = ToUtf8(baseText + QDir::separator() + QStringLiteral("migra.log"));
    FRunner.reset();
    FLog.reset();
    FLog = std::make_unique<TMigLog>(logPath, FSettings->Debug);
    FRunner = std::make_unique<TProcessRunner>();

    mmLog->clear();
    mmResult->clear();
    pbProgress->setValue(0);
    lblStatus->setText(QStringLiteral("Iniciando..."));
    pcMain->setCurrentWidget(tsLog);

    FStartTick = TickCount64();
    FThread = std::make_unique<TMigrationThread>(*FSettings, base, source, output, *FLog, *FRunner);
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
    lblStatus->setText(QStringLiteral("Parando..."));
    btnStop->setEnabled(false);
}

void TfrmMain::SetRunning(bool running) {
    btnStart->setEnabled(!running);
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
    std::string title;
    int step = 0;
    int total = 0;
    FThread->GetProgress(title, step, total);
    if (total > 0) {
        pbProgress->setMaximum(total);
        pbProgress->setValue(std::min(step, total));
    }
    if (!title.empty()) {
        const double elapsed = static_cast<double>(TickCount64() - FStartTick) / 1000.0;
        lblStatus->setText(QStringLiteral("%1  (%2/%3)  -  %4")
                               .arg(FromUtf8(title))
                               .arg(step)
                               .arg(total)
                               .arg(FromUtf8(FormatDuration(elapsed))));
    }
}

void TfrmMain::ThreadTerminated(std::uint64_t run) {
    // A notification of a run that was abandoned meanwhile finds nothing to do.
    if (!FThread || run != FRunSerial) return;
    DrainLog();
    tmrLog->stop();
    try {
        ShowResult();
    } catch (...) {
        SetRunning(false);
        FThread.reset();
        throw;
    }
    SetRunning(false);
    FThread.reset();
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
}

bool TfrmMain::FormCloseQuery() {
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
