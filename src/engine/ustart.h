#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/uconfig.h"
#include "platform/ufiles.h"

namespace vellup {

// The folder holding "FB": the program's own folder when it has one, else
// its parent when that has one, else the program's folder. No trailing
// separator (a root stays as it is).
std::string DefaultBaseFolder(const std::string& executableFolder);

// The path without trailing separators; a root stays as it is.
std::string WithoutTrailingDelimiter(const std::string& path);

// The questions a start may have to ask before the run begins.
enum class TStartQuestion {
    sqOverwriteOutput,         // the output database exists already
    sqNoRecompile,             // the objects will not be recompiled
    sqOverwriteUserPasswords,  // the password file of the migrated users exists already
    sqOverwriteForeignFile,    // a file the run writes beside the output exists and is not an earlier one of ours
};

// What a start check found: either the paths the run uses, or why it does not start.
struct TStartCheck {
    bool Ok = false;
    // The message of a failed check; empty when a question was declined.
    std::string Error;
    std::string Base;
    // Empty for a recompilation in place.
    std::string Source;
    // The database the run writes; for a recompilation in place the chosen database.
    std::string Output;
    // The configuration key whose value failed the check; empty for other checks.
    std::string ErrorKey;
    // The failed check is about this source (missing, or its own output).
    bool SourceProblem = false;
    // The output name was proposed because none was given.
    bool OutputProposed = false;
    // The users' password file exists and may be replaced (the question was answered yes).
    bool ReplaceUserPasswords = false;
    // The file of the question sqOverwriteForeignFile.
    std::string ForeignFile;
};

// The checks that come before a run, in their order, with their messages:
// something to do, a known target version, the base folder, the source
// database, the output name (proposed when empty; not the source), free
// space for the new database and the scripts, an output that exists (asks
// sqOverwriteOutput), the run without recompilation (asks sqNoRecompile) and,
// with migrate_users in srp mode, a password file of the users that exists
// (asks sqOverwriteUserPasswords), and a file the run writes beside the
// output (pending script, users script, databases.conf entry) that exists
// and is not an earlier one of this program for that output (asks
// sqOverwriteForeignFile, once per file). A question answered false ends the check
// without an error message; confirm also gets the check so far, with the output name. Paths are taken as given; base
// without trailing separators.
// For a check run (checkOnly) backup and restore must be on, and the checks
// and questions about the output and about recompiling are left out: a check
// writes no output and always recompiles. Output stays empty then.
TStartCheck CheckStart(const TSettings& settings, const std::string& base, const std::string& source,
                       const std::string& output,
                       const std::function<bool(TStartQuestion, const TStartCheck&)>& confirm, bool checkOnly = false);

// Takes the lock that keeps a second run from using the same base folder
// (its log and its configuration) for as long as the returned object lives.
// Nothing, with the message for the user, when another run holds it.
std::unique_ptr<platform::TFileLock> LockBaseFolder(const std::string& base, std::string& error);

// Takes the locks that keep a second run, from any base folder, from using
// the source or the output of one of the jobs while the locks live. False,
// with the message for the user (naming the database and the process that
// holds it) and no lock kept, when another run holds one.
bool LockDatabases(const std::vector<TStartCheck>& jobs, std::vector<std::unique_ptr<platform::TFileLock>>& locks,
                   std::string& error);

}  // namespace vellup
