#include "config/uconfig.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <system_error>

#include "support/utestsupport.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace vellup {
namespace {

using test::Crlf;

using test::ReadFileBytes;
using test::TScopedEnv;
using test::TTempDir;
using test::WriteFileBytes;

// Prefix of a stored password that is protected; a value without it is read as clear text. The
// tests below look for it in saved files and cut values relative to its length.
constexpr std::string_view kMarker = "vellup-protected:v1:";

// Every field, so that two settings can be compared as a whole.
auto Fields(const TSettings& s) {
    return std::tie(s.SysdbaUser, s.SysdbaPassword, s.OwnerUser, s.OwnerPassword, s.CharsetIsql, s.CharsetScripts,
                    s.CollateScripts, s.UpgradeDbs, s.Recompile, s.UpgradeDialect, s.ReplaceDoubleQuotes, s.BkpOptions,
                    s.RstOptions, s.VersionIn, s.VersionOut, s.IsqlPageLength, s.Debug, s.VerifyData, s.MigrateUsers,
                    s.UsersMode, s.UsersDatabase, s.DataTypeCompatibility, s.AppSql, s.StubAllDependents);
}

// Every field away from its default, to see which fields a load touched.
TSettings NonDefaultSettings() {
    TSettings s;
    s.SysdbaUser = "ADMIN";
    s.SysdbaPassword = "old-sysdba";
    s.OwnerUser = "OLDOWNER";
    s.OwnerPassword = "old-owner";
    s.CharsetIsql = "WIN1250";
    s.CharsetScripts = "WIN1250";
    s.CollateScripts = "PXW_CSY";
    s.UpgradeDbs = false;
    s.Recompile = false;
    s.UpgradeDialect = true;
    s.ReplaceDoubleQuotes = true;
    s.BkpOptions = "-old";
    s.RstOptions = "-old";
    s.VersionIn = "old";
    s.VersionOut = "old";
    s.IsqlPageLength = 7;
    s.Debug = true;
    s.VerifyData = false;
    s.StubAllDependents = true;
    s.MigrateUsers = true;
    s.UsersMode = "legacy";
    s.UsersDatabase = "/antigo/security2.fdb";
    s.DataTypeCompatibility = "3.0";
    s.AppSql = "C:\\ERP\\antigo.sql";
    return s;
}

// A temporary folder for the configuration file, with the per-user key kept
// inside it instead of the real user's configuration folder.
class TSettingsFileTest : public ::testing::Test {
protected:
    // This must stay the first member: the two below build their paths from it while the fixture
    // is constructed. Destruction runs in reverse, so the folder object also outlives the
    // environment override.
    TTempDir FDir;
    TScopedEnv FConfigHome{"XDG_CONFIG_HOME", FDir.File("user1")};
    std::string FFile = FDir.File("vellup.ini");

    // For texts that must load: an exception is not caught here and fails the calling test. The
    // settings start from the defaults, and the returned object also carries the warnings of the
    // load.
    TSettings LoadText(const std::string& text) {
        WriteFileBytes(FFile, text);
        TSettings settings;
        settings.LoadFromFile(FFile);
        return settings;
    }

