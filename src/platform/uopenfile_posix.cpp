/*
 * On Linux, finds how far a process has read a file by walking its descriptors under /proc,
 * keeping those that lead to the wanted file and taking the largest offset from their fdinfo
 * entries. On other systems the same functions answer that nothing can be seen.
 */
#include "platform/uopenfile.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace vellup::platform {

#ifdef __linux__

namespace {

// The "pos:" line of /proc/<pid>/fdinfo/<fd>.
std::optional<std::uint64_t> DescriptorPosition(const std::string& fdInfoPath) {
    std::ifstream info(fdInfoPath);
    std::string line;
    while (std::getline(info, line)) {
        if (line.rfind("pos:", 0) != 0) continue;
        // The 4 skips "pos:", and strtoull passes over the blank after it: "pos:", a tab and
        // "4096" give 4096.
        return std::strtoull(line.c_str() + 4, nullptr, 10);
    }
    return std::nullopt;
}

}  // namespace

bool CanSeeOpenFilePositions() {
    return true;
}

std::optional<std::uint64_t> OpenFilePosition(int processId, const std::string& path) {
    struct stat wanted {};
    if (processId <= 0 || stat(path.c_str(), &wanted) != 0) return std::nullopt;
    const std::string process = "/proc/" + std::to_string(processId);
    DIR* dir = opendir((process + "/fd").c_str());
    if (dir == nullptr) return std::nullopt;
    std::optional<std::uint64_t> furthest;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        // The descriptor is compared by the file it leads to, not by the name
        // it shows: a tool running under another root shows another name.
        struct stat open {};
        // A descriptor may be closed between readdir and this call; it is skipped and the search
        // goes on.
        if (stat((process + "/fd/" + entry->d_name).c_str(), &open) != 0) continue;
        // An inode number is unique only within its device, so both must match.
        if (open.st_dev != wanted.st_dev || open.st_ino != wanted.st_ino) continue;
        const auto position = DescriptorPosition(process + "/fdinfo/" + entry->d_name);
        // Offsets 100 and 5000 give 5000. An offset of 0 counts as a position too.
        if (position && (!furthest || *position > *furthest)) furthest = position;
    }
    closedir(dir);
    return furthest;
}

#else

bool CanSeeOpenFilePositions() {
    return false;
}

std::optional<std::uint64_t> OpenFilePosition(int, const std::string&) {
    return std::nullopt;
}

#endif

}  // namespace vellup::platform
