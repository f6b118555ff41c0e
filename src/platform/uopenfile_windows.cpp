#include "platform/uopenfile.h"

namespace vellup::platform {

// Windows keeps another process's file position behind its handle, which
// only that process's handle table leads to; the read counters it offers
// (GetProcessIoCounters) count every read of the tool, database pages
// included, and would overstate the progress.
bool CanSeeOpenFilePositions() {
    return false;
}

std::optional<std::uint64_t> OpenFilePosition(int, const std::string&) {
    return std::nullopt;
}

}  // namespace vellup::platform