    // The message of the EConfigError that loading the text into the settings raises.
    std::string LoadError(const std::string& text, TSettings& settings) {
        // The settings come in by reference so that the caller can check what a failed load left
        // in them. Exceptions of other types pass through and fail the test.
        WriteFileBytes(FFile, text);
        try {
            settings.LoadFromFile(FFile);
        } catch (const EConfigError& e) {
            return e.what();
        }
        // FAIL() cannot be used in a function that returns a value, so the failure is recorded and
        // an empty message is returned.
        ADD_FAILURE() << "no EConfigError for:\n" << text;
        return {};
    }
};

TEST_F(TSettingsFileTest, FilesWithoutTheSectionsLoadTheDefaults) {
    // Starting away from the defaults shows that a load resets keys the file does not mention. The
    // version_out under [other] must not be picked up either.
    for (const char* text : {"", "\r\n", "; nothing here\r\n", "[other]\r\nversion_out=4.0\r\n"}) {
        TSettings settings = NonDefaultSettings();
        settings.SysdbaUser = "SYSDBA";  // not in the file, so not touched
        WriteFileBytes(FFile, text);
        settings.LoadFromFile(FFile);
        EXPECT_EQ(Fields(settings), Fields(TSettings())) << text;
    }
}

TEST_F(TSettingsFileTest, LoadsEveryKey) {
    const TSettings s = LoadText(
        "[PARAM]\n version_in = 2.5.9 \nVERSION_OUT=5.0.3\nupgrade_dbs=no\nrecompile=0\nupgrade_dialect=yes\n"
        "replace_double_quotes=On\ncharset_isql=WIN1252\ncharset_scripts=UTF8\ncollate_scripts=PT_BR\n"
        "bkp=-se \"x y\"\nrst=-fix_fss_data UTF8\nisql_page_length=-5\ndebug=1\nverify_data=off\n"
        "stub_all_dependents=yes\n"
        "[auth]\nsysdba_password=masterkey\nowner_user=bob\nowner_password= p@ss word \n");
    EXPECT_EQ(s.VersionIn, "2.5.9");
    EXPECT_EQ(s.VersionOut, "5.0.3");
    EXPECT_FALSE(s.UpgradeDbs);
    EXPECT_FALSE(s.Recompile);
    EXPECT_TRUE(s.UpgradeDialect);
    EXPECT_TRUE(s.ReplaceDoubleQuotes);
    EXPECT_EQ(s.CharsetIsql, "WIN1252");
    EXPECT_EQ(s.CharsetScripts, "UTF8");
    EXPECT_EQ(s.CollateScripts, "PT_BR");
    EXPECT_EQ(s.BkpOptions, "-se \"x y\"");
    EXPECT_EQ(s.RstOptions, "-fix_fss_data UTF8");
    EXPECT_EQ(s.IsqlPageLength, -5);
    EXPECT_TRUE(s.Debug);
    EXPECT_FALSE(s.VerifyData);
    EXPECT_TRUE(s.StubAllDependents);
    EXPECT_EQ(s.SysdbaUser, "SYSDBA");
    EXPECT_EQ(s.SysdbaPassword, "masterkey");
    EXPECT_EQ(s.OwnerUser, "bob");
    EXPECT_EQ(s.OwnerPassword, "p@ss word");
}

TEST_F(TSettingsFileTest, EmptyValuesFallBackWhereTheFormatSaysSo) {
    const TSettings s = LoadText(
        "[param]\nversion_out=\nbkp=\nupgrade_dbs=\ndebug=\nverify_data=\nstub_all_dependents=\n"
        "[auth]\nowner_user=\n");
    EXPECT_EQ(s.VersionOut, "5.0");
    EXPECT_EQ(s.OwnerUser, "SYSDBA");
    EXPECT_TRUE(s.UpgradeDbs);
    EXPECT_FALSE(s.Debug);
    EXPECT_TRUE(s.VerifyData);
    EXPECT_FALSE(s.StubAllDependents);
    EXPECT_EQ(s.BkpOptions, "");
    EXPECT_EQ(s.BackupOptionList(), (TStringList{"-g", "-v"}));
}

// Lines that mean nothing are read past, each with a warning for the run's log.
TEST_F(TSettingsFileTest, WhatIsReadPastIsNamedOnePerLineAndFlag) {
    struct Case {
        std::string text;
        TStringList warnings;
        int meaningful;
    };
    const std::string f = FFile;
    const Case cases[] = {
        {"[param]\r\nrecompile=true\r\n; nota\r\n\r\n", {}, 3},
        {"", {}, 0},
        {"solto antes\r\n[param]\r\nrecompile=false\r\nsem igual\r\n=valor\r\n",
         {"Linha ignorada em " + f + ": 1", "Linha ignorada em " + f + ": 4", "Linha ignorada em " + f + ": 5"},
         2},
        {"[param]\ndebug=OFF\nupgrade_dialect=Yes\n", {}, 3},
        {std::string("\x01\x02garbage\n\xff\xfe\n", 13),
         {"Linha ignorada em " + f + ": 1", "Linha ignorada em " + f + ": 2"},
         0},
    };
    for (const Case& c : cases) {
        const TSettings settings = LoadText(c.text);
        EXPECT_EQ(settings.LoadWarnings, c.warnings) << c.text;
        EXPECT_EQ(settings.LoadedLineCount, c.meaningful) << c.text;
    }
}

// Sections and keys the program does not read are named with their line:
// a key under a misspelt section would otherwise be dropped without a word.
TEST_F(TSettingsFileTest, UnknownSectionsAndKeysAreNamedWithTheirLine) {
    struct Case {
        std::string text;
        TStringList warnings;
        bool recompile;
    };
    const std::string f = FFile;
    const Case cases[] = {
        {"[vellup]\nrecompile=false\nupgrade_dbs=false\n",
         {"Seção desconhecida [vellup] na linha 1 de " + f + ": suas chaves são ignoradas"},
         true},
        {"[param]\nrecompilar=false\n",
         {"Chave desconhecida recompilar na linha 2 de " + f + " (seção [param]): ignorada"},
         true},
        {"[auth]\nowner_user=JOSÉ\nrecompile=false\n",
         {"A chave recompile na linha 3 de " + f + " pertence à seção [param], não a [auth]: ignorada"},
         true},
        {"[param]\nrecompile=false\n; comentário\nRECOMPILE=true\n",
         {"Chave RECOMPILE repetida na linha 4 de " + f + ": vale a da linha 2"},
         false},
        {"; configuração da filial São João\n[PARAM]\nRecompile=false\n[Auth]\nowner_user=João\n", {}, false},
        {"[param]\nrecompile=false\n[param]\nrecompile=true\n",
         {"Chave recompile repetida na linha 4 de " + f + ": vale a da linha 2"},
         false},
    };
    for (const Case& c : cases) {
        const TSettings settings = LoadText(c.text);
        EXPECT_EQ(settings.LoadWarnings, c.warnings) << c.text;
        EXPECT_EQ(settings.Recompile, c.recompile) << c.text;
    }
}

// Every value refused names its key, its text and the place it came from.
TEST_F(TSettingsFileTest, ARefusedValueNamesItsKeyItsTextAndItsPlace) {
    const std::string f = FFile;
    const std::pair<std::string, std::string> cases[] = {
        {"[param]\nversion_in=3.0\n",
         "version_in deve ser Firebird 2.5.x, encontrado \"3.0\" (" + f + ", linha 2: version_in=3.0)"},
        {"; página\n[param]\nisql_page_length = dez mil \n",
         "isql_page_length deve ser um número (" + f + ", linha 3: isql_page_length=dez mil)"},
        {"[auth]\nsysdba_password=vellup-protected:v1:@@@\n",
         "A senha de sysdba_password no arquivo de configuração não pôde ser recuperada: foi protegida por outro "
         "usuário ou em outro computador, ou foi alterada. Digite a senha novamente e salve a configuração (" +
             f + ", linha 2: sysdba_password)."},
    };
    for (const auto& [text, message] : cases) {
        TSettings settings;
        EXPECT_EQ(LoadError(text, settings), message) << text;
    }
    TSettings settings = LoadText("[param]\nversion_out=4.0\n");
    EXPECT_EQ(settings.OriginText("version_out"), " (" + f + ", linha 2: version_out=4.0)");
    EXPECT_EQ(settings.OriginText("recompile"), "");
    // A value set afterwards no longer comes from the file.
    settings.SetValue("version_out", "4.1");
    EXPECT_EQ(settings.OriginText("version_out"), "");
    try {
        settings.VersionOutKey();
        ADD_FAILURE() << "no error";
    } catch (const EConfigError& e) {
        EXPECT_EQ(e.Key(), "version_out");
    }
}

// A password typed in clear text is only as safe as the file's permissions.
TEST_F(TSettingsFileTest, AClearPasswordInAFileOthersCanReadIsWarned) {
    const std::string f = FFile;
    const std::string warning =
        f + " guarda senha em texto claro e pode ser lido por outros usuários (permissões 644); use chmod 600 " + f;
    struct Case {
        std::string text;
        std::filesystem::perms mode;
        TStringList warnings;
    };
    using std::filesystem::perms;
    const perms shared = perms::owner_read | perms::owner_write | perms::group_read | perms::others_read;
    const perms owner = perms::owner_read | perms::owner_write;
    // Either password key in clear text triggers the warning. An empty password does not, even
    // when others can read the file, nor does a clear one in a file its owner alone can read.
    const Case cases[] = {
        {"[auth]\nsysdba_password=masterkey\n", shared, {warning}},
        {"[auth]\nowner_password=Senha-São-Paulo\n", shared, {warning}},
        {"[auth]\nsysdba_password=masterkey\n", owner, {}},
        {"[auth]\nsysdba_password=\nowner_user=JOSÉ\n", shared, {}},
    };
    for (const Case& c : cases) {
        WriteFileBytes(FFile, c.text);
        // The mode has to be set after the write and before the load, which judges the permissions
        // the file has at that moment.
        std::filesystem::permissions(FFile, c.mode);
        TSettings settings;
        settings.LoadFromFile(FFile);
        EXPECT_EQ(settings.LoadWarnings, c.warnings) << c.text;
    }
    // A password saved by the program is protected: no warning, whatever the mode.
    TSettings saved;
    saved.SysdbaPassword = "masterkey";
    // Saving merges into an existing file, so the one left by the last case is removed to start
    // from nothing.
    std::filesystem::remove(FFile);
    saved.SaveToFile(FFile);
    // Opening the file to others again makes sure that the missing warning is due to the protected
    // password and not to a strict mode.
    std::filesystem::permissions(FFile, shared);
    TSettings loaded;
    loaded.LoadFromFile(FFile);
    EXPECT_EQ(loaded.LoadWarnings, TStringList{});
    EXPECT_EQ(loaded.SysdbaPassword, "masterkey");
}

TEST(ParseConfigBoolTest, ReadsTheUsualSpellings) {
    struct TCase {
        const char* Text;
        bool Default;
        bool Expected;
    };
    // Blanks around the word and its case do not matter. Blank text gives the default; other text
    // that is not a true word gives false even when the default is true, as "x" and "yes please"
    // show.
    const TCase cases[] = {
        {"Yes", false, true}, {" ON ", false, true}, {"1", false, true},  {"TRUE", false, true},
        {"no", true, false},  {"x", true, false},    {"0", true, false},  {"false", true, false},
        {"", true, true},     {"", false, false},    {" \t", true, true}, {"yes please", true, false},
    };
    for (const TCase& c : cases) EXPECT_EQ(ParseConfigBool(c.Text, c.Default), c.Expected) << "'" << c.Text << "'";
}

TEST_F(TSettingsFileTest, UpgradeDbsFollowsTheBooleanRules) {
    const std::pair<const char*, bool> cases[] = {{"Yes", true},  {"  ON  ", true}, {"1", true}, {"no", false},
                                                  {"Off", false}, {"0", false},     {"", true}};
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(LoadText(std::string("[param]\nupgrade_dbs=") + text + "\n").UpgradeDbs, expected) << text;
    }
}

