#include "platform/ufiles.h"

#include <windows.h>

#include "platform/uwinstring.h"

namespace vellup::platform {

bool ReplaceFileDurably(const std::string& from, const std::string& to, std::string& errorText) {
    const std::wstring source = Utf8ToWide(from);
    const HANDLE file = CreateFileW(source.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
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

struct TFileLock::TImpl {
    HANDLE File = INVALID_HANDLE_VALUE;
};

TFileLock::TFileLock(std::unique_ptr<TImpl> impl) : FImpl(std::move(impl)) {}

TFileLock::~TFileLock() {
    if (FImpl->File == INVALID_HANDLE_VALUE) return;
    OVERLAPPED whole{};
    UnlockFileEx(FImpl->File, 0, MAXDWORD, MAXDWORD, &whole);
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
    OVERLAPPED whole{};
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole)) {
        const DWORD code = GetLastError();
        CloseHandle(file);
        if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) {
            busy = true;
        } else {
            errorText = WindowsErrorMessage(code);
        }
        return nullptr;
    }
    auto impl = std::make_unique<TImpl>();
    impl->File = file;
    return std::make_unique<TFileLock>(std::move(impl));
}

bool ProcessExists(int pid) {
    if (pid <= 0) return false;
    const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
}

bool OthersMayRead(const std::string&, std::string& permissions) {
    permissions.clear();
    return false;
}

}  // namespace vellup::platform
