// The type comparison: the catalogue lines read back, the type as SQL writes
// it, and what counts as a change, against the values Firebird stores.
#include "engine/utypecompare.h"

#include <gtest/gtest.h>

namespace vellup {
namespace {

// A type from the catalogue's columns; -1 stands for a null column.
TStoredType Stored(int type, int subType, int length, int scale, int precision, int characterLength = -1,
                   int characterSet = -1, int bytesPerCharacter = -1, std::string characterSetName = {}) {
    const auto value = [](int number) { return number == -1 ? std::nullopt : std::optional<int>(number); };
    return {type,
            value(subType),
            value(length),
            value(scale),
            value(precision),
            value(characterLength),
            value(characterSet),
            value(bytesPerCharacter),
            std::move(characterSetName)};
}

TStoredType Win1252Text(int type, int length, int characterLength) {
    return Stored(type, 0, length, 0, -1, characterLength, 53, 1, "WIN1252");
}

TStoredType Utf8Text(int type, int length, int characterLength) {
    return Stored(type, 0, length, 0, -1, characterLength, 4, 4, "UTF8");
}

TEST(TypeText, WritesWhatIsStoredAsSqlWritesIt) {
    const struct {
        const char* Name;
        TStoredType Type;
        const char* Text;
        bool LegacyUnreadable;
    } cases[] = {
        {"smallint", Stored(7, 0, 2, 0, 0), "SMALLINT", false},
        {"integer without precision", Stored(8, -1, 4, 0, -1), "INTEGER", false},
        {"bigint", Stored(16, 0, 8, 0, 18), "BIGINT", false},
        {"int128", Stored(26, 0, 16, 0, 38), "INT128", true},
        {"numeric of a domain", Stored(16, 1, 8, -2, 15), "NUMERIC(15,2)", false},
        {"numeric of a computed column (sub type 0, a scale)", Stored(16, 0, 8, -5, 18), "NUMERIC(18,5)", false},
        {"numeric stored in 128 bits", Stored(26, 1, 16, -5, 38), "NUMERIC(38,5) (INT128)", true},
        {"decimal", Stored(8, 2, 4, -3, 9), "DECIMAL(9,3)", false},
        {"decimal stored in 128 bits", Stored(26, 2, 16, -2, 20), "DECIMAL(20,2) (INT128)", true},
        {"numeric(4,2) in a smallint", Stored(7, 1, 2, -2, 4), "NUMERIC(4,2)", false},
        // Firebird 2.5 stores precision 0 for a NUMERIC computed from a
        // legacy function: the storage's digits stand for it.
        {"2.5: precision 0 in a bigint", Stored(16, 1, 8, 0, 0), "NUMERIC(18,0)", false},
        {"2.5: precision 0 in an integer", Stored(8, 1, 4, -2, 0), "NUMERIC(9,2)", false},
        {"2.5: precision 0 in a smallint", Stored(7, 2, 2, -3, 0), "DECIMAL(4,3)", false},
        // Dialect 1 keeps a NUMERIC(15,2) as a double with a scale.
        {"dialect 1 numeric(15,2)", Stored(27, -1, 8, -2, -1), "DOUBLE PRECISION", false},
        {"float", Stored(10, -1, 4, 0, -1), "FLOAT", false},
        {"date", Stored(12, -1, 4, 0, -1), "DATE", false},
        {"time", Stored(13, -1, 4, 0, -1), "TIME", false},
        {"timestamp", Stored(35, -1, 8, 0, -1), "TIMESTAMP", false},
        {"time with time zone", Stored(28, -1, 6, 0, -1), "TIME WITH TIME ZONE", true},
        {"timestamp with time zone", Stored(29, -1, 10, 0, -1), "TIMESTAMP WITH TIME ZONE", true},
        {"boolean", Stored(23, -1, 1, 0, -1), "BOOLEAN", true},
        {"decfloat(16)", Stored(24, -1, 8, 0, 16), "DECFLOAT(16)", true},
        {"decfloat(34)", Stored(25, -1, 16, 0, 34), "DECFLOAT(34)", true},
        {"varchar", Win1252Text(37, 60, 60), "VARCHAR(60)", false},
        {"char in UTF8", Utf8Text(14, 40, 10), "CHAR(10)", false},
        // Firebird 2.5 stores character length 0 for a computed column over a
        // legacy function: the bytes over the bytes per character.
        {"2.5: character length 0", Win1252Text(37, 255, 0), "VARCHAR(255)", false},
        {"2.5: character length 0 in UTF8", Utf8Text(37, 120, 0), "VARCHAR(30)", false},
        {"legacy function's cstring", Win1252Text(40, 255, -1), "CSTRING(255)", false},
        {"binary text", Stored(261, 0, 8, 0, -1), "BLOB SUB_TYPE 0", false},
        {"text blob", Stored(261, 1, 8, 0, -1, -1, 53, 1, "WIN1252"), "BLOB SUB_TYPE 1", false},
        {"user blob sub type", Stored(261, -20, 8, 0, -1), "BLOB SUB_TYPE -20", false},
        {"no domain found", TStoredType{}, "tipo desconhecido", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TypeText(c.Type), c.Text) << c.Name;
        EXPECT_EQ(LegacyClientCannotRead(c.Type), c.LegacyUnreadable) << c.Name;
    }
    EXPECT_EQ(TypeText(Win1252Text(37, 15, 15), true), "VARCHAR(15) CHARACTER SET WIN1252");
    EXPECT_EQ(TypeText(Stored(261, 1, 8, 0, -1, -1, 4, 4, "UTF8"), true), "BLOB SUB_TYPE 1 CHARACTER SET UTF8");
    EXPECT_EQ(TypeText(Stored(261, 0, 8, 0, -1, -1, 0, 1, "NONE"), true), "BLOB SUB_TYPE 0");
    EXPECT_EQ(TypeText(Stored(16, 1, 8, -2, 15), true), "NUMERIC(15,2)");
}

TEST(SameType, HowTheValueIsStoredIsNoChangeButWhatTheClientGetsIs) {
    const struct {
        const char* Name;
        TStoredType Before;
        TStoredType After;
        bool Same;
    } cases[] = {
        // The values of colunas-calculadas-udf-2.5.9.fbk against those
        // Firebird 5 stores once the columns are recompiled.
        {"2.5 substr: character length 0", Win1252Text(37, 255, 0), Win1252Text(37, 255, 255), true},
        {"2.5 cast as varchar(30) over a legacy function", Win1252Text(37, 30, 0), Win1252Text(37, 30, 30), true},
        {"2.5 i64truncate: precision 0", Stored(16, 1, 8, 0, 0), Stored(16, 1, 8, 0, 18), true},
        {"2.5 floor: sub type 0 against none", Stored(27, 0, 8, 0, -1), Stored(27, -1, 8, 0, -1), true},
        {"cstring result now a varchar", Win1252Text(40, 255, -1), Win1252Text(37, 255, 255), true},
        // A legacy declaration in a UTF8 database may count the CSTRING's
        // length in bytes or in characters.
        {"UTF8 cstring counted in characters", Utf8Text(40, 255, -1), Utf8Text(37, 1020, 255), true},
        {"UTF8 cstring counted in bytes", Utf8Text(40, 1020, -1), Utf8Text(37, 1020, 255), true},
        {"dialect 1 double keeps no scale", Stored(27, -1, 8, -5, -1), Stored(27, -1, 8, 0, -1), true},
        {"character set not stored", Stored(37, 0, 40, 0, -1, 40), Win1252Text(37, 40, 40), true},
        {"same numeric, sub type 0 and 1", Stored(16, 0, 8, -5, 18), Stored(16, 1, 8, -5, 18), true},
        {"the product now in 128 bits", Stored(16, 0, 8, -5, 18), Stored(26, 1, 16, -5, 38), false},
        {"the sum now in 128 bits", Stored(16, 1, 8, -2, 18), Stored(26, 1, 16, -2, 38), false},
        {"dialect 1 product now exact", Stored(8, 0, 4, -5, 9), Stored(16, 1, 8, -5, 18), false},
        {"dialect 1 count now bigint", Stored(8, 0, 4, 0, 9), Stored(16, 0, 8, 0, 18), false},
        {"a double now exact", Stored(27, -1, 8, 0, -1), Stored(16, 1, 8, 0, 18), false},
        {"both character lengths stored and different", Utf8Text(37, 160, 40), Utf8Text(37, 640, 160), false},
        {"longer text", Win1252Text(37, 100, 100), Win1252Text(37, 1000, 1000), false},
        {"char now varchar", Win1252Text(14, 10, 10), Win1252Text(37, 10, 10), false},
        {"another character set", Win1252Text(37, 15, 15), Stored(37, 0, 53, 0, -1, 53, 0, 1, "NONE"), false},
        {"text blob in another character set", Stored(261, 1, 8, 0, -1, -1, 53, 1, "WIN1252"),
         Stored(261, 1, 8, 0, -1, -1, 4, 4, "UTF8"), false},
        {"binary blob now text", Stored(261, 0, 8, 0, -1), Stored(261, 1, 8, 0, -1, -1, 53, 1, "WIN1252"), false},
        {"timestamp now with time zone", Stored(35, -1, 8, 0, -1), Stored(29, -1, 10, 0, -1), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SameType(c.Before, c.After), c.Same) << c.Name;
        EXPECT_EQ(SameType(c.After, c.Before), c.Same) << c.Name << " (reversed)";
    }
}

// isql's list mode puts the column's name before each line.
std::string Line(const std::string& record) {
    return "LINHA                           " + record + "\n";
}

TEST(ParseTypeCatalog, ReadsEveryKindOfLineAndItsNullColumns) {
    const std::string output = "\n" + Line("#T# TB - SXRlbnMgZG8gUGVkaWRv UHJlw6dvIE3DqWRpbw== 16 1 8 -2 15 - - - -") +
                               "\n" + Line("#T# VW - Vl9JVEVN VkFMT1I= 26 1 16 -5 38 - - - -") + "\n" +
                               Line("#T# SP OUT U1BfVkFMT1I= Vg== 37 0 160 0 - 40 4 4 UTF8") + "\n" +
                               Line("#T# FN - UEtHLkY= - 40 0 255 0 - - 53 1 WIN1252") + "\n" + "Linha sem marca\n";
    const std::vector<TTypedItem> items = ParseTypeCatalog(output);
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0], (TTypedItem{"TB", "Itens do Pedido", "Preço Médio", "", Stored(16, 1, 8, -2, 15)}));
    EXPECT_EQ(items[1], (TTypedItem{"VW", "V_ITEM", "VALOR", "", Stored(26, 1, 16, -5, 38)}));
    EXPECT_EQ(items[2], (TTypedItem{"SP", "SP_VALOR", "V", "OUT", Utf8Text(37, 160, 40)}));
    EXPECT_EQ(items[3], (TTypedItem{"FN", "PKG.F", "", "", Win1252Text(40, 255, -1)}));
}

