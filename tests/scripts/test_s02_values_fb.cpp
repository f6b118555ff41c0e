// The converted external functions return what the old libraries returned.
// Every call of a table of cases runs against the real ib_udf and fbudf on a
// legacy database of the test environment; the database is then migrated by
// the whole program and the same calls run against the converted functions.
// Values are compared, not isql's display. Three sources: dialect 3, dialect 1
// kept in dialect 1, dialect 1 raised to dialect 3. Every function of ib_udf
// and fbudf is also called with NULL in each argument, directly and through a
// procedure: the dialect-3 database declares ib_udf's text functions with the
// NULL keyword (the library gets NULL), the others without (it gets zero).
// The result types of the converted functions are the declared ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "config/uconfig.h"
#include "config/ulog.h"
#include "engine/umigrator.h"
#include "firebird/ufirebird.h"
#include "support/ufirebirdenv.h"
#include "support/utestsupport.h"

namespace vellup {
namespace {

namespace fs = std::filesystem;
using test::TTempDir;

enum TVariant : unsigned { vD3 = 1, vD1 = 2, vD1to3 = 4, vAll = 7, vFromD1 = vD1 | vD1to3 };

enum class TKind {
    Value,   // text, or a number compared exactly
    Float,   // a double compared with a relative tolerance
    Moment,  // a time stamp, compared by its parts
    Text,    // compared as text, numbers too: how a value prints shows its type
    Digits,  // a double compared to 15 significant digits
};

// One call. Converted empty: the converted function returns what the legacy
// one returned. Otherwise the converted function returns Converted, and the
// legacy one returned Legacy (the same value in the rows that only spell out
// a result; not checked when empty: a value that depends on memory the old
// library never wrote).
struct TCallCase {
    std::string Call;
    TKind Kind = TKind::Value;
    std::string Converted;
    std::string Legacy;
    unsigned Variants = vAll;
    // The call crashes the legacy server now and then (the library writes the
    // value past the end of a result of 100 characters): not run there.
    bool NotOnLegacy = false;
};

constexpr const char* kNull = "<null>";
constexpr const char* kError = "#ERRO#";

// Inputs of the numeric functions: whole numbers, halves, values just below a
// whole number and the decimals a NUMERIC(9,2) parameter used to round away.
const std::vector<std::string> kNumbers = {
    "0",   "-2",   "5",     "-5",     "0.5",    "-0.5",  "2.5",   "-2.5",      "-1.5",
    "0.9", "-0.9", "2.999", "7.4999", "9.9999", "2.495", "-2.51", "123456.78", "cast(-7.25 as numeric(9,2))"};

// A NUMERIC(15,2) column: a double in dialect 1.
constexpr const char* kWideNumeric = "cast(-7.25 as numeric(15,2))";

std::string Text(int length) {
    return "cast(rpad('', " + std::to_string(length) + ", 'x') as varchar(" + std::to_string(length) + "))";
}

// floor(x) and floor(x + 0.5) of a decimal literal, as fbudf's truncate and round give them.
std::string Whole(const std::string& literal, bool round) {
    std::string digits = literal;
    if (digits.rfind("cast(", 0) == 0) digits = digits.substr(5, digits.find(' ') - 5);
    long double value = std::strtold(digits.c_str(), nullptr);
    if (round) value += 0.5L;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.0Lf", std::floor(value));
    return buffer;
}

// Every function of ib_udf.sql and fbudf.sql, called from a view and from a
// procedure compiled on the legacy side, inside the expressions that show
// the type of its result. Shape: 'n' a number, 'i' a whole number, 's' a
// text, 't' a time stamp. A database raised from dialect 1 divides whole
// numbers and prints time stamps as dialect 3 does: those columns are
// compared in the other databases only. I64NVL and I64NULLIF of dialect 1
// return doubles (see s02), which print otherwise than the library's
// exact numbers. 'r': fbudf's I64ROUND gave a whole value in its declared
// NUMERIC(18, 4): it printed without decimals while the arithmetic around
// it kept the scale 4; the converted function keeps the type, so only the
// arithmetic is compared.
struct TWrappedCall {
    const char* Call;
    char Shape;
    unsigned Variants = vAll;
};

const std::vector<TWrappedCall> kWrappedCalls = {
    {"abs(-7)", 'n'},
    {"ceiling(6.2)", 'n'},
    {"floor(7)", 'n'},
    {"mod(7, 2)", 'n'},
    {"sign(-3.5)", 'i'},
    {"pi()", 'n'},
    {"bin_and(6, 3)", 'i'},
    {"bin_or(6, 3)", 'i'},
    {"bin_xor(6, 3)", 'i'},
    {"ascii_val('A')", 'i'},
    {"sin(1)", 'n'},
    {"cos(1)", 'n'},
    {"tan(1)", 'n'},
    {"cot(1)", 'n'},
    {"asin(0.5)", 'n'},
    {"acos(0.5)", 'n'},
    {"atan(1)", 'n'},
    {"atan2(1, 2)", 'n'},
    {"sinh(1)", 'n'},
    {"cosh(1)", 'n'},
    {"tanh(1)", 'n'},
    {"sqrt(2)", 'n'},
    {"ln(10)", 'n'},
    {"log10(1000)", 'n'},
    {"log(2, 8)", 'n'},
    {"rand() * 0", 'n'},
    {"div(7, 2)", 'n'},
    {"frac(2.25)", 'n'},
    {"udf_frac(2.25)", 'n'},
    {"isleapyear(cast('2024-01-01' as timestamp))", 'i'},
    {"strlen('abc')", 'i'},
    {"invl(null, 7)", 'i'},
    {"i64nvl(null, 7)", 'n', vD3},
    {"dnvl(null, 2.5)", 'n'},
    {"inullif(5, 3)", 'i'},
    {"dnullif(2.5, 1)", 'n'},
    {"i64nullif(5, 3)", 'n', vD3},
    {"truncate(2.5)", 'i'},
    {"round(2.5)", 'i'},
    {"i64truncate(2.5)", 'n', vD3},
    {"i64round(2.5)", 'r', vD3},
    {"dpower(2, 10)", 'n'},
    {"extract(year from getexacttimestamp())", 'i'},
    {"extract(year from getexacttimestamputc())", 'i'},
    {"ascii_char(65)", 's'},
    {"lpad('ação', 6, '*')", 's'},
    {"rpad('ação', 6, '*')", 's'},
    {"ltrim('  ab')", 's'},
    {"rtrim('ab  ')", 's'},
    {"substr('abcdef', 2, 4)", 's'},
    {"substrlen('abcdef', 2, 3)", 's'},
    {"snvl(null, 'xy')", 's'},
    {"snullif('a', 'b')", 's'},
    {"sright('abcdef', 2)", 's'},
    {"dow(cast('2024-02-29' as timestamp))", 's'},
    {"sdow(cast('2024-02-29' as timestamp))", 's'},
    {"string2blob('texto')", 's'},
    {"lower('AÇÃO É ÚTIL')", 's'},
    {"\"LOWER\"('AÇÃO É ÚTIL')", 's', vD3},
    {"addday(cast('2024-02-28 10:00' as timestamp), 1)", 't'},
    {"addday2(cast('2024-02-28 10:00' as timestamp), 1)", 't'},
    {"addweek(cast('2024-02-28 10:00' as timestamp), 1)", 't'},
    {"addmonth(cast('2024-01-31 10:00' as timestamp), 1)", 't'},
    {"addyear(cast('2024-02-29 10:00' as timestamp), 1)", 't'},
    {"addmillisecond(cast('2024-02-28 10:00' as timestamp), 1500)", 't'},
    {"addsecond(cast('2024-02-28 10:00' as timestamp), 61)", 't'},
    {"addminute(cast('2024-02-28 10:00' as timestamp), 61)", 't'},
    {"addhour(cast('2024-02-28 10:00' as timestamp), 25)", 't'},
};

TStringList Wrappers(char shape) {
    switch (shape) {
        case 'n':
        case 'i':
            return {"%", "% / 2", "% * 1.5", "% || ''", "cast(% as varchar(40))"};
        case 'r':
            return {"% / 2", "% * 1.5"};
        case 's':
            return {"%", "% || ''", "cast(% as varchar(40))", "char_length(%)"};
        default:
            return {"cast(% as varchar(40))", "extract(day from %)", "extract(second from %)"};
    }
}

std::string Wrapped(const std::string& wrapper, const std::string& call) {
    std::string result;
    for (char c : wrapper) result += c == '%' ? "(" + call + ")" : std::string(1, c);
    return result;
}

// The view V_EQ_<n> and the procedure SP_EQ_<n> of each wrapped call that
// the dialect can hold, for the legacy database, with "^" ending each.
std::string WrappedObjectsSql(int dialect) {
    std::string sql;
    for (size_t i = 0; i < kWrappedCalls.size(); ++i) {
        const TWrappedCall& call = kWrappedCalls[i];
        if (dialect == 1 && !(call.Variants & vD1)) continue;
        const TStringList wrappers = Wrappers(call.Shape);
        std::string columns, values, outputs, body;
        for (size_t k = 0; k < wrappers.size(); ++k) {
            const std::string column = "c" + std::to_string(k);
            const std::string value = Wrapped(wrappers[k], call.Call);
            columns += (k ? ", " : "") + column;
            values += (k ? ", " : "") + value;
            outputs += (k ? ", " : "") + column + " varchar(100)";
            body += "  " + column + " = " + value + ";\n";
        }
        const std::string n = std::to_string(i);
        sql += "create view v_eq_" + n + " (" + columns + ") as select " + values + " from rdb$database^\n";
        sql += "create procedure sp_eq_" + n + " returns (" + outputs + ") as\nbegin\n" + body + "  suspend;\nend^\n";
    }
    return sql;
}

// The calls that read each column of those views and procedures.
void AddWrappedCases(std::vector<TCallCase>& cases) {
    for (size_t i = 0; i < kWrappedCalls.size(); ++i) {
        const TWrappedCall& call = kWrappedCalls[i];
        const size_t columns = Wrappers(call.Shape).size();
        for (size_t k = 0; k < columns; ++k) {
            for (const char* object : {"v_eq_", "sp_eq_"}) {
                TCallCase c;
                c.Call = "(select c" + std::to_string(k) + " from " + object + std::to_string(i) + ")";
                c.Kind = TKind::Text;
                c.Variants = call.Variants;
                if ((call.Shape == 'i' && k == 1) || (call.Shape == 't' && k == 0)) c.Variants &= ~vD1to3;
                cases.push_back(std::move(c));
            }
        }
    }
}

// Every function of ib_udf.sql (2.5's, which also declares the functions
// Firebird 3's leaves to the built-ins) and fbudf.sql that takes arguments,
// with a value for each argument. Each is called with NULL in each argument
// in turn and in all of them, directly and through the procedure SP_NULO
// compiled on the legacy side.
struct TNullFunction {
    const char* Name;
    TStringList Args;
    TKind Kind = TKind::Value;
    unsigned Variants = vAll;
};

constexpr const char* kDay = "cast('2020-02-29 10:00' as timestamp)";

const std::vector<TNullFunction> kNullFunctions = {
    {"abs", {"-2.5"}},
    {"acos", {"0.5"}},
    {"ascii_char", {"65"}},
    {"ascii_val", {"'A'"}},
    {"asin", {"0.5"}},
    {"atan", {"1"}},
    {"atan2", {"1", "2"}},
    {"bin_and", {"6", "3"}},
    {"bin_or", {"6", "3"}},
    {"bin_xor", {"6", "3"}},
    {"ceiling", {"2.5"}},
    {"cos", {"1"}},
    {"cosh", {"1"}},
    {"cot", {"1"}},
    {"div", {"7", "2"}},
    {"floor", {"2.5"}},
    {"frac", {"2.25"}},
    {"udf_frac", {"2.25"}},
    {"ln", {"10"}},
    {"log", {"2", "8"}},
    {"log10", {"100"}},
    {"\"LOWER\"", {"'AÇÃO'"}, TKind::Value, vD3},
    {"lpad", {"'ação'", "6", "'*'"}},
    {"ltrim", {"'  ab'"}},
    {"mod", {"7", "2"}},
    {"rpad", {"'ação'", "6", "'*'"}},
    {"rtrim", {"'ab  '"}},
    {"sign", {"-2.5"}},
    {"sin", {"1"}},
    {"sinh", {"1"}},
    {"sqrt", {"2"}},
    {"substr", {"'abcdef'", "2", "4"}},
    {"substrlen", {"'abcdef'", "2", "3"}},
    {"strlen", {"'abc'"}},
    {"tan", {"1"}},
    {"tanh", {"1"}},
    {"invl", {"1", "2"}},
    {"i64nvl", {"1", "2"}},
    {"dnvl", {"1.5", "2"}},
    {"snvl", {"'a'", "'b'"}},
    {"inullif", {"1", "2"}},
    {"dnullif", {"1.5", "2"}},
    {"i64nullif", {"1", "2"}},
    {"snullif", {"'a'", "'b'"}},
    {"dow", {kDay}},
    {"sdow", {kDay}},
    {"sright", {"'abcdef'", "2"}},
    {"addday", {kDay, "1"}, TKind::Moment},
    {"addday2", {kDay, "1"}, TKind::Moment},
    {"addweek", {kDay, "1"}, TKind::Moment},
    {"addmonth", {kDay, "1"}, TKind::Moment},
    {"addyear", {kDay, "1"}, TKind::Moment},
    {"addmillisecond", {kDay, "1"}, TKind::Moment},
    {"addsecond", {kDay, "1"}, TKind::Moment},
    {"addminute", {kDay, "1"}, TKind::Moment},
    {"addhour", {kDay, "1"}, TKind::Moment},
    {"isleapyear", {kDay}},
    {"truncate", {"2.5"}},
    {"i64truncate", {"2.5"}},
    {"round", {"2.5"}},
    {"i64round", {"2.5"}},
    {"dpower", {"2", "3"}},
    {"string2blob", {"'abc'"}},
};

// The NULL calls, numbered as SP_NULO numbers them.
std::vector<TCallCase> NullCalls() {
    std::vector<TCallCase> calls;
    for (const TNullFunction& function : kNullFunctions) {
        const size_t count = function.Args.size();
        for (size_t nulls = 0; nulls <= count; ++nulls) {
            // NULL in argument `nulls`, or in all of them at the end.
            if (nulls == count && count == 1) break;
            TStringList args = function.Args;
            for (size_t k = 0; k < count; ++k) {
                if (nulls == count || k == nulls) args[k] = "null";
            }
            calls.push_back({std::string(function.Name) + "(" + JoinStrings(args, ", ") + ")", function.Kind, "", "",
                             function.Variants});
        }
    }
    return calls;
}

// A value as canonical text in SQL: a time stamp by its parts, as the
// direct calls read it, anything else cast to text.
std::string CanonicalSql(const std::string& value, TKind kind) {
    if (kind != TKind::Moment) return "cast(" + value + " as varchar(2000))";
    std::string sql;
    const char* parts[] = {"year", "month", "day", "hour", "minute", "second"};
    const char* after[] = {" || '-' || ", " || '-' || ", " || ' ' || ", " || ':' || ", " || ':' || ", ""};
    for (size_t i = 0; i < 6; ++i) sql += "extract(" + std::string(parts[i]) + " from " + value + ")" + after[i];
    return sql;
}

// SP_NULO(k): the k-th NULL call, as canonical text, "#ERRO#" when it fails.
std::string NullProcedureSql(int dialect) {
    const std::vector<TCallCase> calls = NullCalls();
    std::string sql = "create procedure sp_nulo (k integer) returns (v varchar(2000)) as\nbegin\n";
    for (size_t i = 0; i < calls.size(); ++i) {
        if (!(calls[i].Variants & (dialect == 3 ? vD3 : vFromD1))) continue;
        sql += "  if (k = " + std::to_string(i) + ") then v = " + CanonicalSql("(" + calls[i].Call + ")", calls[i].Kind) +
               ";\n";
    }
    return sql + "  suspend;\n  when any do\n  begin\n    v = '" + kError + "';\n    suspend;\n  end\nend^\n";
}

// The objects the legacy database gets beside its fixtures.
std::string LegacyObjectsSql(int dialect) {
    return "set term ^ ;\n" + WrappedObjectsSql(dialect) + NullProcedureSql(dialect) + "set term ; ^\ncommit;\n";
}

// Each NULL call directly and through SP_NULO.
void AddNullCases(std::vector<TCallCase>& cases) {
    const std::vector<TCallCase> calls = NullCalls();
    for (size_t i = 0; i < calls.size(); ++i) {
        cases.push_back(calls[i]);
        cases.push_back({"(select v from sp_nulo(" + std::to_string(i) + "))", TKind::Value, "", "", calls[i].Variants});
    }
}

std::vector<TCallCase> Cases() {
    std::vector<TCallCase> cases;
    const auto add = [&](std::string call, TKind kind = TKind::Value) {
        TCallCase c;
        c.Call = std::move(call);
        c.Kind = kind;
        cases.push_back(std::move(c));
    };
    const auto differs = [&](std::string call, std::string converted, std::string legacy, unsigned variants = vAll,
                             TKind kind = TKind::Value) {
        cases.push_back({std::move(call), kind, std::move(converted), std::move(legacy), variants});
    };
    const auto inD3 = [&](std::string call) { cases.push_back({std::move(call), TKind::Value, "", "", vD3}); };

    // The faults the first conversion had, spelled out.
    const auto same = [&](std::string call, std::string value, unsigned variants = vAll, TKind kind = TKind::Value) {
        cases.push_back({std::move(call), kind, value, value, variants});
    };
    same("truncate(2.999)", "2");
    same("truncate(-5)", "-5");
    same("round(-2.5)", "-2");
    same("round(7.4999)", "7");
    same("round(2.495)", "2");
    same("dpower(-2.5, 3)", "-15.625", vAll, TKind::Float);
    same("dpower(0, -1)", kNull);
    same("'[' || substr('abcdef', 0, 3) || ']'", "[]");
    same("sright('abc', -1)", kNull);
    same("inullif(5, null)", kNull);
    same("inullif(2.4, 2.3)", "2");
    same("i64nvl(-2.5, 1)", "-3", vD3);
    same("i64nvl(-2.5, 1)", "-2.5", vFromD1);
    same("addyear(cast('2020-02-29' as timestamp), 1)", "2021-3-1 0:0:0.0000", vAll, TKind::Moment);
    same("addmonth(cast('2023-04-30' as timestamp), 1)", "2023-5-30 0:0:0.0000", vAll, TKind::Moment);

    // Values past the range of the result wrapped at 32 bits in the library;
    // the converted functions fail instead.
    differs("truncate(3000000000.5)", kError, "-1294967296");
    differs("round(-3000000000.5)", kError, "1294967296");

    // TRUNCATE and ROUND: the floor, and halves up. The I64 forms are declared
    // on NUMERIC(18), a double in dialect 1, where the library never wrote its
    // result and the caller read 0 whatever the input: the converted
    // functions give the true values there.
    for (const std::string& n : kNumbers) {
        add("truncate(" + n + ")");
        add("round(" + n + ")");
        inD3("i64truncate(" + n + ")");
        inD3("i64round(" + n + ")");
        differs("i64truncate(" + n + ")", Whole(n, false), "0", vFromD1);
        differs("i64round(" + n + ")", Whole(n, true), "0", vFromD1);
        add("frac(" + n + ")", TKind::Float);
        add("udf_frac(" + n + ")", TKind::Float);
        add("invl(" + n + ", 1)");
        add("i64nvl(" + n + ", 1)");
        add("dnvl(" + n + ", 1)", TKind::Float);
        add("inullif(" + n + ", 5)");
        add("i64nullif(" + n + ", 5)");
        add("inullif(" + n + ", " + n + ")");
        add("i64nullif(" + n + ", " + n + ")");
    }
    for (const char* fn : {"truncate", "round", "i64truncate", "i64round"}) add(std::string(fn) + "(null)");

    // The library looked at the caller's data type, where a PSQL function
    // only sees a value: it returned NULL for a double in TRUNCATE and ROUND,
    // and its NULLIF never gave NULL for a double in INULLIF and I64NULLIF nor
    // for an exact number in DNULLIF. The converted functions go by the value.
    const std::string w = kWideNumeric;
    for (const char* fn : {"truncate", "round", "i64truncate", "i64round"}) inD3(std::string(fn) + "(" + w + ")");
    inD3("inullif(" + w + ", " + w + ")");
    inD3("i64nullif(" + w + ", " + w + ")");
    add("invl(" + w + ", 5)");
    add("i64nvl(" + w + ", 5)");
    add("inullif(" + w + ", 5)");
    add("i64nullif(" + w + ", 5)");
    differs("truncate(" + w + ")", "-8", kNull, vFromD1);
    differs("round(" + w + ")", "-7", kNull, vFromD1);
    differs("i64truncate(" + w + ")", "-8", "", vFromD1);
    differs("i64round(" + w + ")", "-7", "", vFromD1);
    differs("inullif(" + w + ", " + w + ")", kNull, "-7", vFromD1);
    differs("i64nullif(" + w + ", " + w + ")", kNull, "-7.25", vFromD1);
    differs("truncate(cast(2.75 as double precision))", "2", kNull);
    differs("round(cast(2.5 as double precision))", "3", kNull);
    differs("i64truncate(cast(-2.75 as double precision))", "-3", kNull, vD3);
    differs("i64round(cast(-2.5 as double precision))", "-2", kNull, vD3);
    const std::string d = "cast(2.5 as double precision)";
    differs("inullif(" + d + ", " + d + ")", kNull, "3");
    differs("i64nullif(" + d + ", " + d + ")", kNull, "2.5");
    add("dnullif(" + d + ", " + d + ")");
    add("dnullif(" + d + ", cast(2 as double precision))");
    differs("dnullif(5, 5)", kNull, "5");
    differs("dnullif(2.5, 2.5)", kNull, "2.5");
    differs("dnullif(2.0, 2)", kNull, "2");

    // The NVL and NULLIF families.
    for (const char* fn : {"invl", "i64nvl", "dnvl"}) {
        add(std::string(fn) + "(null, 7)");
        add(std::string(fn) + "(7, null)");
        add(std::string(fn) + "(null, null)");
        add(std::string(fn) + "(null, -2.5)");
    }
    for (const char* fn : {"inullif", "i64nullif", "dnullif"}) {
        add(std::string(fn) + "(5, null)");
        add(std::string(fn) + "(null, 5)");
        add(std::string(fn) + "(null, null)");
        add(std::string(fn) + "(2.4, 2.3)");
    }
    // Equal, written with different scales: not the same to the library.
    add("inullif(2.0, 2)");
    add("i64nullif(2.0, 2)");
    add("inullif(7.4999, 7.4999)");
    add("i64nullif(cast(0 as numeric(15,2)), 0)");
    add("i64nvl(-2.5, 1)");
    add("i64nvl(7.4999, 1)");
    add("i64nvl(0.05, 1)");

    // DPOWER: negative bases with whole and fractional exponents.
    for (const char* args : {"2, 10", "-2, 2", "-2.5, 3", "-7, 2", "-2, 3", "2, -2", "-2, -3", "2.5, 0.5", "10, 0.3",
                             "0, 0", "0, 2", "0, 0.5", "1.5, 2.5", "9, -0.5", "-1, 1000001", "0.5, 40"}) {
        add(std::string("dpower(") + args + ")", TKind::Float);
    }
    add("dpower(0, -1)");
    add("dpower(null, 2)");
    add("dpower(2, null)");
    add("dpower(-2, 0.5)");  // an error in both

    // Strings: SUBSTR, SUBSTRLEN, LTRIM, RTRIM, STRLEN.
    for (const char* args : {"'abcdef', 2, 4", "'abcdef', 4, 2", "'abcdef', 0, 3", "'abcdef', -1, 3", "'abcdef', 1, 0",
                             "'abcdef', 5, 99", "'abcdef', 7, 9", "'abcdef', 6, 6", "'', 1, 2", "'  ab  ', 1, 3"}) {
        add("'[' || substr(" + std::string(args) + ") || ']'");
        add("'[' || substrlen(" + std::string(args) + ") || ']'");
    }
    add("'[' || substr(" + Text(255) + ", 200, 300) || ']'");
    for (const char* s : {"''", "'  '", "'  x y  '", "'abc'"}) {
        add(std::string("'[' || ltrim(") + s + ") || ']'");
        add(std::string("'[' || rtrim(") + s + ") || ']'");
        add(std::string("strlen(") + s + ")");
    }
    add("strlen(" + Text(255) + ")");
    // CHAR values reach the functions with their padding.
    for (const char* call :
         {"strlen(cast('ab' as char(6)))", "'[' || ltrim(cast('  ab' as char(6))) || ']'",
          "'[' || rtrim(cast('ab' as char(6))) || ']'", "'[' || substr(cast('ab' as char(6)), 2, 5) || ']'",
          "'[' || sright(cast('ab' as char(5)), 2) || ']'", "'[' || snvl(cast('ab' as char(5)), 'x') || ']'",
          "'[' || snullif(cast('a' as char(3)), 'a') || ']'"}) {
        add(call);
    }
    add("'[' || ltrim(" + Text(255) + ") || ']'");

    // SNVL, SNULLIF, SRIGHT: strings of any length, NULL rules of their own.
    // The library took strings longer than its declared 100 characters and
    // wrote them past the end of its declared VARCHAR(100) result (on 2.5.9
    // a wider target got them whole; on the legacy side here they may crash
    // the server). The converted functions keep the declared result: a
    // result longer than 100 characters fails as any string too long does.
    for (int length : {99, 100, 101, 255}) {
        const std::string x(static_cast<size_t>(length), 'x');
        const std::vector<std::pair<std::string, std::string>> calls = {
            {"snvl(" + Text(length) + ", 'a')", x},
            {"snvl(null, " + Text(length) + ")", x},
            {"snullif(" + Text(length) + ", 'a')", x},
            {"snullif(" + Text(length) + ", " + Text(length) + ")", kNull},
            {"sright(" + Text(length) + ", " + std::to_string(length - 1) + ")", x.substr(1)},
            {"sright(" + Text(length) + ", 300)", x},
        };
        for (const auto& [call, value] : calls) {
            if (length <= 100) {
                add(call);
            } else {
                cases.push_back({call, TKind::Value, value.size() > 100 ? kError : value, "", vAll, true});
            }
        }
    }
    for (const char* args : {"'abc', 2", "'abc', 0", "'abc', 5", "'abc', -1", "'', 1", "null, 2", "'  ab  ', 3"}) {
        add("'[' || sright(" + std::string(args) + ") || ']'");
    }
    for (const char* args :
         {"'a', null", "null, 'a'", "null, null", "'a', 'a'", "'a', 'A'", "'a', 'a  '", "'', ''", "' a ', ' a '"}) {
        add("'[' || snullif(" + std::string(args) + ") || ']'");
        add("'[' || snvl(" + std::string(args) + ") || ']'");
    }
    add("cast(string2blob('texto') as varchar(20))");
    add("char_length(string2blob(" + Text(255) + "))");
    add("char_length(string2blob(" + Text(1000) + "))");
    add("string2blob(null)");

    // Time stamps: month ends, 29 February, negative counts.
    for (const char* day :
         {"2020-02-29", "2019-02-28", "2024-01-31", "2023-04-30", "2023-03-31 23:59:59", "2020-12-31 10:30:00"}) {
        const std::string ts = std::string("cast('") + day + "' as timestamp)";
        for (const char* fn : {"addday", "addday2", "addweek", "addmonth", "addyear", "addhour", "addminute",
                               "addsecond", "addmillisecond"}) {
            for (const char* n : {"1", "-1", "13", "-13", "0"})
                add(std::string(fn) + "(" + ts + ", " + n + ")", TKind::Moment);
        }
        add("dow(" + ts + ")");
        add("sdow(" + ts + ")");
        add("isleapyear(" + ts + ")");
    }
    add("addyear(cast('2020-02-29' as timestamp), 4)", TKind::Moment);
    add("addyear(cast('2020-02-29' as timestamp), -1)", TKind::Moment);
    add("addmonth(cast('2020-01-31' as timestamp), 1)", TKind::Moment);
    add("addmillisecond(cast('2020-01-01' as timestamp), -1500)", TKind::Moment);
    add("addhour(cast('2020-01-01' as timestamp), 100000)", TKind::Moment);
    add("isleapyear(cast('2100-06-01' as timestamp))");
    add("isleapyear(cast('2000-06-01' as timestamp))");

    // DIV and the functions of the UDR library.
    for (const char* args : {"7, 2", "-7, 2", "7, -2", "0, 5", "7.5, 2"})
        add(std::string("div(") + args + ")", TKind::Float);
    add("div(7, 0)");

    // The exact current time at each call; GETEXACTTIMESTAMPUTC alike.
    add("(select iif(count(distinct getexacttimestamp()) > 1, 'advances', 'fixed') from rdb$fields a, rdb$fields b)");
    add("(select iif(count(distinct getexacttimestamputc()) > 1, 'advances', 'fixed') from rdb$fields a, rdb$fields "
        "b)");
    add("iif(datediff(second from getexacttimestamp() to current_timestamp) between -5 and 5, 'now', 'far')");

    // ib_udf's functions under the names of built-in functions: the result
    // type of the library (DOUBLE PRECISION) shows in the text of the value.
    for (const char* call :
         {"abs(-7)", "abs(2.5)", "abs(0)", "abs(-0.5)", "ceiling(6.2)", "ceiling(-6.2)", "ceiling(7)", "floor(7)",
          "floor(-7.5)", "floor(7.5)", "floor(123456.78)", "mod(7, 2)", "mod(-7, 2)", "mod(7, -2)", "mod(7.5, 2)",
          "mod(0, 5)", "mod(7, 0)", "sign(-3.5)", "sign(0)", "sign(2)", "pi()", "bin_and(6, 3)", "bin_and(-5, 3)",
          "bin_and(-2147483648, -1)", "bin_and(2.5, 3)", "bin_or(6, 3)", "bin_or(-5, 3)", "bin_or(-2147483648, 1)",
          "bin_xor(6, 3)", "bin_xor(-5, 3)", "bin_xor(-1, 2147483647)", "ascii_char(65)", "ascii_char(0) || 'x'",
          "ascii_char(256) || 'x'", "ascii_char(321)", "ascii_val('A')", "ascii_val('')", "ascii_val('abc')",
          "lpad('abc', 6, '*')", "lpad('abcdef', 3, '*')", "lpad('abc', 5, '')", "lpad('abc', 0, '*')",
          "lpad('abc', -1, '*')", "lpad('', 3, 'z')", "rpad('abc', 6, '*')", "rpad('abcdef', 3, '*')",
          "rpad('abc', 5, '')", "rpad('abc', -1, '*')", "'[' || rpad('ab', 4, ' ') || ']'", "lpad('abc', 300, '*')",
          "sin(1)", "sin(0)", "cos(1)", "tan(1)", "cot(1)", "cot(0)", "asin(0.5)", "asin(2)", "acos(0.5)", "acos(2)",
          "atan(1)", "atan2(1, 2)", "atan2(0, -1)", "sinh(1)", "cosh(1)", "cosh(1000)", "tanh(1)", "sqrt(2)",
          "sqrt(-1)", "ln(10)", "ln(0)", "ln(-1)", "log10(1000)", "log10(0)", "log(2, 8)", "log(10, 0.001)",
          "log(-1, 5)", "atan2(0, 0)", "log(0, 8)", "log(0, 0.5)", "log(0, 0)", "rand() * 0",
          "iif(rand() between 0 and 1, 'ok', 'fora')"}) {
        add(call, TKind::Text);
    }
    for (const char* call : {"floor(7) / 2", "mod(7, 2) / 2", "abs(-7) / 2", "ceiling(6.5) / 2", "floor(7.9) * 1.5",
                             "pi() / 2"}) {
        add(call, TKind::Text);
    }
    // Whole numbers the library returned as integers: the division after them
    // follows the dialect, so a raised database divides them as dialect 3 does.
    for (const char* call : {"sign(-3) / 2", "bin_and(7, 3) / 2", "ascii_val('A') / 2"}) {
        cases.push_back({call, TKind::Text, "", "", vD3 | vD1});
    }
    // In a WIN1252 database: accented bytes, signed as the C library's char.
    add("ascii_val('é')", TKind::Text);
    add("ascii_char(233)", TKind::Text);
    add("ascii_char(-23)", TKind::Text);
    add("lpad('ação', 7, '·')", TKind::Text);
    add("rpad('ação', 7, 'é')", TKind::Text);
    // The keyword LOWER is the built-in in both; the quoted name reaches the
    // declaration of a dialect-3 database, which changes A to Z alone.
    add("lower('AÇÃO É ÚTIL')", TKind::Text);
    cases.push_back({"\"LOWER\"('AÇÃO É ÚTIL')", TKind::Text, "", "", vD3});
    cases.push_back({"\"LOWER\"('Ab' || ascii_char(10) || 'C')", TKind::Text, "", "", vD3});
    cases.push_back({"\"LOWER\"(null)", TKind::Text, kNull, "", vD3});

    // What firebird-facts.md says 2.5.9 made of a NULL passed by reference
    // (0, the empty string, the day 0 of the calendar, 17 November 1858),
    // on the legacy side and after the conversion. The dialect-3 database
    // declares LTRIM and RTRIM with the NULL keyword (udf_null_signal.sql):
    // the library gets and gives NULL there.
    for (const char* call : {"abs(null)", "floor(null)", "mod(null, 2)", "sign(null)", "sqrt(null)", "strlen(null)",
                             "ascii_val(null)"}) {
        same(call, "0");
    }
    same("'[' || substr(null, 1, 2) || ']'", "[]");
    same("'[' || rtrim(null) || ']'", "[]", vFromD1);
    same("'[' || ltrim(null) || ']'", "[]", vFromD1);
    same("'[' || rtrim(null) || ']'", kNull, vD3);
    same("'[' || ltrim(null) || ']'", kNull, vD3);
    same("addmonth(null, 1)", "1858-12-17 0:0:0.0000", vAll, TKind::Moment);
    same("dow(null)", "Wednesday");

    // The C library divided machine integers: at the 32-bit edge the legacy
    // server dies (not run there); the converted DIV fails, MOD gives 0.
    cases.push_back({"div(-2147483648, -1)", TKind::Value, kError, "", vAll, true});
    cases.push_back({"mod(-2147483648, -1)", TKind::Value, "0", "", vAll, true});
    add("div(-2147483648, 1)", TKind::Float);
    add("div(2147483647, -1)", TKind::Float);
    add("div(-2147483647, -1)", TKind::Float);

    differs("cast(i64round(2.5) as varchar(20))", "3.0000", "3", vD3);

    // Past the year 9999 the library's calendar arithmetic wrapped around
    // on 2.5.9 (the legacy side here refuses the result); the converted
    // functions fail as DATEADD does.
    const std::string lastDay = "cast('9999-12-31 23:59:59' as timestamp)";
    for (const char* call : {"addday(#, 1)", "addday2(#, 1)", "addweek(#, 1)", "addmonth(#, 1)", "addyear(#, 1)",
                             "addhour(#, 1)", "addminute(#, 1)", "addsecond(#, 1)", "addmillisecond(#, 1000)"}) {
        std::string c = call;
        c.replace(c.find('#'), 1, lastDay);
        differs(c, kError, "", vAll, TKind::Moment);
    }
    add("addday(" + lastDay + ", -1)", TKind::Moment);
    add("addyear(" + lastDay + ", -9998)", TKind::Moment);
    // DIV saw a NULL divisor as 0: an error in both (2.5.9 said "Floating
    // point overflow", the converted function "Floating-point divide by zero").
    add("div(2, null)");

    // fbudf's month and year arithmetic worked in whole seconds.
    same("addmonth(cast('2020-01-31 10:11:12.3456' as timestamp), 1)", "2020-2-29 10:11:12.0000", vAll,
         TKind::Moment);
    same("addyear(cast('2020-02-29 23:59:59.9999' as timestamp), 1)", "2021-3-1 23:59:59.0000", vAll, TKind::Moment);
    same("addmonth(cast('2020-03-15 00:00:00.5' as timestamp), -1)", "2020-2-15 0:0:0.0000", vAll, TKind::Moment);

    // DPOWER is the C library's pow.
    same("dpower(1.0001e0, 10000e0)", "2.718145926824926", vAll, TKind::Digits);
    same("dpower(2e0, -1074e0)", "4.940656458412465e-324", vAll, TKind::Digits);
    add("dpower(10, 400)");     // an overflow in both
    add("dpower(-8, 1e0/3e0)");  // an error in both
    std::mt19937 random(27);
    std::uniform_real_distribution<double> base(0.001, 1000.0), exponent(-60.0, 60.0);
    for (int i = 0; i < 60; ++i) {
        char call[128];
        const double b = i % 4 == 3 ? -base(random) : base(random);
        const double p = i % 4 == 3 ? std::round(exponent(random) / 4) : exponent(random) / (i % 2 == 0 ? 1 : 16);
        std::snprintf(call, sizeof call, "dpower(%.17e, %.17e)", b, p);
        add(call, TKind::Digits);
    }
    AddWrappedCases(cases);
    AddNullCases(cases);
    return cases;
}

// The SQL that gives one case's value as canonical text: time stamps by their
// parts, everything else cast to text, and "#ERRO#" for an error.
std::string CaseBlock(const std::vector<TCallCase>& cases, const std::vector<size_t>& ids, size_t from, size_t to) {
    std::string sql =
        "execute block returns (id integer, v varchar(2000)) as\n"
        "declare t timestamp;\n"
        "begin\n";
    for (size_t k = from; k < to; ++k) {
        const size_t i = ids[k];
        const TCallCase& c = cases[i];
        std::string quoted;
        for (char ch : c.Call) quoted += ch == '\'' ? std::string("''") : std::string(1, ch);
        sql += "  id = " + std::to_string(i) + ";\n  v = null;\n  begin\n";
        if (c.Kind == TKind::Moment) {
            sql +=
                "    execute statement 'select " + quoted +
                " from rdb$database' into :t;\n"
                "    v = extract(year from t) || '-' || extract(month from t) || '-' || extract(day from t) || ' ' ||\n"
                "        extract(hour from t) || ':' || extract(minute from t) || ':' || extract(second from t);\n";
        } else {
            sql +=
                "    execute statement 'select cast((" + quoted + ") as varchar(2000)) from rdb$database' into :v;\n";
        }
        sql += "    when any do v = '" + std::string(kError) + "';\n  end\n  suspend;\n";
    }
    return sql + "end^\n";
}

// Runs every case against a database; id -> canonical value.
std::map<size_t, std::string> Evaluate(bool legacy, const std::string& database, const std::vector<TCallCase>& cases) {
    std::vector<size_t> ids;
    for (size_t i = 0; i < cases.size(); ++i) {
        if (!legacy || !cases[i].NotOnLegacy) ids.push_back(i);
    }
    std::string script = "set term ^ ;\n";
    // Blocks of a few dozen calls stay well inside the size of one request.
    for (size_t from = 0; from < ids.size(); from += 40) {
        script += CaseBlock(cases, ids, from, std::min(ids.size(), from + 40));
    }
    script += "set term ; ^\n";
    const std::string output = legacy ? test::LegacySql(database, script) : test::TargetSql(database, script);
    std::map<size_t, std::string> values;
    size_t id = 0;
    for (const std::string& line : SplitLines(output)) {
        if (line.rfind("ID ", 0) == 0) id = std::stoul(Trim(line.substr(3)));
        if (line.rfind("V ", 0) == 0) values[id] = Trim(line.substr(2));
    }
    return values;
}

bool IsNumber(const std::string& text, long double& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    value = std::strtold(text.c_str(), &end);
    return end == text.c_str() + text.size();
}

bool SameValue(const std::string& expected, const std::string& actual, TKind kind) {
    if (expected == actual) return true;
    if (kind == TKind::Text) return false;
    long double a = 0, b = 0;
    if (!IsNumber(expected, a) || !IsNumber(actual, b)) return false;
    if (kind == TKind::Digits) {
        char x[64], y[64];
        std::snprintf(x, sizeof x, "%.14Le", a);
        std::snprintf(y, sizeof y, "%.14Le", b);
        return std::string(x) == y;
    }
    if (kind == TKind::Float) return std::fabs(a - b) <= 1e-13L * std::max(1.0L, std::fabs(a));
    return a == b;
}

// Migrates a legacy database with the whole program into dir, as a user with
// the scripts' character set chosen would, or (inPlace) recompiles a new
// database in its own file, as a second run over it does; expects success.
std::string MigrateAll(const std::string& base, const std::string& source, bool upgradeDialect, const TTempDir& dir,
                       const TTempDir& jobs, bool inPlace = false) {
    TSettings settings;
    settings.UpgradeDbs = !inPlace;
    settings.UpgradeDialect = upgradeDialect;
    settings.Recompile = true;
    settings.Debug = false;
    // The data verification reads the tables right after the restore,
    // before any function is converted, and a table whose computed
    // column calls a legacy function cannot be read until then.
    settings.VerifyData = false;
    settings.CharsetIsql = "WIN1252";
    std::unique_ptr<TFirebirdInstall> sourceInstall, targetInstall;
    LocateFirebird(base, settings.VersionOutKey(), sourceInstall, targetInstall);
    TMigLog log(dir.File("migra.log"), settings.Debug);
    TProcessRunner runner;
    const std::string output = inPlace ? source : dir.File("MIGRADO.FDB");
    TMigrator migrator(settings, *sourceInstall, *targetInstall, log, runner, jobs.Path());
    const auto job = migrator.Migrate(source, output);
    EXPECT_TRUE(job->Success) << JoinStrings(job->Errors, "\n") << test::ReadFileBytes(dir.File("migra.log"));
    EXPECT_EQ(job->Summary.find("#ERRO#"), std::string::npos) << job->Summary;
    return output;
}

// A legacy database per source dialect, made once; three migrations.
class UdfValuesTest : public ::testing::TestWithParam<TVariant> {
protected:
    static void TearDownTestSuite() { Shared.reset(); }

