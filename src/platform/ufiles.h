#pragma once

#include <memory>
#include <string>
#include <string_view>

// File operations whose outcome must survive a crash or a second process:
// publishing a finished file under its final name, an exclusive lock that
// the system releases when its holder dies, and whether a process still
// exists. One implementation file per operating system.
namespace vellup::platform {

// Writes the file's data to the disk, renames it onto the target (replacing
// a file there in one step: the target holds either the old file or the new
// one, never a part) and writes the folder entry to the disk. False, with the
// system's message, when the rename did not happen.
bool ReplaceFileDurably(const std::string& from, const std::string& to, std::string& errorText);

// Creates a new file that only the current user can read or change (POSIX:
// mode 600; Windows: an access list that grants the current user alone, not
// inherited from the folder) and writes the bytes to the disk. Never opens a
// file that exists already. False, with the system's message, on failure;
// a half-written file is removed.
bool WritePrivateFile(const std::string& path, std::string_view bytes, std::string& errorText);

// Creates a new file holding the bytes with the access of an existing model
// file: POSIX its mode and, where the system lets this user give them, its
// owner and group; Windows the access its folder gives new files. Never opens
// a file that exists already nor writes through a link. False, with the
// system's message, on failure; a half-written file is removed.
bool WriteFileLike(const std::string& path, std::string_view bytes, const std::string& model, std::string& errorText);

// Creates a new file holding the bytes, with the access the system gives a
// new file of this user in its folder (POSIX: 666 narrowed by the umask).
// Never opens a file that exists already nor writes through a link. False,
// with the system's message, on failure; a half-written file is removed.
bool WriteNewFile(const std::string& path, std::string_view bytes, std::string& errorText);

enum class TNewFileAccess {
    nfaPlain,    // as WriteNewFile
    nfaPrivate,  // as WritePrivateFile
};

// Writes the bytes as the file at path, the one way every file of the
// program is written: into a new file of the same folder under a name of its
// own (created exclusively, see WriteNewFile), then renamed onto path, which
// holds the old file or the whole new one, never a part. A link at path is
// replaced, never written through. False, with the system's message (a full
// disk says so), when path was not replaced; no work file is left then.
bool PublishFile(const std::string& path, std::string_view bytes, TNewFileAccess access, std::string& errorText);

// Whether an existing file is not to be changed: POSIX no write permission
// for anyone, or none for this process; Windows the read-only attribute, or
// no write access for this process.
bool IsReadOnlyFile(const std::string& path);

// An exclusive lock on a file, held until this object goes away or the
// process ends (also by a kill): a second holder in another process is refused.
class TFileLock {
public:
    struct TImpl;
    explicit TFileLock(std::unique_ptr<TImpl> impl);
    ~TFileLock();
    TFileLock(const TFileLock&) = delete;
    TFileLock& operator=(const TFileLock&) = delete;

    // Creates the file when missing and, once it holds the lock, writes this
    // process's id into it. Nothing, with busy set, when another holder has
    // it; nothing, with the system's message, when it cannot be opened.
    static std::unique_ptr<TFileLock> TryAcquire(const std::string& path, bool& busy, std::string& errorText);

    // The process id the holder of the lock file wrote, or 0 when it cannot be read.
    static int HolderProcessId(const std::string& path);

private:
    std::unique_ptr<TImpl> FImpl;
};

// Whether users other than the file's owner may read it (its group or
// everyone), with its permissions as text ("644"). False where the system
// keeps access in lists that cannot be read so simply (Windows).
bool OthersMayRead(const std::string& path, std::string& permissions);

// Whether a process with this id exists now (it may be another program that
// got the id again: callers only ever use false as certain).
bool ProcessExists(int pid);

}  // namespace vellup::platform