TEST(ParseTypeCatalog, RefusesALineThatDoesNotRead) {
    const char* lines[] = {
        "#T# TB - Vl9JVEVN VkFMT1I= 26 1 16 -5 38 - - -",      // a field short
        "#T# TB - Vl9JVEVN VkFMT1I= 26 1 16 -5 38 - - - - x",  // a field more
        "#T# TB - Vl9JVEVN VkFMT1I= 26 um 16 -5 38 - - - -",   // not a number
        "#T# TB - Vl9JVEVN! VkFMT1I= 26 1 16 -5 38 - - - -",   // not base64
        "#T# XX - Vl9JVEVN VkFMT1I= 26 1 16 -5 38 - - - -",    // no such kind
    };
    for (const char* line : lines) {
        EXPECT_THROW(ParseTypeCatalog(Line(line)), ETypeCatalogFormat) << line;
    }
}

// The catalogue of colunas-calculadas-udf-2.5.9.fbk as Firebird 5's gbak
// restores it, and as it reads once every computed column and legacy
// function was recompiled on Firebird 5: the zeros Firebird 2.5 stored, and
// CSTRING results that became VARCHAR, make no change.
TEST(CompareTypes, TheZerosOfAGenuine259DatabaseAreNoChange) {
    const struct {
        const char* Item;      // kind, direction, object, name
        const char* Restored;  // the type's columns
        const char* Recompiled;
    } rows[] = {
        {"TB - Q0xJRU5URQ== SUQ=", "8 0 4 0 0 - - - -", "8 0 4 0 0 - - - -"},
        {"TB - Q0xJRU5URQ== Tk9NRQ==", "37 0 60 0 - 60 53 1 WIN1252", "37 0 60 0 - 60 53 1 WIN1252"},
        {"TB - Q0xJRU5URQ== Tk9NRV9DVVJUTw==", "37 0 255 0 - 0 53 1 WIN1252", "37 0 255 0 - 255 53 1 WIN1252"},
        {"TB - Q0xJRU5URQ== Tk9NRV9MSU1QTw==", "37 0 255 0 - 0 53 1 WIN1252", "37 0 255 0 - 255 53 1 WIN1252"},
        {"TB - Q0xJRU5URQ== Tk9UQQ==", "8 1 4 -2 9 - - - -", "8 1 4 -2 9 - - - -"},
        {"TB - Q0xJRU5URQ== Tk9UQV9JTlRFSVJB", "27 0 8 0 - - - - -", "27 - 8 0 - - - - -"},
        {"TB - Q0xJRU5URQ== UkFJWl9URVhUTw==", "37 0 30 0 - 0 53 1 WIN1252", "37 0 30 0 - 30 53 1 WIN1252"},
        {"TB - Q0xJRU5URQ== Tk9UQV9UUlVOQ0FEQQ==", "16 1 8 0 0 - - - -", "16 1 8 0 18 - - - -"},
        {"VW - Vl9DTElFTlRF SUQ=", "8 0 4 0 0 - - - -", "8 0 4 0 0 - - - -"},
        {"VW - Vl9DTElFTlRF Q1VSVE8=", "37 0 255 0 - 0 53 1 WIN1252", "37 0 255 0 - 255 53 1 WIN1252"},
        {"VW - Vl9DTElFTlRF SU5URUlSQQ==", "27 0 8 0 - - - - -", "27 - 8 0 - - - - -"},
        {"FN - RkxPT1I= -", "27 0 8 0 - - - - -", "27 - 8 0 - - - - -"},
        {"FN - STY0VFJVTkNBVEU= -", "16 1 8 0 18 - - - -", "16 1 8 0 18 - - - -"},
        {"FN - UlRSSU0= -", "40 0 255 0 - - 53 1 WIN1252", "37 0 255 0 - 255 53 1 WIN1252"},
        {"FN - U1FSVA== -", "27 0 8 0 - - - - -", "27 - 8 0 - - - - -"},
        {"FN - U1VCU1RS -", "40 0 255 0 - - 53 1 WIN1252", "37 0 255 0 - 255 53 1 WIN1252"},
    };
    std::string restored;
    std::string recompiled;
    for (const auto& row : rows) {
        restored += Line(std::string("#T# ") + row.Item + " " + row.Restored);
        recompiled += Line(std::string("#T# ") + row.Item + " " + row.Recompiled);
    }
    const std::vector<TTypedItem> before = ParseTypeCatalog(restored);
    ASSERT_EQ(before.size(), 16u);
    EXPECT_EQ(before[2].Item, "NOME_CURTO");
    EXPECT_EQ(TypeText(before[2].Type), "VARCHAR(255)");
    EXPECT_EQ(TypeText(before[6].Type), "VARCHAR(30)") << "RAIZ_TEXTO";
    EXPECT_EQ(TypeText(before[7].Type), "NUMERIC(18,0)") << "NOTA_TRUNCADA";
    EXPECT_EQ(TypeText(before[13].Type), "CSTRING(255)") << "RTRIM";
    int compared = 0;
    EXPECT_EQ(CompareTypes(before, ParseTypeCatalog(recompiled), &compared), std::vector<TTypeChange>{});
    EXPECT_EQ(compared, 16);
}

