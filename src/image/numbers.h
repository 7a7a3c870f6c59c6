// Number conversions of script and option text. They never look at the process locale
// (the window sets one) and never overflow: a value out of range is a bad number.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

namespace orx {

// Result of reading a number from the start of a text: ok, or the 1-based position of the
// first character that does not belong to the number (text length + 1 when it is empty).
struct numberresult {
    bool ok = false;
    int badpos = 0;
};

// Decimal integer with an optional sign; blanks in front are skipped, nothing may follow.
numberresult readinteger(std::string_view text, int32_t& value);
// Real with optional sign, fraction and exponent; blanks in front skipped, nothing after.
numberresult readreal(std::string_view text, double& value);

// Integer option values: throws converterror with the system's kind of message
// ("'abc' is not a valid integer value") when the text is not an integer.
int32_t strtoint(const std::string& text);

// Nearest integer, halves to the even neighbour, independent of the rounding mode. Inline:
// pixel loops call it once per sample.
inline int64_t roundhalfeven(double v) {
    const double f = std::floor(v);
    const double d = v - f;
    auto r = static_cast<int64_t>(f);
    if (d > 0.5 || (d == 0.5 && (r & 1) != 0)) ++r;
    return r;
}

// Shortest decimal form with up to 15 significant digits, no exponent for ordinary values.
std::string formatreal(double v);

} // namespace orx
