#pragma once

namespace vellup {

// Firebird's codes of a stored type (RDB$FIELDS.RDB$FIELD_TYPE, also
// RDB$FUNCTION_ARGUMENTS.RDB$FIELD_TYPE of a legacy function).
enum : int {
    ftSmallint = 7,
    ftInteger = 8,
    ftQuad = 9,
    ftFloat = 10,
    ftDFloat = 11,
    ftDate = 12,
    ftTime = 13,
    ftChar = 14,
    ftBigint = 16,
    ftBoolean = 23,
    ftDecfloat16 = 24,
    ftDecfloat34 = 25,
    ftInt128 = 26,
    ftDouble = 27,
    ftTimeTz = 28,
    ftTimestampTz = 29,
    ftTimestamp = 35,
    ftVarchar = 37,
    ftCstring = 40,
    ftBlob = 261,
};

}  // namespace vellup
