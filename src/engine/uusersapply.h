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

// Applies the users script of a run with the target installation's isql,
// embedded and as SYSDBA, to its security database, then reads back which
// users are there. Fills Applied, ApplyResults and ApplyError, and logs one
// line per user (names only). workFolder takes the reading query. Raises
// ECancelled when the runner was stopped; any other problem ends in
// ApplyError or in the users' results.
void ApplyUsersScript(TUsersResult& users, const TFirebirdInstall& target, TProcessRunner& runner, TMigLog& log,
                      const std::string& workFolder);

}  // namespace vellup
