// The restore log of an index gbak could not activate, and the script that
// activates it later.
#include "engine/uinactiveindexes.h"

#include <gtest/gtest.h>

namespace vellup {
namespace {

// As Firebird 4.0's gbak writes it (-v -y), around the end of a restore.
constexpr const char* kIndexFailed =
    "gbak:    0.088  0.000      0     20     activating and creating deferred index IX_NOME_LIMPO\n"
    "gbak:cannot commit index IX_NOME_LIMPO\n"
    "gbak: ERROR:Expression evaluation error for index \"***unknown***\" on table \"CLIENTE\"\n"
    "gbak: ERROR:    function RTRIM is not defined\n"
    "gbak: ERROR:    module name or entrypoint could not be found\n"
    "gbak:    0.089  0.000      0     10 adjusting views dbkey length\n";
constexpr const char* kFinished =
    "gbak:    0.091  0.002      0      9 finishing, closing, and going home\n"
    "gbak:    0.092  0.000      0    926 total statistics\n"
    "gbak:adjusting the ONLINE and FORCED WRITES flags\n";
constexpr const char* kNotOnline =
    "gbak: ERROR:Database is not online due to failure to activate one or more indices.\n"
    "gbak: ERROR:    Run gfix -online to bring database online without active indices.\n";

TEST(IndexesLeftInactive, OnlyALogWhoseOnlyFaultIsAnIndexNamesIt) {
    const std::string failed = kIndexFailed;
    const std::string second =
        "gbak:cannot commit index \"Índice Dois\"\ngbak: ERROR:    function LTRIM is not defined\n";
    struct TCase {
        const char* Name;
        std::string Log;
        TStringList Indexes;
    };
    const TCase cases[] = {
        {"one index", failed + kFinished + kNotOnline, {"IX_NOME_LIMPO"}},
        {"two indexes",
         failed + second + "gbak: restoring x\n" + kFinished + kNotOnline,
         {"IX_NOME_LIMPO", "\"Índice Dois\""}},
        {"another error too",
         failed + "gbak: ERROR:violation of PRIMARY or UNIQUE KEY constraint\n" + kFinished + kNotOnline,
         {}},
        {"an error after the index's lines",
         failed + "gbak: restoring x\ngbak: ERROR:    I/O error\n" + kFinished + kNotOnline,
         {}},
        {"an incomplete restore", failed + kNotOnline, {}},
        {"online after all", failed + kFinished, {}},
        {"a clean log", std::string(kFinished), {}},
    };
    for (const TCase& c : cases) EXPECT_EQ(IndexesLeftInactive(c.Log), c.Indexes) << c.Name;
}

TEST(ActivateIndexesScript, ActivatesEachIndexOnItsOwnWithItsNameAsALiteral) {
    const std::string script = ActivateIndexesScript({"IX_A", "IX_D'Ávila"});
    EXPECT_NE(script.find("nome = 'IX_A';"), std::string::npos) << script;
    EXPECT_NE(script.find("nome = 'IX_D''Ávila';"), std::string::npos) << script;
    EXPECT_EQ(script.find("ascii_char"), std::string::npos) << "ib_udf may declare its own";
}

}  // namespace
}  // namespace vellup
