/*
 * Turns numbers, dates and times as isql prints them into one canonical text and compares two
 * printed values through it. A number is split into sign, significant digits and a power of ten,
 * then written out as a plain decimal; a date or time is range-checked and rewritten with
 * fixed-width fields. SameMeasureValue picks the path from the compare mode, tests the canonical
 * texts for equality and, in the two digit-limited modes, tests again after rounding. The
 * arithmetic works on decimal text, so no value passes through a binary double.
 */
#include "engine/udatavalues.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <vector>

#include "common/ustrutil.h"

namespace vellup {

namespace {

constexpr std::string_view kNull = "<null>";

// A decimal number as sign, significant digits and the power of ten of the
// last digit: "-12.50" -> negative, "125", -1.
struct TDecimal {
    bool Negative = false;
    std::string Digits;  // no leading zeros; empty for zero
    int Exponent = 0;
};

// Reads an optional sign, digits with at most one point or comma, and an optional exponent;
// anything left over makes the text no number. Trailing zeros move into the exponent, so equal
// numbers end in the same form: "1.50e2" has digits "150" and exponent 2 - 2 = 0, which becomes
// "15" and 1.
std::optional<TDecimal> ParseDecimal(std::string_view text) {
    TDecimal value;
    size_t i = 0;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) value.Negative = text[i++] == '-';
    std::string digits;
    int fractionDigits = 0;
    bool seenPoint = false;
    bool anyDigit = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (IsAsciiDigit(c)) {
            digits += c;
            anyDigit = true;
            if (seenPoint) ++fractionDigits;
        } else if ((c == '.' || c == ',') && !seenPoint) {
            seenPoint = true;
        } else {
            break;
        }
    }
    if (!anyDigit) return std::nullopt;
    int exponent = 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool negativeExponent = false;
        if (i < text.size() && (text[i] == '-' || text[i] == '+')) negativeExponent = text[i++] == '-';
        const size_t start = i;
        while (i < text.size() && IsAsciiDigit(text[i])) ++i;
        // An "e" needs at least one digit after it. The limit of five digits keeps the exponent
        // well inside an int and bounds the run of zeros DecimalText may write.
        if (i == start || i - start > 5) return std::nullopt;
        exponent = ParseIntOr(text.substr(start, i - start), 0) * (negativeExponent ? -1 : 1);
    }
    if (i != text.size()) return std::nullopt;
    // Digits after the point lower the power of ten of the last digit: "-12.50" gives 0 - 2 = -2,
    // and dropping its final zero below raises that to -1.
    value.Exponent = exponent - fractionDigits;
    const size_t firstNonZero = digits.find_first_not_of('0');
    value.Digits = firstNonZero == std::string::npos ? std::string() : digits.substr(firstNonZero);
    while (!value.Digits.empty() && value.Digits.back() == '0') {
        value.Digits.pop_back();
        ++value.Exponent;
    }
    // Zero gets a single form, so "-0.00" and "0" compare equal.
    if (value.Digits.empty()) {
        value.Negative = false;
        value.Exponent = 0;
    }
    return value;
}

// The exponent decides where the point goes: at zero or above, zeros are appended; inside the
// digits, "125" with -1 is cut at 3 - 1 = 2 into "12.5"; further left, "5" with -3 gets 3 - 1 = 2
// zeros and becomes "0.005".
std::string DecimalText(const TDecimal& value) {
    if (value.Digits.empty()) return "0";
    std::string text;
    const int length = static_cast<int>(value.Digits.size());
    if (value.Exponent >= 0) {
        text = value.Digits + std::string(static_cast<size_t>(value.Exponent), '0');
    } else if (-value.Exponent < length) {
        const size_t point = static_cast<size_t>(length + value.Exponent);
        text = value.Digits.substr(0, point) + "." + value.Digits.substr(point);
    } else {
        text = "0." + std::string(static_cast<size_t>(-value.Exponent - length), '0') + value.Digits;
    }
    return value.Negative ? "-" + text : text;
}

// Rounds the magnitude half up, looking at the first dropped digit alone; the sign plays no part.
TDecimal Rounded(TDecimal value, int digits) {
    if (static_cast<int>(value.Digits.size()) <= digits) return value;
    const bool up = value.Digits[static_cast<size_t>(digits)] >= '5';
    value.Exponent += static_cast<int>(value.Digits.size()) - digits;
    value.Digits.resize(static_cast<size_t>(digits));
    if (up) {
        // The carry runs left through nines. "9996" to three digits keeps "999", which turns into
        // "000"; no digit is left to raise, so a 1 goes in front and the last zero is dropped:
        // "100" with exponent 2, that is 10000.
        int i = digits - 1;
        while (i >= 0 && value.Digits[static_cast<size_t>(i)] == '9') value.Digits[static_cast<size_t>(i--)] = '0';
        if (i < 0) {
            value.Digits.insert(value.Digits.begin(), '1');
            value.Digits.pop_back();
            ++value.Exponent;
        } else {
            ++value.Digits[static_cast<size_t>(i)];
        }
    }
    // Rounding can leave trailing zeros again, and the single form needs them in the exponent.
    while (!value.Digits.empty() && value.Digits.back() == '0') {
        value.Digits.pop_back();
        ++value.Exponent;
    }
    return value;
}

