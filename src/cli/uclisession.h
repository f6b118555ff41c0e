#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/uconfig.h"
#include "engine/ustart.h"
#include "platform/ufiles.h"
#include "ucliargs.h"

namespace vellup {

// A start the program refuses: bad configuration, a failed check, a question
// the options do not answer. The message is meant for the user.
class ECliRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Asks for a password at the terminal without echo; nothing when the answer
// cannot be read (end of input, or a stop request while waiting).
using TPasswordPrompt = std::function<std::optional<std::string>(const std::string& prompt)>;

// Everything a run of the command line needs, checked.
struct TCliPlan {
    TSettings Settings;
    std::string Base;
    std::string LogFile;
    // Jobs run at once: --jobs, 0 turned into the processor count.
    int JobsAtOnce = 1;
    // The JSON report written at the end, as a full path; empty: none.
    std::string ReportFile;
    // One per source, in the order given; each passed every start check.
    std::vector<TStartCheck> Jobs;
    // --check: every job is a check run.
    bool CheckOnly = false;
    // --apply-users: the users script is applied as soon as it is written.
    bool ApplyUsers = false;
    // --apply-server-config: the Firebird 5 installation folder (a full path)
    // whose databases.conf gets each new database's entry; empty: none.
    std::string ServerConfigFolder;
    // Held for the whole invocation: one run per base folder at a time.
    std::unique_ptr<platform::TFileLock> BaseLock;
    // The sources and outputs of the jobs, held from the start to the end of the run.
    std::vector<std::unique_ptr<platform::TFileLock>> DatabaseLocks;
};

// Builds the settings (defaults, the configuration file, the options, the
// password file, the terminal) and runs the start checks for every source
// before any run begins. prompt is empty when standard input is not a
// terminal. Raises ECliRefused.
TCliPlan PrepareCliRun(const TCliOptions& options, const std::string& executableFolder, const TPasswordPrompt& prompt);

// Reads the password file: its first line replaces sysdba_password, its
// second owner_password; a missing line leaves that password alone. The file
// must be private to the running user. Raises ECliRefused.
void ReadPasswordFile(const std::string& fileName, TSettings& settings);

}  // namespace vellup
