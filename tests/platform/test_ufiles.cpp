#include "platform/ufiles.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "support/utestsupport.h"

namespace vellup::platform {
namespace {

namespace fs = std::filesystem;

TEST(FileLock, ASecondHolderIsRefusedUntilTheFirstLetsGo) {
    test::TTempDir dir;
    const std::string path = dir.File("vellup.lock");
    bool busy = false;
    std::string error;
    auto held = TFileLock::TryAcquire(path, busy, error);
    ASSERT_NE(held, nullptr) << error;
    EXPECT_FALSE(busy);
    // Both attempts come from the same process and the second must still be refused, which classic
    // fcntl record locks would not do. A held lock is reported through busy with an empty error,
    // so it can be told apart from a failure.
    EXPECT_EQ(TFileLock::TryAcquire(path, busy, error), nullptr);
    EXPECT_TRUE(busy);
    EXPECT_EQ(error, "");
    held.reset();
    EXPECT_NE(TFileLock::TryAcquire(path, busy, error), nullptr) << error;
}

TEST(FileLock, AFolderThatCannotHoldTheFileGivesTheSystemsMessage) {
    test::TTempDir dir;
    // Starts as true so that the test notices if the call does not clear it.
    bool busy = true;
    std::string error;
    EXPECT_EQ(TFileLock::TryAcquire(dir.File("nao-existe/vellup.lock"), busy, error), nullptr);
    EXPECT_FALSE(busy);
    EXPECT_NE(error, "");
}

// A process that dies holding the lock gives it up with its life.
TEST(FileLock, ADeadHoldersLockIsFreeAgain) {
    test::TTempDir dir;
    const std::string path = dir.File("vellup.lock");
    // The child sends one byte through this pipe after its attempt, so the parent does not try the
    // lock before the child has it.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        bool busy = false;
        std::string error;
        auto held = TFileLock::TryAcquire(path, busy, error);
        const char sign = held ? 'y' : 'n';
        (void)!write(ready[1], &sign, 1);
        // Keeps the child alive with the lock until it is killed, so no destructor gets to release
        // it.
        pause();
        _exit(0);
    }
    // Without this the parent would hold a write end itself, and read() would wait forever if the
    // child died before writing.
    close(ready[1]);
    char sign = 0;
    ASSERT_EQ(read(ready[0], &sign, 1), 1);
    close(ready[0]);
    ASSERT_EQ(sign, 'y');
    bool busy = false;
    std::string error;
    EXPECT_EQ(TFileLock::TryAcquire(path, busy, error), nullptr);
    EXPECT_TRUE(busy);
    kill(child, SIGKILL);
    // kill() only sends the signal. Waiting makes sure the child has ended and frees its id, which
    // a zombie would still occupy.
    waitpid(child, nullptr, 0);
    EXPECT_FALSE(ProcessExists(child));
    EXPECT_NE(TFileLock::TryAcquire(path, busy, error), nullptr) << error;
}

TEST(ReplaceFileDurably, TheTargetHoldsTheNewFileAndTheWorkNameIsGone) {
    test::TTempDir dir;
    test::WriteFileBytes(dir.File("novo.parcial"), "new");
    test::WriteFileBytes(dir.File("saida.fdb"), "old");
    std::string error;
    ASSERT_TRUE(ReplaceFileDurably(dir.File("novo.parcial"), dir.File("saida.fdb"), error)) << error;
    EXPECT_EQ(test::ReadFileBytes(dir.File("saida.fdb")), "new");
    EXPECT_FALSE(fs::exists(dir.File("novo.parcial")));

    // The work file has been moved away, so a second call has no source. It must fail and leave
    // the target as it was.
    EXPECT_FALSE(ReplaceFileDurably(dir.File("novo.parcial"), dir.File("saida.fdb"), error));
    EXPECT_NE(error, "");
    EXPECT_EQ(test::ReadFileBytes(dir.File("saida.fdb")), "new");
}

TEST(WritePrivateFile, OnlyTheOwnerMayReadItWhateverTheUmask) {
    test::TTempDir dir;
    // A umask of 0 removes no permission bits, so the 0600 below has to come from the call itself.
    // The old mask is put back before the first ASSERT, which could leave the test early.
    const mode_t previous = umask(0);
    std::string error;
    const bool written = WritePrivateFile(dir.File("senhas.txt"), "ANA\tsegredo\r\n", error);
    umask(previous);
    ASSERT_TRUE(written) << error;
    struct stat info {};
    ASSERT_EQ(stat(dir.File("senhas.txt").c_str(), &info), 0);
    // The mask drops the file type bits, which st_mode carries as well.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(test::ReadFileBytes(dir.File("senhas.txt")), "ANA\tsegredo\r\n");
}

TEST(WritePrivateFile, NeverWritesThroughAnExistingFileOrLink) {
    test::TTempDir dir;
    test::WriteFileBytes(dir.File("alvo.txt"), "old");
    fs::create_symlink(dir.File("alvo.txt"), dir.File("link.txt"));
    for (const char* name : {"alvo.txt", "link.txt"}) {
        std::string error;
        EXPECT_FALSE(WritePrivateFile(dir.File(name), "new", error)) << name;
        EXPECT_NE(error, "") << name;
    }
    EXPECT_EQ(test::ReadFileBytes(dir.File("alvo.txt")), "old");
    std::string error;
    EXPECT_FALSE(WritePrivateFile(dir.File("sem-pasta/x.txt"), "new", error));
    EXPECT_NE(error, "");
}

TEST(WriteFileLike, TakesTheModelsModeAndOwnersButNeverAnExistingFileOrLink) {
    test::TTempDir dir;
    const std::string model = dir.File("databases.conf");
    test::WriteFileBytes(model, "old");
    chmod(model.c_str(), 0640);
    // A server's own account, where this user may give files away (root).
    const bool giveAway = getuid() == 0 && chown(model.c_str(), 4321, 4322) == 0;
    const mode_t previous = umask(077);
    std::string error;
    const bool written = WriteFileLike(dir.File("novo.conf"), "new", model, error);
    umask(previous);
    ASSERT_TRUE(written) << error;
    struct stat info {};
    ASSERT_EQ(stat(dir.File("novo.conf").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    if (giveAway) {
        EXPECT_EQ(info.st_uid, 4321u);
        EXPECT_EQ(info.st_gid, 4322u);
    }
    EXPECT_EQ(test::ReadFileBytes(dir.File("novo.conf")), "new");

    fs::create_symlink(dir.File("novo.conf"), dir.File("link.conf"));
    for (const char* name : {"novo.conf", "link.conf"}) {
        EXPECT_FALSE(WriteFileLike(dir.File(name), "other", model, error)) << name;
    }
    EXPECT_EQ(test::ReadFileBytes(dir.File("novo.conf")), "new");
    EXPECT_FALSE(WriteFileLike(dir.File("x.conf"), "x", dir.File("nao-existe"), error));
    EXPECT_NE(error, "");

    EXPECT_FALSE(IsReadOnlyFile(model));
    chmod(model.c_str(), 0444);
    EXPECT_TRUE(IsReadOnlyFile(model));
}

// Whatever stands at the final name (nothing, an old file, a link planted to
// another file, a dangling link), the name ends holding the new file, the
// link's target keeps every byte and no work file is left in the folder.
TEST(PublishFile, ReplacesTheNameNeverWritesThroughItAndLeavesNoWorkFile) {
    struct Case {
        const char* Name;
        bool OldFile;
        bool LinkToVictim;
        bool DanglingLink;
    };
    const Case cases[] = {
        {"Nothing", false, false, false},
        {"OldFile", true, false, false},
        {"LinkToAFileNotOurs", false, true, false},
        {"DanglingLink", false, false, true},
    };
    for (const TNewFileAccess access : {TNewFileAccess::nfaPlain, TNewFileAccess::nfaPrivate}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.Name);
            test::TTempDir dir;
            const std::string path = dir.File("saida_pendentes.sql");
            const std::string victim = dir.File("vitima.txt");
            test::WriteFileBytes(victim, "não mexa");
            if (c.OldFile) test::WriteFileBytes(path, "antigo");
            if (c.LinkToVictim) fs::create_symlink(victim, path);
            if (c.DanglingLink) fs::create_symlink(dir.File("nao-existe/criado.txt"), path);
            std::string error;
            ASSERT_TRUE(PublishFile(path, "novo\n", access, error)) << error;
            EXPECT_EQ(fs::symlink_status(path).type(), fs::file_type::regular);
            EXPECT_EQ(test::ReadFileBytes(path), "novo\n");
            EXPECT_EQ(test::ReadFileBytes(victim), "não mexa");
            EXPECT_FALSE(fs::exists(dir.File("nao-existe")));
            std::size_t files = 0;
            for (const auto& entry : fs::directory_iterator(dir.Path())) files += entry.is_regular_file() ? 1 : 0;
            EXPECT_EQ(files, 2u);
            struct stat info {};
            ASSERT_EQ(stat(path.c_str(), &info), 0);
            if (access == TNewFileAccess::nfaPrivate) EXPECT_EQ(info.st_mode & 0777, 0600u);
        }
    }
    // A folder that takes no file: the system's reason, and nothing written.
    test::TTempDir dir;
    std::string error;
    EXPECT_FALSE(PublishFile(dir.File("nao-existe/x.sql"), "novo", TNewFileAccess::nfaPlain, error));
    EXPECT_NE(error, "");
}

// A disk that fills up half-way: the system's reason, the old file as it
// was, and no part of the new one anywhere.
TEST(PublishFile, AFullDiskGivesTheSystemsReasonAndLeavesNoPart) {
    test::TTempDir dir;
    const std::string small = dir.File("pequeno");
    fs::create_directories(small);
    if (mount("vellup-test", small.c_str(), "tmpfs", 0, "size=256k") != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno) << "): needs root";
    }
    const std::string path = small + "/saida_pendentes.sql";
    test::WriteFileBytes(path, "antigo");
    for (const TNewFileAccess access : {TNewFileAccess::nfaPlain, TNewFileAccess::nfaPrivate}) {
        std::string error;
        EXPECT_FALSE(PublishFile(path, std::string(1024 * 1024, 'x'), access, error));
        EXPECT_EQ(error, std::generic_category().message(ENOSPC));
        EXPECT_EQ(test::ReadFileBytes(path), "antigo");
        std::size_t entries = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(small)) ++entries;
        EXPECT_EQ(entries, 1u);
    }
    umount2(small.c_str(), MNT_DETACH);
}

TEST(ProcessExists, ThisProcessDoesAndNonsenseIdsDoNot) {
    EXPECT_TRUE(ProcessExists(static_cast<int>(getpid())));
    // For kill(), 0 means the caller's process group and -1 every process it may signal, so a bare
    // probe with these ids would wrongly report a process.
    EXPECT_FALSE(ProcessExists(0));
    EXPECT_FALSE(ProcessExists(-1));
}

}  // namespace
}  // namespace vellup::platform
