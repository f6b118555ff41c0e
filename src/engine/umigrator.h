#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "common/ustrutil.h"
#include "engine/uappsql.h"
#include "engine/ucodeproof.h"
#include "engine/udataverify.h"
#include "engine/ugrantcheck.h"
#include "engine/urestoreworkers.h"
#include "engine/uresultdata.h"
#include "engine/userverconfig.h"
#include "engine/utypechanges.h"
#include "engine/utypecompare.h"
#include "engine/uusers.h"
#include "firebird/uprocess.h"
#include "scripts/usqlscripts.h"

namespace vellup {

class TSettings;
class TFirebirdInstall;
class TMigLog;
struct TTransferSource;

// The user asked to stop. Raised only by TMigrator::CheckCancelled.
class ECancelled : public std::runtime_error {
public:
    ECancelled();
};

inline constexpr const char* kCancelledMessage = "Processo interrompido pelo usuário";
inline constexpr const char* kVerifyStepTitle = "Verificação dos dados copiados";
// The check's counterpart of the data verification: every table of the
// metadata copy read as the verification reads it.
inline constexpr const char* kReadTablesStepTitle = "Leitura de todas as tabelas";
// The exception the stubs of objects that did not recompile raise; it stays
// in the new database as long as one of them is left.
inline constexpr const char* kStubException = "VELLUP_OBJETO_NAO_MIGRADO";
// Objects the scripts execute in one transaction, unless a job asks otherwise.
inline constexpr int kDefaultScriptBatchSize = 100;

// A check run copies a database's metadata before migrating it: without
// backup and restore there is nothing to copy.
inline constexpr const char* kCheckNeedsBackupMessage =
    "A análise prévia precisa de \"Backup e restauração\" marcado: sem backup e restauração não há migração a "
    "analisar.";

// What one job came to.
struct TJobResult {
    std::string DatabaseName;
    bool Success = false;
    bool Cancelled = false;
    double BackupRestoreSeconds = 0.0;
    double RecompileSeconds = 0.0;
    // The stream of the backup/restore: bytes moved (read from the backup
    // file when restoring one) and their average speed over the tools' run.
    std::uint64_t BackupRestoreBytes = 0;
    double BackupRestoreBytesPerSecond = 0.0;
    std::string HeaderText;
    // The new database left under its work name for inspection (a job that
    // failed after the restore, or in debug mode before it); empty otherwise.
    std::string KeptWorkFile;
    // The kept database's data differ from the source or could not be
    // verified.
    bool KeptWithDifferences = false;
    // The isql script with the original code of every object that failed or
    // was not restored; empty when none was written.
    std::string PendingScript;
    // Objects the restore left out (named by the target gbak's log), as
    // failed objects of the per-object result.
    std::vector<TObjectResult> NotRestored;
    // Wall-clock seconds of the whole job, every step included.
    double JobSeconds = 0.0;
    std::string DetailedResult;
    std::string Summary;
    TStringList Errors;
    TDataVerification Verification;
    // The new database stands at the output path as this job made it: renamed
    // onto it at the end, or recompiled in place to the end (objects that did
    // not compile allowed). The server's entry and the users are for it only.
    bool Published = false;
    // A check run ("análise prévia"): nothing was published, the result
    // says whether every object compiles on the target.
    bool CheckRun = false;
    // Of a check run: every object that did not compile, "<type> <name>:
    // <Firebird's message>".
    TStringList FailedObjects;
    // The per-object result and the summary as data, beside the texts above.
    TResultData ResultData;
    // The users of the 2.5 security database, when the job carried them over.
    TUsersResult Users;
    // The new database's entry in the Firebird 5 server's databases.conf.
    TServerConfigResult ServerConfig;
    // The recompiled code read back and compared with the intended one.
    TCodeProof CodeProof;
    // Columns, parameters and function results whose type changed.
    TTypeComparison TypeChanges;
    // The source's privileges against the new database's.
    TPrivilegeCheck Privileges;
    // Failed objects the new database holds in their original definition,
    // not as stubs: "<type> <name>: mantém a definição original, …".
    TStringList KeptDefinitions;
    // The application's statements (setting app_sql) prepared on both sides.
    TAppSqlResult AppSql;

