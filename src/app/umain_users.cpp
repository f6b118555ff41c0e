// "Aplicar usuários": the users script written by the last run, applied to
// the Firebird 5 installation of its base folder without holding up the window.
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <filesystem>

#include "config/ulog.h"
#include "engine/uresultpage.h"
#include "engine/uusers.h"
#include "engine/uusersapply.h"
#include "engine/uworker.h"
#include "firebird/ufirebird.h"
#include "firebird/uprocess.h"
#include "umain.h"

namespace vellup {

namespace fs = std::filesystem;

bool TfrmMain::CanApplyUsers() const {
    // Only for the database the run published: without it, no user is made.
    if (!FLastRun || !FLastRun->Job || FLastRun->Job->Cancelled || !FLastRun->Job->Published) return false;
    const TUsersResult& users = FLastRun->Job->Users;
    return users.Ran && !users.ScriptFile.empty() && !users.ScriptNames.empty();
}

void TfrmMain::btnApplyUsersClick() {
    if (!CanApplyUsers() || FThread || FApplyThread.joinable()) return;
    TUsersResult& users = FLastRun->Job->Users;
    const std::string versionKey = FLastRun->Settings.VersionOutKey();
    auto target = std::make_shared<TFirebirdInstall>(FLastRun->Base, versionKey);
    if (!FDialogs->Question(this,
                            QStringLiteral("Aplicar o script de usuários\r\n") + FromUtf8(users.ScriptFile) +
                                QStringLiteral("\r\nno Firebird %1 de %2 (isql embutido, como SYSDBA)?\r\n\r\n%3 "
                                               "usuário(s) serão criados; os que já existem no servidor ficam como "
                                               "estão, com a senha e os dados que têm.")
                                    .arg(FromUtf8(target->VersionText()), FromUtf8(target->RootDir))
                                    .arg(static_cast<qsizetype>(users.ScriptNames.size())),
                            TQuestionIcon::qiQuestion)) {
        return;
    }
    if (!FLog) FLog = std::make_unique<TMigLog>(FLastRun->Base + "/migra.log", FLastRun->Settings.Debug);
    FApplyRunner = std::make_unique<TProcessRunner>();
    FApplyError.clear();
    btnApplyUsers->setEnabled(false);
    btnApplyServerConfig->setEnabled(false);
    // The report reads the job's users result, which the thread writes.
    btnSaveReport->setEnabled(false);
    btnStart->setEnabled(false);
    btnCheck->setEnabled(false);
    gbDatabase->setEnabled(false);
    tsSettings->setEnabled(false);
    lblStatus->setText(QStringLiteral("Aplicando os usuários no Firebird ") + FromUtf8(target->VersionText()) +
                       QStringLiteral("..."));
    tmrLog->start();
    // The thread writes only the users result and FApplyError; the window
    // reads them after the end it posts, once the thread is joined.
    FApplyThread = std::thread([this, target, &users, &log = *FLog, &runner = *FApplyRunner] {
        try {
            std::string folder;
            try {
                folder = TMigrationThread::CreateTempDir();
                ApplyUsersScript(users, *target, runner, log, folder);
            } catch (...) {
                std::error_code ignored;
                if (!folder.empty()) fs::remove_all(Utf8Path(folder), ignored);
                throw;
            }
            std::error_code ignored;
            fs::remove_all(Utf8Path(folder), ignored);
        } catch (const std::exception& failure) {
            FApplyError = failure.what();
        } catch (...) {
            FApplyError = "Erro inesperado.";
        }
        QMetaObject::invokeMethod(
            this, [this] { Guarded([this] { UsersApplyEnded(); }); }, Qt::QueuedConnection);
    });
}

void TfrmMain::UsersApplyEnded() {
    if (!FApplyThread.joinable()) return;
    FApplyThread.join();
    FApplyRunner.reset();
    tmrLog->stop();
    DrainLog();
    btnStart->setEnabled(true);
    btnCheck->setEnabled(true);
    gbDatabase->setEnabled(true);
    tsSettings->setEnabled(true);
    btnApplyUsers->setEnabled(CanApplyUsers());
    btnApplyServerConfig->setEnabled(CanApplyServerConfig());
    btnSaveReport->setEnabled(FLastRun != nullptr);
    const TJobResult* job = FLastRun ? FLastRun->Job.get() : nullptr;
    RefreshResultPage();
    if (!FApplyError.empty()) {
        lblStatus->setText(QStringLiteral("Usuários não aplicados"));
        ShowError(QStringLiteral("Não foi possível aplicar os usuários: ") + FromUtf8(FApplyError));
        return;
    }
    const TUsersResult& users = job->Users;
    if (!users.Applied) {
        lblStatus->setText(QStringLiteral("Usuários não aplicados"));
        ShowError(QStringLiteral("Usuários não aplicados: ") + FromUtf8(users.ApplyError));
        return;
    }
    const int failed = users.FailedCount();
    const QString summary = QStringLiteral("Usuários aplicados: %1 criados, %2 mantidos, %3 com falha")
                                .arg(users.CreatedCount())
                                .arg(users.KeptCount())
                                .arg(failed);
    lblStatus->setText(summary);
    if (failed > 0) {
        ShowError(summary + QStringLiteral(". Veja a aba Resultado."));
    } else {
        FDialogs->Info(this, summary + QStringLiteral("."));
    }
}

void TfrmMain::RefreshResultPage() {
    const TJobResult* job = FLastRun ? FLastRun->Job.get() : nullptr;
    if (job == nullptr) return;
    QStringList lines;
    for (const std::string& line : ResultPageLines(job, FLastRun->ErrorMessage)) lines << FromUtf8(line);
    mmResult->setPlainText(lines.join(QLatin1Char('\n')));
}

// Cancels the tools first so that the blocking join is short. The thread only posts its end and
// never waits for the window, so the join cannot deadlock.
void TfrmMain::AbandonUsersApply() {
    if (!FApplyThread.joinable()) return;
    if (FApplyRunner) FApplyRunner->Cancel();
    FApplyThread.join();
    FApplyRunner.reset();
    tmrLog->stop();
}

}  // namespace vellup
