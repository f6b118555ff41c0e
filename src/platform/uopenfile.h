#pragma once

#include <cstdint>
#include <optional>
#include <string>

// How far another process of this program has come in a file it reads. One
// implementation file per operating system (uopenfile_posix.cpp,
// uopenfile_windows.cpp).
namespace vellup::platform {

// Whether this system lets a program see the file positions of its child processes.
bool CanSeeOpenFilePositions();

// The position of the process in the file at path (the same file, whatever
// name or root the process opened it under); the furthest one when it has
// the file open more than once. Nothing when the process does not have the
// file open, has gone, or this system cannot tell.
std::optional<std::uint64_t> OpenFilePosition(int processId, const std::string& path);

}  // namespace vellup::platform
