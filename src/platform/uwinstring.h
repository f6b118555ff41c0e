#pragma once

#include <string>
#include <string_view>

// UTF-8 <-> UTF-16 for the Windows back ends only.
namespace vellup::platform {

std::wstring Utf8ToWide(std::string_view utf8);
std::string WideToUtf8(std::wstring_view wide);
// The system's text for an error code of GetLastError().
std::string WindowsErrorMessage(unsigned long code);

}  // namespace vellup::platform
