#include "engine/udatavalues.h"

#include <gtest/gtest.h>

namespace vellup {
namespace {

struct TShownCase {
    const char* Source;  // as the source side printed it
    const char* Target;  // as the new database printed it
    TCompareMode Mode;
    bool Same;
    const char* SourceShown;
    const char* TargetShown;
};

// Real output of both versions' isql for the same value, and the tampered
// values the verification must tell apart.
TEST(DataValues, BothVersionsOutputsOfOneValueCompareEqual) {
    const TShownCase cases[] = {
        // A dialect-1 sum is a double on 2.5 and an exact number on 5.0 after the dialect upgrade.
        {"97.00000000000000", "97", TCompareMode::cmExact, true, "97", "97"},
        {"1234.560000000000", "1234.56", TCompareMode::cmDigits15, true, "1234.56", "1234.56"},
        {"1234567.889999999", "1234567.89", TCompareMode::cmDigits15, true, "1234567.889999999", "1234567.89"},
        {"3.000000000000000e+20", "300000000000000000000", TCompareMode::cmExact, true, "300000000000000000000",
         "300000000000000000000"},
        {"-0.50", "-.5", TCompareMode::cmExact, true, "-0.5", "-0.5"},
        {"0.000", "0", TCompareMode::cmExact, true, "0", "0"},
        {"<null>", "<null>", TCompareMode::cmExact, true, "<null>", "<null>"},
        {"<null>", "0", TCompareMode::cmExact, false, "<null>", "0"},
        {"10.50", "10.51", TCompareMode::cmExact, false, "10.5", "10.51"},
        {"10.50", "10.51", TCompareMode::cmDigits15, false, "10.5", "10.51"},
        // Floating-point sums: equal to 12 significant digits.
        {"0.3000000000000000", "0.30000000000000004", TCompareMode::cmDigits12, true, "0.3", "0.30000000000000004"},
        {"123456.7890123", "123456.7890124", TCompareMode::cmDigits12, true, "123456.7890123", "123456.7890124"},
        {"123456.789012", "123456.789013", TCompareMode::cmDigits12, false, "123456.789012", "123456.789013"},
        {"9.999999999999999e+99", "1e100", TCompareMode::cmDigits12, true, nullptr, nullptr},
        // Dates: 2.5's and 5.0's dialect-1 displays, the cast of a dialect-1 DATE
        // (3.0 and 4.0 alike) and the ISO forms of dialect 3.
        {"2-JAN-2020", "02-JAN-2020", TCompareMode::cmTemporal, true, "2020-01-02 00:00:00.0000",
         "2020-01-02 00:00:00.0000"},
        {"2-JAN-2020", "2020-01-02 00:00:00.0000", TCompareMode::cmTemporal, true, "2020-01-02 00:00:00.0000",
         "2020-01-02 00:00:00.0000"},
        {"18-DEC-2026 1:34:16.1550", "2026-12-18 01:34:16.1550", TCompareMode::cmTemporal, true,
         "2026-12-18 01:34:16.1550", "2026-12-18 01:34:16.1550"},
        {"2020-01-02", "2020-01-02 00:00:00.0000", TCompareMode::cmTemporal, true, "2020-01-02 00:00:00.0000",
         "2020-01-02 00:00:00.0000"},
        {"13:45:00.0000", "13:45", TCompareMode::cmTemporal, true, "13:45:00.0000", "13:45:00.0000"},
        {"30-JAN-1980", "1980-01-31", TCompareMode::cmTemporal, false, "1980-01-30 00:00:00.0000",
         "1980-01-31 00:00:00.0000"},
        {"<null>", "<null>", TCompareMode::cmTemporal, true, "<null>", "<null>"},
        // Text that is no value of the kind is never equal, and is shown as it stands.
        {"abc", "abc", TCompareMode::cmExact, false, "abc", "abc"},
        {"32-JAN-2020", "32-JAN-2020", TCompareMode::cmTemporal, false, "32-JAN-2020", "32-JAN-2020"},
    };
    for (const TShownCase& c : cases) {
        std::string sourceShown;
        std::string targetShown;
        EXPECT_EQ(SameMeasureValue(c.Source, c.Target, c.Mode, sourceShown, targetShown), c.Same)
            << c.Source << " / " << c.Target;
        if (c.SourceShown != nullptr) {
            EXPECT_EQ(sourceShown, c.SourceShown) << c.Source;
        }
        if (c.TargetShown != nullptr) {
            EXPECT_EQ(targetShown, c.TargetShown) << c.Target;
        }
    }
}

TEST(DataValues, RoundsToSignificantDigitsWithCarry) {
    EXPECT_EQ(RoundSignificant("123.456", 4), "123.5");
    EXPECT_EQ(RoundSignificant("99.96", 3), "100");
    EXPECT_EQ(RoundSignificant("-0.00012345", 2), "-0.00012");
    EXPECT_EQ(RoundSignificant("5", 12), "5");
}

}  // namespace
}  // namespace vellup
