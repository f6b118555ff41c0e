// Times each internal script of a job on one database.
//   bench_scripts BASE_FOLDER DATABASE [--batch N] [--no-result-data] [--stub-all-dependents]
//   bench_scripts BASE_FOLDER SOURCE.fbk OUTPUT [--batch N] [--no-result-data] [--stub-all-dependents]
// With one database the scripts run on it in place (recompile only). With a
// source and an output the job runs as a real migration does: the backup is
// restored into the output's work file, the scripts run there and the new
// database is published under OUTPUT (a database as the source is backed up
// by the legacy gbak first; the data are not verified). The dialect step is
// off in both.
// Prints one line per script: its file name, title and seconds; the
// backup/restore (of the second form) on a line of its own; the scripts
// s01 to s13 together and per object; then the result steps (s11 to s13)
// together. The summary step includes the reading of the result rows unless
// --no-result-data turns it off. --batch sets the objects the dependency
// disabling and the recompilation execute and commit together (1: each alone);
// --stub-all-dependents makes every dependent object a stub before the
// recompilation (the setting stub_all_dependents).
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "config/uconfig.h"
#include "config/ulog.h"
#include "engine/umigrator.h"
#include "engine/uworker.h"
#include "firebird/ufirebird.h"
#include "scripts/usqlscripts.h"

namespace {

using namespace vellup;
using Clock = std::chrono::steady_clock;

// A migrator that notes when the script stage ends, so the last script is
// not charged with what the job does after it (publishing the new database,
// writing the pending script).
class TTimedMigrator : public TMigrator {
public:
    using TMigrator::TMigrator;
    Clock::time_point ScriptsEnd{};

protected:
    bool RunSystemScripts(TJobResult& job) override {
        const bool ok = TMigrator::RunSystemScripts(job);
        ScriptsEnd = Clock::now();
        return ok;
    }
};

struct TArguments {
    std::vector<std::string> Paths;
    int BatchSize = kDefaultScriptBatchSize;
    bool ReadResultData = true;
    bool StubAllDependents = false;
};

bool ParseArguments(int argc, char** argv, TArguments& arguments) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--no-result-data") {
            arguments.ReadResultData = false;
        } else if (arg == "--stub-all-dependents") {
            arguments.StubAllDependents = true;
        } else if (arg == "--batch") {
            if (++i == argc) return false;
            const std::string_view value = argv[i];
            const auto [end, error] =
                std::from_chars(value.data(), value.data() + value.size(), arguments.BatchSize);
            if (error != std::errc() || end != value.data() + value.size() || arguments.BatchSize < 1) {
                std::fprintf(stderr, "--batch: a positive number of objects, not \"%s\"\n", argv[i]);
                return false;
            }
        } else if (arg.starts_with("--")) {
            std::fprintf(stderr, "unknown option %s\n", argv[i]);
            return false;
        } else {
            arguments.Paths.emplace_back(arg);
        }
    }
    return arguments.Paths.size() == 2 || arguments.Paths.size() == 3;
}

double Seconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

}  // namespace

