#pragma once

#include <string>
#include <string_view>

#include "common/ustrutil.h"

namespace vellup {

// The refusal of a NONE database whose code holds non-ASCII text while no
// connection character set is configured.
inline constexpr const char* kNoneCharsetMessage =
    "O banco usa o conjunto de caracteres NONE e há texto acentuado no código dos objetos: defina charset_isql "
    "(por exemplo WIN1252) com o conjunto usado pela aplicação.";

// The character set the internal scripts' isql connects with.
struct TIsqlCharsetChoice {
    std::string Charset;  // empty when refused
    std::string Reason;   // why, for the log
    bool Refused = false;
};

// charset_isql as configured wins; otherwise the database's default
// character set, so that every literal the scripts recompile is typed and
// transliterated as the application compiled it, and text read back decodes
// exactly. A default the program cannot decode (or UNICODE_FSS) connects as
// UTF8, which holds every character. A NONE database connects as NONE when
// its code is plain ASCII and is refused otherwise: the bytes its literals
// wrote depend on the connection the application used, which only the user
// knows.
TIsqlCharsetChoice ChooseIsqlCharset(std::string_view configured, std::string_view databaseDefault,
                                     bool accentedCode);

// The query of the database's default character set ("CSDB"), and the one of
// up to twenty code objects whose source or names hold non-ASCII text
// ("OBJ", type and name). Both run through isql with UTF8 on a 2.5 source as
// well as on the new database.
std::string DefaultCharsetScript();
std::string AccentedCodeScript();

// The value of "CSDB" in the first query's output ("NONE" when the database
// names none), empty when it is not there.
std::string ParseDefaultCharset(std::string_view output);
// The objects listed by the second query.
TStringList ParseAccentedCode(std::string_view output);

}  // namespace vellup
