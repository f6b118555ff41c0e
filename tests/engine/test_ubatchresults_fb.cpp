// The dependency disabling and the recompilation execute their objects in
// batches, one commit per batch, and compile each object once, making stubs
// only of the objects that must be broken. Executed and committed one object
// at a time (ScriptBatchSize = 1), every dependent object made a stub first
// (stub_all_dependents), they must come to exactly the same outcome: over the
// fixture databases of the suite the same source is migrated that way and
// then in batches of the default size with both strategies (some also in
// batches of a few objects, so that many batches end, some between failing
// objects), and everything the user gets from the runs is compared, object
// by object: the
// result rows, the summary, the job's verdict and errors, the objects the
// restore left out and the pending ones, the JSON report, and the code the
// new databases store (sources, stubs, validity, dependencies, permissions).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "config/uconfig.h"
#include "config/ulog.h"
#include "engine/umigrator.h"
#include "engine/ureport.h"
#include "firebird/ufirebird.h"
#include "scripts/usqlscripts.h"
#include "support/ufirebirdenv.h"
#include "support/utestsupport.h"

namespace vellup {
namespace {

namespace fs = std::filesystem;
using test::ReadFileBytes;
using test::TTempDir;

struct TBatchCase {
    const char* Name;
    TStringList Fixtures;  // empty: the genuine 2.5.9 backup
    int Dialect;
    const char* Charset;
    bool UpgradeDialect;
    // What the case is there for: objects that fail (or are left out by the
    // restore), and failures that only show when the transaction commits.
    bool Fails;
    bool FailsAtCommit;
    // Besides the default size, also in batches this small: many batches,
    // and objects that fail on either side of a batch's end.
    int SmallBatchSize = 0;
    // Objects ("VW V_X") that fail only when every dependent is made a stub
    // first, because the stub of an object that uses them could not be made,
    // and that compile in one pass. With them the runs in one pass are
    // compared with one in one pass one object at a time, and every other
    // object's result with the run with every dependent a stub.
    TStringList FailOnlyWithEveryStub = {};
};

// The fixture databases the other tests migrate, files that fit together
// joined in one database so that the two migrations of each stay few. Between
// them: objects that fail to compile (words reserved since, functions of
// libraries the new server cannot load, dialect-1 strings), failures that
// only show when the transaction commits, procedures calling each other,
// chains of views with triggers on views, computed columns calling
// procedures and external functions, accented text in code, comments and
// names (WIN1252, WIN1251, UTF8), dialect 1 kept and raised, a script that
// fails, and triggers the restore leaves out.
const TBatchCase kCases[] = {
    {"Loja",
     {"tables.sql", "udf.sql", "procedures.sql", "grants.sql", "objects.sql", "migration.sql", "rewriting.sql",
      "verify.sql", "data.sql"},
     1,
     "WIN1252",
     true,
     true,
     true,
     5},
    // Dialect 1 kept: the scripts execute every object in dialect 1.
    {"Dependencias",
     {"tables.sql", "chain.sql", "dependencies.sql", "identification.sql", "incompatible.sql"},
     1,
     "WIN1252",
     false,
     true,
     false},
    {"Udfs",
     {"tables.sql", "udf.sql", "udf_conversion.sql", "udf_mixed.sql", "data.sql"},
     1,
     "WIN1252",
     true,
     true,
     true},
    // The clean-up of external functions fails: the job fails after the
    // scripts and its database is kept under its work name.
    {"UdfNaCheck", {"tables.sql", "data.sql", "udf_in_check.sql"}, 1, "UTF8", true, false, false},
    {"UdfNomesNativos",
     {"udf_library.sql", "udf_builtin_names.sql", "udf_builtin_names_plain.sql", "udf_builtin_callers.sql"},
     1,
     "WIN1252",
     true,
     false,
     false},
    {"Erp", {"erp.sql"}, 1, "WIN1252", true, true, true},
    // Views three deep whose top view can be neither recompiled nor made a
    // stub (it calls an external function the new server cannot load). With
    // every dependent a stub first, the views under it cannot be stubs
    // either and fail when their transaction commits, and the job fails; in
    // one pass they compile.
    {"Contabilidade",
     {"dependency_levels.sql", "charset_pt_dialect1.sql"},
     1,
     "WIN1252",
     true,
     true,
     true,
     3,
     {"VW V_CREDITO", "VW V_LANCAMENTO"}},
    {"Dialeto3", {"dialect3.sql", "charset_pt.sql", "grants_cases.sql"}, 3, "WIN1252", true, false, false},
    {"NomesEstranhos", {"odd_names.sql", "charset_utf8.sql"}, 3, "UTF8", true, true, false},
    {"Cirilico", {"charset_ru.sql"}, 3, "WIN1251", true, false, false},
    // Triggers on system tables that the restore leaves out.
    {"Backup259", {}, 3, "", true, true, false},
};

void PrintTo(const TBatchCase& c, std::ostream* out) {
    *out << c.Name;
}

// What the new database stores for its code, one entry per item: "<kind>
// <name>" -> what is compared. Kinds: SP procedure, PP packaged procedure, PA
// procedure parameter, TR trigger, FN function, VW view, VC view column,
// PH/PB package header/body, CC computed column, DF column default, DD
// domain default, EX exception, DP a dependency and GR a permission (with
// their counts). Every text
// travels as base64 of its UTF-8 bytes, so no character set and no line of a
// source can change it.
constexpr std::string_view kStoredCodeMark = "#C#";

std::string StoredCodeScript() {
    const auto row = [](const std::string& kind, const std::string& name, const std::string& source,
                        const std::string& extra, const std::string& from) {
        return "select '" + std::string(kStoredCodeMark) + " " + kind + " ' ||\n" + "       base64_encode(cast(" +
               name + " as varchar(500) character set utf8)) || ' ' ||\n" + "       coalesce(base64_encode(cast(" +
               source + " as blob sub_type text character set utf8)), '-') || ' ' ||\n" + "       base64_encode(cast(" +
               extra + " as varchar(2000) character set utf8)) as c\n" + from + ";\n";
    };
    std::string script = "set list on;\n";
    script += row("SP", "trim(p.rdb$procedure_name)", "p.rdb$procedure_source",
                  "'type ' || coalesce(p.rdb$procedure_type, -1) || ', valid ' || coalesce(p.rdb$valid_blr, -1)",
                  "  from rdb$procedures p\n where coalesce(p.rdb$system_flag, 0) = 0 and p.rdb$package_name is null");
    script +=
        row("PP", "trim(p.rdb$package_name) || '.' || trim(p.rdb$procedure_name)", "p.rdb$procedure_source",
            "'type ' || coalesce(p.rdb$procedure_type, -1) || ', valid ' || coalesce(p.rdb$valid_blr, -1)",
            "  from rdb$procedures p\n where coalesce(p.rdb$system_flag, 0) = 0 and p.rdb$package_name is not null");
    script += row("TR", "trim(t.rdb$trigger_name)", "t.rdb$trigger_source",
                  "'on ' || coalesce(trim(t.rdb$relation_name), '-') || ', type ' || t.rdb$trigger_type ||"
                  " ', position ' || coalesce(t.rdb$trigger_sequence, -1) || ', inactive ' ||"
                  " coalesce(t.rdb$trigger_inactive, -1) || ', valid ' || coalesce(t.rdb$valid_blr, -1) ||"
                  " ', system ' || coalesce(t.rdb$system_flag, 0)",
                  "  from rdb$triggers t\n where coalesce(t.rdb$system_flag, 0) <> 1");
    script +=
        row("FN", "coalesce(trim(f.rdb$package_name) || '.', '') || trim(f.rdb$function_name)", "f.rdb$function_source",
            "'module ' || coalesce(trim(f.rdb$module_name), '-') || ', entry ' ||"
            " coalesce(trim(f.rdb$entrypoint), '-') || ', engine ' || coalesce(trim(f.rdb$engine_name), '-') ||"
            " ', legacy ' || coalesce(f.rdb$legacy_flag, -1) || ', valid ' || coalesce(f.rdb$valid_blr, -1)",
            "  from rdb$functions f\n where coalesce(f.rdb$system_flag, 0) = 0");
    script += row("VW", "trim(r.rdb$relation_name)", "r.rdb$view_source", "'view'",
                  "  from rdb$relations r\n where coalesce(r.rdb$system_flag, 0) = 0 and r.rdb$view_blr is not null");
    script += row("PH", "trim(k.rdb$package_name)", "k.rdb$package_header_source",
                  "'valid body ' || coalesce(k.rdb$valid_body_flag, -1)",
                  "  from rdb$packages k\n where coalesce(k.rdb$system_flag, 0) = 0");
    script += row("PB", "trim(k.rdb$package_name)", "k.rdb$package_body_source", "'body'",
                  "  from rdb$packages k\n where coalesce(k.rdb$system_flag, 0) = 0");
    // The columns' own names: the name of the domain behind a computed
    // column is the server's choice.
    script += row("CC", "trim(rf.rdb$relation_name) || '.' || trim(rf.rdb$field_name)", "f.rdb$computed_source",
                  "'type ' || f.rdb$field_type || ', length ' || coalesce(f.rdb$field_length, -1) || ', scale ' ||"
                  " coalesce(f.rdb$field_scale, 0) || ', sub type ' || coalesce(f.rdb$field_sub_type, -1) ||"
                  " ', character set ' || coalesce(f.rdb$character_set_id, -1)",
                  "  from rdb$relation_fields rf\n"
                  "  join rdb$fields f on f.rdb$field_name = rf.rdb$field_source\n"
                  "  join rdb$relations r on r.rdb$relation_name = rf.rdb$relation_name\n"
                  " where coalesce(r.rdb$system_flag, 0) = 0 and r.rdb$view_blr is null\n"
                  "   and f.rdb$computed_blr is not null");
    // The shape the objects take: a stub keeps its object's header, a view's
    // stub selects nulls. Types are read from the domains behind them, whose
    // names are the server's.
    const std::string fieldType =
        "'type ' || f.rdb$field_type || ', length ' || coalesce(f.rdb$field_length, -1) || ', scale ' ||"
        " coalesce(f.rdb$field_scale, 0) || ', sub type ' || coalesce(f.rdb$field_sub_type, -1) ||"
        " ', character set ' || coalesce(f.rdb$character_set_id, -1)";
    script += row("VC", "trim(rf.rdb$relation_name) || '.' || trim(rf.rdb$field_name)", "null",
                  fieldType + " || ', position ' || coalesce(rf.rdb$field_position, -1)",
                  "  from rdb$relation_fields rf\n"
                  "  join rdb$fields f on f.rdb$field_name = rf.rdb$field_source\n"
                  "  join rdb$relations r on r.rdb$relation_name = rf.rdb$relation_name\n"
                  " where coalesce(r.rdb$system_flag, 0) = 0 and r.rdb$view_blr is not null");
    script +=
        row("PA",
            "coalesce(trim(pp.rdb$package_name) || '.', '') || trim(pp.rdb$procedure_name) || '.' ||"
            " trim(pp.rdb$parameter_name)",
            "coalesce(pp.rdb$default_source, f.rdb$default_source)",
            "trim(iif(pp.rdb$parameter_type = 0, 'input', 'output')) || ' ' || pp.rdb$parameter_number || ', ' || " +
                fieldType + " || ', not null ' || coalesce(pp.rdb$null_flag, f.rdb$null_flag, 0)",
            "  from rdb$procedure_parameters pp\n"
            "  join rdb$fields f on f.rdb$field_name = pp.rdb$field_source\n"
            " where coalesce(pp.rdb$system_flag, 0) = 0");
    script +=
        row("DF", "trim(rf.rdb$relation_name) || '.' || trim(rf.rdb$field_name)", "rf.rdb$default_source", "'default'",
            "  from rdb$relation_fields rf\n"
            "  join rdb$relations r on r.rdb$relation_name = rf.rdb$relation_name\n"
            " where coalesce(r.rdb$system_flag, 0) = 0 and rf.rdb$default_source is not null");
    script += row("DD", "trim(f.rdb$field_name)", "f.rdb$default_source", "'default'",
                  "  from rdb$fields f\n"
                  " where coalesce(f.rdb$system_flag, 0) = 0 and f.rdb$default_source is not null");
    script += row("EX", "trim(e.rdb$exception_name)", "e.rdb$message", "'exception'",
                  "  from rdb$exceptions e\n where coalesce(e.rdb$system_flag, 0) = 0");
    script += row("DP",
                  // A computed column's domain is named by a generator (RDB$nnn), whose
                  // values a statement undone in one run and not in the other still
                  // used up: the column stands for it.
                  "iif(d.rdb$dependent_type = 3, coalesce((select first 1 trim(rf.rdb$relation_name) || '.' ||"
                  " trim(rf.rdb$field_name) from rdb$relation_fields rf"
                  " where rf.rdb$field_source = d.rdb$dependent_name), trim(d.rdb$dependent_name)),"
                  " trim(d.rdb$dependent_name)) || ' (' || d.rdb$dependent_type || ') -> ' ||"
                  " coalesce(trim(d.rdb$package_name) || '.', '') || trim(d.rdb$depended_on_name) || ' (' ||"
                  " d.rdb$depended_on_type || ')' || coalesce('.' || trim(d.rdb$field_name), '')",
                  "null", "count(*) || ' times'",
                  "  from rdb$dependencies d\n"
                  " where d.rdb$dependent_name not starting with 'RDB$'\n"
                  "    or d.rdb$dependent_type = 3\n"
                  " group by d.rdb$dependent_name, d.rdb$dependent_type, d.rdb$package_name,\n"
                  "          d.rdb$depended_on_name, d.rdb$depended_on_type, d.rdb$field_name");
    script += row("GR",
                  "trim(g.rdb$user) || ' (' || g.rdb$user_type || ') ' || trim(g.rdb$privilege) || ' ' ||"
                  " trim(g.rdb$relation_name) || ' (' || g.rdb$object_type || ')' ||"
                  " coalesce('.' || trim(g.rdb$field_name), '')",
                  "null",
                  "'grant option ' || coalesce(g.rdb$grant_option, 0) || ', by ' || trim(g.rdb$grantor) ||"
                  " ', ' || count(*) || ' times'",
                  "  from rdb$user_privileges g\n"
                  " where g.rdb$relation_name not starting with 'RDB$'\n"
                  "   and g.rdb$relation_name not starting with 'MON$'\n"
                  "   and g.rdb$relation_name not starting with 'SEC$'\n"
                  " group by g.rdb$user, g.rdb$user_type, g.rdb$privilege, g.rdb$relation_name, g.rdb$object_type,\n"
                  "          g.rdb$field_name, g.rdb$grant_option, g.rdb$grantor");
    return script;
}

std::string DecodeStoredCodeField(const std::string& field, const std::string& line) {
    std::string bytes;
    if (!Base64Decode(field, bytes)) throw std::runtime_error("undecodable line of the stored code: " + line);
    return bytes;
}

using TStoredCode = std::map<std::string, std::string>;

TStoredCode ReadStoredCode(const std::string& database) {
    TStoredCode stored;
    for (const std::string& rawLine : SplitLines(test::TargetSql(database, StoredCodeScript()))) {
        const std::string line = Trim(rawLine);
        if (!line.starts_with(kStoredCodeMark)) continue;
        std::vector<std::string> fields;
        // Empty texts encode as nothing: fields are split on every blank.
        size_t start = kStoredCodeMark.size() + 1;
        while (true) {
            const size_t gap = line.find(' ', start);
            fields.push_back(line.substr(start, gap == std::string::npos ? std::string::npos : gap - start));
            if (gap == std::string::npos) break;
            start = gap + 1;
        }
        if (fields.size() != 4) throw std::runtime_error("unreadable line of the stored code: " + line);
        const std::string& kind = fields[0];
        const std::string name = DecodeStoredCodeField(fields[1], line);
        const bool hasSource = fields[2] != "-";
        const std::string source = hasSource ? DecodeStoredCodeField(fields[2], line) : std::string();
        std::string value = DecodeStoredCodeField(fields[3], line);
        // Whether a body is still the stub that raises the migration's
        // exception, said apart from the source so that a failure names it.
        if (ContainsText(source, kStubException)) value += ", a stub raising " + std::string(kStubException);
        value += hasSource ? "\n" + source : "\n(no source)";
        const std::string key = kind + " " + name;
        if (!stored.emplace(key, value).second) throw std::runtime_error("stored item twice: " + key);
    }
    return stored;
}

// The first characters of a long text, for failure messages.
std::string Shown(const std::string& text, size_t limit = 1500) {
    return text.size() <= limit ? text : text.substr(0, limit) + "…";
}

std::string Describe(const TObjectResult& object) {
    std::ostringstream text;
    text << "compiled=" << object.Compiled << " suspend_without_return=" << object.SuspendWithoutReturn
         << " time_zone=" << object.TimeZone << " reserved_word=" << object.ReservedWord
         << " native_udf=" << object.NativeUdf << " third_party_udf=" << object.ThirdPartyUdf
         << " dialect_incompatibility=" << object.DialectIncompatibility
         << " result=" << (object.Result ? "\"" + Shown(*object.Result) + "\"" : std::string("(none)"));
    return text.str();
}

bool operator==(const TMigrator::TPendingObject& a, const TMigrator::TPendingObject& b) {
    return std::tie(a.Type, a.Name, a.Error, a.Tried, a.Original) ==
           std::tie(b.Type, b.Name, b.Error, b.Tried, b.Original);
}

std::string Describe(const TMigrator::TPendingObject& object) {
    return "error=\"" + Shown(object.Error) + "\"\ntried=\"" + Shown(object.Tried) + "\"\noriginal=\"" +
           Shown(object.Original) + "\"";
}

// Rows keyed by type and name. Objects of one dependency level may be
// executed in any order, and the result rows and pending objects list them
// by level: they are compared as sorted maps, never by position. A key met
// twice keeps every row, numbered.
template <typename T>
std::map<std::string, T> ByTypeAndName(const std::vector<T>& rows) {
    std::map<std::string, T> map;
    for (const T& row : rows) {
        std::string key = row.Type + " " + row.Name;
        for (int n = 2; map.contains(key); ++n) key = row.Type + " " + row.Name + " #" + std::to_string(n);
        map.emplace(key, row);
    }
    return map;
}

// Both maps hold the same keys with the same values; every difference is
// reported with the item and both values. The number of items compared.
template <typename T, typename Describer>
size_t ExpectSameMaps(const std::map<std::string, T>& single, const std::map<std::string, T>& batched,
                      const std::string& what, Describer describe) {
    for (const auto& [key, value] : single) {
        const auto other = batched.find(key);
        if (other == batched.end()) {
            ADD_FAILURE() << what << " " << key << ": only in the run one object at a time:\n" << describe(value);
        } else if (!(other->second == value)) {
            ADD_FAILURE() << what << " " << key << " differs\n  one object at a time: " << describe(value)
                          << "\n  in batches:           " << describe(other->second);
        }
    }
    for (const auto& [key, value] : batched) {
        if (!single.contains(key)) {
            ADD_FAILURE() << what << " " << key << ": only in the run in batches:\n" << describe(value);
        }
    }
    return single.size();
}

// A text that lists objects by dependency level, or in the order their rows
// are stored (LIST), as its sorted lines: objects of one level may come in
// any order. The ids isql prints for BLOB columns are the server's, not the
// content's.
std::string SortedLines(const std::string& text) {
    static const std::regex kBlobId(R"(^(\S+\s+)[0-9a-f]+:[0-9a-f]+\s*$)");
    TStringList lines;
    for (const std::string& line : SplitLines(text)) lines.push_back(std::regex_replace(line, kBlobId, "$1<blob>"));
    std::sort(lines.begin(), lines.end());
    return JoinStrings(lines, "\n");
}

// One migration of the source and what the user gets from it, every text
// made comparable with the other run's:
// - the run's folders become words (a stub names the pending script beside
//   the output, in hexadecimal);
// - the places inside the migration's own procedures that Firebird appends
//   to a message ("At procedure 'SP_XOLT_RECOMPILE' line: 59, col: 9") go,
//   as the product drops them wherever it shows a message to the user: they
//   follow the scripts' code, not the object;
// - texts that list objects in the order of their dependency level, or of
//   their stored rows, become their sorted lines (see SortedLines).
struct TRun {
    int BatchSize = 0;
    bool StubAllDependents = false;
    // The output, its log and pending script; the job's scripts.
    std::unique_ptr<TTempDir> Folder = std::make_unique<TTempDir>();
    std::unique_ptr<TTempDir> Jobs = std::make_unique<TTempDir>();
    std::string Output;
    std::unique_ptr<TJobResult> Job;

