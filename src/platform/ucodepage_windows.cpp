#include "platform/ucodepage.h"

#include <windows.h>

#include <string>

#include "platform/uwinstring.h"

namespace vellup::platform {

namespace {

UINT WindowsCodePage(const std::string& codePage) {
    if (codePage == "cp1250") return 1250;
    if (codePage == "cp1251") return 1251;
    if (codePage == "iso88591") return 28591;
    return 1252;
}

}  // namespace

std::string SingleByteToUtf8(std::string_view bytes, const std::string& codePage) {
    const UINT page = WindowsCodePage(codePage);
    std::string text;
    text.reserve(bytes.size() + bytes.size() / 2);
    // Single-byte pages may be cut anywhere; pieces keep the sizes within int.
    constexpr size_t kPiece = 1 << 20;
    std::wstring wide;
    for (size_t start = 0; start < bytes.size(); start += kPiece) {
        const std::string_view piece = bytes.substr(start, kPiece);
        const int length = static_cast<int>(piece.size());
        // Without MB_ERR_INVALID_CHARS an undefined byte becomes the character
        // of the same number; one byte never gives more than one character.
        wide.assign(piece.size(), L'\0');
        const int count = MultiByteToWideChar(page, 0, piece.data(), length, wide.data(), length);
        wide.resize(count > 0 ? static_cast<size_t>(count) : 0);
        text += WideToUtf8(wide);
    }
    return text;
}

bool Utf8ToSystemText(std::string_view utf8, std::string& text) {
    text.clear();
    if (utf8.empty()) return true;
    const UINT page = GetACP();
    if (page == CP_UTF8) {
        text.assign(utf8);
        return true;
    }
    const std::wstring wide = Utf8ToWide(utf8);
    BOOL usedDefault = FALSE;
    const int length = WideCharToMultiByte(page, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()),
                                           nullptr, 0, nullptr, &usedDefault);
    if (length <= 0 || usedDefault) return false;
    text.assign(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(page, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()), text.data(), length,
                        nullptr, &usedDefault);
    return !usedDefault;
}

std::string SystemTextToUtf8(std::string_view text) {
    if (text.empty()) return {};
    const UINT page = GetACP();
    const int length = MultiByteToWideChar(page, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(length > 0 ? static_cast<size_t>(length) : 0, L'\0');
    if (length > 0) MultiByteToWideChar(page, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    return WideToUtf8(wide);
}

}  // namespace vellup::platform
