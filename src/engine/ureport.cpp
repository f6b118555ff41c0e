// The run report: one JSON document per invocation, written by the window
// and by the command line alike.
#include "engine/ureport.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>

#include "common/uversion.h"
#include "config/uconfig.h"
#include "engine/uappsql.h"
#include "platform/ufiles.h"

namespace vellup {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

// Seconds to the millisecond, so that the document does not carry the
// binary noise of a double.
double Seconds(double value) {
    return std::round(value * 1000.0) / 1000.0;
}

// The header value as a number when it is one, else the text, else null.
ordered_json NumberOrText(const std::string& text) {
    if (text.empty()) return nullptr;
    long long number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error == std::errc() && end == text.data() + text.size()) return number;
    return text;
}

ordered_json SettingsJson(const TSettings& settings) {
    // Every setting of the file but the passwords.
    return {
        {"upgrade_dbs", settings.UpgradeDbs},
        {"recompile", settings.Recompile},
        {"upgrade_dialect", settings.UpgradeDialect},
        {"replace_double_quotes", settings.ReplaceDoubleQuotes},
        {"debug", settings.Debug},
        {"version_in", settings.VersionIn},
        {"version_out", settings.VersionOut},
        {"bkp", settings.BkpOptions},
        {"rst", settings.RstOptions},
        {"charset_isql", settings.CharsetIsql},
        {"charset_scripts", settings.CharsetScripts},
        {"collate_scripts", settings.CollateScripts},
        {"isql_page_length", settings.IsqlPageLength},
        {"sysdba_user", settings.SysdbaUser},
        {"owner_user", settings.OwnerUser},
        {"migrate_users", settings.MigrateUsers},
        {"users_mode", settings.UsersMode},
        {"users_database", settings.UsersDatabase},
        {"data_type_compatibility", settings.DataTypeCompatibility},
        {"app_sql", settings.AppSql},
    };
}

ordered_json TextOrNull(const std::string& text) {
    return text.empty() ? ordered_json(nullptr) : ordered_json(text);
}

// The users carried over: names and files only, never a password or a hash.
ordered_json UsersJson(const TUsersResult& users) {
    ordered_json result = {
        {"mode", users.Mode},
        {"security_database", users.SecurityDatabase},
        {"read", users.Read},
        {"names", users.Names},
        {"kept", users.Kept},
        {"script", TextOrNull(users.ScriptFile)},
        {"password_file", TextOrNull(users.PasswordFile)},
        {"warning", TextOrNull(users.Warning)},
    };
    if (users.Applied || !users.ApplyError.empty()) {
        ordered_json applied = ordered_json::array();
        for (const TUserApplied& user : users.ApplyResults) {
            applied.push_back({{"name", user.Name},
                               {"created", user.Created},
                               {"kept", user.Kept},
                               {"message", TextOrNull(user.Message)}});
        }
        result["applied"] = std::move(applied);
        result["apply_error"] = TextOrNull(users.ApplyError);
    }
    return result;
}

// The new database's databases.conf entry and what came of adding it to a server's file.
ordered_json ServerConfigJson(const TServerConfigResult& config, const TTypeComparison& types) {
    ordered_json result = {
        {"alias", TextOrNull(config.Alias)},
        {"database", TextOrNull(config.Database)},
        {"data_type_compatibility", TextOrNull(config.Compatibility)},
        {"prospective", config.Prospective},
        {"entry", config.Entry},
        {"entry_file", TextOrNull(config.EntryFile)},
        {"warning", TextOrNull(config.Warning)},
        {"legacy_types_warning", TextOrNull(config.Ran ? LegacyTypesWarning(config, types) : std::string())},
    };
    if (config.Apply != TServerConfigApply::saNotAsked) {
        result["apply"] = {
            {"result", ServerConfigApplyText(config.Apply)},
            {"conf_file", TextOrNull(config.ConfFile)},
            {"backup_file", TextOrNull(config.BackupFile)},
            {"message", config.ApplyMessage},
        };
    }
    return result;
}

ordered_json HeaderJson(const std::string& headerText) {
    if (Trim(headerText).empty()) return nullptr;
    return {
        {"ods_version", NumberOrText(ExtractOdsVersion(headerText))},
        {"dialect", NumberOrText(HeaderField(headerText, "Database dialect"))},
        {"page_size", NumberOrText(HeaderField(headerText, "Page size"))},
    };
}

