#include "config/uconfig.h"

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "config/uini.h"
#include "platform/usecretstore.h"

namespace vellup {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kParam = "param";
constexpr std::string_view kAuth = "auth";

// Starts every password written by this program. A value without it is a
// password typed by hand in clear text.
constexpr std::string_view kProtectedMarker = "vellup-protected:v1:";

std::string RemoveDots(std::string_view text) {
    std::string result;
    for (char c : text) {
        if (c != '.') result += c;
    }
    return result;
}

// The whole text as a signed 32-bit number; the target is changed only on success.
bool TryParseInt32(std::string_view text, int32_t& value) {
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('-')) return false;
    }
    if (text.empty()) return false;
    int32_t parsed = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (error != std::errc() || end != text.data() + text.size()) return false;
    value = parsed;
    return true;
}

// errno as left by the failed stream operation; some library paths fail
// without setting it, and a message must still come out.
std::system_error StreamError(const std::string& what) {
    const int code = errno != 0 ? errno : EIO;
    return std::system_error(code, std::generic_category(), what);
}

void WriteConfigText(const std::string& fileName, const std::string& text) {
    errno = 0;
    std::ofstream out(Utf8Path(fileName), std::ios::binary | std::ios::trunc);
    if (!out) throw StreamError(FormatText("Não foi possível criar o arquivo de configuração %s", {fileName}));
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (!out) throw StreamError(FormatText("Não foi possível gravar o arquivo de configuração %s", {fileName}));
}

std::string ProtectPassword(const std::string& password) {
    if (password.empty()) return {};
    return std::string(kProtectedMarker) + Base64Encode(platform::ProtectForUser(password));
}

std::string UnprotectPassword(const std::string& value, std::string_view key) {
    if (!value.starts_with(kProtectedMarker)) return value;
    std::string protectedBytes;
    std::optional<std::string> password;
    if (Base64Decode(std::string_view(value).substr(kProtectedMarker.size()), protectedBytes)) {
        password = platform::UnprotectForUser(protectedBytes);
    }
    if (!password) {
        throw EConfigError(FormatText(
            "A senha de %s no arquivo de configuração não pôde ser recuperada: foi protegida por outro usuário ou "
            "em outro computador, ou foi alterada. Digite a senha novamente e salve a configuração.",
            {key}));
    }
    return *password;
}

// Reads the file when it exists; an unreadable file is an error, never an
// empty document, so that saving cannot wipe what it holds.
TIniDocument ReadDocumentIfPresent(const std::string& fileName) {
    if (!fs::exists(Utf8Path(fileName))) return {};
    return TIniDocument::Parse(ReadConfigText(fileName));
}

std::string_view BoolText(bool value) {
    return value ? "true" : "false";
}

}  // namespace

bool ParseConfigBool(std::string_view text, bool defaultValue) {
    const std::string value = LowerCase(Trim(text));
    if (value.empty()) return defaultValue;
    return value == "true" || value == "1" || value == "yes" || value == "on";
}

TStringList SplitToolOptions(std::string_view text) {
    TStringList list;
    std::string token;
    bool insideQuotes = false;
    bool tokenStarted = false;
    for (char c : text) {
        if (c == '"') {
            insideQuotes = !insideQuotes;
            tokenStarted = true;
        } else if ((c == ' ' || c == '\t') && !insideQuotes) {
            if (tokenStarted) list.push_back(token);
            token.clear();
            tokenStarted = false;
        } else {
            token += c;
            tokenStarted = true;
        }
    }
    if (tokenStarted) list.push_back(token);
    return list;
}

TStringList BuildToolOptionList(std::string_view options, std::string_view defaultOptions) {
    TStringList list = SplitToolOptions(Trim(options).empty() ? defaultOptions : options);
    // gbak must always report verbosely: its logs are checked line by line.
    bool hasVerbose = false;
    for (const std::string& entry : list) {
        const std::string lower = LowerCase(entry);
        if (lower == "-v" || lower == "-verbose") hasVerbose = true;
    }
    if (!hasVerbose) list.emplace_back("-v");
    return list;
}

std::string ReadConfigText(const std::string& fileName) {
    errno = 0;
    std::ifstream in(Utf8Path(fileName), std::ios::binary);
    if (!in) throw StreamError(FormatText("Não foi possível abrir o arquivo de configuração %s", {fileName}));
    std::string text;
    char buffer[8192];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        text.append(buffer, static_cast<size_t>(in.gcount()));
    }
    if (in.bad() || !in.eof()) {
        throw StreamError(FormatText("Não foi possível ler o arquivo de configuração %s", {fileName}));
    }
    if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
    return text;
}