// "HH:MM[:SS[.F...]]" -> "HH:MM:SS.FFFF".
std::optional<std::string> NormaliseTime(std::string_view text) {
    int parts[3] = {0, 0, 0};
    size_t i = 0;
    for (int part = 0; part < 3; ++part) {
        const size_t start = i;
        while (i < text.size() && IsAsciiDigit(text[i])) ++i;
        if (i == start || i - start > 2) return std::nullopt;
        parts[part] = ParseIntOr(text.substr(start, i - start), 0);
        // A lone hour such as "12" is not taken as a time, while missing seconds count as zero.
        if (i == text.size()) {
            if (part == 0) return std::nullopt;
            break;
        }
        if (text[i] != ':') break;
        ++i;
    }
    std::string fraction;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && IsAsciiDigit(text[i])) fraction += text[i++];
    }
    if (i != text.size() || parts[0] > 23 || parts[1] > 59 || parts[2] > 59) return std::nullopt;
    // Pads or cuts to four digits without rounding: "5" becomes "5000".
    fraction.resize(4, '0');
    char out[64];
    std::snprintf(out, sizeof out, "%02d:%02d:%02d.", parts[0], parts[1], parts[2]);
    return out + fraction;
}

// Gives 1 to 12 in any letter case, or 0 for an unknown name, which the range check in
// NormaliseTemporal turns down.
int MonthNumber(std::string_view name) {
    static constexpr std::string_view kMonths[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                                   "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    const std::string upper = UpperCase(name);
    for (int m = 0; m < 12; ++m) {
        if (upper == kMonths[m]) return m + 1;
    }
    return 0;
}

// The pieces are views into the text, which must outlive them. Empty pieces are kept, so "1--2"
// gives three.
std::vector<std::string_view> SplitAt(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == separator) {
            parts.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

bool AllDigits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), IsAsciiDigit);
}

}  // namespace

int ParseIntOr(std::string_view text, int fallback) {
    int value = 0;
    // The whole text must be used up: a blank, a leading "+" or an overflow gives the fallback.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() ? value : fallback;
}

bool IsAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}

std::optional<std::string> NormaliseNumber(std::string_view text) {
    const std::string trimmed = Trim(text);
    if (trimmed == kNull) return trimmed;
    const auto value = ParseDecimal(trimmed);
    if (!value) return std::nullopt;
    return DecimalText(*value);
}

// A text that is no number, "<null>" included, comes back unchanged.
std::string RoundSignificant(const std::string& normalised, int digits) {
    const auto value = ParseDecimal(normalised);
    if (!value) return normalised;
    return DecimalText(Rounded(*value, digits));
}

std::optional<std::string> NormaliseTemporal(std::string_view text) {
    const std::string trimmed = Trim(text);
    if (trimmed == kNull) return trimmed;
    const size_t blank = trimmed.find(' ');
    const std::string_view datePart = std::string_view(trimmed).substr(0, blank);
    const std::string timePart = blank == std::string::npos ? std::string() : Trim(trimmed.substr(blank + 1));
    if (datePart.find(':') != std::string_view::npos) {
        // A TIME on its own.
        if (blank != std::string::npos) return std::nullopt;
        return NormaliseTime(datePart);
    }
    const auto parts = SplitAt(datePart, '-');
    if (parts.size() != 3) return std::nullopt;
    int year = 0;
    int month = 0;
    int day = 0;
    // Four leading digits and a numeric month mark the year-first form. "02-01-2020" falls to the
    // next branch, where "01" is no month name, and is refused by the range check.
    if (AllDigits(parts[0]) && parts[0].size() == 4 && AllDigits(parts[1]) && AllDigits(parts[2])) {
        year = ParseIntOr(parts[0], 0);
        month = ParseIntOr(parts[1], 0);
        day = ParseIntOr(parts[2], 0);
    } else if (AllDigits(parts[0]) && AllDigits(parts[2])) {
        // isql's dialect-1 display: "2-JAN-2020" (2.5) or "02-JAN-2020".
        day = ParseIntOr(parts[0], 0);
        month = MonthNumber(parts[1]);
        year = ParseIntOr(parts[2], 0);
    } else {
        return std::nullopt;
    }
    if (month < 1 || month > 12 || day < 1 || day > 31 || year < 1 || year > 9999) return std::nullopt;
    // A date without a time counts as midnight, so it equals a timestamp of that day at 00:00.
    std::string time = "00:00:00.0000";
    if (!timePart.empty()) {
        const auto parsed = NormaliseTime(timePart);
        if (!parsed) return std::nullopt;
        time = *parsed;
    }
    char date[64];
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", year, month, day);
    return std::string(date) + " " + time;
}

bool SameMeasureValue(std::string_view source, std::string_view target, TCompareMode mode, std::string& sourceShown,
                      std::string& targetShown) {
    const bool temporal = mode == TCompareMode::cmTemporal;
    const auto a = temporal ? NormaliseTemporal(source) : NormaliseNumber(source);
    const auto b = temporal ? NormaliseTemporal(target) : NormaliseNumber(target);
    // Both shown texts are set before the first return, so the caller has them for its message
    // whatever the result.
    sourceShown = a ? *a : Trim(source);
    targetShown = b ? *b : Trim(target);
    // An unreadable text makes the values differ, even when both sides print the same one.
    if (!a || !b) return false;
    if (*a == *b) return true;
    if (*a == kNull || *b == kNull) return false;
    // Rounding is tried after the full texts have differed: "2.0000000000000001" has 17 digits and
    // becomes "2" at 15.
    if (mode == TCompareMode::cmDigits15) return RoundSignificant(*a, 15) == RoundSignificant(*b, 15);
    if (mode == TCompareMode::cmDigits12) return RoundSignificant(*a, 12) == RoundSignificant(*b, 12);
    return false;
}

}  // namespace vellup
