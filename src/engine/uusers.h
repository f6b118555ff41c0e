#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/ustrutil.h"

// The users of a Firebird 2.5 security database carried over to Firebird 5:
// reading them from a restored copy, the script that creates them on the new
// server, the password file, the server settings they need, and the result
// of applying the script. No text made here for a log, a report or a page
// ever holds a password or a password hash.
namespace vellup {

// How the users log in on Firebird 5.
enum class TUsersMode {
    umSrp,     // new random passwords, kept by the Srp user manager
    umLegacy,  // the 2.5 password hashes, kept for Legacy_UserManager / Legacy_Auth
};

// "srp" or "legacy" (the setting's text); anything else reads as srp.
TUsersMode UsersModeFromText(std::string_view text);
std::string UsersModeText(TUsersMode mode);

// One row of RDB$USERS.
struct TLegacyUser {
    std::string Name;
    std::optional<std::string> FirstName;
    std::optional<std::string> MiddleName;
    std::optional<std::string> LastName;
    std::optional<std::int32_t> Uid;
    std::optional<std::int32_t> Gid;
    // The stored 2.5 hash, as its bytes.
    std::string PasswordHash;
};

// The query run by the new isql on the restored copy: one list-mode record
// per user, every text hex-encoded so that no name or character set can
// break the reading.
std::string UsersReadQuery();

// The users in the isql output of UsersReadQuery, in its order. Texts that
// are not UTF-8 are read as WIN1252. Raises std::runtime_error when the
// output is not that query's.
std::vector<TLegacyUser> ParseUsersOutput(std::string_view output);

// Whether the user is SYSDBA, which is never carried over.
bool IsSysdba(const std::string& name);

// The user name as Firebird 5 SQL writes it: bare when it is an upper-case
// regular identifier that is no reserved word, otherwise between double
// quotes (doubled inside), which keeps its exact letters.
std::string QuotedUserName(const std::string& name);

// A string literal: between single quotes, doubled inside.
std::string SqlStringLiteral(const std::string& text);

// A new password of 20 characters from the system's secure random source;
// letters and digits that cannot be mistaken for each other.
std::string NewUserPassword();

// A script for the Firebird 5 security database and where each user's
// statement stands in it (line numbers from 1, in the order of the users).
struct TUsersScript {
    std::string Text;
    std::vector<int> UserLines;
};

// passwords: one per user (srp); empty for legacy. source: the security
// database the users came from, for the script's heading. Each user is
// created, never changed: a user the server has already makes its statement
// fail and keeps its password and data.
TUsersScript BuildUsersScript(const std::vector<TLegacyUser>& users, TUsersMode mode, const TStringList& passwords,
                              const std::string& source, const std::string& passwordFile);

// One line per user: the name, a tab and the password.
std::string PasswordFileText(const std::vector<TLegacyUser>& users, const TStringList& passwords);

// Where the run writes its users: beside the output, after its name.
std::string UsersScriptPath(const std::string& outputDatabase);
std::string UsersPasswordPath(const std::string& outputDatabase);

// The lines of firebird.conf the Firebird 5 server needs for the migrated users.
TStringList UsersAdvice(TUsersMode mode);

// Writes a file that holds passwords: readable by its owner only, under a
// work name renamed onto the path. Raises std::runtime_error with the reason.
void WritePrivateText(const std::string& path, const std::string& text);

// Whether the file is a users script this program wrote.
bool IsUsersScriptFile(const std::string& path);

// The outcome of a user that exists on the server already.
inline constexpr const char* kUserKeptText = "já existe no servidor: senha e dados mantidos";

// What came of one user when the script was applied.
struct TUserApplied {
    std::string Name;
    bool Created = false;
    std::string Message;  // Firebird's message when it failed
    // It existed on the server before: left as it was, not in the password file.
    bool Kept = false;
};

// The users step of a job, for the log, the result page and the report.
struct TUsersResult {
    bool Ran = false;
    std::string Mode;  // "srp" or "legacy"
    std::string SecurityDatabase;
    // Read from the 2.5 security database (SYSDBA left out): names only.
    bool Read = false;
    TStringList Names;
    // Users the Firebird 5 server has already (read before the files were
    // written): never changed, left out of the script and the password file.
    TStringList Kept;
    // The files written; empty when none was.
    std::string ScriptFile;
    std::string PasswordFile;
    // The users of the script, and the line of each one's statement in it.
    TStringList ScriptNames;
    std::vector<int> ScriptLines;
    // Why the users were not read or not written: a warning, never a failure of the job.
    std::string Warning;
    TStringList Advice;
    bool Applied = false;
    std::vector<TUserApplied> ApplyResults;
    // Applying could not run at all (isql missing, no connection): why.
    std::string ApplyError;

    int CreatedCount() const;
    int KeptCount() const;
    int FailedCount() const;
};

// "USUÁRIOS: 12 lidos do Firebird 2.5, script em <file>", or why there are none.
std::string UsersSummaryLine(const TUsersResult& users);

// The result page's block: the summary line, the names, the users kept, the
// password file, the advice and, once applied, each user's outcome.
TStringList UsersPageLines(const TUsersResult& users);

// "NAME: criado", "NAME: já existe no servidor: ...", "NAME: FALHOU: ...".
std::string UserOutcomeText(const TUserApplied& user);

// The users that an isql run over the script left out, from its error
// output: "After line N" of each failed statement, matched to the users'
// lines. Each entry is (index of the user, Firebird's message).
std::vector<std::pair<std::size_t, std::string>> FailedUserStatements(std::string_view errorOutput,
                                                                      const std::vector<int>& userLines);

}  // namespace vellup