    // The whole job's time; of a result built without it, the sum of the steps.
    double TotalSeconds() const {
        return JobSeconds > 0 ? JobSeconds : RecompileSeconds + BackupRestoreSeconds + Verification.Seconds;
    }
    // "SUCESSO", "CANCELADO" or "ERRO"; of a check run "ANÁLISE OK",
    // "CANCELADO" or "ANÁLISE COM ERROS".
    std::string StatusText() const;
};

// Called at each new step with (title, step number from 1, step count).
using TStepCallback = std::function<void(const std::string& title, int index, int count)>;
// Called on the job's thread when the backup/restore stream starts, with
// where its bytes can be read while it runs, and with nothing when it ends.
using TTransferCallback = std::function<void(const TTransferSource* source)>;

// The engine of one job: runs the steps the settings choose, in their fixed
// order, and turns every failure and stop into the job result. Owns nothing
// it is given; one object serves one call of Migrate.
class TMigrator {
public:
    TMigrator(const TSettings& settings, const TFirebirdInstall& sourceInstall, const TFirebirdInstall& targetInstall,
              TMigLog& log, TProcessRunner& runner, std::string tempDir);
    virtual ~TMigrator();
    TMigrator(const TMigrator&) = delete;
    TMigrator& operator=(const TMigrator&) = delete;

    // Runs the job. Returns normally after any failure of the job itself,
    // a stop included; only a fault before the job result exists escapes.
    std::unique_ptr<TJobResult> Migrate(const std::string& sourceFile, const std::string& outputDatabase);

    int CountSteps() const;
    // The job's name in the log and the report: the output's file name (the
    // source's in a check run).
    std::string JobName() const;

    // True for a database to back up, false for a ".fbk" backup to restore directly.
    static bool SourceNeedsBackup(const std::string& sourcePath);

    // Problems found in a gbak log: a missing or empty log, error lines, a log
    // without gbak's closing message. Empty when the log is good.
    TStringList CheckGbakLog(const std::string& toolName, const std::string& logPath) const;

    // Reads the new database's header with gstat -h into the job and, when
    // asked, logs its ODS version. Problems when gstat failed, otherwise empty.
    TStringList CheckHeader(TJobResult& job, bool logOds = true);

    // Recompiling in place: the target's gstat reads the database's header
    // before anything else runs. False, with the error in the job, when the
    // database has an ODS the target version does not open (a 2.5 file).
    bool CheckInPlaceOds(TJobResult& job);

    // The name a new database is built under until it is whole.
    static std::string WorkDatabaseName(const std::string& outputDatabase);

