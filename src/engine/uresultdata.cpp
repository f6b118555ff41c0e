// The per-object result and the summary read as data: an isql query whose
// every row is one line, and the reading of those lines.
#include "engine/uresultdata.h"

#include <charconv>

#include "engine/udatavalues.h"
#include "engine/umigrator.h"

namespace vellup {

namespace {

// isql prints a column of list mode as its name, blanks and the value.
constexpr std::string_view kRowColumn = "VELLUP_ROW";
// The same character as ascii_char(31) in RowSql and EscapedSql; the three must change together.
// EscapedSql turns it into an escape inside texts, so in an escaped field it can only be a
// boundary.
constexpr char kFieldSeparator = '\x1f';

// The fields joined into one text expression, separated by character 31.
std::string RowSql(const TStringList& fields) {
    // In SQL a null operand makes the whole concatenation null, so one null field would cost the
    // entire row. A field that can be null needs a coalesce or a case before it comes here.
    return JoinStrings(fields, "\n       || ascii_char(31) || ");
}

// A null flag takes the else branch and gives 'F', so the field is never null. The column is read
// through the alias o, which ResultDataScript gives to the objects table.
std::string FlagSql(std::string_view column) {
    return "case when o." + std::string(column) + " then 'T' else 'F' end";
}

// The whole text must be one decimal number: a leading blank, a plus sign, trailing characters or
// a value beyond 64 bits raise instead of giving a partial count. The name in what only serves the
// message.
int64_t ParseCount(std::string_view text, std::string_view what) {
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        throw EResultDataFormat(FormatText("%s: número inválido \"%s\"", {what, text}));
    }
    return value;
}

// No default for an unknown text: a shifted or damaged row raises here instead of passing as a
// false flag.
bool ParseFlag(std::string_view text) {
    if (text == "T") return true;
    if (text == "F") return false;
    throw EResultDataFormat(FormatText("indicador inválido \"%s\"", {text}));
}

// "total/analysed/ok", followed by " #ERRO#" when they disagree.
TBalance ParseBalance(std::string_view text, std::string_view what) {
    TBalance balance;
    std::string_view rest = text;
    const size_t marker = rest.find(" #ERRO#");
    // The marker is cut off before the counts are read, since ParseCount would reject it as
    // trailing text. "12/12/11 #ERRO#" gives 12, 12 and 11 with Balanced false.
    if (marker != std::string_view::npos) {
        balance.Balanced = false;
        rest = rest.substr(0, marker);
    }
    const size_t first = rest.find('/');
    // Without a first slash the search is skipped and second is npos too, so the single test below
    // covers both missing slashes. A third slash stays in the last part, where ParseCount refuses
    // it.
    const size_t second = first == std::string_view::npos ? first : rest.find('/', first + 1);
    if (second == std::string_view::npos) {
        throw EResultDataFormat(FormatText("%s: linha de totais inválida \"%s\"", {what, text}));
    }
    balance.Total = ParseCount(rest.substr(0, first), what);
    balance.Analysed = ParseCount(rest.substr(first + 1, second - first - 1), what);
    balance.Ok = ParseCount(rest.substr(second + 1), what);
    return balance;
}

// "N" followed by a blank and "[A][B]...": the count and the texts in brackets.
int64_t ParseCountWithMarkers(std::string_view text, TStringList& markers, std::string_view what) {
    const std::string trimmed = Trim(text);
    // An empty column counts as zero with no markers; ResultDataScript turns a null
    // qtd_obj_tratamento_aut into this empty text.
    if (trimmed.empty()) return 0;
    const size_t gap = trimmed.find(' ');
    // Without a blank, gap is npos and substr takes the whole text, so a bare "7" is read as the
    // count and returned with no markers.
    const int64_t count = ParseCount(std::string_view(trimmed).substr(0, gap), what);
    if (gap == std::string::npos) return count;
    std::string_view rest = std::string_view(trimmed).substr(gap + 1);
    while (!rest.empty()) {
        // Each pass takes one bracketed text off the front: "3 [A][B]" gives A, then B, then an
        // empty rest. Anything between two brackets, even a blank, raises. The number of markers
        // is not compared with the count.
        const size_t close = rest.find(']');
        if (rest.front() != '[' || close == std::string_view::npos) {
            throw EResultDataFormat(FormatText("%s: marcas inválidas \"%s\"", {what, text}));
        }
        markers.emplace_back(rest.substr(1, close - 1));
        rest = rest.substr(close + 1);
    }
    return count;
}

// The field order is the one ResultDataScript writes in its first select; a field added there must
// be added here at the same place, and the count checked below changed. That check comes first
// because the indexes after it are fixed.
TObjectResult ParseObjectRow(const TStringList& fields) {
    // O, type, name, compiled, six flags, result.
    if (fields.size() != 11) {
        throw EResultDataFormat(
            FormatText("linha de objeto com %s campos em vez de 11", {std::to_string(fields.size())}));
    }
    TObjectResult object;
    object.Type = fields[1];
    object.Name = UnescapeResultField(fields[2]);
    object.Compiled = ParseFlag(fields[3]);
    object.SuspendWithoutReturn = ParseFlag(fields[4]);
    object.TimeZone = ParseFlag(fields[5]);
    object.ReservedWord = ParseFlag(fields[6]);
    object.NativeUdf = ParseFlag(fields[7]);
    object.ThirdPartyUdf = ParseFlag(fields[8]);
    object.DialectIncompatibility = ParseFlag(fields[9]);
    // The leading letter separates a null outcome from a text. "N" means no result, "R" alone an
    // empty result, and a stored text that is itself "N" arrives as "RN".
    const std::string& result = fields[10];
    if (result == "N") {
        object.Result.reset();
    } else if (!result.empty() && result.front() == 'R') {
        object.Result = UnescapeResultField(std::string_view(result).substr(1));
    } else {
        throw EResultDataFormat("resultado de objeto inválido");
    }
    return object;
}

TResultSummary ParseSummaryRow(const TStringList& fields) {
    // The 18 fields are the row mark, the table count, nine balances in fields 2 to 10 and seven
    // more in 11 to 17.
    if (fields.size() != 18) {
        throw EResultDataFormat(
            FormatText("linha de resumo com %s campos em vez de 18", {std::to_string(fields.size())}));
    }
    TResultSummary summary;
    summary.Tables = ParseCount(fields[1], "qtd_tabelas");
    // This order must match the balance columns in ResultDataScript. All nine have the same form,
    // so a swapped pair would parse without an error and fill the wrong counters.
    TBalance* balances[] = {&summary.Procedures,      &summary.Triggers,       &summary.Functions,
                            &summary.Views,           &summary.PackageHeaders, &summary.PackageBodies,
                            &summary.ComputedColumns, &summary.ColumnDefaults, &summary.Grants};
    for (size_t i = 0; i < std::size(balances); ++i) *balances[i] = ParseBalance(fields[2 + i], "totais");
    summary.ObjectsUsingUdfs = ParseCount(fields[11], "qtd_obj_usando_udfs");
    summary.ObjectsFailed = ParseCount(fields[12], "qtd_obj_erro_compilacao");
    summary.RelationNamedLocal = Trim(fields[13]);
    summary.ColumnsNamedLocal = ParseCount(fields[14], "qtd_campos_palavra_local");
    const std::string columns = Trim(UnescapeResultField(fields[15]));
    for (size_t from = 0; !columns.empty() && from <= columns.size();) {
        // The last name has no ", " after it, so npos is brought down to the length. For "A.B,
        // C.D" the pieces end at 3 and 8; from then becomes 10, past the length of 8, and the loop
        // ends.
        const size_t to = std::min(columns.find(", ", from), columns.size());
        summary.ColumnsNamedLocalList.push_back(columns.substr(from, to - from));
        from = to + 2;
    }
    summary.ObjectsNeedingTreatment =
        ParseCountWithMarkers(fields[16], summary.Findings, "qtd_obj_necessitam_tratamento");
    summary.ObjectsTreatedAutomatically =
        ParseCountWithMarkers(fields[17], summary.TypesTreatedAutomatically, "qtd_obj_tratamento_aut");
    return summary;
}

}  // namespace

