// The new database's databases.conf entry read by a real server: a migration
// with --apply-server-config adds it to the file of a Firebird server of the
// test's own while that server runs, and a client then connecting by the
// alias, or by the path, is described INT128, DECFLOAT, BOOLEAN and the
// WITH TIME ZONE types as DataTypeCompatibility = 2.5 has them.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "engine/umigrator.h"
#include "engine/userverconfig.h"
#include "support/ufirebirdenv.h"
#include "support/ufirebirdusers.h"
#include "support/uprocesses.h"

namespace vellup::test {
namespace {

namespace fs = std::filesystem;

// One column of each type Firebird 2.5/3.0 clients do not know.
constexpr const char* kTypesQuery =
    "set sqlda_display on;\n"
    "select cast(1 as int128) as i, cast(1 as decfloat(16)) as d, true as b, current_timestamp as ts,\n"
    "       rdb$get_context('SYSTEM', 'DB_NAME') as banco\n"
    "  from rdb$database;\n";

// The SQLDA type codes isql shows for the query's columns, in order:
// "01: sqltype: 580 INT64 scale: 0 ..." gives "580".
TStringList DescribedTypes(const std::string& output) {
    TStringList types;
    for (const std::string& line : SplitLines(output)) {
        const std::size_t at = line.find("sqltype: ");
        if (at == std::string::npos) continue;
        const std::string rest = line.substr(at + 9);
        types.push_back(rest.substr(0, rest.find(' ')));
    }
    return types;
}

// INT128, DECFLOAT(16), BOOLEAN, TIMESTAMP WITH TIME ZONE, VARCHAR.
const TStringList kNewTypes = {"32752", "32760", "32764", "32754", "448"};
// BIGINT, DOUBLE PRECISION, CHAR(5), TIMESTAMP, VARCHAR.
const TStringList kOldTypes = {"580", "480", "452", "510", "448"};

TEST(ServerConfigFirebird, TheAppliedEntryMakesTheRunningServerDescribeTheTypesForOldClients) {
    VELLUP_REQUIRE_FIREBIRD();
    ASSERT_TRUE(TUsersFirebird::ServerAvailable()) << "o servidor Firebird 4.0 não está instalado: rode " << kSetupScript;
    TUsersFirebird env(FirebirdBaseFolder(), "");
    TTempDir work;
    const std::string source = work.File("VENDAS.FDB");
    CreateLegacyDatabase(source, "WIN1252", {"tables.sql"});
    // The output's folder has blanks, an accent, "#" and braces, which the
    // entry must carry through databases.conf unharmed.
    const std::string folder = work.File("Saída #1 {loja}");
    fs::create_directories(folder);
    const std::string output = folder + "/VENDAS_fb5.fdb";
    const std::string report = work.File("relatorio.json");
    const std::string conf = env.Root() + "/databases.conf";
    const std::string before = ReadFileBytes(conf);

    // The server is up, and has read its databases.conf, before the entry comes.
    env.StartServer();
    const TCommandOutcome plain = env.ServerSql(env.AppDatabase(), kTypesQuery);
    ASSERT_EQ(DescribedTypes(plain.Output), kNewTypes) << plain.Output << plain.ErrorOutput;

    const TCliRun run = RunCli({"--base", env.Base(), "--output", output, "--report", report,
                                "--apply-server-config", env.Root(), source});
    ASSERT_EQ(run.ExitCode, 0) << run.Out << run.Err;
    const std::string added = "Entrada acrescentada a " + conf;
    EXPECT_NE(run.Out.find(added), std::string::npos) << run.Out;
    std::string value = output;
    for (std::size_t brace = value.find_first_of("{}"); brace != std::string::npos;
         brace = value.find_first_of("{}", brace + 2)) {
        value.insert(brace, 1, value[brace]);
    }
    EXPECT_NE(run.Out.find("    VENDAS_fb5 = \"" + value + "\""), std::string::npos) << run.Out;
    // Every byte the file held is still there, the entry after it.
    const std::string text = ReadFileBytes(conf);
    ASSERT_TRUE(text.starts_with(before)) << text;
    EXPECT_NE(text.find("VENDAS_fb5 = \"" + value + "\"\n{\n\tDataTypeCompatibility = 2.5\n}\n"), std::string::npos)
        << text;
    EXPECT_NE(ReadFileBytes(ServerConfigEntryPath(output)).find("\tDataTypeCompatibility = 2.5"), std::string::npos);

    for (const std::string& database : {std::string("VENDAS_fb5"), output}) {
        const TCommandOutcome described = env.ServerSql(database, kTypesQuery);
        EXPECT_EQ(DescribedTypes(described.Output), kOldTypes)
            << database << ": " << described.Output << described.ErrorOutput;
        EXPECT_NE(described.Output.find(output), std::string::npos) << described.Output;
    }
    // Other databases keep their own description.
    EXPECT_EQ(DescribedTypes(env.ServerSql(env.AppDatabase(), kTypesQuery).Output), kNewTypes);

    const auto document = nlohmann::json::parse(ReadFileBytes(report));
    const auto& config = document["databases"][0]["server_config"];
    EXPECT_EQ(config["alias"], "VENDAS_fb5");
    EXPECT_EQ(config["database"], output);
    EXPECT_EQ(config["data_type_compatibility"], "2.5");
    EXPECT_EQ(config["entry_file"], ServerConfigEntryPath(output));
    EXPECT_EQ(config["apply"]["result"], "applied");
    EXPECT_EQ(ReadFileBytes(config["apply"]["backup_file"].get<std::string>()), before);
    EXPECT_EQ(ReportSchemaProblems(report), "");
}

}  // namespace
}  // namespace vellup::test