TEST_F(TSettingsFileTest, VersionInMustBeA25Version) {
    // Accepted versions are kept as written and not brought to one form: "25" stays "25", and
    // empty text stays empty.
    for (const char* good : {"2.5.9", "25", "", "2.5", "2.5.0.26074"}) {
        EXPECT_EQ(LoadText(std::string("[param]\nversion_in=") + good + "\n").VersionIn, good);
    }
    // "2" alone is refused because the minor version is missing, and "2.6.5" because a later 5
    // does not make it a 2.5. The message shows the value without its outer blanks.
    const std::pair<const char*, const char*> bad[] = {
        {"3.0", "3.0"}, {"2", "2"}, {" 5.0 ", "5.0"}, {"2.6.5", "2.6.5"}};
    for (const auto& [value, shown] : bad) {
        TSettings settings;
        EXPECT_EQ(LoadError(std::string("[param]\nversion_in=") + value + "\n", settings),
                  std::string("version_in deve ser Firebird 2.5.x, encontrado \"") + shown + "\" (" + FFile +
                      ", linha 2: version_in=" + shown + ")");
    }
}

TEST_F(TSettingsFileTest, ABadPageLengthStopsTheLoadAfterTheFieldsBeforeIt) {
    // Unlike the flags, an empty page length is an error and not a request for the default.
    // 2147483648 is one more than a 32-bit int can hold, and "12abc" shows that trailing text is
    // refused too.
    for (const char* value : {"", "abc", "12abc", "2147483648", "+-1", " "}) {
        TSettings settings = NonDefaultSettings();
        const std::string text = std::string("[param]\nversion_in=2.5.9\nversion_out=5.1\nisql_page_length=") + value +
                                 "\ndebug=false\nbkp=-new\n[auth]\nowner_user=bob\nsysdba_password=new\n";
        EXPECT_EQ(LoadError(text, settings),
                  "isql_page_length deve ser um número (" + FFile + ", linha 4: isql_page_length=" + Trim(value) + ")")
            << value;

        // The load works through the keys in an order of its own and assigns as it goes, so a
        // failure leaves the earlier fields changed. Here the two versions are already taken over,
        // while debug, bkp and the [auth] values keep what they held before the load.
        TSettings expected = NonDefaultSettings();
        expected.VersionIn = "2.5.9";
        expected.VersionOut = "5.1";
        EXPECT_EQ(Fields(settings), Fields(expected)) << value;
    }
    // The largest int and a leading plus sign are both accepted.
    EXPECT_EQ(LoadText("[param]\nisql_page_length=2147483647\n").IsqlPageLength, 2147483647);
    EXPECT_EQ(LoadText("[param]\nisql_page_length=+20\n").IsqlPageLength, 20);
}

