#pragma once

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/ustrutil.h"

namespace vellup {

// A command line that cannot be used; the message is meant for the user.
class ECliUsage : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What the command line asks for, before the configuration file is read.
struct TCliOptions {
    bool Help = false;
    bool Version = false;
    std::string Base;        // empty: the default base folder
    std::string ConfigFile;  // empty: vellup.ini in the base folder, when it exists
    std::string PasswordFile;
    std::string Output;      // only with a single source
    std::string OutputDir;   // every output there, under its proposed name
    std::string ReportFile;  // the JSON report; empty: none
    // Jobs run at once; 0: one per processor.
    int Jobs = 1;
    TStringList Sources;
    bool Overwrite = false;
    bool YesNoRecompile = false;
    // --check: a check run ("análise prévia") instead of a migration.
    bool Check = false;
    // --apply-users: the users script is applied to the Firebird 5
    // installation as soon as it is written.
    bool ApplyUsers = false;
    // --apply-server-config: the Firebird 5 installation folder whose
    // databases.conf gets the new database's entry; empty: none.
    std::string ServerConfigFolder;
    // Configuration keys with their texts, in the order given; applied over
    // the configuration file.
    std::vector<std::pair<std::string, std::string>> Settings;
};

// Reads the arguments that follow the program's name. Options come as
// "--name value" or "--name=value"; a setting's option is its configuration
// key with "-" for "_"; a flag is set with "--key" and cleared with
// "--no-key". Everything else, and everything after "--", is a source.
// Raises ECliUsage for an unknown option, a missing value, a password on
// the command line, --output with other than one source or with
// --output-dir, or a --jobs that is not a whole number from 0 on.
TCliOptions ParseCliArgs(const TStringList& args);

// The text of --help: usage, every option with its configuration key, the
// passwords and the exit codes.
std::string CliHelpText();

}  // namespace vellup
