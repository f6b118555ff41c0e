#include "support/utargetserver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/usystem.h"
#include "support/ufirebirdenv.h"

extern char** environ;

namespace vellup::test {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTargetRoot = "/var/cache/vellup/fb-target-root";
// Inside the root: the Debian packages' real programs (the /usr/bin ones are
// wrappers that set FIREBIRD themselves), and the server of setup-env.sh.
constexpr const char* kTargetPrograms = "/usr/lib/firebird/4.0/bin/";
constexpr const char* kTargetLibrary = "/usr/lib/x86_64-linux-gnu/firebird/4.0";
constexpr const char* kServerProgram = "/opt/vellup-fb-server/usr/lib/firebird/4.0/bin/firebird";

void WriteExecutable(const std::string& path, const std::string& text) {
    WriteFileBytes(path, text);
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
}

// A port nobody listens on now, on loopback.
int FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        if (fd >= 0) close(fd);
        throw std::runtime_error("no free port on loopback");
    }
    close(fd);
    return ntohs(address.sin_port);
}

bool Accepts(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
}

// The security tables that Firebird's own security.sql puts into every
// shipped security database, Legacy_UserManager's among them.
constexpr const char* kSecurityTables = R"(CREATE DOMAIN PLG$PASSWD AS VARBINARY(64);
CREATE DOMAIN PLG$ID AS INTEGER;
COMMIT;
CREATE TABLE PLG$USERS (
    PLG$USER_NAME SEC$USER_NAME NOT NULL PRIMARY KEY,
    PLG$GROUP_NAME SEC$USER_NAME,
    PLG$UID PLG$ID,
    PLG$GID PLG$ID,
    PLG$PASSWD PLG$PASSWD NOT NULL,
    PLG$COMMENT RDB$DESCRIPTION,
    PLG$FIRST_NAME SEC$NAME_PART,
    PLG$MIDDLE_NAME SEC$NAME_PART,
    PLG$LAST_NAME SEC$NAME_PART);
COMMIT;
CREATE VIEW PLG$VIEW_USERS (PLG$USER_NAME, PLG$GROUP_NAME, PLG$UID, PLG$GID, PLG$PASSWD,
        PLG$COMMENT, PLG$FIRST_NAME, PLG$MIDDLE_NAME, PLG$LAST_NAME) AS
    SELECT PLG$USER_NAME, PLG$GROUP_NAME, PLG$UID, PLG$GID, PLG$PASSWD,
        PLG$COMMENT, PLG$FIRST_NAME, PLG$MIDDLE_NAME, PLG$LAST_NAME
    FROM PLG$USERS
    WHERE CURRENT_USER = 'SYSDBA'
       OR CURRENT_ROLE = 'RDB$ADMIN'
       OR CURRENT_USER = PLG$USERS.PLG$USER_NAME;
GRANT ALL ON PLG$USERS to VIEW PLG$VIEW_USERS;
GRANT SELECT ON PLG$VIEW_USERS to PUBLIC;
GRANT UPDATE(PLG$PASSWD, PLG$GROUP_NAME, PLG$UID, PLG$GID, PLG$FIRST_NAME, PLG$MIDDLE_NAME, PLG$LAST_NAME)
    ON PLG$VIEW_USERS TO PUBLIC;
COMMIT;
)";

// A Firebird installation run as it is instead of the environment's 4.0 in
// its root: the tree a Firebird 5 built from its source installs
// (tests/firebird/firebird5-base.sh); empty when not set.
std::string NativeInstall() {
    return platform::GetEnvVar("VELLUP_TARGET_SERVER_INSTALL").value_or("");
}

}  // namespace

bool TTargetServer::ServerAvailable() {
    std::error_code error;
    const std::string native = NativeInstall();
    if (!native.empty()) return fs::is_regular_file(native + "/bin/firebird", error);
    return fs::is_regular_file(std::string(kTargetRoot) + kServerProgram, error);
}

