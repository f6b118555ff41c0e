#include "config/ulog.h"

#include <gtest/gtest.h>

#include <ctime>
#include <thread>
#include <vector>

#include "common/ustrutil.h"
#include "engine/umigrator.h"
#include "support/utestsupport.h"

namespace vellup {
namespace {

using test::ReadFileBytes;
using test::TTempDir;

std::chrono::system_clock::time_point LocalMoment(int year, int month, int day, int hour, int minute, int second,
                                                  int millis) {
    std::tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    parts.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&parts)) + std::chrono::milliseconds(millis);
}

TEST(FormatLogLine, StampLevelWordAndMessage) {
    const auto moment = LocalMoment(2026, 3, 7, 14, 5, 9, 42);
    struct Case {
        TLogLevel level;
        const char* expected;
    };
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

TEST(TMigLog, MissingFolderStillServesTheWindow) {
    TTempDir dir;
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
    for (int i = 0; i < 200; ++i) taken += log.TakePending();
    writer.join();
    taken += log.TakePending();

    const TStringList lines = SplitLines(taken);
    ASSERT_EQ(lines.size(), static_cast<size_t>(kLines));
    for (int i = 0; i < kLines; ++i) ASSERT_EQ(lines[i].substr(32), std::to_string(i));
    EXPECT_EQ(ReadFileBytes(dir.File("migra.log")), taken);
}

}  // namespace
}  // namespace vellup
