#include "platform/usecretstore.h"

// clang-format off
#include <windows.h>
#include <wincrypt.h>
#include <bcrypt.h>
// clang-format on

#include <limits>
#include <memory>
#include <stdexcept>

#include "platform/uwinstring.h"

// The system's data protection (DPAPI) under the current user's credentials:
// only the same user on the same machine can turn the bytes back, and any
// change to them makes that fail.
namespace vellup::platform {

namespace {

struct TLocalFree {
    void operator()(BYTE* data) const { LocalFree(data); }
};
using TLocalBuffer = std::unique_ptr<BYTE, TLocalFree>;

DATA_BLOB InputBlob(std::string_view bytes) {
    if (bytes.size() > std::numeric_limits<DWORD>::max()) throw std::length_error("data too large to protect");
    // DPAPI takes a non-const pointer but does not write through the input.
    return DATA_BLOB{static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
}

}  // namespace

std::string ProtectForUser(std::string_view plain) {
    DATA_BLOB input = InputBlob(plain);
    DATA_BLOB output{};
    if (!CryptProtectData(&input, L"Vellup", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &output)) {
        throw std::runtime_error("A senha não pôde ser protegida: " + WindowsErrorMessage(GetLastError()));
    }
    const TLocalBuffer owner(output.pbData);
    return std::string(reinterpret_cast<const char*>(output.pbData), output.cbData);
}

std::optional<std::string> UnprotectForUser(std::string_view protectedBytes) {
    if (protectedBytes.size() > std::numeric_limits<DWORD>::max()) return std::nullopt;
    DATA_BLOB input = InputBlob(protectedBytes);
    DATA_BLOB output{};
    if (!CryptUnprotectData(&input, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &output)) {
        return std::nullopt;
    }
    const TLocalBuffer owner(output.pbData);
    std::string plain(reinterpret_cast<const char*>(output.pbData), output.cbData);
    SecureZeroMemory(output.pbData, output.cbData);
    return plain;
}

std::string RandomBytes(std::size_t count) {
    if (count > std::numeric_limits<ULONG>::max()) throw std::length_error("too many random bytes asked for");
    std::string bytes(count, '\0');
    const NTSTATUS status = BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(bytes.data()),
                                            static_cast<ULONG>(bytes.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status < 0) throw std::runtime_error("O gerador de números aleatórios do sistema falhou.");
    return bytes;
}

}  // namespace vellup::platform