int64_t TResultData::CompiledCount() const {
    int64_t count = 0;
    for (const TObjectResult& object : Objects) count += object.Compiled ? 1 : 0;
    return count;
}

// Everything not compiled counts as failed, including an object with no stored result: the
// script's compiled flag is 'F' for a null outcome.
int64_t TResultData::FailedCount() const {
    return static_cast<int64_t>(Objects.size()) - CompiledCount();
}

// Writes two selects whose single column carries the name ParseResultData looks for. The aliases
// o, c and r used in the fields are defined in the from clauses at the end, and summarySelect must
// supply every column read through r.
std::string ResultDataScript(std::string_view summarySelect) {
    // These 11 fields are read by position in ParseObjectRow. The left join gives one row for each
    // table column that uses a computed domain, so the same domain can appear several times, told
    // apart by the suffix in its name. For other types tabcol is null and the suffix becomes
    // empty.
    const std::string objects = RowSql({
        "'O'",
        "coalesce(o.tipo, '')",
        EscapedSql("coalesce(o.nome, '') || coalesce(' (' || c.tabcol || ')', '')"),
        "case when coalesce(o.resultado, '') starting with 'OK' then 'T' else 'F' end",
        FlagSql("tem_suspend_sem_retorno"),
        FlagSql("tem_timezone"),
        FlagSql("tem_palavra_reservada"),
        FlagSql("tem_funcao_udf_nativa"),
        FlagSql("tem_funcao_udf_terceiros"),
        FlagSql("afetado_pelo_dialect"),
        "case when o.resultado is null then 'N' else 'R' || " + EscapedSql("o.resultado") + " end",
    });
    // These 18 fields are read by position in ParseSummaryRow. Only the list of column names is
    // escaped; the other values must arrive without line breaks or the separator.
    const std::string summary = RowSql({
        "'S'",
        "r.qtd_tabelas",
        "r.qtd_procedures_tt_anl_ok",
        "r.qtd_triggers_tt_anl_ok",
        "r.qtd_functions_tt_anl_ok",
        "r.qtd_views_tt_anl_ok",
        "r.qtd_package_header_tt_anl_ok",
        "r.qtd_package_body_tt_anl_ok",
        "r.qtd_campo_calculado_tt_anl_ok",
        "r.qtd_campo_vlr_padrao_tt_anl_ok",
        "r.qtd_grants_tt_anl_ok",
        "r.qtd_obj_usando_udfs",
        "r.qtd_obj_erro_compilacao",
        "r.tbvw_nome_local",
        "r.qtd_campos_palavra_local",
        EscapedSql("r.campos_nome_local"),
        "r.qtd_obj_necessitam_tratamento",
        "coalesce(r.qtd_obj_tratamento_aut, '')",
    });
    // The objects in the order and with the names of the detailed result,
    // each with its whole outcome; then the summary's one row.
    return "set list on;\n"
           "select " +
           objects + " as " + std::string(kRowColumn) +
           "\n"
           "  from xolt_objetos o\n"
           "  left join (select rf.rdb$field_source as dominio,\n"
           "                    cast(trim(rf.rdb$relation_name) || '.' || trim(rf.rdb$field_name) as varchar(60)) as "
           "tabcol\n"
           "               from rdb$relation_fields rf\n"
           "               join rdb$relations r on r.rdb$relation_name = rf.rdb$relation_name\n"
           "              where r.rdb$system_flag = 0\n"
           "                and r.rdb$relation_type in (0, 4, 5)) c\n"
           "         on o.tipo = 'CC' and c.dominio = o.nome\n"
           " order by case o.tipo when 'VW' then 0 when 'TR' then 1 when 'PH' then 2 when 'PB' then 2 else 3 end,\n"
           "          case when o.tipo = 'TR' then case when o.trigger_de_view then 1 else 0 end\n"
           "               else o.nivel_dependencia end desc nulls first,\n"
           "          o.tipo, o.nome, c.tabcol;\n"
           "select " +
           summary + " as " + std::string(kRowColumn) +
           "\n"
           "  from (" +
           std::string(summarySelect) + ") r;\n";
}

