#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vellup {

// Free space a run needs besides the new database itself: the restore's
// temporary sort files and the growth of the metadata tables while the
// scripts recreate every object.
inline constexpr std::uintmax_t kOutputMarginBytes = 64ull * 1024 * 1024;
// What the scripts written to the temporary folder and their outputs need.
inline constexpr std::uintmax_t kTempFolderNeedBytes = 32ull * 1024 * 1024;
// Below this, a failed restore is put down to a full disk.
inline constexpr std::uintmax_t kDiskFullBytes = 16ull * 1024 * 1024;

// Bytes free for this user in the folder's file system; nothing when unknown.
std::optional<std::uintmax_t> FreeBytes(const std::string& folder);

// The folder part of a file's path (the path itself when it has none).
std::string FolderOfFile(const std::string& path);

// What the new database's folder needs for a source of this size: the size
// and a tenth more for the indexes gbak rebuilds, at least the fixed margin.
std::uintmax_t OutputNeedBytes(std::uintmax_t sourceBytes);

// "Espaço livre insuficiente em <folder>: <free> MB livres, são necessários
// cerca de <need> MB." or empty when there is room (or free space is unknown).
std::string FreeSpaceProblem(const std::string& folder, std::uintmax_t needBytes);

}  // namespace vellup