ordered_json ObjectJson(const TObjectResult& object) {
    return {
        {"type", object.Type},
        {"name", object.Name},
        {"compiled", object.Compiled},
        {"flags",
         {
             {"suspend_without_return", object.SuspendWithoutReturn},
             {"time_zone", object.TimeZone},
             {"reserved_word", object.ReservedWord},
             {"native_udf", object.NativeUdf},
             {"third_party_udf", object.ThirdPartyUdf},
             {"dialect_incompatibility", object.DialectIncompatibility},
         }},
        {"result", object.Result ? ordered_json(*object.Result) : ordered_json(nullptr)},
    };
}

ordered_json BalanceJson(const TBalance& balance) {
    return {
        {"total", balance.Total}, {"analysed", balance.Analysed}, {"ok", balance.Ok}, {"balanced", balance.Balanced}};
}

ordered_json SummaryJson(const TResultSummary& summary) {
    return {
        {"tables", summary.Tables},
        {"balances",
         {
             {"procedures", BalanceJson(summary.Procedures)},
             {"triggers", BalanceJson(summary.Triggers)},
             {"functions", BalanceJson(summary.Functions)},
             {"views", BalanceJson(summary.Views)},
             {"package_headers", BalanceJson(summary.PackageHeaders)},
             {"package_bodies", BalanceJson(summary.PackageBodies)},
             {"computed_columns", BalanceJson(summary.ComputedColumns)},
             {"column_defaults", BalanceJson(summary.ColumnDefaults)},
             {"grants", BalanceJson(summary.Grants)},
         }},
        {"objects_using_udfs", summary.ObjectsUsingUdfs},
        {"objects_failed", summary.ObjectsFailed},
        {"objects_needing_treatment", summary.ObjectsNeedingTreatment},
        {"findings", summary.Findings},
        {"objects_treated_automatically", summary.ObjectsTreatedAutomatically},
        {"types_treated_automatically", summary.TypesTreatedAutomatically},
        {"relation_named_local", summary.RelationNamedLocal},
        {"columns_named_local", summary.ColumnsNamedLocal},
        {"columns_named_local_list", summary.ColumnsNamedLocalList},
    };
}

// One entry per table compared; a row count not read is null.
ordered_json VerificationJson(const TDataVerification& verification) {
    const auto rows = [](int64_t count) { return count < 0 ? ordered_json(nullptr) : ordered_json(count); };
    ordered_json tables = ordered_json::array();
    for (const TVerifiedTable& table : verification.Tables) {
        tables.push_back({
            {"table", table.Name},
            {"source_rows", rows(table.SourceRows)},
            {"target_rows", rows(table.TargetRows)},
            {"result", TableVerdict(table)},
        });
    }
    return tables;
}

// The proof of the recompiled code: how many objects were compared and
// every one whose stored source is not the intended one.
ordered_json CodeProofJson(const TCodeProof& proof) {
    return {
        {"objects", proof.Objects},
        {"identical", proof.Differences.empty() && proof.LayoutDifferences.empty()},
        {"differences", proof.Differences},
        {"layout_differences", proof.LayoutDifferences},
        {"seconds", Seconds(proof.Seconds)},
    };
}

// The source's privileges against the new database's, and every one lost.
ordered_json PrivilegesJson(const TPrivilegeCheck& check) {
    ordered_json lost = ordered_json::array();
    for (const TPrivilege& privilege : check.Lost) {
        lost.push_back({
            {"user", privilege.User},
            {"user_type", privilege.UserType},
            {"privilege", privilege.Privilege},
            {"grant_option", privilege.GrantOption},
            {"object", privilege.Object},
            {"object_type", privilege.ObjectType},
            {"field", privilege.Field.empty() ? ordered_json(nullptr) : ordered_json(privilege.Field)},
            {"text", LostPrivilegeText(privilege)},
        });
    }
    return {{"before", check.Before}, {"after", check.After}, {"lost", std::move(lost)}};
}

