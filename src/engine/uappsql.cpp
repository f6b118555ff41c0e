// The application's own statements: reading them from plain SQL files and
// trace logs, the isql script that prepares them without executing any, and
// the comparison of what the two sides made of each.
#include "engine/uappsql.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <set>

#include "engine/umigrator.h"
#include "platform/ucodepage.h"

namespace vellup {

namespace {

constexpr std::string_view kMarker = "VELLUP_APPSQL_";
constexpr std::string_view kLastMarker = "FIM";
constexpr std::string_view kTerminator = "#VELLUP#";
constexpr std::size_t kShownCharacters = 200;

bool IsBlank(char c) {
    return static_cast<unsigned char>(c) <= 32;
}

bool IsWordChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '$' ||
           static_cast<unsigned char>(c) >= 128;
}

// The first word of the statement, upper case.
std::string FirstWords(std::string_view sql, int count) {
    std::string words;
    std::size_t i = 0;
    for (int n = 0; n < count; ++n) {
        while (i < sql.size() && IsBlank(sql[i])) ++i;
        std::size_t start = i;
        while (i < sql.size() && IsWordChar(sql[i])) ++i;
        if (i == start) break;
        if (!words.empty()) words += ' ';
        words += UpperCase(sql.substr(start, i - start));
    }
    return words;
}

int LineAt(std::string_view text, std::size_t offset) {
    return 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(offset), '\n'));
}

// Line numbers of offsets met in increasing order, counted from the last one.
class TLineCounter {
public:
    explicit TLineCounter(std::string_view text) : FText(text) {}
    int At(std::size_t offset) {
        if (offset < FOffset) return LineAt(FText, offset);
        FLine += static_cast<int>(std::count(FText.begin() + static_cast<std::ptrdiff_t>(FOffset),
                                             FText.begin() + static_cast<std::ptrdiff_t>(offset), '\n'));
        FOffset = offset;
        return FLine;
    }

private:
    std::string_view FText;
    std::size_t FOffset = 0;
    int FLine = 1;
};

// Reads past a string or quoted name at i (the opening quote); false when it does not close.
bool SkipQuoted(std::string_view text, std::size_t& i) {
    const char quote = text[i];
    for (++i; i < text.size(); ++i) {
        if (text[i] != quote) continue;
        if (i + 1 < text.size() && text[i + 1] == quote) {
            ++i;
            continue;
        }
        ++i;
        return true;
    }
    return false;
}

// Reads past a comment at i; false for a "/*" that does not close. True
// without moving when there is none.
bool SkipComment(std::string_view text, std::size_t& i) {
    if (text.compare(i, 2, "--") == 0) {
        const std::size_t end = text.find('\n', i);
        i = end == std::string_view::npos ? text.size() : end + 1;
        return true;
    }
    if (text.compare(i, 2, "/*") == 0) {
        const std::size_t end = text.find("*/", i + 2);
        if (end == std::string_view::npos) return false;
        i = end + 2;
    }
    return true;
}

bool StartsComment(std::string_view text, std::size_t i) {
    return text.compare(i, 2, "--") == 0 || text.compare(i, 2, "/*") == 0;
}

std::string Shown(std::string_view text) {
    const std::string normal = NormalizeBlanks(text);
    if (CodePointCount(normal) <= kShownCharacters) return normal;
    return FirstCodePoints(normal, kShownCharacters) + "…";
}

bool IsEventHeader(std::string_view line) {
    // "2011-09-23T12:01:33.4690 (1234:0x12345678) PREPARE_STATEMENT"
    if (line.size() < 20 || line[4] != '-' || line[7] != '-' || line[10] != 'T') return false;
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
        if (std::isdigit(static_cast<unsigned char>(line[i])) == 0) return false;
    }
    return line.find(" (") != std::string_view::npos;
}

std::string EventName(std::string_view header) {
    const std::size_t close = header.find(") ");
    if (close == std::string_view::npos) return {};
    return Trim(header.substr(close + 2));
}

