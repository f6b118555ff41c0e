#include "engine/ugrantcheck.h"

#include <gtest/gtest.h>

#include "scripts/usqlscripts.h"

namespace vellup {
namespace {

// One "#G#" line of the query, as isql prints it in list mode.
std::string Line(const std::string& user, int userType, const std::string& privilege, int option,
                 const std::string& object, int objectType, const std::string& field, const std::string& kind) {
    return "G                               #G# " + Base64Encode(user) + " " + std::to_string(userType) + " " + privilege + " " +
           std::to_string(option) + " " + Base64Encode(object) + " " + std::to_string(objectType) + " " +
           (field.empty() ? std::string("-") : Base64Encode(field)) + " " + kind;
}

TPrivilege Privilege(const std::string& user, int userType, const std::string& privilege, int option,
                     const std::string& object, int objectType, const std::string& field = {},
                     const std::string& kind = {}) {
    return {user, userType, privilege, option, object, objectType, field, kind};
}

TEST(GrantCheckTest, TheQueryReadsTheUsersPrivilegesAndTheParserTakesThemAsASet) {
    const std::string script = PrivilegesScript();
    // The privileges stored and counted by the scripts are the ones compared.
    EXPECT_NE(script.find(std::string(UserPrivilegeCondition())), std::string::npos);
    EXPECT_NE(script.find("from rdb$functions f"), std::string::npos);

    const std::string output = "\n" + Line("PUBLIC", 8, "S", 0, "V_ITEM", 0, "", "VW") + "\n" +
                               Line("VENDEDOR", 8, "U", 0, "V_ITEM", 0, "PREÇO", "VW") + "\n" +
                               // The same privilege from another grantor.
                               Line("PUBLIC", 8, "S", 0, "V_ITEM", 0, "", "VW") + "\n" +
                               Line("Gerência", 13, "S", 1, "Tábua \"Ação\"", 0, "", "TB") + "\n" +
                               Line("ANA", 8, "M", 2, "PAPEL", 13, "", "-") +
                               "\n\nF                               #F# " + Base64Encode("F_DOBRO") + "\n";
    const TPrivilegeSnapshot snapshot = ParsePrivileges(output);
    ASSERT_EQ(snapshot.Privileges.size(), 4u);
    EXPECT_EQ(snapshot.Privileges[0], Privilege("PUBLIC", 8, "S", 0, "V_ITEM", 0, "", "VW"));
    EXPECT_EQ(snapshot.Privileges[1], Privilege("VENDEDOR", 8, "U", 0, "V_ITEM", 0, "PREÇO", "VW"));
    EXPECT_EQ(snapshot.Privileges[2], Privilege("Gerência", 13, "S", 1, "Tábua \"Ação\"", 0, "", "TB"));
    EXPECT_EQ(snapshot.Privileges[3], Privilege("ANA", 8, "M", 2, "PAPEL", 13));
    EXPECT_EQ(snapshot.Functions, std::set<std::string>{"F_DOBRO"});

    for (const std::string bad : {"#G# UFVCTElD 8 S 0 Vl9JVEVN 0 -", "#G# !!! 8 S 0 Vl9JVEVN 0 - VW",
                                  "#G# UFVCTElD x S 0 Vl9JVEVN 0 - VW", "#F#"}) {
        EXPECT_THROW(ParsePrivileges(bad), EPrivilegesFormat) << bad;
    }
}

TEST(GrantCheckTest, APrivilegeIsMissingOnlyWhenTheNewDatabaseDoesNotHoldItInAnyForm) {
    const TPrivilege publicSelect = Privilege("PUBLIC", 8, "S", 0, "V_ITEM", 0, "", "VW");
    const TPrivilege roleWithOption = Privilege("VENDAS", 13, "S", 1, "V_ITEM", 0, "", "VW");
    const TPrivilege column = Privilege("JOAO", 8, "U", 0, "V_ITEM", 0, "PREÇO", "VW");
    const TPrivilege toView = Privilege("V_ITEM", 1, "S", 0, "ITEM", 0, "", "TB");
    const TPrivilege onFunction = Privilege("PUBLIC", 8, "X", 0, "SQRT", 15);
    const TPrivilege toFunction = Privilege("SQRT", 15, "S", 0, "ITEM", 0, "", "TB");
    const std::vector<TPrivilege> before = {publicSelect, roleWithOption, column, toView, onFunction, toFunction};

    struct TCase {
        const char* Name;
        std::vector<TPrivilege> After;
        std::set<std::string> Functions;
        std::vector<TPrivilege> Missing;
        size_t Dropped;
    };
    const TCase cases[] = {
        {"all held", before, {"SQRT"}, {}, 0},
        {"a view's object type as 1, a privilege held with the grant option",
         {Privilege("PUBLIC", 8, "S", 1, "V_ITEM", 1), roleWithOption, column, toView, onFunction, toFunction},
         {"SQRT"},
         {},
         0},
        {"every one gone",
         {},
         {"SQRT"},
         {publicSelect, roleWithOption, column, toView, onFunction, toFunction},
         0},
        {"the grant option lost",
         {publicSelect, Privilege("VENDAS", 13, "S", 0, "V_ITEM", 0), column, toView, onFunction, toFunction},
         {"SQRT"},
         {roleWithOption},
         0},
        {"another column, another grantee type, another user",
         {publicSelect, Privilege("VENDAS", 8, "S", 1, "V_ITEM", 0), Privilege("JOAO", 8, "U", 0, "V_ITEM", 0, "ID"),
          Privilege("V_ITEM", 5, "S", 0, "ITEM", 0), Privilege("public", 8, "X", 0, "SQRT", 15), toFunction},
         {"SQRT"},
         {roleWithOption, column, toView, onFunction},
         0},
        {"the function dropped with its privileges",
         {publicSelect, roleWithOption, column, toView},
         {},
         {},
         2},
    };
    for (const TCase& c : cases) {
        std::vector<TPrivilege> dropped;
        const TPrivilegeSnapshot after{c.After, c.Functions};
        EXPECT_EQ(MissingPrivileges(before, after, &dropped), c.Missing) << c.Name;
        EXPECT_EQ(dropped.size(), c.Dropped) << c.Name;
    }
}

TEST(GrantCheckTest, ALostPrivilegeReadsAsTheProductNamesObjects) {
    const std::pair<TPrivilege, const char*> cases[] = {
        {Privilege("PUBLIC", 8, "S", 0, "V_ITEM", 0, "", "VW"), "Permissão perdida: SELECT em VW V_ITEM para PUBLIC"},
        {Privilege("VENDAS", 13, "S", 1, "ITEM", 0, "", "TB"),
         "Permissão perdida: SELECT em TB ITEM para ROLE VENDAS WITH GRANT OPTION"},
        {Privilege("JOÃO", 8, "U", 0, "Preços", 0, "Preço à vista", "VW"),
         "Permissão perdida: UPDATE (Preço à vista) em VW Preços para JOÃO"},
        {Privilege("V_ITEM", 1, "R", 0, "ITEM", 0, "ID", "TB"), "Permissão perdida: REFERENCES (ID) em TB ITEM para VW V_ITEM"},
        {Privilege("V_ITEM_BI", 2, "I", 0, "ITEM", 1), "Permissão perdida: INSERT em VW ITEM para TR V_ITEM_BI"},
        {Privilege("SP_TOTAL", 5, "S", 0, "V_ITEM", 0, "", "VW"), "Permissão perdida: SELECT em VW V_ITEM para SP SP_TOTAL"},
        {Privilege("PK_ESTOQUE", 18, "D", 0, "ITEM", 0, "", "TB"),
         "Permissão perdida: DELETE em TB ITEM para PACKAGE PK_ESTOQUE"},
        {Privilege("ANA", 8, "X", 0, "F_DOBRO", 15), "Permissão perdida: EXECUTE em FN F_DOBRO para ANA"},
        {Privilege("ANA", 8, "X", 0, "SP_TOTAL", 5), "Permissão perdida: EXECUTE em SP SP_TOTAL para ANA"},
        {Privilege("ANA", 8, "G", 0, "GEN_ITEM", 14), "Permissão perdida: USAGE em GENERATOR GEN_ITEM para ANA"},
        {Privilege("ANA", 8, "M", 2, "VENDAS", 13), "Permissão perdida: ROLE VENDAS para ANA WITH ADMIN OPTION"},
        {Privilege("ANA", 8, "Z", 0, "COISA", 99), "Permissão perdida: privilégio Z em objeto do tipo 99 COISA para ANA"},
    };
    for (const auto& [privilege, text] : cases) EXPECT_EQ(LostPrivilegeText(privilege), text);
}

}  // namespace
}  // namespace vellup