TTargetServer::TTargetServer(const std::string& firebirdBase) {
    const std::string& dir = FDir.Path();
    FRoot = dir + "/fbroot";
    FLock = dir + "/lock";
    FSecurity = dir + "/security.fdb";
    FBase = dir + "/base";
    fs::create_directories(FRoot);
    fs::create_directories(FLock);
    fs::permissions(dir, fs::perms::all);
    fs::permissions(FLock, fs::perms::all);
    // Copies, not links: the engine refuses a plugin whose path is not its own.
    FNative = NativeInstall();
    const std::string& native = FNative;
    if (native.empty()) {
        for (const char* entry : {"plugins", "intl", "lib", "firebird.msg"}) {
            fs::copy(std::string(kTargetRoot) + kTargetLibrary + "/" + entry, FRoot + "/" + entry,
                     fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        }
        fs::copy_file(std::string(kTargetRoot) + "/etc/firebird/4.0/plugins.conf", FRoot + "/plugins.conf");
    } else {
        for (const char* entry : {"bin", "plugins", "intl", "lib", "tzdata", "firebird.msg", "plugins.conf"}) {
            fs::copy(native + "/" + entry, FRoot + "/" + entry,
                     fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        }
    }
    FPort = FreePort();
    WriteFileBytes(FRoot + "/firebird.conf", "SecurityDatabase = " + FSecurity +
                                                 "\nAuthServer = Srp256, Srp, Legacy_Auth"
                                                 "\nAuthClient = Srp256, Srp, Legacy_Auth"
                                                 "\nUserManager = Srp, Legacy_UserManager"
                                                 "\nWireCrypt = Enabled"
                                                 "\nRemoteBindAddress = 127.0.0.1"
                                                 "\nRemoteServicePort = " +
                                                 std::to_string(FPort) + "\n");
    WriteFileBytes(DatabasesConf(), "security.db = " + FSecurity + "\n");

    // The base folder: the environment's 2.5 tools, and target launchers
    // that use this installation.
    fs::create_directories(FBase + "/FB/25W");
    fs::create_directories(FBase + "/FB/50W");
    fs::create_symlink(firebirdBase + "/FB/25W/bin", FBase + "/FB/25W/bin");
    const std::pair<const char*, const char*> tools[] = {
        {"gbak", "gbak"}, {"gfix", "gfix"}, {"gstat", "fbstat"}, {"isql", "isql-fb"}};
    for (const auto& [tool, program] : tools) {
        // By path, as the environment's own launchers: nothing searched along PATH at every start.
        const std::string command = native.empty() ? std::string("/usr/sbin/chroot ") + kTargetRoot + " " +
                                                         kTargetPrograms + program
                                                   : "LD_LIBRARY_PATH=" + FRoot + "/lib " + FRoot + "/bin/" + tool;
        WriteExecutable(TargetProgram(tool), "#!/bin/sh\nexec /usr/bin/env FIREBIRD=" + FRoot +
                                                 " FIREBIRD_LOCK=" + FLock + " " + command + " \"$@\"\n");
    }

    // The security database, as an installation ships it: the security
    // tables and a SYSDBA.
    WriteFileBytes(dir + "/create.sql", "create database '" + FSecurity + "' user 'SYSDBA';\n");
    RunIsqlScript(TargetProgram("isql"), dir + "/create.sql", "");
    WriteFileBytes(dir + "/tables.sql", std::string(kSecurityTables) + "CREATE USER SYSDBA PASSWORD '" +
                                            kServerSysdbaPassword + "' USING PLUGIN Srp;\nCOMMIT;\n");
    RunIsqlScript(TargetProgram("isql"), dir + "/tables.sql", FSecurity);
}

TTargetServer::~TTargetServer() {
    StopServer();
}

std::string TTargetServer::TargetProgram(const std::string& name) const {
    return FBase + "/FB/50W/" + name;
}

std::string TTargetServer::SecuritySql(const std::string& sql) const {
    const std::string file = FDir.File("query.sql");
    WriteFileBytes(file, "set list on;\n" + sql + "\n");
    return RunIsqlScript(TargetProgram("isql"), file, FSecurity);
}

void TTargetServer::StartServer() {
    if (FServerPid > 0) return;
    const std::vector<std::string> args =
        FNative.empty()
            ? std::vector<std::string>{"/usr/sbin/chroot", kTargetRoot, "/usr/bin/env", "FIREBIRD=" + FRoot,
                                       "FIREBIRD_LOCK=" + FLock, kServerProgram}
            : std::vector<std::string>{"/usr/bin/env", "FIREBIRD=" + FRoot, "FIREBIRD_LOCK=" + FLock,
                                       "LD_LIBRARY_PATH=" + FRoot + "/lib", FRoot + "/bin/firebird"};
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        throw std::runtime_error("the Firebird server could not be started");
    }
    FServerPid = pid;
    // The sign that it is up: it accepts a connection on its port.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!Accepts(FPort)) {
        int status = 0;
        if (waitpid(FServerPid, &status, WNOHANG) == FServerPid) {
            FServerPid = -1;
            throw std::runtime_error("the Firebird server ended at its start");
        }
        if (std::chrono::steady_clock::now() > deadline) {
            StopServer();
            throw std::runtime_error("the Firebird server never accepted a connection");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

void TTargetServer::StopServer() {
    if (FServerPid <= 0) return;
    kill(FServerPid, SIGTERM);
    int status = 0;
    waitpid(FServerPid, &status, 0);
    FServerPid = -1;
}

std::string TTargetServer::Remote(const std::string& pathOrAlias) const {
    return "127.0.0.1/" + std::to_string(FPort) + ":" + pathOrAlias;
}

}  // namespace vellup::test
