#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vellup {

class TSettings;

// One internal script of a job: the file name it is written under, its
// Portuguese title and its text with the build-time words filled in.
struct TSystemScript {
    std::string FileName;
    std::string Title;
    std::string Text;

    bool operator==(const TSystemScript&) const = default;
};

// The catalogue in run order.
using TSystemScripts = std::vector<TSystemScript>;

// The scripts of a job: s01.sys to s12.sys, and s13.sys (the clean-up) unless
// debugging, so the migration schema stays for inspection. Depends only on
// upgrade_dialect, replace_double_quotes and debug.
TSystemScripts GetSystemScripts(const TSettings& settings);

// The bytes of a script resource ("S01" ... "S13"); throws std::runtime_error
// for an unknown name.
std::string LoadScriptResource(std::string_view name);

// The condition, on rdb$user_privileges aliased p, that keeps the privileges
// of the user's objects: not those Firebird keeps for itself (its system
// objects and the domains it names for columns, and the privileges it wrote
// without a grantor), nor those of the migration's own objects. The scripts
// that store and count privileges have it in place of @@USER_PRIVILEGE@@.
std::string_view UserPrivilegeCondition();

// "true" or "false": the SQL literal that replaces a build-time word.
std::string ScriptBoolText(bool flag);

// The text with every occurrence of the pattern replaced (exact, case-sensitive).
std::string ReplaceAll(std::string text, std::string_view pattern, std::string_view replacement);

}  // namespace vellup