bool IsCaretLine(std::string_view line) {
    const std::string trimmed = Trim(line);
    return trimmed.size() >= 10 && trimmed.find_first_not_of('^') == std::string::npos;
}

bool IsDashLine(std::string_view line) {
    const std::string trimmed = Trim(line);
    return trimmed.size() >= 10 && trimmed.find_first_not_of('-') == std::string::npos;
}

// What the trace manager writes after a statement's text: the plan, the
// parameters, the rows fetched, the time and counters.
bool IsTraceTail(std::string_view line) {
    const std::string trimmed = Trim(line);
    if (trimmed.starts_with("PLAN ") || trimmed.ends_with(" records fetched")) return true;
    if (trimmed.starts_with("param")) {
        std::size_t i = 5;
        while (i < trimmed.size() && std::isdigit(static_cast<unsigned char>(trimmed[i])) != 0) ++i;
        return i > 5 && trimmed.compare(i, 3, " = ") == 0;
    }
    std::size_t i = 0;
    while (i < trimmed.size() && std::isdigit(static_cast<unsigned char>(trimmed[i])) != 0) ++i;
    return i > 0 && (trimmed.substr(i) == " ms" || trimmed.compare(i, 4, " ms,") == 0);
}

// An output column of isql's SQLDA display, in the form of Firebird 3 and
// later ("01: sqltype: 580 INT64 Nullable scale: -2 subtype: 1 len: 8",
// text types followed by "charset: 53 WIN1252") and in that of 2.5
// ("01: sqltype: 580 INT64 Nullable sqlscale: -2 sqlsubtype: 1 sqllen: 8",
// no character set).
TAppColumn SqldaColumn(std::string_view line) {
    const auto field = [&](std::string_view label) -> std::string {
        std::size_t at = std::string_view::npos;
        for (const std::string& form : {" sql" + std::string(label), " " + std::string(label)}) {
            at = line.find(form);
            if (at != std::string_view::npos) {
                at += form.size();
                break;
            }
        }
        if (at == std::string_view::npos) return {};
        while (at < line.size() && line[at] == ' ') ++at;
        std::size_t stop = at;
        while (stop < line.size() && line[stop] != ' ') ++stop;
        return std::string(line.substr(at, stop - at));
    };
    std::string name;
    if (const std::size_t at = line.find("sqltype:"); at != std::string_view::npos) {
        const std::string_view rest = line.substr(at + 8);
        std::size_t i = 0;
        while (i < rest.size() && rest[i] == ' ') ++i;
        while (i < rest.size() && rest[i] != ' ') ++i;  // the number
        while (i < rest.size() && rest[i] == ' ') ++i;
        std::size_t stop = rest.size();
        for (std::string_view next : {" Nullable", " scale:", " sqlscale:"}) stop = std::min(stop, rest.find(next, i));
        name = Trim(rest.substr(i, stop - i));
    }
    const std::string scaleText = field("scale:");
    const int scale = scaleText.empty() ? 0 : std::atoi(scaleText.c_str());
    const std::string length = field("len:");
    const std::string subtype = field("subtype:");
    TAppColumn column;
    if (const std::size_t at = line.find("charset:"); at != std::string_view::npos) {
        const std::string rest = Trim(line.substr(at + 8));
        const std::size_t blank = rest.find(' ');
        column.Charset = blank == std::string::npos ? std::string() : Trim(rest.substr(blank + 1));
    }
    column.LegacyUnreadable = name == "INT128" || name.starts_with("DECFLOAT") || name == "BOOLEAN" ||
                              name.find("TIME ZONE") != std::string::npos;
    static const std::map<std::string, std::pair<std::string, std::string>, std::less<>> integers = {
        {"SHORT", {"SMALLINT", "4"}},
        {"LONG", {"INTEGER", "9"}},
        {"INT64", {"BIGINT", "18"}},
        {"INT128", {"INT128", "38"}}};
    if (const auto found = integers.find(name); found != integers.end()) {
        if (scale == 0) {
            column.Type = found->second.first;
        } else {
            column.Type = FormatText("NUMERIC(%s,%s)", {found->second.second, std::to_string(-scale)});
            if (name == "INT128") column.Type += " (INT128)";
        }
    } else if (name == "VARYING" || name == "TEXT") {
        column.Type = (name == "TEXT" ? "CHAR(" : "VARCHAR(") + length + " bytes)";
    } else if (name == "BLOB") {
        column.Type = "BLOB SUB_TYPE " + subtype;
        if (subtype != "1") column.Charset.clear();
    } else if (name == "DOUBLE") {
        column.Type = "DOUBLE PRECISION";
    } else if (name == "SQL DATE") {
        column.Type = "DATE";
    } else {
        column.Type = name;
    }
    return column;
}