TEST_F(TSettingsFileTest, AMissingFileChangesNothing) {
    TSettings settings = NonDefaultSettings();
    const std::string missing = FDir.File("nada.ini");
    try {
        settings.LoadFromFile(missing);
        FAIL() << "no error";
    } catch (const EConfigError& e) {
        EXPECT_EQ(std::string(e.what()), "Arquivo de configuração não encontrado: " + missing);
    }
    // The missing file has to be noticed before the fields are reset, otherwise the caller would
    // lose its current settings.
    EXPECT_EQ(Fields(settings), Fields(NonDefaultSettings()));
}

TEST_F(TSettingsFileTest, ANewFileHasTheKeysInTheirOrder) {
    TSettings settings;
    settings.VersionIn = "3.0";  // always written as 2.5
    settings.SaveToFile(FFile);
    EXPECT_EQ(ReadFileBytes(FFile), Crlf("[param]\n"
                                         "version_in=2.5\n"
                                         "version_out=5.0\n"
                                         "upgrade_dbs=true\n"
                                         "recompile=true\n"
                                         "upgrade_dialect=false\n"
                                         "replace_double_quotes=false\n"
                                         "charset_isql=\n"
                                         "charset_scripts=\n"
                                         "collate_scripts=\n"
                                         "bkp=-g\n"
                                         "rst=\n"
                                         "isql_page_length=10000\n"
                                         "debug=false\n"
                                         "verify_data=true\n"
                                         "stub_all_dependents=false\n"
                                         "migrate_users=false\n"
                                         "users_mode=srp\n"
                                         "users_database=\n"
                                         "data_type_compatibility=2.5\n"
                                         "app_sql=\n"
                                         "\n"
                                         "[auth]\n"
                                         "sysdba_password=\n"
                                         "owner_user=SYSDBA\n"
                                         "owner_password=\n"));
}

TEST_F(TSettingsFileTest, SaveAndLoadGiveBackEveryField) {
    TSettings saved = NonDefaultSettings();
    // This field and VersionIn get the values a reload will give: the first is not stored, and the
    // second is written as 2.5 whatever it holds. Other values would make the comparison fail.
    saved.SysdbaUser = "SYSDBA";
    saved.VersionIn = "2.5";
    saved.VersionOut = "5.0.1";
    // Non-ASCII bytes, blanks and quotes must survive protection and recovery unchanged.
    saved.OwnerPassword = "senha com ç e \"aspas\"";
    saved.SaveToFile(FFile);
    TSettings loaded;
    loaded.LoadFromFile(FFile);
    EXPECT_EQ(Fields(loaded), Fields(saved));
}

