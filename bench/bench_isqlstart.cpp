// Times the start of the target isql as the scripts start it: one short query
// run ROUNDS times through the process runner, with the arguments every
// script run gets (-q, -ch, -pag, -nod, -i FILE, -user, the database).
//   bench_isqlstart BASE_FOLDER DATABASE [ROUNDS] [CHARSET]
// Prints each run's wall time, then the median, the fastest and the slowest
// run and the load average before and after. Run under strace -f to count
// what one start opens: bench_isqlstart BASE DB 1.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "config/uconfig.h"
#include "firebird/ufirebird.h"
#include "firebird/uprocess.h"

namespace {

using namespace vellup;

std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    if (!(in >> one >> five >> fifteen)) return "?";
    return one + " " + five + " " + fifteen;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "uso: bench_isqlstart PASTA_BASE BANCO [RODADAS] [CHARSET]\n");
        return 2;
    }
    try {
        const std::string database = argv[2];
        const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 20;
        const std::string charset = argc > 4 ? argv[4] : "WIN1252";
        TSettings settings;
        std::unique_ptr<TFirebirdInstall> source, target;
        LocateFirebird(argv[1], settings.VersionOutKey(), source, target);
        const std::string script = database + ".bench_isqlstart.sql";
        {
            std::ofstream out(script, std::ios::binary | std::ios::trunc);
            out << "set list on;\nselect count(*) as n from rdb$database;\n";
        }
        TToolCommand isql{{target->ToolPath("isql"), "-q", "-ch", charset, "-pag", "40", "-nod", "-i", script, "-user",
                           "SYSDBA", database},
                          ""};
        TProcessRunner runner;
        std::vector<double> seconds;
        const std::string loadBefore = LoadAverage();
        for (int i = 0; i < rounds; ++i) {
            TCommandOutcome outcome;
            const auto started = std::chrono::steady_clock::now();
            runner.Run(isql, "UTF-8", outcome);
            seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
            if (outcome.ExitCode != 0) {
                std::fprintf(stderr, "isql terminou com o código %d: %s\n", outcome.ExitCode,
                             outcome.ErrorOutput.c_str());
                return 1;
            }
            std::printf("run %d  %.4f s\n", i + 1, seconds.back());
        }
        std::remove(script.c_str());
        std::vector<double> sorted = seconds;
        std::sort(sorted.begin(), sorted.end());
        const double median = sorted.size() % 2 ? sorted[sorted.size() / 2]
                                                : (sorted[sorted.size() / 2 - 1] + sorted[sorted.size() / 2]) / 2;
        std::printf("isql start: median %.4f s, fastest %.4f s, slowest %.4f s over %d runs; load %s -> %s\n", median,
                    sorted.front(), sorted.back(), rounds, loadBefore.c_str(), LoadAverage().c_str());
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_isqlstart: %s\n", error.what());
        return 1;
    }
}
