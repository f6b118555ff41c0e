#pragma once

#include <optional>
#include <string>

#include "common/ustrutil.h"
#include "firebird/uprocess.h"
#include "support/utargetserver.h"
#include "support/utestsupport.h"

// The users of a Firebird 2.5 security database meet a Firebird server here:
// a server of the test's own (TTargetServer) whose base folder's FB/25W also
// holds a 2.5 security database restored from the genuine 2.5.9 fixture.
namespace vellup::test {

// The backup of a genuine 2.5.9 security database, in tests/firebird/fixtures:
// users ANA (senha1), JOAO (joao2025; João Conceição, uid 1001, gid 100),
// VENDAS_01 (v3nd4s), OPERADOR (op; uid 2000) and SYSDBA (masterkey).
std::string SecurityFixtureBackup();

class TUsersFirebird {
public:
    // Builds everything; throws std::runtime_error with the tools' messages.
    // extraUsersSql: statements run on the restored 2.5 security database
    // (through the legacy isql, UTF8) to add users.
    TUsersFirebird(const std::string& firebirdBase, const std::string& extraUsersSql);
    TUsersFirebird(const TUsersFirebird&) = delete;
    TUsersFirebird& operator=(const TUsersFirebird&) = delete;

    const std::string& Base() const { return FServer.Base(); }
    std::string SecurityDatabase25() const;
    const std::string& Folder() const { return FServer.Folder(); }
    // The installation folder: firebird.conf and databases.conf of the server.
    const std::string& Root() const { return FServer.Root(); }
    // A database of the test's own, named in no databases.conf entry.
    const std::string& AppDatabase() const { return FAppDatabase; }

    // Runs SQL ("set list on") on the target's security database, embedded
    // as SYSDBA; throws when a statement fails.
    std::string SecuritySql(const std::string& sql) const { return FServer.SecuritySql(sql); }

    // Whether the server program of setup-env.sh is there.
    static bool ServerAvailable() { return TTargetServer::ServerAvailable(); }
    // Starts the server on 127.0.0.1 with a port of its own and returns once
    // it accepts connections; throws when it ends first or never does.
    void StartServer() { FServer.StartServer(); }
    void StopServer() { FServer.StopServer(); }

    // Logs into a database of the test's over the loopback server as the
    // user (its name as typed for isql: quoted to keep its letters) with the
    // password, which travels in the tool's environment. The method of the
    // session (Srp256, Legacy_Auth, ...), or nothing, with Firebird's message.
    std::optional<std::string> Login(const std::string& user, const std::string& password, std::string& error) const;

    // Runs SQL on a database (an alias or a path) over the loopback server as
    // SYSDBA; isql's output and error output, whatever they hold.
    TCommandOutcome ServerSql(const std::string& database, const std::string& sql) const;

private:
    TTargetServer FServer;
    std::string FAppDatabase;
};

}  // namespace vellup::test
