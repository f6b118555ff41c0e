// vellup-cli running several databases at once against the real Firebird
// tools: the order of what it prints, the shared log, a Ctrl+C that stops
// every running job, and --output-dir.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include "engine/umigrator.h"
#include "support/ufirebirdenv.h"
#include "support/uprocesses.h"
#include "support/utestsupport.h"

namespace vellup {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class VellupCliJobsTest : public test::CliFirebirdTest {
protected:
    std::string Legacy(const std::string& path, const TStringList& fixtures) {
        test::CreateLegacyDatabase(path, "WIN1252", fixtures);
        return path;
    }

    std::string Broken(const std::string& path) {
        test::WriteFileBytes(path, std::string(64 * 1024, 'x'));
        return path;
    }
};

// Where each part of the text is found, in the order given; fails when one is missing.
std::vector<std::size_t> Positions(const std::string& text, const TStringList& parts) {
    std::vector<std::size_t> positions;
    for (const std::string& part : parts) {
        positions.push_back(text.find(part));
        EXPECT_NE(positions.back(), std::string::npos) << part;
    }
    return positions;
}

TEST_F(VellupCliJobsTest, FourDatabasesTwoAtATimeOneBrokenEndInCommandLineOrder) {
    const TStringList names{"ALFA", "QUEBRADO", "BETA", "GAMA"};
    TStringList sources;
    for (const std::string& name : names) {
        const std::string path = Work.File(name + ".FDB");
        sources.push_back(name == "QUEBRADO" ? Broken(path) : Legacy(path, {"tables.sql", "data.sql"}));
    }
    TStringList args{"--base", Base->Path(), "--jobs", "2"};
    args.insert(args.end(), sources.begin(), sources.end());
    const test::TCliRun run = test::RunCli(args);

    EXPECT_EQ(run.ExitCode, 1) << run.Out << run.Err;
    EXPECT_FALSE(Contains(run.Err, "ThreadSanitizer")) << run.Err;
    for (const std::string& name : names) {
        EXPECT_EQ(fs::exists(Work.File(name + "_fb5.fdb")), name != "QUEBRADO") << name;
    }

    // Result pages, then the summary and the counts, all in command-line order.
    const std::size_t summary = run.Out.find("RESUMO POR BANCO:\n[");
    ASSERT_NE(summary, std::string::npos) << run.Out;
    TStringList pages;
    TStringList statusLines;
    for (const std::string& name : names) {
        pages.push_back("\nBanco     : " + name + "_fb5.fdb\nResultado : " + (name == "QUEBRADO" ? "ERRO" : "SUCESSO"));
        statusLines.push_back("] " + name + "_fb5.fdb ...: " + (name == "QUEBRADO" ? "ERRO" : "SUCESSO") + "\n");
    }
    const std::vector<std::size_t> pageAt = Positions(run.Out, pages);
    EXPECT_TRUE(std::ranges::is_sorted(pageAt));
    EXPECT_LT(pageAt.back(), summary);
    const std::string tail = run.Out.substr(summary);
    EXPECT_TRUE(std::ranges::is_sorted(Positions(tail, statusLines))) << tail;
    EXPECT_TRUE(std::regex_search(
        tail, std::regex("\n4 bancos em \\d\\d:\\d\\d:\\d\\d: 3 com SUCESSO, 1 com ERRO, 0 CANCELADOS\nLog: ")))
        << tail;

    // Every line of the log is whole and tells whose it is: a stamped line
    // whose message starts with a database's name, or a further line of a
    // message starting with it; only the invocation's own line about the
    // jobs has none.
    const std::string log = test::ReadFileBytes(Base->File("migra.log"));
    const std::regex stamped(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} (INFO   |WARNING|ERROR  ) (.*)$)");
    std::map<std::string, int> linesOf;
    int invocationLines = 0;
    TStringList order;  // "start NAME" and "end NAME" in log order
    for (const std::string& line : SplitLines(log)) {
        std::smatch match;
        const bool isStamped = std::regex_match(line, match, stamped);
        const std::string message = isStamped ? match[2].str() : line;
        const auto owner = std::ranges::find_if(
            names, [&](const std::string& name) { return message.starts_with(name + "_fb5.fdb:"); });
        if (owner == names.end()) {
            EXPECT_TRUE(isStamped && message.starts_with("Até 2 migrações ao mesmo tempo: cada restauração pede no "
                                                         "máximo 1 processo(s) paralelo(s) (2 processadores"))
                << line;
            ++invocationLines;
            continue;
        }
        ++linesOf[*owner];
        if (Contains(message, ": Origem: ")) {
            EXPECT_EQ(message, *owner + "_fb5.fdb: Origem: " + Work.File(*owner + ".FDB"));
            order.push_back("start " + *owner);
        }
        if (Contains(message, ": Processo ")) order.push_back("end " + *owner);
        // Lines of two jobs never run into each other.
        for (const std::string& other : names) {
            if (other != *owner) EXPECT_FALSE(Contains(message, "/" + other + ".FDB")) << line;
        }
    }
    EXPECT_EQ(invocationLines, 1);
    for (const std::string& name : names) EXPECT_GT(linesOf[name], 5) << name;
    // Never more than two at once, and each further job only once one more
    // has ended, in command-line order: the first two start together.
    int running = 0;
    int ended = 0;
    for (const std::string& event : order) {
        if (event.starts_with("start ")) {
            const auto index = std::ranges::find(names, event.substr(6)) - names.begin();
            EXPECT_LT(running++, 2) << JoinStrings(order, ", ");
            EXPECT_GE(ended, index - 1) << JoinStrings(order, ", ");
        } else {
            --running;
            ++ended;
        }
    }
    EXPECT_EQ(order.size(), 2 * names.size()) << JoinStrings(order, ", ");
    // The terminal got the same entries; the detailed result's block is left to the log file.
    for (const std::string& line : SplitLines(log)) {
        if (!std::regex_match(line, stamped)) continue;
        std::string shown = line;
        while (!shown.empty() && (shown.back() == ' ' || shown.back() == '\t')) shown.pop_back();
        if (shown.ends_with("Resultado detalhado:")) shown += " veja o arquivo de log e a tabela no fim";
        if (!Contains(run.Out, shown + "\n")) {
            ADD_FAILURE() << "not printed: " << line;
            break;
        }
    }
}

