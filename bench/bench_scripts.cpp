// Times each internal script of a recompile-only job on one database.
//   bench_scripts BASE_FOLDER DATABASE [--no-result-data]
// Prints one line per script: its file name, title and seconds; then the
// result steps (s11 to s13) together. The summary step includes the reading
// of the result rows unless --no-result-data turns it off.
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string_view>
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
    const bool readResultData = argc != 4 || std::string_view(argv[3]) != "--no-result-data";
    if (argc != 3 && (argc != 4 || readResultData)) {
        std::fprintf(stderr, "usage: %s BASE_FOLDER DATABASE [--no-result-data]\n", argv[0]);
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
        migrator.ReadResultData = readResultData;
        std::vector<Clock::time_point> starts;
        migrator.OnStep = [&starts](const std::string&, int, int) { starts.push_back(Clock::now()); };
        const auto job = migrator.Migrate("", argv[2]);
        starts.push_back(Clock::now());
        const TSystemScripts scripts = GetSystemScripts(settings);
        double resultSteps = 0;
        for (size_t i = 0; i + 1 < starts.size() && i < scripts.size(); ++i) {
            const double seconds = std::chrono::duration<double>(starts[i + 1] - starts[i]).count();
            std::printf("%s  %-50s %8.2f s\n", scripts[i].FileName.c_str(), scripts[i].Title.c_str(), seconds);
            if (scripts[i].FileName >= "s11.sys") resultSteps += seconds;
        }
        std::printf("resultado, s11 a s13 (%s): %.2f s; %zu objetos lidos como dados\n",
                    readResultData ? "com a leitura dos dados" : "sem a leitura dos dados", resultSteps,
                    job->ResultData.Objects.size());
        // The proof of the recompiled code runs inside the recompilation step.
        for (size_t i = 0; i + 1 < starts.size() && i < scripts.size(); ++i) {
            if (scripts[i].FileName != "s09.sys") continue;
            const double recompile = std::chrono::duration<double>(starts[i + 1] - starts[i]).count();
            std::printf(
                "prova do código: %.2f s para %lld objetos, %.1f %% da recompilação (s01 a s13, %.2f s), "
                "%.1f %% do s09 (%.2f s)\n",
                job->CodeProof.Seconds, static_cast<long long>(job->CodeProof.Objects),
                job->RecompileSeconds > 0 ? 100.0 * job->CodeProof.Seconds / job->RecompileSeconds : 0.0,
                job->RecompileSeconds, recompile > 0 ? 100.0 * job->CodeProof.Seconds / recompile : 0.0, recompile);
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