    void SetUp() override {
        Base = test::FirebirdBaseFolder();
        ASSERT_FALSE(Base.empty());
        if (!Shared) Shared = std::make_unique<TTempDir>();
    }

    std::string LegacyDatabase(int dialect) {
        const std::string path = Shared->File("LEGADO" + std::to_string(dialect) + ".FDB");
        if (!fs::exists(path)) {
            fs::remove(path + ".part");  // left by a failed attempt
            // The dialect-3 database declares ib_udf's text functions with
            // the NULL keyword, as Firebird 2's ib_udf2.sql does.
            TStringList fixtures = {"udf_library.sql", "udf_builtin_names.sql"};
            if (dialect == 3) {
                fixtures.insert(fixtures.end(), {"udf_builtin_names_quoted.sql", "udf_null_signal.sql"});
            } else {
                fixtures.push_back("udf_builtin_names_plain.sql");
            }
            fixtures.insert(fixtures.end(), {"udf_builtin_callers.sql", "udf_check_values.sql"});
            test::CreateLegacyDatabase(path + ".part", "WIN1252", fixtures, dialect);
            test::LegacySql(path + ".part", LegacyObjectsSql(dialect));
            fs::rename(path + ".part", path);
        }
        return path;
    }

    std::string Migrate(const std::string& legacy, bool upgradeDialect) {
        return MigrateAll(Base, legacy, upgradeDialect, Dir, Jobs);
    }

