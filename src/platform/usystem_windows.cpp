#include "platform/usystem.h"

#include <windows.h>

#include <string>

#include "platform/uwinstring.h"

namespace vellup::platform {

std::optional<std::string> GetEnvVar(const std::string& name) {
    const std::wstring wideName = Utf8ToWide(name);
    const DWORD size = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
    if (size == 0) return std::nullopt;
    std::wstring value(size, L'\0');
    const DWORD written = GetEnvironmentVariableW(wideName.c_str(), value.data(), size);
    value.resize(written);
    return WideToUtf8(value);
}

int SystemProcessorCount() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors < 1 ? 1 : static_cast<int>(info.dwNumberOfProcessors);
}

std::string_view ExecutableSuffix() {
    return ".exe";
}

std::string TempDirectory() {
    wchar_t buffer[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
    std::string dir = WideToUtf8(std::wstring(buffer, length));
    while (dir.size() > 3 && (dir.back() == '\\' || dir.back() == '/')) dir.pop_back();
    return dir;
}

int CurrentProcessId() {
    return static_cast<int>(GetCurrentProcessId());
}

std::string DecimalSeparator() {
    wchar_t buffer[8] = {};
    if (GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SDECIMAL, buffer, 8) <= 1) return ".";
    return WideToUtf8(buffer);
}

// The user's temporary folder already carries per-user rights on Windows.
bool CreatePrivateDirectory(const std::string& path) {
    return CreateDirectoryW(Utf8ToWide(path).c_str(), nullptr) != 0;
}

std::tm LocalTime(std::time_t moment) {
    std::tm parts{};
    localtime_s(&parts, &moment);
    return parts;
}

}  // namespace vellup::platform
