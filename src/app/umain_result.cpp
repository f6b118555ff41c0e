// The result page, the final status line and the final message of a run.
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QStringList>
#include <QTabWidget>

#include "engine/umigrator.h"
#include "engine/uresultpage.h"
#include "engine/uworker.h"
#include "umain.h"

namespace vellup {
namespace {

// Fills a memo in one update, also when building the text fails half-way.
class TMemoUpdate {
public:
    explicit TMemoUpdate(QPlainTextEdit* memo) : FMemo(memo) {
        FMemo->setUpdatesEnabled(false);
        FMemo->clear();
    }
    ~TMemoUpdate() { End(); }
    TMemoUpdate(const TMemoUpdate&) = delete;
    TMemoUpdate& operator=(const TMemoUpdate&) = delete;
    void End() {
        if (FMemo == nullptr) return;
        FMemo->setPlainText(Lines.join(QLatin1Char('\n')));
        FMemo->setUpdatesEnabled(true);
        FMemo = nullptr;
    }
    QStringList Lines;

private:
    QPlainTextEdit* FMemo;
};

}  // namespace

void TfrmMain::ShowResult() {
    TMemoUpdate memo(mmResult);
    const TJobResult* job = FThread->JobResult.get();
    for (const std::string& line : ResultPageLines(job, FThread->ErrorMessage)) memo.Lines << FromUtf8(line);
    memo.End();
    if (job == nullptr) {
        const QString message = FromUtf8(FThread->ErrorMessage);
        lblStatus->setText(QStringLiteral("ERRO"));
        pcMain->setCurrentWidget(tsResult);
        ShowError(message);
        return;
    }
    const QString status = FromUtf8(job->StatusText());
    pcMain->setCurrentWidget(tsResult);

    if (job->CheckRun) {
        ShowCheckResult(*job);
        return;
    }
    if (job->Success) {
        pbProgress->setValue(pbProgress->maximum());
        lblStatus->setText(QStringLiteral("SUCESSO - ") + FromUtf8(FormatDuration(job->TotalSeconds())));
        FDialogs->Info(this, QStringLiteral("Migração concluída com sucesso."));
    } else {
        lblStatus->setText(status);
        ShowError(QStringLiteral("Migração: ") + status.toLower() + QStringLiteral(". Veja as abas Log e Resultado."));
    }
}

void TfrmMain::ShowCheckResult(const TJobResult& job) {
    const QString status = FromUtf8(job.StatusText());
    if (job.Success) {
        pbProgress->setValue(pbProgress->maximum());
        lblStatus->setText(status + QStringLiteral(" - ") + FromUtf8(FormatDuration(job.TotalSeconds())));
        FDialogs->Info(this, QStringLiteral("Análise concluída: nenhum objeto com erro."));
        return;
    }
    lblStatus->setText(status);
    if (!job.Cancelled && !job.FailedObjects.empty()) {
        ShowError(QStringLiteral("Análise concluída: %1 objeto(s) com erro. Veja a aba Resultado.")
                      .arg(static_cast<qsizetype>(job.FailedObjects.size())));
    } else {
        // Stopped, or a step failed before the objects could be judged.
        ShowError(QStringLiteral("Análise: ") + (job.Cancelled ? QStringLiteral("cancelado") : QStringLiteral("erro")) +
                  QStringLiteral(". Veja as abas Log e Resultado."));
    }
}

}  // namespace vellup
