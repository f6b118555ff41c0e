#include "platform/ufiles.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace vellup::platform {

namespace {

std::string ErrnoText(int code) {
    return std::generic_category().message(code);
}

// fsync of a file or folder opened read-only; a failure only costs durability.
void SyncPath(const std::string& path, int extraFlags) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | extraFlags);
    if (fd < 0) return;
    while (fsync(fd) != 0 && errno == EINTR) {
    }
    close(fd);
}

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace

bool ReplaceFileDurably(const std::string& from, const std::string& to, std::string& errorText) {
    SyncPath(from, 0);
    if (rename(from.c_str(), to.c_str()) != 0) {
        errorText = ErrnoText(errno);
        return false;
    }
    SyncPath(FolderOf(to), O_DIRECTORY);
    return true;
}

namespace {

// Writes every byte to a new descriptor and to the disk, then closes it; a
// half-written file is removed.
bool WriteAllAndClose(int fd, const std::string& path, std::string_view bytes, std::string& errorText) {
    bool ok = true;
    std::size_t written = 0;
    while (ok && written < bytes.size()) {
        const ssize_t count = write(fd, bytes.data() + written, bytes.size() - written);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) {
            ok = false;
            break;
        }
        written += static_cast<std::size_t>(count);
    }
    if (ok) {
        while (fsync(fd) != 0 && errno == EINTR) {
        }
    }
    const int code = ok ? 0 : errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        errorText = ErrnoText(errno);
    } else if (!ok) {
        errorText = ErrnoText(code != 0 ? code : EIO);
    }
    if (!ok) unlink(path.c_str());
    return ok;
}

}  // namespace

namespace {

// Creates a new file (O_EXCL: neither an existing file nor a link planted in
// its place is written through), lets prepare act on it, gives it exactly
// the mode (the mode given to open is narrowed by the umask, never widened)
// and writes the bytes.
bool WriteNewFile(const std::string& path, std::string_view bytes, mode_t mode,
                  void (*prepare)(int, const struct stat*), const struct stat* model, std::string& errorText) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        errorText = ErrnoText(errno);
        return false;
    }
    if (prepare != nullptr) prepare(fd, model);
    if (fchmod(fd, mode) != 0) {
        const int code = errno;
        close(fd);
        unlink(path.c_str());
        errorText = ErrnoText(code);
        return false;
    }
    return WriteAllAndClose(fd, path, bytes, errorText);
}

// The model's owner and group where the system lets this user give them (a
// server's own account reads its configuration).
void TakeOwnership(int fd, const struct stat* model) {
    if (fchown(fd, model->st_uid, model->st_gid) != 0) {
        [[maybe_unused]] const int ignored = fchown(fd, static_cast<uid_t>(-1), model->st_gid);
    }
}

}  // namespace

bool WritePrivateFile(const std::string& path, std::string_view bytes, std::string& errorText) {
    return WriteNewFile(path, bytes, 0600, nullptr, nullptr, errorText);
}

bool WriteNewFile(const std::string& path, std::string_view bytes, std::string& errorText) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
        errorText = ErrnoText(errno);
        return false;
    }
    return WriteAllAndClose(fd, path, bytes, errorText);
}

bool WriteFileLike(const std::string& path, std::string_view bytes, const std::string& model, std::string& errorText) {
    struct stat info {};
    if (stat(model.c_str(), &info) != 0) {
        errorText = ErrnoText(errno);
        return false;
    }
    return WriteNewFile(path, bytes, info.st_mode & 07777, TakeOwnership, &info, errorText);
}

bool IsReadOnlyFile(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return false;
    // No write permission for anyone is meant as "leave it", also for root.
    return (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || access(path.c_str(), W_OK) != 0;
}

struct TFileLock::TImpl {
    int Fd = -1;
};

TFileLock::TFileLock(std::unique_ptr<TImpl> impl) : FImpl(std::move(impl)) {}

TFileLock::~TFileLock() {
    // Closing the descriptor releases the lock.
    if (FImpl->Fd >= 0) close(FImpl->Fd);
}

std::unique_ptr<TFileLock> TFileLock::TryAcquire(const std::string& path, bool& busy, std::string& errorText) {
    busy = false;
    errorText.clear();
    // Close-on-exec: a tool started later must not inherit the lock and keep
    // it after this process has gone.
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        errorText = ErrnoText(errno);
        return nullptr;
    }
    int rc = 0;
    while ((rc = flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (rc != 0) {
        const int code = errno;
        close(fd);
        if (code == EWOULDBLOCK) {
            busy = true;
        } else {
            errorText = ErrnoText(code);
        }
        return nullptr;
    }
    // Who holds it, for the message of a second run.
    const std::string pid = std::to_string(getpid());
    if (ftruncate(fd, 0) == 0) {
        [[maybe_unused]] const ssize_t written = pwrite(fd, pid.data(), pid.size(), 0);
    }
    auto impl = std::make_unique<TImpl>();
    impl->Fd = fd;
    return std::make_unique<TFileLock>(std::move(impl));
}

bool ProcessExists(int pid) {
    if (pid <= 0) return false;
    // EPERM: it exists, it only belongs to someone else.
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

bool OthersMayRead(const std::string& path, std::string& permissions) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return false;
    char mode[8];
    std::snprintf(mode, sizeof mode, "%03o", static_cast<unsigned>(info.st_mode & 0777));
    permissions = mode;
    return (info.st_mode & (S_IRGRP | S_IROTH)) != 0;
}

}  // namespace vellup::platform
