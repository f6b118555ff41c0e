// Objects the target gbak leaves out of a restore: Firebird 3 and later
// refuse some that 2.5 kept (triggers on system tables). gbak names each in
// its log and still ends well, so without this they would vanish silently.
#include <string_view>

#include "config/uconfig.h"
#include "config/ulog.h"
#include "engine/umigrator.h"
#include "engine/urestoreskips.h"

namespace vellup {

namespace {

constexpr std::string_view kSkipped = "skipped ";
constexpr std::string_view kSystemTable = "on system table";

std::string NextWord(std::string_view text, size_t& at) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    const size_t start = at;
    while (at < text.size() && text[at] != ' ' && text[at] != '\t') ++at;
    return std::string(text.substr(start, at - start));
}

// The type code of the per-object result for what gbak calls the object.
std::string TypeCode(const std::string& kind) {
    const std::string lower = LowerCase(kind);
    if (lower == "trigger") return "TR";
    if (lower == "procedure") return "SP";
    if (lower == "function") return "FN";
    if (lower == "view") return "VW";
    if (lower == "package") return "PH";
    return UpperCase(kind);
}

}  // namespace

std::vector<TObjectResult> NotRestoredObjects(std::string_view restoreLog) {
    std::vector<TObjectResult> objects;
    for (const std::string& rawLine : SplitLines(restoreLog)) {
        const std::string line = Trim(rawLine);
        const size_t skipped = LowerCase(line).find(kSkipped);
        if (skipped == std::string::npos) continue;
        size_t at = skipped + kSkipped.size();
        const std::string kind = NextWord(line, at);
        const std::string name = NextWord(line, at);
        if (kind.empty() || name.empty()) continue;
        const std::string rest = Trim(std::string_view(line).substr(at));
        TObjectResult object;
        object.Type = TypeCode(kind);
        object.Name = name;
        object.Compiled = false;
        if (LowerCase(kind) == "trigger" && LowerCase(rest).starts_with(kSystemTable)) {
            object.Result = kTriggerOnSystemTableText;
        } else {
            // A kind of refusal not known here: gbak's own words.
            object.Result = "não restaurado — " + line.substr(skipped);
        }
        objects.push_back(std::move(object));
    }
    return objects;
}

void TMigrator::RecordNotRestored(TJobResult& job, const std::string& restoreLog) {
    if (!PathExists(restoreLog)) return;
    job.NotRestored = NotRestoredObjects(ReadTextFile(restoreLog));
    for (const TObjectResult& object : job.NotRestored) {
        AddJobError(job, object.Type + " " + object.Name + ": " + object.Result.value_or(""));
    }
    // Without the scripts no per-object result is read: these are all of it.
    if (!RunsScripts()) {
        job.ResultData.Objects.insert(job.ResultData.Objects.end(), job.NotRestored.begin(), job.NotRestored.end());
    }
}

}  // namespace vellup