// The columns, parameters and function results whose type the migration
// changed, and which of the new types a Firebird 2.5/3.0 client cannot read.
ordered_json TypeChangesJson(const TTypeComparison& comparison) {
    ordered_json changes = ordered_json::array();
    for (const TTypeChange& change : comparison.Changes) {
        changes.push_back({
            {"type", change.ObjectType},
            {"name", change.Name},
            {"old_type", change.OldType},
            {"new_type", change.NewType},
            {"legacy_unreadable", change.LegacyUnreadable},
        });
    }
    return {
        {"compared", comparison.Compared},
        {"legacy_unreadable", comparison.LegacyUnreadableCount()},
        {"changes", std::move(changes)},
    };
}

// The application's statements: the counts, the bad input and every
// statement found to fail, change its output types or lose an index.
ordered_json AppSqlJson(const TAppSqlResult& result) {
    ordered_json findings = ordered_json::array();
    for (const TAppSqlFinding& finding : result.Findings) {
        ordered_json changes = ordered_json::array();
        for (const TAppTypeChange& change : finding.TypeChanges) {
            changes.push_back(
                {{"column", change.Column},
                 {"old_type", change.OldType},
                 {"new_type", change.NewType},
                 {"legacy_unreadable", change.LegacyUnreadable},
                 {"covered_by_compatibility",
                  change.LegacyUnreadable && CompatibilityCovers(result.DataTypeCompatibility, change.NewType)}});
        }
        ordered_json entry = {{"kind", finding.Kind},
                              {"file", finding.File},
                              {"line", finding.Line},
                              {"count", finding.Count},
                              {"statement", finding.Text},
                              {"message", finding.Message},
                              {"type_changes", std::move(changes)}};
        if (!finding.SlowerTables.empty()) {
            entry["plan"] = {
                {"tables", finding.SlowerTables}, {"source", finding.SourcePlan}, {"target", finding.TargetPlan}};
        }
        findings.push_back(std::move(entry));
    }
    return {
        {"checked", result.Ran},
        {"statements", result.Statements},
        {"fail_on_target", result.FailOnTarget},
        {"fail_on_both", result.FailOnBoth},
        {"new_types", result.NewTypes},
        {"worse_plans", result.WorsePlans},
        {"not_checked", result.NotChecked},
        {"summary", result.Ran ? ordered_json(AppSqlSummaryLine(result)) : ordered_json(nullptr)},
        {"warnings", result.Warnings},
        {"statements_found", std::move(findings)},
    };
}

ordered_json DatabaseJson(const TReportDatabase& entry) {
    const TJobResult* job = entry.Job;
    ordered_json database = {
        {"source", entry.Source},
        {"output", entry.Output},
        {"status", job != nullptr ? job->StatusText() : entry.Status},
    };
    if (job == nullptr) {
        database["errors"] = entry.ErrorMessage.empty() ? TStringList{} : TStringList{entry.ErrorMessage};
        database["objects"] = ordered_json::array();
        database["summary"] = nullptr;
        return database;
    }
    database["backup_restore_seconds"] = Seconds(job->BackupRestoreSeconds);
    database["backup_restore_bytes"] = job->BackupRestoreBytes;
    database["backup_restore_bytes_per_second"] = std::round(job->BackupRestoreBytesPerSecond);
    database["recompile_seconds"] = Seconds(job->RecompileSeconds);
    database["total_seconds"] = Seconds(job->TotalSeconds());
    database["header"] = HeaderJson(job->HeaderText);
    if (!job->KeptWorkFile.empty()) database["kept_work_file"] = job->KeptWorkFile;
    database["pending_script"] = job->PendingScript.empty() ? ordered_json(nullptr) : ordered_json(job->PendingScript);
    database["errors"] = job->Errors;
    ordered_json objects = ordered_json::array();
    for (const TObjectResult& object : job->ResultData.Objects) objects.push_back(ObjectJson(object));
    database["objects"] = std::move(objects);
    database["summary"] = job->ResultData.Read ? SummaryJson(job->ResultData.Summary) : ordered_json(nullptr);
    if (job->Verification.Ran) database["verification"] = VerificationJson(job->Verification);
    if (job->ServerConfig.Ran || job->ServerConfig.Apply != TServerConfigApply::saNotAsked) {
        database["server_config"] = ServerConfigJson(job->ServerConfig, job->TypeChanges);
    }
    if (job->Users.Ran) database["users"] = UsersJson(job->Users);
    if (job->CodeProof.Ran) database["code_proof"] = CodeProofJson(job->CodeProof);
    if (job->Privileges.Ran) database["privileges"] = PrivilegesJson(job->Privileges);
    if (job->TypeChanges.Ran) database["type_changes"] = TypeChangesJson(job->TypeChanges);
    database["kept_definitions"] = job->KeptDefinitions;
    if (job->AppSql.Ran || !job->AppSql.Warnings.empty()) database["application_sql"] = AppSqlJson(job->AppSql);
    return database;
}

}  // namespace

