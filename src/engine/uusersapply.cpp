// Applying the users script of a run to the Firebird 5 security database and
// reading back which users it holds afterwards.
#include "engine/uusersapply.h"

#include <algorithm>
#include <filesystem>

#include "config/ulog.h"
#include "engine/umigrator.h"
#include "firebird/ufirebird.h"
#include "firebird/uprocess.h"

namespace vellup {

namespace fs = std::filesystem;

namespace {

std::string HexDecodeOrEmpty(std::string_view hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        const auto digit = [](char c) {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            return 0;
        };
        bytes += static_cast<char>(digit(hex[i]) * 16 + digit(hex[i + 1]));
    }
    return bytes;
}

// The users of the mode's user manager present in the security database.
std::string PresentUsersQuery(TUsersMode mode) {
    if (mode == TUsersMode::umLegacy) {
        return "set list on;\r\nselect hex_encode(trim(plg$user_name)) as u_nome from plg$view_users;\r\n";
    }
    return "set list on;\r\n"
           "select hex_encode(trim(sec$user_name)) as u_nome from sec$users where sec$plugin = 'Srp';\r\n";
}

TStringList PresentUsers(const std::string& output) {
    TStringList names;
    for (const std::string& rawLine : SplitLines(output)) {
        const std::string line = Trim(rawLine);
        if (!line.starts_with("U_NOME")) continue;
        names.push_back(HexDecodeOrEmpty(Trim(line.substr(6))));
    }
    return names;
}

// The last lines of a tool's error output, joined, for a message.
std::string ErrorText(const std::string& errorOutput) {
    TStringList lines;
    for (const std::string& line : SplitLines(errorOutput)) {
        if (!Trim(line).empty()) lines.push_back(Trim(line));
    }
    if (lines.size() > 6) lines.resize(6);
    return JoinStrings(lines, " ");
}

// Whether the list holds the name.
bool Holds(const TStringList& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The script and the password file keep only the users the script created:
// every password in them logs in, and none is for a user that is not there.
void KeepCreatedUsersInFiles(TUsersResult& users, TMigLog& log) {
    TStringList created;
    for (const TUserApplied& user : users.ApplyResults) {
        if (user.Created) created.push_back(user.Name);
    }
    const bool allCreated = std::all_of(users.ScriptNames.begin(), users.ScriptNames.end(),
                                        [&created](const std::string& name) { return Holds(created, name); });
    if (allCreated) return;
    try {
        if (created.empty()) {
            for (std::string* path : {&users.ScriptFile, &users.PasswordFile}) {
                std::error_code ignored;
                if (!path->empty()) fs::remove(Utf8Path(*path), ignored);
                path->clear();
            }
            users.ScriptNames.clear();
            users.ScriptLines.clear();
            log.Info("Usuários: nenhum usuário criado; o script e o arquivo de senhas foram apagados");
            return;
        }
        TStringList script = SplitLines(ReadTextFile(users.ScriptFile));
        TStringList names;
        std::vector<int> lines;
        int removed = 0;
        for (std::size_t i = 0; i < users.ScriptNames.size() && i < users.ScriptLines.size(); ++i) {
            const std::size_t at = static_cast<std::size_t>(users.ScriptLines[i] - 1 - removed);
            if (Holds(created, users.ScriptNames[i])) {
                names.push_back(users.ScriptNames[i]);
                lines.push_back(users.ScriptLines[i] - removed);
            } else if (at < script.size()) {
                script.erase(script.begin() + static_cast<std::ptrdiff_t>(at));
                ++removed;
            }
        }
        WritePrivateText(users.ScriptFile, JoinStrings(script, "\n") + "\n");
        users.ScriptNames = std::move(names);
        users.ScriptLines = std::move(lines);
        if (!users.PasswordFile.empty()) {
            std::string text;
            for (const std::string& line : SplitLines(ReadTextFile(users.PasswordFile))) {
                if (Holds(created, line.substr(0, line.find('\t')))) text += line + "\r\n";
            }
            WritePrivateText(users.PasswordFile, text);
        }
        log.Info("Usuários: o script e o arquivo de senhas ficaram só com os usuários criados");
    } catch (const std::exception& failure) {
        log.Warning(std::string("Usuários: o script e o arquivo de senhas não puderam ser regravados só com os "
                                "usuários criados: ") +
                    failure.what());
    }
}

}  // namespace

bool ReadServerUsers(TUsersMode mode, const TFirebirdInstall& target, TProcessRunner& runner, TMigLog& log,
                     const std::string& workFolder, TStringList& names, std::string& error) {
    names.clear();
    error.clear();
    const std::string queryFile = PathToUtf8(Utf8Path(workFolder) / "usuarios_conferir.sql");
    WriteTextFile(queryFile, PresentUsersQuery(mode));
    const TToolCommand check{
        {target.ToolPath("isql"), "-q", "-ch", "UTF8", "-i", queryFile, "-user", "SYSDBA", kSecurityDatabaseAlias}, ""};
    log.Debug("Command: " + MaskedCommandLine(check.Args));
    TCommandOutcome present;
    runner.Run(check, "utf8", present);
    std::error_code ignored;
    fs::remove(Utf8Path(queryFile), ignored);
    if (runner.IsCancelled()) throw ECancelled();
    if (present.ExitCode == 0 && Trim(present.ErrorOutput).empty()) {
        names = PresentUsers(present.Output);
        return true;
    }
    error = ErrorText(present.ErrorOutput);
    if (error.empty()) error = "o isql terminou com o código " + std::to_string(present.ExitCode);
    // A running SuperServer holds the security database for itself.
    if (ContainsText(error, "lock") || ContainsText(error, "I/O error") || ContainsText(error, "in use")) {
        error +=
            " (com o servidor Firebird 5 em execução a conexão embutida ao banco de segurança pode ser recusada: "
            "pare o serviço e aplique de novo, ou aplique o script pelo servidor)";
    }
    return false;
}

void ApplyUsersScript(TUsersResult& users, const TFirebirdInstall& target, TProcessRunner& runner, TMigLog& log,
                      const std::string& workFolder) {
    users.Applied = false;
    users.ApplyResults.clear();
    users.ApplyError.clear();
    const TUsersMode mode = UsersModeFromText(users.Mode);
    if (users.ScriptFile.empty() || !FileExists(users.ScriptFile)) {
        users.ApplyError = "o script de usuários não existe: " + users.ScriptFile;
        log.Warning("Usuários: " + users.ApplyError);
        return;
    }
    // Who is there before: those are never touched, whatever the script says.
    TStringList before;
    if (!ReadServerUsers(mode, target, runner, log, workFolder, before, users.ApplyError)) {
        log.Warning("Usuários: script não aplicado: " + users.ApplyError);
        return;
    }
    TCommandOutcome applied;
    const bool anyNew = std::any_of(users.ScriptNames.begin(), users.ScriptNames.end(),
                                    [&before](const std::string& name) { return !Holds(before, name); });
    if (anyNew) {
        log.Info(FormatText("Usuários: aplicando %s no Firebird %s (%s, isql embutido, como SYSDBA)",
                            {users.ScriptFile, target.VersionText(), kSecurityDatabaseAlias}));
        // The script holds passwords (or hashes): only its path goes on the command line.
        const TToolCommand apply{{target.ToolPath("isql"), "-q", "-ch", "UTF8", "-i", users.ScriptFile, "-user",
                                  "SYSDBA", kSecurityDatabaseAlias},
                                 ""};
        log.Debug("Command: " + MaskedCommandLine(apply.Args));
        runner.Run(apply, "utf8", applied);
        if (runner.IsCancelled()) throw ECancelled();
    }
    TStringList there;
    if (!ReadServerUsers(mode, target, runner, log, workFolder, there, users.ApplyError)) {
        if (!Trim(applied.ErrorOutput).empty()) users.ApplyError = ErrorText(applied.ErrorOutput);
        log.Warning("Usuários: script não aplicado: " + users.ApplyError);
        return;
    }

    const auto failures = FailedUserStatements(applied.ErrorOutput, users.ScriptLines);
    for (const std::string& name : users.Names) {
        TUserApplied result;
        result.Name = name;
        const auto inScript = std::find(users.ScriptNames.begin(), users.ScriptNames.end(), name);
        const std::size_t index = static_cast<std::size_t>(inScript - users.ScriptNames.begin());
        const auto failure =
            std::find_if(failures.begin(), failures.end(), [index](const auto& entry) { return entry.first == index; });
        if (Holds(users.Kept, name) || Holds(before, name)) {
            result.Kept = true;
        } else if (inScript == users.ScriptNames.end()) {
            result.Message = "não está no script de usuários";
        } else if (failure != failures.end()) {
            result.Message = failure->second;
        } else if (!Holds(there, name)) {
            result.Message = "não encontrado no banco de segurança depois do script";
        } else {
            result.Created = true;
        }
        if (result.Kept && !Holds(users.Kept, name)) users.Kept.push_back(name);
        if (result.Created || result.Kept) {
            log.Info("Usuário " + UserOutcomeText(result));
        } else {
            log.Warning("Usuário " + UserOutcomeText(result));
        }
        users.ApplyResults.push_back(std::move(result));
    }
    users.Applied = true;
    log.Info(FormatText("Usuários aplicados: %s criados, %s mantidos, %s com falha",
                        {std::to_string(users.CreatedCount()), std::to_string(users.KeptCount()),
                         std::to_string(users.FailedCount())}));
    KeepCreatedUsersInFiles(users, log);
}

}  // namespace vellup
