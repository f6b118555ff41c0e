// vellup_testtool: a small program the process tests start in place of the
// Firebird tools. It writes, reads, sleeps and exits on command.
//
//   write N [CHUNK]    N pattern bytes to standard output, CHUNK bytes per write (256 KiB)
//   both N             N pattern bytes to standard output and N to error output, interleaved
//   consume            reads standard input to its end, prints "<count> <checksum>"
//   discard [CHUNK]    reads standard input to its end, CHUNK bytes per read (1 MiB), prints "<count>"
//   checksum N         prints what consume prints for the output of "write N"
//   head N             reads at most N bytes of standard input, prints the count, exits
//   cat                copies standard input to standard output
//   sleep MS [O [E [F]]]
//                      writes O to standard output and E to error output, creates the
//                      file F (the sign for a test that both are written), then sleeps
//   exit CODE [O [E]]  writes O to standard output and E to error output, exits with CODE
//   hex O [E]          writes the bytes given in hex to standard output (and error output)
//   args ...           prints every argument as "[arg]" on a line of its own
//   env NAME           prints the variable's value, or "<unset>"
//   cmdline            prints the own command line as the system shows it
//                      (POSIX: /proc/self/cmdline; Windows: GetCommandLineW)
//   fds                prints the open descriptors, comma-separated (POSIX: /proc/self/fd)
//   orphan MS          leaves a grandchild holding the output pipes for MS, prints "parent" and exits
//   signal SIG         raises the signal
//   onterm MS F G      creates F, then sleeps MS; a SIGTERM meanwhile creates G
//                      (its clean-up) and ends the program with code 7
//   ignoreterm MS F    ignores SIGTERM, creates F, then sleeps MS
//   readfile PATH N    reads N bytes of the file, creates PATH.read, waits until
//                      PATH.go exists (the file stays open), exits
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#endif
#include <csignal>

namespace {

constexpr size_t kPatternPeriod = 1048573;  // prime: the pattern never lines up with buffer sizes
constexpr size_t kWriteChunk = 256 * 1024;

#ifdef _WIN32
// Arguments and variables are read in UTF-16 and printed as UTF-8: the ANSI
// forms would lose every character outside the system's code page.
std::string WideToUtf8(const wchar_t* wide) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) return {};
    std::string utf8(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8.data(), size, nullptr, nullptr);
    utf8.pop_back();
    return utf8;
}

std::wstring Utf8ToWide(const char* utf8) {
    const int size = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
    if (size <= 1) return {};
    std::wstring wide(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8, -1, wide.data(), size);
    wide.pop_back();
    return wide;
}

bool GetVariable(const char* name, std::string& value) {
    const wchar_t* wide = _wgetenv(Utf8ToWide(name).c_str());
    if (wide == nullptr) return false;
    value = WideToUtf8(wide);
    return true;
}

long long RawWrite(int fd, const char* data, size_t size) {
    return _write(fd, data, static_cast<unsigned>(size > 1u << 30 ? 1u << 30 : size));
}
long long RawRead(int fd, char* data, size_t size) {
    return _read(fd, data, static_cast<unsigned>(size));
}
int OpenForReading(const char* path) {
    return _wopen(Utf8ToWide(path).c_str(), _O_RDONLY | _O_BINARY);
}
void SetBinary() {
    _setmode(0, _O_BINARY);
    _setmode(1, _O_BINARY);
    _setmode(2, _O_BINARY);
}
#else
long long RawWrite(int fd, const char* data, size_t size) {
    return write(fd, data, size);
}
long long RawRead(int fd, char* data, size_t size) {
    return read(fd, data, size);
}
int OpenForReading(const char* path) {
    return open(path, O_RDONLY | O_CLOEXEC);
}
void SetBinary() {}

bool GetVariable(const char* name, std::string& value) {
    const char* text = std::getenv(name);
    if (text == nullptr) return false;
    value = text;
    return true;
}
#endif

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const long long written = RawWrite(fd, data, size);
        if (written <= 0) return false;
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

bool WriteText(int fd, const std::string& text) {
    return WriteAll(fd, text.data(), text.size());
}

const std::vector<char>& Pattern() {
    static const std::vector<char> pattern = [] {
        std::vector<char> bytes(kPatternPeriod);
        uint32_t state = 2463534242u;
        for (char& byte : bytes) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            byte = static_cast<char>(state >> 24);
        }
        return bytes;
    }();
    return pattern;
}

// FNV-1a over a stream, fed piece by piece.
struct TChecksum {
    uint64_t Count = 0;
    uint64_t Hash = 14695981039346656037ull;
    void Add(const char* data, size_t size) {
        for (size_t i = 0; i < size; ++i) {
            Hash ^= static_cast<unsigned char>(data[i]);
            Hash *= 1099511628211ull;
        }
        Count += size;
    }
    std::string Text() const {
        char text[64];
        std::snprintf(text, sizeof text, "%llu %016llx\n", static_cast<unsigned long long>(Count),
                      static_cast<unsigned long long>(Hash));
        return text;
    }
};

