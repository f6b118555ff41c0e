#pragma once

#include <string>

#include "support/utestsupport.h"

// A Firebird server of the test's own: a target installation built on the
// test environment's Firebird 4.0 (its real programs, pointed by FIREBIRD at
// a folder with a firebird.conf, a databases.conf and a security database of
// the test's own, holding SYSDBA with kServerSysdbaPassword), its server
// started on 127.0.0.1 with a port of its own, and a base folder whose FB/25W
// links to the environment's 2.5 tools and whose FB/50W launchers use that
// installation, so that what the program restores there the server can open.
// With VELLUP_TARGET_SERVER_INSTALL naming a Firebird installation tree (a
// Firebird 5 built by tests/firebird/firebird5-base.sh), that one is used,
// run as it is, instead of the environment's 4.0.
namespace vellup::test {

inline constexpr const char* kServerSysdbaPassword = "masterkey";

class TTargetServer {
public:
    // Builds everything but starts no server; throws std::runtime_error with
    // the tools' messages.
    explicit TTargetServer(const std::string& firebirdBase);
    // Stops the server when it runs.
    ~TTargetServer();
    TTargetServer(const TTargetServer&) = delete;
    TTargetServer& operator=(const TTargetServer&) = delete;

    // Whether the server program of setup-env.sh is there.
    static bool ServerAvailable();

    // The base folder for the program (--base).
    const std::string& Base() const { return FBase; }
    // The test's own folder; everything above lives in it.
    const std::string& Folder() const { return FDir.Path(); }
    // The folder FIREBIRD names: firebird.conf, databases.conf, plugins.
    const std::string& Root() const { return FRoot; }
    std::string DatabasesConf() const { return FRoot + "/databases.conf"; }
    // A target tool through its launcher (FB/50W/<name>).
    std::string TargetProgram(const std::string& name) const;

    // Runs SQL ("set list on") on the security database, embedded as
    // SYSDBA; throws when a statement fails.
    std::string SecuritySql(const std::string& sql) const;

    // Starts the server and returns once it accepts connections; throws when
    // it ends first or never does.
    void StartServer();
    void StopServer();

    // "127.0.0.1/<port>:<path or alias>": a database through the server.
    std::string Remote(const std::string& pathOrAlias) const;

private:
    TTempDir FDir;
    std::string FNative;  // the installation run as it is; empty: the 4.0 in its root
    std::string FBase;
    std::string FRoot;
    std::string FLock;
    std::string FSecurity;
    int FPort = 0;
    int FServerPid = -1;
};

}  // namespace vellup::test