    std::vector<TObjectResult> Objects;
    std::vector<TObjectResult> NotRestored;
    TStringList Errors;
    TStringList FailedObjects;
    std::string Summary;
    std::string DetailedResult;
    std::vector<TMigrator::TPendingObject> Pending;
    std::string PendingScriptText;
    nlohmann::json Report;
    TStoredCode StoredCode;
    // The "Attributes" line of the new database's header (forced writes).
    std::string Attributes;

    std::string Normalised(std::string text) const {
        for (const auto& [folder, word] :
             {std::pair{Jobs->Path(), "<trabalho>"}, std::pair{Folder->Path(), "<pasta>"}}) {
            text = ReplaceAll(std::move(text), folder, word);
            text = ReplaceAll(std::move(text), Hex(folder), Hex(word));
        }
        return WithoutMigrationTrace(text);
    }

    std::vector<TObjectResult> Normalised(std::vector<TObjectResult> objects) const {
        for (TObjectResult& object : objects) {
            object.Name = Normalised(object.Name);
            if (object.Result) object.Result = Normalised(*object.Result);
        }
        return objects;
    }

    static std::string Hex(const std::string& text) {
        static const char kDigits[] = "0123456789ABCDEF";
        std::string hex;
        for (const unsigned char c : text) {
            hex += kDigits[c >> 4];
            hex += kDigits[c & 15];
        }
        return hex;
    }
};

class BatchResultsTest : public ::testing::TestWithParam<TBatchCase> {
protected:
    void SetUp() override {
        Base = test::FirebirdBaseFolder();
        ASSERT_FALSE(Base.empty());
        const TBatchCase& c = GetParam();
        Settings.UpgradeDbs = true;
        Settings.UpgradeDialect = c.UpgradeDialect;
        Settings.Recompile = true;
        Settings.VerifyData = true;
        Settings.Debug = false;
    }

