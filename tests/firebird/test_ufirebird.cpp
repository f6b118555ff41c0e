/*
 * Builds throwaway folder trees and checks which tool paths are derived from them, how missing
 * tools are reported, and how many parallel workers follow from the processor count. The tools are
 * empty files, so the lookup is exercised on names and file kinds without a real Firebird. The
 * worker tests steer the count through NUMBER_OF_PROCESSORS, which belongs to the whole process
 * and is therefore set through a scoped object in each case.
 */
#include "firebird/ufirebird.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "config/uconfig.h"
#include "platform/usystem.h"
#include "support/utestsupport.h"

namespace vellup {
namespace {

namespace fs = std::filesystem;
using test::TScopedEnv;
using test::TTempDir;

// The platform's own separator as a string, so that expected paths can be joined with + and hold
// on every platform.
const std::string kSep(1, static_cast<char>(fs::path::preferred_separator));

// A base folder holding FB/25W/bin and FB/<key>W with the tools named.
class BaseFolder {
public:
    // Naming only some of the tools leaves an installation incomplete. The executable suffix is
    // added here, so callers use bare tool names on every platform.
    void AddTools(const std::string& relativeFolder, std::initializer_list<const char*> tools) {
        const fs::path folder = fs::path(FDir.Path()) / relativeFolder;
        fs::create_directories(folder);
        for (const char* tool : tools) {
            test::WriteFileBytes((folder / (std::string(tool) + std::string(platform::ExecutableSuffix()))).string(),
                                 "");
        }
    }
    void AddComplete(const std::string& targetKey) {
        AddTools("FB/25W/bin", {"gbak", "gfix", "gstat", "isql"});
        AddTools("FB/" + targetKey + "W", {"gbak", "gfix", "gstat", "isql"});
    }
    const std::string& Path() const { return FDir.Path(); }

private:
    TTempDir FDir;
};

// An empty result means that nothing was thrown, so comparing it with an expected message fails
// when the lookup succeeds. Exceptions other than EConfigError pass through and fail the test.
std::string LocateMessage(const std::string& base, const std::string& key) {
    std::unique_ptr<TFirebirdInstall> source, target;
    try {
        LocateFirebird(base, key, source, target);
    } catch (const EConfigError& error) {
        return error.what();
    }
    return "";
}

TEST(LocateFirebird, FindsBothInstallationsWithOrWithoutTrailingSeparator) {
    BaseFolder base;
    base.AddComplete("50");
    // Both spellings must give identical paths: the expectations are built from base.Path(), so a
    // doubled separator would show up in them.
    for (const std::string& folder : {base.Path(), base.Path() + kSep}) {
        std::unique_ptr<TFirebirdInstall> source, target;
        ASSERT_TRUE(LocateFirebird(folder, "50", source, target));
        const std::string suffix(platform::ExecutableSuffix());
        EXPECT_EQ(source->ToolPath("gbak"),
                  base.Path() + kSep + "FB" + kSep + "25W" + kSep + "bin" + kSep + "gbak" + suffix);
        EXPECT_EQ(target->ToolPath("isql"), base.Path() + kSep + "FB" + kSep + "50W" + kSep + "isql" + suffix);
        EXPECT_EQ(source->RootDir, base.Path() + kSep + "FB" + kSep + "25W");
        // The target has no bin subfolder, unlike the 2.5 installation.
        EXPECT_EQ(target->BinDir, target->RootDir);
        EXPECT_EQ(source->VersionText(), "2.5");
        EXPECT_EQ(target->VersionText(), "5.0");
        EXPECT_EQ(source->ParallelWorkers, 1);
    }
}

TEST(LocateFirebird, ReportsWhatIsMissingInOrder) {
    {
        TTempDir empty;
        EXPECT_EQ(LocateMessage(empty.Path(), "50"),
                  "Binários do Firebird não encontrados: a pasta " + empty.Path() + kSep + "FB não existe");
    }
    {
        // The 2.5 installation is examined first; the target is not looked at.
        BaseFolder base;
        // The whole 50W folder is absent too, yet the message names only the two tools missing
        // from 2.5.
        base.AddTools("FB/25W/bin", {"gbak", "gfix"});
        fs::create_directories(fs::path(base.Path()) / "FB");
        const std::string bin = base.Path() + kSep + "FB" + kSep + "25W" + kSep + "bin";
        EXPECT_EQ(LocateMessage(base.Path(), "50"), "Firebird 25: gstat, isql não encontrado em " + bin);
    }
    {
        BaseFolder base;
        // 2.5 is complete here, so the lookup reaches the target; a target folder that does not
        // exist is reported as all four tools missing.
        base.AddComplete("50");
        const std::string folder = base.Path() + kSep + "FB" + kSep + "51W";
        EXPECT_EQ(LocateMessage(base.Path(), "51"), "Firebird 51: gbak, gfix, gstat, isql não encontrado em " + folder);
    }
    {
        // A folder named like a tool is not the tool.
        BaseFolder base;
        base.AddComplete("50");
        fs::path gbak = fs::path(base.Path()) / "FB" / "50W" / ("gbak" + std::string(platform::ExecutableSuffix()));
        // The file has to go first, because a directory cannot be created over it.
        fs::remove(gbak);
        fs::create_directory(gbak);
        EXPECT_EQ(LocateMessage(base.Path(), "50"),
                  "Firebird 50: gbak não encontrado em " + base.Path() + kSep + "FB" + kSep + "50W");
    }
}

TEST(ParallelWorkers, HalfTheProcessorsBetweenOneAndTwelveForVersionFive) {
    struct Case {
        std::optional<std::string> processors;
        int expected;
    };
    // Halves are rounded down and then limited: 3 gives 1, and 40 gives 20, cut to 12. Values that
    // are not plain positive numbers give 1 instead of falling back on the system's count; even "
    // 8" with its leading blank does.
    const Case cases[] = {{"1", 1},   {"2", 1}, {"3", 1},  {"8", 4},   {"16", 8}, {"24", 12},
                          {"40", 12}, {"0", 1}, {"-4", 1}, {"abc", 1}, {"", 1},   {" 8", 1}};
    for (const Case& c : cases) {
        const TScopedEnv env("NUMBER_OF_PROCESSORS", c.processors);
        EXPECT_EQ(ParallelWorkersFor("50"), c.expected) << *c.processors;
        EXPECT_EQ(ParallelWorkersFor("51"), c.expected) << *c.processors;
        EXPECT_EQ(ParallelWorkersFor("25"), 1);
        EXPECT_EQ(TFirebirdInstall("base", "50").ParallelWorkers, c.expected);
    }
}

TEST(ParallelWorkers, JobsRunningTogetherShareTheProcessors) {
    struct Case {
        int processors;
        int jobs;
        int share;
    };
    // The division rounds down and never goes below one: 8 processors for 3 jobs give 2, for 16
    // jobs 1. Zero jobs count as one, so the share is all 8.
    const Case cases[] = {{8, 1, 8},  {8, 2, 4}, {8, 3, 2}, {8, 4, 2},  {8, 8, 1},
                          {8, 16, 1}, {2, 4, 1}, {1, 1, 1}, {32, 4, 8}, {8, 0, 8}};
    for (const Case& c : cases) {
        EXPECT_EQ(ParallelWorkersPerJob(c.processors, c.jobs), c.share) << c.processors << "/" << c.jobs;
    }
}

TEST(ParallelWorkers, WithoutTheVariableTheSystemCountDecides) {
    const TScopedEnv env("NUMBER_OF_PROCESSORS", std::nullopt);
    EXPECT_EQ(CpuCount(), platform::SystemProcessorCount());
    EXPECT_EQ(ParallelWorkersFor("50"), std::clamp(platform::SystemProcessorCount() / 2, 1, 12));
}

TEST(IncludeTrailingPathDelimiter, AddsExactlyOne) {
    EXPECT_EQ(IncludeTrailingPathDelimiter("base"), "base" + kSep);
    EXPECT_EQ(IncludeTrailingPathDelimiter("base" + kSep), "base" + kSep);
    // A forward slash already counts as a delimiter, also where the preferred separator is a
    // backslash.
    EXPECT_EQ(IncludeTrailingPathDelimiter("base/"), "base/");
}

}  // namespace
}  // namespace vellup
