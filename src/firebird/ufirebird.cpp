#include "firebird/ufirebird.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <optional>

#include "common/ustrutil.h"
#include "config/uconfig.h"
#include "platform/usystem.h"

namespace vellup {

namespace fs = std::filesystem;

namespace {

constexpr const char* kRequiredTools[] = {"gbak", "gfix", "gstat", "isql"};

// A whole text read as a decimal integer; nothing for anything else.
std::optional<long long> ParseDecimal(std::string_view text) {
    long long value = 0;
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    if (begin != end && *begin == '+') ++begin;
    const auto [ptr, ec] = std::from_chars(begin, end, value);
    if (ec != std::errc() || ptr != end || begin == end) return std::nullopt;
    return value;
}

}  // namespace

std::string IncludeTrailingPathDelimiter(const std::string& folder) {
    if (!folder.empty() && IsPathDelimiter(folder.back())) return folder;
    return folder + static_cast<char>(fs::path::preferred_separator);
}

TFirebirdInstall::TFirebirdInstall(const std::string& baseFolder, const std::string& versionKey)
    : Version(versionKey),
      RootDir(IncludeTrailingPathDelimiter(baseFolder) + "FB" + static_cast<char>(fs::path::preferred_separator) +
              versionKey + "W"),
      ParallelWorkers(ParallelWorkersFor(versionKey)) {
    // The 2.x layout keeps its tools in a "bin" subfolder; later versions in the folder itself.
    const auto number = ParseDecimal(versionKey);
    BinDir = (number && *number < 30) ? IncludeTrailingPathDelimiter(RootDir) + "bin" : RootDir;
}

std::string TFirebirdInstall::ToolPath(const std::string& name) const {
    return IncludeTrailingPathDelimiter(BinDir) + name + std::string(platform::ExecutableSuffix());
}

std::string TFirebirdInstall::VersionText() const {
    if (Version.empty()) return Version;
    return Version.substr(0, 1) + "." + Version.substr(1);
}

std::string TFirebirdInstall::MissingTools() const {
    TStringList missing;
    for (const char* tool : kRequiredTools) {
        if (!FileExists(ToolPath(tool))) missing.emplace_back(tool);
    }
    return JoinStrings(missing, ", ");
}

std::string TFirebirdInstall::ConfigFile() const {
    return IncludeTrailingPathDelimiter(RootDir) + "firebird.conf";
}

bool LocateFirebird(const std::string& baseFolder, const std::string& targetKey,
                    std::unique_ptr<TFirebirdInstall>& source, std::unique_ptr<TFirebirdInstall>& target) {
    source.reset();
    target.reset();
    const std::string base = IncludeTrailingPathDelimiter(baseFolder);
    if (!DirectoryExists(base + "FB")) {
        throw EConfigError(FormatText("Binários do Firebird não encontrados: a pasta %sFB não existe", {base}));
    }
    source = std::make_unique<TFirebirdInstall>(baseFolder, "25");
    target = std::make_unique<TFirebirdInstall>(baseFolder, targetKey);
    for (const TFirebirdInstall* install : {source.get(), target.get()}) {
        const std::string missing = install->MissingTools();
        if (!missing.empty()) {
            throw EConfigError(
                FormatText("Firebird %s: %s não encontrado em %s", {install->Version, missing, install->BinDir}));
        }
    }
    return true;
}

int CpuCount() {
    const auto variable = platform::GetEnvVar("NUMBER_OF_PROCESSORS");
    if (!variable) return platform::SystemProcessorCount();
    const auto value = ParseDecimal(*variable);
    if (!value || *value < 1) return 2;
    return static_cast<int>(std::min<long long>(*value, 1 << 20));
}

namespace {

// A count of workers a firebird.conf sets; 1 when it does not.
int32_t ReadWorkersSetting(const std::string& configFile, std::string_view key) {
    std::ifstream in(Utf8Path(configFile), std::ios::binary);
    if (!in) return 1;
    int32_t result = 1;
    std::string line;
    while (std::getline(in, line)) {
        // "#" starts a comment, also after an entry.
        const size_t hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        const size_t equals = line.find('=');
        if (equals == std::string::npos || !SameText(Trim(line.substr(0, equals)), key)) continue;
        const auto value = ParseDecimal(Trim(line.substr(equals + 1)));
        // With several entries the last one counts.
        result = (value && *value >= 1) ? static_cast<int32_t>(std::min<long long>(*value, 1 << 20)) : 1;
    }
    return in.bad() ? 1 : result;
}

}  // namespace

int32_t ReadMaxParallelWorkers(const std::string& configFile) {
    return ReadWorkersSetting(configFile, "MaxParallelWorkers");
}

int32_t ReadParallelWorkers(const std::string& configFile) {
    return std::min(ReadWorkersSetting(configFile, "ParallelWorkers"), ReadMaxParallelWorkers(configFile));
}

int32_t ParallelWorkersFor(const std::string& versionKey) {
    if (versionKey.empty() || versionKey[0] != '5') return 1;
    return std::clamp(CpuCount() / 2, 1, 12);
}

int32_t ParallelWorkersPerJob(int processors, int jobs) {
    return std::max(1, processors / std::max(1, jobs));
}

}  // namespace vellup
