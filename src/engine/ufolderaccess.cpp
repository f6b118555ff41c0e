#include "engine/ufolderaccess.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "common/ustrutil.h"
#include "platform/usystem.h"

namespace vellup {

namespace fs = std::filesystem;

namespace {

// A name no user file has and no other probe of this process uses at the same time.
std::string ProbeName() {
    static std::atomic<unsigned> counter{0};
    const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
    return FormatText(".vellup-teste-de-gravacao-%s-%s-%s.tmp",
                      {std::to_string(platform::CurrentProcessId()), std::to_string(counter++), std::to_string(ticks)});
}

// The usual reasons in the user's language; the system's words otherwise.
std::string CreateFailureText(int code) {
    switch (static_cast<std::errc>(code)) {
        case std::errc::permission_denied:
        case std::errc::operation_not_permitted:
            return "sem permissão para criar arquivos";
        case std::errc::read_only_file_system:
            return "sistema de arquivos somente leitura";
        case std::errc::no_space_on_device:
            return "disco cheio";
        default:
            return code != 0 ? std::generic_category().message(code) : std::string("não é possível criar arquivos");
    }
}

}  // namespace

std::string FolderWriteProblem(const std::string& folder) {
    const fs::path probe = Utf8Path(folder.empty() ? std::string(".") : folder) / Utf8Path(ProbeName());
    std::error_code error;
    if (fs::exists(probe, error)) return {};  // cannot happen; never touch a file that is not ours
    errno = 0;
    std::ofstream out(probe, std::ios::binary);
    const int code = errno;
    if (!out) return CreateFailureText(code);
    out.close();
    fs::remove(probe, error);
    return {};
}

std::string OutputFolderProblem(const std::string& output) {
    fs::path folder = Utf8Path(output).parent_path();
    if (folder.empty()) folder = ".";
    fs::path existing = folder;
    for (;;) {
        std::error_code error;
        const fs::file_status status = fs::status(existing, error);
        if (status.type() != fs::file_type::not_found && status.type() != fs::file_type::none) {
            if (!fs::is_directory(status)) {
                return FormatText("A pasta do arquivo de saída não pode ser criada: %s é um arquivo, não uma pasta.",
                                  {PathToUtf8(existing)});
            }
            break;
        }
        if (!existing.has_parent_path() || existing.parent_path() == existing) return {};
        existing = existing.parent_path();
    }
    const std::string problem = FolderWriteProblem(PathToUtf8(existing));
    if (problem.empty()) return {};
    return FormatText("A pasta do arquivo de saída não permite gravação: %s (%s)", {PathToUtf8(existing), problem});
}

}  // namespace vellup
