#include "support/utestsupport.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "common/ustrutil.h"
#include "firebird/uprocess.h"
#include "platform/usystem.h"

namespace vellup::test {

namespace fs = std::filesystem;

TTempDir::TTempDir() {
    static std::atomic<int> counter{0};
    const fs::path base = Utf8Path(platform::TempDirectory());
    for (;;) {
        const fs::path candidate = base / ("vellup_test_" + std::to_string(platform::CurrentProcessId()) + "_" +
                                           std::to_string(counter.fetch_add(1)));
        // create_directory returns false for a name that exists, so a leftover vellup_test_420_0
        // just leads to a try with _1. Other failures throw and end the loop.
        if (fs::create_directory(candidate)) {
            FPath = PathToUtf8(candidate);
            return;
        }
    }
}

TTempDir::~TTempDir() {
    std::error_code ignored;
    // A test may have taken rights away from the folder, which could block the removal. Errors are
    // ignored because a destructor must not throw.
    fs::permissions(Utf8Path(FPath), fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(Utf8Path(FPath), ignored);
}

std::string TTempDir::File(const std::string& name) const {
    return PathToUtf8(Utf8Path(FPath) / Utf8Path(name));
}

// FName must stay declared before FOld, whose initializer reads it.
TScopedEnv::TScopedEnv(std::string name, std::optional<std::string> value)
    : FName(std::move(name)), FOld(platform::GetEnvVar(FName)) {
#ifdef _WIN32
    _putenv_s(FName.c_str(), value ? value->c_str() : "");
#else
    if (value) {
        setenv(FName.c_str(), value->c_str(), 1);
    } else {
        unsetenv(FName.c_str());
    }
#endif
}

TScopedEnv::~TScopedEnv() {
#ifdef _WIN32
    _putenv_s(FName.c_str(), FOld ? FOld->c_str() : "");
#else
    if (FOld) {
        setenv(FName.c_str(), FOld->c_str(), 1);
    } else {
        unsetenv(FName.c_str());
    }
#endif
}

std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(Utf8Path(path), std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(Utf8Path(path), std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot create " + path);
    out << bytes;
}

std::string Crlf(const std::string& text) {
    std::string result;
    for (const char c : text) {
        if (c == '\n') result += '\r';
        result += c;
    }
    return result;
}

std::string TestToolPath() {
    return VELLUP_TESTTOOL;
}

bool WaitForFile(const std::string& path, const std::function<bool()>& giveUp) {
    const fs::path file = Utf8Path(path);
    for (;;) {
        std::error_code ignored;
        if (fs::exists(file, ignored)) return true;
        // The file may appear between the first look and the end of the process, so it is looked
        // for once more.
        if (giveUp()) return fs::exists(file, ignored);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

}  // namespace vellup::test
