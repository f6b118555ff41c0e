#pragma once

#include <string>
#include <string_view>

#include "common/ustrutil.h"

namespace vellup {

// A text as an SQL string literal: in single quotes, its own doubled.
inline std::string SqlStringLiteral(std::string_view text) {
    return "'" + ReplaceAll(std::string(text), "'", "''") + "'";
}

// A name column of the catalogue written so that its value comes out of isql
// as base64 of its UTF-8 bytes, trailing blanks dropped: no character of a
// quoted identifier (a line break, a blank, a letter of no connection
// character set) can change the line it is printed on.
inline std::string EncodedNameSql(std::string_view column) {
    return "base64_encode(trim(trailing from cast(" + std::string(column) + " as varchar(127) character set utf8)))";
}

}  // namespace vellup
