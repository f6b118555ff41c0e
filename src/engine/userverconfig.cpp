#include "engine/userverconfig.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>

#include "engine/udatabasesconf.h"
#include "engine/ufolderaccess.h"
#include "engine/umigrator.h"
#include "platform/ucodepage.h"
#include "platform/ufiles.h"
#include "platform/usystem.h"

namespace vellup {

namespace fs = std::filesystem;

namespace {

constexpr const char* kConfName = "databases.conf";
constexpr const char* kEntryComment = "# Banco migrado do Firebird 2.5 pelo Vellup";
// Opens every entry file written beside a database.
constexpr std::string_view kEntryFileFirstLine = "# Entrada do banco ";

// The macros whose folder is the one holding databases.conf in an
// installation; any other leaves the path as written.
std::string ExpandFolderMacros(std::string path, const std::string& folder) {
    for (const std::string_view name : {"root", "install", "this", "dir_conf"}) {
        const std::string macro = "$(" + std::string(name) + ")";
        for (std::size_t at = LowerCase(path).find(LowerCase(macro)); at != std::string::npos;
             at = LowerCase(path).find(LowerCase(macro), at + folder.size())) {
            path.replace(at, macro.size(), folder);
        }
    }
    return path;
}

// Whether a path of the file names the database: the same file when both
// exist (the server, too, matches files by their identity), otherwise the
// same text with either separator.
bool SameDatabaseFile(const std::string& existing, const std::string& wanted) {
    std::error_code error;
    const fs::path a = Utf8Path(existing);
    const fs::path b = Utf8Path(wanted);
    if (fs::exists(a, error) && fs::exists(b, error)) return fs::equivalent(a, b, error) && !error;
    std::string left = existing;
    std::string right = wanted;
    for (std::string* text : {&left, &right}) {
        for (char& c : *text) {
            if (c == '\\') c = '/';
        }
    }
    return SameText(left, right);
}

// "<file>.vellup-<tag><n><suffix>" beside the file, a name nothing has yet.
std::string FreeSiblingName(const std::string& file, const std::string& tag, const std::string& suffix) {
    for (int n = 1;; ++n) {
        const std::string name = file + ".vellup-" + tag + (n == 1 ? std::string() : "-" + std::to_string(n)) + suffix;
        std::error_code error;
        if (!fs::exists(fs::symlink_status(Utf8Path(name), error))) return name;
    }
}

std::string TimeTag() {
    const std::tm now = platform::LocalTime(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()));
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02d%02d-%02d%02d%02d", now.tm_year + 1900, now.tm_mon + 1, now.tm_mday,
                  now.tm_hour, now.tm_min, now.tm_sec);
    return text;
}

void RemoveQuietly(const std::string& path) {
    std::error_code ignored;
    fs::remove(Utf8Path(path), ignored);
}

std::string CompatibilityEffect(const std::string& compatibility) {
    if (compatibility == "2.5") {
        return "Com DataTypeCompatibility = 2.5 o servidor descreve aos clientes INT128 como BIGINT, DECFLOAT como "
               "DOUBLE PRECISION, TIME/TIMESTAMP WITH TIME ZONE sem fuso e BOOLEAN como CHAR(5), que clientes "
               "Firebird 2.5 e 3.0 leem.";
    }
    if (compatibility == "3.0") {
        return "Com DataTypeCompatibility = 3.0 o servidor descreve aos clientes INT128 como BIGINT, DECFLOAT como "
               "DOUBLE PRECISION e TIME/TIMESTAMP WITH TIME ZONE sem fuso, que clientes Firebird 3.0 leem "
               "(BOOLEAN continua BOOLEAN, que clientes 2.5 não leem).";
    }
    return "Sem DataTypeCompatibility (data_type_compatibility vazio): clientes Firebird 2.5 e 3.0 não leem colunas "
           "INT128, DECFLOAT ou WITH TIME ZONE, e clientes 2.5 também não leem BOOLEAN.";
}

}  // namespace

std::string ServerConfigApplyText(TServerConfigApply apply) {
    switch (apply) {
        case TServerConfigApply::saApplied:
            return "applied";
        case TServerConfigApply::saAlreadyThere:
            return "already_there";
        case TServerConfigApply::saRefused:
            return "refused";
        case TServerConfigApply::saNotAsked:
            break;
    }
    return {};
}

TServerConfigResult ServerConfigFor(const std::string& database, const std::string& compatibility) {
    TServerConfigResult config;
    config.Ran = true;
    config.Database = database;
    config.Compatibility = compatibility;
    config.Alias = DatabaseAlias(database);
    std::string problem = DatabasesConfPathProblem(database);
    std::string systemPath;
    if (problem.empty() && !platform::Utf8ToSystemText(database, systemPath)) {
        problem = "tem caracteres que a página de código do sistema, a do servidor, não representa";
    }
    if (!problem.empty()) {
        config.Warning = FormatText(
            "o caminho do banco %s não pode ser escrito no databases.conf: %s; dê ao banco um caminho sem isso ou "
            "crie a entrada à mão",
            {database, problem});
        return config;
    }
    config.Entry = DatabasesConfEntryLines(config.Alias, database, compatibility);
    return config;
}

