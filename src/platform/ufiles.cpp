// What every operating system's file functions share: a file is written
// under a work name of its own beside its final name and renamed onto it.
#include "platform/ufiles.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "common/ustrutil.h"
#include "platform/usecretstore.h"

namespace vellup::platform {

namespace {

std::string HexText(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        text += kHex[byte >> 4];
        text += kHex[byte & 0x0F];
    }
    return text;
}

}  // namespace

bool PublishFile(const std::string& path, std::string_view bytes, TNewFileAccess access, std::string& errorText) {
    const std::filesystem::path target = Utf8Path(path);
    // A name nobody can guess: another file, or a link planted under it, is
    // never met; when one is, the next name is tried.
    for (int attempt = 0; attempt < 4; ++attempt) {
        std::string work;
        try {
            work = PathToUtf8(target.parent_path() / Utf8Path("." + PathToUtf8(target.filename()) + "." +
                                                              HexText(RandomBytes(8)) + ".vellup-tmp"));
        } catch (const std::exception& failure) {
            errorText = failure.what();
            return false;
        }
        const bool written = access == TNewFileAccess::nfaPrivate ? WritePrivateFile(work, bytes, errorText)
                                                                  : WriteNewFile(work, bytes, errorText);
        if (!written) {
            std::error_code error;
            if (std::filesystem::symlink_status(Utf8Path(work), error).type() !=
                std::filesystem::file_type::not_found) {
                continue;
            }
            return false;
        }
        if (ReplaceFileDurably(work, path, errorText)) return true;
        std::error_code ignored;
        std::filesystem::remove(Utf8Path(work), ignored);
        return false;
    }
    return false;
}

int TFileLock::HolderProcessId(const std::string& path) {
    std::error_code error;
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(Utf8Path(path), error))) return 0;
    std::ifstream in(Utf8Path(path), std::ios::binary);
    std::string text;
    if (!in || !std::getline(in, text) || text.empty() || text.size() > 9) return 0;
    int pid = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return 0;
        pid = pid * 10 + (c - '0');
    }
    return pid;
}

}  // namespace vellup::platform
