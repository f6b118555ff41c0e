#include "engine/udiskspace.h"

#include <filesystem>

#include "common/ustrutil.h"

namespace vellup {

namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t kMegabyte = 1024 * 1024;

std::string Megabytes(std::uintmax_t bytes, bool roundUp) {
    return std::to_string(roundUp ? (bytes + kMegabyte - 1) / kMegabyte : bytes / kMegabyte);
}

}  // namespace

std::optional<std::uintmax_t> FreeBytes(const std::string& folder) {
    std::error_code error;
    const fs::space_info space = fs::space(Utf8Path(folder), error);
    if (error || space.available == static_cast<std::uintmax_t>(-1)) return std::nullopt;
    return space.available;
}

std::string FolderOfFile(const std::string& path) {
    const fs::path folder = Utf8Path(path).parent_path();
    return folder.empty() ? path : PathToUtf8(folder);
}

std::uintmax_t OutputNeedBytes(std::uintmax_t sourceBytes) {
    const std::uintmax_t margin = sourceBytes / 10;
    return sourceBytes + (margin > kOutputMarginBytes ? margin : kOutputMarginBytes);
}

std::string FreeSpaceProblem(const std::string& folder, std::uintmax_t needBytes) {
    const std::optional<std::uintmax_t> free = FreeBytes(folder);
    if (!free || *free >= needBytes) return {};
    return FormatText("Espaço livre insuficiente em %s: %s MB livres, são necessários cerca de %s MB.",
                      {folder, Megabytes(*free, false), Megabytes(needBytes, true)});
}

}  // namespace vellup
