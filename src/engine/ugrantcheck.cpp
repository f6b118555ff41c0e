// The privileges of the database as the restore made them, read before the
// internal scripts, against those of the new database after them: making
// an object again can drop privileges, and every one the source had must
// still be there.
#include "engine/ugrantcheck.h"

#include <filesystem>
#include <map>
#include <tuple>

#include "config/uconfig.h"
#include "config/ulog.h"
#include "engine/umigrator.h"
#include "engine/usqlnames.h"
#include "firebird/ufirebird.h"
#include "scripts/usqlscripts.h"

namespace vellup {

namespace {

constexpr std::string_view kPrivilegeMark = "#G#";
constexpr std::string_view kFunctionMark = "#F#";

std::string Decoded(std::string_view field, const std::string& line) {
    std::string bytes;
    if (!Base64Decode(field, bytes)) throw EPrivilegesFormat("linha ilegível na leitura das permissões: " + line);
    return bytes;
}

int Number(const std::string& field, const std::string& line) {
    if (field.empty() || field.size() > 6 || field.find_first_not_of("0123456789") != std::string::npos) {
        throw EPrivilegesFormat("linha ilegível na leitura das permissões: " + line);
    }
    return std::stoi(field);
}

// A relation's privileges may name it as a table (0) or as a view (1).
int ComparedObjectType(int objectType) {
    return objectType == 1 ? 0 : objectType;
}

using TPrivilegeKey = std::tuple<std::string, int, std::string, std::string, int, std::string>;

TPrivilegeKey KeyOf(const TPrivilege& privilege) {
    return {privilege.User,
            privilege.UserType,
            privilege.Privilege,
            privilege.Object,
            ComparedObjectType(privilege.ObjectType),
            privilege.Field};
}

// How Firebird's object types read in the product's texts.
std::string ObjectText(int type, const std::string& kind, const std::string& name) {
    static const std::pair<int, std::string_view> kWords[] = {
        {2, "TR"},        {5, "SP"},     {15, "FN"},   {18, "PACKAGE"},       {14, "GENERATOR"},
        {7, "EXCEPTION"}, {9, "DOMAIN"}, {13, "ROLE"}, {11, "CHARACTER SET"}, {17, "COLLATION"},
    };
    if (type == 0 || type == 1) return (kind.empty() ? std::string(type == 1 ? "VW" : "TB") : kind) + " " + name;
    for (const auto& [code, word] : kWords) {
        if (code == type) return std::string(word) + " " + name;
    }
    return FormatText("objeto do tipo %s %s", {std::to_string(type), name});
}

std::string GranteeText(int type, const std::string& name) {
    static const std::pair<int, std::string_view> kWords[] = {
        {13, "ROLE"}, {1, "VW"}, {2, "TR"}, {5, "SP"}, {15, "FN"}, {18, "PACKAGE"},
    };
    if (type == 8) return name;
    for (const auto& [code, word] : kWords) {
        if (code == type) return std::string(word) + " " + name;
    }
    return FormatText("tipo %s %s", {std::to_string(type), name});
}

std::string PrivilegeWord(const std::string& code) {
    static const std::pair<std::string_view, std::string_view> kWords[] = {
        {"S", "SELECT"},  {"I", "INSERT"}, {"U", "UPDATE"}, {"D", "DELETE"},    {"R", "REFERENCES"}, {"A", "ALL"},
        {"X", "EXECUTE"}, {"G", "USAGE"},  {"C", "CREATE"}, {"L", "ALTER ANY"}, {"O", "DROP ANY"},
    };
    for (const auto& [letter, word] : kWords) {
        if (letter == code) return std::string(word);
    }
    return "privilégio " + code;
}

}  // namespace

std::string PrivilegesScript() {
    const std::string condition(UserPrivilegeCondition());
    // List mode: a value is printed as long as it is, not padded to the
    // column's width, which for thousands of privileges is the difference
    // between kilobytes and tens of megabytes.
    return "set list on;\n"
           "select cast('" +
           std::string(kPrivilegeMark) + " ' || " + EncodedNameSql("p.rdb$user") +
           "\n"
           "            || ' ' || p.rdb$user_type || ' ' || trim(p.rdb$privilege)\n"
           "            || ' ' || coalesce(p.rdb$grant_option, 0)\n"
           "            || ' ' || " +
           EncodedNameSql("p.rdb$relation_name") +
           " || ' ' || p.rdb$object_type\n"
           "            || ' ' || coalesce(" +
           EncodedNameSql("p.rdb$field_name") +
           ", '-')\n"
           "            || ' ' || case when p.rdb$object_type in (0, 1)\n"
           "                           then iif(exists(select 1 from rdb$relations r\n"
           "                                            where r.rdb$relation_name = p.rdb$relation_name\n"
           "                                              and (r.rdb$relation_type = 1 or r.rdb$view_source is not "
           "null)),\n"
           "                                    'VW', 'TB')\n"
           "                           else '-' end\n"
           "            as varchar(1200)) as g\n"
           "  from rdb$user_privileges p\n"
           " where " +
           condition +
           ";\n"
           "select cast('" +
           std::string(kFunctionMark) + " ' || " + EncodedNameSql("f.rdb$function_name") +
           " as varchar(200)) as f\n"
           "  from rdb$functions f\n"
           " where f.rdb$package_name is null;\n";
}

TPrivilegeSnapshot ParsePrivileges(std::string_view output) {
    TPrivilegeSnapshot snapshot;
    std::set<std::tuple<TPrivilegeKey, int>> seen;
    for (const std::string& rawLine : SplitLines(output)) {
        // In list mode the column's name comes first.
        size_t at = rawLine.find(kPrivilegeMark);
        if (at == std::string::npos) at = rawLine.find(kFunctionMark);
        if (at == std::string::npos) continue;
        const std::string line = Trim(std::string_view(rawLine).substr(at));
        if (line.starts_with(kFunctionMark)) {
            const TStringList fields = SplitText(line, ' ');
            if (fields.size() != 2) throw EPrivilegesFormat("linha ilegível na leitura das permissões: " + line);
            snapshot.Functions.insert(Decoded(fields[1], line));
            continue;
        }
        const TStringList fields = SplitText(line, ' ');
        if (fields.size() != 9) throw EPrivilegesFormat("linha ilegível na leitura das permissões: " + line);
        TPrivilege privilege;
        privilege.User = Decoded(fields[1], line);
        privilege.UserType = Number(fields[2], line);
        privilege.Privilege = fields[3];
        privilege.GrantOption = Number(fields[4], line);
        privilege.Object = Decoded(fields[5], line);
        privilege.ObjectType = Number(fields[6], line);
        if (fields[7] != "-") privilege.Field = Decoded(fields[7], line);
        if (fields[8] != "-") privilege.ObjectKind = fields[8];
        // A set: the same privilege from another grantor counts once.
        if (seen.insert({KeyOf(privilege), privilege.GrantOption}).second) {
            snapshot.Privileges.push_back(std::move(privilege));
        }
    }
    return snapshot;
}

std::vector<TPrivilege> MissingPrivileges(const std::vector<TPrivilege>& before, const TPrivilegeSnapshot& after,
                                          std::vector<TPrivilege>* droppedWithFunction) {
    std::map<TPrivilegeKey, int> held;
    for (const TPrivilege& privilege : after.Privileges) {
        auto [entry, added] = held.emplace(KeyOf(privilege), privilege.GrantOption);
        if (!added) entry->second = std::max(entry->second, privilege.GrantOption);
    }
    std::vector<TPrivilege> missing;
    for (const TPrivilege& privilege : before) {
        const auto entry = held.find(KeyOf(privilege));
        if (entry != held.end() && entry->second >= privilege.GrantOption) continue;
        const bool functionGone = (privilege.ObjectType == 15 && !after.Functions.contains(privilege.Object)) ||
                                  (privilege.UserType == 15 && !after.Functions.contains(privilege.User));
        if (functionGone && droppedWithFunction != nullptr) {
            droppedWithFunction->push_back(privilege);
        } else {
            missing.push_back(privilege);
        }
    }
    return missing;
}

std::string PrivilegeText(const TPrivilege& privilege) {
    const std::string grantee = GranteeText(privilege.UserType, privilege.User);
    if (privilege.Privilege == "M") {
        return "ROLE " + privilege.Object + " para " + grantee +
               (privilege.GrantOption > 0 ? " WITH ADMIN OPTION" : "");
    }
    return PrivilegeWord(privilege.Privilege) + (privilege.Field.empty() ? "" : " (" + privilege.Field + ")") + " em " +
           ObjectText(privilege.ObjectType, privilege.ObjectKind, privilege.Object) + " para " + grantee +
           (privilege.GrantOption > 0 ? " WITH GRANT OPTION" : "");
}

std::string LostPrivilegeText(const TPrivilege& privilege) {
    return "Permissão perdida: " + PrivilegeText(privilege);
}

bool TMigrator::ReadPrivileges(const std::string& fileName, TPrivilegeSnapshot& snapshot, std::string& problem) {
    const std::string path = WriteJobFile("verificacao", fileName, PrivilegesScript());
    TCommandOutcome outcome;
    RunIsql(TargetInstall, TargetDatabase, path, Settings.OwnerUser, Settings.OwnerPassword, outcome);
    try {
        if (outcome.ExitCode != 0 || !IsqlStatementsRan(outcome)) {
            const std::string errors = Trim(outcome.ErrorOutput);
            throw EPrivilegesFormat(
                errors.empty() ? FormatText("código de saída %s", {std::to_string(outcome.ExitCode)}) : errors);
        }
        snapshot = ParsePrivileges(outcome.Output);
    } catch (const EPrivilegesFormat& error) {
        problem = error.what();
        return false;
    }
    return true;
}

bool TMigrator::CapturePrivileges(TJobResult& job) {
    job.Privileges = {};
    PrivilegesBefore.clear();
    TPrivilegeSnapshot before;
    std::string problem;
    if (!ReadPrivileges("permissoes_antes.sql", before, problem)) {
        AddJobError(job, FormatText("permissões do banco restaurado não lidas: %s", {problem}));
        return false;
    }
    PrivilegesBefore = std::move(before.Privileges);
    job.Privileges.Before = static_cast<int64_t>(PrivilegesBefore.size());
    return true;
}

bool TMigrator::CheckPrivileges(TJobResult& job) {
    TPrivilegeCheck& check = job.Privileges;
    TPrivilegeSnapshot after;
    std::string problem;
    if (!ReadPrivileges("permissoes_depois.sql", after, problem)) {
        AddJobError(job, FormatText("permissões do novo banco não lidas: %s", {problem}));
        return false;
    }
    check.Ran = true;
    check.After = static_cast<int64_t>(after.Privileges.size());
    check.DroppedWithFunction.clear();
    check.Lost = MissingPrivileges(PrivilegesBefore, after, &check.DroppedWithFunction);
    if (!check.DroppedWithFunction.empty()) {
        TStringList texts;
        for (const TPrivilege& privilege : check.DroppedWithFunction) texts.push_back(PrivilegeText(privilege));
        Log.Info(
            FormatText("%s: permissões das funções externas trocadas pelas nativas do Firebird, removidas com "
                       "elas: %s",
                       {job.DatabaseName, JoinStrings(texts, "; ")}));
    }
    const std::string counts =
        FormatText("%s antes dos scripts, %s depois", {std::to_string(check.Before), std::to_string(check.After)});
    if (check.Lost.empty()) {
        Log.Info(FormatText("%s: permissões verificadas: %s, nenhuma perdida", {job.DatabaseName, counts}));
        return true;
    }
    for (const TPrivilege& privilege : check.Lost) AddJobError(job, LostPrivilegeText(privilege));
    Log.Error(FormatText("%s: permissões verificadas: %s, %s perdida(s)",
                         {job.DatabaseName, counts, std::to_string(check.Lost.size())}));
    return false;
}

}  // namespace vellup
