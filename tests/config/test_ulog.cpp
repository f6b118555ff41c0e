#include "config/ulog.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <thread>
#include <vector>

#include "common/ustrutil.h"
#include "engine/umigrator.h"
#include "support/utestsupport.h"

namespace vellup {
namespace {

using test::ReadFileBytes;
using test::TTempDir;

// The parts are taken as local time, so the stamps expected can be written out as they stand,
// whatever time zone the machine is set to.
std::chrono::system_clock::time_point LocalMoment(int year, int month, int day, int hour, int minute, int second,
                                                  int millis) {
    std::tm parts{};
    // std::tm counts years from 1900 and months from 0: March 2026 becomes 126 and 2.
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    // A negative value lets mktime find out whether daylight saving applies on that date; a fixed
    // 0 or 1 could move the hour.
    parts.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&parts)) + std::chrono::milliseconds(millis);
}

TEST(FormatLogLine, StampLevelWordAndMessage) {
    // Fields of one digit and 42 milliseconds, so that missing zeros would show: 42 must come out
    // as 042.
    const auto moment = LocalMoment(2026, 3, 7, 14, 5, 9, 42);
    struct Case {
        TLogLevel level;
        const char* expected;
    };
    // The stamp and its blank take 24 characters and the level word is padded to 8, so a message
    // starts at index 32. The thread tests below cut their lines there.
    const Case cases[] = {
        {TLogLevel::llDebug, "2026-03-07 14:05:09,042 DEBUG   msg"},
        {TLogLevel::llInfo, "2026-03-07 14:05:09,042 INFO    msg"},
        {TLogLevel::llWarning, "2026-03-07 14:05:09,042 WARNING msg"},
        {TLogLevel::llError, "2026-03-07 14:05:09,042 ERROR   msg"},
    };
    for (const Case& c : cases) EXPECT_EQ(FormatLogLine(c.level, "msg", moment), c.expected);
    EXPECT_EQ(FormatLogLine(TLogLevel::llInfo, "x", LocalMoment(2026, 12, 31, 0, 0, 0, 999)),
              "2026-12-31 00:00:00,999 INFO    x");
}

TEST(FormatLogLine, MultiLineMessageKeepsItsLineBreaks) {
    const std::string line = FormatLogLine(TLogLevel::llInfo, "a\r\nb", LocalMoment(2026, 1, 2, 3, 4, 5, 6));
    EXPECT_EQ(line, "2026-01-02 03:04:05,006 INFO    a\r\nb");
}

// Strips the 24-character time stamp so lines can be compared.
std::string WithoutStamps(const std::string& text) {
    std::string result;
    // Fit only for messages of one line: a further line has no stamp, so its own text would be
    // cut, and substr throws if the line is shorter than 24 characters.
    for (const std::string& line : SplitLines(text)) result += line.substr(24) + "|";
    return result;
}

TEST(TMigLog, DebugSwitchDecidesWhereDebugLinesGo) {
    for (const bool debug : {false, true}) {
        TTempDir dir;
        const std::string file = dir.File("migra.log");
        {
            TMigLog log(file, debug);
            log.Debug("d");
            log.Info("i");
            log.Warning("w");
            log.Error("e");
            EXPECT_EQ(WithoutStamps(log.TakePending()), "INFO    i|WARNING w|ERROR   e|");
            // The first call emptied the pending text; without that, a reader that polls would get
            // the same lines again.
            EXPECT_EQ(log.TakePending(), "");
        }
        const std::string expected = std::string(debug ? "DEBUG   d|" : "") + "INFO    i|WARNING w|ERROR   e|";
        EXPECT_EQ(WithoutStamps(ReadFileBytes(file)), expected) << "debug=" << debug;
    }
}

