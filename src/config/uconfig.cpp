#include "config/uconfig.h"

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "config/uini.h"
#include "platform/ufiles.h"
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
    // from_chars takes a minus sign but no plus sign, so one "+" is removed first. The check after
    // it keeps "+-5" from passing as -5.
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('-')) return false;
    }
    if (text.empty()) return false;
    int32_t parsed = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    // Numbers beyond 32 bits come back as an error, and an end before the last character means
    // trailing text, as in "10x".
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
    // Cleared so that StreamError cannot report an error left over from an earlier, unrelated
    // call.
    errno = 0;
    // Opening already empties an existing file, so the whole text must be ready before this
    // function is called.
    std::ofstream out(Utf8Path(fileName), std::ios::binary | std::ios::trunc);
    if (!out) throw StreamError(FormatText("Não foi possível criar o arquivo de configuração %s", {fileName}));
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Buffered bytes may reach the disk only on closing; testing the stream after it also catches
    // a full disk.
    out.close();
    if (!out) throw StreamError(FormatText("Não foi possível gravar o arquivo de configuração %s", {fileName}));
}

std::string ProtectPassword(const std::string& password) {
    // An empty password stays empty, without a marker, so the file still reads as having none.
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
        throw EConfigError(
            FormatText(
                "A senha de %s no arquivo de configuração não pôde ser recuperada: foi protegida por outro usuário ou "
                "em outro computador, ou foi alterada. Digite a senha novamente e salve a configuração.",
                {key}),
            std::string(key));
    }
    return *password;
}

// Reads the file when it exists; an unreadable file is an error, never an
// empty document, so that saving cannot wipe what it holds.
TIniDocument ReadDocumentIfPresent(const std::string& fileName) {
    // This overload throws when the path cannot be examined. PathExists would answer false there,
    // and saving would start from an empty document.
    if (!fs::exists(Utf8Path(fileName))) return {};
    return TIniDocument::Parse(ReadConfigText(fileName));
}

std::string_view BoolText(bool value) {
    return value ? "true" : "false";
}

// The pointer leads into the static table of ConfigKeys and stays valid; nullptr means the name is
// unknown. Case is ignored, so callers go on with key->Name, the spelling SetValue compares with.
const TConfigKey* FindConfigKey(std::string_view name) {
    for (const TConfigKey& key : ConfigKeys()) {
        if (SameText(key.Name, name)) return &key;
    }
    return nullptr;
}

bool IsConfigSection(std::string_view name) {
    for (const TConfigKey& key : ConfigKeys()) {
        if (SameText(key.Section, name)) return true;
    }
    return false;
}

// What a reader of the file would not notice by itself: sections and keys
// the program does not know, keys in the wrong section, a key given twice.
TStringList EntryWarnings(const TIniDocument& ini, const std::string& fileName) {
    TStringList warnings;
    std::map<std::string, int> firstLines;
    for (const TIniDocument::TEntry& entry : ini.Entries()) {
        const std::string line = std::to_string(entry.Line);
        // An entry without a key stands for the section itself. Only that one is reported in an
        // unknown section; its keys are passed over silently, since the warning already covers
        // them.
        if (!IsConfigSection(entry.Section)) {
            if (entry.Key.empty()) {
                warnings.push_back(FormatText("Seção desconhecida [%s] na linha %s de %s: suas chaves são ignoradas",
                                              {entry.Section, line, fileName}));
            }
            continue;
        }
        if (entry.Key.empty()) continue;
        const TConfigKey* key = FindConfigKey(entry.Key);
        if (key == nullptr) {
            warnings.push_back(FormatText("Chave desconhecida %s na linha %s de %s (seção [%s]): ignorada",
                                          {entry.Key, line, fileName, entry.Section}));
            continue;
        }
        if (!SameText(key->Section, entry.Section)) {
            warnings.push_back(FormatText("A chave %s na linha %s de %s pertence à seção [%s], não a [%s]: ignorada",
                                          {entry.Key, line, fileName, key->Section, entry.Section}));
            continue;
        }
        const auto [first, isFirst] = firstLines.emplace(LowerCase(entry.Key), entry.Line);
        if (!isFirst) {
            warnings.push_back(FormatText("Chave %s repetida na linha %s de %s: vale a da linha %s",
                                          {entry.Key, line, fileName, std::to_string(first->second)}));
        }
    }
    return warnings;
}

}  // namespace

