// The command-line front end: the same runs as the window, for servers
// without a desktop and for scripts.
#include <exception>
#include <iostream>
#include <optional>
#include <string>

#include "common/uversion.h"
#include "platform/usystem.h"
#include "platform/uterminal.h"
#include "ucliargs.h"
#include "uclirun.h"
#include "uclisession.h"

namespace {

using namespace vellup;

// The prompt and the line break go to standard error, so standard output carries neither. The
// break is written here because the Enter typed by the user is not echoed. An empty line is a
// valid answer, whereas nullopt makes PrepareCliRun raise ECliRefused.
std::optional<std::string> AskHidden(const std::string& prompt) {
    std::cerr << prompt << std::flush;
    std::string line;
    const bool read = platform::ReadHiddenLine(line);
    std::cerr << std::endl;
    if (!read) return std::nullopt;
    return line;
}

int Run(int argc, char** argv) {
    TCliOptions options;
    try {
        options = ParseCliArgs(platform::CommandLineArguments(argc, argv));
    } catch (const ECliUsage& error) {
        std::cerr << "vellup-cli: " << error.what() << "\nUse vellup-cli --help para ver as opções." << std::endl;
        return kExitRefused;
    }
    if (options.Help) {
        std::cout << CliHelpText() << std::flush;
        return kExitSuccess;
    }
    if (options.Version) {
        std::cout << "Vellup " << kEngineVersion << std::endl;
        return kExitSuccess;
    }

    // Installed before the checks and the password questions, so that StopRequestCount already
    // tells of a stop asked for during them.
    platform::InstallStopHandler();
    TPasswordPrompt prompt;
    // Stays empty when input is piped or redirected; PrepareCliRun then asks nothing and goes on
    // with the passwords it has.
    if (platform::IsTerminal(platform::TStdStream::ssInput)) prompt = AskHidden;
    TCliPlan plan;
    try {
        plan = PrepareCliRun(options, platform::ExecutableFolder(), prompt);
    } catch (const ECliRefused& error) {
        // A stop request while a password is awaited also arrives as ECliRefused, so the count is
        // looked at first: the run then ends as cancelled, without a refusal message.
        if (platform::StopRequestCount() > 0) return kExitCancelled;
        std::cerr << "vellup-cli: " << error.what() << std::endl;
        return kExitRefused;
    }
    if (platform::StopRequestCount() > 0) return kExitCancelled;

    TCliConsole console{std::cout, std::cerr, platform::IsTerminal(platform::TStdStream::ssError),
                        platform::EnableCursorControl(platform::TStdStream::ssError), &platform::StopRequestCount};
    return RunCliJobs(plan, console);
}

}  // namespace

int main(int argc, char** argv) {
    vellup::platform::UseUtf8Console();
    try {
        return Run(argc, argv);
    } catch (const std::exception& error) {
        std::cerr << "vellup-cli: erro inesperado: " << error.what() << std::endl;
    } catch (...) {
        std::cerr << "vellup-cli: erro inesperado." << std::endl;
    }
    return vellup::kExitError;
}
