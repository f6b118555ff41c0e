// The migration schema left in a database recompiled in place: removed
// before a run builds its own, when an earlier run was killed, stopped before
// the objects' bodies were put back, or kept it for debugging; and removed
// after a stop that waited for the objects to be whole again.
#include <filesystem>
#include <regex>
#include <system_error>

#include "config/uconfig.h"
#include "config/ulog.h"
#include "engine/umigrator.h"
#include "firebird/ufirebird.h"
#include "scripts/usqlscripts.h"

namespace vellup {

namespace {

// The schema's tables, exceptions and sequences are what the clean-up
// script drops; its procedures and functions are every one with the
// schema's prefix, which no object of the user carries.
struct TSchemaObjects {
    TStringList Tables;
    TStringList Exceptions;
    TStringList Sequences;
};

TSchemaObjects ObjectsOfTheCleanUpScript() {
    TSchemaObjects objects;
    static const std::regex drop(R"(drop\s+(table|exception|sequence|generator)\s+([A-Za-z0-9_$]+)\s*;)",
                                 std::regex::icase);
    const std::string text = LoadScriptResource("S13");
    for (auto match = std::sregex_iterator(text.begin(), text.end(), drop); match != std::sregex_iterator(); ++match) {
        const std::string kind = LowerCase((*match)[1].str());
        const std::string name = "'" + UpperCase((*match)[2].str()) + "'";
        if (kind == "table") objects.Tables.push_back(name);
        if (kind == "exception") objects.Exceptions.push_back(name);
        if (kind == "sequence" || kind == "generator") objects.Sequences.push_back(name);
    }
    return objects;
}

// (kind, name) of every object of the schema in the database.
std::string SchemaObjectsSelect(const TSchemaObjects& objects) {
    std::string select =
        "select 'PROCEDURE' as kind, trim(rdb$procedure_name) as name from rdb$procedures\n"
        "  where rdb$procedure_name starting with 'SP_XOLT_' and rdb$package_name is null\n"
        "union all select 'FUNCTION', trim(rdb$function_name) from rdb$functions\n"
        "  where rdb$function_name starting with 'F_XOLT_' and rdb$package_name is null\n";
    const auto add = [&select](const TStringList& names, const char* kind, const char* table, const char* column) {
        if (names.empty()) return;
        select += FormatText("union all select '%s', trim(%s) from %s where %s in (%s)\n",
                             {kind, column, table, column, JoinStrings(names, ", ")});
    };
    add(objects.Tables, "TABLE", "rdb$relations", "rdb$relation_name");
    add(objects.Exceptions, "EXCEPTION", "rdb$exceptions", "rdb$exception_name");
    add(objects.Sequences, "SEQUENCE", "rdb$generators", "rdb$generator_name");
    return select;
}

// Drops whatever of the schema is there, in rounds: an object another one
// still uses cannot go before it, so every round tries all that is left,
// each drop committed on its own, until a round drops nothing. Prints how
// many objects there were, how many went and how many are left.
std::string CleanUpScript() {
    const std::string objects = SchemaObjectsSelect(ObjectsOfTheCleanUpScript());
    return "set list on;\n"
           "set term ^ ;\n"
           "execute block returns (xolt_encontrados integer, xolt_removidos integer) as\n"
           "  declare kind varchar(16);\n"
           "  declare name varchar(63);\n"
           "  declare dropped integer = 1;\n"
           "  declare rounds integer = 0;\n"
           "begin\n"
           "  xolt_removidos = 0;\n"
           "  select count(*) from (\n" +
           objects +
           ") into :xolt_encontrados;\n"
           "  while (dropped > 0 and rounds < 100) do\n"
           "  begin\n"
           "    rounds = rounds + 1;\n"
           "    dropped = 0;\n"
           "    for select kind, name from (\n" +
           objects +
           ") into :kind, :name do\n"
           "    begin\n"
           "      in autonomous transaction do\n"
           "        execute statement 'drop ' || kind || ' ' || name;\n"
           "      dropped = dropped + 1;\n"
           "      xolt_removidos = xolt_removidos + 1;\n"
           "      when any do\n"
           "      begin\n"
           "      end\n"
           "    end\n"
           "  end\n"
           "  suspend;\n"
           "end^\n"
           "set term ; ^\n"
           "commit;\n"
           "select count(*) as xolt_restantes from (\n" +
           objects + ");\n";
}

// The number after a column's name in isql's list output; -1 when missing.
int ListNumber(const std::string& output, const std::string& column) {
    for (const std::string& line : SplitLines(output)) {
        const std::string trimmed = Trim(line);
        if (trimmed.size() <= column.size() || !SameText(trimmed.substr(0, column.size()), column)) continue;
        const std::string value = Trim(trimmed.substr(column.size()));
        if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos) continue;
        return std::stoi(value);
    }
    return -1;
}

}  // namespace