// "(4)NOME", 2.5's form of a name, or "NOME".
std::string SqldaName(std::string_view text) {
    std::string name = Trim(text);
    if (name.starts_with("(")) {
        const std::size_t close = name.find(')');
        if (close != std::string::npos) name.erase(0, close + 1);
    }
    return name;
}

}  // namespace

std::string AppSqlFileText(std::string_view bytes, const std::string& codePage) {
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    if (IsValidUtf8(bytes)) return std::string(bytes);
    return platform::SingleByteToUtf8(bytes, codePage.empty() ? "cp1252" : codePage);
}

bool IsTraceLog(std::string_view text) {
    bool event = false;
    for (const std::string& line : SplitLines(text.substr(0, std::min<std::size_t>(text.size(), 65536)))) {
        if (IsEventHeader(line)) event = true;
        if (event && line.starts_with("Statement ") && line.ends_with(":")) return true;
    }
    return false;
}

std::vector<TAppStatement> ParsePlainSql(std::string_view text, const std::string& file) {
    std::vector<TAppStatement> statements;
    TLineCounter lines(text);
    std::string terminator = ";";
    std::size_t i = 0;
    while (true) {
        // Blanks and comments before a statement.
        while (i < text.size()) {
            if (IsBlank(text[i])) {
                ++i;
            } else if (StartsComment(text, i)) {
                const std::size_t start = i;
                if (!SkipComment(text, i)) {
                    throw EAppSqlInput(FormatText("%s, linha %s: comentário sem fim (falta */)",
                                                  {file, std::to_string(LineAt(text, start))}));
                }
            } else {
                break;
            }
        }
        if (i >= text.size()) break;
        const std::size_t start = i;
        std::size_t end = std::string_view::npos;
        while (i < text.size()) {
            const char c = text[i];
            if (c == '\'' || c == '"') {
                const std::size_t quoteStart = i;
                if (!SkipQuoted(text, i)) {
                    throw EAppSqlInput(FormatText("%s, linha %s: texto entre aspas sem fim",
                                                  {file, std::to_string(LineAt(text, quoteStart))}));
                }
                continue;
            }
            if (StartsComment(text, i)) {
                const std::size_t commentStart = i;
                if (!SkipComment(text, i)) {
                    throw EAppSqlInput(FormatText("%s, linha %s: comentário sem fim (falta */)",
                                                  {file, std::to_string(LineAt(text, commentStart))}));
                }
                continue;
            }
            if (text.compare(i, terminator.size(), terminator) == 0) {
                end = i;
                i += terminator.size();
                break;
            }
            ++i;
        }
        const std::string statement = Trim(text.substr(start, (end == std::string_view::npos ? i : end) - start));
        if (FirstWords(statement, 2) == "SET TERM") {
            // "SET TERM ^ ;": the new terminator up to the old one.
            std::string rest = Trim(std::string_view(statement).substr(statement.find_first_of("mM") + 1));
            if (end == std::string_view::npos || rest.empty()) {
                throw EAppSqlInput(
                    FormatText("%s, linha %s: SET TERM sem terminador", {file, std::to_string(LineAt(text, start))}));
            }
            const std::size_t blank = rest.find_first_of(" \t\r\n");
            terminator = rest.substr(0, blank);
            continue;
        }
        if (end == std::string_view::npos) {
            if (statement.empty()) break;
            throw EAppSqlInput(FormatText("%s, linha %s: comando sem terminador (falta \"%s\" no fim)",
                                          {file, std::to_string(LineAt(text, start)), terminator}));
        }
        if (statement.empty()) continue;
        statements.push_back({statement, file, lines.At(start), 1});
    }
    return statements;
}

