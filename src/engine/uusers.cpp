#include "engine/uusers.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <filesystem>
#include <iterator>
#include <stdexcept>

#include "engine/umigrator.h"
#include "engine/ureservedwords.h"
#include "platform/ucodepage.h"
#include "platform/ufiles.h"
#include "platform/usecretstore.h"

namespace vellup {

namespace fs = std::filesystem;

namespace {

// Opens every users script this program writes.
constexpr std::string_view kUsersScriptFirstLine = "-- Usuários do Firebird 2.5 lidos de ";

// The columns of UsersReadQuery, in its order.
constexpr std::string_view kRecordColumn = "VELLUP_USUARIO";
constexpr std::array<std::string_view, 7> kUserColumns = {"U_NOME",   "U_SENHA", "U_PRIMEIRO", "U_MEIO",
                                                          "U_ULTIMO", "U_UID",   "U_GID"};

// Gives -1 for anything that is not a hexadecimal digit, which HexDecode turns into an exception.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Two digits make one byte: "4A" gives 4 * 16 + 10 = 74, the letter J. An odd length or a foreign
// character throws, so damaged output cannot pass as a shorter value; an empty text gives an empty
// result.
std::string HexDecode(std::string_view hex) {
    if (hex.size() % 2 != 0) throw std::runtime_error("valor hexadecimal inválido na leitura dos usuários");
    std::string bytes;
    bytes.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = HexDigit(hex[i]);
        const int low = HexDigit(hex[i + 1]);
        if (high < 0 || low < 0) throw std::runtime_error("valor hexadecimal inválido na leitura dos usuários");
        bytes += static_cast<char>(high * 16 + low);
    }
    return bytes;
}

// The inverse of HexDecode, in upper case. The bytes go through unsigned char because a plain char
// may be signed, and a negative value would index outside the digits.
std::string HexEncode(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0x0F];
    }
    return hex;
}

// A text column of 2.5: UNICODE_FSS in a genuine security database, but a
// copy made by hand may hold the bytes of a Windows client.
std::string TextValue(std::string_view hex) {
    const std::string bytes = HexDecode(hex);
    // UTF-8 is tried first because accented Windows text rarely happens to be valid UTF-8. For
    // example 4A6F73E9 ends in a lone E9 byte, which is not valid, so it is read as cp1252 and
    // gives "José".
    const std::string text = IsValidUtf8(bytes) ? bytes : platform::SingleByteToUtf8(bytes, "cp1252");
    return TrimRight(text);
}

// The whole text must be a number that fits 32 bits: "12x", an empty text and an overflowing value
// all throw. The result is therefore always filled; a missing number is handled by the caller,
// which does not call this for a null column.
std::optional<std::int32_t> IntegerValue(const std::string& text) {
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        throw std::runtime_error("número inválido na leitura dos usuários: " + text);
    }
    return value;
}

bool IsRegularIdentifier(const std::string& name) {
    if (name.empty() || name.size() > 63 || !(name[0] >= 'A' && name[0] <= 'Z')) return false;
    for (const char c : name) {
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
        if (!allowed) return false;
    }
    // A user of a reserved name needs quotes.
    return !IsReservedWord(name);
}

// Leaves the whole clause out when the value is missing or empty, unlike OptionalLiteral, which
// has to fill a place in a VALUES list.
void AddOptionalName(std::string& statement, const char* keyword, const std::optional<std::string>& value) {
    if (value && !value->empty()) statement += FormatText(" %s %s", {keyword, SqlStringLiteral(*value)});
}

// A missing and an empty text both become NULL, so the difference that ParseUsersOutput keeps
// between them ends here.
std::string OptionalLiteral(const std::optional<std::string>& value) {
    return value && !value->empty() ? SqlStringLiteral(*value) : std::string("NULL");
}

// Only a missing number becomes NULL; zero is a value and is written as 0.
std::string OptionalNumber(const std::optional<std::int32_t>& value) {
    return value ? std::to_string(*value) : std::string("NULL");
}

}  // namespace

// Only "legacy", in any case and with blanks around it, selects the old hashes. Every other text,
// an empty or misspelt one included, means srp, and nothing is reported.
TUsersMode UsersModeFromText(std::string_view text) {
    return LowerCase(Trim(text)) == "legacy" ? TUsersMode::umLegacy : TUsersMode::umSrp;
}