    // The two migrations of a case run one after the other, each with the
    // machine's tools to itself.
    void Migrate(const std::string& source, TRun& run) {
        std::unique_ptr<TFirebirdInstall> sourceInstall, targetInstall;
        LocateFirebird(Base, Settings.VersionOutKey(), sourceInstall, targetInstall);
        TMigLog log(run.Folder->File("migra.log"), Settings.Debug);
        TProcessRunner runner;
        TSettings settings = Settings;
        settings.StubAllDependents = run.StubAllDependents;
        TMigrator migrator(settings, *sourceInstall, *targetInstall, log, runner, run.Jobs->Path());
        migrator.ScriptBatchSize = run.BatchSize;
        run.Output = run.Folder->File(std::string(GetParam().Name) + "_fb5.fdb");
        run.Job = migrator.Migrate(source, run.Output);
        const TJobResult& job = *run.Job;

        run.Objects = run.Normalised(job.ResultData.Objects);
        run.NotRestored = run.Normalised(job.NotRestored);
        for (const std::string& error : job.Errors) run.Errors.push_back(SortedLines(run.Normalised(error)));
        for (const std::string& object : job.FailedObjects) run.FailedObjects.push_back(run.Normalised(object));
        std::sort(run.FailedObjects.begin(), run.FailedObjects.end());
        run.Summary = SortedLines(run.Normalised(job.Summary));
        run.DetailedResult = SortedLines(run.Normalised(job.DetailedResult));
        run.Pending = migrator.PendingObjects;
        for (TMigrator::TPendingObject& object : run.Pending) {
            object.Name = run.Normalised(object.Name);
            object.Error = run.Normalised(object.Error);
            object.Tried = run.Normalised(object.Tried);
            object.Original = run.Normalised(object.Original);
        }
        if (!job.PendingScript.empty() && fs::exists(job.PendingScript)) {
            run.PendingScriptText = run.Normalised(ReadFileBytes(job.PendingScript));
        }
        run.Report = ComparableReport(run, source);

        // The new database as the run left it: published, or kept under its
        // work name after a failure.
        const std::string database = !job.KeptWorkFile.empty() ? job.KeptWorkFile : run.Output;
        if (fs::exists(database)) {
            for (auto& [key, value] : ReadStoredCode(database)) run.StoredCode.emplace(key, run.Normalised(value));
            TProcessRunner gstat;
            TCommandOutcome header;
            gstat.Run({{test::TargetTool("gstat"), "-h", database}, ""}, "utf8", header);
            ASSERT_EQ(header.ExitCode, 0) << header.ErrorOutput << header.Output;
            run.Attributes = HeaderField(header.Output, "Attributes");
        }
    }

