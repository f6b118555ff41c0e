#include "ucliprogress.h"

#include <gtest/gtest.h>

#include <sstream>

namespace vellup {
namespace {

// What one Show or Clear wrote.
class CliProgressTest : public ::testing::Test {
protected:
    std::string Take() {
        std::string text = Err.str();
        Err.str("");
        return text;
    }
    std::ostringstream Err;
};

TEST_F(CliProgressTest, OneJobIsOneLineRedrawnOverBlanks) {
    TCliProgress progress(Err, true, true);
    progress.Show({"Backup e restauração  (1/15)  -  00:00:03"});
    EXPECT_EQ(Take(), "\rBackup e restauração  (1/15)  -  00:00:03");
    progress.Show({"Backup e restauração  (1/15)  -  00:00:03"});
    EXPECT_EQ(Take(), "") << "an unchanged drawing is not written again";
    progress.Show({"s01  (2/15)  -  00:00:04"});
    EXPECT_EQ(Take(), "\rs01  (2/15)  -  00:00:04" + std::string(17, ' ') + "\rs01  (2/15)  -  00:00:04");
    progress.Clear();
    EXPECT_EQ(Take(), "\r" + std::string(24, ' ') + "\r");
    progress.Clear();
    EXPECT_EQ(Take(), "");
}

TEST_F(CliProgressTest, SeveralJobsAreOneLineEachMovedOverWithTheCursor) {
    TCliProgress progress(Err, true, true);
    progress.Show({"A: x", "B: y", "C: z"});
    EXPECT_EQ(Take(), "\rA: x\x1b[K\nB: y\x1b[K\nC: z\x1b[K\x1b[J");
    // Back up two lines and draw over them; the line no longer needed is erased.
    progress.Show({"A: x2", "C: z"});
    EXPECT_EQ(Take(), "\r\x1b[2AA: x2\x1b[K\nC: z\x1b[K\x1b[J");
    // Down to one line: drawn from the first line, everything below erased.
    progress.Show({"C: z"});
    EXPECT_EQ(Take(), "\r\x1b[1AC: z\x1b[J");
    progress.Show({"A: a", "C: z"});
    EXPECT_EQ(Take(), "\rA: a\x1b[K\nC: z\x1b[K\x1b[J");
    progress.Clear();
    EXPECT_EQ(Take(), "\r\x1b[1A\x1b[J");
}

TEST_F(CliProgressTest, WithoutCursorControlTheJobsShareOneLine) {
    TCliProgress progress(Err, true, false);
    progress.Show({"A: x", "B: y"});
    EXPECT_EQ(Take(), "\rA: x | B: y");
    progress.Show({"B: y"});
    EXPECT_EQ(Take(), "\rB: y       \rB: y");
}

TEST_F(CliProgressTest, EveryLineStaysWithinANarrowTerminal) {
    TCliProgress progress(Err, true, true);
    const std::string accented(100, 'a');
    progress.Show({"é" + accented, "b"});
    const std::string text = Take();
    // 79 characters: "é" and 78 letters, counted as characters, not bytes.
    EXPECT_EQ(text, "\ré" + std::string(78, 'a') + "\x1b[K\nb\x1b[K\x1b[J");
}

TEST_F(CliProgressTest, NothingWithoutATerminal) {
    {
        TCliProgress progress(Err, false, true);
        progress.Show({"A: x", "B: y"});
        progress.Clear();
    }
    EXPECT_EQ(Take(), "");
}

}  // namespace
}  // namespace vellup