std::vector<TAppStatement> ParseTraceLog(std::string_view text, const std::string& file) {
    struct TSeen {
        TAppStatement Statement;
        int Executed = 0;
        int Prepared = 0;
    };
    std::vector<TSeen> seen;
    std::map<std::string, std::size_t> byText;
    const TStringList lines = SplitLines(text);
    std::string event;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (IsEventHeader(line)) {
            event = EventName(line);
            continue;
        }
        if (!(line.starts_with("Statement ") && TrimRight(line).ends_with(":"))) continue;
        std::size_t j = i + 1;
        if (j < lines.size() && IsDashLine(lines[j])) ++j;
        const std::size_t first = j;
        std::string sql;
        for (; j < lines.size(); ++j) {
            const std::string& part = lines[j];
            if (IsCaretLine(part) || IsEventHeader(part) || IsTraceTail(part) ||
                (Trim(part).empty() && j + 1 < lines.size() &&
                 (IsEventHeader(lines[j + 1]) || IsTraceTail(lines[j + 1])))) {
                break;
            }
            if (!sql.empty()) sql += '\n';
            sql += part;
        }
        i = j;
        const std::string statement = Trim(sql);
        if (statement.empty()) continue;
        const std::string key = NormalizeBlanks(statement);
        auto found = byText.find(key);
        if (found == byText.end()) {
            found = byText.emplace(key, seen.size()).first;
            seen.push_back({{statement, file, static_cast<int>(first) + 1, 0}, 0, 0});
        }
        TSeen& entry = seen[found->second];
        if (event.find("EXECUTE_STATEMENT_FINISH") != std::string::npos) {
            ++entry.Executed;
        } else if (event.find("PREPARE_STATEMENT") != std::string::npos) {
            ++entry.Prepared;
        }
    }
    std::vector<TAppStatement> statements;
    for (TSeen& entry : seen) {
        entry.Statement.Count = std::max(1, entry.Executed > 0 ? entry.Executed : entry.Prepared);
        statements.push_back(std::move(entry.Statement));
    }
    return statements;
}

std::string NormalizeBlanks(std::string_view sql) {
    std::string normal;
    bool blank = false;
    for (std::size_t i = 0; i < sql.size();) {
        const char c = sql[i];
        if (IsBlank(c)) {
            blank = true;
            ++i;
            continue;
        }
        if (blank && !normal.empty()) normal += ' ';
        blank = false;
        if (c == '\'' || c == '"') {
            const std::size_t start = i;
            SkipQuoted(sql, i);
            normal.append(sql.substr(start, i - start));
            continue;
        }
        normal += c;
        ++i;
    }
    return normal;
}

void MergeAppStatements(std::vector<TAppStatement>& into, const std::vector<TAppStatement>& more) {
    std::map<std::string, std::size_t> index;
    for (std::size_t i = 0; i < into.size(); ++i) index.emplace(NormalizeBlanks(into[i].Text), i);
    for (const TAppStatement& statement : more) {
        const auto [found, added] = index.emplace(NormalizeBlanks(statement.Text), into.size());
        if (added) {
            into.push_back(statement);
        } else {
            into[found->second].Count += statement.Count;
        }
    }
}