std::string ServerConfigEntryPath(const std::string& database) {
    return RemoveFileExtension(database) + "_databases.conf";
}

void WriteServerConfigEntry(TServerConfigResult& config) {
    config.EntryFile.clear();
    if (config.Entry.empty()) return;
    const std::string path = ServerConfigEntryPath(config.Database);
    const TStringList heading = {
        std::string(kEntryFileFirstLine) + config.Alias + " para o databases.conf do servidor Firebird 5",
        "# (na pasta de instalação do Firebird 5). Acrescente as linhas abaixo ao fim",
        "# daquele arquivo, ou use vellup-cli --apply-server-config PASTA; o servidor lê",
        "# o arquivo na próxima conexão a este banco, sem reiniciar.",
    };
    std::string text;
    for (const TStringList* lines : {&heading, const_cast<const TStringList*>(&config.Entry)}) {
        for (const std::string& line : *lines) {
            std::string systemLine;
            // A heading the system's code page cannot hold is left out; the
            // entry always fits (its path was checked).
            if (platform::Utf8ToSystemText(line, systemLine)) text += systemLine + "\r\n";
        }
    }
    std::string problem;
    if (!platform::PublishFile(path, text, platform::TNewFileAccess::nfaPlain, problem)) {
        throw std::runtime_error(FormatText("Não foi possível gravar %s: %s", {path, problem}));
    }
    config.EntryFile = path;
}

bool IsServerConfigEntryFile(const std::string& path) {
    const std::optional<std::string> line = ReadFirstLine(path);
    return line && line->starts_with(kEntryFileFirstLine);
}

std::string ServerConfigFolderProblem(const std::string& folder) {
    if (!DirectoryExists(folder)) return FormatText("a pasta %s não existe", {folder});
    const std::string conf = PathToUtf8(Utf8Path(folder) / kConfName);
    std::error_code error;
    const fs::file_status status = fs::symlink_status(Utf8Path(conf), error);
    if (!fs::exists(status)) {
        return FormatText(
            "%s não existe: indique a pasta de instalação do servidor Firebird 5, a que tem o firebird.conf e o "
            "databases.conf",
            {conf});
    }
    if (fs::is_symlink(status)) {
        return FormatText(
            "%s é um link simbólico, e o Vellup não grava através de links: acrescente a entrada à mão "
            "no arquivo para onde ele aponta",
            {conf});
    }
    if (!fs::is_regular_file(status)) return FormatText("%s não é um arquivo comum", {conf});
    if (platform::IsReadOnlyFile(conf)) {
        return FormatText("%s é somente leitura: libere a gravação nele ou acrescente a entrada à mão", {conf});
    }
    // The copy and the new file are written beside it.
    if (const std::string problem = FolderWriteProblem(folder); !problem.empty()) {
        return FormatText(
            "a pasta %s não aceita arquivos novos (%s): a cópia do databases.conf e o arquivo novo são "
            "gravados nela",
            {folder, problem});
    }
    return {};
}

