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

}  // namespace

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
    log.Info(FormatText("Usuários: aplicando %s no Firebird %s (%s, isql embutido, como SYSDBA)",
                        {users.ScriptFile, target.VersionText(), kSecurityDatabaseAlias}));
    // The script holds passwords (or hashes): only its path goes on the command line.
    const TToolCommand apply{{target.ToolPath("isql"), "-q", "-ch", "UTF8", "-i", users.ScriptFile, "-user", "SYSDBA",
                              kSecurityDatabaseAlias},
                             ""};
    log.Debug("Command: " + MaskedCommandLine(apply.Args));
    TCommandOutcome applied;
    runner.Run(apply, "utf8", applied);
    if (runner.IsCancelled()) throw ECancelled();

    const std::string queryFile = PathToUtf8(Utf8Path(workFolder) / "usuarios_conferir.sql");
    WriteTextFile(queryFile, PresentUsersQuery(mode));
    const TToolCommand check{
        {target.ToolPath("isql"), "-q", "-ch", "UTF8", "-i", queryFile, "-user", "SYSDBA", kSecurityDatabaseAlias},
        ""};
    log.Debug("Command: " + MaskedCommandLine(check.Args));
    TCommandOutcome present;
    runner.Run(check, "utf8", present);
    std::error_code ignored;
    fs::remove(Utf8Path(queryFile), ignored);
    if (runner.IsCancelled()) throw ECancelled();
    if (present.ExitCode != 0 || !Trim(present.ErrorOutput).empty()) {
        // Nothing can be told of a security database that cannot be opened.
        users.ApplyError = ErrorText(Trim(applied.ErrorOutput).empty() ? present.ErrorOutput : applied.ErrorOutput);
        if (users.ApplyError.empty()) users.ApplyError = "o isql terminou com o código " + std::to_string(present.ExitCode);
        // A running SuperServer holds the security database for itself.
        if (ContainsText(users.ApplyError, "lock") || ContainsText(users.ApplyError, "I/O error") ||
            ContainsText(users.ApplyError, "in use")) {
            users.ApplyError +=
                " (com o servidor Firebird 5 em execução a conexão embutida ao banco de segurança pode ser recusada: "
                "pare o serviço e aplique de novo, ou aplique o script pelo servidor)";
        }
        log.Warning("Usuários: script não aplicado: " + users.ApplyError);
        return;
    }

    const TStringList there = PresentUsers(present.Output);
    const auto failures = FailedUserStatements(applied.ErrorOutput, users.ScriptLines);
    for (std::size_t i = 0; i < users.Names.size(); ++i) {
        TUserApplied result;
        result.Name = users.Names[i];
        const auto failure = std::find_if(failures.begin(), failures.end(), [i](const auto& entry) { return entry.first == i; });
        if (failure != failures.end()) {
            result.Message = failure->second;
        } else if (std::find(there.begin(), there.end(), result.Name) == there.end()) {
            result.Message = "não encontrado no banco de segurança depois do script";
        } else {
            result.Created = true;
        }
        if (result.Created) {
            log.Info("Usuário " + result.Name + ": criado");
        } else {
            log.Warning("Usuário " + result.Name + ": FALHOU: " + result.Message);
        }
        users.ApplyResults.push_back(std::move(result));
    }
    users.Applied = true;
    log.Info(FormatText("Usuários aplicados: %s criados, %s com falha",
                        {std::to_string(users.CreatedCount()),
                         std::to_string(users.ApplyResults.size() - static_cast<std::size_t>(users.CreatedCount()))}));
}

}  // namespace vellup
