#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "engine/uresultdata.h"

// A failed object that is not a stub: neither its replacement by a stub nor
// its recompilation took, so the new database still holds the definition the
// restore brought, which may go on working or fail when used. The user is
// told which, on the result page and in the pending script.
namespace vellup {

enum class TKeptDefinition {
    kdStub,     // replaced by its stub: nothing of the original is left
    kdActive,   // the original definition, which still works
    kdInvalid,  // the original definition, which fails when used
};

// The isql script that finds, for each failed procedure, trigger, view and
// computed column of the list (the others are left out), which of the three
// it is: a procedure or trigger by its stored source and Firebird's own
// validity flag, a view or computed column by its source and by reading one
// row of it. One row per object, "I" its index in the list, "ESTADO" STUB,
// ATIVA or INVALIDA.
std::string KeptDefinitionsScript(const std::vector<TObjectResult>& objects);

// Index in the list -> what the script found.
std::map<size_t, TKeptDefinition> ParseKeptDefinitions(std::string_view output);

// "mantém a definição original, que continua ativa" / "… que está inválida";
// empty for a stub.
std::string KeptDefinitionText(TKeptDefinition kept);

}  // namespace vellup
