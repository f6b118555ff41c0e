#include "platform/ufiles.h"

// clang-format off
#include <windows.h>
#include <sddl.h>
// clang-format on

#include <algorithm>
#include <memory>

#include "platform/uwinstring.h"

namespace vellup::platform {

bool ReplaceFileDurably(const std::string& from, const std::string& to, std::string& errorText) {
    const std::wstring source = Utf8ToWide(from);
    const HANDLE file = CreateFileW(source.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // The contents are flushed before the rename, so that the new name does not reach the disk
    // ahead of the data. A source that cannot be opened here still goes on to the rename, which
    // then decides the result.
    if (file != INVALID_HANDLE_VALUE) {
        FlushFileBuffers(file);
        CloseHandle(file);
    }
    // Write-through: the call returns once the rename is on the disk.
    if (!MoveFileExW(source.c_str(), Utf8ToWide(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        errorText = WindowsErrorMessage(GetLastError());
        return false;
    }
    return true;
}

namespace {

// Frees the SID text and the descriptor, which the conversion functions allocate with LocalAlloc.
struct TLocalFree {
    void operator()(void* data) const { LocalFree(data); }
};

struct THandleClose {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};

// "D:P(A;;FA;;;<sid>)": full access for the current user, nothing inherited
// from the folder, nobody else listed.
std::wstring OwnerOnlyDescriptor(std::string& errorText) {
    HANDLE rawToken = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &rawToken)) {
        errorText = WindowsErrorMessage(GetLastError());
        return {};
    }
    const std::unique_ptr<void, THandleClose> token(rawToken);
    DWORD size = 0;
    // This first call has no buffer and is expected to fail; it only fills in size. The SID has a
    // variable length, so the second call needs that number.
    GetTokenInformation(rawToken, TokenUser, nullptr, 0, &size);
    auto buffer = std::make_unique<BYTE[]>(size);
    if (size == 0 || !GetTokenInformation(rawToken, TokenUser, buffer.get(), size, &size)) {
        errorText = WindowsErrorMessage(GetLastError());
        return {};
    }
    LPWSTR sidText = nullptr;
    // The SID pointer leads into buffer, which must stay alive until the text has been made.
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.get())->User.Sid, &sidText)) {
        errorText = WindowsErrorMessage(GetLastError());
        return {};
    }
    const std::unique_ptr<void, TLocalFree> sidOwner(sidText);
    return L"D:P(A;;FA;;;" + std::wstring(sidText) + L")";
}

// Writes every byte to a file just created and to the disk, then closes it;
// a half-written file is removed.
bool WriteAllAndClose(HANDLE file, const std::wstring& widePath, std::string_view bytes, std::string& errorText) {
    if (file == INVALID_HANDLE_VALUE) {
        errorText = WindowsErrorMessage(GetLastError());
        return false;
    }
    bool ok = true;
    std::size_t written = 0;
    while (ok && written < bytes.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - written, 1u << 20));
        DWORD count = 0;
        ok = WriteFile(file, bytes.data() + written, chunk, &count, nullptr) && count > 0;
        written += count;
    }
    ok = ok && FlushFileBuffers(file);
    if (!ok) errorText = WindowsErrorMessage(GetLastError());
    CloseHandle(file);
    if (!ok) DeleteFileW(widePath.c_str());
    return ok;
}

}  // namespace

bool WritePrivateFile(const std::string& path, std::string_view bytes, std::string& errorText) {
    const std::wstring descriptorText = OwnerOnlyDescriptor(errorText);
    if (descriptorText.empty()) return false;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(descriptorText.c_str(), SDDL_REVISION_1, &descriptor,
                                                              nullptr)) {
        errorText = WindowsErrorMessage(GetLastError());
        return false;
    }
    const std::unique_ptr<void, TLocalFree> descriptorOwner(descriptor);
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
    const std::wstring widePath = Utf8ToWide(path);
    // CREATE_NEW: an existing file is never opened.
    const HANDLE file =
        CreateFileW(widePath.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    return WriteAllAndClose(file, widePath, bytes, errorText);
}

bool WriteNewFile(const std::string& path, std::string_view bytes, std::string& errorText) {
    const std::wstring widePath = Utf8ToWide(path);
    // CREATE_NEW: neither an existing file nor a link in its place is opened.
    const HANDLE file =
        CreateFileW(widePath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    return WriteAllAndClose(file, widePath, bytes, errorText);
}

bool WriteFileLike(const std::string& path, std::string_view bytes, const std::string& model, std::string& errorText) {
    if (GetFileAttributesW(Utf8ToWide(model).c_str()) == INVALID_FILE_ATTRIBUTES) {
        errorText = WindowsErrorMessage(GetLastError());
        return false;
    }
    const std::wstring widePath = Utf8ToWide(path);
    // CREATE_NEW: neither an existing file nor a link in its place is opened;
    // the new file takes the access its folder gives, as the model did.
    const HANDLE file =
        CreateFileW(widePath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    return WriteAllAndClose(file, widePath, bytes, errorText);
}

bool IsReadOnlyFile(const std::string& path) {
    const std::wstring widePath = Utf8ToWide(path);
    const DWORD attributes = GetFileAttributesW(widePath.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) return true;
    const HANDLE file =
        CreateFileW(widePath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_ACCESS_DENIED;
    CloseHandle(file);
    return false;
}

struct TFileLock::TImpl {
    HANDLE File = INVALID_HANDLE_VALUE;
};

namespace {

// One byte far beyond the file's text: the holder's process id at its start
// stays readable by a second run.
OVERLAPPED LockRegion() {
    OVERLAPPED region{};
    region.Offset = 0;
    region.OffsetHigh = 1;
    return region;
}

}  // namespace

TFileLock::TFileLock(std::unique_ptr<TImpl> impl) : FImpl(std::move(impl)) {}

TFileLock::~TFileLock() {
    if (FImpl->File == INVALID_HANDLE_VALUE) return;
    OVERLAPPED region = LockRegion();
    UnlockFileEx(FImpl->File, 0, 1, 0, &region);
    CloseHandle(FImpl->File);
}

std::unique_ptr<TFileLock> TFileLock::TryAcquire(const std::string& path, bool& busy, std::string& errorText) {
    busy = false;
    errorText.clear();
    // Not inheritable: a tool started later must not keep the lock alive.
    const HANDLE file = CreateFileW(Utf8ToWide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        errorText = WindowsErrorMessage(GetLastError());
        return nullptr;
    }
    OVERLAPPED region = LockRegion();
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &region)) {
        const DWORD code = GetLastError();
        CloseHandle(file);
        if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) {
            busy = true;
        } else {
            errorText = WindowsErrorMessage(code);
        }
        return nullptr;
    }
    // Who holds it, for the message of a second run.
    const std::string pid = std::to_string(GetCurrentProcessId());
    DWORD written = 0;
    if (SetFilePointer(file, 0, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER && SetEndOfFile(file)) {
        WriteFile(file, pid.data(), static_cast<DWORD>(pid.size()), &written, nullptr);
    }
    auto impl = std::make_unique<TImpl>();
    impl->File = file;
    return std::make_unique<TFileLock>(std::move(impl));
}

bool ProcessExists(int pid) {
    if (pid <= 0) return false;
    const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    // Being refused access proves that there is a process with this id.
    if (process == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;
    // A process object outlives its process while handles to it are open, so opening it is not
    // enough. It becomes signalled at exit; a zero wait that times out means it still runs.
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
}

bool OthersMayRead(const std::string&, std::string& permissions) {
    permissions.clear();
    return false;
}

}  // namespace vellup::platform