std::string UncheckableReason(std::string_view sql) {
    const std::string first = FirstWords(sql, 1);
    const std::string two = FirstWords(sql, 2);
    static const std::set<std::string, std::less<>> isqlCommands = {
        "COMMIT", "ROLLBACK", "CONNECT", "RECONNECT", "SHOW",     "INPUT", "OUTPUT", "SHELL", "EDIT",
        "QUIT",   "EXIT",     "HELP",    "BLOBDUMP",  "BLOBVIEW", "ADD",   "COPY",   "IN"};
    if (isqlCommands.contains(first) || (first == "SET" && two != "SET GENERATOR" && two != "SET STATISTICS")) {
        return "comando de controle de transação ou do isql, que não se prepara sem executar";
    }
    if (two == "CREATE DATABASE" || two == "DROP DATABASE" || two == "CREATE SCHEMA") {
        return "CREATE/DROP DATABASE é executado pelo cliente, não se prepara sem executar";
    }
    if (first.empty()) return "não é um comando SQL";
    if (sql.find(kTerminator) != std::string_view::npos || UpperCase(sql).find(kMarker) != std::string::npos) {
        return "contém o terminador que a verificação usa entre os comandos";
    }
    return {};
}

std::string PreparableText(std::string_view sql) {
    // PSQL names its variables with ":" too: its bodies are left as they are.
    const std::string first = FirstWords(sql, 2);
    if (first.starts_with("EXECUTE BLOCK") || first.starts_with("CREATE ") || first.starts_with("ALTER ") ||
        first.starts_with("RECREATE ")) {
        return std::string(sql);
    }
    std::string text;
    for (std::size_t i = 0; i < sql.size();) {
        const char c = sql[i];
        if (c == '\'' || c == '"') {
            const std::size_t start = i;
            SkipQuoted(sql, i);
            text.append(sql.substr(start, i - start));
            continue;
        }
        if (StartsComment(sql, i)) {
            const std::size_t start = i;
            if (!SkipComment(sql, i)) i = sql.size();
            text.append(sql.substr(start, i - start));
            continue;
        }
        if (c == ':' && i + 1 < sql.size() && IsWordChar(sql[i + 1]) &&
            std::isdigit(static_cast<unsigned char>(sql[i + 1])) == 0 && (i == 0 || !IsWordChar(sql[i - 1]))) {
            ++i;
            while (i < sql.size() && IsWordChar(sql[i])) ++i;
            text += '?';
            continue;
        }
        text += c;
        ++i;
    }
    return text;
}

std::string AppSqlScript(const std::vector<std::string>& statements) {
    // isql commits DDL on its own unless told not to; prepared DDL has
    // nothing to commit, and no statement is to start a transaction.
    std::string script =
        "set autoddl off;\nset planonly on;\nset sqlda_display on;\nset term " + std::string(kTerminator) + " ;\n";
    // Each statement follows a marker query whose output column the server
    // names, so that isql's output reads back statement by statement
    // whatever its echo shows; a last marker closes the last statement.
    const auto marker = [](const std::string& name) {
        return "select 1 as " + std::string(kMarker) + name + " from rdb$database" + std::string(kTerminator) + "\n";
    };
    for (std::size_t i = 0; i < statements.size(); ++i) {
        script += marker(std::to_string(i + 1));
        script += statements[i] + std::string(kTerminator) + "\n";
    }
    return script + marker(std::string(kLastMarker));
}

