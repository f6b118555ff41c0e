# Turns the internal SQL scripts into a C++ source file, so the program carries
# them and never looks for them on disk at run time.
#   cmake -DOUTPUT=<file.cpp> -DSCRIPT_DIR=<folder> -DNAMES=<S01,S02,...> -P EmbedScripts.cmake
# Resource "S01" is the file s01.sql of the folder, byte for byte.
string(REPLACE "," ";" NAMES "${NAMES}")
set(_body "")
set(_table "")
foreach(_name IN LISTS NAMES)
    string(TOLOWER "${_name}" _lower)
    file(READ "${SCRIPT_DIR}/${_lower}.sql" _hex HEX)
    string(LENGTH "${_hex}" _digits)
    math(EXPR _size "${_digits} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
    string(APPEND _body "constexpr unsigned char k${_name}[] = {${_bytes}0x00};\n")
    string(APPEND _table "    {\"${_name}\", {reinterpret_cast<const char*>(k${_name}), ${_size}}},\n")
endforeach()
set(_content "// Generated from src/scripts/sql by cmake/EmbedScripts.cmake; do not edit.
#include \"scripts/uscriptresources.h\"

#include <utility>

namespace vellup {

namespace {

${_body}
const std::pair<std::string_view, std::string_view> kResources[] = {
${_table}};

}  // namespace

std::optional<std::string_view> FindScriptResource(std::string_view name) {
    for (const auto& [resource, text] : kResources) {
        if (resource == name) return text;
    }
    return std::nullopt;
}

}  // namespace vellup
")
# Rewritten only when it changes, so an unchanged script does not rebuild anything.
file(WRITE "${OUTPUT}.new" "${_content}")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