    const TSettings& Settings;
    const TFirebirdInstall& SourceInstall;
    const TFirebirdInstall& TargetInstall;
    TMigLog& Log;
    TProcessRunner& Runner;
    std::string TempDir;
    std::string OutputCodePage;
    std::string ScriptCharset;
    std::string ScriptCollate;
    int ScriptCounter = 0;
    // The connection character set of every isql run of the internal
    // scripts and how their output is decoded; chosen once per job (see
    // uisqlcharset.cpp), charset_isql until then.
    std::string IsqlCharset;
    std::string IsqlCodePage;
    std::string SourceFile;
    // The database every step works on: with backup/restore the work file,
    // renamed onto OutputDatabase when the job ends; in place the output itself.
    std::string TargetDatabase;
    std::string OutputDatabase;
    int StepIndex = 0;
    int StepCount = 0;
    bool RestoreDone = false;
    // The gbak logs of the backup/restore, once it has named them: the
    // backup's beside the source, or beside the output when the source's
    // folder takes no new file; the restore's beside the output.
    std::string BackupLogFile;
    std::string RestoreLogFile;
    // Every step succeeded and the data verified equal (or were not to be
    // verified): the new database takes the output's name, objects that did
    // not compile or were not restored included.
    bool Publishable = false;
    // A step failed for a reason other than its objects: the new database is
    // not published.
    bool StepFailed = false;
    // Objects that did not compile or were not restored, read after the
    // summary script for the pending script.
    struct TPendingObject {
        std::string Type;
        std::string Name;
        std::string Error;
        std::string Tried;
        std::string Original;
    };
    std::vector<TPendingObject> PendingObjects;
    TStepCallback OnStep;
    TTransferCallback OnTransfer;
    // Set before Migrate for a check run: only the metadata is copied, into a
    // work database in TempDir that is deleted at the end; the output path
    // is never written, and the scripts always run (but the clean-up one).
    bool CheckOnly = false;
    // Reads the per-object result and the summary as data after the summary
    // script; off only to measure what the reading costs.
    bool ReadResultData = true;
    // Objects the dependency disabling and the recompilation execute and
    // commit together; 1 runs and commits each object on its own, which is
    // what the batched outcomes are compared with.
    int ScriptBatchSize = kDefaultScriptBatchSize;
    // The users of the 2.5 security database (setting migrate_users): this
    // job carries them over (with several databases only one does), may
    // replace an existing password file, and applies its script at once.
    bool UsersStep = true;
    bool ReplaceUserPasswords = false;
    bool ApplyUsers = false;
    // The Firebird 5 installation folder whose databases.conf gets the new
    // database's entry (--apply-server-config); empty: none.
    std::string ServerConfigFolder;

protected:
    bool RunSteps(TJobResult& job);
    void Step(const std::string& title);
    void CheckCancelled() const;
    // Logs the masked command line, runs the tool, then checks for a stop.
    void RunTool(const TToolCommand& command, TCommandOutcome& outcome);
    void RunTool(const TToolCommand& command, const std::string& codePage, TCommandOutcome& outcome);

    // The step operations. Each logs its problems, adds them to the job's
    // errors and returns false on failure.
    virtual bool RunBackupRestore(TJobResult& job);
    virtual bool UpgradeDialect(TJobResult& job);
    virtual bool RunSystemScripts(TJobResult& job);
    // Compares the new database's data with the source's, both read at once
    // (see udataverify.cpp).
    virtual bool VerifyData(TJobResult& job);
    // Gives each table's fingerprints the prime its row count allows.
    void SizeFingerprints(TVerifyPlan& plan);
    // Names the first rows and columns of each differing table with a key.
    void LocateDifferences(TJobResult& job, const TVerifyPlan& plan, TDataVerification& result);

    // Reads the users of the 2.5 security database and writes the script
    // and the password file for Firebird 5 (see uusersstep.cpp). A problem
    // is a warning: the database's migration does not depend on it.
    virtual void RunUsersStep(TJobResult& job);
    bool UsersSelected() const;

    // The new database's databases.conf entry (see userverconfigstep.cpp):
    // worked out and written beside a published database, added to
    // ServerConfigFolder's file when one is given; what a check's migration
    // would need. Problems are warnings.
    void RunServerConfigStep(TJobResult& job);

    // Whether this job runs the verification: on in the settings, after a
    // backup/restore that read a database (a backup file has nothing to
    // compare with).
    bool VerificationSelected() const;

    // Deletes the half-made work file after a stop, retrying while another
    // process still holds it, and the gbak logs the job left empty.
    virtual void RemoveIncompleteOutput();
    // Deletes the gbak logs of this job that hold nothing (a tool stopped or
    // refused before writing a line), which would only puzzle the user.
    void RemoveEmptyGbakLogs();
    // Leaves the work file under its work name after a failure that came
    // after the restore, and says so.
    void KeepWorkFile(TJobResult& job);
    // Deletes a database file, retrying for about five seconds while a tool
    // that has just ended still holds it; logs removed + path at info
    // level, or failed + path as a warning. Nothing when there is no file.
    void RemoveDatabaseFile(const std::string& path, const std::string& removed, const std::string& failed);