TEST_F(TSettingsFileTest, SavingKeepsWhatTheFileHeldAndDropsTheByteOrderMark) {
    WriteFileBytes(FFile,
                   "\xEF\xBB\xBF; my settings\n"
                   "[Param]\n"
                   "; page length for big tables\n"
                   "ISQL_PAGE_LENGTH = 500\n"
                   "custom=keep me\n"
                   "\n\n"
                   "[tools]\n"
                   "editor=notepad\n"
                   "[auth]\n"
                   "owner_user=bob\n");
    TSettings settings;
    settings.LoadFromFile(FFile);
    EXPECT_EQ(settings.IsqlPageLength, 500);
    EXPECT_EQ(settings.OwnerUser, "bob");

    settings.SaveToFile(FFile);
    const std::string first = ReadFileBytes(FFile);
    settings.SaveToFile(FFile);
    EXPECT_EQ(ReadFileBytes(FFile), first);
    EXPECT_EQ(first, Crlf("; my settings\n"
                          "\n"
                          "[Param]\n"
                          "; page length for big tables\n"
                          "ISQL_PAGE_LENGTH=500\n"
                          "custom=keep me\n"
                          "version_in=2.5\n"
                          "version_out=5.0\n"
                          "upgrade_dbs=true\n"
                          "recompile=true\n"
                          "upgrade_dialect=false\n"
                          "replace_double_quotes=false\n"
                          "charset_isql=\n"
                          "charset_scripts=\n"
                          "collate_scripts=\n"
                          "bkp=-g\n"
                          "rst=\n"
                          "debug=false\n"
                          "verify_data=true\n"
                          "stub_all_dependents=false\n"
                          "migrate_users=false\n"
                          "users_mode=srp\n"
                          "users_database=\n"
                          "data_type_compatibility=2.5\n"
                          "app_sql=\n"
                          "\n"
                          "[tools]\n"
                          "editor=notepad\n"
                          "\n"
                          "[auth]\n"
                          "owner_user=bob\n"
                          "sysdba_password=\n"
                          "owner_password=\n"));
}

TEST_F(TSettingsFileTest, AClearTextPasswordIsReadAndThenStoredProtected) {
    TSettings settings = LoadText("[auth]\nsysdba_password=masterkey\nowner_password=s3cret\n");
    EXPECT_EQ(settings.SysdbaPassword, "masterkey");
    EXPECT_EQ(settings.OwnerPassword, "s3cret");

    // The save goes over the same file that held the clear text, so the old values must be
    // replaced and not kept beside the protected ones.
    settings.SaveToFile(FFile);
    const std::string text = ReadFileBytes(FFile);
    EXPECT_EQ(text.find("masterkey"), std::string::npos);
    EXPECT_EQ(text.find("s3cret"), std::string::npos);
    EXPECT_NE(text.find("sysdba_password=" + std::string(kMarker)), std::string::npos);
    EXPECT_NE(text.find("owner_password=" + std::string(kMarker)), std::string::npos);

    // A fresh object has nothing but the file to go by, which proves that the passwords can be
    // recovered with the same user's key.
    TSettings reloaded;
    reloaded.LoadFromFile(FFile);
    EXPECT_EQ(reloaded.SysdbaPassword, "masterkey");
    EXPECT_EQ(reloaded.OwnerPassword, "s3cret");
}

// Text of the file with the value of one key replaced.
std::string ReplaceValue(const std::string& text, const std::string& key,
                         const std::function<std::string(std::string)>& change) {
    // The text must contain the key and use CRLF line ends, as a saved file does. For
    // "owner_password=ab\r\n" start is 15 and end is 17, so change receives "ab" and the rest is
    // copied as it is.
    const size_t start = text.find(key + "=") + key.size() + 1;
    const size_t end = text.find("\r\n", start);
    return text.substr(0, start) + change(text.substr(start, end - start)) + text.substr(end);
}

TEST_F(TSettingsFileTest, AProtectedPasswordThatCannotBeRecoveredStopsTheLoad) {
    TSettings saved;
    saved.SysdbaPassword = "first";
    saved.OwnerPassword = "second";
    saved.SaveToFile(FFile);
    const std::string good = ReadFileBytes(FFile);

    struct TCase {
        const char* Name;
        const char* Key;
        std::function<std::string(std::string)> Change;
    };
    const TCase cases[] = {
        {"bit flipped", "owner_password",
         [](std::string v) {
             v[v.size() - 6] = v[v.size() - 6] == 'A' ? 'B' : 'A';
             return v;
         }},
        {"not Base64", "sysdba_password", [](std::string v) { return v + "*"; }},
        {"cut short", "owner_password", [](std::string v) { return v.substr(0, kMarker.size() + 8); }},
        {"marker only", "sysdba_password", [](const std::string&) { return std::string(kMarker); }},
    };
    for (const TCase& c : cases) {
        const std::string altered = ReplaceValue(good, c.Key, c.Change);
        TSettings settings = NonDefaultSettings();
        const std::string message = LoadError(altered, settings);
        EXPECT_NE(
            message.find(std::string("A senha de ") + c.Key + " no arquivo de configuração não pôde ser recuperada"),
            std::string::npos)
            << c.Name << ": " << message;
        EXPECT_EQ(ReadFileBytes(FFile), altered) << c.Name;
    }
}

