#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace vellup {

// One Firebird installation under the base folder: FB/25W/bin for 2.5, FB/50W for 5.0.
class TFirebirdInstall {
public:
    // Builds the folders from the base folder and the two-digit version key; checks nothing on disk.
    TFirebirdInstall(const std::string& baseFolder, const std::string& versionKey);

    std::string Version;
    std::string RootDir;
    std::string BinDir;
    int32_t ParallelWorkers = 1;

    // Full path of a tool's program file ("gbak" -> BinDir/gbak, gbak.exe on Windows).
    std::string ToolPath(const std::string& name) const;
    // "25" -> "2.5".
    std::string VersionText() const;
    // Names of the missing tools joined with ", ", or empty.
    std::string MissingTools() const;
    // The installation's firebird.conf.
    std::string ConfigFile() const;
};

// Finds the 2.5 and the target installation and makes sure every tool is there.
// Raises EConfigError otherwise. Both out parameters may hold an installation
// even when it raised.
bool LocateFirebird(const std::string& baseFolder, const std::string& targetKey,
                    std::unique_ptr<TFirebirdInstall>& source, std::unique_ptr<TFirebirdInstall>& target);

// Processors to plan for: NUMBER_OF_PROCESSORS when set (2 when it is not a
// positive integer), otherwise the count the system reports.
int CpuCount();

// Parallel restore workers for a version key: half the processors, 1 to 12,
// for 5.x; 1 for any other version.
int32_t ParallelWorkersFor(const std::string& versionKey);

// The most parallel restore workers one job may ask for while jobs run at
// once, so that together they do not ask for more than the processors:
// processors / jobs, at least 1.
int32_t ParallelWorkersPerJob(int processors, int jobs);

// The MaxParallelWorkers a firebird.conf sets: the server refuses (or ignores)
// a restore that asks for more workers. 1, the server's default, when the file
// is missing or unreadable or the entry is absent, commented out or not a
// positive number.
int32_t ReadMaxParallelWorkers(const std::string& configFile);
// The ParallelWorkers a firebird.conf sets, at most its MaxParallelWorkers:
// the workers the engine builds indexes with when a restore names none. 1
// likewise when it is not set.
int32_t ReadParallelWorkers(const std::string& configFile);

// The folder with exactly one separator at its end.
std::string IncludeTrailingPathDelimiter(const std::string& folder);

}  // namespace vellup
