// The check run ("análise prévia"): the metadata alone is backed up and
// restored into a work database in the job's temporary folder, the internal
// scripts run there as in a migration, the objects that did not compile are
// read back, every table is read as the data verification reads it, and the
// work database is deleted. The list of objects that did not compile is made
// the same way for a migration, so that a check and a migration name the
// same objects.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "config/uconfig.h"
#include "config/ulog.h"
#include "engine/umigrator.h"
#include "firebird/ufirebird.h"

namespace vellup {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kObjectMarker = "@@OBJ ";
constexpr std::string_view kMessageMarker = "@@MSG ";

// One line per object that did not recompile: the object (a computed
// column by its first table column, as the detailed result names it) and
// the stored result on one line. The error markers are taken out so that
// this run's own output is judged like any script's.
constexpr const char* kFailedObjectsQuery = R"(set heading off;
select cast('@@OBJ ' || o.tipo || ' ' || trim(o.nome)
            || coalesce(' (' || (select first 1 trim(rf.rdb$relation_name) || '.' || trim(rf.rdb$field_name)
                                   from rdb$relation_fields rf
                                  where o.tipo = 'CC' and rf.rdb$field_source = o.nome) || ')', '')
            || ' @@MSG '
            || coalesce(substring(replace(replace(replace(o.resultado, '#ERRO#', ''), _utf8 x'0D', ' '),
                                          _utf8 x'0A', ' ') from 1 for 2000), '')
            as varchar(2300))
  from xolt_objetos o
 where o.resultado is null or o.resultado not starting with 'OK'
 order by o.tipo, o.nome;
)";

// The stored result without what was left of its error marker ("N2: ",
// ": ", " - ").
std::string CleanMessage(std::string message) {
    message = Trim(message);
    if (message.starts_with("N2")) message = Trim(message.substr(2));
    if (message.starts_with(":") || message.starts_with("-")) message = Trim(message.substr(1));
    return message.empty() ? "não recompilado" : message;
}

// The stored result as the query above gives it: no error markers, line
// breaks as blanks, at most 2000 characters.
std::string ResultAsOneLine(const std::optional<std::string>& result) {
    if (!result) return {};
    std::string text = ReplaceAll(WithoutMigrationTrace(*result), "#ERRO#", "");
    for (char& c : text) {
        if (c == '\r' || c == '\n') c = ' ';
    }
    return FirstCodePoints(text, 2000);
}

}  // namespace

std::vector<TSystemScript> TMigrator::JobScripts() const {
    TSystemScripts scripts = GetSystemScripts(Settings);
    if (CheckOnly && !scripts.empty() && scripts.back().FileName == "s13.sys") scripts.pop_back();
    return scripts;
}

bool TMigrator::RunsScripts() const {
    // Compiling the objects is what a check is for.
    return Settings.Recompile || CheckOnly;
}

std::string TMigrator::CheckDatabasePath(const std::string& sourceFile) const {
    if (Trim(TempDir).empty()) throw std::runtime_error("A análise prévia precisa da pasta temporária do trabalho.");
    return IncludeTrailingPathDelimiter(TempDir) + ExtractFileName(RemoveFileExtension(sourceFile)) + "_analise.fdb";
}

bool TMigrator::ListFailedObjects(TJobResult& job) {
    CheckCancelled();
    if (job.ResultData.Read) {
        // The per-object result as read after the summary, before any clean-up.
        for (const TObjectResult& object : job.ResultData.Objects) {
            if (object.Compiled) continue;
            job.FailedObjects.push_back(object.Type + " " + object.Name + ": " +
                                        CleanMessage(ResultAsOneLine(object.Result)));
        }
    } else if (CheckOnly) {
        // The migration schema is still there: the objects are read from it.
        const std::string path = WriteScriptFile("objetos_com_erro.sql", kFailedObjectsQuery);
        TCommandOutcome outcome;
        RunIsql(TargetInstall, TargetDatabase, path, Settings.OwnerUser, Settings.OwnerPassword, outcome);
        if (!IsqlOutputOk(outcome) || outcome.ExitCode != 0) {
            const std::string detail = Trim(outcome.ErrorOutput);
            AddJobError(job, "não foi possível listar os objetos com erro de compilação" +
                                 (detail.empty() ? std::string() : ": " + detail));
            return false;
        }
        for (const std::string& rawLine : SplitLines(outcome.Output)) {
            const std::string line = Trim(rawLine);
            if (!line.starts_with(kObjectMarker)) continue;
            const std::string rest = line.substr(kObjectMarker.size());
            const size_t split = rest.find(kMessageMarker);
            if (split == std::string::npos) continue;
            job.FailedObjects.push_back(
                Trim(rest.substr(0, split)) + ": " +
                CleanMessage(WithoutMigrationTrace(rest.substr(split + kMessageMarker.size()))));
        }
    } else {
        // Not read: the summary and the detailed result in the log say it all.
        return true;
    }
    // What the restore left out is a failed object too, named before the rest.
    if (!job.NotRestored.empty()) {
        job.ResultData.Objects.insert(job.ResultData.Objects.begin(), job.NotRestored.begin(), job.NotRestored.end());
    }
    if (job.FailedObjects.empty()) {
        if (CheckOnly) {
            Log.Info(FormatText("%s: análise prévia: todos os objetos compilam no Firebird %s",
                                {job.DatabaseName, TargetInstall.VersionText()}));
        }
        return true;
    }
    std::string message = FormatText("%s objeto(s) com erro de compilação no Firebird %s:",
                                     {std::to_string(job.FailedObjects.size()), TargetInstall.VersionText()});
    for (const std::string& object : job.FailedObjects) message += "\r\n  " + object;
    AddJobError(job, message);
    return false;
}

