// Times each internal script of a recompile-only job on one database.
//   bench_scripts BASE_FOLDER DATABASE
// Prints one line per script: its file name, title and seconds.
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <vector>

#include "config/uconfig.h"
#include "config/ulog.h"
#include "engine/umigrator.h"
#include "engine/uworker.h"
#include "firebird/ufirebird.h"
#include "scripts/usqlscripts.h"

int main(int argc, char** argv) {
    using namespace vellup;
    using Clock = std::chrono::steady_clock;
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s BASE_FOLDER DATABASE\n", argv[0]);
        return 2;
    }
    try {
        TSettings settings;
        settings.UpgradeDbs = false;
        std::unique_ptr<TFirebirdInstall> source, target;
        LocateFirebird(argv[1], settings.VersionOutKey(), source, target);
        const std::string tempDir = TMigrationThread::CreateTempDir();
        TMigLog log(std::string(argv[2]) + ".migra.log", false);
        TProcessRunner runner;
        TMigrator migrator(settings, *source, *target, log, runner, tempDir);
        std::vector<Clock::time_point> starts;
        migrator.OnStep = [&starts](const std::string&, int, int) { starts.push_back(Clock::now()); };
        const auto job = migrator.Migrate("", argv[2]);
        starts.push_back(Clock::now());
        const TSystemScripts scripts = GetSystemScripts(settings);
        for (size_t i = 0; i + 1 < starts.size() && i < scripts.size(); ++i) {
            std::printf("%s  %-50s %8.2f s\n", scripts[i].FileName.c_str(), scripts[i].Title.c_str(),
                        std::chrono::duration<double>(starts[i + 1] - starts[i]).count());
        }
        for (const std::string& error : job->Errors) std::fprintf(stderr, "%s\n", error.c_str());
        std::error_code ignored;
        std::filesystem::remove_all(Utf8Path(tempDir), ignored);
        return job->Success ? 0 : 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
