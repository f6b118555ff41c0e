#pragma once

#include <cstdint>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/ustrutil.h"

namespace vellup {

// One privilege of RDB$USER_PRIVILEGES as a set element: who holds it, what,
// with or without the grant option, on which object and column. The grantor
// is not part of it. Names are UTF-8.
struct TPrivilege {
    std::string User;
    int UserType = 0;  // Firebird's object type of the grantee: 8 user, 13 role, 1 view, 5 procedure, ...
    std::string Privilege;  // "S", "I", "U", "D", "R", "X", "G", "M", ...
    int GrantOption = 0;  // 0 none, 1 grant option, 2 admin option (role membership)
    std::string Object;
    int ObjectType = 0;  // 0 relation, 5 procedure, 15 function, 18 package, 14 generator, 13 role, ...
    std::string Field;  // empty: the whole object
    // "VW" or "TB" for a relation, as it was when read; empty otherwise.
    std::string ObjectKind;

    bool operator==(const TPrivilege&) const = default;
};

// The privileges of a database and the functions it holds, as read by
// PrivilegesScript.
struct TPrivilegeSnapshot {
    std::vector<TPrivilege> Privileges;  // one entry per distinct privilege
    std::set<std::string> Functions;
};

// The privileges of the source as the restore made them against those of
// the new database after the scripts.
struct TPrivilegeCheck {
    bool Ran = false;
    int64_t Before = 0;
    int64_t After = 0;
    // Privileges of the source the new database does not hold.
    std::vector<TPrivilege> Lost;
    // Privileges of the legacy functions the conversion dropped on purpose
    // (their built-in namesakes need none): gone with their function.
    std::vector<TPrivilege> DroppedWithFunction;
};

// The privileges could not be read.
class EPrivilegesFormat : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The isql query of the privileges of the user's objects (the condition the
// scripts use), one "#G#" value each, names in base64 of their UTF-8 bytes,
// and one "#F#" value per function outside packages; in list mode, each
// value on the line of its column's name.
std::string PrivilegesScript();

// The output of the query. Throws EPrivilegesFormat on a line that does not
// decode.
TPrivilegeSnapshot ParsePrivileges(std::string_view output);

// The privileges of before that after does not hold: the same grantee,
// privilege, object and column, with at least the same grant option (one
// held with the grant option is also held without it); a relation's object
// type 0 and 1 are the same. Those on or to a function that after no longer
// holds go to droppedWithFunction instead.
std::vector<TPrivilege> MissingPrivileges(const std::vector<TPrivilege>& before, const TPrivilegeSnapshot& after,
                                          std::vector<TPrivilege>* droppedWithFunction = nullptr);

// "SELECT em VW V_ITEM para PUBLIC", "UPDATE (PREÇO) em TB ITEM para ROLE
// VENDAS WITH GRANT OPTION", "ROLE VENDAS para JOAO WITH ADMIN OPTION".
std::string PrivilegeText(const TPrivilege& privilege);

// "Permissão perdida: " followed by PrivilegeText.
std::string LostPrivilegeText(const TPrivilege& privilege);

}  // namespace vellup