std::string UsersModeText(TUsersMode mode) {
    return mode == TUsersMode::umLegacy ? "legacy" : "srp";
}

// The texts and the hash are read as octets in hexadecimal, so blanks, line breaks and bytes of
// any character set survive isql's printed output and the split at the first blank in
// ParseUsersOutput. The constant first column marks where each record starts. With "set list on"
// isql prints one column per line, its name before its value.
std::string UsersReadQuery() {
    return "set list on;\r\n"
           "select 'U' as vellup_usuario,\r\n"
           "       hex_encode(cast(rdb$user_name as varchar(384) character set octets)) as u_nome,\r\n"
           "       hex_encode(rdb$passwd) as u_senha,\r\n"
           "       hex_encode(cast(rdb$first_name as varchar(96) character set octets)) as u_primeiro,\r\n"
           "       hex_encode(cast(rdb$middle_name as varchar(96) character set octets)) as u_meio,\r\n"
           "       hex_encode(cast(rdb$last_name as varchar(96) character set octets)) as u_ultimo,\r\n"
           "       rdb$uid as u_uid,\r\n"
           "       rdb$gid as u_gid\r\n"
           "  from rdb$users\r\n"
           " order by rdb$user_name;\r\n";
}

// Collects the column lines of one record in fields and converts them when the next record marker,
// or the end of the output, arrives. A line "U_NOME 4A4F414F" gives the column U_NOME and, once
// decoded, the name JOAO. Output without records gives an empty list; anything malformed throws
// instead of dropping a user silently.
std::vector<TLegacyUser> ParseUsersOutput(std::string_view output) {
    std::vector<TLegacyUser> users;
    std::vector<std::pair<std::string, std::optional<std::string>>> fields;
    // Closes the record collected so far. It does nothing while fields is empty, as at the first
    // marker, and clears fields at the end so that the next record starts from nothing.
    const auto finish = [&]() {
        if (fields.empty()) return;
        if (fields.size() != kUserColumns.size()) throw std::runtime_error("registro de usuário incompleto");
        // Names are checked as well as their number, because the code below picks the values by
        // index and swapped columns would otherwise end up in the wrong property.
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (fields[i].first != kUserColumns[i]) throw std::runtime_error("coluna inesperada: " + fields[i].first);
        }
        TLegacyUser user;
        if (!fields[0].second) throw std::runtime_error("usuário sem nome em RDB$USERS");
        user.Name = Trim(TextValue(*fields[0].second));
        // The hash stays as raw bytes: it is not text, so it gets neither the character set
        // conversion nor the trimming of TextValue.
        if (fields[1].second) user.PasswordHash = HexDecode(*fields[1].second);
        // Pointers to the three optional names, in the order of columns 2 to 4, so one loop fills
        // them. A null column leaves its name unset.
        std::optional<std::string>* names[] = {&user.FirstName, &user.MiddleName, &user.LastName};
        for (std::size_t i = 0; i < 3; ++i) {
            if (fields[2 + i].second) *names[i] = TextValue(*fields[2 + i].second);
        }
        if (fields[5].second) user.Uid = IntegerValue(*fields[5].second);
        if (fields[6].second) user.Gid = IntegerValue(*fields[6].second);
        // A null name has thrown above; one that is blank after trimming is only skipped, since no
        // statement could name that user.
        if (!user.Name.empty()) users.push_back(std::move(user));
        fields.clear();
    };
    bool inRecord = false;
    for (const std::string& rawLine : SplitLines(output)) {
        const std::string line = Trim(rawLine);
        if (line.empty()) continue;
        const std::size_t gap = line.find_first_of(" \t");
        const std::string column = line.substr(0, gap);
        const std::string value = gap == std::string::npos ? std::string() : Trim(line.substr(gap));
        if (column == kRecordColumn) {
            finish();
            inRecord = true;
            continue;
        }
        // Text before the first record marker is not data, for instance a message isql printed in
        // place of the result, so it is passed on in the exception.
        if (!inRecord) throw std::runtime_error("saída inesperada do isql: " + line);
        // An empty text prints as an empty value, a missing one as <null>.
        fields.emplace_back(column, value == "<null>" ? std::nullopt : std::optional<std::string>(value));
    }
    // No marker follows the last record, so it has to be closed here or the last user would be
    // lost.
    finish();
    return users;
}

