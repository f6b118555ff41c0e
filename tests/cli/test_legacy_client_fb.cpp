// An application of the Firebird 2.5 days against the migrated database: the
// test environment's legacy client (Firebird 3.0 isql, which knows no INT128
// either) reads, through a Firebird 4.0 server of the test's own on loopback,
// every table and view and runs every selectable procedure of every fixture
// database that vellup-cli migrated, as the owner, as a user whom only PUBLIC's
// grants reach and as a user with a role. Without the database's
// DataTypeCompatibility entry in the server's databases.conf the reads of
// INT128 columns fail; with it every read gives the rows the same client read
// of the original database, and the same refusals.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>

#include "engine/umigrator.h"
#include "firebird/uprocess.h"
#include "support/ufirebirdenv.h"
#include "support/ulegacyclient.h"
#include "support/uprocesses.h"
#include "support/utargetserver.h"
#include "support/utestsupport.h"

namespace vellup::test {
namespace {

namespace fs = std::filesystem;

struct TClientCase {
    const char* Name;  // of the source file, NAME.FDB
    TStringList Fixtures;
    int Dialect;
    const char* Charset;
    const char* Role;              // the role user's role; empty: that user logs in without one
    const char* RoleGrant;         // run on the source before the migration when the fixtures do not grant it
    const char* Backup = nullptr;  // instead of fixtures: a genuine 2.5.9 backup of the fixtures folder
};

// The fixture databases the migration tests build (every fixture file, the
// joined sets of the batch comparison) and the sales database of an ERP in
// both dialects. UdfNaCheck and the accounting database of the dependency
// levels are not among them: objects of theirs cannot even be replaced by
// stubs, so their migrations keep the new database back and there is nothing
// to serve.
const TClientCase kCases[] = {
    {"LOJA",
     {"tables.sql", "udf.sql", "procedures.sql", "grants.sql", "objects.sql", "migration.sql", "rewriting.sql",
      "verify.sql", "data.sql"},
     1,
     "WIN1252",
     "AUDITOR",
     "grant auditor to supervisor;"},
    {"DEPENDENCIAS",
     {"tables.sql", "chain.sql", "dependencies.sql", "identification.sql", "incompatible.sql"},
     1,
     "WIN1252",
     "",
     ""},
    {"UDFS", {"tables.sql", "udf.sql", "udf_conversion.sql", "udf_mixed.sql", "data.sql"}, 1, "WIN1252", "", ""},
    {"UDF_NOMES_NATIVOS",
     {"udf_library.sql", "udf_builtin_names.sql", "udf_builtin_names_plain.sql", "udf_builtin_callers.sql"},
     1,
     "WIN1252",
     "",
     ""},
    {"ERP", {"erp.sql"}, 1, "WIN1252", "", ""},
    {"CONTABILIDADE", {"charset_pt_dialect1.sql"}, 1, "WIN1252", "", ""},
    {"DIALETO3",
     {"dialect3.sql", "charset_pt.sql", "grants_cases.sql"},
     3,
     "WIN1252",
     "Papel",
     "grant \"Papel\" to supervisor;"},
    {"NOMES_ESTRANHOS", {"odd_names.sql", "charset_utf8.sql"}, 3, "UTF8", "", ""},
    {"CIRILICO", {"charset_ru.sql"}, 3, "WIN1251", "", ""},
    {"BACKUP259", {}, 3, "", "", "", "gatilhos-em-tabelas-de-sistema-2.5.9.fbk"},
    {"COLUNAS259", {}, 3, "", "", "", "colunas-calculadas-udf-2.5.9.fbk"},
    {"VENDAS", {"erp_vendas.sql", "erp_vendas_nomes.sql"}, 3, "WIN1252", "GERENTE_VENDAS", ""},
    {"VENDAS_D1", {"erp_vendas.sql"}, 1, "WIN1252", "GERENTE_VENDAS", ""},
};

// The objects of the sales database whose columns Firebird 4 gives a type of
// its own (INT128: a product or a sum of NUMERIC(15,x)); in dialect 1 those
// are DOUBLE PRECISION and stay so.
const std::map<std::string, TStringList> kFirebird4Types = {
    {"VENDAS",
     {"PROCEDURE SP_ITENS_UNIDADE", "TABLE Devolução", "TABLE ITEM", "VIEW Totais por Unidade", "VIEW V_ITEM",
      "VIEW V_RESUMO_UNIDADE"}},
    {"VENDAS_D1", {}},
};

struct TUser {
    const char* Name;
    const char* Password;
    bool ByAlias;  // with the entry: by the alias, or by the path
};

const TUser kOwner = {"SYSDBA", kServerSysdbaPassword, true};
const TUser kPublicUser = {"CAIXA", "Caixa-2024", false};
const TUser kRoleUser = {"SUPERVISOR", "Superv-2024", true};

using TReads = std::map<std::string, TObjectRead>;

// One database of the test: the legacy original and its migration.
struct TDatabase {
    const TClientCase* Case = nullptr;
    std::string Legacy;  // the database the legacy side reads
    std::string Source;  // what vellup-cli migrates
    std::string Output;
    std::string Alias;                  // of its databases.conf entry
    int TypeChanges = 0;                // columns, parameters and results the report lists as changed
    int LegacyUnreadable = 0;           // of them, those an old client cannot describe
    std::set<std::string> NotMigrated;  // objects the migration reports as not recompiled
};

TCommandOutcome RunTool(const TStringList& args) {
    TProcessRunner runner;
    TCommandOutcome outcome;
    runner.Run({args, ""}, "utf8", outcome);
    return outcome;
}

TDatabase MakeSource(const TClientCase& c, const TTempDir& work) {
    TDatabase database;
    database.Case = &c;
    database.Legacy = work.File(std::string(c.Name) + ".FDB");
    if (c.Backup) {
        // The genuine backup is migrated as it is; the legacy side reads its
        // restore by the legacy gbak.
        database.Source = work.File(std::string(c.Name) + ".FBK");
        fs::copy_file(std::string(VELLUP_FIXTURES_DIR) + "/" + c.Backup, database.Source);
        const TCommandOutcome restored =
            RunTool({LegacyTool("gbak"), "-c", database.Source, database.Legacy, "-user", "SYSDBA"});
        if (restored.ExitCode != 0) throw std::runtime_error("legacy restore: " + restored.ErrorOutput);
    } else {
        database.Source = database.Legacy;
        CreateLegacyDatabase(database.Legacy, c.Charset, c.Fixtures, c.Dialect);
        if (*c.RoleGrant != '\0') LegacySql(database.Legacy, std::string(c.RoleGrant) + "\ncommit;");
    }
    return database;
}

// The names of the objects whose reads tell nothing about the client: those
// the migration reports as not recompiled (a computed column: its table),
// and whatever uses them.
std::set<std::string> Affected(const std::set<std::string>& notMigrated, const TReadCatalog& legacy) {
    std::set<std::string> affected = notMigrated;
    for (bool grown = true; grown;) {
        grown = false;
        for (const auto& [dependent, usedObjects] : legacy.Dependencies) {
            if (affected.count(dependent) != 0) continue;
            for (const std::string& used : usedObjects) {
                if (affected.count(used) != 0) {
                    affected.insert(dependent);
                    grown = true;
                    break;
                }
            }
        }
    }
    return affected;
}

// "TABLE X: A, B" per object: what the client lists.
TStringList Shapes(const TReadCatalog& catalog) {
    TStringList shapes;
    for (const TReadableObject& object : catalog.Objects) {
        TStringList columns;
        for (const TReadColumn& column : object.Columns) columns.push_back(column.Name);
        shapes.push_back(object.Label() + ": " + JoinStrings(columns, ", "));
    }
    return shapes;
}

TStringList Firebird4Objects(const TReadCatalog& catalog) {
    TStringList labels;
    for (const TReadableObject& object : catalog.Objects) {
        if (object.HasFirebird4Type()) labels.push_back(object.Label());
    }
    return labels;
}

bool SameError(const std::string& legacy, const std::string& now) {
    // Firebird 4 adds to a refusal a message of its own that a Firebird 3
    // client shows as "unknown ISC error <code>".
    static const std::regex added(" unknown ISC error [0-9]+");
    if (std::regex_replace(legacy, added, "") == std::regex_replace(now, added, "")) return true;
    // A refusal is the same outcome whichever object it names first: the
    // Firebird 3 of the legacy side asks for EXECUTE on an external function
    // a procedure calls before it asks for EXECUTE on the procedure itself,
    // where Firebird 2.5 had no privileges on external functions at all.
    const std::string refused = "no permission for ";
    return legacy.find(refused) != std::string::npos && now.find(refused) != std::string::npos;
}

// Every statement whose read through the server differs from the legacy
// side's: a describe error always; for objects the migration did not
// recompile (and what uses them) nothing else; for values that change from
// one read to the next (the clock) the number of rows; otherwise the same
// rows, or the same refusal.
TStringList Differences(const TReads& legacy, const TReads& now, const std::set<std::string>& volatileReads,
                        const std::set<std::string>& affected, const TReadCatalog& catalog) {
    std::map<std::string, const TReadableObject*> objects;
    for (const TReadableObject& object : catalog.Objects) objects[object.Label()] = &object;
    TStringList differences;
    for (const auto& [key, before] : legacy) {
        const auto found = now.find(key);
        if (found == now.end()) {
            differences.push_back(key + ": not read through the server");
            continue;
        }
        const TObjectRead& after = found->second;
        auto differ = [&](const std::string& why) {
            differences.push_back(key + ": " + why + "\n  legacy side: " + Describe(before) +
                                  "\n  through the server: " + Describe(after));
        };
        if (after.Error && IsDescribeError(*after.Error)) {
            differ("the client cannot describe the columns");
            continue;
        }
        const TReadableObject* object = objects[before.Object];
        if (object != nullptr && (affected.count(object->Name) != 0 || affected.count(object->Package) != 0)) continue;
        if (before.Error.has_value() != after.Error.has_value()) {
            differ(before.Error ? "read only through the server" : "fails only through the server");
        } else if (before.Error) {
            if (!SameError(*before.Error, *after.Error)) differ("another error");
        } else if (volatileReads.count(key) != 0) {
            if (before.Rows.size() != after.Rows.size()) differ("another number of rows");
        } else if (before.Rows != after.Rows) {
            differ("other rows");
        }
    }
    return differences;
}

TIsqlLogin LegacyLogin(const TDatabase& database, const TUser& user, const std::string& role) {
    return {LegacyTool("isql"), database.Legacy, user.Name, "", role};
}

TEST(LegacyClientTest, AnOldClientReadsEveryMigratedObjectAsBeforeOnceTheDatabaseHasItsEntry) {
    const std::string environment = FirebirdBaseFolder();
    ASSERT_FALSE(environment.empty());
    ASSERT_TRUE(TTargetServer::ServerAvailable())
        << "o servidor Firebird 4.0 não está instalado: rode " << kSetupScript;
    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    TTargetServer server(environment);
    TTempDir work;
    const std::string outputs = work.File("saida");
    fs::create_directory(outputs);

    std::vector<TDatabase> databases;
    // The program adds each new database's entry to the server's file.
    const std::string withoutEntries = ReadFileBytes(server.DatabasesConf());
    TStringList args = {"--base",
                        server.Base(),
                        "--jobs",
                        "2",
                        "--output-dir",
                        outputs,
                        "--report",
                        work.File("relatorio.json"),
                        "--apply-server-config",
                        server.Root()};
    for (const TClientCase& c : kCases) {
        databases.push_back(MakeSource(c, work));
        args.push_back(databases.back().Source);
    }
    const auto built = Clock::now();

    // Every database migrated once, by one run of the program.
    const TCliRun run = RunCli(args);
    const auto migrated = Clock::now();
    ASSERT_TRUE(FileExists(work.File("relatorio.json"))) << run.Out << run.Err;
    const auto report = nlohmann::json::parse(ReadFileBytes(work.File("relatorio.json")));
    ASSERT_EQ(report["databases"].size(), databases.size()) << run.Out << run.Err;
    for (size_t i = 0; i < databases.size(); ++i) {
        const auto& entry = report["databases"][i];
        TDatabase& database = databases[i];
        ASSERT_EQ(entry["source"].get<std::string>(), database.Source);
        database.Output = entry["output"].get<std::string>();
        ASSERT_TRUE(FileExists(database.Output)) << database.Case->Name << ": " << entry["status"] << "\n"
                                                 << entry["errors"].dump(1);
        const auto& config = entry["server_config"];
        ASSERT_EQ(config["apply"]["result"], "applied") << config.dump(1);
        database.Alias = config["alias"].get<std::string>();
        if (entry.contains("type_changes")) {
            database.TypeChanges = static_cast<int>(entry["type_changes"]["changes"].size());
            database.LegacyUnreadable = entry["type_changes"]["legacy_unreadable"].get<int>();
        }
        for (const auto& object : entry["objects"]) {
            if (object["compiled"].get<bool>()) continue;
            std::string name = object["name"].get<std::string>();
            const std::string type = object["type"].get<std::string>();
            if (type == "CC") {
                // "<domain> (TABLE.COLUMN)": its table.
                const size_t open = name.rfind(" (");
                const size_t dot = name.rfind('.');
                ASSERT_TRUE(open != std::string::npos && dot != std::string::npos && dot > open) << name;
                name = name.substr(open + 2, dot - open - 2);
            } else if (type == "TR" || type == "CD") {
                continue;  // neither changes what a select reads
            }
            database.NotMigrated.insert(name);
        }
    }

    const std::string withEntries = ReadFileBytes(server.DatabasesConf());
    for (const TDatabase& database : databases) {
        ASSERT_NE(withEntries.find(database.Alias + " = "), std::string::npos) << withEntries;
    }
    // The server reads its databases.conf again when the file's time changes;
    // each switch moves it on by a second so that no two versions share one.
    auto fileTime = fs::last_write_time(server.DatabasesConf());
    auto useDatabasesConf = [&](const std::string& text) {
        WriteFileBytes(server.DatabasesConf(), text);
        fileTime += std::chrono::seconds(1);
        fs::last_write_time(server.DatabasesConf(), fileTime);
    };

    server.SecuritySql(std::string("create user ") + kPublicUser.Name + " password '" + kPublicUser.Password +
                       "' using plugin Srp;\ncreate user " + kRoleUser.Name + " password '" + kRoleUser.Password +
                       "' using plugin Srp;\ncommit;");
    server.StartServer();

    std::map<std::string, std::vector<std::string>> salesItems;
    for (const TDatabase& database : databases) {
        const TClientCase& c = *database.Case;
        SCOPED_TRACE(c.Name);
        const std::string& alias = database.Alias;
        auto remote = [&](const TUser& user, const std::string& role, bool byAlias) {
            return TIsqlLogin{LegacyTool("isql"), server.Remote(byAlias ? alias : database.Output), user.Name,
                              user.Password, role};
        };

        // The legacy side, as its own client reads it; the owner twice, to
        // know the values that change from one read to the next.
        const TReadCatalog legacyCatalog = ReadCatalog(LegacyLogin(database, kOwner, ""));
        ASSERT_FALSE(legacyCatalog.Objects.empty());
        const TReads legacyOwner = ReadObjects(LegacyLogin(database, kOwner, ""), legacyCatalog);
        const TReads legacyOwnerAgain = ReadObjects(LegacyLogin(database, kOwner, ""), legacyCatalog);
        std::set<std::string> volatileReads;
        for (const auto& [key, read] : legacyOwner) {
            if (read.Rows != legacyOwnerAgain.at(key).Rows) volatileReads.insert(key);
        }
        const TReads legacyPublic = ReadObjects(LegacyLogin(database, kPublicUser, ""), legacyCatalog);
        const TReads legacyRole = ReadObjects(LegacyLogin(database, kRoleUser, c.Role), legacyCatalog);
        const std::set<std::string> affected = Affected(database.NotMigrated, legacyCatalog);

        // The client lists the same objects and columns through the server.
        const TReadCatalog catalog = ReadCatalog(remote(kOwner, "", false));
        EXPECT_EQ(Shapes(catalog), Shapes(legacyCatalog));
        const TStringList firebird4 = Firebird4Objects(catalog);
        if (const auto expected = kFirebird4Types.find(c.Name); expected != kFirebird4Types.end()) {
            EXPECT_EQ(firebird4, expected->second);
        }

        // Without the entry the client cannot describe what holds those
        // types; everything else it reads as before.
        useDatabasesConf(withoutEntries);
        {
            SCOPED_TRACE("without DataTypeCompatibility, " + std::string(kOwner.Name));
            const TReads reads = ReadObjects(remote(kOwner, "", false), catalog);
            TStringList unexpected;
            for (const auto& [key, read] : reads) {
                const bool firebird4Type =
                    std::find(firebird4.begin(), firebird4.end(), read.Object) != firebird4.end();
                if (firebird4Type && !(read.Error && IsDescribeError(*read.Error))) {
                    unexpected.push_back(key + ": read without the entry: " + Describe(read));
                }
            }
            EXPECT_TRUE(unexpected.empty()) << JoinStrings(unexpected, "\n");
            TReads others;
            TReads othersBefore;
            for (const auto& [key, read] : reads) {
                if (std::find(firebird4.begin(), firebird4.end(), read.Object) != firebird4.end()) continue;
                others.emplace(key, read);
                othersBefore.emplace(key, legacyOwner.at(key));
            }
            const TStringList differences = Differences(othersBefore, others, volatileReads, affected, catalog);
            EXPECT_TRUE(differences.empty()) << JoinStrings(differences, "\n");
        }

        useDatabasesConf(withEntries);
        const std::pair<const TUser*, const TReads*> users[] = {
            {&kOwner, &legacyOwner}, {&kPublicUser, &legacyPublic}, {&kRoleUser, &legacyRole}};
        for (const auto& [user, legacyReads] : users) {
            const std::string role = user == &kRoleUser ? c.Role : "";
            SCOPED_TRACE("with DataTypeCompatibility, " + std::string(user->Name) +
                         (role.empty() ? "" : " (" + role + ")") + (user->ByAlias ? " by alias" : " by path"));
            const TReads reads = ReadObjects(remote(*user, role, user->ByAlias), catalog);
            const TStringList differences = Differences(*legacyReads, reads, volatileReads, affected, catalog);
            EXPECT_TRUE(differences.empty()) << JoinStrings(differences, "\n");
        }
        std::cout << "[          ] " << c.Name << ": " << legacyCatalog.Objects.size() << " objects, "
                  << legacyOwner.size() << " statements, " << firebird4.size() << " with Firebird 4 types, "
                  << database.TypeChanges << " types changed (" << database.LegacyUnreadable
                  << " unreadable by an old client), " << database.NotMigrated.size() << " not migrated ("
                  << affected.size() << " names with what uses them), " << volatileReads.size() << " varying\n";
        if (legacyOwner.count("TABLE ITEM") != 0 && std::string(c.Name).starts_with("VENDAS")) {
            salesItems[c.Name] = legacyOwner.at("TABLE ITEM").Rows;
        }
        if (c.Name == std::string("VENDAS")) {
            // What the grants are there for: the original gives these users rows.
            EXPECT_FALSE(legacyPublic.at("VIEW V_ITEM").Error.has_value());
            EXPECT_EQ(legacyPublic.at("VIEW V_ITEM").Rows.size(), 5u);
            EXPECT_FALSE(legacyRole.at("VIEW V_ITEM_CARO").Error.has_value());
            EXPECT_EQ(legacyRole.at("VIEW V_ITEM_CARO").Rows.size(), 2u);
            EXPECT_TRUE(legacyPublic.at("VIEW V_ITEM_CARO").Error.has_value());
            EXPECT_EQ(legacyPublic.at("VIEW V_ITEM_ETIQUETA").Rows.size(), 4u);
        }
    }
    // The same values read in both dialects come out the same once
    // normalised: the comparison rests on it.
    ASSERT_EQ(salesItems.size(), 2u);
    EXPECT_EQ(salesItems["VENDAS"], salesItems["VENDAS_D1"]);
    ASSERT_EQ(salesItems["VENDAS"].size(), 5u);
    EXPECT_EQ(salesItems["VENDAS"][0],
              "ID=1 | DESCRICAO=Café torrado e moído 500g | UNIDADE=PC | PRECO=18.9 | QTD=3 | "
              "EMISSAO=2024-02-29 00:00:00.0000 | OBSERVACAO=Lote com validade até março;\nconferir na recepção | "
              "TOTAL=56.7");
    const auto finished = Clock::now();
    auto seconds = [](Clock::duration d) { return std::chrono::duration_cast<std::chrono::seconds>(d).count(); };
    std::cout << "[          ] " << databases.size() << " databases: built in " << seconds(built - started)
              << " s, migrated in " << seconds(migrated - built) << " s, read in " << seconds(finished - migrated)
              << " s\n";
}

}  // namespace
}  // namespace vellup::test
