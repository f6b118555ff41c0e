#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/ustrutil.h"

// What an application sees of a database through a given isql: every user
// table and view read with "select *" and every selectable procedure run,
// each giving its rows or Firebird's error. The rows are normalised so that
// reads of the same values compare equal across dialects and versions
// (numbers without superfluous zeros, to 15 significant digits; dates and
// times in one form; BLOB ids left out), for the comparison of what an old
// client reads of a migrated database with what it read of the original.
namespace vellup::test {

// How an isql reaches a database, and as whom.
struct TIsqlLogin {
    std::string Isql;      // the program
    std::string Database;  // a path (embedded), or "host/port:path or alias"
    std::string User;
    std::string Password;  // travels in the tool's environment (ISC_PASSWORD); empty for embedded access
    std::string Role;      // as stored (passed with -r2, which keeps its letters); empty for none
};

struct TReadColumn {
    std::string Name;
    int FieldType = 0;  // RDB$FIELDS.RDB$FIELD_TYPE
};

// A table, a view or a procedure with output parameters.
struct TReadableObject {
    enum TKind { okTable, okView, okProcedure };
    TKind Kind = okTable;
    std::string Package;  // of a packaged procedure
    std::string Name;
    std::vector<TReadColumn> Columns;  // the relation's columns, or the procedure's outputs, in order
    std::vector<int> InputTypes;       // a procedure's input parameters' field types, in order

    // "TABLE ITEM", "VIEW V_ITEM", "PROCEDURE PKG.SP_X": the same on every side.
    std::string Label() const;
    // Whether a column is of a type Firebird 4 added (INT128, DECFLOAT, WITH
    // TIME ZONE), which no client older than Firebird 4 knows.
    bool HasFirebird4Type() const;
};

struct TReadCatalog {
    int Dialect = 0;
    std::vector<TReadableObject> Objects;  // ordered by label
    // Object -> the objects it uses, from RDB$DEPENDENCIES (names as stored).
    std::map<std::string, std::set<std::string>> Dependencies;
};

// Lists what the login can see of the database's own objects; throws
// std::runtime_error with isql's messages when the list cannot be read.
TReadCatalog ReadCatalog(const TIsqlLogin& login);

// What one statement gave back.
struct TObjectRead {
    std::string Object;  // the object's label
    std::optional<std::string> Error;  // Firebird's message when the statement failed
    std::vector<std::string> Rows;     // normalised, "NAME=value | ...", sorted
};

// The statements of every object of the catalogue, keyed by a text that is
// the same on every side: the object's label, followed for a procedure by
// its arguments. A table or view is read with "select *"; a procedure is run
// with every argument NULL and again with a value of each argument's type
// (1, 'A', a date...); one without inputs runs once. Everything runs in one
// transaction that is rolled back. Throws std::runtime_error with isql's
// messages when the session itself fails (a login refused, say).
std::map<std::string, TObjectRead> ReadObjects(const TIsqlLogin& login, const TReadCatalog& catalog);

// A value as isql prints it, normalised for the comparison; fieldType tells
// a BLOB (whose first line is its id).
std::string NormalisedValue(const std::string& shown, int fieldType);

// Whether Firebird's message says the client could not describe the
// statement's columns: "Incorrect values within SQLDA structure" (a 2.5
// client), "Data type unknown" (a 3.0 client).
bool IsDescribeError(const std::string& message);

// The read as one text for messages.
std::string Describe(const TObjectRead& read);

}  // namespace vellup::test