// BuildUsersScript writes a statement for every user it is given, so leaving SYSDBA out is up to
// whoever prepares the list.
bool IsSysdba(const std::string& name) {
    return SameText(Trim(name), "SYSDBA");
}

// MARIA stays bare, while maria, USER (a reserved word) and JOSÉ get double quotes. A quote inside
// the name is doubled, so A"B becomes "A""B" and cannot end the identifier early.
std::string QuotedUserName(const std::string& name) {
    if (IsRegularIdentifier(name)) return name;
    std::string quoted = "\"";
    for (const char c : name) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

// Doubles each apostrophe, so O'Neil becomes 'O''Neil'. Other characters, line breaks included, go
// through unchanged.
std::string SqlStringLiteral(const std::string& text) {
    std::string literal = "'";
    for (const char c : text) {
        if (c == '\'') literal += '\'';
        literal += c;
    }
    return literal + "'";
}

std::string NewUserPassword() {
    // 54 characters: no 0/O, 1/l/I; rejection keeps every one equally likely.
    static constexpr std::string_view kAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
    constexpr std::size_t kLength = 20;
    // The largest multiple of the alphabet's size that fits in 256. The 57 characters listed give
    // 256 - 28 = 228, so each character owns exactly four byte values; without the limit, the
    // first 28 would come up more often.
    constexpr unsigned kLimit = 256 - 256 % kAlphabet.size();
    std::string password;
    // Each round asks for 40 bytes although 20 characters are needed, so one round nearly always
    // suffices despite the rejected bytes. The loop covers the rare round that falls short.
    while (password.size() < kLength) {
        for (const char c : platform::RandomBytes(kLength * 2)) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte >= kLimit) continue;
            password += kAlphabet[byte % kAlphabet.size()];
            if (password.size() == kLength) break;
        }
    }
    return password;
}

TUsersScript BuildUsersScript(const std::vector<TLegacyUser>& users, TUsersMode mode, const TStringList& passwords,
                              const std::string& source, const std::string& passwordFile) {
    TStringList lines = {
        std::string(kUsersScriptFirstLine) + OneLineText(source),
        "-- Script gerado pelo Vellup para o banco de segurança do Firebird 5.",
        "-- Cada usuário é criado, nunca alterado: um usuário que já existe no servidor",
        "-- faz seu comando falhar e mantém a senha e os dados que tem.",
    };
    if (mode == TUsersMode::umSrp) {
        lines.insert(lines.end(),
                     {
                         "-- Cada usuário recebe uma senha nova (plugin Srp); as senhas estão em",
                         "-- " + OneLineText(passwordFile) + ".",
                         "-- Guarde este arquivo e o de senhas em local protegido: ambos contêm as senhas.",
                         "-- Aplique com: isql -q -ch UTF8 -user SYSDBA -i <este arquivo> security.db",
                         "",
                     });
    } else {
        lines.insert(lines.end(),
                     {
                         "-- Cada usuário mantém a senha do Firebird 2.5 (Legacy_UserManager / Legacy_Auth): o hash",
                         "-- antigo é gravado em PLG$VIEW_USERS, a tabela do banco de segurança usada pelo",
                         "-- Legacy_UserManager. Guarde este arquivo em local protegido: ele contém os hashes.",
                         "-- Aplique conectado ao próprio banco de segurança:",
                         "-- isql -q -ch UTF8 -user SYSDBA -i <este arquivo> security.db",
                         "",
                     });
    }
    TUsersScript script;
    for (std::size_t i = 0; i < users.size(); ++i) {
        const TLegacyUser& user = users[i];
        std::string statement;
        if (mode == TUsersMode::umSrp) {
            statement = "CREATE USER " + QuotedUserName(user.Name) + " PASSWORD " +
                        SqlStringLiteral(i < passwords.size() ? passwords[i] : std::string());
            AddOptionalName(statement, "FIRSTNAME", user.FirstName);
            AddOptionalName(statement, "MIDDLENAME", user.MiddleName);
            AddOptionalName(statement, "LASTNAME", user.LastName);
            statement += " ACTIVE USING PLUGIN Srp";
            TStringList tags;
            if (user.Uid) tags.push_back(FormatText("uid = '%s'", {std::to_string(*user.Uid)}));
            if (user.Gid) tags.push_back(FormatText("gid = '%s'", {std::to_string(*user.Gid)}));
            if (!tags.empty()) statement += " TAGS (" + JoinStrings(tags, ", ") + ")";
            statement += ";";
        } else {
            statement =
                "INSERT INTO PLG$VIEW_USERS (PLG$USER_NAME, PLG$PASSWD, PLG$FIRST_NAME, "
                "PLG$MIDDLE_NAME, PLG$LAST_NAME, PLG$UID, PLG$GID) VALUES (" +
                SqlStringLiteral(user.Name) + ", x'" + HexEncode(user.PasswordHash) + "', " +
                OptionalLiteral(user.FirstName) + ", " + OptionalLiteral(user.MiddleName) + ", " +
                OptionalLiteral(user.LastName) + ", " + OptionalNumber(user.Uid) + ", " + OptionalNumber(user.Gid) +
                ");";
        }
        lines.push_back(std::move(statement));
        script.UserLines.push_back(static_cast<int>(lines.size()));
    }
    lines.emplace_back("COMMIT;");
    // Line feeds alone: isql counts a carriage return as a line of its own
    // where it reads the file in binary, and its "After line N" must match.
    script.Text = JoinStrings(lines, "\n") + "\n";
    return script;
}

