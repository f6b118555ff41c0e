/*
 * Turns the progress of a backup and restore into the texts shown while it runs and when it ends,
 * and measures its speed. TRateMeter takes timed readings of a running count and gives the rate
 * over roughly the last minute, or nothing while it has too little to go on. The status text joins
 * the bytes, the total, the rate, the time left and the time elapsed, leaving out what is not
 * known. Readings must be added in time order, and Reset separates one measurement from the next.
 */
#include "engine/uprogress.h"

#include <cmath>

#include "common/ustrutil.h"
#include "engine/umigrator.h"

namespace vellup {

namespace {

using namespace std::chrono_literals;

constexpr double kMegabyte = 1e6;
constexpr double kGigabyte = 1e9;
constexpr auto kRateWindow = 60s;
constexpr auto kRateMinimumSpan = 2s;
constexpr auto kReadingSpacing = 250ms;
constexpr const char kTitle[] = "Backup/restauração: ";

// One decimal with a comma below 100, a whole number from there on; built
// from integers, as the C library's own formatting follows whatever locale
// the program has set.
bool WholeAmount(double value) {
    // Rounds before comparing, so 99.96 counts as 1000 tenths and prints as "100", not "100,0".
    return std::llround(value * 10.0) >= 1000;
}

std::string Amount(double value, bool whole) {
    if (whole) return std::to_string(std::llround(value));
    const long long tenths = std::llround(value * 10.0);
    return std::to_string(tenths / 10) + "," + std::to_string(tenths % 10);
}

std::string Amount(double value) {
    return Amount(value, WholeAmount(value));
}

// The unit both sides of "x de y" are written in: that of the larger.
double UnitOf(std::uint64_t bytes) {
    return static_cast<double>(bytes) >= kGigabyte ? kGigabyte : kMegabyte;
}

std::string UnitName(double unit) {
    return unit == kGigabyte ? "GB" : "MB";
}

// An expected size of 0 means no total. Once the bytes pass the total it is dropped too, which
// keeps the unsigned subtraction for the time left from wrapping.
bool WithinTotal(const TTransferProgress& progress) {
    return progress.Expected > 0 && progress.Bytes <= progress.Expected;
}

std::string StatusText(const TTransferProgress& progress, double elapsedSeconds, bool compact) {
    std::string text = kTitle;
    if (progress.Finished) {
        text += FormatBytes(progress.Bytes) + ", concluindo a restauração";
    } else {
        if (WithinTotal(progress)) {
            // Both sides in the unit and the precision of the total.
            const double unit = UnitOf(progress.Expected);
            const double expected = static_cast<double>(progress.Expected) / unit;
            // The total decides for both sides: 3.4 GB of an estimated 250 GB reads "3 de ~250
            // GB", and 0.5 of 12 GB reads "0,5 de ~12,0 GB".
            const bool whole = WholeAmount(expected);
            text += Amount(static_cast<double>(progress.Bytes) / unit, whole) + (compact ? "/" : " de ") +
                    (progress.ExpectedExact ? "" : "~") + Amount(expected, whole) + " " + UnitName(unit);
        } else {
            text += FormatBytes(progress.Bytes);
        }
        if (progress.BytesPerSecond) {
            const double rate = *progress.BytesPerSecond;
            text += ", " + FormatRate(rate);
            if (WithinTotal(progress) && rate > 0) {
                const double left = static_cast<double>(progress.Expected - progress.Bytes) / rate;
                const std::string time = FormatTimeLeft(left);
                // Must round as FormatTimeLeft does: under 30 seconds it answers "menos de 1 min",
                // which takes no "about" before it.
                if (std::llround(left / 60.0) < 1) {
                    text += ", faltam " + time;
                } else {
                    text += (compact ? ", faltam ~" : ", faltam cerca de ") + time;
                }
            }
        }
    }
    return text + " - " + FormatDuration(elapsedSeconds);
}

}  // namespace

std::optional<double> TransferFraction(const TTransferProgress& progress) {
    if (progress.Finished) return 1.0;
    if (!WithinTotal(progress)) return std::nullopt;
    return static_cast<double>(progress.Bytes) / static_cast<double>(progress.Expected);
}

std::string TransferStatusText(const TTransferProgress& progress, double elapsedSeconds) {
    return StatusText(progress, elapsedSeconds, false);
}

// The compact form is the last resort and is not cut, so it can still exceed maxWidth.
std::string TransferStatusText(const TTransferProgress& progress, double elapsedSeconds, std::size_t maxWidth) {
    std::string text = StatusText(progress, elapsedSeconds, false);
    if (CodePointCount(text) <= maxWidth) return text;
    return StatusText(progress, elapsedSeconds, true);
}

std::string FormatBytes(std::uint64_t bytes) {
    const double unit = UnitOf(bytes);
    return Amount(static_cast<double>(bytes) / unit) + " " + UnitName(unit);
}

std::string FormatRate(double bytesPerSecond) {
    const double megabytes = bytesPerSecond / kMegabyte;
    // Decimals stop at 10 here, not at 100 as in Amount: 9.96 MB/s rounds to 100 tenths and prints
    // "10 MB/s".
    if (std::llround(megabytes * 10.0) < 100) return Amount(megabytes) + " MB/s";
    return std::to_string(std::llround(megabytes)) + " MB/s";
}

std::string FormatTimeLeft(double seconds) {
    // Rounding to minutes comes before the split into hours, so 3599 seconds gives "1 h", not "60
    // min".
    const long long minutes = std::llround(seconds / 60.0);
    if (minutes < 1) return "menos de 1 min";
    if (minutes < 60) return std::to_string(minutes) + " min";
    const std::string hours = std::to_string(minutes / 60) + " h";
    return minutes % 60 == 0 ? hours : hours + " " + std::to_string(minutes % 60) + " min";
}

std::string TransferSummaryText(const std::string& databaseName, std::uint64_t bytes, double seconds) {
    const double rate = seconds > 0 ? static_cast<double>(bytes) / seconds : 0.0;
    return FormatText("%s: %s em %s (%s)",
                      {databaseName, FormatBytes(bytes), FormatDuration(seconds), FormatRate(rate)});
}

void TRateMeter::Reset() {
    FReadings.clear();
}

void TRateMeter::Add(TClock::time_point when, std::uint64_t count) {
    // The newest reading is overwritten until it lies 250 ms past the one before it, which bounds
    // the queue however often this is called. With readings at 0 and 100 ms, one at 200 replaces
    // the second and one at 300 is appended.
    if (FReadings.size() >= 2 && when - FReadings[FReadings.size() - 2].When < kReadingSpacing) {
        FReadings.back() = {when, count};
    } else {
        FReadings.push_back({when, count});
    }
    // The oldest reading kept is the last one at or before the window's start.
    while (FReadings.size() > 2 && when - FReadings[1].When >= kRateWindow) FReadings.pop_front();
}

std::optional<double> TRateMeter::PerSecond() const {
    if (FReadings.size() < 2) return std::nullopt;
    const TReading& first = FReadings.front();
    const TReading& last = FReadings.back();
    const auto span = last.When - first.When;
    if (span < kRateMinimumSpan) return std::nullopt;
    const double seconds = std::chrono::duration<double>(span).count();
    // A count that went down yields a rate of 0, as the unsigned difference would wrap to a huge
    // number.
    const double grown = last.Count >= first.Count ? static_cast<double>(last.Count - first.Count) : 0.0;
    return grown / seconds;
}

}  // namespace vellup
