#include "engine/uresultpage.h"

namespace vellup {

namespace {

// The text cut at its end and split into lines, without carriage returns.
void AddTextLines(TStringList& lines, const std::string& text) {
    std::string line;
    for (char c : TrimRight(text)) {
        if (c == '\r') continue;
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    lines.push_back(line);
}

void AddSection(TStringList& lines, const char* heading, const std::string& text) {
    if (Trim(text).empty()) return;
    lines.emplace_back();
    lines.emplace_back(heading);
    AddTextLines(lines, text);
}

}  // namespace

TStringList ResultPageLines(const TJobResult* job, const std::string& errorMessage) {
    TStringList lines;
    if (job == nullptr) {
        lines.emplace_back("ERRO");
        lines.push_back(errorMessage);
        return lines;
    }
    lines.push_back("Banco     : " + job->DatabaseName);
    lines.push_back("Resultado : " + job->StatusText());
    lines.push_back("Tempo de backup/restauração: " + FormatDuration(job->BackupRestoreSeconds));
    lines.push_back("Tempo de recompilação     : " + FormatDuration(job->RecompileSeconds));
    lines.push_back("Total                     : " + FormatDuration(job->TotalSeconds()));
    if (!job->KeptWorkFile.empty()) lines.push_back("Banco incompleto mantido em: " + job->KeptWorkFile);
    if (!job->Errors.empty()) {
        lines.emplace_back();
        lines.emplace_back("ERROS");
        AddTextLines(lines, JoinStrings(job->Errors, "\n"));
    }
    AddSection(lines, "RESUMO DA MIGRAÇÃO", job->Summary);
    AddSection(lines, "RESULTADO DETALHADO", job->DetailedResult);
    AddSection(lines, "CABEÇALHO DO BANCO (gstat -h)", job->HeaderText);
    return lines;
}

std::string DatabaseStatusLine(const TJobResult& job) {
    return DatabaseStatusLine(job.TotalSeconds(), job.DatabaseName, job.StatusText());
}

std::string DatabaseStatusLine(double seconds, const std::string& database, const std::string& status) {
    return FormatText("[%s] %s: %s", {FormatDuration(seconds), database + " ...", status});
}

}  // namespace vellup