#ifndef _WIN32
// Another user is simulated by another per-user key folder.
TEST_F(TSettingsFileTest, APasswordProtectedByAnotherUserNamesItsKey) {
    TSettings saved;
    saved.OwnerPassword = "secret";
    saved.SaveToFile(FFile);
    WriteFileBytes(FFile, ReadFileBytes(FFile) + "[more]\r\nx=1\r\n");
    const std::string before = ReadFileBytes(FFile);

    TScopedEnv otherUser("XDG_CONFIG_HOME", FDir.File("user2"));
    TSettings settings = NonDefaultSettings();
    EXPECT_EQ(LoadError(before, settings),
              "A senha de owner_password no arquivo de configuração não pôde ser recuperada: foi protegida por outro "
              "usuário ou em outro computador, ou foi alterada. Digite a senha novamente e salve a configuração (" +
                  FFile + ", linha 26: owner_password).");
    EXPECT_EQ(ReadFileBytes(FFile), before);

    // The fields before the password hold the file's values, the later ones are untouched.
    TSettings expected = NonDefaultSettings();
    expected.VersionIn = "2.5";
    expected.VersionOut = "5.0";
    expected.IsqlPageLength = 10000;
    expected.SysdbaPassword = "";
    expected.OwnerUser = "SYSDBA";
    EXPECT_EQ(Fields(settings), Fields(expected));
}

// Root ignores file modes: the test then acts as an ordinary user for a moment.
class TScopedUnprivileged {
public:
    // Only the effective user id is changed, so the process keeps the right to become root again.
    // For an ordinary user both the constructor and the destructor do nothing.
    TScopedUnprivileged() : FWasRoot(geteuid() == 0) {
        if (FWasRoot && seteuid(65534) != 0) throw std::runtime_error("seteuid failed");
    }
    ~TScopedUnprivileged() {
        // Going on without root would distort the tests that follow, and a destructor must not
        // throw, so the process ends here.
        if (FWasRoot && seteuid(0) != 0) std::abort();
    }
    // A copy would switch back to root at the end of its own life, while the original still counts
    // on being unprivileged.
    TScopedUnprivileged(const TScopedUnprivileged&) = delete;
    TScopedUnprivileged& operator=(const TScopedUnprivileged&) = delete;

private:
    bool FWasRoot;
};

TEST_F(TSettingsFileTest, AnUnreadableFileIsNeverOverwritten) {
    WriteFileBytes(FFile, "[param]\r\ncustom=precious\r\n");
    std::filesystem::permissions(FFile, std::filesystem::perms::none);
    {
        // The inner block ends this object's life before the mode is changed below, because
        // changing it takes the file's owner or root.
        const TScopedUnprivileged unprivileged;
        // Confirms that the file really cannot be opened; otherwise the two checks below would
        // prove nothing.
        ASSERT_FALSE(std::ifstream(FFile).is_open());
        TSettings settings;
        // Saving has to read the old content first in order to keep it. A failed read must stop
        // the save and not pass for an empty file, which would drop custom=precious.
        EXPECT_THROW(settings.SaveToFile(FFile), std::system_error);
        EXPECT_THROW(settings.LoadFromFile(FFile), std::system_error);
    }
    // Reading is allowed again so that the content can be compared.
    std::filesystem::permissions(FFile, std::filesystem::perms::owner_read);
    EXPECT_EQ(ReadFileBytes(FFile), "[param]\r\ncustom=precious\r\n");
}
#endif

TEST_F(TSettingsFileTest, FileErrorsCarryTheNameAndTheSystemsReason) {
    TSettings settings;
    const std::string inMissingFolder = FDir.File("no/such/folder/vellup.ini");
    try {
        settings.SaveToFile(inMissingFolder);
        FAIL() << "no error";
    } catch (const std::system_error& e) {
        EXPECT_NE(std::string(e.what()).find(inMissingFolder), std::string::npos) << e.what();
        EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
    }
    try {
        settings.LoadFromFile(FDir.Path());
        ADD_FAILURE() << "no error";
    } catch (const EConfigError& e) {
        EXPECT_EQ(std::string(e.what()), "O arquivo de configuração " + FDir.Path() + " é uma pasta, não um arquivo.");
    }
    EXPECT_THROW(settings.SaveToFile(FDir.Path()), std::system_error);
}

