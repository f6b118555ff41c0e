// Reading the write mode from a gstat -h header.
#include <gtest/gtest.h>

#include <string>

#include "engine/umigrator.h"

namespace vellup {
namespace {

// Puts the given line where gstat prints the attributes. The caller passes the label too, so a row
// can use another label or leave the line out.
std::string Header(const std::string& attributesLine) {
    return "Database header page information:\n"
           "\tFlags\t\t\t0\n"
           "\tPage size\t\t8192\n"
           "\tODS version\t\t13.0\n"
           "\tDatabase dialect\t3\n" +
           attributesLine +
           "\n"
           "    Variable header data:\n"
           "\tDatabase GUID:\t{00D89561-FD80-4DF6-A172-7E6216F08A1A}\n"
           "\t*END*\n";
}

TEST(WriteModeHeader, ForcedWritesAreReadFromTheAttributesLine) {
    struct Case {
        const char* attributesLine;
        bool forced;
    };
    // The attribute counts at any place in the comma-separated list, and a carriage return left at
    // the end of the line must not hide it. The same words behind the "Comment" label give false,
    // so searching the whole header for them would not do.
    for (const Case& c : {
             Case{"\tAttributes\t\tforce write", true},
             Case{"\tAttributes\t\tforce write\r", true},
             Case{"\tAttributes\t\tforce write, no reserve", true},
             Case{"\tAttributes\t\tno reserve, force write, read only", true},
             // gstat of a database without forced writes: the label alone.
             Case{"\tAttributes\t\t", false},
             Case{"\tAttributes\t\tno reserve", false},
             Case{"\tAttributes\t\tread only", false},
             // Another line's text does not count.
             Case{"\tComment\t\tforce write", false},
             Case{"", false},
         }) {
        EXPECT_EQ(HeaderHasForcedWrites(Header(c.attributesLine)), c.forced) << c.attributesLine;
    }
    // An empty text, with no attributes line to find, reads as not forced.
    EXPECT_FALSE(HeaderHasForcedWrites(""));
}

}  // namespace
}  // namespace vellup
