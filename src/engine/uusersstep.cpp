// The users step: the legacy gbak backs the 2.5 security database up into the
// new gbak, which restores a copy in the job's temporary folder; the new isql
// reads RDB$USERS there, and the script and the password file for Firebird 5
// are written beside the output. Nothing is applied unless asked for.
#include <algorithm>
#include <filesystem>

#include "config/uconfig.h"
#include "config/ulog.h"
#include "engine/umigrator.h"
#include "engine/uusersapply.h"
#include "firebird/ufirebird.h"
#include "platform/ufiles.h"

namespace vellup {

namespace fs = std::filesystem;

namespace {

// Removes the copy of the security database, which holds every password
// hash, on every way out, debug mode included.
class TSecurityCopy {
public:
    explicit TSecurityCopy(std::string path) : Path(std::move(path)) { Remove(); }
    ~TSecurityCopy() { Remove(); }
    TSecurityCopy(const TSecurityCopy&) = delete;
    TSecurityCopy& operator=(const TSecurityCopy&) = delete;
    const std::string Path;

private:
    void Remove() const {
        std::error_code ignored;
        fs::remove(Utf8Path(Path), ignored);
    }
};

std::string LastErrorLines(const TCommandOutcome& outcome) {
    TStringList lines;
    for (const std::string* text : {&outcome.ErrorOutput, &outcome.Output}) {
        for (const std::string& line : SplitLines(*text)) {
            if (!Trim(line).empty()) lines.push_back(Trim(line));
        }
        if (!lines.empty()) break;
    }
    if (lines.size() > 4) lines.erase(lines.begin(), lines.end() - 4);
    return JoinStrings(lines, " ");
}

}  // namespace

bool TMigrator::UsersSelected() const {
    return Settings.MigrateUsers && UsersStep && !CheckOnly;
}

void TMigrator::RunUsersStep(TJobResult& job) {
    Step("Usuários do Firebird 2.5");
    TUsersResult& users = job.Users;
    users = TUsersResult{};
    users.Ran = true;
    const TUsersMode mode = UsersModeFromText(Settings.UsersMode);
    users.Mode = UsersModeText(mode);
    users.SecurityDatabase = Trim(Settings.UsersDatabase).empty()
                                 ? PathToUtf8(Utf8Path(SourceInstall.RootDir) / "security2.fdb")
                                 : Trim(Settings.UsersDatabase);
    const auto warn = [&](const std::string& message) {
        users.Warning = message;
        Log.Warning(FormatText("%s: usuários: %s", {job.DatabaseName, message}));
    };
    try {
        if (!FileExists(users.SecurityDatabase)) {
            warn(FormatText("o banco de segurança do Firebird 2.5 não foi encontrado: %s", {users.SecurityDatabase}));
            return;
        }
        Log.Info(FormatText("%s: lendo os usuários de %s", {job.DatabaseName, users.SecurityDatabase}));

        // A 2.5 server refuses isql on its live security database; its
        // backup restores as an ordinary database the new isql can read.
        const TSecurityCopy copy(PathToUtf8(Utf8Path(TempDir) / "usuarios_2_5.fdb"));
        TToolCommand backup{{SourceInstall.ToolPath("gbak"), "-b", "-g", "-nod", users.SecurityDatabase, "stdout"}, ""};
        AddCredentials(backup, Settings.SysdbaUser, Settings.SysdbaPassword);
        TToolCommand restore{{TargetInstall.ToolPath("gbak"), "-c", "stdin", copy.Path}, ""};
        AddCredentials(restore, Settings.OwnerUser, Settings.OwnerPassword);
        Log.Debug("Command: " + MaskedCommandLine(backup.Args));
        Log.Debug("Command: " + MaskedCommandLine(restore.Args));
        TCommandOutcome backupOutcome;
        TCommandOutcome restoreOutcome;
        Runner.RunPiped(backup, restore, OutputCodePage, backupOutcome, restoreOutcome);
        CheckCancelled();
        if (backupOutcome.ExitCode != 0 || restoreOutcome.ExitCode != 0 || !PathExists(copy.Path)) {
            const bool backupFailed = backupOutcome.ExitCode != 0;
            warn(FormatText("não foi possível ler o banco de segurança %s (%s: %s)",
                            {users.SecurityDatabase, backupFailed ? "backup" : "restauração",
                             LastErrorLines(backupFailed ? backupOutcome : restoreOutcome)}));
            return;
        }

        const std::string queryFile = PathToUtf8(Utf8Path(TempDir) / "usuarios_ler.sql");
        WriteTextFile(queryFile, UsersReadQuery());
        TToolCommand read{{TargetInstall.ToolPath("isql"), "-q", "-ch", "UTF8", "-i", queryFile}, ""};
        AddCredentials(read, Settings.OwnerUser, Settings.OwnerPassword);
        read.Args.push_back(copy.Path);
        // Its output holds the password hashes: it is never logged.
        Log.Debug("Command: " + MaskedCommandLine(read.Args));
        TCommandOutcome readOutcome;
        Runner.Run(read, "utf8", readOutcome);
        CheckCancelled();
        if (readOutcome.ExitCode != 0 || !Trim(readOutcome.ErrorOutput).empty()) {
            warn(FormatText("não foi possível ler RDB$USERS de %s: %s",
                            {users.SecurityDatabase, LastErrorLines(readOutcome)}));
            return;
        }
        std::vector<TLegacyUser> read25 = ParseUsersOutput(readOutcome.Output);
        std::vector<TLegacyUser> carried;
        for (TLegacyUser& user : read25) {
            if (!IsSysdba(user.Name)) carried.push_back(std::move(user));
        }
        users.Read = true;
        for (const TLegacyUser& user : carried) users.Names.push_back(user.Name);
        Log.Info(FormatText("%s: %s usuário(s) lido(s) do Firebird 2.5 (SYSDBA não é migrado): %s",
                            {job.DatabaseName, std::to_string(carried.size()), JoinStrings(users.Names, ", ")}));
        if (carried.empty()) {
            warn("nenhum usuário além do SYSDBA no banco de segurança do Firebird 2.5");
            return;
        }
        // Without the new database nothing is written nor applied: no
        // password is handed out for a server the database is not on.
        if (!job.Published) {
            warn("script de usuários não gravado nem aplicado: o novo banco não foi publicado");
            if (ApplyUsers) users.ApplyError = "o novo banco não foi publicado: nenhum usuário foi criado nem alterado";
            return;
        }
        // Users the server has already are never changed: they stay out of
        // the script and the password file.
        bool applyNow = ApplyUsers;
        if (applyNow) {
            TStringList there;
            if (ReadServerUsers(mode, TargetInstall, Runner, Log, TempDir, there, users.ApplyError)) {
                std::vector<TLegacyUser> fresh;
                for (TLegacyUser& user : carried) {
                    if (std::find(there.begin(), there.end(), user.Name) == there.end()) {
                        fresh.push_back(std::move(user));
                    } else {
                        users.Kept.push_back(user.Name);
                        Log.Info(FormatText("%s: usuário %s: %s", {job.DatabaseName, user.Name, kUserKeptText}));
                    }
                }
                carried = std::move(fresh);
            } else {
                Log.Warning(FormatText("%s: usuários não aplicados: %s", {job.DatabaseName, users.ApplyError}));
                applyNow = false;
            }
        }
        if (carried.empty()) {
            // Every one of them is there: nothing to write, nothing to apply.
            Log.Info(
                FormatText("%s: todos os usuários já existem no servidor; nenhum arquivo gravado", {job.DatabaseName}));
            for (const std::string& name : users.Names) users.ApplyResults.push_back({name, false, "", true});
            users.Applied = true;
            return;
        }

        const std::string scriptFile = UsersScriptPath(OutputDatabase);
        const std::string passwordFile = UsersPasswordPath(OutputDatabase);
        if (mode == TUsersMode::umSrp && PathExists(passwordFile) && !ReplaceUserPasswords) {
            warn(
                FormatText("o arquivo de senhas %s já existe e não foi substituído; o script de usuários não foi "
                           "gravado (use --overwrite para gerar senhas novas)",
                           {passwordFile}));
            return;
        }
        TStringList passwords;
        if (mode == TUsersMode::umSrp) {
            for (std::size_t i = 0; i < carried.size(); ++i) passwords.push_back(NewUserPassword());
        } else {
            for (const TLegacyUser& user : carried) {
                if (user.PasswordHash.empty()) {
                    Log.Warning(
                        FormatText("%s: usuário %s sem senha no Firebird 2.5: não poderá entrar com Legacy_Auth",
                                   {job.DatabaseName, user.Name}));
                }
            }
        }
        const TUsersScript script = BuildUsersScript(carried, mode, passwords, users.SecurityDatabase, passwordFile);
        // The password file first: a script is never left with passwords that no file lists.
        if (mode == TUsersMode::umSrp) {
            WritePrivateText(passwordFile, PasswordFileText(carried, passwords));
            users.PasswordFile = passwordFile;
        }
        WritePrivateText(scriptFile, script.Text);
        users.ScriptFile = scriptFile;
        for (const TLegacyUser& user : carried) users.ScriptNames.push_back(user.Name);
        users.ScriptLines = script.UserLines;
        users.Advice = UsersAdvice(mode);
        Log.Info(FormatText("%s: script de usuários (%s) gravado em %s", {job.DatabaseName, users.Mode, scriptFile}));
        if (!users.PasswordFile.empty()) {
            Log.Info(FormatText("%s: senhas novas gravadas em %s (somente o dono pode ler)",
                                {job.DatabaseName, users.PasswordFile}));
        }
        for (const std::string& line : users.Advice) Log.Info(line);
        if (applyNow) ApplyUsersScript(users, TargetInstall, Runner, Log, TempDir);
    } catch (const ECancelled& stop) {
        // Once the new database is in place, a stop ends only this step: the
        // job's status describes the database on disk.
        if (!job.Published) throw;
        warn(
            FormatText("%s durante a etapa dos usuários, com o novo banco já publicado em %s: os usuários não foram "
                       "migrados por completo",
                       {stop.what(), OutputDatabase}));
    } catch (const std::exception& failure) {
        warn(failure.what());
    }
}

}  // namespace vellup
