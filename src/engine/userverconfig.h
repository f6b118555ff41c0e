#pragma once

#include <string>

#include "common/ustrutil.h"
#include "engine/utypechanges.h"

// The new database's entry in the databases.conf of the Firebird 5 server:
// an alias, its path and the DataTypeCompatibility that lets Firebird 2.5 and
// 3.0 clients read the types they do not know. Worked out for every
// published database, shown, written beside it, and added to a server's
// file when asked.
namespace vellup {

// What came of adding the entry to a server's databases.conf.
enum class TServerConfigApply {
    saNotAsked,
    saApplied,       // added; the file before it kept beside it
    saAlreadyThere,  // the alias names the database with that compatibility already
    saRefused,       // nothing changed: ApplyMessage says why
};

struct TServerConfigResult {
    // The entry was worked out: a published database, or what a check's
    // migration would need (Prospective: nothing is written for it).
    bool Ran = false;
    bool Prospective = false;
    std::string Alias;
    // The database's absolute path.
    std::string Database;
    // "2.5", "3.0", or empty for none.
    std::string Compatibility;
    // The entry's lines as shown; empty when the path cannot stand in the file.
    TStringList Entry;
    // <output name>_databases.conf beside the database; empty when not written.
    std::string EntryFile;
    // Why there is no entry or no file.
    std::string Warning;

    TServerConfigApply Apply = TServerConfigApply::saNotAsked;
    // <folder>/databases.conf
    std::string ConfFile;
    // The copy of the file as it was before the entry was added.
    std::string BackupFile;
    // What happened, one sentence.
    std::string ApplyMessage;

    // The entry is in force on that server: added now, or there already.
    bool InForce() const {
        return Apply == TServerConfigApply::saApplied || Apply == TServerConfigApply::saAlreadyThere;
    }
};

// "applied", "already_there", "refused" (empty when not asked).
std::string ServerConfigApplyText(TServerConfigApply apply);

// The entry of a database (its absolute path) with a compatibility.
TServerConfigResult ServerConfigFor(const std::string& database, const std::string& compatibility);

// <output name>_databases.conf beside the database.
std::string ServerConfigEntryPath(const std::string& database);

// Whether the file is an entry file this program wrote.
bool IsServerConfigEntryFile(const std::string& path);

// Writes the entry, with a heading that says where it goes, to EntryFile's
// place in the system's encoding (the server's); an earlier one is replaced.
// Raises std::runtime_error with the reason.
void WriteServerConfigEntry(TServerConfigResult& config);

// Why the folder's databases.conf cannot take an entry at all (no such
// folder or file, a link, not a regular file, read-only); empty when it can.
std::string ServerConfigFolderProblem(const std::string& folder);

// Adds the entry to <folder>/databases.conf, keeping every byte the file
// holds and a copy of it beside it, or says why not; fills Apply, ConfFile,
// BackupFile and ApplyMessage. One application at a time in the process.
void ApplyServerConfig(TServerConfigResult& config, const std::string& folder);

// "ATENÇÃO: N colunas com tipos que clientes Firebird 2.5/3.0 não leem: ...",
// when the types of the new database need the entry and it is not in force
// on a server; empty otherwise.
std::string LegacyTypesWarning(const TServerConfigResult& config, const TTypeComparison& types);

// The result page's block: the warning line, the entry, what it does, and
// what came of applying it.
TStringList ServerConfigPageLines(const TServerConfigResult& config, const TTypeComparison& types);

}  // namespace vellup