bool TMigrator::ReadCheckCatalog(TJobResult& job) {
    CheckCancelled();
    const std::string catalogFile = WriteJobFile("verificacao", "catalogo_analise.sql", CatalogScript());
    TCommandOutcome outcome;
    RunVerifyIsql(VerifyIsqlCommand(false, catalogFile), outcome);
    try {
        if (!IsqlOutputOk(outcome) || outcome.ExitCode != 0) throw std::runtime_error(Trim(outcome.ErrorOutput));
        CheckCatalog = ParseCatalog(outcome.Output);
    } catch (const std::runtime_error& error) {
        AddJobError(job, FormatText("leitura das tabelas: %s", {error.what()}));
        return false;
    }
    return true;
}

bool TMigrator::RunTableReads(TJobResult& job, const std::string& fileName, const std::string& script,
                              const std::vector<TStatementLines>& lines, const TStringList& tables,
                              const std::string& failedWhat, const std::string& errorTitle) {
    const std::string file = WriteJobFile("verificacao", fileName, script);
    TCommandOutcome outcome;
    RunVerifyIsql(VerifyIsqlCommand(false, file), outcome);
    if (IsqlOutputOk(outcome) && outcome.ExitCode == 0) {
        Log.Info(FormatText(tables.size() == 1 ? "%s: %s tabela lida" : "%s: %s tabelas lidas",
                            {job.DatabaseName, std::to_string(tables.size())}));
        return true;
    }
    TStringList unmatched;
    const TTableErrors errors = StatementErrors(outcome.ErrorOutput, lines, unmatched);
    TStringList problems;
    for (const auto& [table, message] : errors) problems.push_back(UnreadableTableText(tables[table], message, false));
    problems.insert(problems.end(), unmatched.begin(), unmatched.end());
    if (problems.empty()) problems.push_back(FormatText("código de saída %s", {std::to_string(outcome.ExitCode)}));
    const std::string detail = JoinStrings(problems, "\r\n");
    Log.Error(FormatText("%s: %s:%s%s", {job.DatabaseName, failedWhat, "\r\n", detail}));
    job.Errors.push_back(FormatText("### %s:%s%s", {errorTitle, "\r\n", detail}));
    return false;
}

bool TMigrator::ReadEveryTable(TJobResult& job) {
    CheckCancelled();
    Log.Info(job.DatabaseName + ": lendo todas as tabelas como a verificação dos dados as lê");
    // The tables the restore made, read after the scripts as a migration reads them.
    const TVerifyPlan plan = BuildVerifyPlan(CheckCatalog, CheckCatalog);
    std::vector<TStatementLines> lines;
    const std::string script = DataScript(plan, false, &lines);
    TStringList tables;
    for (const TPlanTable& table : plan.Tables) tables.push_back(table.Name);
    return RunTableReads(job, "tabelas_analise.sql", script, lines, tables, "tabelas não verificadas",
                         "Verificação dos dados");
}

bool TMigrator::ReadFirstRowOfEveryTable(TJobResult& job) {
    CheckCancelled();
    std::vector<TStatementLines> lines;
    const std::string script = FirstRowScript(CheckCatalog, &lines);
    TStringList tables;
    for (const TCatalogTable& table : CheckCatalog.Tables) tables.push_back(table.Name);
    return RunTableReads(job, "primeira_linha.sql", script, lines, tables, "tabelas não lidas", kReadTablesStepTitle);
}

void TMigrator::RemoveCheckDatabase() {
    if (TargetDatabase.empty()) return;
    RemoveDatabaseFile(TargetDatabase, "Banco de trabalho da análise removido: ",
                       "Não foi possível remover o banco de trabalho da análise: ");
}

}  // namespace vellup