const std::vector<TConfigKey>& ConfigKeys() {
    // The order in which the file is read: version_in and version_out, the
    // page length and the "auth" keys come before the rest.
    static const std::vector<TConfigKey> keys = {
        {kParam, "version_in", "", false},
        {kParam, "version_out", "5.0", false},
        {kParam, "isql_page_length", "10000", false},
        {kAuth, "sysdba_password", "", false},
        {kAuth, "owner_user", "SYSDBA", false},
        {kAuth, "owner_password", "", false},
        {kParam, "charset_isql", "", false},
        {kParam, "charset_scripts", "", false},
        {kParam, "collate_scripts", "", false},
        {kParam, "upgrade_dbs", "", true},
        {kParam, "recompile", "", true},
        {kParam, "upgrade_dialect", "", true},
        {kParam, "replace_double_quotes", "", true},
        {kParam, "bkp", "-g", false},
        {kParam, "rst", "", false},
        {kParam, "debug", "", true},
        {kParam, "verify_data", "", true},
        {kParam, "stub_all_dependents", "", true},
        {kParam, "migrate_users", "", true},
        {kParam, "users_mode", "srp", false},
        {kParam, "users_database", "", false},
        {kParam, "data_type_compatibility", "2.5", false},
        {kParam, "app_sql", "", false},
    };
    return keys;
}

bool IsPasswordConfigKey(std::string_view key) {
    // Compares exactly, so the key must be spelled as in ConfigKeys. A new password key has to be
    // added here, or OriginText would show its text in messages.
    return key == "sysdba_password" || key == "owner_password";
}

bool IsConfigBoolText(std::string_view text) {
    const std::string value = LowerCase(Trim(text));
    // Blank text counts as known because it stands for the default, not for a mistyped word.
    for (const char* known : {"", "true", "1", "yes", "on", "false", "0", "no", "off"}) {
        if (value == known) return true;
    }
    return false;
}

bool ParseConfigBool(std::string_view text, bool defaultValue) {
    const std::string value = LowerCase(Trim(text));
    if (value.empty()) return defaultValue;
    // The default applies to blank text only. An unknown word is false even where the default is
    // true: "sim" for recompile turns recompiling off.
    return value == "true" || value == "1" || value == "yes" || value == "on";
}

