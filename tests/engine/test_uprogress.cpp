#include "engine/uprogress.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "common/ustrutil.h"

namespace vellup {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kGB = 1000000000ull;
constexpr std::uint64_t kMB = 1000000ull;

TTransferProgress Stream(std::uint64_t bytes, std::uint64_t expected, std::optional<double> rate, bool exact = false,
                         bool finished = false) {
    TTransferProgress progress;
    progress.Active = true;
    progress.Bytes = bytes;
    progress.Expected = expected;
    progress.ExpectedExact = exact;
    progress.Finished = finished;
    progress.BytesPerSecond = rate;
    return progress;
}

struct TStatusCase {
    const char* Name;
    TTransferProgress Progress;
    double Elapsed;
    const char* Window;    // the full status line
    const char* Terminal;  // what the command line's 79 columns get
    std::optional<double> Fraction;
};

TEST(TransferStatusText, ShowsBytesTotalSpeedAndTimeLeftAsFarAsTheyAreKnown) {
    const TStatusCase cases[] = {
        {"before any byte", Stream(0, 40 * kGB, std::nullopt), 2, "Backup/restauração: 0,0 de ~40,0 GB - 00:00:02",
         "Backup/restauração: 0,0 de ~40,0 GB - 00:00:02", 0.0},
        {"mid-way: 79 columns exactly", Stream(12300 * kMB, 40 * kGB, 85e6), 192,
         "Backup/restauração: 12,3 de ~40,0 GB, 85 MB/s, faltam cerca de 5 min - 00:03:12",
         "Backup/restauração: 12,3 de ~40,0 GB, 85 MB/s, faltam cerca de 5 min - 00:03:12", 0.3075},
        {"mid-way, one column more", Stream(12300 * kMB, 40 * kGB, 8.5e6), 192,
         "Backup/restauração: 12,3 de ~40,0 GB, 8,5 MB/s, faltam cerca de 54 min - 00:03:12",
         "Backup/restauração: 12,3/~40,0 GB, 8,5 MB/s, faltam ~54 min - 00:03:12", 0.3075},
        {"hours and minutes left, slow", Stream(2 * kGB, 40 * kGB, 4.2e6), 600,
         "Backup/restauração: 2,0 de ~40,0 GB, 4,2 MB/s, faltam cerca de 2 h 31 min - 00:10:00",
         "Backup/restauração: 2,0/~40,0 GB, 4,2 MB/s, faltam ~2 h 31 min - 00:10:00", 0.05},
        {"whole hours", Stream(4 * kGB, 40 * kGB, 10e6), 400,
         "Backup/restauração: 4,0 de ~40,0 GB, 10 MB/s, faltam cerca de 1 h - 00:06:40",
         "Backup/restauração: 4,0 de ~40,0 GB, 10 MB/s, faltam cerca de 1 h - 00:06:40", 0.1},
        {"seconds left", Stream(39990 * kMB, 40 * kGB, 85e6), 470,
         "Backup/restauração: 40,0 de ~40,0 GB, 85 MB/s, faltam menos de 1 min - 00:07:50",
         "Backup/restauração: 40,0 de ~40,0 GB, 85 MB/s, faltam menos de 1 min - 00:07:50", 0.99975},
        {"past the estimate: no total, no time left", Stream(41200 * kMB, 40 * kGB, 85e6), 500,
         "Backup/restauração: 41,2 GB, 85 MB/s - 00:08:20", "Backup/restauração: 41,2 GB, 85 MB/s - 00:08:20",
         std::nullopt},
        {"a .fbk: exact total", Stream(15500 * 1000, 350 * kMB, 1e6, true), 3,
         "Backup/restauração: 16 de 350 MB, 1,0 MB/s, faltam cerca de 6 min - 00:00:03",
         "Backup/restauração: 16 de 350 MB, 1,0 MB/s, faltam cerca de 6 min - 00:00:03", 15.5 / 350.0},
        {"small: tenths of a MB", Stream(12340 * 1000, 85 * kMB, 2e6, true), 7,
         "Backup/restauração: 12,3 de 85,0 MB, 2,0 MB/s, faltam cerca de 1 min - 00:00:07",
         "Backup/restauração: 12,3 de 85,0 MB, 2,0 MB/s, faltam cerca de 1 min - 00:00:07", 12.34 / 85.0},
        {"no total known", Stream(734 * kMB, 0, 12.25e6), 60, "Backup/restauração: 734 MB, 12 MB/s - 00:01:00",
         "Backup/restauração: 734 MB, 12 MB/s - 00:01:00", std::nullopt},
        {"stalled: speed without time left", Stream(3 * kGB, 40 * kGB, 0.0), 60,
         "Backup/restauração: 3,0 de ~40,0 GB, 0,0 MB/s - 00:01:00",
         "Backup/restauração: 3,0 de ~40,0 GB, 0,0 MB/s - 00:01:00", 0.075},
        {"every byte through, restore finishing", Stream(39800 * kMB, 40 * kGB, 1e6, false, true), 468,
         "Backup/restauração: 39,8 GB, concluindo a restauração - 00:07:48",
         "Backup/restauração: 39,8 GB, concluindo a restauração - 00:07:48", 1.0},
        {"a day and more", Stream(900 * kGB, 1000 * kGB, 9.5e6), 90000,
         "Backup/restauração: 900 de ~1000 GB, 9,5 MB/s, faltam cerca de 2 h 55 min - 1d 01:00:00",
         "Backup/restauração: 900/~1000 GB, 9,5 MB/s, faltam ~2 h 55 min - 1d 01:00:00", 0.9},
    };
    for (const TStatusCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(TransferStatusText(c.Progress, c.Elapsed), c.Window);
        const std::string terminal = TransferStatusText(c.Progress, c.Elapsed, 79);
        EXPECT_EQ(terminal, c.Terminal);
        EXPECT_LE(CodePointCount(terminal), 79u);
        const std::optional<double> fraction = TransferFraction(c.Progress);
        ASSERT_EQ(fraction.has_value(), c.Fraction.has_value());
        if (fraction) {
            EXPECT_NEAR(*fraction, *c.Fraction, 1e-9);
        }
    }
}

TEST(TransferTexts, DecimalUnitsWithADecimalComma) {
    EXPECT_EQ(FormatBytes(0), "0,0 MB");
    EXPECT_EQ(FormatBytes(99949999), "99,9 MB");
    EXPECT_EQ(FormatBytes(99950000), "100 MB");
    EXPECT_EQ(FormatBytes(999499999), "999 MB");
    EXPECT_EQ(FormatBytes(999500000), "1000 MB");
    EXPECT_EQ(FormatBytes(kGB), "1,0 GB");
    EXPECT_EQ(FormatBytes(39849999999ull), "39,8 GB");
    EXPECT_EQ(FormatRate(85.4e6), "85 MB/s");
    EXPECT_EQ(FormatRate(9.94e6), "9,9 MB/s");
    EXPECT_EQ(FormatRate(9.96e6), "10 MB/s");
    EXPECT_EQ(FormatRate(0.04e6), "0,0 MB/s");
    EXPECT_EQ(FormatTimeLeft(29), "menos de 1 min");
    EXPECT_EQ(FormatTimeLeft(30), "1 min");
    EXPECT_EQ(FormatTimeLeft(59 * 60 + 29), "59 min");
    EXPECT_EQ(FormatTimeLeft(59 * 60 + 30), "1 h");
    EXPECT_EQ(FormatTimeLeft(4 * 3600 + 5 * 60), "4 h 5 min");
    EXPECT_EQ(TransferSummaryText("LOJA_fb5.fdb", 39800 * kMB, 468), "LOJA_fb5.fdb: 39,8 GB em 00:07:48 (85 MB/s)");
    EXPECT_EQ(TransferSummaryText("A.fdb", 5 * kMB, 0), "A.fdb: 5,0 MB em 00:00:00 (0,0 MB/s)");
}

TEST(TRateMeter, MeasuresTheLastMinuteNotTheWholeStream) {
    TRateMeter meter;
    const auto start = TRateMeter::TClock::now();
    EXPECT_FALSE(meter.PerSecond());
    meter.Add(start, 0);
    meter.Add(start + 1s, 100 * kMB);
    EXPECT_FALSE(meter.PerSecond()) << "a second is too short to tell";
    // Five minutes at 100 MB/s, read every 100 ms, then two minutes at 10 MB/s.
    std::uint64_t bytes = 100 * kMB;
    auto when = start + 1s;
    for (int i = 0; i < 3000; ++i) {
        when += 100ms;
        bytes += 10 * kMB;
        meter.Add(when, bytes);
    }
    ASSERT_TRUE(meter.PerSecond());
    EXPECT_NEAR(*meter.PerSecond(), 100e6, 1e6);
    for (int i = 0; i < 1200; ++i) {
        when += 100ms;
        bytes += kMB;
        meter.Add(when, bytes);
    }
    EXPECT_NEAR(*meter.PerSecond(), 10e6, 0.5e6) << "the speed since the start would be about 74 MB/s";

    meter.Reset();
    EXPECT_FALSE(meter.PerSecond());
}

}  // namespace
}  // namespace vellup
