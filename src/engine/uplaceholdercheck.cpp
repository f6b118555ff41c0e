// After the internal scripts: no object of the new database may still call a
// placeholder of a legacy function (see uplaceholdercheck.h). Each one left
// and each of its callers is a failed object of the per-object result.
#include "engine/uplaceholdercheck.h"

#include <algorithm>
#include <stdexcept>

#include "common/ustrutil.h"
#include "config/uconfig.h"
#include "engine/umigrator.h"
#include "engine/usqlnames.h"
#include "firebird/ufirebird.h"

namespace vellup {

namespace {

constexpr std::string_view kMark = "#PH# ";
// What only a placeholder's body says (the text of its exception).
constexpr const char* kPlaceholderText = "declaracao de ib_udf a remover";

std::string Decoded(std::string_view field, const std::string& line) {
    std::string bytes;
    if (!Base64Decode(field, bytes))
        throw std::runtime_error("linha ilegível na leitura das declarações provisórias: " + line);
    return bytes;
}

std::string CallerText(const TPlaceholderCall& call) {
    return call.CallerType + " " + call.CallerName;
}

}  // namespace

std::string PlaceholderCallsScript() {
    // A CHECK constraint is a trigger of the catalogue: named by the
    // constraint and its table. A computed column by its domain and its
    // table and column.
    return "set list on;\n"
           "select distinct cast('" +
           std::string(kMark) + "' || " + EncodedNameSql("f.rdb$function_name") +
           "\n"
           "       || ' ' || coalesce(iif(c.rdb$constraint_name is not null, 'CHECK',\n"
           "                              trim(decode(d.rdb$dependent_type, 1, 'VW', 2, 'TR', 3, 'CC', 5, 'SP', 15, "
           "'FN', 18, 'PH', 19, 'PB', 'OBJ'))), '-')\n"
           "       || ' ' || coalesce(" +
           EncodedNameSql("coalesce(c.rdb$constraint_name, d.rdb$dependent_name)") +
           ", '-')\n"
           "       || ' ' || coalesce(iif(c.rdb$constraint_name is not null, " +
           EncodedNameSql("t.rdb$relation_name") + ", (select first 1 " + EncodedNameSql("rf.rdb$relation_name") +
           " || '.' || " + EncodedNameSql("rf.rdb$field_name") +
           "\n"
           "                             from rdb$relation_fields rf\n"
           "                            where d.rdb$dependent_type = 3\n"
           "                              and rf.rdb$field_source = d.rdb$dependent_name)), '-')\n"
           "       as varchar(1000)) as p\n"
           "  from rdb$functions f\n"
           "  left join rdb$dependencies d on d.rdb$depended_on_name = f.rdb$function_name\n"
           "                              and d.rdb$depended_on_type = 15\n"
           "  left join rdb$check_constraints c on d.rdb$dependent_type = 2\n"
           "                                   and c.rdb$trigger_name = d.rdb$dependent_name\n"
           "  left join rdb$triggers t on t.rdb$trigger_name = c.rdb$trigger_name\n"
           " where f.rdb$package_name is null\n"
           "   and f.rdb$function_source containing '" +
           kPlaceholderText + "';\n";
}

std::vector<TPlaceholderCall> ParsePlaceholderCalls(std::string_view output) {
    std::vector<TPlaceholderCall> calls;
    for (const std::string& rawLine : SplitLines(output)) {
        // In list mode the column's name comes first.
        const size_t at = rawLine.find(kMark);
        if (at == std::string::npos) continue;
        const std::string line = Trim(std::string_view(rawLine).substr(at));
        const TStringList fields = SplitText(line, ' ');
        if (fields.size() != 5)
            throw std::runtime_error("linha ilegível na leitura das declarações provisórias: " + line);
        TPlaceholderCall call;
        call.Function = Decoded(fields[1], line);
        if (fields[2] != "-") {
            call.CallerType = fields[2];
            call.CallerName = Decoded(fields[3], line);
            if (fields[4] != "-") {
                // A constraint's table, or a computed column's table and column.
                const TStringList parts = SplitText(fields[4], '.');
                const size_t wanted = call.CallerType == "CHECK" ? 1 : 2;
                if (parts.size() != wanted) {
                    throw std::runtime_error("linha ilegível na leitura das declarações provisórias: " + line);
                }
                call.CallerName += " (" + Decoded(parts[0], line) +
                                   (wanted == 2 ? "." + Decoded(parts[1], line) : std::string()) + ")";
            }
        }
        calls.push_back(std::move(call));
    }
    return calls;
}

std::vector<std::string> MarkPlaceholderCalls(const std::vector<TPlaceholderCall>& calls,
                                              std::vector<TObjectResult>& objects) {
    auto row = [&objects](const std::string& type, const std::string& name) -> TObjectResult& {
        for (TObjectResult& object : objects) {
            if (object.Type == type && object.Name == name) return object;
        }
        TObjectResult added;
        added.Type = type;
        added.Name = name;
        objects.push_back(std::move(added));
        return objects.back();
    };
    // The placeholders in the order first met, each with its callers.
    std::vector<std::pair<std::string, TStringList>> functions;
    for (const TPlaceholderCall& call : calls) {
        auto found = std::find_if(functions.begin(), functions.end(),
                                  [&call](const auto& entry) { return entry.first == call.Function; });
        if (found == functions.end()) found = functions.insert(functions.end(), {call.Function, {}});
        if (call.CallerType.empty()) continue;
        found->second.push_back(CallerText(call));
        // A constraint is no object of the result: the function names it.
        if (call.CallerType == "CHECK") continue;
        TObjectResult& caller = row(call.CallerType, call.CallerName);
        caller.Compiled = false;
        caller.Result = "#ERRO#: chama a declaração provisória de " + call.Function +
                        " (ib_udf), que não foi removida: cada chamada falha";
    }
    std::vector<std::string> texts;
    for (const auto& [function, callers] : functions) {
        const std::string text = "declaração provisória de ib_udf não removida" +
                                 (callers.empty() ? std::string() : "; chamada por: " + JoinStrings(callers, ", "));
        TObjectResult& placeholder = row("FN", function);
        placeholder.Compiled = false;
        placeholder.Result = "#ERRO#: " + text;
        texts.push_back("FN " + function + ": " + text);
    }
    return texts;
}

void TMigrator::CheckPlaceholders(TJobResult& job) {
    const std::string path = WriteJobFile("verificacao", "declaracoes_provisorias.sql", PlaceholderCallsScript());
    TCommandOutcome outcome;
    RunIsql(TargetInstall, TargetDatabase, path, Settings.OwnerUser, Settings.OwnerPassword, outcome);
    std::vector<TPlaceholderCall> calls;
    try {
        if (outcome.ExitCode != 0 || !IsqlStatementsRan(outcome)) {
            const std::string errors = Trim(outcome.ErrorOutput);
            throw std::runtime_error(
                errors.empty() ? FormatText("código de saída %s", {std::to_string(outcome.ExitCode)}) : errors);
        }
        calls = ParsePlaceholderCalls(outcome.Output);
    } catch (const std::runtime_error& error) {
        // Nothing proves the code free of placeholders: the database is held back.
        AddJobError(job, FormatText("declarações provisórias de ib_udf não verificadas: %s", {error.what()}));
        StepFailed = true;
        return;
    }
    if (calls.empty()) return;
    const std::vector<std::string> texts = MarkPlaceholderCalls(calls, job.ResultData.Objects);
    // With the per-object result read, they are failed objects of it;
    // otherwise errors of their own.
    if (!job.ResultData.Read) {
        for (const std::string& text : texts) AddJobError(job, text);
    }
}

}  // namespace vellup