// Splits at blanks outside double quotes and drops the quotes. The text -g -se "a b" gives the
// three entries -g, -se and a b. There is no escape for a quote, and an unclosed one runs to the
// end of the text.
TStringList SplitToolOptions(std::string_view text) {
    TStringList list;
    std::string token;
    bool insideQuotes = false;
    bool tokenStarted = false;
    for (char c : text) {
        if (c == '"') {
            insideQuotes = !insideQuotes;
            // A quote starts an entry even when nothing follows inside it, so "" yields an empty
            // argument instead of vanishing.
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
    // The defaults replace blank options as a whole and are not merged with given ones. Blank
    // options with "-g" give -g -v, while "-t" gives -t -v without -g.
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
    // The last, partly filled block makes read fail although it delivered bytes; gcount keeps
    // those from being lost. The next round delivers none and ends the loop.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        text.append(buffer, static_cast<size_t>(in.gcount()));
    }
    // Only the end of the file is a proper way out of the loop. Stopping for another reason must
    // not pass a shortened text on as the whole configuration.
    if (in.bad() || !in.eof()) {
        throw StreamError(FormatText("Não foi possível ler o arquivo de configuração %s", {fileName}));
    }
    // A UTF-8 byte order mark would otherwise become part of the first line and hide a section
    // header there.
    if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
    return text;
}

void TSettings::LoadFromFile(const std::string& fileName) {
    if (!fs::exists(Utf8Path(fileName))) {
        throw EConfigError(FormatText("Arquivo de configuração não encontrado: %s", {fileName}));
    }
    std::error_code statusError;
    if (fs::is_directory(Utf8Path(fileName), statusError)) {
        throw EConfigError(FormatText("O arquivo de configuração %s é uma pasta, não um arquivo.", {fileName}));
    }
    const TIniDocument ini = TIniDocument::Parse(ReadConfigText(fileName));
    LoadWarnings.clear();
    ValueOrigins.clear();
    LoadedLineCount = ini.MeaningfulLineCount();
    for (const int line : ini.IgnoredLines()) {
        LoadWarnings.push_back(FormatText("Linha ignorada em %s: %s", {fileName, std::to_string(line)}));
    }
    const TStringList entryWarnings = EntryWarnings(ini, fileName);
    LoadWarnings.insert(LoadWarnings.end(), entryWarnings.begin(), entryWarnings.end());
    // Where each key the program reads stands: the first of its name in its section.
    std::map<std::string, int, std::less<>> keyLines;
    for (const TIniDocument::TEntry& entry : ini.Entries()) {
        const TConfigKey* key = entry.Key.empty() ? nullptr : FindConfigKey(entry.Key);
        if (key != nullptr && SameText(key->Section, entry.Section))
            keyLines.emplace(std::string(key->Name), entry.Line);
    }
    bool clearPassword = false;
    // Field by field, each check right after its field: a failing check
    // leaves the fields after it as they were.
    for (const TConfigKey& key : ConfigKeys()) {
        const std::optional<std::string> read = ini.ReadValue(key.Section, key.Name);
        const std::string text = read.value_or(std::string(key.Missing));
        const auto line = keyLines.find(key.Name);
        const TValueOrigin origin{fileName, line != keyLines.end() ? line->second : 0, Trim(text)};
        try {
            SetValue(key.Name, text);
        } catch (const EConfigError& error) {
            // The message names the key; the place and the text go with it.
            ValueOrigins[std::string(key.Name)] = origin;
            std::string message = error.what();
            const bool sentence = message.ends_with('.');
            if (sentence) message.pop_back();
            message += read ? OriginText(key.Name) : FormatText(" (%s)", {fileName});
            if (sentence) message += '.';
            throw EConfigError(message, std::string(key.Name));
        }
        if (read) ValueOrigins[std::string(key.Name)] = origin;
        if (IsPasswordConfigKey(key.Name) && !Trim(text).empty() && !Trim(text).starts_with(kProtectedMarker)) {
            clearPassword = true;
        }
    }
    std::string access;
    if (clearPassword && platform::OthersMayRead(fileName, access)) {
        LoadWarnings.push_back(FormatText(
            "%s guarda senha em texto claro e pode ser lido por outros usuários (permissões %s); use chmod 600 %s",
            {fileName, access, fileName}));
    }
}

std::string TSettings::OriginText(std::string_view key) const {
    const auto origin = ValueOrigins.find(key);
    if (origin == ValueOrigins.end()) return {};
    // The text of a password is held in ValueOrigins like any other, but must not appear in a
    // message or log; only its place is given.
    if (IsPasswordConfigKey(key)) {
        return FormatText(" (%s, linha %s: %s)", {origin->second.File, std::to_string(origin->second.Line), key});
    }
    return FormatText(" (%s, linha %s: %s=%s)",
                      {origin->second.File, std::to_string(origin->second.Line), key, origin->second.Text});
}

void TSettings::SetValue(std::string_view key, std::string_view text) {
    const std::string value = Trim(text);
    if (const auto origin = ValueOrigins.find(key); origin != ValueOrigins.end()) ValueOrigins.erase(origin);
    // A flag whose text is no flag word is refused: read as false it could
    // turn a migration into a change of the source in place.
    if (const TConfigKey* known = FindConfigKey(key); known != nullptr && known->IsFlag && !IsConfigBoolText(value)) {
        throw EConfigError(
            FormatText("%s deve ser true ou false (ou 1/0, yes/no, on/off), encontrado \"%s\"", {key, value}),
            std::string(key));
    }
    const auto flag = [&value](bool defaultValue) { return ParseConfigBool(value, defaultValue); };
    if (key == "version_in") {
        const std::string versionInDigits = RemoveDots(value);
        if (!versionInDigits.empty() && !versionInDigits.starts_with("25")) {
            throw EConfigError(FormatText("version_in deve ser Firebird 2.5.x, encontrado \"%s\"", {value}),
                               std::string(key));
        }
        VersionIn = value;
    } else if (key == "version_out") {
        VersionOut = value.empty() ? "5.0" : value;
    } else if (key == "isql_page_length") {
        if (!TryParseInt32(value, IsqlPageLength)) {
            throw EConfigError("isql_page_length deve ser um número", std::string(key));
        }
    } else if (key == "sysdba_password") {
        SysdbaPassword = UnprotectPassword(value, key);
    } else if (key == "owner_user") {
        OwnerUser = value.empty() ? "SYSDBA" : value;
    } else if (key == "owner_password") {
        OwnerPassword = UnprotectPassword(value, key);
    } else if (key == "charset_isql") {
        CharsetIsql = value;
    } else if (key == "charset_scripts") {
        CharsetScripts = value;
    } else if (key == "collate_scripts") {
        CollateScripts = value;
    } else if (key == "upgrade_dbs") {
        UpgradeDbs = flag(true);
    } else if (key == "recompile") {
        Recompile = flag(true);
    } else if (key == "upgrade_dialect") {
        UpgradeDialect = flag(false);
    } else if (key == "replace_double_quotes") {
        ReplaceDoubleQuotes = flag(false);
    } else if (key == "bkp") {
        BkpOptions = value;
    } else if (key == "rst") {
        RstOptions = value;
    } else if (key == "debug") {
        Debug = flag(false);
    } else if (key == "verify_data") {
        VerifyData = flag(true);
    } else if (key == "stub_all_dependents") {
        StubAllDependents = flag(false);
    } else if (key == "migrate_users") {
        MigrateUsers = flag(false);
    } else if (key == "users_mode") {
        const std::string mode = LowerCase(value);
        if (!mode.empty() && mode != "srp" && mode != "legacy") {
            throw EConfigError(FormatText("users_mode deve ser srp ou legacy, encontrado \"%s\"", {value}));
        }
        UsersMode = mode.empty() ? "srp" : mode;
    } else if (key == "users_database") {
        UsersDatabase = value;
    } else if (key == "data_type_compatibility") {
        if (!value.empty() && value != "2.5" && value != "3.0") {
            throw EConfigError(
                FormatText("data_type_compatibility deve ser 2.5, 3.0 ou vazio (nenhum), encontrado \"%s\"", {value}),
                std::string(key));
        }
        DataTypeCompatibility = value;
    } else if (key == "app_sql") {
        AppSql = value;
    } else {
        throw EConfigError(FormatText("Chave de configuração desconhecida: %s", {key}), std::string(key));
    }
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
    ini.WriteValue(kParam, "verify_data", BoolText(VerifyData));
    ini.WriteValue(kParam, "stub_all_dependents", BoolText(StubAllDependents));
    ini.WriteValue(kParam, "migrate_users", BoolText(MigrateUsers));
    ini.WriteValue(kParam, "users_mode", UsersMode);
    ini.WriteValue(kParam, "users_database", UsersDatabase);
    ini.WriteValue(kParam, "data_type_compatibility", DataTypeCompatibility);
    ini.WriteValue(kParam, "app_sql", AppSql);
    ini.WriteValue(kAuth, "sysdba_password", sysdbaPassword);
    ini.WriteValue(kAuth, "owner_user", OwnerUser);
    ini.WriteValue(kAuth, "owner_password", ownerPassword);

    WriteConfigText(fileName, ini.ToText());
}

// Reduces the version to two digits: "5.0" and "5" both give "50", "5.0.1" becomes "501" and then
// "50", and blank text counts as "50". Since SetValue stores version_out unchecked, a value such
// as "4.0" is refused only here.
std::string TSettings::VersionOutKey() const {
    std::string digits = Trim(RemoveDots(VersionOut));
    if (digits.empty()) digits = "50";
    bool allDigits = true;
    for (char c : digits) {
        if (c < '0' || c > '9') allDigits = false;
    }
    if (!allDigits || digits.front() != '5') {
        throw EConfigError(
            FormatText("version_out deve ser uma versão 5.x do Firebird (por exemplo 5.0), encontrado \"%s\"",
                       {VersionOut}),
            "version_out");
    }
    // A single digit gets a zero added, so the key has two characters in every case.
    return digits.size() >= 2 ? digits.substr(0, 2) : digits + "0";
}

TStringList TSettings::BackupOptionList() const {
    return BuildToolOptionList(BkpOptions, "-g");
}

TStringList TSettings::RestoreOptionList() const {
    // With no defaults to fall back on, blank options give just -v.
    return BuildToolOptionList(RstOptions, "");
}

}  // namespace vellup
