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
    // Every processor group counts, not only the one this process started in.
    const DWORD count = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    if (count >= 1) return static_cast<int>(count);
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors < 1 ? 1 : static_cast<int>(info.dwNumberOfProcessors);
}

std::string_view ExecutableSuffix() {
    return ".exe";
}

std::string TempDirectory() {
    // The folder may be longer than MAX_PATH: asked again with the size the first answer names.
    std::wstring buffer(MAX_PATH + 1, L'\0');
    DWORD length = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (length > buffer.size()) {
        buffer.assign(length, L'\0');
        length = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
    }
    if (length == 0 || length > buffer.size()) return ".";
    buffer.resize(length);
    std::string dir = WideToUtf8(buffer);
    // "C:\" keeps its separator: without it the name means the drive's current folder.
    while (dir.size() > 3 && (dir.back() == '\\' || dir.back() == '/')) dir.pop_back();
    return dir;
}

std::string ExecutableFolder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return {};
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    const std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::string() : WideToUtf8(path.substr(0, slash));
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
