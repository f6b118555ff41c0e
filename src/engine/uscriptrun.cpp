// The recompile step: the internal scripts run one after the other through
// the target isql, each written to its own numbered folder of the job.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

#include "config/uconfig.h"
#include "config/ulog.h"
#include "engine/umigrator.h"
#include "firebird/ufirebird.h"
#include "scripts/usqlscripts.h"

namespace vellup {

namespace fs = std::filesystem;

namespace {

// Marks, in a script's standard output, an object it could not process.
constexpr std::string_view kErrorMarker = "#ERRO#";

// Holds stop requests back for as long as it lives (see TProcessRunner::DeferStops).
class TDeferredStops {
public:
    explicit TDeferredStops(TProcessRunner& runner) : FRunner(runner) { FRunner.DeferStops(true); }
    ~TDeferredStops() { FRunner.DeferStops(false); }
    TDeferredStops(const TDeferredStops&) = delete;
    TDeferredStops& operator=(const TDeferredStops&) = delete;

private:
    TProcessRunner& FRunner;
};

// In place, the scripts from the one that replaces dependent objects by
// stubs to the one that gives the recreated views their permissions back
// run to their end whatever stop comes meanwhile: a stop there would leave
// the user's own database with stubs or without grants.
constexpr std::string_view kFirstUnstoppable = "s07.sys";
constexpr std::string_view kLastUnstoppable = "s10.sys";

// Scripts whose error markers stand for objects (a stub that failed, an
// object that did not recompile, a privilege that could not be given back,
// its line in the reports), not for a failure of the script itself.
bool ReportsObjects(std::string_view fileName) {
    return fileName == "s07.sys" || fileName == "s09.sys" || fileName == "s10.sys" || fileName == "s11.sys" ||
           fileName == "s12.sys";
}

// Scripts whose failed objects leave a whole database: an object that did not
// recompile, a privilege that could not be given back (named as lost), their
// lines in the reports. A stub that could not be made is not among them: the
// object keeps code that calls what the following scripts drop or replace.
bool ObjectFailuresLeaveAWholeDatabase(std::string_view fileName) {
    return ReportsObjects(fileName) && fileName != "s07.sys";
}

// The error output holds nothing but warnings.
bool ErrorOutputClean(const TCommandOutcome& outcome) {
    const std::string errors = Trim(outcome.ErrorOutput);
    if (errors.empty()) return true;
    // isql announces every failed statement with this line; a warning beside
    // it does not make the script a success.
    return ContainsText(errors, "warning") && !ContainsText(errors, "statement failed");
}

// Where the stubs name the pending script; left alone, an empty text.
constexpr std::string_view kPendingScriptSlot = "'' /* <pending_script> */";

std::string WithoutCarriageReturns(const std::string& text) {
    std::string result;
    result.reserve(text.size());
    for (const char c : text) {
        if (c != '\r') result += c;
    }
    return result;
}

}  // namespace

void WriteTextFile(const std::string& path, const std::string& text) {
    std::ofstream out(Utf8Path(path), std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error(FormatText("Não foi possível criar o arquivo %s", {path}));
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (!out) throw std::runtime_error(FormatText("Não foi possível gravar o arquivo %s", {path}));
}

bool IsqlStatementsRan(const TCommandOutcome& outcome) {
    return ErrorOutputClean(outcome);
}

bool IsqlOutputOk(const TCommandOutcome& outcome) {
    if (outcome.Output.find(kErrorMarker) != std::string::npos) return false;
    return ErrorOutputClean(outcome);
}

std::string TidyText(std::string_view text) {
    std::string result;
    for (const std::string& line : SplitLines(text)) {
        result += TrimRight(line);
        result += "\r\n";
    }
    return TrimRight(result);
}

std::string TMigrator::ApplyScriptCharset(const std::string& text) const {
    std::string result = text;
    if (!ScriptCharset.empty()) result = ReplaceAll(std::move(result), "<charset>", ScriptCharset);
    if (!ScriptCollate.empty()) result = ReplaceAll(std::move(result), "<collate>", ScriptCollate);
    return result;
}

std::string TMigrator::ApplyScriptBatchSize(const std::string& text) const {
    return ReplaceAll(text, "/* <lote> */ 100", std::to_string(std::max(1, ScriptBatchSize)));
}

std::string TMigrator::ApplyStubStrategy(const std::string& text) const {
    return ReplaceAll(text, "/* <stub_all_dependents> */ false", Settings.StubAllDependents ? "true" : "false");
}

std::string TMigrator::ApplyPendingScriptName(const std::string& text) const {
    if (text.find(kPendingScriptSlot) == std::string::npos) return text;
    const std::string path = CheckOnly ? std::string() : PendingScriptPath();
    if (path.empty()) return text;
    // Bytes in hexadecimal: the path reaches the database as it is, whatever
    // character set isql reads the script file in.
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string literal = "_utf8 x'";
    for (const unsigned char c : path) {
        literal += kDigits[c >> 4];
        literal += kDigits[c & 15];
    }
    literal += "'";
    return ReplaceAll(text, kPendingScriptSlot, literal);
}

std::string TMigrator::WriteScriptFile(const std::string& fileName, const std::string& text) {
    ++ScriptCounter;
    char number[16];
    std::snprintf(number, sizeof number, "%.4d", ScriptCounter);
    return WriteJobFile(number, fileName, text);
}

std::string TMigrator::WriteJobFile(const std::string& folderName, const std::string& fileName,
                                    const std::string& text) const {
    const std::string folder = IncludeTrailingPathDelimiter(TempDir) + folderName;
    fs::create_directories(Utf8Path(folder));
    const std::string path = IncludeTrailingPathDelimiter(folder) + fileName;
    WriteTextFile(path, text);
    return path;
}

void TMigrator::RunIsql(const TFirebirdInstall& install, const std::string& database, const std::string& scriptFile,
                        const std::string& user, const std::string& password, TCommandOutcome& outcome) {
    TToolCommand isql{{install.ToolPath("isql"), "-q"}, ""};
    if (!IsqlCharset.empty()) isql.Args.insert(isql.Args.end(), {"-ch", IsqlCharset});
    isql.Args.insert(isql.Args.end(), {"-pag", std::to_string(Settings.IsqlPageLength), "-nod", "-i", scriptFile});
    AddCredentials(isql, user, password);
    isql.Args.push_back(database);
    RunTool(isql, IsqlCodePage, outcome);
}

bool TMigrator::ReportScriptOutcome(const std::string& title, const TCommandOutcome& outcome, bool recordError,
                                    TJobResult& job, bool reportsObjects) {
    const bool ok = IsqlOutputOk(outcome);
    // Objects that failed are named in the per-object result: the script
    // that reports them has not failed itself.
    if (!ok && reportsObjects && ErrorOutputClean(outcome) && !recordError) {
        if (!Trim(outcome.Output).empty())
            Log.Debug(FormatText("Saída de %s:%s%s", {title, "\r\n", Trim(outcome.Output)}));
        return false;
    }
    const std::string output = Trim(outcome.Output);
    const std::string errors = Trim(outcome.ErrorOutput);
    if (!output.empty()) Log.Debug(FormatText("Saída de %s:%s%s", {title, "\r\n", output}));
    if (!errors.empty()) {
        const std::string line = FormatText("%s: %s", {title, errors});
        if (ok) {
            Log.Warning(line);
        } else {
            Log.Error(line);
        }
    }
    if (!ok) {
        Log.Error(FormatText("%s: a etapa \"%s\" falhou", {job.DatabaseName, title}));
        if (recordError) {
            std::string detail = errors;
            if (outcome.Output.find(kErrorMarker) != std::string::npos) {
                detail = FailedReportEntries(output);
                if (detail.empty()) detail = output;
            }
            job.Errors.push_back(FormatText("### %s:%s%s", {title, "\r\n", detail}));
        }
    }
    return ok;
}

std::string FailedReportEntries(std::string_view output) {
    static constexpr std::string_view kTitles[] = {"Desativando ", "Executando ", "Recompilando "};
    const auto isTitle = [](std::string_view line) {
        return std::any_of(std::begin(kTitles), std::end(kTitles),
                           [line](std::string_view title) { return line.starts_with(title); });
    };
    TStringList entries;
    TStringList entry;  // the current object's title and outcome
    bool failed = false;
    const auto close = [&]() {
        if (failed) entries.push_back(TidyText(WithoutMigrationTrace(JoinStrings(entry, "\n"))));
        entry.clear();
        failed = false;
    };
    for (const std::string& rawLine : SplitLines(output)) {
        const std::string line = TrimRight(rawLine);
        const std::string trimmed = Trim(line);
        // The column heading of the report and the line under it.
        if (trimmed == "OLOG" || (!trimmed.empty() && trimmed.find_first_not_of("=-") == std::string::npos)) continue;
        if (isTitle(trimmed)) {
            close();
            entry.push_back(trimmed);
        } else if (entry.empty()) {
            if (trimmed.starts_with(kErrorMarker)) entries.push_back(trimmed);
        } else {
            if (trimmed.starts_with(kErrorMarker)) failed = true;
            entry.push_back(line);
        }
    }
    close();
    return JoinStrings(entries, "\r\n");
}

TStringList RemovedDeclarations(std::string_view output) {
    constexpr std::string_view kRemoved = "#REMOVIDA# ";
    TStringList names;
    for (const std::string& line : SplitLines(output)) {
        const std::string trimmed = Trim(line);
        if (trimmed.starts_with(kRemoved)) names.push_back(Trim(std::string_view(trimmed).substr(kRemoved.size())));
    }
    return names;
}

void TMigrator::DetectScriptCharset(const std::string& output) {
    std::string cs, co, csdb;
    for (const std::string& rawLine : SplitLines(output)) {
        const std::string line = Trim(rawLine);
        size_t gap = line.find(' ');
        if (gap == std::string::npos) gap = line.find('\t');
        if (gap == std::string::npos) continue;
        const std::string name = line.substr(0, gap);
        const std::string value = Trim(line.substr(gap + 1));
        if (value.empty() || value.find(' ') != std::string::npos) continue;
        if (name == "CS") cs = value;
        if (name == "CO") co = value;
        if (name == "CSDB") csdb = value;
    }
    if (Settings.CharsetScripts.empty()) ScriptCharset = cs;
    if (Settings.CollateScripts.empty()) ScriptCollate = co;
    Log.Info(FormatText(
        Settings.CharsetScripts.empty() ? "CHARSET %s, COLLATE %s (from metadata)" : "CHARSET %s, COLLATE %s",
        {ScriptCharset, ScriptCollate}));
    // The line above names the texts of the migration schema, not the
    // database's own character set, which a reader takes it for.
    if (!csdb.empty()) {
        Log.Info(
            FormatText("conjunto de caracteres dos textos do esquema de migração: %s (o das fontes dos objetos "
                       "no catálogo); conjunto de caracteres padrão do banco: %s",
                       {ScriptCharset, csdb}));
    }
    if (!Settings.CharsetIsql.empty() && !csdb.empty() && UpperCase(Settings.CharsetIsql) != UpperCase(csdb)) {
        Log.Warning(FormatText("charset_isql (%s) differs from the database default charset (%s)",
                               {Settings.CharsetIsql, csdb}));
    }
}

std::optional<TCommandOutcome> TMigrator::ReadResultRows(TJobResult& job, const std::string& summaryScript,
                                                         const std::string& summaryFile, bool withCodeProof) {
    // Written beside the summary script: the job's folders stay one per script.
    const std::string path = PathToUtf8(Utf8Path(summaryFile).parent_path() / "resultado.sys");
    // The outcomes of failed objects hold the error marker: only the error
    // output tells whether a query itself failed.
    const auto failed = [](const TCommandOutcome& outcome) { return !ErrorOutputClean(outcome); };
    std::optional<TCommandOutcome> shared;
    try {
        const std::string query = ResultDataScript(SummarySelect(summaryScript));
        TCommandOutcome outcome;
        // The recompiled code is read from the same rows in the same run:
        // its lines and the result's rows never take each other's form.
        WriteTextFile(path, withCodeProof ? CodeProofScript() + query : query);
        RunIsql(TargetInstall, TargetDatabase, path, Settings.OwnerUser, Settings.OwnerPassword, outcome);
        if (withCodeProof && failed(outcome)) {
            // The error output does not tell which of the two failed: the
            // result is read again alone, and the proof reads on its own,
            // each giving its own reason.
            WriteTextFile(path, query);
            outcome = {};
            RunIsql(TargetInstall, TargetDatabase, path, Settings.OwnerUser, Settings.OwnerPassword, outcome);
        } else if (withCodeProof) {
            shared = std::move(outcome);
        }
        const TCommandOutcome& read = shared ? *shared : outcome;
        if (failed(read)) throw EResultDataFormat(Trim(read.ErrorOutput));
        job.ResultData = ParseResultData(read.Output);
    } catch (const EResultDataFormat& error) {
        job.ResultData = {};
        Log.Warning(FormatText("%s: resultado por objeto não lido: %s", {job.DatabaseName, error.what()}));
    }
    return shared;
}

bool TMigrator::RunSystemScripts(TJobResult& job) {
    Log.Info(job.DatabaseName + ": executando os scripts de migração internos");
    ScriptCharset = Settings.CharsetScripts;
    ScriptCollate = Settings.CollateScripts;
    // In place the database may still hold the schema of a run that did not end.
    if (!Settings.UpgradeDbs && !CheckOnly && !RemoveLeftoverMigrationSchema(job)) return false;
    // What the scripts make again may lose privileges: those of the database
    // as it is now are read first, and must all be there at the end. When
    // they cannot be read no loss can be ruled out, and the database is held
    // back.
    const bool privilegesRead = CapturePrivileges(job);
    if (!privilegesRead) StepFailed = true;
    // The types as the source stored them, before the first script converts a function.
    ReadSourceTypes(job);
    bool result = privilegesRead;
    std::unique_ptr<TDeferredStops> deferred;
    // The recompilation's script file while its code waits for the proof.
    std::string recompileFile;
    // Code that cannot be proved as intended holds the database back, like
    // data that cannot be shown equal.
    const auto proveCode = [&](const TCommandOutcome* read) {
        if (recompileFile.empty()) return;
        if (!ProveCode(job, recompileFile, read)) {
            StepFailed = true;
            result = false;
        }
        recompileFile.clear();
    };
    for (const TSystemScript& script : JobScripts()) {
        if (!Settings.UpgradeDbs && script.FileName == kFirstUnstoppable)
            deferred = std::make_unique<TDeferredStops>(Runner);
        CheckCancelled();
        Step(script.Title);
        Log.Info(FormatText("%s: %s (%s)", {job.DatabaseName, script.Title, script.FileName}));
        const std::string path = WriteScriptFile(
            script.FileName,
            ApplyStubStrategy(ApplyScriptBatchSize(ApplyPendingScriptName(ApplyScriptCharset(script.Text)))));
        TCommandOutcome outcome;
        RunIsql(TargetInstall, TargetDatabase, path, Settings.OwnerUser, Settings.OwnerPassword, outcome);
        // These three print long reports; their failures show there, not in the error list.
        const bool recordError =
            script.FileName != "s09.sys" && script.FileName != "s11.sys" && script.FileName != "s12.sys";
        const bool reportsObjects = ReportsObjects(script.FileName);
        const bool ok = ReportScriptOutcome(script.Title, outcome, recordError, job, reportsObjects);
        // Objects that did not compile leave a whole database; any other
        // failure of a script does not.
        if (!ok && !(ObjectFailuresLeaveAWholeDatabase(script.FileName) && ErrorOutputClean(outcome)))
            StepFailed = true;
        if (script.FileName == "s01.sys" && ok) {
            DetectScriptCharset(outcome.Output);
        } else if (script.FileName == "s06.sys") {
            // The sources as they are before the next script replaces the
            // dependent objects' bodies.
            // Code that cannot be proved as intended holds the database back,
            // like data that cannot be shown equal.
            if (IsqlStatementsRan(outcome) && !CaptureOriginalCode(job, path)) {
                StepFailed = true;
                result = false;
            }
        } else if (script.FileName == "s09.sys") {
            // The recompiled sources are proved when the recompilation ran at
            // all: objects that failed are marked in its output, a
            // recompilation that could not run only in its errors. They are
            // read with the per-object result after the summary; the scripts
            // in between change neither the sources nor the results.
            if (IsqlStatementsRan(outcome)) recompileFile = path;
        } else if (script.FileName == "s08.sys") {
            const TStringList removed = RemovedDeclarations(outcome.Output);
            if (!removed.empty()) {
                Log.Info(FormatText("%s: declarações de ib_udf e fbudf removidas (%s): %s",
                                    {job.DatabaseName, std::to_string(removed.size()), JoinStrings(removed, ", ")}));
            }
        } else if (script.FileName == "s11.sys") {
            job.DetailedResult = WithoutCarriageReturns(outcome.Output);
            Log.Info("Resultado detalhado:\r\n" + TidyText(job.DetailedResult));
        } else if (script.FileName == "s12.sys") {
            job.Summary = WithoutCarriageReturns(outcome.Output);
            Log.Info("Resumo da migração:\r\n" + TidyText(job.Summary));
            std::optional<TCommandOutcome> read;
            if (ReadResultData) read = ReadResultRows(job, script.Text, path, !recompileFile.empty());
            proveCode(read ? &*read : nullptr);
            if (!CheckOnly) ReadPendingObjects(job, path);
        }
        result = result && ok;
        if (deferred && script.FileName == kLastUnstoppable) {
            // The objects are whole again: the schema goes before the stop
            // takes effect (kept when debugging, for the next run to remove),
            // once the recompiled code is proved.
            if (Runner.IsStopPending()) proveCode(nullptr);
            if (Runner.IsStopPending() && !Settings.Debug) RemoveMigrationSchemaAfterStop(job);
            deferred.reset();
            CheckCancelled();
        }
    }
    // A database that could not be read at the start is held back already.
    if (privilegesRead) {
        CheckPlaceholders(job);
        NameKeptDefinitions(job);
    }
    MarkUnprovedObjects(job);
    if (privilegesRead && !CheckPrivileges(job)) {
        // Lost privileges leave a whole database, named among the errors;
        // privileges that could not be read afterwards hold it back.
        if (!job.Privileges.Ran) StepFailed = true;
        result = false;
    }
    CompareTypesWithSource(job);
    return result;
}

}  // namespace vellup
