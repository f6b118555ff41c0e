// The application's statements prepared on both databases: the source with
// the legacy tools, the new database (a check's work database) with the new
// ones, one isql per side for all statements, nothing executed.
#include <tuple>

#include "config/uconfig.h"
#include "config/ulog.h"
#include "engine/uappsql.h"
#include "engine/umigrator.h"
#include "firebird/ufirebird.h"

namespace vellup {

TStringList AppSqlFiles(std::string_view setting) {
    TStringList files;
    for (const std::string& part : SplitText(setting, ';')) {
        const std::string file = Trim(part);
        if (!file.empty()) files.push_back(file);
    }
    return files;
}

std::vector<TAppStatement> ReadAppSqlFile(const std::string& file, const std::string& codePage) {
    std::string bytes;
    try {
        bytes = ReadTextFile(file);
    } catch (const std::exception& error) {
        throw EAppSqlInput(FormatText("%s: arquivo não pôde ser lido: %s", {file, error.what()}));
    }
    const std::string text = AppSqlFileText(bytes, codePage);
    if (Trim(text).empty()) throw EAppSqlInput(FormatText("%s: arquivo vazio", {file}));
    std::vector<TAppStatement> statements = IsTraceLog(text) ? ParseTraceLog(text, file) : ParsePlainSql(text, file);
    if (statements.empty()) throw EAppSqlInput(FormatText("%s: nenhum comando SQL encontrado", {file}));
    return statements;
}

void TMigrator::CheckAppSql(TJobResult& job) {
    job.AppSql = {};
    const TStringList files = AppSqlFiles(Settings.AppSql);
    if (files.empty()) return;
    TAppSqlResult& result = job.AppSql;
    result.DataTypeCompatibility = Trim(Settings.DataTypeCompatibility);
    const auto warn = [&](const std::string& message) {
        result.Warnings.push_back(message);
        Log.Warning(FormatText("%s: SQL da aplicação: %s", {job.DatabaseName, message}));
    };
    if (!Settings.UpgradeDbs || !SourceNeedsBackup(SourceFile)) {
        warn(
            "não verificado: precisa de um banco de origem do Firebird 2.5 (não um backup .fbk nem uma recompilação "
            "no próprio arquivo) para comparar");
        return;
    }
    std::vector<TAppStatement> statements;
    const std::string codePage = IsqlCodePage.empty() || IsqlCodePage == "utf8" ? "cp1252" : IsqlCodePage;
    for (const std::string& file : files) {
        try {
            MergeAppStatements(statements, ReadAppSqlFile(file, codePage));
        } catch (const EAppSqlInput& error) {
            warn(error.what());
        }
    }
    if (statements.empty()) return;
    CheckCancelled();
    Log.Info(FormatText("%s: SQL da aplicação: preparando %s comandos na origem e no novo banco, sem executar",
                        {job.DatabaseName, BrazilianNumber(static_cast<long long>(statements.size()))}));
    // Only what can be prepared without being executed goes to isql.
    std::vector<std::string> texts;
    std::vector<std::size_t> sent;
    std::vector<TPrepared> source(statements.size());
    std::vector<TPrepared> target(statements.size());
    for (std::size_t i = 0; i < statements.size(); ++i) {
        source[i].NotSent = UncheckableReason(statements[i].Text);
        if (!source[i].NotSent.empty()) continue;
        texts.push_back(PreparableText(statements[i].Text));
        sent.push_back(i);
    }
    if (!texts.empty()) {
        const std::string script = AppSqlScript(texts);
        TCommandOutcome sourceOutcome;
        TCommandOutcome targetOutcome;
        // Errors in the same stream as the plans: each statement's outcome follows its marker.
        RunVerifyPair("aplicacao", script, script, sourceOutcome, targetOutcome, true);
        const std::vector<TPrepared> sourceSent = ParseAppSqlOutput(sourceOutcome.Output, texts);
        const std::vector<TPrepared> targetSent = ParseAppSqlOutput(targetOutcome.Output, texts);
        for (const auto& [outcome, prepared, side] : {std::tuple{&sourceOutcome, &sourceSent, "origem"},
                                                      std::tuple{&targetOutcome, &targetSent, "novo banco"}}) {
            // Not even the first statement: isql could not connect or read its script.
            if (!prepared->front().Ran) {
                std::string detail = Trim(outcome->ErrorOutput + "\n" + IsqlOutputBeforeStatements(outcome->Output));
                if (detail.empty()) detail = FormatText("código de saída %s", {std::to_string(outcome->ExitCode)});
                warn(FormatText("o isql (%s) não preparou os comandos: %s",
                                {side, FirstCodePoints(ReplaceAll(TidyText(detail), "\r\n", " / "), 1000)}));
                return;
            }
        }
        for (std::size_t k = 0; k < sent.size(); ++k) {
            source[sent[k]] = sourceSent[k];
            target[sent[k]] = targetSent[k];
        }
    }
    CompareAppSql(statements, source, target, result);
    std::string text = job.DatabaseName + ": " + AppSqlSummaryLine(result);
    for (const std::string& line : AppSqlPageLines(result)) {
        if (line.starts_with("SQL DA APLICAÇÃO") || line.starts_with("Aviso: ")) continue;
        text += "\r\n" + line;
    }
    Log.Info(text);
}

}  // namespace vellup