// One line per user, name and password parted by a tab. It stops at the shorter of the two lists.
// The name is written as it is, without the quotes the script may need.
std::string PasswordFileText(const std::vector<TLegacyUser>& users, const TStringList& passwords) {
    std::string text;
    for (std::size_t i = 0; i < users.size() && i < passwords.size(); ++i) {
        text += users[i].Name + "\t" + passwords[i] + "\r\n";
    }
    return text;
}

// Both paths derive from the output database alone: loja.fdb gives loja_usuarios.sql and
// loja_senhas.txt beside it.
std::string UsersScriptPath(const std::string& outputDatabase) {
    return RemoveFileExtension(outputDatabase) + "_usuarios.sql";
}

// CheckStart looks for this same path before the run to ask about replacing the file, so the
// passwords must be written under exactly this name for that question to protect them.
std::string UsersPasswordPath(const std::string& outputDatabase) {
    return RemoveFileExtension(outputDatabase) + "_senhas.txt";
}

TStringList UsersAdvice(TUsersMode mode) {
    TStringList lines = {"Configuração do servidor Firebird 5 para os usuários migrados:",
                         "  firebird.conf (pasta do Firebird 5):"};
    if (mode == TUsersMode::umSrp) {
        lines.insert(lines.end(),
                     {
                         "    AuthServer = Srp256, Srp",
                         "    UserManager = Srp",
                         "    WireCrypt = Enabled",
                         "  As senhas novas valem só com bibliotecas cliente do Firebird 3 ou mais novas (Srp):",
                         "  atualize o fbclient.dll/gds32.dll das aplicações.",
                     });
    } else {
        lines.insert(lines.end(),
                     {
                         "    AuthServer = Srp256, Srp, Legacy_Auth",
                         "    UserManager = Srp, Legacy_UserManager",
                         "    WireCrypt = Enabled",
                         "  Legacy_Auth aceita as senhas antigas (só os 8 primeiros caracteres contam) e",
                         "  WireCrypt = Enabled deixa entrar os clientes do Firebird 2.5, que não criptografam",
                         "  a conexão. Troque as senhas assim que puder: ALTER USER ... USING PLUGIN Srp.",
                     });
    }
    return lines;
}

// Counts only the users that were created; UsersPageLines takes the rest of ApplyResults as
// failures. The count cannot exceed the size of the list, so that subtraction does not go below
// zero.
int TUsersResult::CreatedCount() const {
    return static_cast<int>(
        std::count_if(ApplyResults.begin(), ApplyResults.end(), [](const TUserApplied& user) { return user.Created; }));
}

int TUsersResult::KeptCount() const {
    return static_cast<int>(
        std::count_if(ApplyResults.begin(), ApplyResults.end(), [](const TUserApplied& user) { return user.Kept; }));
}

int TUsersResult::FailedCount() const {
    return static_cast<int>(ApplyResults.size()) - CreatedCount() - KeptCount();
}