    // Stores the stream's bytes and average speed into the job and logs them.
    void RecordTransfer(TJobResult& job, std::uint64_t bytes, double seconds);
    // The work file at the end of a job (see uworkfile.cpp): renamed onto the
    // output when publishable, otherwise removed, or kept in debug mode.
    bool PublishWorkFile(TJobResult& job);
    void DiscardWorkFile(TJobResult& job);
    // A work file of an earlier run that did not end (killed) goes first.
    bool RemoveStaleWorkFile(TJobResult& job);
    // The output's folder has next to no free space left.
    bool OutputDiskFull() const;

    // Renames the output through a temporary name so that it carries exactly
    // the letter case asked for, also on file systems that ignore case.
    void FixOutputNameCase();

    // The target gbak's arguments up to the log options: "-c", the restore
    // options, "-par" and the workers RestoreWorkers chose unless an option
    // names them, "-y" log, "-st" "TDRW".
    TToolCommand RestoreCommand(const std::string& restoreLog);

    // The internal scripts of this job: the catalogue, without the clean-up
    // script in a check run, whose work database goes away anyway.
    std::vector<TSystemScript> JobScripts() const;
    bool RunsScripts() const;

    // Of a check run (see ucheck.cpp): the work database in TempDir; the
    // objects that did not compile, read from the migration schema into the
    // job, logged and recorded as one error; deleting the work database.
    std::string CheckDatabasePath(const std::string& sourceFile) const;
    virtual bool ListFailedObjects(TJobResult& job);
    void RemoveCheckDatabase();
    // Of a check run: every table of the work database read as the data
    // verification reads the new database; a table that cannot be read is
    // an error.
    virtual bool ReadEveryTable(TJobResult& job);
    // Of a migration from a backup, which has no source to compare with:
    // the first row of every table read, computed columns included; a table
    // that cannot be read is an error.
    virtual bool ReadFirstRowOfEveryTable(TJobResult& job);
    // Runs a script of one or more statements per table on the new database;
    // each table whose statement failed is an error under errorTitle.
    bool RunTableReads(TJobResult& job, const std::string& fileName, const std::string& script,
                       const std::vector<TStatementLines>& lines, const TStringList& tables,
                       const std::string& failedWhat, const std::string& errorTitle);
    // Of a check run: the work database's tables as the restore made them,
    // read before the scripts, which are the tables a migration verifies.
    virtual bool ReadCheckCatalog(TJobResult& job);
    TCatalog CheckCatalog;

    // The objects the restore left out, from the target gbak's log (see
    // urestoreskips.cpp): recorded in the job as failed objects and errors.
    void RecordNotRestored(TJobResult& job, const std::string& restoreLog);
    // The original code of the triggers the restore left out, read from a
    // source database (a backup file has none to read) for the pending
    // script: trigger name -> its CREATE statement.
    void ReadNotRestoredCode(TJobResult& job);
    std::map<std::string, std::string> NotRestoredCode;

    // The pending script (see upendingscript.cpp): its path beside the
    // output; reading the failed objects' code before the clean-up script;
    // writing it at the end of the job, or removing an old one.
    std::string PendingScriptPath() const;
    void ReadPendingObjects(TJobResult& job, const std::string& summaryFile);
    bool WritePendingScript(TJobResult& job);

    // The migration schema in a database recompiled in place (see
    // umigschema.cpp). One left by an earlier run goes before this run
    // builds its own, with a log line; false, with the problem recorded,
    // when it cannot be removed.
    bool RemoveLeftoverMigrationSchema(TJobResult& job);
    // After a stop that waited for the objects to be whole again.
    void RemoveMigrationSchemaAfterStop(TJobResult& job);
    // What one removal found: objects there before, dropped, left after
    // (-1 when isql did not tell), and isql's error output.
    struct TSchemaRemoval {
        int Found = -1;
        int Removed = -1;
        int Left = -1;
        std::string Errors;
    };
    TSchemaRemoval DropMigrationSchema();

