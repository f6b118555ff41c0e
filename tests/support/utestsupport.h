#pragma once

#include <functional>
#include <optional>
#include <string>

namespace vellup::test {

// A fresh folder under the system's temporary folder, removed with everything
// in it when the object goes away.
class TTempDir {
public:
    TTempDir();
    ~TTempDir();
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;

    const std::string& Path() const { return FPath; }
    // Path() joined with a name.
    std::string File(const std::string& name) const;

private:
    std::string FPath;
};

// Sets (or, with nothing, removes) an environment variable for the life of
// the object and puts the old value back afterwards.
class TScopedEnv {
public:
    TScopedEnv(std::string name, std::optional<std::string> value);
    ~TScopedEnv();
    TScopedEnv(const TScopedEnv&) = delete;
    TScopedEnv& operator=(const TScopedEnv&) = delete;

private:
    std::string FName;
    std::optional<std::string> FOld;
};

std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);

// The text with every LF turned into CR LF, for expected file contents.
std::string Crlf(const std::string& text);

// Full path of the helper program vellup_testtool.
std::string TestToolPath();

// Waits for the sign another process gives by creating a file: true once the
// file exists, false when giveUp() says so first (the process ended without it).
bool WaitForFile(const std::string& path, const std::function<bool()>& giveUp);


}  // namespace vellup::test