// Calls sink(data, size) with the pattern's first total bytes, in pieces.
template <typename TSink>
bool ForPattern(uint64_t total, size_t chunk, TSink sink) {
    const std::vector<char>& pattern = Pattern();
    size_t offset = 0;
    while (total > 0) {
        size_t size = kPatternPeriod - offset;
        if (size > chunk) size = chunk;
        if (size > total) size = static_cast<size_t>(total);
        if (!sink(pattern.data() + offset, size)) return false;
        offset = (offset + size) % kPatternPeriod;
        total -= size;
    }
    return true;
}

uint64_t Number(const char* text) {
    return std::strtoull(text, nullptr, 10);
}

// Reads standard input to its end (or up to limit bytes), feeding every piece to the checksum.
TChecksum ReadInput(uint64_t limit, bool hash, size_t chunk = 1 << 20) {
    std::vector<char> buffer(chunk > 0 ? chunk : 1);
    TChecksum sum;
    while (sum.Count < limit) {
        size_t wanted = buffer.size();
        if (limit - sum.Count < wanted) wanted = static_cast<size_t>(limit - sum.Count);
        const long long count = RawRead(0, buffer.data(), wanted);
        if (count <= 0) break;
        if (hash) {
            sum.Add(buffer.data(), static_cast<size_t>(count));
        } else {
            sum.Count += static_cast<uint64_t>(count);
        }
    }
    return sum;
}

std::string FromHex(const char* hex) {
    std::string bytes;
    for (size_t i = 0; hex[i] != '\0' && hex[i + 1] != '\0'; i += 2) {
        const char pair[3] = {hex[i], hex[i + 1], '\0'};
        bytes.push_back(static_cast<char>(std::strtoul(pair, nullptr, 16)));
    }
    return bytes;
}

int ListDescriptors() {
#ifdef _WIN32
    WriteText(1, "unsupported\n");
    return 2;
#else
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return 2;
    const int own = dirfd(dir);
    std::vector<int> fds;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const int fd = std::atoi(entry->d_name);
        if (fd != own) fds.push_back(fd);
    }
    closedir(dir);
    std::string text;
    for (size_t i = 0; i < fds.size(); ++i) {
        for (size_t j = i + 1; j < fds.size(); ++j) {
            if (fds[j] < fds[i]) std::swap(fds[i], fds[j]);
        }
        text += (i > 0 ? "," : "") + std::to_string(fds[i]);
    }
    WriteText(1, text + "\n");
    return 0;
#endif
}