    // The internal scripts, one after the other (see uscriptrun.cpp).
    std::string ApplyScriptCharset(const std::string& text) const;
    // Puts the pending script's path, as an SQL text, where the stubs name it.
    std::string ApplyPendingScriptName(const std::string& text) const;
    // Fills in the number of objects per transaction of the scripts.
    std::string ApplyScriptBatchSize(const std::string& text) const;
    // Whether the scripts make every dependent object a stub (the setting).
    std::string ApplyStubStrategy(const std::string& text) const;
    std::string WriteScriptFile(const std::string& fileName, const std::string& text);
    // Writes a file into a folder of the job's temporary folder (made when
    // missing) and gives its path: the queries of the checks and
    // verifications, apart from the numbered folders of the scripts.
    std::string WriteJobFile(const std::string& folderName, const std::string& fileName, const std::string& text) const;
    void RunIsql(const TFirebirdInstall& install, const std::string& database, const std::string& scriptFile,
                 const std::string& user, const std::string& password, TCommandOutcome& outcome);
    // reportsObjects: the script's error markers stand for objects; with no
    // error block asked for, such a failure is not logged as the script's own.
    bool ReportScriptOutcome(const std::string& title, const TCommandOutcome& outcome, bool recordError,
                             TJobResult& job, bool reportsObjects = false);
    void DetectScriptCharset(const std::string& output);
    // Runs the query of the result rows next to the summary script's file
    // and stores them in the job; a failure is logged, the job goes on. With
    // withCodeProof the same isql run reads the recompiled code too, and its
    // outcome comes back for ProveCode; nothing comes back when the proof
    // has to read on its own.
    std::optional<TCommandOutcome> ReadResultRows(TJobResult& job, const std::string& summaryScript,
                                                  const std::string& summaryFile, bool withCodeProof);
    // Chooses the scripts' connection character set, reading the database's
    // default (and, when it is NONE, whether its code is plain ASCII) from
    // the source before anything runs, or from the new database; logs the
    // choice. False, with the reason recorded, when the job cannot go on.
    bool SelectIsqlCharset(TJobResult& job, bool onSource);
    // Reads every recompiled object's source back (a file beside the given
    // one) and compares it with the intended body; every difference is a job
    // error (see ucodeproof.cpp). Given the outcome of a run that has read
    // them already (ReadResultRows), it starts no isql of its own.
    bool ProveCode(TJobResult& job, const std::string& besideFile, const TCommandOutcome* read = nullptr);
    // Before any object is replaced: every object's original source, for the
    // proof to check that the texts in quotes came through unchanged.
    bool CaptureOriginalCode(TJobResult& job, const std::string& besideFile);
    std::map<std::pair<std::string, std::string>, std::string> OriginalCode;
    // (type, name) -> what the proof found wrong with the object's stored code.
    std::map<std::pair<std::string, std::string>, std::string> UnprovedCode;
    // Indexes the restore could not activate (see uinactiveindexes.cpp): the
    // restored database put online, and the indexes activated after the
    // scripts; one that still cannot be activated holds the database back.
    bool BringRestoredDatabaseOnline(TJobResult& job, const TStringList& indexes);
    bool ActivateInactiveIndexes(TJobResult& job);
    TStringList InactiveIndexes;
    // After the last script: an object that compiled but whose stored code
    // the proof found wrong is no "OK" of the per-object result.
    void MarkUnprovedObjects(TJobResult& job);