    // The JSON report of the run without what differs from one run to the
    // next (times, the stream's bytes and speed), its texts made comparable
    // as the run's, the objects in the order of their type and name.
    nlohmann::json ComparableReport(const TRun& run, const std::string& source) const {
        TReportRun report;
        report.Program = "vellup-cli";
        report.Settings = &Settings;
        report.Databases.push_back({source, run.Output, run.Job.get(), "", ""});
        nlohmann::json document = nlohmann::json::parse(ReportJson(report));
        document.erase("started_at");
        document.erase("finished_at");
        for (nlohmann::json& database : document["databases"]) {
            for (const char* key : {"backup_restore_seconds", "backup_restore_bytes", "backup_restore_bytes_per_second",
                                    "recompile_seconds", "total_seconds"}) {
                database.erase(key);
            }
            if (database.contains("code_proof")) database["code_proof"].erase("seconds");
            for (nlohmann::json& error : database["errors"]) {
                error = SortedLines(run.Normalised(error.get<std::string>()));
            }
            nlohmann::json& objects = database["objects"];
            for (nlohmann::json& object : objects) {
                if (object["result"].is_string())
                    object["result"] = run.Normalised(object["result"].get<std::string>());
            }
            std::stable_sort(objects.begin(), objects.end(), [](const nlohmann::json& a, const nlohmann::json& b) {
                return std::tie(a["type"], a["name"]) < std::tie(b["type"], b["name"]);
            });
        }
        // The paths left (output, pending script, kept work file, code proof).
        return nlohmann::json::parse(run.Normalised(document.dump()));
    }