TEST(TMigLog, EveryLineReachesTheFileAtOnceInUtf8WithCrLf) {
    TTempDir dir;
    const std::string file = dir.File("migra.log");
    TMigLog log(file, false);
    log.Info("Migração concluída");
    const std::string content = ReadFileBytes(file);  // read while the log is still open
    // Stamp, level word, message and CR LF. The message is counted in UTF-8 bytes, where "ç" takes
    // two, so a log written in a one-byte character set would be shorter.
    ASSERT_EQ(content.size(), 24u + 8u + std::string("Migração concluída").size() + 2u);
    EXPECT_EQ(content.substr(24), "INFO    Migração concluída\r\n");
    EXPECT_NE(content.substr(0, 3), "\xEF\xBB\xBF");
}

TEST(TMigLog, CreatingEmptiesAnExistingFile) {
    TTempDir dir;
    const std::string file = dir.File("migra.log");
    test::WriteFileBytes(file, "old run\r\n");
    TMigLog log(file, false);
    EXPECT_EQ(ReadFileBytes(file), "");
}

#ifndef _WIN32
TEST(TMigLog, ALinkInThePlaceOfTheLogIsReplacedNotWrittenThrough) {
    TTempDir dir;
    const std::string file = dir.File("migra.log");
    const std::string victim = dir.File("vitima.txt");
    test::WriteFileBytes(victim, "não mexa");
    std::filesystem::create_symlink(victim, file);
    {
        TMigLog log(file, false);
        log.Info("linha");
    }
    EXPECT_EQ(ReadFileBytes(victim), "não mexa");
    EXPECT_NE(ReadFileBytes(file).find("linha"), std::string::npos);
}
#endif

TEST(TMigLog, MissingFolderStillServesTheWindow) {
    TTempDir dir;
    // The log does without its file instead of failing, and lines still reach the pending text.
    // The debug line shows up nowhere, even with the switch on, because only the file would have
    // had it.
    TMigLog log(dir.File("no/such/folder/migra.log"), true);
    EXPECT_FALSE(log.HasFile());
    EXPECT_NO_THROW(log.Error("falhou"));
    EXPECT_NO_THROW(log.Debug("hidden"));
    EXPECT_EQ(WithoutStamps(log.TakePending()), "ERROR   falhou|");
}

TEST(TMigLog, ConcurrentWriterAndReaderLoseNothingAndKeepOrder) {
    TTempDir dir;
    TMigLog log(dir.File("migra.log"), false);
    constexpr int kLines = 5000;
    std::string taken;
    std::thread writer([&log] {
        for (int i = 0; i < kLines; ++i) log.Info(std::to_string(i));
    });
    // How much each call gets depends on timing, so the pieces are joined and the rest is taken
    // after the writer has ended. A line lost or taken twice would then show in the count.
    for (int i = 0; i < 200; ++i) taken += log.TakePending();
    writer.join();
    taken += log.TakePending();

    const TStringList lines = SplitLines(taken);
    ASSERT_EQ(lines.size(), static_cast<size_t>(kLines));
    for (int i = 0; i < kLines; ++i) ASSERT_EQ(lines[i].substr(32), std::to_string(i));
    // The two can be equal byte for byte because no debug line is written here.
    EXPECT_EQ(ReadFileBytes(dir.File("migra.log")), taken);
}

