// The Windows back ends as a Windows program sees them: child processes with
// their command lines, pipes and environment, DPAPI, the code pages, the
// system services and the installation layout. The helper vellup_testtool.exe
// lies next to this program; no case depends on cmd.exe.
#include <windows.h>
// clang-format off
#include <tlhelp32.h>
#include <aclapi.h>
// clang-format on

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "common/ustrutil.h"
#include "config/uconfig.h"
#include "engine/userverconfig.h"
#include "firebird/ufirebird.h"
#include "firebird/uprocess.h"
#include "platform/uchildprocess.h"
#include "platform/ucodepage.h"
#include "platform/ufiles.h"
#include "platform/uopenfile.h"
#include "platform/usecretstore.h"
#include "platform/usystem.h"
#include "platform/uwinstring.h"
#include "support/utestsupport.h"

namespace vellup {
namespace {

namespace fs = std::filesystem;
using std::chrono::steady_clock;
using test::ReadFileBytes;
using test::TScopedEnv;
using test::TTempDir;

constexpr uint64_t kMiB = 1024 * 1024;

// A null module handle means the running program itself. The returned length leaves out the
// terminator, so the resize cuts the buffer down to the path alone; without it the padding zeros
// would become part of the file name.
fs::path OwnFolder() {
    std::wstring buffer(32768, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    buffer.resize(length);
    return fs::path(buffer).parent_path();
}

// The helper program, built into this program's folder.
std::string ToolPath() {
    return PathToUtf8(OwnFolder() / L"vellup_testtool.exe");
}

// Builds a whole command list with the program as its first entry, so Tool({"env", "X"}) gives the
// tool's path, "env" and "X". The default program is worked out anew at each call.
TStringList Tool(std::initializer_list<std::string> args, const std::string& program = ToolPath()) {
    TStringList list{program};
    list.insert(list.end(), args.begin(), args.end());
    return list;
}

// What the helper's "checksum N" prints for N bytes: "<count> <FNV-1a>".
std::string ChecksumText(std::string_view bytes) {
    uint64_t hash = 14695981039346656037ull;
    for (const char c : bytes) {
        // The cast keeps bytes above 7F from being sign-extended: E9 has to enter the hash as E9,
        // not as FFFFFFFFFFFFFFE9. The exclusive-or comes before the multiplication, which is what
        // sets FNV-1a apart from FNV-1.
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    char text[64];
    // No bytes at all give "0 cbf29ce484222325" and a line feed. The hash is padded to 16 digits,
    // and the longest possible text, with a count of 20 digits, still fits the buffer.
    std::snprintf(text, sizeof text, "%llu %016llx\n", static_cast<unsigned long long>(bytes.size()),
                  static_cast<unsigned long long>(hash));
    return text;
}

// Processes of the helper that this program started and that still exist.
int RunningHelpers() {
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    // A failed snapshot gives -1 and not 0, so the checks for zero helpers fail instead of passing
    // without having counted.
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    int count = 0;
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the structure's size is filled in first.
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        // The parent id limits the count to helpers started here; those of another test program
        // running at the same time do not matter.
        if (entry.th32ParentProcessID == GetCurrentProcessId() &&
            _wcsicmp(entry.szExeFile, L"vellup_testtool.exe") == 0)
            ++count;
    }
    CloseHandle(snapshot);
    return count;
}

// Each test gets its own fixture object and so its own FRunner; a cancelled runner in one test
// cannot affect the next. TearDown counts helpers after the test body has returned, when the
// body's local process objects are already destroyed.
class WindowsBackends : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes the framework skip the test body, so a missing helper
        // shows up as this one message rather than as many failed starts.
        ASSERT_TRUE(fs::is_regular_file(Utf8Path(ToolPath()))) << "helper program missing: " << ToolPath();
    }
    void TearDown() override { EXPECT_EQ(RunningHelpers(), 0) << "a child process outlived its test"; }

    // Runs one tool to its end and hands back exit code and both outputs. Without a password
    // argument an empty one goes to the runner.
    TCommandOutcome Run(const TStringList& args, const std::string& password = {}) {
        TCommandOutcome outcome;
        FRunner.Run(TToolCommand{args, password}, "utf8", outcome);
        return outcome;
    }

