#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/ustrutil.h"

namespace vellup {

// A configuration problem; the message is meant for the user (Portuguese).
class EConfigError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    // A bad value of one configuration key.
    EConfigError(const std::string& message, std::string key) : std::runtime_error(message), FKey(std::move(key)) {}
    // The key whose value was refused; empty when no single value is to blame.
    const std::string& Key() const { return FKey; }

private:
    std::string FKey;
};

// Where the value of a key came from: its file, its line and its text.
struct TValueOrigin {
    std::string File;
    int Line = 0;
    std::string Text;
};

// Every option of a migration run. A plain value: copying it copies every field.
class TSettings {
public:
    std::string SysdbaUser = "SYSDBA";  // never read from nor written to the file
    std::string SysdbaPassword;
    std::string OwnerUser = "SYSDBA";
    std::string OwnerPassword;
    std::string CharsetIsql;
    std::string CharsetScripts;
    std::string CollateScripts;
    bool UpgradeDbs = true;
    bool Recompile = true;
    bool UpgradeDialect = false;
    bool ReplaceDoubleQuotes = false;
    std::string BkpOptions = "-g";
    std::string RstOptions;
    std::string VersionIn;
    std::string VersionOut = "5.0";
    int32_t IsqlPageLength = 10000;
    bool Debug = false;
    bool VerifyData = true;
    // Every object that depends on another code object is made a stub
    // before the recompilation, not only those that must be broken; each
    // object is then compiled twice. The one-pass recompilation's outcome
    // is compared with it.
    bool StubAllDependents = false;
    // The users of the Firebird 2.5 security database, carried over as a
    // script for the Firebird 5 one: "srp" with new passwords, or "legacy"
    // keeping the old ones for Legacy_Auth. UsersDatabase: another security
    // database than the one of the 2.5 installation.
    bool MigrateUsers = false;
    std::string UsersMode = "srp";
    std::string UsersDatabase;
    // The DataTypeCompatibility of the new database's entry in the Firebird 5
    // server's databases.conf: "2.5", "3.0", or empty for none.
    std::string DataTypeCompatibility = "2.5";
    // Files of the application's own SQL (plain SQL or trace logs),
    // separated by ";": each statement prepared on both databases.
    std::string AppSql;

    // What the last LoadFromFile read past, one warning each: lines that mean
    // nothing, sections and keys it does not know. For the run's log.
    TStringList LoadWarnings;
    // Lines of that file that were a section, a key or a comment.
    int LoadedLineCount = 0;
    // The keys the last LoadFromFile found in its file, by key name. SetValue
    // forgets a key's origin: the value no longer comes from the file.
    std::map<std::string, TValueOrigin, std::less<>> ValueOrigins;

    // " (<file>, linha <n>: <key>=<text>)" for a key read from the file,
    // empty otherwise; passwords are never shown.
    std::string OriginText(std::string_view key) const;

    // Reads the file into the fields, in key order; a failing check leaves the
    // later fields as they were. Raises EConfigError for a missing file, a bad
    // value or a protected password that cannot be turned back.
    void LoadFromFile(const std::string& fileName);

    // Sets the field of one configuration key from its text, with the checks
    // and the defaults of reading the file (an empty text is the key's
    // missing value). Raises EConfigError, carrying the key, for a bad value
    // or an unknown key.
    void SetValue(std::string_view key, std::string_view text);

    // Writes the fields into the file, keeping every other section, key and
    // comment it holds. Passwords are written in protected form only.
    void SaveToFile(const std::string& fileName) const;

    // Two-digit folder key of the target installation ("50" for "5.0").
    std::string VersionOutKey() const;

    TStringList BackupOptionList() const;
    TStringList RestoreOptionList() const;
};

// One key of the configuration file.
struct TConfigKey {
    std::string_view Section;
    std::string_view Name;
    std::string_view Missing;  // the value read when the key is absent
    bool IsFlag;
};

// Every key the program reads, in the order in which the file is read.
const std::vector<TConfigKey>& ConfigKeys();

bool ParseConfigBool(std::string_view text, bool defaultValue);
// Whether the key's value is a password.
bool IsPasswordConfigKey(std::string_view key);
// Whether the text reads as a flag: empty, or true/1/yes/on, false/0/no/off.
bool IsConfigBoolText(std::string_view text);
TStringList SplitToolOptions(std::string_view text);
TStringList BuildToolOptionList(std::string_view options, std::string_view defaultOptions);
// The file's bytes with a leading UTF-8 byte-order mark removed.
std::string ReadConfigText(const std::string& fileName);

}  // namespace vellup
