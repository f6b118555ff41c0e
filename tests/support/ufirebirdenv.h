#pragma once

#include <string>

#include "common/ustrutil.h"
#include "engine/umigrator.h"
#include "firebird/uprocess.h"

// The Firebird test environment made by tests/firebird/setup-env.sh: a base
// folder with FB/25W/bin and FB/50W launchers of the real Firebird tools, and
// the legacy database generator built on them.
namespace vellup::test {

inline constexpr const char* kSetupScript = "tests/firebird/setup-env.sh";

// The base folder (VELLUP_FB_BASE, or the script's default folder). Empty,
// with a failure naming the script recorded in the running test, when the
// environment is not there.
std::string FirebirdBaseFolder();

// Fails the calling test when the environment is missing.
#define VELLUP_REQUIRE_FIREBIRD()                                 \
    do {                                                          \
        if (::vellup::test::FirebirdBaseFolder().empty()) return; \
    } while (false)

std::string LegacyTool(const std::string& name);  // FB/25W/bin/<name>
std::string TargetTool(const std::string& name);  // FB/50W/<name>

// Creates a dialect-1 database the way a 2.5 database looks, with the given
// default character set, then runs the named files of tests/firebird/fixtures
// in order. Throws std::runtime_error with isql's messages when a statement fails.
void CreateLegacyDatabase(const std::string& path, const std::string& charset, const TStringList& fixtures);

// The same in the given SQL dialect (1 or 3): a dialect-3 legacy database can
// hold names that only quoted identifiers allow.
void CreateLegacyDatabase(const std::string& path, const std::string& charset, const TStringList& fixtures,
                          int dialect);

// Adds roughly the given number of megabytes of rows to the table BULK of a
// legacy database (created on first use).
void AddLegacyBulkData(const std::string& path, int megabytes);

// Runs an isql script file (UTF8) embedded as SYSDBA against a database, or
// with no database for a script that creates one; throws with isql's
// messages when a statement failed.
std::string RunIsqlScript(const std::string& isql, const std::string& scriptFile, const std::string& database);

// Runs SQL through the legacy or the target isql against a database, in list
// mode; throws when a statement fails.
std::string LegacySql(const std::string& database, const std::string& sql);
std::string TargetSql(const std::string& database, const std::string& sql);

// Restores a legacy database into a new target database through the two gbak
// tools joined by a pipe (no checks beyond the exit codes); throws on failure.
void RestoreLegacyToTarget(const std::string& legacyDatabase, const std::string& targetDatabase);

// Runs a whole script text (isql syntax) through the target isql against a
// database and returns the outcome, whatever it is.
TCommandOutcome RunTargetScript(const std::string& database, const std::string& scriptText);

// Runs the same queries over the objects of the fixture objects.sql (a
// procedure chain, the mutual pair, a function, a package, a view on a view,
// and, with withExternalFunctions, a procedure calling an external function
// of udf.sql) on the legacy source and on the migrated database, and checks
// that the values are the same.
void ExpectSameObjectValues(const std::string& legacyDatabase, const std::string& targetDatabase,
                            bool withExternalFunctions);

// Runs one job of the engine over the test environment's installations, with
// the log in logFile and a temporary folder of its own removed afterwards; a
// check run when check is set.
std::unique_ptr<TJobResult> RunJob(const std::string& base, const TSettings& settings, const std::string& source,
                                   const std::string& output, bool check, const std::string& logFile);

// The value of the first column named so in "set list on" output, or empty.
std::string ListValue(const std::string& listOutput, const std::string& column);

// Child processes of this process that still exist (running or not yet
// reaped). The launchers exec the tools, so a tool is a direct child.
int ChildProcessCount();

}  // namespace vellup::test