void WritePrivateText(const std::string& path, const std::string& text) {
    std::string errorText;
    if (!platform::PublishFile(path, text, platform::TNewFileAccess::nfaPrivate, errorText)) {
        throw std::runtime_error(FormatText("Não foi possível gravar %s: %s", {path, errorText}));
    }
}

bool IsUsersScriptFile(const std::string& path) {
    const std::optional<std::string> line = ReadFirstLine(path);
    return line && line->starts_with(kUsersScriptFirstLine);
}

// Warning is the reason when nothing was read. After a successful read it appears only if there is
// no script file to name.
std::string UsersSummaryLine(const TUsersResult& users) {
    if (!users.Read) return "USUÁRIOS: não migrados: " + users.Warning;
    std::string line = FormatText("USUÁRIOS: %s lidos do Firebird 2.5", {std::to_string(users.Names.size())});
    if (!users.ScriptFile.empty()) {
        line += ", script em " + users.ScriptFile;
    } else if (!users.Warning.empty()) {
        line += "; " + users.Warning;
    }
    return line;
}

TStringList UsersPageLines(const TUsersResult& users) {
    TStringList lines = {UsersSummaryLine(users)};
    if (!users.Read) return lines;
    if (!users.Names.empty()) lines.push_back("  " + JoinStrings(users.Names, ", "));
    if (!users.Applied) {
        for (const std::string& name : users.Kept) lines.push_back("  " + name + ": " + kUserKeptText);
    }
    if (!users.PasswordFile.empty()) lines.push_back("Senhas novas em " + users.PasswordFile);
    if (!users.ScriptFile.empty()) lines.insert(lines.end(), users.Advice.begin(), users.Advice.end());
    if (!users.ApplyError.empty()) lines.push_back("Usuários não aplicados: " + users.ApplyError);
    if (users.Applied) {
        lines.push_back(FormatText("Usuários aplicados: %s criados, %s mantidos, %s com falha",
                                   {std::to_string(users.CreatedCount()), std::to_string(users.KeptCount()),
                                    std::to_string(users.FailedCount())}));
        for (const TUserApplied& user : users.ApplyResults) lines.push_back("  " + UserOutcomeText(user));
    }
    return lines;
}

std::string UserOutcomeText(const TUserApplied& user) {
    if (user.Created) return user.Name + ": criado";
    if (user.Kept) return user.Name + ": " + kUserKeptText;
    return user.Name + ": FALHOU: " + user.Message;
}

// Returns, for each failed statement, the index of its user and the message joined into one line.
// userLines must be ascending, as BuildUsersScript fills it, because the search takes the first
// line that fits.
std::vector<std::pair<std::size_t, std::string>> FailedUserStatements(std::string_view errorOutput,
                                                                      const std::vector<int>& userLines) {
    std::vector<std::pair<std::size_t, std::string>> failed;
    TStringList block;
    for (const std::string& rawLine : SplitLines(errorOutput)) {
        const std::string line = Trim(rawLine);
        // A new block begins: lines left over from other output are dropped, and this heading
        // itself does not enter the message.
        if (line.starts_with("Statement failed")) {
            block.clear();
            continue;
        }
        // isql closes each failed statement's block with "After line N in
        // file F" (N: the last line read before the statement) when it failed
        // running, or "At line N in file F" (N: its own line) when it failed
        // to compile.
        constexpr std::string_view kAfterLine = "After line ";
        constexpr std::string_view kAtLine = "At line ";
        const bool after = line.starts_with(kAfterLine);
        // Both parts must match, so a message line that merely begins with these words but names
        // no file stays part of the message.
        if ((!after && !line.starts_with(kAtLine)) || line.find(" in file ") == std::string::npos) {
            if (!line.empty()) block.push_back(line);
            continue;
        }
        int number = 0;
        const std::string digits = line.substr(after ? kAfterLine.size() : kAtLine.size());
        // Reading stops at the blank after the number, so the rest of the line does no harm.
        std::from_chars(digits.data(), digits.data() + digits.size(), number);
        const auto found = std::find_if(userLines.begin(), userLines.end(),
                                        [&](int userLine) { return after ? userLine > number : userLine >= number; });
        if (found != userLines.end()) {
            failed.emplace_back(static_cast<std::size_t>(found - userLines.begin()), JoinStrings(block, " "));
        }
        block.clear();
    }
    return failed;
}

}  // namespace vellup