void ApplyServerConfig(TServerConfigResult& config, const std::string& folder) {
    // Jobs that run side by side add their entries one after the other.
    static std::mutex applying;
    const std::lock_guard guard(applying);
    const std::string conf = PathToUtf8(Utf8Path(folder) / kConfName);
    config.ConfFile = conf;
    config.BackupFile.clear();
    const auto refuse = [&config, &conf](const std::string& why) {
        config.Apply = TServerConfigApply::saRefused;
        config.ApplyMessage = FormatText("Entrada NÃO acrescentada a %s: %s.", {conf, why});
    };
    if (config.Entry.empty()) {
        refuse(config.Warning.empty() ? std::string("o banco não tem entrada") : config.Warning);
        return;
    }
    if (const std::string problem = ServerConfigFolderProblem(folder); !problem.empty()) {
        refuse(problem);
        return;
    }
    std::string original;
    try {
        original = ReadTextFile(conf);
    } catch (const std::exception& failure) {
        refuse(failure.what());
        return;
    }
    TDatabasesConf parsed = ParseDatabasesConf(original);
    for (TDatabasesConfEntry& entry : parsed.Entries) {
        entry.Alias = platform::SystemTextToUtf8(entry.Alias);
        entry.Path = platform::SystemTextToUtf8(entry.Path);
    }
    const TConfEntryPlan plan =
        PlanDatabasesConfEntry(parsed, config.Alias, config.Database, config.Compatibility,
                               [&folder](const std::string& existing, const std::string& wanted) {
                                   return SameDatabaseFile(ExpandFolderMacros(existing, folder), wanted);
                               });
    if (plan.Action == TConfEntryAction::ceRefused) {
        refuse(plan.Message);
        return;
    }
    if (plan.Action == TConfEntryAction::ceAlreadyThere) {
        config.Apply = TServerConfigApply::saAlreadyThere;
        config.ApplyMessage = FormatText("Entrada já presente em %s: %s; nada foi alterado.", {conf, plan.Message});
        return;
    }
    TStringList lines = {kEntryComment};
    const TStringList entry =
        DatabasesConfEntryLines(config.Alias, config.Database, config.Compatibility, plan.WithBlock);
    for (const std::string& line : entry) {
        std::string systemLine;
        platform::Utf8ToSystemText(line, systemLine);
        lines.push_back(std::move(systemLine));
    }
    const std::string text = AppendDatabasesConfLines(original, lines, "\n");

    std::string problem;
    const std::string backup = FreeSiblingName(conf, TimeTag(), ".bak");
    if (!platform::WriteFileLike(backup, original, conf, problem)) {
        refuse(FormatText("não foi possível gravar a cópia %s: %s", {backup, problem}));
        return;
    }
    const std::string work = FreeSiblingName(conf, std::to_string(platform::CurrentProcessId()), ".parcial");
    bool replaced = false;
    if (!platform::WriteFileLike(work, text, conf, problem)) {
        problem = FormatText("não foi possível gravar %s: %s", {work, problem});
    } else {
        // Changed by someone else meanwhile: what they wrote is not lost.
        std::string now;
        try {
            now = ReadTextFile(conf);
        } catch (const std::exception&) {
        }
        if (now != original || !ServerConfigFolderProblem(folder).empty()) {
            problem = "o arquivo mudou enquanto a entrada era acrescentada; aplique de novo";
        } else {
            replaced = platform::ReplaceFileDurably(work, conf, problem);
        }
    }
    if (!replaced) {
        RemoveQuietly(work);
        RemoveQuietly(backup);
        refuse(problem);
        return;
    }
    config.Apply = TServerConfigApply::saApplied;
    config.BackupFile = backup;
    config.ApplyMessage = FormatText("Entrada acrescentada a %s (cópia do arquivo anterior em %s).", {conf, backup});
    if (!plan.Message.empty()) config.ApplyMessage += " Obs.: " + plan.Message + ".";
}

std::string LegacyTypesWarning(const TServerConfigResult& config, const TTypeComparison& types) {
    const int count = types.LegacyUnreadableCount();
    if (count == 0 || (config.InForce() && !config.Compatibility.empty())) return {};
    return FormatText(
        "ATENÇÃO: %s colunas com tipos que clientes Firebird 2.5/3.0 não leem: aplique o bloco do databases.conf "
        "abaixo",
        {std::to_string(count)});
}

TStringList ServerConfigPageLines(const TServerConfigResult& config, const TTypeComparison& types) {
    TStringList lines;
    if (!config.Ran) {
        if (!config.ApplyMessage.empty()) lines.push_back(config.ApplyMessage);
        return lines;
    }
    if (const std::string warning = LegacyTypesWarning(config, types); !warning.empty()) lines.push_back(warning);
    lines.emplace_back("CONFIGURAÇÃO DO SERVIDOR FIREBIRD 5");
    if (config.Entry.empty()) {
        lines.push_back("Sem entrada para o databases.conf: " + config.Warning);
        return lines;
    }
    if (config.Prospective) {
        lines.push_back(
            FormatText("Análise prévia: migrado para %s, o novo banco precisará desta entrada no "
                       "databases.conf do servidor Firebird 5 (pasta de instalação do servidor):",
                       {config.Database}));
    } else {
        lines.push_back(FormatText(
            "Entrada do novo banco para o databases.conf do servidor Firebird 5 (pasta de instalação do servidor)%s:",
            {config.EntryFile.empty() ? std::string() : ", também em " + config.EntryFile}));
    }
    for (const std::string& line : config.Entry) {
        std::string shown = line;
        if (shown.starts_with('\t')) shown = "    " + shown.substr(1);
        lines.push_back("    " + shown);
    }
    lines.push_back("  " + CompatibilityEffect(config.Compatibility));
    lines.push_back(
        FormatText("  Vale para a conexão pelo apelido (servidor:%s) e pelo caminho do banco; o servidor "
                   "lê o databases.conf na próxima conexão a este banco, sem reiniciar.",
                   {config.Alias}));
    if (!config.Warning.empty()) lines.push_back("  " + config.Warning);
    if (!config.ApplyMessage.empty()) lines.push_back(config.ApplyMessage);
    return lines;
}

}  // namespace vellup