TTypedItem Item(const std::string& kind, const std::string& object, const std::string& name,
                const std::string& direction, TStoredType type) {
    return {kind, object, name, direction, std::move(type)};
}

TEST(CompareTypes, MatchesByObjectNameAndDirectionInTheNewDatabasesOrder) {
    const TStoredType bigint5 = Stored(16, 0, 8, -5, 18);
    const TStoredType int128_5 = Stored(26, 1, 16, -5, 38);
    const std::vector<TTypedItem> before = {
        Item("TB", "ITEM", "TOTAL", "", bigint5),
        Item("VW", "V_ITEM", "VALOR", "", bigint5),
        Item("SP", "SP_VALOR", "V", "IN", Stored(8, 0, 4, 0, 0)),
        Item("SP", "SP_VALOR", "VALOR", "OUT", bigint5),
        Item("FN", "DOW", "", "", Win1252Text(37, 15, 15)),
        Item("TB", "SÓ_NA_ORIGEM", "X", "", bigint5),
        Item("FN", "ISLEAPYEAR", "", "", Stored(8, 0, 4, 0, 0)),
    };
    const std::vector<TTypedItem> after = {
        Item("FN", "BOOLEANISLEAPYEAR", "", "", Stored(23, -1, 1, 0, -1)),  // added by the conversion
        Item("FN", "DOW", "", "", Stored(37, 0, 53, 0, -1, 53, 0, 1, "NONE")),
        Item("FN", "ISLEAPYEAR", "", "", Stored(8, 0, 4, 0, 0)),
        Item("SP", "SP_VALOR", "V", "OUT", int128_5),  // no parameter of this direction before
        Item("SP", "SP_VALOR", "VALOR", "OUT", bigint5),
        Item("VW", "V_ITEM", "VALOR", "", int128_5),
        Item("TB", "ITEM", "TOTAL", "", Stored(16, 1, 8, -5, 18)),
    };
    int compared = 0;
    const std::vector<TTypeChange> changes = CompareTypes(before, after, &compared);
    EXPECT_EQ(compared, 5);
    const std::vector<TTypeChange> expected = {
        {"FN", "DOW", "VARCHAR(15) CHARACTER SET WIN1252", "VARCHAR(53) CHARACTER SET NONE", false},
        {"VW", "V_ITEM.VALOR", "NUMERIC(18,5)", "NUMERIC(38,5) (INT128)", true},
    };
    EXPECT_EQ(changes, expected);
    EXPECT_EQ(TypeChangeText(changes[1]),
              "VW V_ITEM.VALOR: NUMERIC(18,5) → NUMERIC(38,5) (INT128) — clientes Firebird 2.5/3.0 não leem");
    EXPECT_EQ(TypeChangeText(changes[0]), "FN DOW: VARCHAR(15) CHARACTER SET WIN1252 → VARCHAR(53) CHARACTER SET NONE");

    TTypeComparison comparison{true, compared, changes};
    EXPECT_EQ(comparison.LegacyUnreadableCount(), 1);
    EXPECT_EQ(TypeComparisonLine(comparison),
              "5 colunas, parâmetros e resultados comparados com a origem: 2 com tipo alterado, 1 que clientes "
              "Firebird 2.5/3.0 não leem");
}

}  // namespace
}  // namespace vellup