std::string IsoUtcTime(std::chrono::system_clock::time_point moment) {
    using namespace std::chrono;
    const auto milliseconds = floor<std::chrono::milliseconds>(moment);
    const auto day = floor<days>(milliseconds);
    const year_month_day date{day};
    const hh_mm_ss time{milliseconds - day};
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
    return text;
}

namespace {

// Texts of the job hold Windows line ends where they are shown as they are;
// a report's strings end their lines with LF alone.
void UseLfLineEnds(ordered_json& value) {
    if (value.is_string()) {
        const std::string& text = value.get_ref<const std::string&>();
        if (text.find('\r') != std::string::npos) value = ReplaceAll(text, "\r\n", "\n");
    } else if (value.is_structured()) {
        for (auto& item : value) UseLfLineEnds(item);
    }
}

}  // namespace

std::string ReportJson(const TReportRun& run) {
    ordered_json document = {
        {"format", kReportFormat},
        {"program", run.Program},
        {"version", kEngineVersion},
        {"started_at", IsoUtcTime(run.Started)},
        {"finished_at", IsoUtcTime(run.Finished)},
    };
    document["settings"] = run.Settings != nullptr ? SettingsJson(*run.Settings) : ordered_json(nullptr);
    ordered_json databases = ordered_json::array();
    for (const TReportDatabase& entry : run.Databases) databases.push_back(DatabaseJson(entry));
    document["databases"] = std::move(databases);
    UseLfLineEnds(document);
    // Tool output that is not UTF-8 does not stop the report: such bytes
    // become U+FFFD.
    return document.dump(2, ' ', false, ordered_json::error_handler_t::replace) + "\n";
}

std::string ReportTargetProblem(const std::string& path) {
    const fs::path target = Utf8Path(path);
    std::error_code error;
    const fs::file_status status = fs::status(target, error);
    if (status.type() == fs::file_type::not_found) return {};
    if (error) return FormatText("Não foi possível examinar %s: %s", {path, error.message()});
    if (fs::is_directory(status)) return FormatText("O relatório é uma pasta: %s", {path});
    const std::string notReport =
        FormatText("%s já existe e não é um relatório do Vellup: o arquivo não será substituído.", {path});
    if (!fs::is_regular_file(status)) return notReport;
    // A report of a run over thousands of objects is a few megabytes; a
    // file far larger than that is something else.
    constexpr std::uintmax_t kLargestReport = 256u * 1024u * 1024u;
    const std::uintmax_t size = fs::file_size(target, error);
    if (error || size == 0 || size > kLargestReport) return notReport;
    std::string text;
    try {
        text = ReadTextFile(path);
    } catch (const std::exception& failure) {
        return FormatText("Não foi possível ler %s: %s", {path, failure.what()});
    }
    const ordered_json document = ordered_json::parse(text, nullptr, false);
    if (!document.is_object()) return notReport;
    const auto format = document.find("format");
    const auto program = document.find("program");
    if (format == document.end() || !format->is_number_integer() || program == document.end() ||
        !program->is_string()) {
        return notReport;
    }
    const std::string name = program->get<std::string>();
    if (name != "vellup-cli" && name != "vellup") return notReport;
    return {};
}

void WriteReportFile(const std::string& path, const TReportRun& run) {
    std::string errorText;
    if (!platform::PublishFile(path, ReportJson(run), platform::TNewFileAccess::nfaPlain, errorText)) {
        throw std::runtime_error(FormatText("Não foi possível gravar o relatório %s: %s", {path, errorText}));
    }
}

}  // namespace vellup
