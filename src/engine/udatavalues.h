#pragma once

#include <optional>
#include <string>
#include <string_view>

// Values as isql displays them, turned into one canonical text per value so
// that two Firebird versions' displays of the same value compare equal.
namespace vellup {

// The whole text as a decimal int, or the fallback.
int ParseIntOr(std::string_view text, int fallback);
bool IsAsciiDigit(char c);

// How two values of a measure are compared once normalised.
enum class TCompareMode {
    cmExact,     // the same number or text
    cmDigits15,  // numbers a double carries: equal to 15 significant digits
    cmDigits12,  // floating-point sums: equal to 12 significant digits
    cmTemporal   // the same date or time
};

// Numbers as plain decimals without superfluous zeros ("97.00000000000000"
// -> "97", "1.5e+02" -> "150"); dates and times as "YYYY-MM-DD HH:MM:SS.FFFF"
// or "HH:MM:SS.FFFF" ("2-JAN-2020" -> "2020-01-02 00:00:00.0000"). "<null>"
// stays as it is. Nothing when the text is not of that form.
std::optional<std::string> NormaliseNumber(std::string_view text);
std::optional<std::string> NormaliseTemporal(std::string_view text);
// A normalised number rounded to the given count of significant digits.
std::string RoundSignificant(const std::string& normalised, int digits);

// Whether two displayed values are the same under the mode; the normalised
// forms (or the texts as they stand when they cannot be read) come back for
// the message.
bool SameMeasureValue(std::string_view source, std::string_view target, TCompareMode mode, std::string& sourceShown,
                      std::string& targetShown);

}  // namespace vellup