    // The privileges of the database before the first script, as the
    // restore made them, and after the last one the check that the new
    // database still holds every one; a missing one is a job error naming
    // it (see ugrantcheck.cpp).
    bool CapturePrivileges(TJobResult& job);
    virtual bool CheckPrivileges(TJobResult& job);
    // After the last script: every placeholder of a legacy function still in
    // the database, and every object calling one, made a failed object of
    // the per-object result (see uplaceholdercheck.cpp). A database that
    // cannot be read for them is held back.
    void CheckPlaceholders(TJobResult& job);
    // After the last script: each failed object of the per-object result
    // that is not a stub is said to keep its original definition, working or
    // not (see ukeptdefinitions.cpp); (type, name) -> that text.
    void NameKeptDefinitions(TJobResult& job);
    std::map<std::pair<std::string, std::string>, std::string> KeptDefinitions;
    // Runs the privileges query through isql into a file of the job's
    // verification folder; false, with the problem, when it could not be read.
    bool ReadPrivileges(const std::string& fileName, TPrivilegeSnapshot& snapshot, std::string& problem);
    std::vector<TPrivilege> PrivilegesBefore;
    // The types of every column, parameter and function result (see
    // utypecompare.cpp): read before the first script, as the restore made
    // them, and compared after the last one into the job's TypeChanges. A
    // failure to read them is a warning; the comparison never fails a job.
    void ReadSourceTypes(TJobResult& job);
    void CompareTypesWithSource(TJobResult& job);
    bool ReadTypeCatalog(TJobResult& job, const std::string& fileName, std::vector<TTypedItem>& items);
    std::vector<TTypedItem> SourceTypes;
    bool SourceTypesRead = false;

    // The application's statements of the setting app_sql prepared, never
    // executed, on the source with the legacy isql and on the new database
    // with the new one (see uappsqlstep.cpp); bad input and a failing isql
    // are warnings, never a failure of the job.
    void CheckAppSql(TJobResult& job);

    // Parallel workers the restore asks for (see urestoreworkers.h), logged
    // with the reason; the source's shape is read for it only where it
    // decides.
    TRestoreWorkersChoice RestoreWorkers();
    // The source's tables, indexes and foreign keys, read with the legacy
    // isql; nothing, with the problem, when it fails.
    std::optional<TRestoreShape> ReadRestoreShape(std::string& problem);

    // The isql run of one side of the verification over a script file.
    TToolCommand VerifyIsqlCommand(bool sourceSide, const std::string& scriptFile) const;
    // Runs such an isql, its output read as the UTF-8 it asks for, then
    // checks for a stop.
    void RunVerifyIsql(const TToolCommand& command, TCommandOutcome& outcome);
    // Writes the two scripts of a purpose and runs them, one on each side, at
    // once; with errorsInOutput isql writes its errors into the output, each
    // after the statement it belongs to.
    void RunVerifyPair(const std::string& purpose, const std::string& sourceScript, const std::string& targetScript,
                       TCommandOutcome& sourceOutcome, TCommandOutcome& targetOutcome, bool errorsInOutput = false);
    // Runs both sides' scripts at once; false, with the problem recorded,
    // when either isql reported an error.
    bool RunVerifyScripts(TJobResult& job, const std::string& purpose, const std::string& sourceScript,
                          const std::string& targetScript, std::string& sourceOutput, std::string& targetOutput);
    // The same for the data scripts, whose statements may fail table by
    // table: each side's failures are given back per table of the plan; an
    // error that belongs to no statement is recorded and makes it false.
    bool RunDataScripts(TJobResult& job, const TVerifyPlan& plan, std::string& sourceOutput, std::string& targetOutput,
                        TTableErrors& sourceErrors, TTableErrors& targetErrors);

    // Logs "<database>: <message>" at error level and records the message.
    void AddJobError(TJobResult& job, const std::string& message);