TEST(TMigLog, AViewPutsTheJobsNameInFrontOfEveryLine) {
    struct Case {
        const char* message;
        const char* expected;  // lines of the shared log without their stamps, "|" after each
    };
    // The name counts as already present only with ": " behind it. "LOJA_fb5.fdbx" merely begins
    // like the job's name, so it still gets the prefix.
    const Case cases[] = {
        {"Origem: /x/LOJA.FDB", "INFO    LOJA_fb5.fdb: Origem: /x/LOJA.FDB|"},
        // The engine's own "<name>: " is not doubled.
        {"LOJA_fb5.fdb: backup OK", "INFO    LOJA_fb5.fdb: backup OK|"},
        {"LOJA_fb5.fdbx", "INFO    LOJA_fb5.fdb: LOJA_fb5.fdbx|"},
        // Every further line of a message carries the name too; an empty one without a trailing blank.
        {"Resumo:\r\n\r\nQTD 1\nQTD 2",
         "INFO    LOJA_fb5.fdb: Resumo:|LOJA_fb5.fdb:|LOJA_fb5.fdb: QTD 1|LOJA_fb5.fdb: QTD 2|"},
        {"", "INFO    LOJA_fb5.fdb:|"},
    };
    for (const Case& c : cases) {
        TTempDir dir;
        TMigLog shared(dir.File("migra.log"), false);
        {
            TMigLog view(shared, "LOJA_fb5.fdb");
            view.Info(c.message);
            // The view follows the switch of the shared log, so this line must appear neither in
            // the file nor in the pending text.
            view.Debug("not with debug off");
        }
        const std::string pending = shared.TakePending();
        EXPECT_EQ(ReadFileBytes(dir.File("migra.log")), pending);
        // Only the first line carries a stamp.
        std::string lines;
        bool first = true;
        for (const std::string& line : SplitLines(pending)) {
            lines += (first ? line.substr(24) : line) + "|";
            first = false;
        }
        EXPECT_EQ(lines, c.expected) << c.message;
    }
}

TEST(TMigLog, JobsWritingAtOnceNeverTearOrMixLines) {
    TTempDir dir;
    TMigLog shared(dir.File("migra.log"), true);
    constexpr int kJobs = 4;
    constexpr int kMessages = 500;
    {
        // A jthread joins when it is destroyed, so the end of this block waits for the jobs before
        // the file is read.
        std::vector<std::jthread> jobs;
        for (int job = 0; job < kJobs; ++job) {
            jobs.emplace_back([&shared, job] {
                TMigLog view(shared, "JOB" + std::to_string(job));
                for (int i = 0; i < kMessages; ++i) {
                    const std::string n = std::to_string(i);
                    // Messages 0, 3, 6 and so on have three lines, which gives another job the
                    // chance to slip in between if a message were not written in one piece.
                    if (i % 3 == 0) {
                        view.Debug("saída " + n + "\r\nlinha a " + n + "\r\nlinha b " + n);
                    } else {
                        view.Info("passo " + n);
                    }
                }
            });
        }
        // Brings a reader in among the writers; the text is dropped, since the file is what gets
        // checked.
        for (int i = 0; i < 100; ++i) shared.TakePending();
    }
    // Each job's lines whole, in its own order; a message's further lines right after its first.
    std::vector<int> next(kJobs, 0);
    const TStringList lines = SplitLines(ReadFileBytes(dir.File("migra.log")));
    for (std::size_t at = 0; at < lines.size(); ++at) {
        const std::string& line = lines[at];
        ASSERT_GE(line.size(), 30u) << line;
        const std::string message = line.substr(32);
        ASSERT_TRUE(message.starts_with("JOB")) << line;
        // One digit is enough for jobs 0 to 3; with more than ten jobs the number would have to be
        // parsed.
        const int job = message[3] - '0';
        // Jobs may interleave freely, but within a job the numbers must rise by one, so each job
        // has its own counter of the message due next.
        const std::string n = std::to_string(next[job]);
        const std::string prefix = "JOB" + std::to_string(job) + ": ";
        if (next[job] % 3 == 0) {
            ASSERT_EQ(line.substr(24), "DEBUG   " + prefix + "saída " + n);
            ASSERT_LT(at + 2, lines.size());
            ASSERT_EQ(lines[at + 1], prefix + "linha a " + n);
            ASSERT_EQ(lines[at + 2], prefix + "linha b " + n);
            // The further lines are checked already; with the loop's own step, at lands on the
            // line behind them.
            at += 2;
        } else {
            ASSERT_EQ(line.substr(24), "INFO    " + prefix + "passo " + n);
        }
        ++next[job];
    }
    // The loop checks only lines that exist; this catches messages missing at a job's end.
    EXPECT_EQ(next, std::vector<int>(kJobs, kMessages));
}

}  // namespace
}  // namespace vellup
