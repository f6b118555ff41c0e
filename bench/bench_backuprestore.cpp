// Times the backup/restore step and the data verification step of a
// migration job over one database.
//   bench_backuprestore BASE_FOLDER SOURCE OUTPUT [--no-verify]
// Prints the two steps' wall-clock seconds on one line, backup/restore first
// (0 for a verification left out); run by bench/backup_restore.sh,
// bench/data_verify_schema.sh and bench/restore_workers.sh. The job's log is
// OUTPUT.migra.log.
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "config/uconfig.h"
#include "config/ulog.h"
#include "engine/umigrator.h"
#include "firebird/ufirebird.h"

int main(int argc, char** argv) {
    using namespace vellup;
    const bool verify = argc == 4;
    if (argc != 4 && !(argc == 5 && std::string(argv[4]) == "--no-verify")) {
        std::fprintf(stderr, "usage: %s BASE_FOLDER SOURCE OUTPUT [--no-verify]\n", argv[0]);
        return 2;
    }
    try {
        TSettings settings;
        settings.Recompile = false;
        settings.VerifyData = verify;
        std::unique_ptr<TFirebirdInstall> source, target;
        LocateFirebird(argv[1], settings.VersionOutKey(), source, target);
        TMigLog log(std::string(argv[3]) + ".migra.log", false);
        TProcessRunner runner;
        // The verification writes its scripts into the job's folder.
        const std::string jobFolder = std::string(argv[3]) + ".job";
        std::filesystem::create_directories(jobFolder);
        TMigrator migrator(settings, *source, *target, log, runner, jobFolder);
        const auto job = migrator.Migrate(argv[2], argv[3]);
        if (!job->Success) {
            for (const std::string& error : job->Errors) std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        std::printf("%.2f %.2f\n", job->BackupRestoreSeconds, job->Verification.Seconds);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