    // Forced writes of the work file (see uwritemode.cpp): off while the
    // steps after the restore run, when the restored header shows them on
    // and a step follows; never in place. On again before the work file is
    // published or kept: false, with the problem recorded as a job error
    // when publishing (the database is then kept, not published), or logged
    // as a warning when keeping it.
    void SwitchForcedWritesOff(TJobResult& job);
    bool SwitchForcedWritesBackOn(TJobResult& job, bool publishing);
    // gfix "-write" sync or async on the work file.
    TToolCommand WriteModeCommand(const std::string& mode) const;
    // The target's gfix with these switches, as the owner, on the new database.
    TToolCommand TargetGfixCommand(const TStringList& switches) const;
    // This job switched the work file's forced writes off and has not yet
    // switched them on again.
    bool ForcedWritesSwitchedOff = false;
};

// The files of an app_sql setting: separated by ";", blanks around them dropped.
TStringList AppSqlFiles(std::string_view setting);
// The statements of one application file, a trace log or plain SQL. Throws
// EAppSqlInput, naming the file, when it cannot be read, is empty or does
// not parse.
std::vector<TAppStatement> ReadAppSqlFile(const std::string& file, const std::string& codePage);

// Creates or truncates the file and writes the text's bytes.
void WriteTextFile(const std::string& path, const std::string& text);
// Whether a line of a gbak log reports an error.
bool IsGbakErrorLine(std::string_view line);
// What went wrong with a gfix run, or empty when it went well: gfix prints
// nothing on success.
std::string GfixProblem(const TCommandOutcome& outcome);
// Whether an isql run of an internal script counts as successful.
bool IsqlOutputOk(const TCommandOutcome& outcome);
// The statements of an isql run ran: its error output holds no failed
// statement, nothing but warnings (objects a script could not process are
// marked in its standard output instead).
bool IsqlStatementsRan(const TCommandOutcome& outcome);
// Every line and the whole text without trailing blanks and control
// characters, lines joined by CR LF.
std::string TidyText(std::string_view text);
// Of a script's report of objects (a title line per object, "Desativando
// …" or "Executando …", then its outcome), only the objects that failed,
// each with its title and its error, without the report's heading and the
// executor's own trace; lines that stand alone (an error of no object) as
// they are. Joined by CR LF.
std::string FailedReportEntries(std::string_view output);
// The legacy declarations the clean-up script says it dropped, in its order.
TStringList RemovedDeclarations(std::string_view output);

// The value after a label of a gstat header ("Page size", "Database
// dialect") and its tabs, up to the end of its line; empty when the label is
// not there. One blank continues the label ("Page" is not "Page size").
std::string HeaderField(std::string_view headerText, std::string_view label);

// The run of digits and dots after "ODS version" in a gstat header, or empty.
std::string ExtractOdsVersion(std::string_view headerText);

// The ODS of a database that a Firebird tool refused for its on-disk
// structure, as the tool's output names it ("11.2", or "11" from gstat);
// empty when the output tells of no such refusal.
std::string RefusedOdsVersion(std::string_view toolText);

// Why a database of that ODS cannot be recompiled in place by the target version.
std::string InPlaceOdsMessage(const std::string& ods, const std::string& targetVersion);
// Whether a gstat header's "Attributes" line holds "force write".
bool HeaderHasForcedWrites(std::string_view headerText);

// "hh:mm:ss", with "Nd " in front from one day on; seconds rounded half to even.
std::string FormatDuration(double seconds);
// The source path without its extension, followed by "_fb5.fdb".
std::string DefaultOutputName(const std::string& sourcePath);
// The path without the extension of its file-name part.
std::string RemoveFileExtension(const std::string& path);
// The file-name part: everything after the last path delimiter.
std::string ExtractFileName(const std::string& path);
// Whole file content, byte for byte. Throws std::runtime_error when it cannot be read.
std::string ReadTextFile(const std::string& path);

// The first line of a regular file (a link is not followed), without its
// line end; nothing when there is no such file or it cannot be read.
std::optional<std::string> ReadFirstLine(const std::string& path);

// "<output name>_pendentes.sql" beside the output.
std::string PendingScriptFile(const std::string& outputDatabase);

// Whether the file is a pending script this program wrote for that output.
bool IsPendingScriptOf(const std::string& path, const std::string& outputDatabase);
// Lines of a text, carriage returns removed; no empty entry for a final line feed.
TStringList SplitLines(std::string_view text);
// "-user", user. The password is carried beside the arguments, never among them,
// and only when it is not blank.
TToolCommand CredentialArgs(const std::string& user, const std::string& password);
void AddCredentials(TToolCommand& command, const std::string& user, const std::string& password);

}  // namespace vellup
