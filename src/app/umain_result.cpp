// The result page, the final status line and the final message of a run.
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QStringList>
#include <QTabWidget>

#include "engine/umigrator.h"
#include "engine/uworker.h"
#include "umain.h"

namespace vellup {
namespace {

// The text cut at its end and split into memo lines.
QStringList TextLines(const std::string& text) {
    QString trimmed = FromUtf8(TrimRight(text));
    trimmed.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    trimmed.remove(QLatin1Char('\r'));
    return trimmed.split(QLatin1Char('\n'));
}

void AddSection(QStringList& lines, const char* heading, const std::string& text) {
    if (Trim(text).empty()) return;
    lines << QString() << QString::fromUtf8(heading);
    lines << TextLines(text);
}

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
    if (job == nullptr) {
        const QString message = FromUtf8(FThread->ErrorMessage);
        lblStatus->setText(QStringLiteral("ERRO"));
        memo.Lines << QStringLiteral("ERRO") << message;
        memo.End();
        pcMain->setCurrentWidget(tsResult);
        ShowError(message);
        return;
    }
    const QString status = FromUtf8(job->StatusText());
    memo.Lines << QStringLiteral("Banco     : ") + FromUtf8(job->DatabaseName)
               << QStringLiteral("Resultado : ") + status
               << QStringLiteral("Tempo de backup/restauração: ") + FromUtf8(FormatDuration(job->BackupRestoreSeconds))
               << QStringLiteral("Tempo de recompilação     : ") + FromUtf8(FormatDuration(job->RecompileSeconds))
               << QStringLiteral("Total                     : ") + FromUtf8(FormatDuration(job->TotalSeconds()));
    if (!job->Errors.empty()) {
        memo.Lines << QString() << QStringLiteral("ERROS");
        memo.Lines << TextLines(JoinStrings(job->Errors, "\n"));
    }
    AddSection(memo.Lines, "RESUMO DA MIGRAÇÃO", job->Summary);
    AddSection(memo.Lines, "RESULTADO DETALHADO", job->DetailedResult);
    AddSection(memo.Lines, "CABEÇALHO DO BANCO (gstat -h)", job->HeaderText);
    memo.End();
    pcMain->setCurrentWidget(tsResult);

    if (job->Success) {
        pbProgress->setValue(pbProgress->maximum());
        lblStatus->setText(QStringLiteral("SUCESSO - ") + FromUtf8(FormatDuration(job->TotalSeconds())));
        FDialogs->Info(this, QStringLiteral("Migração concluída com sucesso."));
    } else {
        lblStatus->setText(status);
        ShowError(QStringLiteral("Migração: ") + status.toLower() + QStringLiteral(". Veja as abas Log e Resultado."));
    }
}

}  // namespace vellup
