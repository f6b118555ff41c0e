#include "engine/ustart.h"

#include <filesystem>
#include <system_error>

#include "engine/umigrator.h"

namespace vellup {

namespace fs = std::filesystem;

namespace {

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
        return fail(error.what());
    }
    if (!DirectoryExists(base)) return fail("Pasta base não encontrada: " + base);
    if (!FileExists(source)) return fail("Selecione primeiro um arquivo de banco existente.", true);
    if (checkOnly) {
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
        if (FileExists(check.Output) && !confirm(TStartQuestion::sqOverwriteOutput, check)) return check;
    } else {
        // Recompile only: the selected database is changed in place.
        check.Output = source;
        check.Source.clear();
    }
    if (!settings.Recompile && !confirm(TStartQuestion::sqNoRecompile, check)) return check;
    check.Ok = true;
    return check;
}

}  // namespace vellup
