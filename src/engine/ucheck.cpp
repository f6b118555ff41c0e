// The check run ("análise prévia"): the metadata alone is backed up and
// restored into a work database in the job's temporary folder, the internal
// scripts run there as in a migration, the objects that did not compile are
// read back from the migration schema, and the work database is deleted.
#include <chrono>
#include <filesystem>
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
        job.FailedObjects.push_back(Trim(rest.substr(0, split)) + ": " +
                                    CleanMessage(rest.substr(split + kMessageMarker.size())));
    }
    if (job.FailedObjects.empty()) {
        Log.Info(FormatText("%s: análise prévia: todos os objetos compilam no Firebird %s",
                            {job.DatabaseName, TargetInstall.VersionText()}));
        return true;
    }
    std::string message = FormatText("%s objeto(s) com erro de compilação no Firebird %s:",
                                     {std::to_string(job.FailedObjects.size()), TargetInstall.VersionText()});
    for (const std::string& object : job.FailedObjects) message += "\r\n  " + object;
    AddJobError(job, message);
    return false;
}

void TMigrator::RemoveCheckDatabase() {
    if (TargetDatabase.empty()) return;
    RemoveDatabaseFile(TargetDatabase, "Banco de trabalho da análise removido: ",
                       "Não foi possível remover o banco de trabalho da análise: ");
}

}  // namespace vellup
