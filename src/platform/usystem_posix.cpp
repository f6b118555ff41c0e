/*
 * Answers questions about the environment, processors, folders, locale and time through POSIX
 * calls, with a fallback value where the system gives no usable answer. TempDirectory builds on
 * GetEnvVar; otherwise the functions work independently and keep no state.
 */
#include "platform/usystem.h"

#include <langinfo.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace vellup::platform {

std::optional<std::string> GetEnvVar(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    // Copied, because a later change to the environment may invalidate the pointer. A variable set
    // to nothing gives an empty string, not nullopt.
    return std::string(value);
}

int SystemProcessorCount() {
    const long count = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf returns -1 on failure, which becomes 1 here.
    return count < 1 ? 1 : static_cast<int>(count);
}

std::string_view ExecutableSuffix() {
    return {};
}

std::string TempDirectory() {
    std::string dir = GetEnvVar("TMPDIR").value_or("");
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    // "/var/tmp//" has become "/var/tmp" by now, while "/" alone is kept.
    return dir.empty() ? std::string("/tmp") : dir;
}

std::string ExecutableFolder() {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || !program.has_parent_path()) return {};
    return program.parent_path().string();
}

int CurrentProcessId() {
    return static_cast<int>(getpid());
}

std::string DecimalSeparator() {
    // The program's own locale stays "C"; the user's choice is read from the
    // environment without changing the global locale of other threads.
    locale_t user = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(nullptr));
    if (user == static_cast<locale_t>(nullptr)) return ".";
    const char* radix = nl_langinfo_l(RADIXCHAR, user);
    // The text belongs to the locale object, so it is copied before freelocale.
    std::string result = (radix != nullptr && *radix != '\0') ? radix : ".";
    freelocale(user);
    return result;
}

bool CreatePrivateDirectory(const std::string& path) {
    // An existing folder also gives false, so true means this call made it.
    return mkdir(path.c_str(), 0700) == 0;
}

std::tm LocalTime(std::time_t moment) {
    std::tm parts{};
    localtime_r(&moment, &parts);
    return parts;
}

}  // namespace vellup::platform
