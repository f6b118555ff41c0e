#pragma once

#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace vellup {

enum class TLogLevel { llDebug, llInfo, llWarning, llError };

// The level's fixed seven-character word as it stands in a line.
std::string_view LogLevelWord(TLogLevel level);

// "yyyy-mm-dd hh:nn:ss,zzz LEVEL   message" in local time, without a line end.
std::string FormatLogLine(TLogLevel level, std::string_view message, std::chrono::system_clock::time_point moment);

// The single log of a migration run: every line goes to the file at once and,
// unless it is a debug line, to the pending text the window takes on its timer.
class TMigLog {
public:
    // Creates (or empties) the file. A file that cannot be created is not an
    // error: the log then serves the window only.
    TMigLog(const std::string& fileName, bool debug);
    // A view of another log for one of several jobs writing into it at once:
    // every line of every message goes to target with the job's name in front
    // ("<name>: "), so each line of the shared file tells whose it is. A
    // message that already opens with "<name>: " keeps its first line as it
    // is. target must outlive the view.
    TMigLog(TMigLog& target, const std::string& name);
    ~TMigLog();
    TMigLog(const TMigLog&) = delete;
    TMigLog& operator=(const TMigLog&) = delete;

    // Throws std::runtime_error when the file write fails; the line still
    // reaches the pending text.
    void Write(TLogLevel level, std::string_view message);
    void Debug(std::string_view message) { Write(TLogLevel::llDebug, message); }
    void Info(std::string_view message) { Write(TLogLevel::llInfo, message); }
    void Warning(std::string_view message) { Write(TLogLevel::llWarning, message); }
    void Error(std::string_view message) { Write(TLogLevel::llError, message); }

    // Everything written for the window since the last call, each line ending in CR LF.
    std::string TakePending();

    bool HasFile() const { return FTarget != nullptr ? FTarget->HasFile() : FStream != nullptr; }

private:
    std::string WithPrefix(std::string_view message) const;

    std::mutex FLock;
    std::unique_ptr<std::ofstream> FStream;
    bool FDebug;
    std::string FPending;
    TMigLog* FTarget = nullptr;
    std::string FPrefix;
};

}  // namespace vellup