namespace {

// The marker a line of the SQLDA display names ("  :  name: CONSTANT  alias:
// VELLUP_APPSQL_12", 2.5: "alias: (15)VELLUP_APPSQL_12"): "12", or empty.
std::string MarkerOf(std::string_view line) {
    const std::size_t alias = line.find("alias:");
    if (alias == std::string_view::npos || line.find(":  name:") == std::string_view::npos) return {};
    const std::string name = SqldaName(line.substr(alias + 6));
    return name.starts_with(kMarker) ? name.substr(kMarker.size()) : std::string();
}

bool StartsDescription(std::string_view line) {
    return line.starts_with("INPUT message field count:") || line.starts_with("INPUT SQLDA version:");
}

// What isql printed for one statement: its error, or its plan and columns.
// False when it printed neither (isql did not prepare it).
bool ReadPrepared(const TStringList& lines, std::size_t first, std::size_t last, TPrepared& prepared) {
    prepared.Ran = true;
    prepared.Ok = true;
    bool described = false;
    bool inOutput = false;
    bool inError = false;
    TStringList errorLines;
    for (std::size_t i = first; i < last; ++i) {
        const std::string& line = lines[i];
        if (line.starts_with("Statement failed, SQLSTATE = ")) {
            prepared.Ok = false;
            inError = true;
            continue;
        }
        if (inError) {
            if ((line.starts_with("After line ") || line.starts_with("At line ")) &&
                line.find(" in file ") != std::string::npos) {
                inError = false;
            } else {
                std::string part = Trim(line);
                if (part.starts_with("-")) part.erase(0, 1);
                if (!part.empty()) errorLines.push_back(part);
            }
            continue;
        }
        if (line.starts_with("PLAN ")) {
            prepared.Plans.push_back(Trim(line));
            described = true;
        } else if (line.starts_with("OUTPUT message field count:") || line.starts_with("OUTPUT SQLDA version:")) {
            inOutput = true;
            described = true;
        } else if (StartsDescription(line)) {
            inOutput = false;
            described = true;
        } else if (inOutput && line.size() > 3 && std::isdigit(static_cast<unsigned char>(line[0])) != 0 &&
                   line.find(": sqltype:") != std::string::npos) {
            prepared.Columns.push_back(SqldaColumn(line));
        } else if (inOutput && !prepared.Columns.empty() && line.find(":  name:") != std::string::npos) {
            const std::size_t alias = line.find("alias:");
            prepared.Columns.back().Name =
                SqldaName(alias == std::string::npos ? std::string_view(line).substr(line.find("name:") + 5)
                                                     : std::string_view(line).substr(alias + 6));
        }
    }
    prepared.Error = JoinStrings(errorLines, "; ");
    return !prepared.Ok || described;
}

// Where the marker query's own output begins before the marker line at end:
// its input description, the last one before the line.
std::size_t MarkerOutputStart(const TStringList& lines, std::size_t begin, std::size_t end) {
    for (std::size_t i = end; i > begin; --i) {
        if (StartsDescription(lines[i - 1])) return i - 1;
    }
    return end;
}

}  // namespace

std::vector<TPrepared> ParseAppSqlOutput(std::string_view output, const std::vector<std::string>& statements) {
    std::vector<TPrepared> results(statements.size());
    const TStringList lines = SplitLines(output);
    std::size_t next = 0;  // statements whose marker was found
    std::size_t blockStart = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string marker = MarkerOf(lines[i]);
        if (marker.empty()) continue;
        const bool last = marker == kLastMarker;
        if (!last && marker != std::to_string(next + 1)) continue;
        if (next > 0) {
            // The statement's output lies between its marker and the next one.
            TPrepared& prepared = results[next - 1];
            if (!ReadPrepared(lines, blockStart, MarkerOutputStart(lines, blockStart, i), prepared)) prepared = {};
        }
        // The marker column's last line goes with it.
        blockStart = i + 1;
        while (blockStart < lines.size() && lines[blockStart].starts_with("  :")) ++blockStart;
        i = blockStart - 1;
        if (last || next == statements.size()) break;
        ++next;
    }
    return results;
}

std::string IsqlOutputBeforeStatements(std::string_view output) {
    const TStringList lines = SplitLines(output);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!MarkerOf(lines[i]).empty()) {
            TStringList before(lines.begin(),
                               lines.begin() + static_cast<std::ptrdiff_t>(MarkerOutputStart(lines, 0, i)));
            return Trim(JoinStrings(before, "\n"));
        }
    }
    return Trim(output);
}

namespace {
// Every "<name> <word>" in the plans, for the given word ("NATURAL", "INDEX", "ORDER").
TStringList PlanTables(const TStringList& plans, std::initializer_list<std::string_view> words) {
    std::set<std::string> names;
    for (const std::string& plan : plans) {
        std::string previous;
        std::size_t i = 0;
        while (i < plan.size()) {
            if (!IsWordChar(plan[i]) && plan[i] != '"') {
                ++i;
                continue;
            }
            std::size_t start = i;
            if (plan[i] == '"') {
                SkipQuoted(plan, i);
            } else {
                while (i < plan.size() && IsWordChar(plan[i])) ++i;
            }
            const std::string word = plan.substr(start, i - start);
            for (std::string_view wanted : words) {
                if (word == wanted && !previous.empty() && previous != "PLAN") names.insert(previous);
            }
            previous = word;
        }
    }
    return {names.begin(), names.end()};
}

}  // namespace

