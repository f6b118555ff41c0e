#include "engine/uresultpage.h"

#include <algorithm>
#include <string_view>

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

std::string PadRight(const std::string& text, size_t width) {
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

std::string PadLeft(const std::string& text, size_t width) {
    return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

std::string RowCount(int64_t rows) {
    return rows < 0 ? std::string("?") : std::to_string(rows);
}

// One line per table: name, rows at the source, rows in the new database,
// OK or DIFERENTE; then what could not be verified.
void AddVerificationSection(TStringList& lines, const TDataVerification& verification) {
    if (!verification.Ran && !verification.Failed) return;
    lines.emplace_back();
    lines.emplace_back("VERIFICAÇÃO DOS DADOS");
    if (verification.Failed) {
        lines.emplace_back(verification.Ran ? "Os dados do novo banco DIFEREM da origem: veja as diferenças em ERROS."
                                            : "A verificação dos dados não pôde ser concluída: veja ERROS.");
    }
    if (!verification.Ran) return;
    size_t nameWidth = std::string_view("Tabela").size();
    for (const TVerifiedTable& table : verification.Tables) nameWidth = std::max(nameWidth, table.Name.size());
    lines.push_back(PadRight("Tabela", nameWidth) + "  " + PadLeft("Origem", 12) + "  " + PadLeft("Novo banco", 12) +
                    "  Resultado");
    for (const TVerifiedTable& table : verification.Tables) {
        lines.push_back(PadRight(table.Name, nameWidth) + "  " + PadLeft(RowCount(table.SourceRows), 12) + "  " +
                        PadLeft(RowCount(table.TargetRows), 12) + "  " + TableVerdict(table));
    }
    lines.insert(lines.end(), verification.NotVerified.begin(), verification.NotVerified.end());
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
    AddVerificationSection(lines, job->Verification);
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
