#pragma once

#include <string>

#include "engine/uusers.h"

namespace vellup {

class TFirebirdInstall;
class TMigLog;
class TProcessRunner;

// The database the users script is applied to: the alias of the security
// database that every Firebird 5 installation declares in its databases.conf.
inline constexpr const char* kSecurityDatabaseAlias = "security.db";

// The users the security database of the target installation holds for the
// mode's user manager (Srp, or Legacy_UserManager), read with its isql
// embedded as SYSDBA. False, with why, when it cannot be read. workFolder
// takes the query. Raises ECancelled when the runner was stopped.
bool ReadServerUsers(TUsersMode mode, const TFirebirdInstall& target, TProcessRunner& runner, TMigLog& log,
                     const std::string& workFolder, TStringList& names, std::string& error);

// Applies the users script of a run with the target installation's isql,
// embedded and as SYSDBA, to its security database: reads first which users
// are there (those are kept as they are: never changed, whatever the script
// holds), runs the script, then reads back which users are there. Fills
// Applied, ApplyResults, Kept and ApplyError, and logs one line per user
// (names only). The script and the password file are then rewritten with the
// users created alone. workFolder takes the reading queries. Raises
// ECancelled when the runner was stopped; any other problem ends in
// ApplyError or in the users' results.
void ApplyUsersScript(TUsersResult& users, const TFirebirdInstall& target, TProcessRunner& runner, TMigLog& log,
                      const std::string& workFolder);

}  // namespace vellup