TStringList PlanIndexedTables(const TStringList& plans) {
    return PlanTables(plans, {"INDEX", "ORDER"});
}

TStringList PlanNaturalTables(const TStringList& plans) {
    return PlanTables(plans, {"NATURAL"});
}

bool CompareAppStatement(const TAppStatement& statement, const TPrepared& source, const TPrepared& target,
                         TAppSqlFinding& finding) {
    finding = {};
    finding.Text = Shown(statement.Text);
    finding.File = statement.File;
    finding.Line = statement.Line;
    finding.Count = statement.Count;
    if (!source.Ran || !target.Ran) {
        finding.Kind = "nao_verificado";
        finding.Message = !source.NotSent.empty() ? source.NotSent : "o isql não chegou a este comando";
        return true;
    }
    if (!target.Ok) {
        finding.Kind = source.Ok ? "falha_fb5" : "falha_ambos";
        finding.Message = source.Ok ? target.Error : source.Error;
        if (!source.Ok && source.Error != target.Error) finding.Message += " | Firebird 5: " + target.Error;
        return true;
    }
    if (!source.Ok) return false;
    if (source.Columns.size() == target.Columns.size()) {
        for (std::size_t i = 0; i < target.Columns.size(); ++i) {
            const TAppColumn& before = source.Columns[i];
            const TAppColumn& after = target.Columns[i];
            // Firebird 2.5's isql names no character set: a known one that differs is a change.
            const bool charsetChanged =
                !before.Charset.empty() && !after.Charset.empty() && before.Charset != after.Charset;
            if (before.Type == after.Type && !charsetChanged) continue;
            const auto shown = [&](const TAppColumn& column) {
                return charsetChanged ? column.Type + " " + column.Charset : column.Type;
            };
            finding.TypeChanges.push_back({after.Name, shown(before), shown(after), after.LegacyUnreadable});
        }
    }
    const TStringList indexed = PlanIndexedTables(source.Plans);
    const TStringList natural = PlanNaturalTables(target.Plans);
    const TStringList stillIndexed = PlanIndexedTables(target.Plans);
    for (const std::string& table : indexed) {
        if (std::find(natural.begin(), natural.end(), table) != natural.end() &&
            std::find(stillIndexed.begin(), stillIndexed.end(), table) == stillIndexed.end()) {
            finding.SlowerTables.push_back(table);
        }
    }
    if (!finding.SlowerTables.empty()) {
        finding.SourcePlan = JoinStrings(source.Plans, " ");
        finding.TargetPlan = JoinStrings(target.Plans, " ");
    }
    if (!finding.TypeChanges.empty()) {
        finding.Kind = "tipos";
    } else if (!finding.SlowerTables.empty()) {
        finding.Kind = "plano";
    } else {
        return false;
    }
    return true;
}

void CompareAppSql(const std::vector<TAppStatement>& statements, const std::vector<TPrepared>& source,
                   const std::vector<TPrepared>& target, TAppSqlResult& result) {
    result.Ran = true;
    result.Statements = static_cast<int>(statements.size());
    for (std::size_t i = 0; i < statements.size(); ++i) {
        TAppSqlFinding finding;
        const TPrepared none;
        if (!CompareAppStatement(statements[i], i < source.size() ? source[i] : none,
                                 i < target.size() ? target[i] : none, finding)) {
            continue;
        }
        if (finding.Kind == "falha_fb5") ++result.FailOnTarget;
        if (finding.Kind == "falha_ambos") ++result.FailOnBoth;
        if (finding.Kind == "nao_verificado") ++result.NotChecked;
        if (!finding.TypeChanges.empty()) ++result.NewTypes;
        if (!finding.SlowerTables.empty()) ++result.WorsePlans;
        result.Findings.push_back(std::move(finding));
    }
}