std::string SummarySelect(std::string_view summaryScript) {
    constexpr std::string_view kListOn = "set list on;";
    const size_t listOn = summaryScript.find(kListOn);
    if (listOn == std::string_view::npos) throw EResultDataFormat("o script do resumo não liga o modo lista");
    std::string select = Trim(summaryScript.substr(listOn + kListOn.size()));
    // The test is on the outer form only and is case-sensitive: the text after the list mode line
    // must begin with a lower-case "select" and end with a semicolon.
    if (select.empty() || select.back() != ';' || !select.starts_with("select")) {
        throw EResultDataFormat("o script do resumo não termina com um select");
    }
    // The select goes between parentheses as a derived table, where a semicolon would end the
    // statement too early.
    select.pop_back();
    return select;
}

std::string WithoutMigrationTrace(std::string_view result) {
    constexpr std::string_view kTrace = "At procedure 'SP_XOLT_";
    std::string text(result);
    // Every trace is removed, not just the first: the search resumes where the last cut was made,
    // and each cut shortens the text, so the loop ends.
    for (size_t at = text.find(kTrace); at != std::string::npos; at = text.find(kTrace, at)) {
        const size_t column = text.find("col: ", at);
        // A trace without its column number has no known end, so it and the text after it stay as
        // they are.
        if (column == std::string::npos) break;
        // Skips the five characters of "col: "; the digits after it belong to the trace.
        size_t end = column + 5;
        while (end < text.size() && IsAsciiDigit(text[end])) ++end;
        // The blanks and line break that led to it go with it.
        size_t start = at;
        // Firebird puts a hyphen before such lines, so it is taken back as well. "Error", a line
        // break and "-At procedure 'SP_XOLT_X' line: 5, col: 9" leave just "Error".
        while (start > 0 && (text[start - 1] == ' ' || text[start - 1] == '\n' || text[start - 1] == '\r' ||
                             text[start - 1] == '-')) {
            --start;
        }
        text.erase(start, end - start);
        at = start;
    }
    return text;
}

