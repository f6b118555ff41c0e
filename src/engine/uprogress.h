#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>

// The progress of the long step, the stream of the backup into the restore,
// and its texts, shared by the window and the command line. Sizes use
// decimal units: 1 MB = 10^6 bytes, 1 GB = 10^9 bytes; numbers carry a
// decimal comma whatever the system's regional settings, as every text of
// the program is Brazilian Portuguese.
namespace vellup {

// Where the stream's bytes are read from while its tools run. Both functions
// are called from the thread that follows the run, never from the one that
// runs the tools.
struct TTransferSource {
    // Bytes of the stream so far; nothing when this system cannot tell.
    std::function<std::optional<std::uint64_t>()> Bytes;
    // Every byte has gone through: the tools are finishing their work.
    std::function<bool()> Finished;
    // The size the stream should reach; 0 when unknown.
    std::uint64_t Expected = 0;
    // Expected is the stream's own size (a backup file), not an estimate
    // from the size of the database it is made from.
    bool ExpectedExact = false;
};

// The stream at one moment, as the front ends show it.
struct TTransferProgress {
    bool Active = false;  // the stream is under way and its bytes can be measured
    std::uint64_t Bytes = 0;
    std::uint64_t Expected = 0;
    bool ExpectedExact = false;
    bool Finished = false;
    // Over the last minute or so; nothing in the first seconds.
    std::optional<double> BytesPerSecond;
};

// The share of the expected total reached, from 0 to 1, and 1 once every
// byte has gone through. Nothing when there is no total, or the stream has
// passed it: an estimate that proved wrong is not shown as a percentage.
std::optional<double> TransferFraction(const TTransferProgress& progress);

// The status line of the step, with the run's elapsed time:
//   "Backup/restauração: 12,3 de ~40,0 GB, 85 MB/s, faltam cerca de 9 min - 00:03:12"
// "~" marks an estimated total; without a total, or past it, only the bytes
// and the speed; no speed before a few seconds of measuring.
std::string TransferStatusText(const TTransferProgress& progress, double elapsedSeconds);
// The same facts in at most maxWidth code points where they fit:
//   "Backup/restauração: 12,3/~40,0 GB, 85 MB/s, faltam ~9 min - 00:03:12"
std::string TransferStatusText(const TTransferProgress& progress, double elapsedSeconds, std::size_t maxWidth);

// MB below 1 GB, GB from there on; one decimal below 100 ("85,3 MB",
// "39,8 GB"), whole numbers from 100 on ("350 MB").
std::string FormatBytes(std::uint64_t bytes);
// "85 MB/s"; one decimal below 10 MB/s ("8,5 MB/s").
std::string FormatRate(double bytesPerSecond);
// "9 min", "2 h 15 min", "3 h"; "menos de 1 min" below half a minute.
std::string FormatTimeLeft(double seconds);
// The log line at the end of the stream: "LOJA_fb5.fdb: 39,8 GB em 00:07:48 (85 MB/s)".
std::string TransferSummaryText(const std::string& databaseName, std::uint64_t bytes, double seconds);

// The speed of a growing count over the last minute or so: recent enough to
// follow a stream that slows down or speeds up, long enough to be calm.
class TRateMeter {
public:
    using TClock = std::chrono::steady_clock;

    void Reset();
    // Adds a reading. Readings are kept a quarter of a second apart at least,
    // so a minute costs a few hundred entries however often they come.
    void Add(TClock::time_point when, std::uint64_t count);
    // Nothing until the readings span two seconds.
    std::optional<double> PerSecond() const;

private:
    struct TReading {
        TClock::time_point When;
        std::uint64_t Count;
    };
    std::deque<TReading> FReadings;
};

}  // namespace vellup