TEST_F(TSettingsFileTest, ALineBreakInAFieldLeavesTheFileAsItWas) {
    WriteFileBytes(FFile, "[auth]\r\nowner_user=bob\r\n");
    TSettings settings;
    // Written as it is, this value would add a section header and a version_in line of its own to
    // the file. The save must refuse it before it touches the disk.
    settings.OwnerUser = "bob\r\n[param]\r\nversion_in=9";
    EXPECT_THROW(settings.SaveToFile(FFile), std::invalid_argument);
    EXPECT_EQ(ReadFileBytes(FFile), "[auth]\r\nowner_user=bob\r\n");
}

TEST(VersionOutKeyTest, GivesTheTwoDigitKeyOfA5Version) {
    // The key is the major and minor digit without the dot: "5.0.3" gives "50" and "5.1" gives
    // "51". A lone "5" is filled up to "50", and empty text counts as the default 5.0.
    const std::pair<const char*, const char*> good[] = {{"5.0", "50"}, {"5", "50"},    {"5.0.3", "50"},
                                                        {"50", "50"},  {"5.1", "51"},  {"55.0", "55"},
                                                        {"", "50"},    {" 5.0 ", "50"}};
    for (const auto& [version, key] : good) {
        TSettings settings;
        settings.VersionOut = version;
        EXPECT_EQ(settings.VersionOutKey(), key) << version;
    }
    // The version has to begin with 5 and go on with a digit, so "15", "v5" and "5.x" are refused.
    for (const char* version : {"4.0", "5.x", "15", "v5"}) {
        TSettings settings;
        settings.VersionOut = version;
        try {
            settings.VersionOutKey();
            ADD_FAILURE() << "no error for " << version;
        } catch (const EConfigError& e) {
            // The field was set directly and not loaded from a file, so the message ends without a
            // place.
            EXPECT_EQ(std::string(e.what()),
                      std::string("version_out deve ser uma versão 5.x do Firebird (por exemplo 5.0), encontrado \"") +
                          version + "\"");
        }
    }
}

TEST(SetValueTest, OneKeyAtATimeReadsLikeTheFile) {
    TSettings settings;
    // Both fields start away from their defaults, so the blank values below visibly bring the
    // defaults back.
    settings.OwnerUser = "ADMIN";
    settings.UpgradeDbs = false;
    settings.SetValue("owner_user", "  ");
    settings.SetValue("upgrade_dbs", "");
    settings.SetValue("version_out", " 5.1 ");
    settings.SetValue("debug", "yes");
    settings.SetValue("bkp", "-g -ig");
    EXPECT_EQ(settings.OwnerUser, "SYSDBA");
    EXPECT_TRUE(settings.UpgradeDbs);
    EXPECT_EQ(settings.VersionOut, "5.1");
    EXPECT_TRUE(settings.Debug);
    EXPECT_EQ(settings.BkpOptions, "-g -ig");

    // An unknown key is an error here, whereas in a file it only causes a warning.
    const std::pair<const char*, const char*> bad[] = {
        {"isql_page_length", "dez"}, {"version_in", "3.0"}, {"nada", "x"}};
    for (const auto& [key, text] : bad) {
        const TSettings before = settings;
        EXPECT_THROW(settings.SetValue(key, text), EConfigError) << key;
        // A refused value must leave the settings as they were, so checking comes before
        // assigning.
        EXPECT_EQ(Fields(settings), Fields(before)) << key;
    }
}

TEST(SetValueTest, EveryKeyOfTheFileIsKnown) {
    const TSettings defaults;
    // Missing is the text that stands for an absent key. Setting it on fresh settings must change
    // nothing, which ties the key table to the defaults of TSettings: a default changed in one
    // place only fails here.
    for (const TConfigKey& key : ConfigKeys()) {
        TSettings settings;
        EXPECT_NO_THROW(settings.SetValue(key.Name, key.Missing)) << key.Name;
        EXPECT_EQ(Fields(settings), Fields(defaults)) << key.Name;
    }
}

