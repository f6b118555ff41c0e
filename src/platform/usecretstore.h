#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Per-user protection of secrets stored in files. Windows: the system's data
// protection (DPAPI). POSIX: authenticated encryption with a key that only
// the user can read, kept in the user's configuration folder.
namespace vellup::platform {

// Protects the bytes so that only the current user can turn them back.
// Throws std::runtime_error with a readable message when that is impossible.
std::string ProtectForUser(std::string_view plain);

// Turns protected bytes back; nothing when they were protected by another
// user or machine, with a key that is gone, or were altered.
std::optional<std::string> UnprotectForUser(std::string_view protectedBytes);

// Bytes from the system's cryptographically secure random source, for
// secrets such as new passwords. Throws std::runtime_error when it fails.
std::string RandomBytes(std::size_t count);

}  // namespace vellup::platform