TMigrator::TSchemaRemoval TMigrator::DropMigrationSchema() {
    const std::string path = IncludeTrailingPathDelimiter(TempDir) + "xolt_remover.sys";
    // The job's folder holds one folder per script and nothing else: the
    // file goes as soon as isql has read it, on every way out.
    struct TRemoveFile {
        const std::string& Path;
        ~TRemoveFile() {
            std::error_code ignored;
            std::filesystem::remove(Utf8Path(Path), ignored);
        }
    } removeScript{path};
    WriteTextFile(path, CleanUpScript());
    TCommandOutcome outcome;
    RunIsql(TargetInstall, TargetDatabase, path, Settings.OwnerUser, Settings.OwnerPassword, outcome);
    TSchemaRemoval removal;
    removal.Found = ListNumber(outcome.Output, "XOLT_ENCONTRADOS");
    removal.Removed = ListNumber(outcome.Output, "XOLT_REMOVIDOS");
    removal.Left = ListNumber(outcome.Output, "XOLT_RESTANTES");
    removal.Errors = Trim(outcome.ErrorOutput);
    if (removal.Found < 0 || removal.Left < 0) {
        if (removal.Errors.empty()) removal.Errors = Trim(outcome.Output);
        if (removal.Errors.empty())
            removal.Errors = FormatText("código de saída %s", {std::to_string(outcome.ExitCode)});
    }
    return removal;
}

bool TMigrator::RemoveLeftoverMigrationSchema(TJobResult& job) {
    const TSchemaRemoval removal = DropMigrationSchema();
    if (removal.Found < 0 || removal.Left < 0) {
        // The first script meets the same problem and says so in its turn.
        Log.Warning(FormatText("%s: não foi possível procurar um esquema de migração anterior no banco: %s",
                               {job.DatabaseName, removal.Errors}));
        return true;
    }
    if (removal.Found == 0) return true;
    if (removal.Left > 0) {
        AddJobError(job, FormatText("O banco tem um esquema de migração deixado por uma execução anterior que não pôde "
                                    "ser removido (restam %s de %s objetos)%s%s",
                                    {std::to_string(removal.Left), std::to_string(removal.Found),
                                     removal.Errors.empty() ? "" : ": ", removal.Errors}));
        return false;
    }
    Log.Info(FormatText("%s: esquema de migração deixado por uma execução anterior removido do banco (%s objetos)",
                        {job.DatabaseName, std::to_string(removal.Found)}));
    return true;
}

void TMigrator::RemoveMigrationSchemaAfterStop(TJobResult& job) {
    const TSchemaRemoval removal = DropMigrationSchema();
    if (removal.Found >= 0 && removal.Left == 0) {
        Log.Info(FormatText("%s: esquema de migração removido do banco após a parada", {job.DatabaseName}));
        return;
    }
    Log.Warning(FormatText("%s: o esquema de migração ficou no banco após a parada; a próxima execução o remove%s%s",
                           {job.DatabaseName, removal.Errors.empty() ? "" : ": ", removal.Errors}));
}

}  // namespace vellup
