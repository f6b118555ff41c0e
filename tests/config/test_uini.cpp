/*
 * Pins how TIniDocument parses INI text, looks values up, changes them and writes them back. Text
 * goes through Parse, then ReadValue or WriteValue, and the result of ToText is compared whole
 * with text passed through Crlf, so that order, blank lines and line ends are checked together.
 * The cases also settle which of several equal keys a write changes and which arguments it
 * refuses.
 */
#include "config/uini.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "support/utestsupport.h"

namespace vellup {
namespace {

using test::Crlf;

// Shared by the lookup and the write-back test, so a line added here needs its counterpart in the
// second. [Param] and [param] are one section to a lookup but stay two when written.
const char* const kMixed =
    "; written by hand\n"
    "stray=before any section\n"
    "[Param]\n"
    "  Version_Out  =  5.0  \n"
    "bkp=-se \"C:\\Fire bird\\x.fbk\" -V\n"
    "url=a=b=c\n"
    "quoted=\"  kept  \"\n"
    "   ; indented comment\n"
    ";commented=1\n"
    "just a line\n"
    "=no name\n"
    "[unclosed\n"
    "\n"
    "[ auth ]\n"
    "owner_user=bob\n"
    "empty=\n"
    "[param]\n"
    "version_out=9.9\n"
    "late=second param section\n";

TEST(TIniDocumentTest, LooksUpValuesByTheFormatRules) {
    const TIniDocument ini = TIniDocument::Parse(kMixed);
    struct TCase {
        const char* Section;
        const char* Key;
        // An optional keeps an empty value ("") apart from a key that is not found (nullopt).
        std::optional<std::string> Expected;
    };
    const TCase cases[] = {
        {"param", "version_out", "5.0"},  // names without case, blanks around everything ignored
        {"PARAM", "VERSION_OUT", "5.0"},  // the first of two sections of that name wins
        {"param", "bkp", "-se \"C:\\Fire bird\\x.fbk\" -V"},
        {"param", "url", "a=b=c"},             // the first "=" separates
        {"param", "quoted", "\"  kept  \""},   // quotes belong to the value
        {"param", "commented", std::nullopt},  // a comment is no key
        {"param", ";commented", std::nullopt},
        {"param", "late", "second param section"},  // keys of the repeated section are found too
        {"auth", "owner_user", "bob"},
        {"auth", "empty", ""},
        {"param", "stray", std::nullopt},  // before any section: kept, but in no section
        {"param", "owner_user", std::nullopt},
        {"missing", "bkp", std::nullopt},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(ini.ReadValue(c.Section, c.Key), c.Expected) << c.Section << "/" << c.Key;
    }
    EXPECT_TRUE(ini.HasSection("AUTH"));
    // Without its closing bracket the line opens no section and stays a plain line of [Param].
    EXPECT_FALSE(ini.HasSection("unclosed"));
}

TEST(TIniDocumentTest, WritesBackEverythingItReadInOrder) {
    // Blanks around names and values go, while comments keep their indentation. The blank line
    // ahead of a section is made on writing: [Param] has none in the input and gets one here.
    const std::string expected = Crlf(
        "; written by hand\n"
        "stray=before any section\n"
        "\n"
        "[Param]\n"
        "Version_Out=5.0\n"
        "bkp=-se \"C:\\Fire bird\\x.fbk\" -V\n"
        "url=a=b=c\n"
        "quoted=\"  kept  \"\n"
        "   ; indented comment\n"
        ";commented=1\n"
        "just a line\n"
        "=no name\n"
        "[unclosed\n"
        "\n"
        "[auth]\n"
        "owner_user=bob\n"
        "empty=\n"
        "\n"
        "[param]\n"
        "version_out=9.9\n"
        "late=second param section\n");
    const std::string written = TIniDocument::Parse(kMixed).ToText();
    EXPECT_EQ(written, expected);
    // Writing must be stable, so that loading and saving again changes nothing more.
    EXPECT_EQ(TIniDocument::Parse(written).ToText(), written);
}

TEST(TIniDocumentTest, AcceptsEveryLineEndAndSkipsTheByteOrderMark) {
    const std::string expected = Crlf("[a]\nx=1\n\n[b]\ny=2\n");
    // None, one or two blank lines before [b], and a missing last line end, must leave no trace in
    // the text written.
    const char* const inputs[] = {
        "[a]\r\nx=1\r\n\r\n[b]\r\ny=2\r\n", "[a]\nx=1\n[b]\ny=2", "[a]\rx=1\r\r\r[b]\ry=2\r", "[a]\r\nx=1\n\r[b]\ry=2",
        "\xEF\xBB\xBF[a]\nx=1\n[b]\ny=2\n",
    };
    for (const char* input : inputs) {
        EXPECT_EQ(TIniDocument::Parse(input).ToText(), expected) << input;
    }
    EXPECT_EQ(TIniDocument::Parse("").ToText(), "");
    EXPECT_EQ(TIniDocument::Parse("\r\n\n  \n").ToText(), "");
}

TEST(TIniDocumentTest, SetsKeysInPlaceOrAtTheEndOfTheirSection) {
    TIniDocument ini = TIniDocument::Parse("[param]\n; note\nVersion_Out=5.0\nbkp=-g\n[other]\nz=1\n");
    // The key is found without regard to case, but the line keeps its spelling Version_Out; the
    // value loses its outer blanks.
    ini.WriteValue("PARAM", "version_out", " 5.1 ");
    // A new key goes behind the last line of its section; a missing section, as auth below, goes
    // to the end of the document.
    ini.WriteValue("param", "debug", "true");
    ini.WriteValue("auth", "owner_user", "bob");
    ini.WriteValue("auth", "owner_password", "");
    EXPECT_EQ(ini.ToText(), Crlf("[param]\n; note\nVersion_Out=5.1\nbkp=-g\ndebug=true\n\n"
                                 "[other]\nz=1\n\n"
                                 "[auth]\nowner_user=bob\nowner_password=\n"));
    EXPECT_EQ(ini.ReadValue("param", "version_out"), "5.1");
}

TEST(TIniDocumentTest, ChangesTheSameKeyItReads) {
    // ReadValue takes the first k, so WriteValue must change that one, or the new value could not
    // be read back. m exists only in [P] and changes there; n is found nowhere and joins the first
    // [p].
    TIniDocument ini = TIniDocument::Parse("[p]\nk=1\nk=2\n[P]\nk=3\nm=4\n");
    ini.WriteValue("p", "k", "new");
    ini.WriteValue("p", "m", "new");
    ini.WriteValue("p", "n", "new");
    EXPECT_EQ(ini.ToText(), Crlf("[p]\nk=new\nk=2\nn=new\n\n[P]\nk=3\nm=new\n"));
}

TEST(TIniDocumentTest, WritesKeysBehindLinesBeforeTheFirstSection) {
    TIniDocument ini = TIniDocument::Parse("; only a comment\n");
    ini.WriteValue("param", "a", "1");
    EXPECT_EQ(ini.ToText(), Crlf("; only a comment\n\n[param]\na=1\n"));
}

TEST(TIniDocumentTest, ValuesWithSpecialCharactersReadBackUnchanged) {
    // Texts such as "; not a comment" or "[x]" have a meaning at the start of a line, but none
    // behind the first "=".
    const std::string values[] = {"a=b", "; not a comment", "[x]", "\"q\"", "tab\tinside", "ação"};
    TIniDocument ini;
    for (size_t i = 0; i < std::size(values); ++i) ini.WriteValue("s", "k" + std::to_string(i), values[i]);
    const TIniDocument reread = TIniDocument::Parse(ini.ToText());
    for (size_t i = 0; i < std::size(values); ++i) EXPECT_EQ(reread.ReadValue("s", "k" + std::to_string(i)), values[i]);
}

TEST(TIniDocumentTest, RefusesWhatOneLineCannotHold) {
    TIniDocument ini = TIniDocument::Parse("[s]\nk=old\n");
    // Taken ahead of the refused calls, to show that a throw leaves the document as it was.
    const std::string before = ini.ToText();
    EXPECT_THROW(ini.WriteValue("s", "k", "two\nlines"), std::invalid_argument);
    EXPECT_THROW(ini.WriteValue("s", "k", "cr\r"), std::invalid_argument);
    // Written out, this would read back as key a with the value "b=v"; the ";k" below would become
    // a comment.
    EXPECT_THROW(ini.WriteValue("s", "a=b", "v"), std::invalid_argument);
    EXPECT_THROW(ini.WriteValue("s", " ", "v"), std::invalid_argument);
    EXPECT_THROW(ini.WriteValue("s", ";k", "v"), std::invalid_argument);
    // This name would come out as the lines "[s" and "[t]", the second a section of its own.
    EXPECT_THROW(ini.WriteValue("s\n[t", "k", "v"), std::invalid_argument);
    EXPECT_EQ(ini.ToText(), before);
}

}  // namespace
}  // namespace vellup