// The SQL expression of a text with the characters that would break a row
// escaped; UnescapeResultField turns it back. The backslash goes first, so
// the escapes added after it are not escaped again.
std::string EscapedSql(std::string_view expression) {
    // The backslash goes first, so the escapes added after it are not escaped again.
    return "replace(replace(replace(replace(" + std::string(expression) +
           ", '\\', '\\\\'), ascii_char(10), '\\n'), ascii_char(13), '\\r'), ascii_char(31), '\\u')";
}

// One pass from left to right, taking each backslash together with the character after it. An
// escaped backslash followed by the letter n therefore stays a backslash and an n; separate
// replacements could mistake the pair for a line feed.
std::string UnescapeResultField(std::string_view field) {
    std::string text;
    text.reserve(field.size());
    for (size_t i = 0; i < field.size(); ++i) {
        // A lone backslash at the very end has nothing to pair with and is kept as text.
        if (field[i] != '\\' || i + 1 == field.size()) {
            text += field[i];
            continue;
        }
        switch (field[++i]) {
            case 'n':
                text += '\n';
                break;
            case 'r':
                text += '\r';
                break;
            case 'u':
                text += kFieldSeparator;
                break;
            case '\\':
                text += '\\';
                break;
            default:
                throw EResultDataFormat(FormatText("escape inválido \"\\%s\"", {field.substr(i, 1)}));
        }
    }
    return text;
}

TResultData ParseResultData(std::string_view output) {
    TResultData data;
    bool summaryRead = false;
    for (const std::string& line : SplitLines(output)) {
        if (!line.starts_with(kRowColumn) || line.size() == kRowColumn.size() ||
            (line[kRowColumn.size()] != ' ' && line[kRowColumn.size()] != '\t')) {
            continue;
        }
        const size_t start = line.find_first_not_of(" \t", kRowColumn.size());
        if (start == std::string::npos) throw EResultDataFormat("linha vazia");
        const TStringList fields = SplitText(std::string_view(line).substr(start), kFieldSeparator);
        if (fields[0] == "O") {
            data.Objects.push_back(ParseObjectRow(fields));
        } else if (fields[0] == "S" && !summaryRead) {
            data.Summary = ParseSummaryRow(fields);
            summaryRead = true;
        } else {
            throw EResultDataFormat("linha inesperada: " + line.substr(0, 80));
        }
    }
    if (!summaryRead) throw EResultDataFormat("falta a linha do resumo");
    data.Read = true;
    return data;
}

}  // namespace vellup
