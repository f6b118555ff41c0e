#include "engine/uresultpage.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

namespace vellup {

namespace {

// Widest shown object name and result line; the whole texts are in the log
// and in the report.
constexpr size_t kNameWidth = 48;
// Both widths count code points, and the ellipsis of a cut text is included in them.
constexpr size_t kResultWidth = 60;

// The summary's columns that isql prints as a BLOB id before their text.
constexpr std::array<std::string_view, 2> kBlobColumns = {"OBJ_ERRO_COMPILACAO", "OBJ_TRATAMENTO_AUT"};

// The ellipsis takes one place of the width: with 48, a name of 50 code points keeps 47 and ends
// at exactly 48. The width must be at least 1, because width - 1 on an unsigned zero would wrap to
// a huge number.
std::string Cut(const std::string& text, size_t width) {
    if (CodePointCount(text) <= width) return text;
    return FirstCodePoints(text, width - 1) + "…";
}

// Counts code points, not bytes: "NÃO" is four bytes in UTF-8 but fills three places. The
// comparison comes before the subtraction, which is unsigned and would wrap for a longer text.
std::string Padded(const std::string& text, size_t width) {
    const size_t length = CodePointCount(text);
    return length >= width ? text : text + std::string(width - length, ' ');
}

// Rows of a table, the first its heading, in columns as wide as their
// widest value; a marked row starts with "!".
template <size_t N>
void AddAlignedRows(TStringList& lines, const std::vector<std::array<std::string, N>>& rows,
                    const std::vector<bool>& marked) {
    std::array<size_t, N> widths{};
    for (const auto& row : rows) {
        for (size_t i = 0; i < N; ++i) widths[i] = std::max(widths[i], CodePointCount(row[i]));
    }
    for (size_t r = 0; r < rows.size(); ++r) {
        std::string line = marked[r] ? "! " : "  ";
        for (size_t i = 0; i < N; ++i) line += i + 1 < N ? Padded(rows[r][i], widths[i] + 2) : rows[r][i];
        lines.push_back(TrimRight(line));
    }
}

// The summary text without the BLOB id after the name of a text column.
std::string WithoutBlobIds(const std::string& summary) {
    TStringList lines = SplitLines(summary);
    for (std::string& line : lines) line = WithoutBlobId(line);
    return JoinStrings(lines, "\n");
}

// The text cut at its end and split into lines, without carriage returns.
void AddTextLines(TStringList& lines, const std::string& text) {
    // Blank lines inside the text are kept. The last line has no line feed after it and is added
    // after the loop, so an empty text still gives one empty line.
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
    // A section without text leaves no trace, neither its heading nor the blank line before it.
    if (Trim(text).empty()) return;
    lines.emplace_back();
    lines.emplace_back(heading);
    AddTextLines(lines, text);
}

std::string PadRight(const std::string& text, size_t width) {
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

// A number wider than the column is returned whole: it pushes the line to the right but loses no
// digits.
std::string PadLeft(const std::string& text, size_t width) {
    return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

// A negative count prints as "?", which keeps it apart from a table that really has 0 rows.
std::string RowCount(int64_t rows) {
    return rows < 0 ? std::string("?") : std::to_string(rows);
}

// One line per table: name, rows at the source, rows in the new database,
// OK or DIFERENTE; then what could not be verified.
void AddVerificationSection(TStringList& lines, const TDataVerification& verification) {
    // Ran and Failed are independent. With neither there is no section; with Failed alone, the
    // heading and one sentence; with Ran, the table too, after a sentence if Failed is also set.
    if (!verification.Ran && !verification.Failed) return;
    lines.emplace_back();
    lines.emplace_back("VERIFICAÇÃO DOS DADOS");
    if (verification.Failed) {
        if (!verification.Ran) {
            // The order of the tests decides the sentence: differences are named ahead of
            // unreadable tables when a run has both.
            lines.emplace_back("A verificação dos dados não pôde ser concluída: veja ERROS.");
        } else if (!verification.Differences.empty()) {
            lines.emplace_back("Os dados do novo banco DIFEREM da origem: veja as diferenças em ERROS.");
        } else {
            lines.emplace_back("Há tabelas que não puderam ser lidas: veja ERROS.");
        }
    }
    if (!verification.Ran) return;
    // Starts at the width of the heading, so short table names cannot make the column narrower
    // than its title.
    size_t nameWidth = std::string_view("Tabela").size();
    for (const TVerifiedTable& table : verification.Tables) nameWidth = std::max(nameWidth, table.Name.size());
    lines.push_back(PadRight("Tabela", nameWidth) + "  " + PadLeft("Origem", 12) + "  " + PadLeft("Novo banco", 12) +
                    "  Resultado");
    for (const TVerifiedTable& table : verification.Tables) {
        lines.push_back(PadRight(table.Name, nameWidth) + "  " + PadLeft(RowCount(table.SourceRows), 12) + "  " +
                        PadLeft(RowCount(table.TargetRows), 12) + "  " + TableVerdict(table));
    }
    lines.insert(lines.end(), verification.Unreadable.begin(), verification.Unreadable.end());
    lines.insert(lines.end(), verification.NotVerified.begin(), verification.NotVerified.end());
}

// The source's privileges against the new database's; every privilege lost
// is an entry of ERROS.
void AddPrivilegesSection(TStringList& lines, const TPrivilegeCheck& check) {
    if (!check.Ran) return;
    lines.emplace_back();
    lines.emplace_back("PERMISSÕES");
    const std::string counts = FormatText("%s permissões antes dos scripts, %s depois",
                                          {std::to_string(check.Before), std::to_string(check.After)});
    lines.push_back(check.Lost.empty()
                        ? counts + ": nenhuma perdida"
                        : FormatText("%s: %s perdida(s), veja ERROS", {counts, std::to_string(check.Lost.size())}));
}

// The page's sections; compact: the terminal's form.
TStringList PageLines(const TJobResult* job, const std::string& errorMessage, bool compact) {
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
    if (job->Verification.Seconds > 0) {
        lines.push_back("Tempo de verificação      : " + FormatDuration(job->Verification.Seconds));
    }
    lines.push_back("Total                     : " + FormatDuration(job->TotalSeconds()));
    if (!job->KeptWorkFile.empty()) {
        lines.push_back(
            (job->KeptWithDifferences ? "Banco com diferenças mantido em: " : "Banco incompleto mantido em: ") +
            job->KeptWorkFile);
    }
    if (!job->PendingScript.empty()) lines.push_back("Código dos objetos não migrados: " + job->PendingScript);
    if (!job->Errors.empty()) {
        lines.emplace_back();
        lines.emplace_back("ERROS");
        AddTextLines(lines, JoinStrings(job->Errors, "\n"));
    }
    if (!job->KeptDefinitions.empty()) {
        lines.emplace_back();
        lines.emplace_back("OBJETOS COM ERRO NA DEFINIÇÃO ORIGINAL (não substituídos por stubs)");
        for (const std::string& kept : job->KeptDefinitions) lines.push_back("  " + kept);
    }
    if (const TStringList server = ServerConfigPageLines(job->ServerConfig, job->TypeChanges); !server.empty()) {
        lines.emplace_back();
        lines.insert(lines.end(), server.begin(), server.end());
    }
    if (job->Users.Ran) {
        lines.emplace_back();
        const TStringList users = UsersPageLines(job->Users);
        lines.insert(lines.end(), users.begin(), users.end());
    }
    AddVerificationSection(lines, job->Verification);
    AddPrivilegesSection(lines, job->Privileges);
    if (job->TypeChanges.Ran) {
        lines.emplace_back();
        lines.emplace_back("TIPOS ALTERADOS");
        const TStringList table = TypeChangeTableLines(job->TypeChanges);
        lines.insert(lines.end(), table.begin(), table.end());
    }
    if (const TStringList appSql = AppSqlPageLines(job->AppSql); !appSql.empty()) {
        lines.emplace_back();
        lines.insert(lines.end(), appSql.begin(), appSql.end());
    }
    AddSection(lines, "RESUMO DA MIGRAÇÃO", compact ? WithoutBlobIds(job->Summary) : job->Summary);
    if (compact && job->ResultData.Read) {
        lines.emplace_back();
        lines.emplace_back("RESULTADO DETALHADO");
        const TStringList table = ObjectTableLines(job->ResultData);
        lines.insert(lines.end(), table.begin(), table.end());
    } else {
        AddSection(lines, "RESULTADO DETALHADO", job->DetailedResult);
    }
    AddSection(lines, "CABEÇALHO DO BANCO (gstat -h)", job->HeaderText);
    return lines;
}

}  // namespace

std::string WithoutBlobId(const std::string& line) {
    for (const std::string_view column : kBlobColumns) {
        // The two characters before the name are compared only when at is 2 or more, which keeps
        // at - 2 from wrapping below zero.
        const std::size_t at = line.find(column);
        // The column opens the line, or follows a job's "<name>: ".
        if (at == std::string::npos || (at != 0 && (at < 2 || line.compare(at - 2, 2, ": ") != 0))) continue;
        const std::size_t end = at + column.size();
        // A blank must follow the name; otherwise it is only the beginning of a longer word.
        if (end >= line.size() || line[end] != ' ') continue;
        const std::string rest = Trim(line.substr(end));
        const std::size_t colon = rest.find(':');
        // The value counts as an id only if it is all hexadecimal digits and colons, with
        // something on both sides of the first colon. "OBJ_TRATAMENTO_AUT  1a:3" is cut after the
        // name, while a value such as "3 [SP]" has no colon and the line stays whole.
        const bool blobId = colon != std::string::npos && colon > 0 && colon + 1 < rest.size() &&
                            rest.find_first_not_of("0123456789abcdefABCDEF:") == std::string::npos;
        if (blobId) return line.substr(0, end);
    }
    return line;
}

TStringList ResultPageLines(const TJobResult* job, const std::string& errorMessage) {
    return PageLines(job, errorMessage, false);
}

TStringList CompactResultPageLines(const TJobResult* job, const std::string& errorMessage) {
    return PageLines(job, errorMessage, true);
}

std::string ObjectFlagMarkers(const TObjectResult& object) {
    // The order here is the order of the markers in the cell. The legend in ObjectTableLines
    // explains the same six and must follow any change.
    const std::pair<bool, const char*> flags[] = {
        {object.SuspendWithoutReturn, "SUSP"}, {object.TimeZone, "TZ"},
        {object.ReservedWord, "PAL"},          {object.NativeUdf, "UDF"},
        {object.ThirdPartyUdf, "UDF3"},        {object.DialectIncompatibility, "DIAL"},
    };
    TStringList markers;
    for (const auto& [set, marker] : flags) {
        if (set) markers.emplace_back(marker);
    }
    return JoinStrings(markers, " ");
}

std::string FirstResultLine(const TObjectResult& object) {
    if (!object.Result) return {};
    const std::string& text = *object.Result;
    std::string line = TrimRight(std::string_view(text).substr(0, text.find_first_of("\r\n")));
    // The recompilation marks an error it caught after the object's
    // statement with a mark of its own; a reader sees an error like any other.
    constexpr std::string_view kLateError = "#ERRO#N2:";
    if (line.starts_with(kLateError)) line.replace(0, kLateError.size(), "#ERRO#:");
    return line;
}

std::string ObjectCountLine(const TResultData& data) {
    return FormatText("%s objetos: %s compilados, %s com erro",
                      {std::to_string(data.Objects.size()), std::to_string(data.CompiledCount()),
                       std::to_string(data.FailedCount())});
}

TStringList ObjectTableLines(const TResultData& data) {
    std::vector<const TObjectResult*> order;
    for (const TObjectResult& object : data.Objects) order.push_back(&object);
    std::stable_partition(order.begin(), order.end(), [](const TObjectResult* object) { return !object->Compiled; });

    std::vector<std::array<std::string, 5>> rows = {{"Tipo", "Objeto", "Compilou", "Marcas", "Resultado"}};
    // Failed rows start with "!" so they stand out also without colour.
    std::vector<bool> marked = {false};
    bool anyMarker = false;
    for (const TObjectResult* object : order) {
        const std::string markers = ObjectFlagMarkers(*object);
        anyMarker = anyMarker || !markers.empty();
        rows.push_back({object->Type, Cut(object->Name, kNameWidth), object->Compiled ? "sim" : "NÃO", markers,
                        Cut(FirstResultLine(*object), kResultWidth)});
        marked.push_back(!object->Compiled);
    }
    TStringList lines = {ObjectCountLine(data)};
    AddAlignedRows(lines, rows, marked);
    if (anyMarker) {
        lines.emplace_back(
            "Marcas: SUSP suspend sem retorno, TZ timezone, PAL palavra reservada, UDF função UDF nativa, "
            "UDF3 função UDF de terceiros, DIAL incompatibilidade de dialeto");
    }
    return lines;
}

TStringList TypeChangeTableLines(const TTypeComparison& comparison) {
    if (!comparison.Ran) return {};
    TStringList lines = {TypeComparisonLine(comparison)};
    if (comparison.Changes.empty()) return lines;
    std::vector<const TTypeChange*> order;
    for (const TTypeChange& change : comparison.Changes) order.push_back(&change);
    std::stable_partition(order.begin(), order.end(),
                          [](const TTypeChange* change) { return change->LegacyUnreadable; });
    std::vector<std::array<std::string, 4>> rows = {{"Tipo", "Nome", "Antes", "Agora"}};
    std::vector<bool> marked = {false};
    for (const TTypeChange* change : order) {
        rows.push_back({change->ObjectType, Cut(change->Name, kNameWidth), change->OldType, change->NewType});
        marked.push_back(change->LegacyUnreadable);
    }
    AddAlignedRows(lines, rows, marked);
    if (comparison.LegacyUnreadableCount() > 0) {
        lines.emplace_back("Marcas: ! clientes Firebird 2.5/3.0 não leem o novo tipo");
    }
    return lines;
}

std::string DatabaseStatusLine(const TJobResult& job) {
    return DatabaseStatusLine(job.TotalSeconds(), job.DatabaseName, job.StatusText());
}

// The form for a caller that has the three values but no job; the other overload ends here too, so
// both print the same layout.
std::string DatabaseStatusLine(double seconds, const std::string& database, const std::string& status) {
    return FormatText("[%s] %s: %s", {FormatDuration(seconds), database + " ...", status});
}

}  // namespace vellup
