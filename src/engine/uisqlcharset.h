#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/ustrutil.h"

namespace vellup {

// The refusal of a NONE database whose code holds non-ASCII text while no
// connection character set is configured.
inline constexpr const char* kNoneCharsetMessage =
    "O banco usa o conjunto de caracteres NONE e há texto acentuado no código dos objetos: defina charset_isql "
    "(por exemplo WIN1252) com o conjunto usado pela aplicação.";

// The refusal of a database whose stored sources lost letters their compiled
// code still holds (written through a connection that could not carry them
// into the sources, which keep "?" in their place); the objects follow.
inline constexpr const char* kDamagedSourceMessage =
    "O código-fonte gravado destes objetos perdeu letras acentuadas, guardadas como \"?\", que o código compilado "
    "ainda tem; recompilados a partir dele, passariam a usar \"?\" no lugar delas. Recrie-os no banco de origem com o "
    "texto correto, conectado com o conjunto de caracteres da aplicação, e migre de novo: %s";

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

// The query of every code object whose source holds a "?", with its source
// and its compiled code as isql lists BLR ("set blob all"), and the objects
// of its output whose source lost a literal of the compiled code.
std::string DamagedSourceScript();
TStringList ParseDamagedSources(std::string_view output);
// The bytes of every text literal of a BLR listing.
std::vector<std::string> BlrTextLiterals(std::string_view listing);
// Whether a literal with bytes from 0x80 up is missing from a source that
// holds it with "?" in place of each of those bytes.
bool SourceLostLiteral(std::string_view source, std::string_view literal);

}  // namespace vellup