    // Everything the user gets from the other run is what the run one object
    // at a time with every dependent a stub gave, and the case still covers
    // what it is there for.
    void ExpectSameOutcome(const TBatchCase& c, const TRun& single, const TRun& batched) {
        const TJobResult& one = *single.Job;
        const TJobResult& many = *batched.Job;
        const std::string detail = "one object at a time:\n" + JoinStrings(one.Errors, "\n") + "\nin batches:\n" +
                                   JoinStrings(many.Errors, "\n");

        // The job's verdict and errors.
        EXPECT_EQ(one.Success, many.Success) << detail;
        EXPECT_EQ(one.Cancelled, many.Cancelled) << detail;
        EXPECT_EQ(one.StatusText(), many.StatusText()) << detail;
        EXPECT_EQ(one.KeptWithDifferences, many.KeptWithDifferences) << detail;
        EXPECT_EQ(one.KeptWorkFile.empty(), many.KeptWorkFile.empty()) << detail;
        EXPECT_EQ(single.Errors, batched.Errors);
        EXPECT_EQ(single.FailedObjects, batched.FailedObjects);
        EXPECT_EQ(HeaderField(one.HeaderText, "Attributes"), HeaderField(many.HeaderText, "Attributes"));
        EXPECT_EQ(single.Attributes, batched.Attributes) << "the new databases' write modes";

        // The result rows, object by object, and the summary.
        ASSERT_TRUE(one.ResultData.Read) << detail;
        EXPECT_EQ(one.ResultData.Read, many.ResultData.Read) << detail;
        const auto describeObject = [](const TObjectResult& o) { return Describe(o); };
        const size_t objects =
            ExpectSameMaps(ByTypeAndName(single.Objects), ByTypeAndName(batched.Objects), "object", describeObject);
        EXPECT_EQ(one.ResultData.Objects.size(), many.ResultData.Objects.size());
        EXPECT_EQ(one.ResultData.CompiledCount(), many.ResultData.CompiledCount());
        EXPECT_EQ(one.ResultData.FailedCount(), many.ResultData.FailedCount());
        EXPECT_TRUE(one.ResultData.Summary == many.ResultData.Summary) << "one object at a time:\n"
                                                                       << one.Summary << "\nin batches:\n"
                                                                       << many.Summary;
        EXPECT_EQ(single.Summary, batched.Summary);
        EXPECT_EQ(single.DetailedResult, batched.DetailedResult);

        // The objects the restore left out, and those left for the pending script.
        ExpectSameMaps(ByTypeAndName(single.NotRestored), ByTypeAndName(batched.NotRestored), "not restored",
                       describeObject);
        const size_t pending = ExpectSameMaps(ByTypeAndName(single.Pending), ByTypeAndName(batched.Pending), "pending",
                                              [](const TMigrator::TPendingObject& o) { return Describe(o); });
        EXPECT_EQ(one.PendingScript.empty(), many.PendingScript.empty());
        EXPECT_EQ(single.PendingScriptText, batched.PendingScriptText);
        EXPECT_EQ(one.CodeProof.Ran, many.CodeProof.Ran);
        EXPECT_EQ(one.CodeProof.Objects, many.CodeProof.Objects);
        EXPECT_EQ(one.CodeProof.Differences, many.CodeProof.Differences);

        // The JSON report.
        EXPECT_EQ(single.Report["databases"][0]["objects"].size(), one.ResultData.Objects.size());
        EXPECT_TRUE(single.Report == batched.Report)
            << "the reports differ (patch from one object at a time to in batches):\n"
            << Shown(nlohmann::json::diff(single.Report, batched.Report).dump(1), 6000);

        // What the two new databases store.
        const size_t items = ExpectSameMaps(single.StoredCode, batched.StoredCode, "stored",
                                            [](const std::string& value) { return Shown(value); });

        // Real content was compared, and the case still covers what it is there for.
        const auto atCommit =
            std::count_if(one.ResultData.Objects.begin(), one.ResultData.Objects.end(),
                          [](const TObjectResult& o) { return o.Result && o.Result->starts_with("#ERRO#N2"); });
        std::cout << "[          ] " << c.Name << ", in batches of " << batched.BatchSize
                  << (batched.StubAllDependents ? ", every dependent a stub" : ", stubs where needed") << ": "
                  << objects << " objects (" << one.ResultData.FailedCount() << " failed, " << atCommit
                  << " of them at commit), " << pending << " pending, " << items << " stored items compared\n";
        EXPECT_GT(objects, 0u) << detail;
        EXPECT_GT(items, 0u) << detail;
        if (c.Fails) {
            EXPECT_GT(one.ResultData.FailedCount(), 0) << "the case no longer has objects that fail";
        }
        if (c.FailsAtCommit) {
            EXPECT_GT(atCommit, 0) << "the case no longer has objects that fail when they commit";
        }
    }