    TProcessRunner FRunner;
};

TEST_F(WindowsBackends, EveryArgumentArrivesUnchangedAlsoFromAProgramPathWithBlanks) {
    // Blanks, tabs, quotes, backslashes before a quote and at the end, empty and non-ASCII entries.
    const TStringList args = {"with blank",
                              "",
                              "quote\"inside",
                              "trailing\\",
                              "two trailing\\\\",
                              "back\\\\\"q",
                              "tab\there",
                              "\"",
                              "\\",
                              "\\\\server\\share\\",
                              "a\\\\b c",
                              "end blank ",
                              "-password",
                              "sênha ção € ж",
                              "\"quoted whole\""};
    std::string expected;
    // The brackets make the borders of each argument visible: an empty entry shows as "[]" and
    // "end blank " keeps its last blank inside. An argument split in two or joined with its
    // neighbour changes the text.
    for (const std::string& arg : args) expected += "[" + arg + "]\n";

    TTempDir dir;
    const std::string folder = dir.File("pasta com espaço");
    fs::create_directory(Utf8Path(folder));
    const std::string copied = PathToUtf8(Utf8Path(folder) / "vellup_testtool.exe");
    // The copy's path has blanks and a non-ASCII letter, so the program entry of the command line
    // is put to the same test as the arguments.
    fs::copy_file(Utf8Path(ToolPath()), Utf8Path(copied));

    for (const std::string& program : {ToolPath(), copied}) {
        TStringList list{program, "args"};
        list.insert(list.end(), args.begin(), args.end());
        const TCommandOutcome outcome = Run(list);
        EXPECT_EQ(outcome.ExitCode, 0) << program << ": " << outcome.ErrorOutput;
        EXPECT_EQ(outcome.Output, expected) << program;
    }
}

TEST_F(WindowsBackends, ToolWritingMegabytesToBothOutputsEndsWithBothComplete) {
    // Far more than the pipes hold: a reader that waits on one pipe would stall the child.
    const uint64_t size = 12 * kMiB;
    std::string error;
    auto process = platform::TChildProcess::Start(Tool({"both", std::to_string(size)}), {}, error);
    ASSERT_NE(process, nullptr) << error;
    std::string output;
    std::string errors;
    // Both streams have to be drained together. The tool writes 12582912 bytes to each, and
    // reading one to its end first could leave it blocked on the other.
    platform::CollectOutput(*process, output, errors);
    EXPECT_EQ(process->ExitCode(), 0);
    // The expected line comes from a separate run of the tool for the same size. Comparing the
    // short checksum lines also keeps a failure from printing megabytes.
    const std::string expected = Run(Tool({"checksum", std::to_string(size)})).Output;
    EXPECT_EQ(ChecksumText(output), expected);
    EXPECT_EQ(ChecksumText(errors), expected);
}

TEST_F(WindowsBackends, PipedRunMovesEveryByteOfALargeStream) {
    // The sum is 50331648 + 12345 = 50343993 bytes, so the last block is a partial one and a relay
    // that moved only full blocks would lose it.
    const uint64_t size = 48 * kMiB + 12345;  // not a multiple of any buffer size
    TCommandOutcome producer;
    TCommandOutcome consumer;
    FRunner.RunPiped(TToolCommand{Tool({"write", std::to_string(size)}), {}}, TToolCommand{Tool({"consume"}), {}},
                     "utf8", producer, consumer);
    EXPECT_EQ(producer.ExitCode, 0) << producer.ErrorOutput;
    EXPECT_EQ(consumer.ExitCode, 0) << consumer.ErrorOutput;
    // The producer's standard output went into the consumer, so nothing of it may be left in its
    // own outcome. The consumer prints the checksum line of what it read, which is compared next.
    EXPECT_EQ(producer.Output, "");
    EXPECT_EQ(consumer.Output, Run(Tool({"checksum", std::to_string(size)})).Output);
    EXPECT_EQ(FRunner.RelayedBytes(), size);
    EXPECT_TRUE(FRunner.RelayFinished());
}

TEST_F(WindowsBackends, ABackupFileReadByATool) {
    // Windows does not show another process's position in a file: the
    // restore of a backup file shows no bytes, only its step.
    TTempDir dir;
    const std::string file = dir.File("backup.fbk");
    test::WriteFileBytes(file, "0123456789");
    test::WriteFileBytes(file + ".go", "");
    // The general answer about the platform and the query for this one file below must agree:
    // neither promises a position.
    EXPECT_FALSE(platform::CanSeeOpenFilePositions());
    TCommandOutcome outcome;
    FRunner.Run(TToolCommand{Tool({"readfile", file, "4"}), {}}, "utf8", outcome);
    EXPECT_EQ(outcome.ExitCode, 0) << outcome.ErrorOutput;
    EXPECT_FALSE(FRunner.FileReadPosition(file));
}

TEST_F(WindowsBackends, RelayDrainsAConsumerThatWritesMuchAndNeverReads) {
    // The consumer fills both its outputs and never reads its input: a relay
    // that waited on the full input pipe would never drain them again.
    const uint64_t size = 8 * kMiB;
    std::string error;
    // The producer offers 32 MiB, four times what the consumer writes to each output. That is far
    // beyond what pipes can hold, so it is still writing when the consumer ends.
    auto producer = platform::TChildProcess::Start(Tool({"write", std::to_string(4 * size)}), {}, error);
    ASSERT_NE(producer, nullptr) << error;
    auto consumer =
        platform::TChildProcess::Start(Tool({"both", std::to_string(size)}), {}, error, platform::TChildInput::ciPipe);
    ASSERT_NE(consumer, nullptr) << error;
    std::string producerErrors;
    std::string consumerOutput;
    std::string consumerErrors;
    // The relay has to return although the producer's data is never used up. It must keep emptying
    // the consumer's two outputs while the input pipe is full, and stop once the consumer is gone.
    platform::RelayOutput(*producer, *consumer, producerErrors, consumerOutput, consumerErrors);
    EXPECT_EQ(consumer->ExitCode(), 0);
    EXPECT_EQ(producer->ExitCode(), 1);  // nobody took its output any more
    const std::string expected = Run(Tool({"checksum", std::to_string(size)})).Output;
    EXPECT_EQ(ChecksumText(consumerOutput), expected);
    EXPECT_EQ(ChecksumText(consumerErrors), expected);
}

TEST_F(WindowsBackends, PipedRunEndsTheProducerWhenTheConsumerStopsReading) {
    TCommandOutcome producer;
    TCommandOutcome consumer;
    // The producer would write 1 GiB while the consumer takes 100000 bytes, so it cannot have
    // finished by itself before the reading stops. An exit code of 0 would mean that the whole
    // stream had been taken.
    FRunner.RunPiped(TToolCommand{Tool({"write", std::to_string(1024 * kMiB)}), {}},
                     TToolCommand{Tool({"head", "100000"}), {}}, "utf8", producer, consumer);
    EXPECT_EQ(consumer.ExitCode, 0) << consumer.ErrorOutput;
    EXPECT_EQ(consumer.Output, "100000\n");
    // Terminated by the runner, or ended by its failed write: either way 1.
    EXPECT_EQ(producer.ExitCode, 1);
}

TEST_F(WindowsBackends, StopEndsASleepingToolAtOnceWithExitCodeOne) {
    // Stopped only once the tool runs its own code: a tool ended while Wine
    // still sets it up can leave its console host behind.
    TTempDir dir;
    const std::string sign = dir.File("running");
    TCommandOutcome outcome;
    std::atomic<bool> ended{false};
    // Run returns only when the tool has ended, so it needs a thread of its own while this one
    // cancels. The flag is atomic because both threads use it; outcome is read only after the
    // join.
    std::thread worker([&] {
        FRunner.Run(TToolCommand{Tool({"sleep", "120000", "", "", sign}), {}}, "utf8", outcome);
        ended = true;
    });
    // The tool creates the sign file once it runs. If it ends without doing so, the flag stops the
    // wait, which would otherwise last forever.
    const bool started = test::WaitForFile(sign, [&ended] { return ended.load(); });
    const auto stopped = steady_clock::now();
    FRunner.Cancel();
    // The join has to come before the fatal assertion below. That assertion returns from the test,
    // and destroying a thread that is still joinable terminates the whole program.
    worker.join();
    ASSERT_TRUE(started) << "the tool ended without starting: " << outcome.ErrorOutput;
    // Far below the 120 s the tool would sleep.
    EXPECT_LT(steady_clock::now() - stopped, std::chrono::seconds(20));
    EXPECT_EQ(outcome.ExitCode, 1);
    EXPECT_EQ(RunningHelpers(), 0);
    EXPECT_TRUE(FRunner.IsCancelled());
}

TEST_F(WindowsBackends, StartFailureGivesMinusOneAndTheSystemsMessage) {
    TTempDir dir;
    struct TCase {
        TStringList Args;
        std::string Message;
    };
    // A missing file in an existing folder and a missing folder give different system errors, and
    // an empty list has no program to try at all. The system texts are fetched at run time because
    // they depend on the language of Windows.
    const TCase cases[] = {
        {{dir.File("missing.exe")}, platform::WindowsErrorMessage(ERROR_FILE_NOT_FOUND)},
        {{dir.File("no folder\\gbak.exe"), "-v"}, platform::WindowsErrorMessage(ERROR_PATH_NOT_FOUND)},
        {{}, "No program to run"},
    };
    for (const TCase& c : cases) {
        const TCommandOutcome outcome = Run(c.Args);
        EXPECT_EQ(outcome.ExitCode, -1);
        EXPECT_EQ(outcome.Output, "");
        EXPECT_EQ(outcome.ErrorOutput, c.Message);
        // The expected texts come from the platform code as well. Without this check and the next
        // one, an empty or generic message on both sides would count as a match.
        EXPECT_FALSE(c.Message.empty());
        EXPECT_FALSE(c.Message.starts_with("Windows error")) << "no system text for the code";
    }
}

TEST_F(WindowsBackends, PasswordReachesOnlyTheChildsEnvironment) {
    // The blank, the quotes and the final backslash would need escaping on a command line, but
    // have to reach the environment exactly as they are.
    const std::string password = "sênha \"com\" blank\\";
    // An inherited value is replaced, and the rest of the environment still reaches the child.
    const TScopedEnv inherited("ISC_PASSWORD", "inherited");
    const TScopedEnv probe("VELLUP_PROBE", "probe value");

    EXPECT_EQ(Run(Tool({"env", "ISC_PASSWORD"}), password).Output, password);
    EXPECT_EQ(Run(Tool({"env", "VELLUP_PROBE"}), password).Output, "probe value");
    const TCommandOutcome commandLine = Run(Tool({"cmdline"}), password);
    EXPECT_EQ(commandLine.ExitCode, 0);
    // This shows that the tool really printed its command line. Without it, empty output would
    // satisfy the search for the password below.
    EXPECT_NE(commandLine.Output.find("cmdline"), std::string::npos) << commandLine.Output;
    // Only the first word is searched for, since quoting could change the quotes and the backslash
    // after it and hide a leaked password from a search for the whole text.
    EXPECT_EQ(commandLine.Output.find("sênha"), std::string::npos) << commandLine.Output;
    // The child's password must not be set in this process, not even for a while and then left
    // behind: the inherited value is still there after the runs.
    EXPECT_EQ(platform::GetEnvVar("ISC_PASSWORD"), "inherited");
}

TEST_F(WindowsBackends, SettingsFileKeepsBothPasswordsProtected) {
    TTempDir dir;
    const std::string file = dir.File("vellup.ini");
    TSettings saved;
    saved.SysdbaPassword = "masterkey";
    saved.OwnerPassword = "Senha do dono ç€";
    saved.SaveToFile(file);

    const std::string text = ReadFileBytes(file);
    EXPECT_EQ(text.find("masterkey"), std::string::npos);
    // The ASCII part is enough to find the password, whatever encoding the file might use for the
    // characters after it.
    EXPECT_EQ(text.find("Senha do dono"), std::string::npos);
    TSettings loaded;
    loaded.LoadFromFile(file);
    EXPECT_EQ(loaded.SysdbaPassword, "masterkey");
    EXPECT_EQ(loaded.OwnerPassword, "Senha do dono ç€");

    // A protected value that was altered is refused, not turned into a wrong password.
    const size_t value = text.find("sysdba_password=");
    ASSERT_NE(value, std::string::npos);
    std::string altered = text;
    // The carriage return ends the setting's line, and eight characters back from it lies inside
    // the value, clear of the key and of the line's end.
    const size_t middle = text.find('\r', value) - 8;
    // The choice between two letters guarantees a real change: an 'A' becomes 'B', and anything
    // else becomes 'A'.
    altered[middle] = altered[middle] == 'A' ? 'B' : 'A';
    test::WriteFileBytes(file, altered);
    TSettings refused;
    EXPECT_THROW(refused.LoadFromFile(file), EConfigError);
}

TEST_F(WindowsBackends, PrivateFileGrantsTheCurrentUserAloneAndNeverOverwrites) {
    TTempDir dir;
    const std::string path = dir.File("senhas_usuários.txt");
    std::string error;
    ASSERT_TRUE(platform::WritePrivateFile(path, "ANA\tsegredo\r\n", error)) << error;
    EXPECT_EQ(ReadFileBytes(path), "ANA\tsegredo\r\n");
    // The second write must fail and also leave the first content alone, which the next line
    // checks. A file that was emptied before the refusal would be caught there.
    EXPECT_FALSE(platform::WritePrivateFile(path, "outro", error));
    EXPECT_EQ(ReadFileBytes(path), "ANA\tsegredo\r\n");

    PACL acl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // The list returned in acl lies inside the descriptor's memory. Only the descriptor is freed,
    // and not before the loop over the entries is done.
    ASSERT_EQ(GetNamedSecurityInfoW(platform::Utf8ToWide(path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, &acl, nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_NE(acl, nullptr);
    // The running user is granted. Wine makes up entries of its own from the
    // file's Unix mode, so the whole list is judged on Windows only.
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    DWORD size = 0;
    // The first call has no buffer and fails on purpose; it only reports the size needed. The
    // second call fills a buffer of that size.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    auto user = std::make_unique<BYTE[]>(size);
    ASSERT_TRUE(GetTokenInformation(token, TokenUser, user.get(), size, &size));
    CloseHandle(token);
    // The SID lies in the user buffer, which must therefore live until the last comparison.
    const PSID me = reinterpret_cast<TOKEN_USER*>(user.get())->User.Sid;
    bool granted = false;
    for (DWORD i = 0; i < acl->AceCount; ++i) {
        void* entry = nullptr;
        ASSERT_TRUE(GetAce(acl, i, &entry));
        const auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        // SidStart is the first part of the SID stored in the entry itself, so its address serves
        // as the SID. One matching allow entry is enough, and later entries cannot take the result
        // back.
        granted |= ace->Header.AceType == ACCESS_ALLOWED_ACE_TYPE &&
                   EqualSid(const_cast<DWORD*>(&ace->SidStart), me);
    }
    EXPECT_TRUE(granted);
    LocalFree(descriptor);

    EXPECT_EQ(platform::RandomBytes(24).size(), 24u);
    // Two draws of 24 bytes are equal by chance once in 2^192 times, so equal results mean a
    // generator that repeats itself.
    EXPECT_NE(platform::RandomBytes(24), platform::RandomBytes(24));
}

TEST_F(WindowsBackends, LocatorFindsBothInstallationsWithTheirExePaths) {
    TTempDir base;
    // One installation keeps its tools in a bin folder and the other directly in its own folder,
    // so both layouts are covered. Empty files will do, as none of these tools is run.
    for (const char* folder : {"FB\\25W\\bin", "FB\\50W"}) {
        const fs::path path = Utf8Path(base.File(folder));
        fs::create_directories(path);
        for (const char* tool : {"gbak.exe", "gfix.exe", "gstat.exe", "isql.exe"}) {
            test::WriteFileBytes(PathToUtf8(path / tool), "");
        }
    }
    // A fixed processor count makes the worker numbers below the same on every machine: 16 gives 8
    // for the target, while the source stays at 1.
    const TScopedEnv processors("NUMBER_OF_PROCESSORS", "16");
    // The base folder is given with and without a final backslash. Both must lead to the same tool
    // paths, without a doubled separator.
    for (const std::string& folder : {base.Path(), base.Path() + "\\"}) {
        std::unique_ptr<TFirebirdInstall> source;
        std::unique_ptr<TFirebirdInstall> target;
        ASSERT_TRUE(LocateFirebird(folder, "50", source, target));
        EXPECT_EQ(source->ToolPath("gbak"), base.Path() + "\\FB\\25W\\bin\\gbak.exe");
        EXPECT_EQ(target->ToolPath("gbak"), base.Path() + "\\FB\\50W\\gbak.exe");
        EXPECT_EQ(source->ParallelWorkers, 1);
        EXPECT_EQ(target->ParallelWorkers, 8);
    }

    // Two tools are removed so that the message has to name both, joined by a comma, and not stop
    // at the first one missing.
    fs::remove(Utf8Path(base.File("FB\\25W\\bin\\gstat.exe")));
    fs::remove(Utf8Path(base.File("FB\\25W\\bin\\isql.exe")));
    std::unique_ptr<TFirebirdInstall> source;
    std::unique_ptr<TFirebirdInstall> target;
    // The exception is caught by hand because its whole text is compared. The recorded failure
    // covers the case in which nothing is thrown.
    try {
        LocateFirebird(base.Path(), "50", source, target);
        ADD_FAILURE() << "missing tools were not noticed";
    } catch (const EConfigError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Firebird 25: gstat, isql não encontrado em " + base.Path() + "\\FB\\25W\\bin");
    }
}

TEST_F(WindowsBackends, CodePagesDecodeTheUpperHalf) {
    struct TCase {
        const char* Charset;
        std::string Bytes;
        std::string Text;
    };
    // The same byte can differ by charset: 80 is the euro sign in WIN1252, but U+0080 in
    // ISO8859_1, written C2 80 in UTF-8. The two UTF8 rows show that valid text passes unchanged
    // and that a lone E9 brings the fallback.
    const TCase cases[] = {
        {"WIN1250", "\x8A\xB9\xE8\xF8 z", "Šąčř z"},
        {"WIN1251", "\xC0\xE1\xFF\xA8\xB9", "АбяЁ№"},
        {"WIN1252", "\x80\xE9\x9F\x85", "€éŸ…"},
        {"ISO8859_1", "\x80\xE9\xFF", "\xC2\x80\xC3\xA9\xC3\xBF"},
        // A byte the code page leaves undefined stands for the character of its number.
        {"WIN1252", "\x81\x8D", "\xC2\x81\xC2\x8D"},
        // Not UTF-8: read as cp1252.
        {"UTF8", "caf\xE9", "café"},
        {"UTF8", "café ж", "café ж"},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(DecodeToolOutput(c.Bytes, CharsetToCodePage(c.Charset)), c.Text) << c.Charset;
    }
    // Longer than one conversion piece.
    const std::string many(3 * kMiB + 1, '\xE9');
    const std::string decoded = platform::SingleByteToUtf8(many, "cp1252");
    // The size is a fatal check because the substr below needs at least four bytes; on a shorter
    // text the subtraction would wrap around and substr would throw.
    ASSERT_EQ(decoded.size(), 2 * many.size());
    EXPECT_EQ(decoded.substr(decoded.size() - 4), "éé");
}

TEST_F(WindowsBackends, SystemServicesGiveTheWindowsForms) {
    EXPECT_EQ(platform::ExecutableSuffix(), ".exe");
    const std::string temp = platform::TempDirectory();
    EXPECT_TRUE(fs::is_directory(Utf8Path(temp))) << temp;
    EXPECT_NE(temp.back(), '\\');
    EXPECT_GE(platform::SystemProcessorCount(), 1);
    const std::string separator = platform::DecimalSeparator();
    EXPECT_FALSE(separator.empty());
    // The separator depends on the user's settings, so no fixed character is expected, only that
    // it is not a digit.
    EXPECT_EQ(separator.find_first_of("0123456789"), std::string::npos) << separator;
    {
        // With the variable removed, CpuCount has to fall back on the system's own number. The
        // block ends the removal before the next value is set.
        const TScopedEnv unset("NUMBER_OF_PROCESSORS", std::nullopt);
        EXPECT_EQ(platform::GetEnvVar("NUMBER_OF_PROCESSORS"), std::nullopt);
        EXPECT_EQ(CpuCount(), platform::SystemProcessorCount());
    }
    const TScopedEnv many("NUMBER_OF_PROCESSORS", "40");
    // The count of 40 gives 12 workers, where the 16 of the locator test gave 8: the number does
    // not simply follow the processors.
    EXPECT_EQ(ParallelWorkersFor("50"), 12);
}

TEST_F(WindowsBackends, ToolsReadTheNullDevice) {
    // The tool is given no input, so it has to meet the end of its input at once and report a
    // count of 0. An input inherited from a console would make it wait for keys.
    const TCommandOutcome outcome = Run(Tool({"consume"}));
    EXPECT_EQ(outcome.ExitCode, 0);
    EXPECT_EQ(outcome.Output.substr(0, 2), "0 ") << outcome.Output;
}

TEST_F(WindowsBackends, FileLockReplaceAndProcessChecks) {
    TTempDir dir;
    bool busy = false;
    std::string error;
    auto held = platform::TFileLock::TryAcquire(dir.File("vellup.lock"), busy, error);
    ASSERT_NE(held, nullptr) << error;
    EXPECT_EQ(platform::TFileLock::TryAcquire(dir.File("vellup.lock"), busy, error), nullptr);
    EXPECT_TRUE(busy);
    // The holder's id stays readable for a second run's message.
    EXPECT_EQ(platform::TFileLock::HolderProcessId(dir.File("vellup.lock")), platform::CurrentProcessId());
    held.reset();
    EXPECT_NE(platform::TFileLock::TryAcquire(dir.File("vellup.lock"), busy, error), nullptr) << error;

    test::WriteFileBytes(dir.File("novo.parcial"), "new");
    test::WriteFileBytes(dir.File("saida.fdb"), "old");
    ASSERT_TRUE(platform::ReplaceFileDurably(dir.File("novo.parcial"), dir.File("saida.fdb"), error)) << error;
    EXPECT_EQ(test::ReadFileBytes(dir.File("saida.fdb")), "new");
    EXPECT_FALSE(fs::exists(Utf8Path(dir.File("novo.parcial"))));

    EXPECT_TRUE(platform::ProcessExists(platform::CurrentProcessId()));

    // Published over an old file: the new bytes, and no work file left.
    ASSERT_TRUE(platform::PublishFile(dir.File("saida.fdb"), "novo", platform::TNewFileAccess::nfaPlain, error)) << error;
    EXPECT_EQ(test::ReadFileBytes(dir.File("saida.fdb")), "novo");
    ASSERT_TRUE(platform::PublishFile(dir.File("senhas.txt"), "x", platform::TNewFileAccess::nfaPrivate, error)) << error;
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(Utf8Path(dir.Path()))) ++files;
    EXPECT_EQ(files, 3u);
}

TEST_F(WindowsBackends, ServerEntryFollowsTheCodePageAndKeepsTheFile) {
    // The server reads databases.conf in the ANSI code page.
    std::string system;
    ASSERT_TRUE(platform::Utf8ToSystemText("C:\\Dados\\Produção\\VENDAS.FDB", system));
    EXPECT_EQ(platform::SystemTextToUtf8(system), "C:\\Dados\\Produção\\VENDAS.FDB");
    if (GetACP() != CP_UTF8) {
        EXPECT_FALSE(platform::Utf8ToSystemText("C:\\日本\\x.fdb", system));
    }

    TTempDir dir;
    std::string error;
    const std::string model = dir.File("databases.conf");
    test::WriteFileBytes(model, "security.db = $(dir_secDb)/security5.fdb\r\n");
    ASSERT_TRUE(platform::WriteFileLike(dir.File("novo.conf"), "x", model, error)) << error;
    EXPECT_FALSE(platform::WriteFileLike(dir.File("novo.conf"), "y", model, error));
    EXPECT_EQ(ReadFileBytes(dir.File("novo.conf")), "x");

    const std::wstring wide = platform::Utf8ToWide(model);
    ASSERT_TRUE(SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_TRUE(platform::IsReadOnlyFile(model));
    ASSERT_TRUE(SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_NORMAL));
    EXPECT_FALSE(platform::IsReadOnlyFile(model));

    fs::create_directories(Utf8Path(dir.File("Produção")));
    const std::string database = dir.File("Produção") + "\\VENDAS_fb5.fdb";
    test::WriteFileBytes(database, "banco");
    TServerConfigResult config = ServerConfigFor(database, "2.5");
    ApplyServerConfig(config, dir.Path());
    ASSERT_EQ(config.Apply, TServerConfigApply::saApplied) << config.ApplyMessage;
    std::string value;
    ASSERT_TRUE(platform::Utf8ToSystemText(database, value));
    EXPECT_EQ(ReadFileBytes(model), "security.db = $(dir_secDb)/security5.fdb\r\n\r\n"
                                    "# Banco migrado do Firebird 2.5 pelo Vellup\r\nVENDAS_fb5 = \"" +
                                        value + "\"\r\n{\r\n\tDataTypeCompatibility = 2.5\r\n}\r\n");
    EXPECT_EQ(ReadFileBytes(config.BackupFile), "security.db = $(dir_secDb)/security5.fdb\r\n");
    ApplyServerConfig(config, dir.Path());
    EXPECT_EQ(config.Apply, TServerConfigApply::saAlreadyThere) << config.ApplyMessage;
}

}  // namespace
}  // namespace vellup
