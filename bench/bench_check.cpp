// Times a check run ("análise prévia") against a full migration of the same
// database.
//   bench_check BASE_FOLDER SOURCE OUTPUT
//   bench_check BASE_FOLDER SOURCE --check-only
// Runs a check, the full migration into OUTPUT, and a second check; prints
// the wall time of each with its backup/restore and script parts, the
// check's share of the migration's time and the metadata copy's share of
// the check's. Run by bench/check.sh. With --check-only it runs and prints
// one check alone (bench/schema_scripts.sh); the exit code is the check's.
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string_view>

#include "config/uconfig.h"
#include "config/ulog.h"
#include "engine/umigrator.h"
#include "engine/uworker.h"
#include "firebird/ufirebird.h"

namespace {

using namespace vellup;

struct TTiming {
    double Wall = 0;
    double BackupRestore = 0;
    double Scripts = 0;
    std::string Status;
    bool Success = false;
};

TTiming RunJob(const TSettings& settings, const TFirebirdInstall& source, const TFirebirdInstall& target,
               const std::string& sourceFile, const std::string& output, bool checkOnly) {
    const std::string tempDir = TMigrationThread::CreateTempDir();
    TMigLog log(output + (checkOnly ? ".analise.log" : ".migra.log"), false);
    TProcessRunner runner;
    TMigrator migrator(settings, source, target, log, runner, tempDir);
    migrator.CheckOnly = checkOnly;
    const auto started = std::chrono::steady_clock::now();
    const auto job = migrator.Migrate(sourceFile, output);
    TTiming timing;
    timing.Wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    timing.BackupRestore = job->BackupRestoreSeconds;
    timing.Scripts = job->RecompileSeconds;
    timing.Status = job->StatusText();
    timing.Success = job->Success;
    for (const std::string& error : job->Errors) std::fprintf(stderr, "%s\n", error.c_str());
    std::error_code ignored;
    std::filesystem::remove_all(Utf8Path(tempDir), ignored);
    return timing;
}

void Print(const char* name, const TTiming& timing) {
    std::printf("%-20s %8.2f s  (backup/restauração %8.2f s, scripts %7.2f s)  %s\n", name, timing.Wall,
                timing.BackupRestore, timing.Scripts, timing.Status.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s BASE_FOLDER SOURCE OUTPUT\n       %s BASE_FOLDER SOURCE --check-only\n",
                     argv[0], argv[0]);
        return 2;
    }
    try {
        TSettings settings;
        std::unique_ptr<TFirebirdInstall> source, target;
        LocateFirebird(argv[1], settings.VersionOutKey(), source, target);
        if (std::string_view(argv[3]) == "--check-only") {
            // The check's logs go beside the source; nothing else is written there.
            const TTiming check = RunJob(settings, *source, *target, argv[2], argv[2], true);
            Print("análise prévia", check);
            return check.Success ? 0 : 1;
        }
        const TTiming first = RunJob(settings, *source, *target, argv[2], argv[3], true);
        const TTiming full = RunJob(settings, *source, *target, argv[2], argv[3], false);
        const TTiming second = RunJob(settings, *source, *target, argv[2], argv[3], true);
        Print("análise prévia (1)", first);
        Print("migração completa", full);
        Print("análise prévia (2)", second);
        const double check = (first.Wall + second.Wall) / 2;
        const double copy = (first.BackupRestore + second.BackupRestore) / 2;
        std::printf("análise / migração: %.1f %%; backup/restauração dos metadados: %.1f %% da análise\n",
                    100.0 * check / full.Wall, 100.0 * copy / check);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
