#include "engine/ustart.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <set>
#include <system_error>

#include "engine/udiskspace.h"
#include "engine/ufolderaccess.h"
#include "engine/umigrator.h"
#include "engine/userverconfig.h"
#include "engine/uusers.h"
#include "platform/usystem.h"

namespace vellup {

namespace fs = std::filesystem;

namespace {

// The folder itself or, when it does not exist yet (the run creates it),
// the nearest one above it that does.
std::string ExistingFolder(const std::string& folder) {
    fs::path path = Utf8Path(folder);
    std::error_code error;
    while (!path.empty() && !fs::is_directory(path, error) && path.has_parent_path() && path.parent_path() != path) {
        path = path.parent_path();
    }
    return PathToUtf8(path);
}

// Room for the new database beside the output, and for the scripts in the
// temporary folder; empty when there is enough (or it cannot be told).
std::string SpaceProblem(const TSettings& settings, const std::string& source, const std::string& output) {
    if (settings.UpgradeDbs) {
        std::error_code error;
        const std::uintmax_t sourceBytes = fs::file_size(Utf8Path(source), error);
        if (!error) {
            std::string problem = FreeSpaceProblem(ExistingFolder(FolderOfFile(output)), OutputNeedBytes(sourceBytes));
            if (!problem.empty()) return problem;
        }
    }
    if (settings.Recompile) return FreeSpaceProblem(platform::TempDirectory(), kTempFolderNeedBytes);
    return {};
}

// The files the run writes beside the output that exist and that this
// program did not write for it: replaced only when the user agrees.
TStringList ForeignFilesBeside(const TSettings& settings, const std::string& output) {
    const auto present = [](const std::string& path) {
        std::error_code error;
        return fs::symlink_status(Utf8Path(path), error).type() != fs::file_type::not_found;
    };
    TStringList foreign;
    if (const std::string path = PendingScriptFile(output); present(path) && !IsPendingScriptOf(path, output)) {
        foreign.push_back(path);
    }
    if (const std::string path = UsersScriptPath(output);
        settings.MigrateUsers && present(path) && !IsUsersScriptFile(path)) {
        foreign.push_back(path);
    }
    if (const std::string path = ServerConfigEntryPath(FullPath(output));
        present(path) && !IsServerConfigEntryFile(path)) {
        foreign.push_back(path);
    }
    return foreign;
}

// gbak records the database's file name in the backup with a length of one
// byte: a longer name makes the restore fail ("string truncated", "expected
// backup description record") after the whole backup has run.
constexpr std::size_t kBackupFileNameBytes = 255;

std::string SourcePathProblem(const TSettings& settings, const std::string& source) {
    if (!settings.UpgradeDbs || !TMigrator::SourceNeedsBackup(source) || source.size() <= kBackupFileNameBytes) {
        return {};
    }
    return FormatText(
        "O caminho do banco de origem tem %s bytes; o gbak grava no backup um caminho de no máximo %s bytes, e a "
        "restauração de um caminho maior falha. Mova o banco para uma pasta de caminho mais curto ou dê a ele um "
        "nome mais curto.",
        {std::to_string(source.size()), std::to_string(kBackupFileNameBytes)});
}

bool HasFbFolder(const fs::path& folder) {
    std::error_code error;
    return fs::is_directory(folder / "FB", error);
}

}  // namespace

std::string WithoutTrailingDelimiter(const std::string& path) {
    std::string result = path;
    while (result.size() > 1 && IsPathDelimiter(result.back())) result.pop_back();
    // "C:" alone names the current folder of drive C, not its root.
    if (result.size() == 2 && result[1] == ':' && IsPathDelimiter('\\')) result += '\\';
    return result;
}

std::string DefaultBaseFolder(const std::string& executableFolder) {
    const std::string folder = WithoutTrailingDelimiter(executableFolder);
    const fs::path exeFolder = Utf8Path(folder);
    if (HasFbFolder(exeFolder)) return folder;
    const fs::path parentFolder = exeFolder.parent_path();
    if (!parentFolder.empty() && parentFolder != exeFolder && HasFbFolder(parentFolder)) {
        return WithoutTrailingDelimiter(PathToUtf8(parentFolder));
    }
    return folder;
}

TStartCheck CheckStart(const TSettings& settings, const std::string& base, const std::string& source,
                       const std::string& output,
                       const std::function<bool(TStartQuestion, const TStartCheck&)>& confirm, bool checkOnly) {
    TStartCheck check;
    check.Base = base;
    check.Source = source;
    check.Output = checkOnly ? std::string() : output;
    const auto fail = [&check](std::string message, bool aboutSource = false) {
        check.Error = std::move(message);
        check.SourceProblem = aboutSource;
        return check;
    };

    if (checkOnly && !settings.UpgradeDbs) return fail(kCheckNeedsBackupMessage);
    if (!settings.UpgradeDbs && !settings.Recompile) {
        return fail("Nada a fazer: \"Backup e restauração\" e \"Recompilar\" estão desmarcados.");
    }
    try {
        (void)settings.VersionOutKey();
    } catch (const EConfigError& error) {
        check.ErrorKey = error.Key();
        return fail(error.what());
    }
    if (!DirectoryExists(base)) return fail("Pasta base não encontrada: " + base);
    if (!FileExists(source)) return fail("Selecione primeiro um arquivo de banco existente.", true);
    if (const std::string problem = SourcePathProblem(settings, source); !problem.empty()) return fail(problem, true);
    if (checkOnly) {
        // Its scripts and its copy of the metadata go to the temporary folder only.
        const std::string spaceProblem = FreeSpaceProblem(platform::TempDirectory(), kTempFolderNeedBytes);
        if (!spaceProblem.empty()) return fail(spaceProblem);
        check.Ok = true;
        return check;
    }
    if (settings.UpgradeDbs) {
        if (check.Output.empty()) {
            check.Output = DefaultOutputName(source);
            check.OutputProposed = true;
        }
        if (SameText(FullPath(source), FullPath(check.Output))) {
            return fail("O arquivo de saída deve ser diferente do arquivo de origem.", true);
        }
    } else {
        // Recompile only: the selected database is changed in place.
        check.Output = source;
        check.Source.clear();
    }
    // Before any question: there is no point in agreeing to a run that
    // cannot be written, or cannot fit.
    if (settings.UpgradeDbs) {
        const std::string folderProblem = OutputFolderProblem(check.Output);
        if (!folderProblem.empty()) return fail(folderProblem);
    }
    const std::string spaceProblem = SpaceProblem(settings, source, check.Output);
    if (!spaceProblem.empty()) return fail(spaceProblem);
    if (settings.UpgradeDbs && FileExists(check.Output) && !confirm(TStartQuestion::sqOverwriteOutput, check)) {
        return check;
    }
    if (!settings.Recompile && !confirm(TStartQuestion::sqNoRecompile, check)) return check;
    // New passwords replace the old file only when the user agrees.
    if (settings.MigrateUsers && UsersModeFromText(settings.UsersMode) == TUsersMode::umSrp &&
        PathExists(UsersPasswordPath(check.Output))) {
        if (!confirm(TStartQuestion::sqOverwriteUserPasswords, check)) return check;
        check.ReplaceUserPasswords = true;
    }
    for (const std::string& path : ForeignFilesBeside(settings, check.Output)) {
        check.ForeignFile = path;
        if (!confirm(TStartQuestion::sqOverwriteForeignFile, check)) return check;
    }
    check.ForeignFile.clear();
    check.Ok = true;
    return check;
}

namespace {

// Takes the lock file for what the run uses (named in the message).
std::unique_ptr<platform::TFileLock> TakeLock(const std::string& lockFile, const std::string& used,
                                              std::string& error) {
    error.clear();
    bool busy = false;
    std::string problem;
    auto lock = platform::TFileLock::TryAcquire(lockFile, busy, problem);
    if (lock) return lock;
    if (busy) {
        error = FormatText("Outra migração está em andamento usando %s.", {used});
        if (const int pid = platform::TFileLock::HolderProcessId(lockFile); pid > 0) {
            error += FormatText(" É o processo %s.", {std::to_string(pid)});
        }
    } else {
        error = FormatText("Não foi possível criar o arquivo de bloqueio %s: %s", {lockFile, problem});
    }
    return nullptr;
}

// The lock file of a database: in the system's temporary folder, named after
// the database's full path as the file system resolves it (in lower case:
// a Windows path names one file in any case).
std::string DatabaseLockFile(const std::string& database) {
    std::error_code error;
    fs::path resolved = fs::weakly_canonical(Utf8Path(FullPath(database)), error);
    if (error) resolved = Utf8Path(FullPath(database));
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : LowerCase(PathToUtf8(resolved))) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    }
    char name[32];
    std::snprintf(name, sizeof name, "%016llx.lock", static_cast<unsigned long long>(hash));
    const fs::path folder = Utf8Path(platform::TempDirectory()) / "vellup-bloqueios";
    fs::create_directories(folder, error);
    return PathToUtf8(folder / name);
}

}  // namespace

std::unique_ptr<platform::TFileLock> LockBaseFolder(const std::string& base, std::string& error) {
    return TakeLock(PathToUtf8(Utf8Path(base) / "vellup.lock"), base, error);
}

bool LockDatabases(const std::vector<TStartCheck>& jobs, std::vector<std::unique_ptr<platform::TFileLock>>& locks,
                   std::string& error) {
    std::set<std::string> taken;
    for (const TStartCheck& job : jobs) {
        for (const std::string& database : {job.Source, job.Output}) {
            if (database.empty()) continue;
            // Two jobs may read one source: its lock is taken once.
            const std::string lockFile = DatabaseLockFile(database);
            if (!taken.insert(lockFile).second) continue;
            auto lock = TakeLock(lockFile, database, error);
            if (!lock) {
                locks.clear();
                return false;
            }
            locks.push_back(std::move(lock));
        }
    }
    return true;
}

}  // namespace vellup