TEST_F(VellupCliJobsTest, CtrlCStopsEveryRunningJobAndCancelsTheWaitingOnes) {
    TStringList sources;
    for (const std::string& name : {"UM", "DOIS", "TRES"}) {
        const std::string path = Legacy(Work.File(std::string(name) + ".FDB"), {"tables.sql"});
        test::AddLegacyBulkData(path, 60);
        sources.push_back(path);
    }
    std::atomic<bool> interrupted{false};
    const test::TCliRun run =
        test::RunCli({"--base", Base->Path(), "--jobs", "2", sources[0], sources[1], sources[2]}, [&](int program) {
            // Once both backups run, Ctrl+C: the terminal sends it to the whole process group.
            while (test::ProcessAlive(program) && !interrupted) {
                std::set<std::string> backingUp;
                for (int tool : test::ChildProcesses(program)) {
                    const std::string commandLine = test::ProcessCommandLine(tool);
                    for (const std::string& source : sources) {
                        if (Contains(commandLine, "gbak") && Contains(commandLine, source)) backingUp.insert(source);
                    }
                }
                if (backingUp.size() == 2) {
                    kill(-program, SIGINT);
                    interrupted = true;
                }
                std::this_thread::sleep_for(5ms);
            }
        });
    ASSERT_TRUE(interrupted) << run.Out << run.Err;
    EXPECT_EQ(run.ExitCode, 130) << run.Out << run.Err;
    EXPECT_FALSE(Contains(run.Err, "ThreadSanitizer")) << run.Err;
    EXPECT_TRUE(Contains(run.Err, "Parando...")) << run.Err;
    for (const std::string& name : {"UM", "DOIS"}) {
        EXPECT_TRUE(Contains(run.Out, "Banco     : " + std::string(name) + "_fb5.fdb\nResultado : CANCELADO"))
            << run.Out;
        EXPECT_TRUE(Contains(run.Out, "] " + std::string(name) + "_fb5.fdb ...: CANCELADO\n")) << run.Out;
    }
    // The third never started: no page, no log line, only its status line.
    EXPECT_FALSE(Contains(run.Out, "Banco     : TRES_fb5.fdb"));
    EXPECT_TRUE(Contains(run.Out, "] TRES_fb5.fdb ...: CANCELADO\n")) << run.Out;
    EXPECT_FALSE(Contains(test::ReadFileBytes(Base->File("migra.log")), "TRES_fb5.fdb:"));
    EXPECT_TRUE(Contains(run.Out, ": 0 com SUCESSO, 0 com ERRO, 3 CANCELADOS\n")) << run.Out;
    // No tool outlived the program (one ended by the stop may take a moment
    // to leave the process table on a busy machine), and no output or work
    // file of the stopped jobs is left.
    for (int i = 0; i < 2000 && !test::ProcessesMentioning(Work.Path()).empty(); ++i) std::this_thread::sleep_for(5ms);
    for (const int left : test::ProcessesMentioning(Work.Path())) ADD_FAILURE() << test::ProcessCommandLine(left);
    for (const auto& entry : fs::directory_iterator(Work.Path())) {
        const std::string file = entry.path().filename().string();
        EXPECT_FALSE(Contains(file, "_fb5.fdb")) << file;
    }
}