    // The objects the case lists fail with every dependent a stub and compile
    // in one pass; every other object ends alike.
    void ExpectOnlyTheListedObjectsDiffer(const TBatchCase& c, const TRun& stubAll, const TRun& onePass) {
        const auto before = ByTypeAndName(stubAll.Objects);
        const auto after = ByTypeAndName(onePass.Objects);
        for (const std::string& listed : c.FailOnlyWithEveryStub) {
            ASSERT_TRUE(before.contains(listed) && after.contains(listed)) << listed;
            EXPECT_FALSE(before.at(listed).Compiled) << listed << ": " << Describe(before.at(listed));
            EXPECT_TRUE(after.at(listed).Compiled) << listed << ": " << Describe(after.at(listed));
        }
        for (const auto& [key, object] : before) {
            if (std::find(c.FailOnlyWithEveryStub.begin(), c.FailOnlyWithEveryStub.end(), key) !=
                c.FailOnlyWithEveryStub.end())
                continue;
            const auto other = after.find(key);
            if (other == after.end()) {
                ADD_FAILURE() << key << ": only with every dependent a stub";
            } else {
                EXPECT_TRUE(other->second == object) << key << "\n  every dependent a stub: " << Describe(object)
                                                     << "\n  in one pass:            " << Describe(other->second);
            }
        }
        EXPECT_EQ(before.size(), after.size());
    }

