#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

// System services whose form differs between operating systems. One
// implementation file per platform (usystem_posix.cpp, usystem_windows.cpp);
// CMake picks the one that is built.
namespace vellup::platform {

// The value of an environment variable, or nothing when it is not set.
std::optional<std::string> GetEnvVar(const std::string& name);

// Number of processors the system reports (at least 1).
int SystemProcessorCount();

// The suffix of a program file: ".exe" on Windows, empty elsewhere.
std::string_view ExecutableSuffix();

// The system's folder for temporary files, without a trailing separator.
std::string TempDirectory();

// The folder of the running program's file, without a trailing separator;
// empty when the system does not tell.
std::string ExecutableFolder();

// Id of the running process.
int CurrentProcessId();

// Decimal separator of the user's regional settings (POSIX: LC_NUMERIC of the environment).
std::string DecimalSeparator();

// Creates a folder readable only by its owner where the platform has such
// rights; false when it could not be made.
bool CreatePrivateDirectory(const std::string& path);

// The local calendar time of a moment (thread-safe).
std::tm LocalTime(std::time_t moment);

}  // namespace vellup::platform
