#include "platform/usecretstore.h"

#include <fcntl.h>
#include <pwd.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "common/ustrutil.h"
#include "platform/usystem.h"

// Secrets are sealed with XSalsa20-Poly1305 (crypto_secretbox) under a random
// key kept in the user's configuration folder, readable by the user alone.
// Sealed bytes: the random nonce followed by the ciphertext with its tag, so
// a changed byte or another user's key makes the opening fail.
namespace vellup::platform {

namespace {

constexpr std::string_view kKeyFileName = "secret.key";

// A key in memory, wiped when it is no longer needed.
class TKey {
public:
    TKey() = default;
    ~TKey() { sodium_memzero(FBytes.data(), FBytes.size()); }
    TKey(const TKey&) = delete;
    TKey& operator=(const TKey&) = delete;

    unsigned char* Data() { return FBytes.data(); }
    static constexpr size_t Size() { return crypto_secretbox_KEYBYTES; }

private:
    std::array<unsigned char, crypto_secretbox_KEYBYTES> FBytes{};
};

class TFileDescriptor {
public:
    explicit TFileDescriptor(int fd) : FFd(fd) {}
    ~TFileDescriptor() { Close(); }
    TFileDescriptor(const TFileDescriptor&) = delete;
    TFileDescriptor& operator=(const TFileDescriptor&) = delete;

    int Get() const { return FFd; }
    bool Valid() const { return FFd >= 0; }
    // close() reports late write errors, so writers call it and check.
    bool Close() {
        if (FFd < 0) return true;
        const int result = close(FFd);
        FFd = -1;
        return result == 0;
    }

private:
    int FFd;
};

// Removes a temporary file on every path out of the scope that made it.
class TRemoveOnExit {
public:
    explicit TRemoveOnExit(std::string path) : FPath(std::move(path)) {}
    ~TRemoveOnExit() { unlink(FPath.c_str()); }
    TRemoveOnExit(const TRemoveOnExit&) = delete;
    TRemoveOnExit& operator=(const TRemoveOnExit&) = delete;

private:
    std::string FPath;
};

[[noreturn]] void ThrowSystemError(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

void InitSodium() {
    // A function-local static is initialised once, even with several threads.
    static const int result = sodium_init();
    if (result < 0) throw std::runtime_error("A biblioteca de criptografia libsodium não pôde ser iniciada");
}

std::string HomeFolder() {
    std::string home = GetEnvVar("HOME").value_or("");
    if (!home.empty()) return home;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr) {
        home = found->pw_dir;
    }
    if (home.empty()) throw std::runtime_error("A pasta pessoal do usuário não foi encontrada (HOME não definido)");
    return home;
}

// $XDG_CONFIG_HOME/vellup, or ~/.config/vellup when that variable is unset,
// empty or relative (relative values are invalid there and ignored).
std::string KeyFolder() {
    const std::string xdg = GetEnvVar("XDG_CONFIG_HOME").value_or("");
    const std::string base = xdg.starts_with('/') ? xdg : HomeFolder() + "/.config";
    return base + "/vellup";
}

std::string KeyFilePath() {
    return KeyFolder() + "/" + std::string(kKeyFileName);
}

// Creates the folder and any missing parent, each readable by the user alone.
void MakePrivateFolders(const std::string& folder) {
    for (size_t end = folder.find('/', 1);; end = folder.find('/', end + 1)) {
        const std::string part = folder.substr(0, end);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            struct stat info {};
            if (stat(part.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
                ThrowSystemError(FormatText("Não foi possível criar a pasta %s", {part}));
            }
        }
        if (end == std::string::npos) break;
    }
}

std::runtime_error DamagedKeyError(const std::string& path) {
    // Replacing the file would make every password saved with it unreadable
    // for good, so the decision is left to the user.
    return std::runtime_error(FormatText(
        "O arquivo de chave %s está danificado (tamanho incorreto). As senhas protegidas com ele não podem ser "
        "recuperadas; apague-o e digite as senhas novamente.",
        {path}));
}

// Reads the key; false when there is no key file. A key file of any other
// size than a key is damaged and raises, as do read errors: a key that exists
// but cannot be read is not the same as no key.
bool ReadKeyFile(const std::string& path, TKey& key) {
    TFileDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.Valid()) {
        if (errno == ENOENT || errno == ENOTDIR) return false;
        ThrowSystemError(FormatText("Não foi possível abrir o arquivo de chave %s", {path}));
    }
    struct stat info {};
    if (fstat(file.Get(), &info) != 0)
        ThrowSystemError(FormatText("Não foi possível ler o arquivo de chave %s", {path}));
    if (!S_ISREG(info.st_mode) || info.st_size != static_cast<off_t>(TKey::Size())) throw DamagedKeyError(path);
    size_t done = 0;
    while (done < TKey::Size()) {
        const ssize_t count = read(file.Get(), key.Data() + done, TKey::Size() - done);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) ThrowSystemError(FormatText("Não foi possível ler o arquivo de chave %s", {path}));
        if (count == 0) throw DamagedKeyError(path);
        done += static_cast<size_t>(count);
    }
    return true;
}