TEST_F(VellupCliJobsTest, OnATerminalEveryRunningJobHasItsProgressLine) {
    const std::string first = Legacy(Work.File("ALFA.FDB"), {"tables.sql"});
    const std::string second = Legacy(Work.File("BETA.FDB"), {"tables.sql"});
    const test::TCliRun run = test::RunCliOnTerminal({"--base", Base->Path(), "--jobs", "2", first, second});
    ASSERT_EQ(run.ExitCode, 0) << run.Out << run.Err;
    // Both jobs start together: drawn one under the other, each line erased
    // to its end (the terminal turns the line feed into CR LF).
    EXPECT_TRUE(std::regex_search(run.Err, std::regex("\rALFA_fb5\\.fdb: [^\n]*\x1b\\[K\r?\nBETA_fb5\\.fdb: [^\n]*"
                                                      "\x1b\\[K\x1b\\[J")))
        << run.Err;
    // Wiped out before log lines are printed: back up one line, erase everything below.
    EXPECT_TRUE(Contains(run.Err, "\r\x1b[1A\x1b[J")) << run.Err;
    // The log and the result pages stay on standard output, without escapes.
    EXPECT_FALSE(Contains(run.Out, "\x1b")) << run.Out;
}

TEST_F(VellupCliJobsTest, OutputDirHoldsEveryOutputUnderItsProposedName) {
    fs::create_directories(Work.File("matriz"));
    fs::create_directories(Work.File("filial"));
    const std::string first = Legacy(Work.File("matriz/LOJA.FDB"), {"tables.sql"});
    const std::string second = Legacy(Work.File("filial/ESTOQUE.FDB"), {"tables.sql"});
    const std::string outputs = Work.File("saida");
    const test::TCliRun run =
        test::RunCli({"--base", Base->Path(), "--jobs", "0", "--output-dir", outputs, first, second});
    ASSERT_EQ(run.ExitCode, 0) << run.Out << run.Err;
    EXPECT_TRUE(fs::exists(outputs + "/LOJA_fb5.fdb"));
    EXPECT_TRUE(fs::exists(outputs + "/ESTOQUE_fb5.fdb"));
    EXPECT_FALSE(fs::exists(Work.File("matriz/LOJA_fb5.fdb")));
    EXPECT_TRUE(Contains(run.Out, "ESTOQUE_fb5.fdb: Saída: " + outputs + "/ESTOQUE_fb5.fdb\n")) << run.Out;
}

}  // namespace
}  // namespace vellup