TEST(ToolOptionsTest, SplitsLikeACommandLine) {
    // Quotes group blanks and are then removed, even in the middle of a word: a"b c"d becomes "ab
    // cd". An empty pair still yields an empty argument, an unclosed quote runs to the end of the
    // text, and backslashes are kept as ordinary characters.
    const std::pair<const char*, TStringList> cases[] = {
        {"-se \"C:\\Program Files\\fb\\x.fbk\" -V", {"-se", "C:\\Program Files\\fb\\x.fbk", "-V"}},
        {"  -g\t -ig  ", {"-g", "-ig"}},
        {"-x \"\" -y", {"-x", "", "-y"}},
        {"\"\"", {""}},
        {"a\"b c\"d", {"ab cd"}},
        {"-p \"unclosed quote", {"-p", "unclosed quote"}},
        {"", {}},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(SplitToolOptions(text), expected) << text;
}

TEST(ToolOptionsTest, TheVerboseSwitchIsAlwaysThere) {
    // The second text replaces blank options and is not merged with others: "-ig" with default
    // "-g" gives -ig and -v, without -g. -v is appended unless -v or -verbose is there in upper or
    // lower case; -verbint does not count as either.
    const std::tuple<const char*, const char*, TStringList> cases[] = {
        {"-se \"C:\\a b\" -V", "-g", {"-se", "C:\\a b", "-V"}},
        {"-VERBOSE", "", {"-VERBOSE"}},
        {"-ig", "-g", {"-ig", "-v"}},
        {"  ", "-g", {"-g", "-v"}},
        {"", "", {"-v"}},
        {"-verbint 1000", "", {"-verbint", "1000", "-v"}},
    };
    for (const auto& [options, defaults, expected] : cases) {
        EXPECT_EQ(BuildToolOptionList(options, defaults), expected) << options;
    }
    TSettings settings;
    EXPECT_EQ(settings.BackupOptionList(), (TStringList{"-g", "-v"}));
    EXPECT_EQ(settings.RestoreOptionList(), (TStringList{"-v"}));
}

// A flag whose text is no flag word would read as false: upgrade_dbs=sim
// would turn a migration into a change of the source itself. Every flag
// refuses it, naming the key, the text, the file and the line.
TEST_F(TSettingsFileTest, EveryFlagRefusesATextThatIsNoFlagWord) {
    int flags = 0;
    for (const TConfigKey& key : ConfigKeys()) {
        if (!key.IsFlag) continue;
        ++flags;
        const std::string name(key.Name);
        for (const char* text : {"sim", "banana", "não", "truee", "2"}) {
            TSettings settings;
            EXPECT_EQ(LoadError("; filial\n[param]\n" + name + " = " + text + "\n", settings),
                      name + " deve ser true ou false (ou 1/0, yes/no, on/off), encontrado \"" + text + "\" (" + FFile +
                          ", linha 3: " + name + "=" + text + ")");
            EXPECT_THROW(settings.SetValue(name, text), EConfigError) << name;
        }
        for (const char* text : {"", "TRUE", " off ", "1", "no", "On"}) {
            TSettings settings;
            EXPECT_NO_THROW(settings.SetValue(name, text)) << name << "=" << text;
            EXPECT_NO_THROW(LoadText("[param]\n" + name + "=" + text + "\n")) << name << "=" << text;
        }
    }
    EXPECT_EQ(flags, 8);
}

TEST_F(TSettingsFileTest, UsersModeIsSrpOrLegacy) {
    const std::pair<const char*, const char*> accepted[] = {
        {"", "srp"}, {"srp", "srp"}, {" Legacy ", "legacy"}, {"SRP", "srp"}};
    for (const auto& [text, mode] : accepted) {
        const TSettings settings = LoadText(std::string("[param]\r\nmigrate_users=yes\r\nusers_mode=") + text + "\r\n");
        EXPECT_EQ(settings.UsersMode, mode) << text;
        EXPECT_TRUE(settings.MigrateUsers);
    }
    TSettings settings;
    EXPECT_EQ(LoadError("[param]\r\nusers_mode=senhas\r\n", settings),
              "users_mode deve ser srp ou legacy, encontrado \"senhas\" (" + FFile + ", linha 2: users_mode=senhas)");
    EXPECT_FALSE(LoadText("[param]\r\n").MigrateUsers);
}

TEST_F(TSettingsFileTest, DataTypeCompatibilityIsTwoFiveThreeZeroOrNone) {
    // A missing key is the default; a key given empty means none.
    const std::pair<const char*, const char*> accepted[] = {{"", "2.5"},
                                                            {"data_type_compatibility=3.0\r\n", "3.0"},
                                                            {"data_type_compatibility= 2.5 \r\n", "2.5"},
                                                            {"data_type_compatibility=\r\n", ""}};
    for (const auto& [line, value] : accepted) {
        const TSettings settings = LoadText(std::string("[param]\r\n") + line);
        EXPECT_EQ(settings.DataTypeCompatibility, value) << line;
    }
    TSettings settings;
    for (const char* text : {"4.0", "2,5", "nenhum", "25"}) {
        EXPECT_EQ(LoadError(std::string("[param]\r\ndata_type_compatibility=") + text + "\r\n", settings),
                  std::string("data_type_compatibility deve ser 2.5, 3.0 ou vazio (nenhum), encontrado \"") + text +
                      "\" (" + FFile + ", linha 2: data_type_compatibility=" + text + ")");
    }
    settings = TSettings();
    settings.SetValue("data_type_compatibility", "");
    settings.SaveToFile(FFile);
    EXPECT_NE(ReadFileBytes(FFile).find("data_type_compatibility=\r\n"), std::string::npos);
    TSettings loaded;
    loaded.LoadFromFile(FFile);
    EXPECT_EQ(loaded.DataTypeCompatibility, "");
}

TEST_F(TSettingsFileTest, AppSqlKeepsItsFilesAsWritten) {
    const TSettings settings = LoadText("[param]\r\napp_sql=C:\\ERP\\SQL\\Vendas.sql; D:\\trace\\produção.log\r\n");
    EXPECT_EQ(settings.AppSql, "C:\\ERP\\SQL\\Vendas.sql; D:\\trace\\produção.log");
    EXPECT_EQ(LoadText("[param]\r\n").AppSql, "");
    settings.SaveToFile(FFile);
    TSettings loaded;
    loaded.LoadFromFile(FFile);
    EXPECT_EQ(loaded.AppSql, settings.AppSql);
}

}  // namespace
}  // namespace vellup