// Makes a new key file. The key is written completely into a private
// temporary file first and then linked under its final name, which fails if
// the name exists: a process that loses the race uses the winner's key and
// nobody ever sees a half-written key file.
void CreateKeyFile(const std::string& folder, const std::string& path, TKey& key) {
    randombytes_buf(key.Data(), TKey::Size());
    std::array<unsigned char, 8> tag{};
    randombytes_buf(tag.data(), tag.size());
    std::array<char, 2 * 8 + 1> tagText{};
    sodium_bin2hex(tagText.data(), tagText.size(), tag.data(), tag.size());
    const std::string tempPath = path + "." + tagText.data() + ".tmp";

    TFileDescriptor file(open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.Valid()) ThrowSystemError(FormatText("Não foi possível criar o arquivo de chave em %s", {folder}));
    const TRemoveOnExit removeTemp(tempPath);
    const std::string writeError = FormatText("Não foi possível gravar o arquivo de chave %s", {tempPath});
    // The umask could have taken more than group and other rights away.
    if (fchmod(file.Get(), 0600) != 0) ThrowSystemError(writeError);
    size_t done = 0;
    while (done < TKey::Size()) {
        const ssize_t count = write(file.Get(), key.Data() + done, TKey::Size() - done);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) ThrowSystemError(writeError);
        done += static_cast<size_t>(count);
    }
    if (fsync(file.Get()) != 0 || !file.Close()) ThrowSystemError(writeError);

    if (link(tempPath.c_str(), path.c_str()) == 0) return;
    if (errno != EEXIST) ThrowSystemError(FormatText("Não foi possível criar o arquivo de chave %s", {path}));
    if (!ReadKeyFile(path, key)) {
        throw std::runtime_error(FormatText("O arquivo de chave %s sumiu durante a criação", {path}));
    }
}

void LoadOrCreateKey(TKey& key) {
    const std::string folder = KeyFolder();
    const std::string path = folder + "/" + std::string(kKeyFileName);
    if (ReadKeyFile(path, key)) return;
    MakePrivateFolders(folder);
    if (ReadKeyFile(path, key)) return;
    CreateKeyFile(folder, path, key);
}

unsigned char* Bytes(std::string& text) {
    return reinterpret_cast<unsigned char*>(text.data());
}
const unsigned char* Bytes(std::string_view text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

}  // namespace

std::string ProtectForUser(std::string_view plain) {
    InitSodium();
    TKey key;
    LoadOrCreateKey(key);
    std::string sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(), '\0');
    randombytes_buf(Bytes(sealed), crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(Bytes(sealed) + crypto_secretbox_NONCEBYTES, Bytes(plain), plain.size(), Bytes(sealed),
                          key.Data());
    return sealed;
}

std::optional<std::string> UnprotectForUser(std::string_view protectedBytes) {
    InitSodium();
    if (protectedBytes.size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) return std::nullopt;
    // Without a key file nothing sealed can be opened; it is not made here.
    TKey key;
    if (!ReadKeyFile(KeyFilePath(), key)) return std::nullopt;
    std::string plain(protectedBytes.size() - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
    if (crypto_secretbox_open_easy(Bytes(plain), Bytes(protectedBytes) + crypto_secretbox_NONCEBYTES,
                                   protectedBytes.size() - crypto_secretbox_NONCEBYTES, Bytes(protectedBytes),
                                   key.Data()) != 0) {
        return std::nullopt;
    }
    return plain;
}

std::string RandomBytes(std::size_t count) {
    InitSodium();
    std::string bytes(count, '\0');
    randombytes_buf(bytes.data(), bytes.size());
    return bytes;
}

}  // namespace vellup::platform
