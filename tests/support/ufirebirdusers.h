#pragma once

#include <optional>
#include <string>

#include "common/ustrutil.h"
#include "firebird/uprocess.h"
#include "support/utestsupport.h"

// The users of a Firebird 2.5 security database meet a Firebird server here:
// a target installation of the test's own, built on the test environment's
// Firebird 4.0 (its real programs, pointed by FIREBIRD at a folder with a
// configuration, a databases.conf and a security database of the test's own),
// with its server started on loopback for login proofs, and a base folder
// whose FB/25W holds a 2.5 security database restored from the genuine 2.5.9
// fixture and whose FB/50W launchers use that installation.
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
    // Stops the server when it runs.
    ~TUsersFirebird();
    TUsersFirebird(const TUsersFirebird&) = delete;
    TUsersFirebird& operator=(const TUsersFirebird&) = delete;

    const std::string& Base() const { return FBase; }
    std::string SecurityDatabase25() const;
    const std::string& Folder() const { return FDir.Path(); }
    // The installation folder: firebird.conf and databases.conf of the server.
    const std::string& Root() const { return FRoot; }
    // A database of the test's own, named in no databases.conf entry.
    const std::string& AppDatabase() const { return FAppDatabase; }

    // Runs SQL ("set list on") on the target's security database, embedded
    // as SYSDBA; throws when a statement fails.
    std::string SecuritySql(const std::string& sql) const;

    // Whether the server program of setup-env.sh is there.
    static bool ServerAvailable();
    // Starts the server on 127.0.0.1 with a port of its own and returns once
    // it accepts connections; throws when it ends first or never does.
    void StartServer();
    void StopServer();

    // Logs into a database of the test's over the loopback server as the
    // user (its name as typed for isql: quoted to keep its letters) with the
    // password, which travels in the tool's environment. The method of the
    // session (Srp256, Legacy_Auth, ...), or nothing, with Firebird's message.
    std::optional<std::string> Login(const std::string& user, const std::string& password, std::string& error) const;

    // Runs SQL on a database (an alias or a path) over the loopback server as
    // SYSDBA; isql's output and error output, whatever they hold.
    TCommandOutcome ServerSql(const std::string& database, const std::string& sql) const;

private:
    std::string TargetProgram(const std::string& name) const;

    TTempDir FDir;
    std::string FBase;
    std::string FRoot;       // the installation folder FIREBIRD names
    std::string FLock;
    std::string FSecurity;
    std::string FAppDatabase;
    int FPort = 0;
    int FServerPid = -1;
};

}  // namespace vellup::test