int ShowCommandLine() {
#ifdef _WIN32
    WriteText(1, WideToUtf8(GetCommandLineW()) + "\n");
    return 0;
#else
    const int fd = open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 2;
    std::string text;
    char buffer[4096];
    for (long long count; (count = RawRead(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(count));
    close(fd);
    for (char& c : text) {
        if (c == '\0') c = ' ';
    }
    WriteText(1, text + "\n");
    return 0;
#endif
}

int LeaveOrphan([[maybe_unused]] uint64_t ms) {
#ifdef _WIN32
    WriteText(1, "unsupported\n");
    return 2;
#else
    if (fork() == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        _exit(0);
    }
    WriteText(1, "parent\n");
    return 0;
#endif
}

// A file opened by its UTF-8 name ("wb" or "rb").
FILE* OpenFile(const char* path, bool write) {
#ifdef _WIN32
    return _wfopen(Utf8ToWide(path).c_str(), write ? L"wb" : L"rb");
#else
    return std::fopen(path, write ? "wb" : "rb");
#endif
}

// Creates an empty file: a sign another process can wait for.
bool CreateMarker(const char* path) {
    FILE* file = OpenFile(path, true);
    if (file == nullptr) return false;
    return std::fclose(file) == 0;
}

bool FileThere(const char* path) {
    FILE* file = OpenFile(path, false);
    if (file == nullptr) return false;
    std::fclose(file);
    return true;
}

// Reads the first bytes of a file with plain reads (no buffering ahead), so
// that its position is exactly that, and keeps it open until told to end.
int ReadFilePart(const std::string& path, uint64_t count) {
    const int fd = OpenForReading(path.c_str());
    if (fd < 0) return 2;
    std::vector<char> buffer(65536);
    while (count > 0) {
        const size_t wanted = count < buffer.size() ? static_cast<size_t>(count) : buffer.size();
        const long long got = RawRead(fd, buffer.data(), wanted);
        if (got <= 0) return 3;
        count -= static_cast<uint64_t>(got);
    }
    if (!CreateMarker((path + ".read").c_str())) return 4;
    while (!FileThere((path + ".go").c_str())) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return 0;
}

volatile std::sig_atomic_t gTermRequested = 0;

extern "C" void OnTerm(int) {
    gTermRequested = 1;
}

// Sleeps, waking every few milliseconds to see whether SIGTERM came.
int SleepUntilTerm(uint64_t milliseconds, const char* cleanupMarker) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < end) {
        if (gTermRequested != 0) {
            if (cleanupMarker != nullptr) CreateMarker(cleanupMarker);
            return 7;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return 0;
}

int Usage() {
    WriteText(2,
              "usage: vellup_testtool write|both|consume|discard|checksum|head|cat|sleep|exit|hex|args|env|cmdline|"
              "fds|orphan|signal|onterm|ignoreterm|readfile ...\n");
    return 64;
}

int Main(int argc, char** argv) {
    SetBinary();
    if (argc < 2) return Usage();
    const std::string command = argv[1];
    const char* first = argc > 2 ? argv[2] : "0";

    if (command == "write") {
        const size_t chunk = argc > 3 ? static_cast<size_t>(Number(argv[3])) : kWriteChunk;
        const bool ok = ForPattern(Number(first), chunk > 0 ? chunk : kWriteChunk,
                                   [](const char* data, size_t size) { return WriteAll(1, data, size); });
        return ok ? 0 : 1;
    }
    if (command == "both") {
        const bool ok = ForPattern(Number(first), 4096, [](const char* data, size_t size) {
            return WriteAll(1, data, size) && WriteAll(2, data, size);
        });
        return ok ? 0 : 1;
    }
    if (command == "consume") return WriteText(1, ReadInput(UINT64_MAX, true).Text()) ? 0 : 1;
    if (command == "discard") {
        const size_t chunk = argc > 2 ? static_cast<size_t>(Number(argv[2])) : size_t{1} << 20;
        return WriteText(1, std::to_string(ReadInput(UINT64_MAX, false, chunk).Count) + "\n") ? 0 : 1;
    }
    if (command == "checksum") {
        TChecksum sum;
        ForPattern(Number(first), kWriteChunk, [&sum](const char* data, size_t size) {
            sum.Add(data, size);
            return true;
        });
        return WriteText(1, sum.Text()) ? 0 : 1;
    }
    if (command == "head") return WriteText(1, std::to_string(ReadInput(Number(first), false).Count) + "\n") ? 0 : 1;
    if (command == "cat") {
        std::vector<char> buffer(65536);
        for (long long count; (count = RawRead(0, buffer.data(), buffer.size())) > 0;) {
            if (!WriteAll(1, buffer.data(), static_cast<size_t>(count))) return 1;
        }
        return 0;
    }
    if (command == "sleep") {
        if (argc > 3) WriteText(1, argv[3]);
        if (argc > 4) WriteText(2, argv[4]);
        if (argc > 5 && !CreateMarker(argv[5])) return 2;
        std::this_thread::sleep_for(std::chrono::milliseconds(Number(first)));
        return 0;
    }
    if (command == "exit") {
        if (argc > 3) WriteText(1, argv[3]);
        if (argc > 4) WriteText(2, argv[4]);
        return std::atoi(first);
    }
    if (command == "hex") {
        WriteText(1, FromHex(first));
        if (argc > 3) WriteText(2, FromHex(argv[3]));
        return 0;
    }
    if (command == "args") {
        std::string text;
        for (int i = 2; i < argc; ++i) text += std::string("[") + argv[i] + "]\n";
        return WriteText(1, text) ? 0 : 1;
    }
    if (command == "env") {
        std::string value;
        return WriteText(1, GetVariable(first, value) ? value : std::string("<unset>")) ? 0 : 1;
    }
    if (command == "cmdline") return ShowCommandLine();
    if (command == "fds") return ListDescriptors();
    if (command == "orphan") return LeaveOrphan(Number(first));
    if (command == "readfile") return ReadFilePart(first, argc > 3 ? Number(argv[3]) : 0);
    if (command == "onterm") {
        std::signal(SIGTERM, OnTerm);
        if (argc > 3 && !CreateMarker(argv[3])) return 2;
        return SleepUntilTerm(Number(first), argc > 4 ? argv[4] : nullptr);
    }
    if (command == "ignoreterm") {
        std::signal(SIGTERM, SIG_IGN);
        if (argc > 3 && !CreateMarker(argv[3])) return 2;
        std::this_thread::sleep_for(std::chrono::milliseconds(Number(first)));
        return 0;
    }
    if (command == "signal") {
        std::raise(std::atoi(first));
        return 3;  // only when the signal did not end the program
    }
    return Usage();
}

}  // namespace

#ifdef _WIN32
// Built with -municode: the arguments as the C runtime split the UTF-16 command line.
int wmain(int argc, wchar_t** wargv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.push_back(WideToUtf8(wargv[i]));
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    return Main(argc, argv.data());
}
#else
int main(int argc, char** argv) {
    return Main(argc, argv);
}
#endif
