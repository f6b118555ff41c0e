// Objects the target gbak leaves out of a restore: Firebird 3 and later
// refuse some that 2.5 kept (triggers on system tables). gbak names each in
// its log and still ends well, so without this they would vanish silently.
#include <filesystem>
#include <map>
#include <string_view>

#include "config/uconfig.h"
#include "config/ulog.h"
#include "engine/udatavalues.h"
#include "engine/umigrator.h"
#include "engine/urestoreskips.h"
#include "engine/usqlnames.h"
#include "firebird/ufirebird.h"

namespace vellup {

namespace {

constexpr std::string_view kSkipped = "skipped ";
constexpr std::string_view kSystemTable = "on system table";

std::string NextWord(std::string_view text, size_t& at) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    const size_t start = at;
    while (at < text.size() && text[at] != ' ' && text[at] != '\t') ++at;
    return std::string(text.substr(start, at - start));
}

// The type code of the per-object result for what gbak calls the object.
std::string TypeCode(const std::string& kind) {
    const std::string lower = LowerCase(kind);
    if (lower == "trigger") return "TR";
    if (lower == "procedure") return "SP";
    if (lower == "function") return "FN";
    if (lower == "view") return "VW";
    if (lower == "package") return "PH";
    return UpperCase(kind);
}

// The event of a trigger from RDB$TRIGGER_TYPE, as CREATE TRIGGER writes it.
std::string TriggerEvent(int type) {
    static const std::pair<int, const char*> kEvents[] = {
        {1, "BEFORE INSERT"},
        {2, "AFTER INSERT"},
        {3, "BEFORE UPDATE"},
        {4, "AFTER UPDATE"},
        {5, "BEFORE DELETE"},
        {6, "AFTER DELETE"},
        {17, "BEFORE INSERT OR UPDATE"},
        {18, "AFTER INSERT OR UPDATE"},
        {25, "BEFORE INSERT OR DELETE"},
        {26, "AFTER INSERT OR DELETE"},
        {27, "BEFORE UPDATE OR DELETE"},
        {28, "AFTER UPDATE OR DELETE"},
        {113, "BEFORE INSERT OR UPDATE OR DELETE"},
        {114, "AFTER INSERT OR UPDATE OR DELETE"},
    };
    for (const auto& [code, text] : kEvents) {
        if (code == type) return text;
    }
    return FormatText("/* RDB$TRIGGER_TYPE %s */", {std::to_string(type)});
}

// Each trigger as rows of one column: "H", name, table, type, position,
// inactive; then its source in escaped pieces ("T", name, piece). Plain
// SQL that Firebird 2.5 runs; every row ends with "|".
std::string TriggerSourceQuery(const std::vector<TObjectResult>& triggers) {
    TStringList names;
    for (const TObjectResult& trigger : triggers) names.push_back(SqlStringLiteral(trigger.Name));
    constexpr const char* kQuery = R"(set list on;
set term ^ ;
execute block returns (vellup_row varchar(8000) character set utf8)
as
  declare nome varchar(63) character set utf8;
  declare tabela varchar(63) character set utf8;
  declare tipo integer;
  declare posicao integer;
  declare inativo integer;
  declare fonte blob sub_type text character set utf8;
  declare p integer;
  declare tamanho integer;
  declare pedaco varchar(1000) character set utf8;
begin
  for select trim(t.rdb$trigger_name), trim(t.rdb$relation_name), t.rdb$trigger_type,
             coalesce(t.rdb$trigger_sequence, 0), coalesce(t.rdb$trigger_inactive, 0), t.rdb$trigger_source
        from rdb$triggers t
       where t.rdb$trigger_name in (@NAMES@)
        into :nome, :tabela, :tipo, :posicao, :inativo, :fonte
  do
  begin
    vellup_row = 'H' || ascii_char(31) || nome || ascii_char(31) || coalesce(tabela, '') || ascii_char(31)
                 || tipo || ascii_char(31) || posicao || ascii_char(31) || inativo || '|';
    suspend;
    tamanho = coalesce(char_length(fonte), 0);
    p = 1;
    while (p <= tamanho) do
    begin
      pedaco = substring(fonte from p for 1000);
      vellup_row = 'T' || ascii_char(31) || nome || ascii_char(31)
                   || replace(replace(replace(replace(pedaco, '\', '\\'), ascii_char(10), '\n'), ascii_char(13), '\r'),
                              ascii_char(31), '\u')
                   || '|';
      suspend;
      p = p + 1000;
    end
  end
end^
set term ; ^
)";
    return ReplaceAll(kQuery, "@NAMES@", JoinStrings(names, ", "));
}

}  // namespace

std::vector<TObjectResult> NotRestoredObjects(std::string_view restoreLog) {
    std::vector<TObjectResult> objects;
    for (const std::string& rawLine : SplitLines(restoreLog)) {
        const std::string line = Trim(rawLine);
        const size_t skipped = LowerCase(line).find(kSkipped);
        if (skipped == std::string::npos) continue;
        size_t at = skipped + kSkipped.size();
        const std::string kind = NextWord(line, at);
        const std::string name = NextWord(line, at);
        if (kind.empty() || name.empty()) continue;
        const std::string rest = Trim(std::string_view(line).substr(at));
        TObjectResult object;
        object.Type = TypeCode(kind);
        object.Name = name;
        object.Compiled = false;
        if (LowerCase(kind) == "trigger" && LowerCase(rest).starts_with(kSystemTable)) {
            object.Result = kTriggerOnSystemTableText;
        } else {
            // A kind of refusal not known here: gbak's own words.
            object.Result = "não restaurado — " + line.substr(skipped);
        }
        objects.push_back(std::move(object));
    }
    return objects;
}

void TMigrator::ReadNotRestoredCode(TJobResult& job) {
    NotRestoredCode.clear();
    std::vector<TObjectResult> triggers;
    for (const TObjectResult& object : job.NotRestored) {
        if (object.Type == "TR") triggers.push_back(object);
    }
    if (triggers.empty()) return;
    try {
        const std::string path = WriteJobFile("verificacao", "gatilhos_origem.sql", TriggerSourceQuery(triggers));
        TToolCommand query = VerifyIsqlCommand(true, path);
        if (!SourceNeedsBackup(SourceFile)) {
            // A backup holds the code too: its metadata restored by the legacy
            // gbak, which keeps what Firebird 2.5 allowed, can be read.
            const std::string metadata = PathToUtf8(Utf8Path(path).parent_path() / "metadados_backup.fdb");
            TToolCommand restore{{SourceInstall.ToolPath("gbak"), "-c", "-m", SourceFile, metadata}, ""};
            AddCredentials(restore, Settings.SysdbaUser, Settings.SysdbaPassword);
            TCommandOutcome restored;
            RunTool(restore, OutputCodePage, restored);
            CheckCancelled();
            if (restored.ExitCode != 0) throw std::runtime_error(Trim(restored.ErrorOutput + "\n" + restored.Output));
            query.Args.back() = metadata;
        }
        TCommandOutcome outcome;
        RunVerifyIsql(query, outcome);
        if (outcome.ExitCode != 0 || ContainsText(outcome.ErrorOutput, "Statement failed")) {
            throw std::runtime_error(Trim(outcome.ErrorOutput));
        }
        std::map<std::string, std::string> headers;
        std::map<std::string, std::string> sources;
        for (const std::string& line : SplitLines(outcome.Output)) {
            constexpr std::string_view kRow = "VELLUP_ROW";
            if (!line.starts_with(kRow) || line.back() != '|') continue;
            const size_t start = line.find_first_not_of(" \t", kRow.size());
            if (start == std::string::npos) continue;
            const TStringList fields = SplitText(std::string_view(line).substr(start, line.size() - 1 - start), '\x1f');
            if (fields[0] == "H" && fields.size() == 6) {
                std::string header = "CREATE OR ALTER TRIGGER \"" + fields[1] + "\"";
                if (!fields[2].empty()) header += " FOR \"" + fields[2] + "\"";
                header += std::string("\n") + (fields[5] == "0" ? "ACTIVE " : "INACTIVE ") +
                          TriggerEvent(ParseIntOr(fields[3], 0)) + " POSITION " + fields[4] + "\n";
                headers[fields[1]] = header;
            } else if (fields[0] == "T" && fields.size() == 3) {
                sources[fields[1]] += UnescapeResultField(fields[2]);
            }
        }
        for (const auto& [name, header] : headers) NotRestoredCode[name] = header + sources[name];
    } catch (const std::exception& error) {
        NotRestoredCode.clear();
        Log.Warning(FormatText("%s: código original dos objetos não restaurados não lido: %s",
                               {job.DatabaseName, error.what()}));
    }
}

void TMigrator::RecordNotRestored(TJobResult& job, const std::string& restoreLog) {
    if (!PathExists(restoreLog)) return;
    job.NotRestored = NotRestoredObjects(ReadTextFile(restoreLog));
    for (const TObjectResult& object : job.NotRestored) {
        AddJobError(job, object.Type + " " + object.Name + ": " + object.Result.value_or(""));
    }
    if (!CheckOnly) ReadNotRestoredCode(job);
    // Without the scripts no per-object result is read: these are all of it.
    if (!RunsScripts()) {
        job.ResultData.Objects.insert(job.ResultData.Objects.end(), job.NotRestored.begin(), job.NotRestored.end());
    }
}

}  // namespace vellup
