// The result page, the final status line and the final message of a run.
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QStringList>
#include <QTabWidget>
#include <QTableView>

#include "engine/umigrator.h"
#include "engine/ureport.h"
#include "engine/uresultpage.h"
#include "engine/uworker.h"
#include "umain.h"

namespace vellup {
namespace {

// Fills a memo in one update, also when building the text fails half-way.
class TMemoUpdate {
public:
    // Painting stays off from here until End(), so the user never sees the memo empty between the
    // clear and the new text.
    explicit TMemoUpdate(QPlainTextEdit* memo) : FMemo(memo) {
        FMemo->setUpdatesEnabled(false);
        FMemo->clear();
    }
    // Covers an exception thrown while the lines are gathered: the memo then shows the lines
    // collected so far and is painted again.
    ~TMemoUpdate() { End(); }
    TMemoUpdate(const TMemoUpdate&) = delete;
    TMemoUpdate& operator=(const TMemoUpdate&) = delete;
    // A null FMemo marks the update as done, so the destructor does nothing after an explicit
    // call. Lines added after that call are not shown.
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

// Where the object table keeps an object's whole result text.
constexpr int kResultTextRole = Qt::UserRole + 1;

// FillObjectTable writes this text and chkOnlyErrorsClick filters on it, so both must use the same
// constant.
const QString kNotCompiled = QStringLiteral("Não");

}  // namespace

// Rebuilds the table from nothing. StartRun passes null to empty it for a new run; a job whose
// result data was not read leaves it empty too.
void TfrmMain::FillObjectTable(const TJobResult* job) {
    FObjects->removeRows(0, FObjects->rowCount());
    lblObjects->clear();
    if (job == nullptr || !job->ResultData.Read) return;
    const TResultData& rows = job->ResultData;
    std::string label = ObjectCountLine(rows);
    if (!job->PendingScript.empty()) label += " — código dos objetos não migrados: " + job->PendingScript;
    lblObjects->setText(FromUtf8(label));
    const QBrush failed(QColor(0xC0, 0x00, 0x00));
    for (const TObjectResult& object : rows.Objects) {
        QList<QStandardItem*> row;
        // The order has to match the oc... column indexes. The empty string holds the place of the
        // compiled column, which gets its text after the loop.
        for (const std::string& text :
             {object.Type, object.Name, std::string(), ObjectFlagMarkers(object), FirstResultLine(object)}) {
            auto* item = new QStandardItem(FromUtf8(text));  // owned by the model once appended
            if (!object.Compiled) item->setForeground(failed);
            row.append(item);
        }
        row[ocCompiled]->setText(object.Compiled ? QStringLiteral("Sim") : kNotCompiled);
        // A missing result is stored as an empty string, which tvObjectsOpen shows as "(não
        // recompilado)".
        row[ocType]->setData(object.Result ? FromUtf8(*object.Result) : QString(), kResultTextRole);
        FObjects->appendRow(row);
    }
    tvObjects->resizeColumnsToContents();
    // A long first line of a result must not push the table's width.
    if (tvObjects->columnWidth(ocName) > 320) tvObjects->setColumnWidth(ocName, 320);
}

void TfrmMain::chkOnlyErrorsClick() {
    if (chkOnlyErrors->isChecked()) {
        // The anchors make the pattern match the whole cell, so a longer text that merely contains
        // "Não" does not pass.
        FObjectsView->setFilterRegularExpression(
            QRegularExpression(QStringLiteral("^") + QRegularExpression::escape(kNotCompiled) + QStringLiteral("$")));
    } else {
        // An empty pattern matches every row and so turns the filter off.
        FObjectsView->setFilterRegularExpression(QRegularExpression());
    }
}

// The index comes from the view over FObjectsView, where filtering and sorting move the rows.
// Without the mapping, view row 0 could open the text of another object. Only the row counts, so a
// click in any column works.
void TfrmMain::tvObjectsOpen(const QModelIndex& index) {
    if (!index.isValid()) return;
    const QModelIndex source = FObjectsView->mapToSource(index);
    const QString type = FObjects->item(source.row(), ocType)->text();
    const QString name = FObjects->item(source.row(), ocName)->text();
    const QVariant text = FObjects->item(source.row(), ocType)->data(kResultTextRole);
    FDialogs->ShowText(this, type + QLatin1Char(' ') + name,
                       text.toString().isEmpty() ? QStringLiteral("(não recompilado)") : text.toString());
}

void TfrmMain::KeepLastRun(std::chrono::system_clock::time_point finished) {
    auto record = std::make_unique<TRunRecord>();
    record->Settings = FThread->Settings;
    record->Base = FThread->BaseFolder;
    record->Source = FThread->SourceFile;
    record->Output = FThread->OutputFile;
    record->Started = FStartTime;
    record->Finished = finished;
    record->Job = std::move(FThread->JobResult);
    record->ErrorMessage = FThread->ErrorMessage;
    FLastRun = std::move(record);
    btnSaveReport->setEnabled(true);
    btnApplyUsers->setEnabled(CanApplyUsers());
    btnApplyServerConfig->setEnabled(CanApplyServerConfig());
}

void TfrmMain::btnSaveReportClick() {
    if (!FLastRun) return;
    const QString fileName = FDialogs->SaveFile(this, dlgSaveReport);
    if (fileName.isEmpty()) return;
    // The report points into FLastRun for the settings and the job, so the record must stay until
    // the file is written. The job is null when the run ended without a result.
    TReportRun report{"vellup", FLastRun->Started, FLastRun->Finished, &FLastRun->Settings, {}};
    report.Databases.push_back(
        {FLastRun->Source, FLastRun->Output, FLastRun->Job.get(), "ERRO", FLastRun->ErrorMessage});
    WriteReportFile(ToUtf8(fileName), report);
}

void TfrmMain::ShowResult() {
    TMemoUpdate memo(mmResult);
    const TJobResult* job = FThread->JobResult.get();
    FillObjectTable(job);
    for (const std::string& line : ResultPageLines(job, FThread->ErrorMessage)) memo.Lines << FromUtf8(line);
    // Ended here and not by the destructor, which would run only after the messages below and
    // leave the memo frozen behind them.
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
        // The last timer tick may have left the bar short of its end. After a busy bar,
        // ThreadTerminated has set the range to 0..1, so the maximum is 1 here.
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
    // A stop takes precedence over the count: a cancelled analysis with 3 failed objects is
    // reported as "cancelado", since its list may be incomplete.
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