    std::string Base;
    TTempDir Dir;
    TTempDir Jobs;
    static inline std::unique_ptr<TTempDir> Shared;
    static inline std::map<int, std::map<size_t, std::string>> LegacyValues;
};

INSTANTIATE_TEST_SUITE_P(Sources, UdfValuesTest, ::testing::Values(vD3, vD1, vD1to3),
                         [](const ::testing::TestParamInfo<TVariant>& source) {
                             switch (source.param) {
                                 case vD3:
                                     return std::string("Dialect3");
                                 case vD1:
                                     return std::string("Dialect1Kept");
                                 default:
                                     return std::string("Dialect1RaisedTo3");
                             }
                         });

TEST_P(UdfValuesTest, ConvertedFunctionsReturnWhatTheLegacyLibrariesReturned) {
    const TVariant variant = GetParam();
    const int sourceDialect = variant == vD3 ? 3 : 1;
    const std::vector<TCallCase> cases = Cases();
    RecordProperty("calls", static_cast<int>(cases.size()));

    const std::string legacy = LegacyDatabase(sourceDialect);
    if (!LegacyValues.count(sourceDialect)) LegacyValues[sourceDialect] = Evaluate(true, legacy, cases);
    const std::map<size_t, std::string>& before = LegacyValues[sourceDialect];
    ASSERT_EQ(before.size() + static_cast<size_t>(std::count_if(cases.begin(), cases.end(),
                                                                [](const TCallCase& c) { return c.NotOnLegacy; })),
              cases.size());

    const std::string target = Migrate(legacy, variant != vD1);
    const std::string dialect =
        test::ListValue(test::TargetSql(target, "select mon$sql_dialect as d from mon$database;"), "D");
    ASSERT_EQ(dialect, variant == vD1 ? "1" : "3");
    const std::map<size_t, std::string> after = Evaluate(false, target, cases);
    ASSERT_EQ(after.size(), cases.size());

    for (size_t i = 0; i < cases.size(); ++i) {
        const TCallCase& c = cases[i];
        if (!(c.Variants & variant)) continue;
        const std::string old = before.count(i) ? before.at(i) : std::string();
        const std::string& now = after.at(i);
        if (c.Converted.empty()) {
            EXPECT_TRUE(SameValue(old, now, c.Kind)) << c.Call << "\n  legacy:    " << old << "\n  converted: " << now;
            continue;
        }
        EXPECT_TRUE(SameValue(c.Converted, now, c.Kind))
            << c.Call << "\n  expected:  " << c.Converted << "\n  converted: " << now;
        if (!c.Legacy.empty() && !c.NotOnLegacy) {
            EXPECT_TRUE(SameValue(c.Legacy, old, c.Kind))
                << c.Call << "\n  documented legacy: " << c.Legacy << "\n  legacy:            " << old;
        }
    }

    // Each converted function keeps the result type its declaration gave it
    // (a CSTRING read as the VARCHAR it is to its callers; the scale of a
    // double means nothing). Functions the built-ins took over are gone.
    const std::string typesQuery =
        "select trim(f.rdb$function_name) as n, t || '/' || iif(t in (7, 8, 16), s, 0) || '/' || l || '/' || c || "
        "'/' || st as t from (select f.rdb$function_name, "
        "decode(coalesce(fl.rdb$field_type, a.rdb$field_type), 40, 37, coalesce(fl.rdb$field_type, a.rdb$field_type)) "
        "as t, coalesce(fl.rdb$field_scale, a.rdb$field_scale, 0) as s, "
        "coalesce(fl.rdb$character_length, a.rdb$character_length, 0) as l, "
        "coalesce(fl.rdb$character_set_id, a.rdb$character_set_id, -1) as c, "
        "coalesce(fl.rdb$field_sub_type, a.rdb$field_sub_type, 0) as st "
        "from rdb$functions f join rdb$function_arguments a on a.rdb$function_name = f.rdb$function_name "
        "and a.rdb$argument_position = f.rdb$return_argument "
        "left join rdb$fields fl on fl.rdb$field_name = a.rdb$field_source "
        "where f.rdb$system_flag = 0 and f.rdb$package_name is null) f;";
    const auto types = [](const std::string& output) {
        std::map<std::string, std::string> result;
        std::string name;
        for (const std::string& line : SplitLines(output)) {
            if (line.rfind("N ", 0) == 0) name = Trim(line.substr(2));
            if (line.rfind("T ", 0) == 0) result[name] = Trim(line.substr(2));
        }
        return result;
    };
    const std::map<std::string, std::string> typesBefore = types(test::LegacySql(legacy, typesQuery));
    const std::map<std::string, std::string> typesAfter = types(test::TargetSql(target, typesQuery));
    // The declarations themselves, as udf_library.sql makes them: type /
    // scale / characters / character set / subtype, in dialect 3 and 1,
    // where a NUMERIC(18) is a double.
    struct TDeclaredType {
        const char* Function;
        const char* InDialect3;
        const char* InDialect1;
    };
    const std::vector<TDeclaredType> declaredTypes = {
        {"SNVL", "37/0/100/53/0", "37/0/100/53/0"},   {"SNULLIF", "37/0/100/53/0", "37/0/100/53/0"},
        {"SRIGHT", "37/0/100/53/0", "37/0/100/53/0"}, {"DOW", "37/0/15/53/0", "37/0/15/53/0"},
        {"SDOW", "37/0/5/53/0", "37/0/5/53/0"},       {"I64TRUNCATE", "16/0/0/-1/1", "27/0/0/-1/0"},
        {"I64ROUND", "16/-4/0/-1/1", "27/0/0/-1/0"},  {"TRUNCATE", "8/0/0/-1/0", "8/0/0/-1/0"},
        {"ROUND", "8/0/0/-1/0", "8/0/0/-1/0"},        {"DIV", "27/0/0/-1/0", "27/0/0/-1/0"},
        {"MOD", "27/0/0/-1/0", "27/0/0/-1/0"},        {"INULLIF", "8/0/0/-1/0", "8/0/0/-1/0"},
        {"DNULLIF", "27/0/0/-1/0", "27/0/0/-1/0"},    {"ADDMONTH", "35/0/0/-1/0", "35/0/0/-1/0"},
    };
    for (const TDeclaredType& declared : declaredTypes) {
        const std::string expected = sourceDialect == 3 ? declared.InDialect3 : declared.InDialect1;
        ASSERT_TRUE(typesBefore.count(declared.Function)) << declared.Function;
        EXPECT_EQ(typesBefore.at(declared.Function), expected) << declared.Function;
        EXPECT_EQ(typesAfter.count(declared.Function) ? typesAfter.at(declared.Function) : "", expected)
            << declared.Function;
    }
    for (const auto& [name, type] : typesAfter) {
        if (typesBefore.count(name)) {
            EXPECT_EQ(type, typesBefore.at(name)) << name;
        }
    }
    EXPECT_GE(typesAfter.size(), 40u);

    // The check constraints over legacy functions accept and refuse the
    // same rows (udf_check_values.sql), except that TRUNCATE of a double
    // now has a value a check can refuse.
    struct TCheckRow {
        const char* Values;
        bool Accepted;
        bool AcceptedBefore;
    };
    const std::vector<TCheckRow> checkRows = {
        {"'Conta de água', 999.49, null, null", true, true},
        {"'Aluguel de março', 1200.00, null, null", false, false},
        {"'Conta de luz', 999.50, null, null", false, false},
        {"'Açúcar', -0.01, null, null", false, false},
        {"'Café', 0, null, null", true, true},
        {"'Padaria São João.', 10, null, null", false, false},
        {"'   ', 5, null, null", false, false},
        {"'Descrição longa demais para o campo de texto', 5, null, null", false, false},
        {"'Farinha', 5, cast('2024-01-31' as timestamp), null", false, false},
        {"'Feijão', 5, cast('2024-03-15' as timestamp), null", true, true},
        {"'Pão', 5, cast('2023-04-30 10:00:00' as timestamp), null", true, true},
        {"null, null, null, 2.5", true, true},
        {"null, null, null, -0.5", false, true},
    };
    std::string checkSql = "set term ^ ;\nexecute block returns (id integer, r varchar(10)) as\nbegin\n";
    for (size_t i = 0; i < checkRows.size(); ++i) {
        checkSql += "  id = " + std::to_string(i + 1) +
                    ";\n  begin\n    r = 'aceita';\n"
                    "    insert into lancamento_ck (id, descricao, valor, vencimento, peso) values (" +
                    std::to_string(i + 1) + ", " + checkRows[i].Values +
                    ");\n    when any do r = 'recusada';\n  end\n  suspend;\n";
    }
    checkSql += "end^\nset term ; ^\nrollback;\n";
    const auto verdicts = [](const std::string& output) {
        std::vector<std::string> result;
        for (const std::string& line : SplitLines(output)) {
            if (line.rfind("R ", 0) == 0) result.push_back(Trim(line.substr(2)));
        }
        return result;
    };
    const std::vector<std::string> checkBefore = verdicts(test::LegacySql(legacy, checkSql));
    const std::vector<std::string> checkAfter = verdicts(test::TargetSql(target, checkSql));
    ASSERT_EQ(checkBefore.size(), checkRows.size());
    ASSERT_EQ(checkAfter.size(), checkRows.size());
    for (size_t i = 0; i < checkRows.size(); ++i) {
        EXPECT_EQ(checkBefore[i], checkRows[i].AcceptedBefore ? "aceita" : "recusada") << checkRows[i].Values;
        EXPECT_EQ(checkAfter[i], checkRows[i].Accepted ? "aceita" : "recusada") << checkRows[i].Values;
    }

    // A view compiled against the old declarations reads the same again.
    const std::string query = "select * from v_udf_legado;";
    const std::string viewBefore = test::LegacySql(legacy, query);
    const std::string viewAfter = test::TargetSql(target, query);
    ASSERT_EQ(test::ListValue(viewBefore, "TRUNCADO"), "2") << viewBefore;
    for (const char* column : {"TRUNCADO", "ARREDONDADO", "POTENCIA", "TRECHO", "DIREITA", "NULO"}) {
        EXPECT_TRUE(SameValue(test::ListValue(viewBefore, column), test::ListValue(viewAfter, column), TKind::Float))
            << column << "\n"
            << viewBefore << "\n"
            << viewAfter;
    }

    // The ERP's objects compute what they computed: the payables' rounding
    // procedure keeps 12.35 and rounds an empty value to 0 (FLOOR saw the
    // NULL as 0), the trigger that calls it rounds instalments, the view's
    // arithmetic keeps its doubles, the computed column works, and gives 0
    // for a row without an area (SQRT saw the NULL as 0).
    const std::string objects =
        "select ret from sp_arredonda(12.345, 2);\n"
        "select ret as sem_valor from sp_arredonda(null, 2);\n"
        "select * from v_estoque_metade order by id;\n"
        "select id, lado from estoque order by id;\n"
        "insert into estoque (id, produto, qtd, area) values (" +
        std::to_string(10 + static_cast<int>(variant)) + ", 'Farinha de mandioca', null, null);\n"
        "select lado as lado_sem_area from estoque where id = " + std::to_string(10 + static_cast<int>(variant)) +
        ";\ndelete from estoque where id >= 10;\n"
        "insert into conta_pagar (id, descricao, valor, parcelas) values (" +
        std::to_string(10 + static_cast<int>(variant)) + ", 'Energia elétrica', 37.07, 2);\n"
        "select id, valor_parcela from conta_pagar where id < 3 or id = " +
        std::to_string(10 + static_cast<int>(variant)) + " order by id;\n";
    const std::string objectsBefore = test::LegacySql(legacy, objects);
    const std::string objectsAfter = test::TargetSql(target, objects);
    ASSERT_EQ(test::ListValue(objectsBefore, "RET"), "12.3500") << objectsBefore;
    const auto rows = [](const std::string& output) {
        TStringList lines;
        for (const std::string& line : SplitLines(output)) {
            if (!Trim(line).empty()) lines.push_back(Trim(line));
        }
        return lines;
    };
    const TStringList before_ = rows(objectsBefore);
    const TStringList after_ = rows(objectsAfter);
    ASSERT_EQ(before_.size(), after_.size()) << objectsBefore << "\n" << objectsAfter;
    for (size_t i = 0; i < before_.size(); ++i) {
        const size_t blank = before_[i].find(' ');
        const std::string column = before_[i].substr(0, blank);
        ASSERT_EQ(after_[i].substr(0, after_[i].find(' ')), column) << objectsAfter;
        // A raised database divides whole numbers as dialect 3 does.
        if (variant == vD1to3 && column == "SINAL") continue;
        const std::string old = Trim(before_[i].substr(blank));
        const std::string now = Trim(after_[i].substr(after_[i].find(' ')));
        // Dialect 1 prints exact numbers as doubles on the new server: the text shows the type in dialect 3 only.
        EXPECT_TRUE(variant == vD3 ? old == now : SameValue(old, now, TKind::Float))
            << column << "\n  legacy:    " << old << "\n  converted: " << now;
    }

    // A second run over the new database (recompilation in place) keeps
    // every value: the functions around the built-ins are compiled again
    // while no function of the built-in's name exists.
    if (variant == vD1) {
        MigrateAll(Base, target, false, Dir, Jobs, true);
        const std::map<size_t, std::string> again = Evaluate(false, target, cases);
        for (size_t i = 0; i < cases.size(); ++i) {
            EXPECT_EQ(again.at(i), after.at(i)) << cases[i].Call;
        }
    }
}

// LOWER of accented text in a database of character set NONE, the scripts'
// character set chosen: the keyword is the built-in on both sides, also in
// a database that declared ib_udf's LOWER.
TEST(UdfTextTest, LowerOfAccentedTextInANoneDatabaseReadsTheSameAfterTheMigration) {
    const std::string base = test::FirebirdBaseFolder();
    ASSERT_FALSE(base.empty());
    TTempDir dir;
    TTempDir jobs;
    const std::string legacy = dir.File("TEXTO.FDB");
    test::CreateLegacyDatabase(legacy, "NONE", {"udf_builtin_names.sql", "udf_builtin_names_quoted.sql"}, 3);
    test::LegacySql(legacy,
                    "create view v_texto (minusculas) as select cast(lower('AÇÃO É ÚTIL') as varchar(40)) from rdb$database;\n"
                    "set term ^ ;\n"
                    "create procedure sp_texto returns (minusculas varchar(40)) as\n"
                    "begin minusculas = lower('AÇÃO É ÚTIL'); suspend; end^\n"
                    "set term ; ^\n"
                    "commit;");
    const std::string target = MigrateAll(base, legacy, false, dir, jobs);
    const std::string query = "select minusculas as v from v_texto;\nselect minusculas as p from sp_texto;";
    const std::string before = test::LegacySql(legacy, query);
    const std::string after = test::TargetSql(target, query);
    for (const char* column : {"V", "P"}) {
        EXPECT_EQ(test::ListValue(before, column), "ação é útil") << before;
        EXPECT_EQ(test::ListValue(after, column), "ação é útil") << after;
    }
}

}  // namespace
}  // namespace vellup