    std::string Base;
    TTempDir Dir;
    TSettings Settings;
};

TEST_P(BatchResultsTest, BatchesAndStubStrategiesComeToTheSameResultsAsOneObjectAtATime) {
    const TBatchCase& c = GetParam();
    SCOPED_TRACE(c.Name);
    std::string source;
    if (c.Fixtures.empty()) {
        const std::string genuine = std::string(VELLUP_FIXTURES_DIR) + "/gatilhos-em-tabelas-de-sistema-2.5.9.fbk";
        ASSERT_TRUE(fs::exists(genuine)) << genuine;
        source = Dir.File("GATILHOS.FBK");
        fs::copy_file(genuine, source);
    } else {
        source = Dir.File(std::string(c.Name) + ".FDB");
        test::CreateLegacyDatabase(source, c.Charset, c.Fixtures, c.Dialect);
    }
    TRun single;
    single.BatchSize = 1;
    single.StubAllDependents = true;
    Migrate(source, single);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_GT(kDefaultScriptBatchSize, 1);
    struct TStrategy {
        int BatchSize;
        bool StubAllDependents;
    };
    std::vector<TStrategy> strategies = {{kDefaultScriptBatchSize, true}, {kDefaultScriptBatchSize, false}};
    if (c.SmallBatchSize > 0) strategies.push_back({c.SmallBatchSize, false});
    TRun onePass;
    if (!c.FailOnlyWithEveryStub.empty()) {
        onePass.BatchSize = 1;
        Migrate(source, onePass);
        ASSERT_FALSE(HasFatalFailure());
        ExpectOnlyTheListedObjectsDiffer(c, single, onePass);
    }
    for (const TStrategy& strategy : strategies) {
        SCOPED_TRACE("in batches of " + std::to_string(strategy.BatchSize) +
                     (strategy.StubAllDependents ? ", every dependent a stub" : ", stubs where needed"));
        TRun batched;
        batched.BatchSize = strategy.BatchSize;
        batched.StubAllDependents = strategy.StubAllDependents;
        Migrate(source, batched);
        ASSERT_FALSE(HasFatalFailure());
        const bool alike = strategy.StubAllDependents || c.FailOnlyWithEveryStub.empty();
        ExpectSameOutcome(c, alike ? single : onePass, batched);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryFixture, BatchResultsTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TBatchCase>& param) {
                             return std::string(param.param.Name);
                         });

}  // namespace
}  // namespace vellup