void TSettings::LoadFromFile(const std::string& fileName) {
    if (!fs::exists(Utf8Path(fileName))) {
        throw EConfigError(FormatText("Arquivo de configuração não encontrado: %s", {fileName}));
    }
    const TIniDocument ini = TIniDocument::Parse(ReadConfigText(fileName));
    const auto value = [&ini](std::string_view section, std::string_view key, std::string_view missing) {
        return Trim(ini.ReadValue(section, key).value_or(std::string(missing)));
    };
    const auto flag = [&value](std::string_view key, bool defaultValue) {
        return ParseConfigBool(value(kParam, key, ""), defaultValue);
    };

    // Field by field, each check right after its field: a failing check
    // leaves the fields after it as they were.
    VersionIn = value(kParam, "version_in", "");
    const std::string versionInDigits = RemoveDots(VersionIn);
    if (!versionInDigits.empty() && !versionInDigits.starts_with("25")) {
        throw EConfigError(FormatText("version_in deve ser Firebird 2.5.x, encontrado \"%s\"", {VersionIn}));
    }
    VersionOut = value(kParam, "version_out", "5.0");
    if (VersionOut.empty()) VersionOut = "5.0";
    if (!TryParseInt32(value(kParam, "isql_page_length", "10000"), IsqlPageLength)) {
        throw EConfigError("isql_page_length deve ser um número");
    }
    SysdbaPassword = UnprotectPassword(value(kAuth, "sysdba_password", ""), "sysdba_password");
    OwnerUser = value(kAuth, "owner_user", "SYSDBA");
    if (OwnerUser.empty()) OwnerUser = "SYSDBA";
    OwnerPassword = UnprotectPassword(value(kAuth, "owner_password", ""), "owner_password");
    CharsetIsql = value(kParam, "charset_isql", "");
    CharsetScripts = value(kParam, "charset_scripts", "");
    CollateScripts = value(kParam, "collate_scripts", "");
    UpgradeDbs = flag("upgrade_dbs", true);
    Recompile = flag("recompile", true);
    UpgradeDialect = flag("upgrade_dialect", false);
    ReplaceDoubleQuotes = flag("replace_double_quotes", false);
    BkpOptions = value(kParam, "bkp", "-g");
    RstOptions = value(kParam, "rst", "");
    Debug = flag("debug", false);
}

void TSettings::SaveToFile(const std::string& fileName) const {
    TIniDocument ini = ReadDocumentIfPresent(fileName);
    // The passwords are protected before anything is written, so a failing
    // protection leaves the file as it was.
    const std::string sysdbaPassword = ProtectPassword(SysdbaPassword);
    const std::string ownerPassword = ProtectPassword(OwnerPassword);

    ini.WriteValue(kParam, "version_in", "2.5");
    ini.WriteValue(kParam, "version_out", VersionOut);
    ini.WriteValue(kParam, "upgrade_dbs", BoolText(UpgradeDbs));
    ini.WriteValue(kParam, "recompile", BoolText(Recompile));
    ini.WriteValue(kParam, "upgrade_dialect", BoolText(UpgradeDialect));
    ini.WriteValue(kParam, "replace_double_quotes", BoolText(ReplaceDoubleQuotes));
    ini.WriteValue(kParam, "charset_isql", CharsetIsql);
    ini.WriteValue(kParam, "charset_scripts", CharsetScripts);
    ini.WriteValue(kParam, "collate_scripts", CollateScripts);
    ini.WriteValue(kParam, "bkp", BkpOptions);
    ini.WriteValue(kParam, "rst", RstOptions);
    ini.WriteValue(kParam, "isql_page_length", std::to_string(IsqlPageLength));
    ini.WriteValue(kParam, "debug", BoolText(Debug));
    ini.WriteValue(kAuth, "sysdba_password", sysdbaPassword);
    ini.WriteValue(kAuth, "owner_user", OwnerUser);
    ini.WriteValue(kAuth, "owner_password", ownerPassword);

    WriteConfigText(fileName, ini.ToText());
}

std::string TSettings::VersionOutKey() const {
    std::string digits = Trim(RemoveDots(VersionOut));
    if (digits.empty()) digits = "50";
    bool allDigits = true;
    for (char c : digits) {
        if (c < '0' || c > '9') allDigits = false;
    }
    if (!allDigits || digits.front() != '5') {
        throw EConfigError(FormatText(
            "version_out deve ser uma versão 5.x do Firebird (por exemplo 5.0), encontrado \"%s\"", {VersionOut}));
    }
    return digits.size() >= 2 ? digits.substr(0, 2) : digits + "0";
}

TStringList TSettings::BackupOptionList() const {
    return BuildToolOptionList(BkpOptions, "-g");
}

TStringList TSettings::RestoreOptionList() const {
    return BuildToolOptionList(RstOptions, "");
}

}  // namespace vellup
