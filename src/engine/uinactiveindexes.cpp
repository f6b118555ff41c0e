// Indexes a restore left inactive because their expression calls a legacy
// function (see uinactiveindexes.h): the database is put online after the
// restore and the indexes are activated after the scripts.
#include "engine/uinactiveindexes.h"

#include "config/uconfig.h"
#include "config/ulog.h"
#include "engine/umigrator.h"
#include "engine/usqlnames.h"
#include "firebird/ufirebird.h"

namespace vellup {

namespace {

constexpr std::string_view kCannotCommit = "gbak:cannot commit index ";
constexpr std::string_view kNotOnline = "database is not online due to failure to activate one or more indices";
constexpr std::string_view kRunGfix = "run gfix -online";
constexpr std::string_view kComplete = "finishing, closing, and going home";

}  // namespace

TStringList IndexesLeftInactive(std::string_view restoreLog) {
    TStringList indexes;
    bool underIndex = false;  // the errors that explain an index follow its line
    bool notOnline = false;
    bool complete = false;
    for (const std::string& rawLine : SplitLines(restoreLog)) {
        const std::string line = Trim(rawLine);
        const std::string lower = LowerCase(line);
        if (lower.find(kComplete) != std::string::npos) complete = true;
        if (lower.starts_with(kCannotCommit)) {
            const std::string name = Trim(std::string_view(line).substr(kCannotCommit.size()));
            if (name.empty()) return {};
            indexes.push_back(name);
            underIndex = true;
            continue;
        }
        if (!IsGbakErrorLine(line)) {
            underIndex = false;
            continue;
        }
        if (lower.find(kNotOnline) != std::string::npos) {
            notOnline = true;
            continue;
        }
        if (notOnline && lower.find(kRunGfix) != std::string::npos) continue;
        if (!underIndex) return {};
    }
    if (!complete || !notOnline) return {};
    return indexes;
}

std::string ActivateIndexesScript(const TStringList& indexes) {
    std::string block;
    for (const std::string& index : indexes) {
        block += "  nome = " + SqlStringLiteral(index) +
                 ";\n"
                 "  begin\n"
                 "    in autonomous transaction do\n"
                 "      execute statement 'alter index ' || iif(dialeto >= 3, '\"' || replace(nome, '\"', '\"\"') || "
                 "'\"', nome) || ' active';\n"
                 "    when any do\n"
                 "    begin\n"
                 "      erro = '#ERRO# ' || nome || ': ' || replace(rdb$error(message), _utf8 x'0A', ' ');\n"
                 "      suspend;\n"
                 "    end\n"
                 "  end\n";
    }
    return "set heading off;\n"
           "set term ^ ;\n"
           "execute block returns (erro varchar(2000) character set utf8) as\n"
           "  declare nome varchar(63) character set utf8;\n"
           "  declare dialeto smallint;\n"
           "begin\n"
           "  select mon$sql_dialect from mon$database into :dialeto;\n" +
           block +
           "end^\n"
           "set term ; ^\n";
}

bool TMigrator::BringRestoredDatabaseOnline(TJobResult& job, const TStringList& indexes) {
    TCommandOutcome outcome;
    RunTool(TargetGfixCommand({"-online"}), outcome);
    if (const std::string problem = GfixProblem(outcome); !problem.empty()) {
        AddJobError(job, FormatText("o banco restaurado não pôde ser posto online (gfix -online): %s", {problem}));
        return false;
    }
    InactiveIndexes = indexes;
    Log.Warning(
        FormatText("%s: índices que o Firebird %s não pôde ativar na restauração (a expressão chama uma "
                   "função externa ainda não convertida): %s; banco posto online, e os índices são "
                   "ativados depois dos scripts",
                   {job.DatabaseName, TargetInstall.VersionText(), JoinStrings(indexes, ", ")}));
    return true;
}

bool TMigrator::ActivateInactiveIndexes(TJobResult& job) {
    if (InactiveIndexes.empty()) return true;
    CheckCancelled();
    const std::string path = WriteJobFile("indices", "ativar_indices.sql", ActivateIndexesScript(InactiveIndexes));
    TCommandOutcome outcome;
    RunVerifyIsql(VerifyIsqlCommand(false, path), outcome);
    TStringList failed;
    for (const std::string& line : SplitLines(outcome.Output)) {
        const std::string trimmed = Trim(line);
        if (trimmed.starts_with("#ERRO# ")) failed.push_back(trimmed.substr(7));
    }
    if (outcome.ExitCode != 0 || !IsqlStatementsRan(outcome)) failed.push_back(Trim(outcome.ErrorOutput));
    if (failed.empty()) {
        Log.Info(FormatText("%s: índices ativados: %s", {job.DatabaseName, JoinStrings(InactiveIndexes, ", ")}));
        return true;
    }
    // Without its index the database is whole but not the source's: a
    // unique one no longer guards its rows.
    for (const std::string& failure : failed) AddJobError(job, "índice não ativado: " + failure);
    StepFailed = true;
    return false;
}

}  // namespace vellup