int main(int argc, char** argv) {
    TArguments arguments;
    if (!ParseArguments(argc, argv, arguments)) {
        std::fprintf(stderr,
                     "usage: %s BASE_FOLDER DATABASE [--batch N] [--no-result-data] [--stub-all-dependents]\n"
                     "       %s BASE_FOLDER SOURCE.fbk OUTPUT [--batch N] [--no-result-data] "
                     "[--stub-all-dependents]\n",
                     argv[0], argv[0]);
        return 2;
    }
    const bool restore = arguments.Paths.size() == 3;
    const std::string& base = arguments.Paths[0];
    const std::string source = restore ? arguments.Paths[1] : std::string();
    const std::string& database = arguments.Paths.back();
    try {
        if (restore) {
            std::error_code error;
            // The job would replace it; a benchmark never takes a file it did not make.
            if (std::filesystem::exists(Utf8Path(database), error) || error) {
                std::fprintf(stderr, "%s already exists; name a new output\n", database.c_str());
                return 2;
            }
        }
        TSettings settings;
        settings.UpgradeDbs = restore;
        settings.UpgradeDialect = false;
        settings.VerifyData = false;
        settings.StubAllDependents = arguments.StubAllDependents;
        std::unique_ptr<TFirebirdInstall> sourceInstall, targetInstall;
        LocateFirebird(base, settings.VersionOutKey(), sourceInstall, targetInstall);
        const std::string tempDir = TMigrationThread::CreateTempDir();
        TMigLog log(database + ".migra.log", false);
        TProcessRunner runner;
        TTimedMigrator migrator(settings, *sourceInstall, *targetInstall, log, runner, tempDir);
        migrator.ReadResultData = arguments.ReadResultData;
        migrator.ScriptBatchSize = arguments.BatchSize;
        struct TStart {
            std::string Title;
            Clock::time_point Moment;
        };
        std::vector<TStart> starts;
        migrator.OnStep = [&starts](const std::string& title, int, int) { starts.push_back({title, Clock::now()}); };
        const auto job = migrator.Migrate(source, database);
        const Clock::time_point ended = Clock::now();
        const Clock::time_point scriptsEnd = migrator.ScriptsEnd != Clock::time_point{} ? migrator.ScriptsEnd : ended;

        if (restore) {
            std::printf("backup/restauração (fora dos scripts) %8.2f s\n", job->BackupRestoreSeconds);
        }
        const TSystemScripts scripts = GetSystemScripts(settings);
        double total = 0, resultSteps = 0, recompile = 0;
        size_t scriptsRun = 0;
        for (size_t i = 0; i < starts.size(); ++i) {
            const auto script = std::find_if(scripts.begin(), scripts.end(),
                                             [&](const TSystemScript& s) { return s.Title == starts[i].Title; });
            if (script == scripts.end()) continue;
            const Clock::time_point end = i + 1 < starts.size() ? starts[i + 1].Moment : scriptsEnd;
            const double seconds = Seconds(starts[i].Moment, end);
            std::printf("%s  %-50s %8.2f s\n", script->FileName.c_str(), script->Title.c_str(), seconds);
            total += seconds;
            ++scriptsRun;
            if (script->FileName >= "s11.sys") resultSteps += seconds;
            if (script->FileName == "s09.sys") recompile = seconds;
        }
        const size_t objects = job->ResultData.Objects.size();
        std::printf("scripts (%zu de %zu), lote de %d objetos: %.2f s", scriptsRun, scripts.size(),
                    arguments.BatchSize, total);
        if (objects > 0) std::printf(" para %zu objetos, %.2f ms por objeto", objects, 1000.0 * total / objects);
        std::printf("\n");
        std::printf("resultado, s11 a s13 (%s): %.2f s; %zu objetos lidos como dados\n",
                    arguments.ReadResultData ? "com a leitura dos dados" : "sem a leitura dos dados", resultSteps,
                    objects);
        // The proof of the recompiled code runs inside the recompilation step.
        if (recompile > 0) {
            std::printf(
                "prova do código: %.2f s para %lld objetos, %.1f %% da recompilação (s01 a s13, %.2f s), "
                "%.1f %% do s09 (%.2f s)\n",
                job->CodeProof.Seconds, static_cast<long long>(job->CodeProof.Objects),
                job->RecompileSeconds > 0 ? 100.0 * job->CodeProof.Seconds / job->RecompileSeconds : 0.0,
                job->RecompileSeconds, 100.0 * job->CodeProof.Seconds / recompile, recompile);
        }
        std::printf("trabalho inteiro: %.2f s, %s\n", job->JobSeconds, job->StatusText().c_str());
        for (const std::string& error : job->Errors) std::fprintf(stderr, "%s\n", error.c_str());
        std::error_code ignored;
        std::filesystem::remove_all(Utf8Path(tempDir), ignored);
        return job->Success ? 0 : 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
