#include "config/ulog.h"

#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "common/ustrutil.h"
#include "platform/usystem.h"

namespace vellup {

std::string_view LogLevelWord(TLogLevel level) {
    switch (level) {
        case TLogLevel::llDebug:
            return "DEBUG  ";
        case TLogLevel::llInfo:
            return "INFO   ";
        case TLogLevel::llWarning:
            return "WARNING";
        case TLogLevel::llError:
            return "ERROR  ";
    }
    return "INFO   ";
}

std::string FormatLogLine(TLogLevel level, std::string_view message, std::chrono::system_clock::time_point moment) {
    using namespace std::chrono;
    const auto sinceEpoch = moment.time_since_epoch();
    // floor rounds down even before the epoch, keeping the milliseconds in 0 to 999: -0.25 s
    // becomes -1 s and 750 ms.
    const auto wholeSeconds = floor<seconds>(sinceEpoch);
    const auto millis = duration_cast<milliseconds>(sinceEpoch - wholeSeconds).count();
    const std::tm parts = platform::LocalTime(static_cast<std::time_t>(wholeSeconds.count()));
    char stamp[96];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d,%03d ", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, static_cast<int>(millis));
    std::string line = stamp;
    line += LogLevelWord(level);
    line += ' ';
    line += message;
    return line;
}

TMigLog::TMigLog(const std::string& fileName, bool debug) : FDebug(debug) {
    // The log is made anew at every run: a link in its place is removed, not written through.
    namespace fs = std::filesystem;
    std::error_code error;
    if (fs::is_symlink(fs::symlink_status(Utf8Path(fileName), error))) fs::remove(Utf8Path(fileName), error);
    auto stream = std::make_unique<std::ofstream>(Utf8Path(fileName), std::ios::binary | std::ios::trunc);
    if (stream->is_open()) FStream = std::move(stream);
}

TMigLog::TMigLog(TMigLog& target, const std::string& name)
    : FDebug(target.FDebug), FTarget(&target), FPrefix(name + ": ") {}

TMigLog::~TMigLog() = default;

std::string TMigLog::WithPrefix(std::string_view message) const {
    std::string result;
    result.reserve(message.size() + FPrefix.size() * 2);
    // An empty line gets the name without the blank that would trail it.
    const auto addPrefix = [&](std::string_view rest) {
        result += (rest.empty() || rest.front() == '\r' || rest.front() == '\n') ? TrimRight(FPrefix) : FPrefix;
    };
    // With the name "job", "a\nb" becomes "job: a\njob: b". Only the first line is tested for an
    // existing prefix; later ones get it regardless.
    if (!message.starts_with(FPrefix)) addPrefix(message);
    for (std::size_t i = 0; i < message.size(); ++i) {
        result += message[i];
        if (message[i] == '\n') addPrefix(message.substr(i + 1));
    }
    return result;
}

void TMigLog::Write(TLogLevel level, std::string_view message) {
    if (FTarget != nullptr) {
        FTarget->Write(level, WithPrefix(message));
        return;
    }
    const bool forWindow = level != TLogLevel::llDebug;
    if (!forWindow && !FDebug) return;
    std::string line = FormatLogLine(level, message, std::chrono::system_clock::now());
    line += "\r\n";

    // One lock covers buffer and file, so both receive the lines in the same order.
    const std::lock_guard<std::mutex> guard(FLock);
    if (forWindow) FPending += line;
    if (FStream) {
        FStream->write(line.data(), static_cast<std::streamsize>(line.size()));
        FStream->flush();
        if (!*FStream) {
            // Without clearing the error state, every later write would fail at once.
            FStream->clear();
            throw std::runtime_error("Falha ao gravar no arquivo de log");
        }
    }
}

std::string TMigLog::TakePending() {
    // Called on a view, this takes the shared text of all jobs, not just its own lines.
    if (FTarget != nullptr) return FTarget->TakePending();
    const std::lock_guard<std::mutex> guard(FLock);
    std::string result;
    // Swapping under the lock hands each line out once and leaves the buffer empty.
    result.swap(FPending);
    return result;
}

}  // namespace vellup
