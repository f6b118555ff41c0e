#pragma once

#include <string>

// The databases.conf entry that lets an old client read a database on a
// Firebird 4/5 server: the server then describes INT128 as BIGINT, DECFLOAT
// as DOUBLE PRECISION, the WITH TIME ZONE types without zone and BOOLEAN as
// CHAR(5), the types a Firebird 2.5 client knows. It is the entry
// `vellup-cli --apply-server-config DIR` appends to DIR/databases.conf.
namespace vellup::test {

// Appends "<alias> = <database>" with { DataTypeCompatibility = 2.5 } to the
// file. The server reads it at the next attachment, by alias or by path.
void AppendCompatibilityEntry(const std::string& databasesConf, const std::string& alias,
                              const std::string& database);

}  // namespace vellup::test
