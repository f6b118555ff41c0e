// Verification of a restore: the gbak logs and the new database's header.
#include <filesystem>

#include "config/uconfig.h"
#include "config/ulog.h"
#include "engine/umigrator.h"
#include "firebird/ufirebird.h"

namespace vellup {

namespace {

// Compared as substrings of the lower-cased text.
constexpr const char* kGbakErrorMarkers[] = {"gbak: error:", "gbak:cannot", "not online"};
constexpr const char* kGbakCompletionMarkers[] = {"closing file, committing, and finishing",
                                                  "finishing, closing, and going home"};

// "do backup", "da restauração": whose log it is, as the user reads it.
std::string LogOwner(const std::string& toolName) {
    if (toolName == "backup") return "do backup";
    if (toolName == "restore") return "da restauração";
    return "do " + toolName;
}

constexpr std::string_view kHeaderTitle = "Database header page information";
constexpr std::string_view kOdsLabel = "ODS version";

}  // namespace

bool IsGbakErrorLine(std::string_view line) {
    const std::string lower = LowerCase(line);
    for (const char* marker : kGbakErrorMarkers) {
        if (lower.find(marker) != std::string::npos) return true;
    }
    return false;
}

TStringList TMigrator::CheckGbakLog(const std::string& toolName, const std::string& logPath) const {
    std::error_code error;
    if (!std::filesystem::exists(Utf8Path(logPath), error)) {
        return {FormatText("o log %s %s não foi criado", {LogOwner(toolName), logPath})};
    }
    const std::string content = ReadTextFile(logPath);
    const std::string trimmed = Trim(content);
    if (trimmed.empty()) return {FormatText("o log %s %s está vazio", {LogOwner(toolName), logPath})};

    TStringList problems;
    const std::string logName = ExtractFileName(logPath);
    const TStringList lines = SplitLines(content);
    for (size_t i = 0; i < lines.size(); ++i) {
        if (IsGbakErrorLine(lines[i])) {
            problems.push_back(FormatText("log %s %s, linha %s: %s",
                                          {LogOwner(toolName), logName, std::to_string(i + 1), Trim(lines[i])}));
        }
    }
    const std::string lowerContent = LowerCase(content);
    bool complete = false;
    for (const char* marker : kGbakCompletionMarkers) {
        if (lowerContent.find(marker) != std::string::npos) complete = true;
    }
    if (!complete) {
        const TStringList trimmedLines = SplitLines(trimmed);
        const std::string lastLine = trimmedLines.empty() ? std::string() : TrimRight(trimmedLines.back());
        problems.push_back(
            FormatText("o log %s %s está incompleto; última linha: %s", {LogOwner(toolName), logName, lastLine}));
    }
    return problems;
}

namespace {

// The digits and dots that start the text.
std::string LeadingVersion(std::string_view text) {
    size_t end = 0;
    while (end < text.size() && ((text[end] >= '0' && text[end] <= '9') || text[end] == '.')) ++end;
    while (end > 0 && text[end - 1] == '.') --end;
    return std::string(text.substr(0, end));
}

// The version found after the last of the words in the line, or empty: a
// file name before them may hold the words too.
std::string VersionAfter(std::string_view text, std::string_view words) {
    text = text.substr(0, text.find('\n'));
    const size_t at = text.rfind(words);
    if (at == std::string_view::npos) return {};
    std::string_view rest = text.substr(at + words.size());
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    return LeadingVersion(rest);
}

// The Firebird version that makes databases of this ODS, as users know it.
std::string OdsFirebirdVersion(const std::string& ods) {
    if (ods == "10" || ods.starts_with("10.")) return "Firebird 1.x";
    if (ods == "11.0") return "Firebird 2.0";
    if (ods == "11.1") return "Firebird 2.1";
    if (ods == "11.2") return "Firebird 2.5";
    if (ods == "11" || ods.starts_with("11.")) return "Firebird 2.x";
    if (ods == "12" || ods.starts_with("12.")) return "Firebird 3.0";
    return {};
}

}  // namespace

std::string HeaderField(std::string_view headerText, std::string_view label) {
    for (const std::string& line : SplitLines(headerText)) {
        const std::string trimmed = Trim(line);
        if (!trimmed.starts_with(label) || trimmed.size() == label.size()) continue;
        // gstat puts tabs between a label and its value; a blank continues the
        // label, where two or more end it.
        const std::string_view rest = std::string_view(trimmed).substr(label.size());
        if (rest[0] != '\t' && !rest.starts_with("  ")) continue;
        return Trim(rest);
    }
    return {};
}

std::string ExtractOdsVersion(std::string_view headerText) {
    return LeadingVersion(HeaderField(headerText, kOdsLabel));
}

std::string RefusedOdsVersion(std::string_view toolText) {
    // gstat: "Wrong ODS version, expected 13, encountered 11"; the engine
    // (isql, gfix): "unsupported on-disk structure for file …; found 11.2, support 13.1".
    if (const size_t wrong = toolText.find("Wrong ODS version"); wrong != std::string_view::npos) {
        return VersionAfter(toolText.substr(wrong), "encountered ");
    }
    const size_t unsupported = toolText.find("unsupported on-disk structure");
    if (unsupported != std::string_view::npos) return VersionAfter(toolText.substr(unsupported), "; found ");
    return {};
}

std::string InPlaceOdsMessage(const std::string& ods, const std::string& targetVersion) {
    const std::string maker = OdsFirebirdVersion(ods);
    const std::string major = ods.substr(0, ods.find('.'));
    return FormatText(
        "o banco tem a ODS %s%s, que o Firebird %s não abre: não pode ser recompilado no próprio arquivo. Um banco "
        "ODS %s precisa do backup e restauração (\"Backup e restauração\" marcado, upgrade_dbs = true), que o "
        "copia para um banco novo do Firebird %s.",
        {ods, maker.empty() ? std::string() : " (" + maker + ")", targetVersion, major, targetVersion});
}

bool TMigrator::CheckInPlaceOds(TJobResult& job) {
    TToolCommand gstat{{TargetInstall.ToolPath("gstat"), "-h", TargetDatabase}, ""};
    AddCredentials(gstat, Settings.OwnerUser, Settings.OwnerPassword);
    TCommandOutcome outcome;
    RunTool(gstat, outcome);
    const std::string ods = RefusedOdsVersion(outcome.ErrorOutput + "\n" + outcome.Output);
    // Any other failure of gstat is left to the steps, which say it in their words.
    if (ods.empty()) return true;
    AddJobError(job, InPlaceOdsMessage(ods, TargetInstall.VersionText()));
    return false;
}

TStringList TMigrator::CheckHeader(TJobResult& job, bool logOds) {
    TToolCommand gstat{{TargetInstall.ToolPath("gstat"), "-h", TargetDatabase}, ""};
    AddCredentials(gstat, Settings.OwnerUser, Settings.OwnerPassword);
    TCommandOutcome outcome;
    RunTool(gstat, outcome);

    const std::string errorOutput = Trim(outcome.ErrorOutput);
    if (outcome.ExitCode != 0 || !errorOutput.empty()) {
        std::string detail = errorOutput;
        if (detail.empty()) detail = Trim(outcome.Output);
        if (detail.empty()) detail = FormatText("código de saída %s", {std::to_string(outcome.ExitCode)});
        return {"o gstat falhou: " + detail};
    }
    const size_t title = outcome.Output.find(kHeaderTitle);
    job.HeaderText = title == std::string::npos ? std::string() : outcome.Output.substr(title);
    Log.Debug("gstat -h:\r\n" + job.HeaderText);
    const std::string ods = ExtractOdsVersion(job.HeaderText);
    if (logOds && !ods.empty()) Log.Info(FormatText("%s: ODS do novo banco %s", {job.DatabaseName, ods}));
    return {};
}

}  // namespace vellup