std::string BrazilianNumber(long long value) {
    std::string digits = std::to_string(value < 0 ? -value : value);
    std::string text;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) text += '.';
        text += digits[i];
    }
    return value < 0 ? "-" + text : text;
}

std::string AppSqlSummaryLine(const TAppSqlResult& result) {
    std::string line = FormatText(
        "SQL DA APLICAÇÃO: %s comandos, %s falham no Firebird 5, %s com tipos novos, %s com "
        "plano pior",
        {BrazilianNumber(result.Statements), BrazilianNumber(result.FailOnTarget), BrazilianNumber(result.NewTypes),
         BrazilianNumber(result.WorsePlans)});
    if (result.FailOnBoth > 0) line += FormatText(", %s já falhavam na origem", {BrazilianNumber(result.FailOnBoth)});
    if (result.NotChecked > 0) line += FormatText(", %s não verificados", {BrazilianNumber(result.NotChecked)});
    return line;
}

bool CompatibilityCovers(const std::string& dataTypeCompatibility, const std::string& newType) {
    if (dataTypeCompatibility == "2.5") return true;
    if (dataTypeCompatibility == "3.0") return newType != "BOOLEAN";
    return false;
}

TStringList AppSqlPageLines(const TAppSqlResult& result) {
    TStringList lines;
    if (!result.Ran && result.Warnings.empty()) return lines;
    if (result.Ran) lines.push_back(AppSqlSummaryLine(result));
    for (const std::string& warning : result.Warnings) lines.push_back("Aviso: " + warning);
    const auto where = [](const TAppSqlFinding& finding) {
        std::string text = FormatText("%s, linha %s", {finding.File, std::to_string(finding.Line)});
        if (finding.Count > 1) text += FormatText(" (%s vezes)", {BrazilianNumber(finding.Count)});
        return text;
    };
    const struct {
        const char* Kind;
        const char* Title;
    } groups[] = {{"falha_fb5", "Falham no Firebird 5 (preparam na origem):"},
                  {"falha_ambos", "Falham também na origem (já estavam quebrados):"},
                  {"tipos", "Colunas de saída com tipo novo:"},
                  {"plano", "Plano pior (índice na origem, NATURAL no Firebird 5):"},
                  {"nao_verificado", "Não verificados:"}};
    for (const auto& group : groups) {
        bool titled = false;
        for (const TAppSqlFinding& finding : result.Findings) {
            const bool plan = std::string_view(group.Kind) == "plano";
            if (plan ? finding.SlowerTables.empty() : finding.Kind != group.Kind) continue;
            if (!titled) lines.push_back(group.Title);
            titled = true;
            lines.push_back("  " + where(finding) + ": " + finding.Text);
            if (std::string_view(group.Kind) == "tipos") {
                for (const TAppTypeChange& change : finding.TypeChanges) {
                    std::string text = FormatText("    %s: %s → %s", {change.Column, change.OldType, change.NewType});
                    if (change.LegacyUnreadable) {
                        text += CompatibilityCovers(result.DataTypeCompatibility, change.NewType)
                                    ? " — clientes Firebird 2.5/3.0 não leem sem DataTypeCompatibility (coberto por "
                                      "data_type_compatibility = " +
                                          result.DataTypeCompatibility + ")"
                                    : " — clientes Firebird 2.5/3.0 não leem sem DataTypeCompatibility (não coberto "
                                      "pela configuração desta execução)";
                    }
                    lines.push_back(text);
                }
            } else if (plan) {
                lines.push_back("    tabelas: " + JoinStrings(finding.SlowerTables, ", "));
                lines.push_back("    origem    : " + finding.SourcePlan);
                lines.push_back("    Firebird 5: " + finding.TargetPlan);
            } else {
                lines.push_back("    " + finding.Message);
            }
        }
    }
    return lines;
}

}  // namespace vellup
