// Locale-free number reading for scripts and options.
#include "image/numbers.h"

#include "image/errors.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

namespace orx {

namespace {

// Both readers follow one path: skip leading blanks, step over a plus sign, let from_chars parse,
// then insist that it stopped at the end of the text. strtoint wraps readinteger for callers that
// want an exception instead of a position. formatreal goes the other way and turns a double into
// text.
size_t skipblanks(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    return i;
}

} // namespace

numberresult readinteger(std::string_view text, int32_t& value) {
    size_t i = skipblanks(text);
    if (i == text.size()) return {false, static_cast<int>(text.size()) + 1};
    const char* first = text.data() + i;
    const char* last = text.data() + text.size();
    const bool plus = *first == '+';
    if (plus) ++first; // from_chars takes no plus sign
    // A second sign is refused here because from_chars would accept the minus in "+-5"; the
    // position reported for that text is 2.
    if (first == last || *first == '+' || (plus && *first == '-'))
        return {false, static_cast<int>(first - text.data()) + 1};
    int32_t v = 0;
    auto [p, ec] = std::from_chars(first, last, v);
    // An out-of-range number is reported at its first character, sign included, and the caller's
    // value stays as it was.
    if (ec == std::errc::result_out_of_range) return {false, static_cast<int>(i) + 1};
    if (ec != std::errc())
        return {false, static_cast<int>(first - text.data()) + (*first == '-' ? 2 : 1)};
    // For "12a", p stops at index 2 and the reported position is 3.
    if (p != last) return {false, static_cast<int>(p - text.data()) + 1};
    value = v;
    return {true, 0};
}

numberresult readreal(std::string_view text, double& value) {
    size_t i = skipblanks(text);
    if (i == text.size()) return {false, static_cast<int>(text.size()) + 1};
    const char* first = text.data() + i;
    const char* last = text.data() + text.size();
    const bool plus = *first == '+';
    if (plus) ++first;
    if (first == last || *first == '+' || (plus && *first == '-') ||
        !(std::isdigit(static_cast<unsigned char>(*first)) || *first == '-' || *first == '.'))
        return {false, static_cast<int>(first - text.data()) + 1};
    double v = 0;
    auto [p, ec] = std::from_chars(first, last, v, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) return {false, static_cast<int>(i) + 1};
    if (ec != std::errc()) return {false, static_cast<int>(first - text.data()) + 1};
    if (p != last) return {false, static_cast<int>(p - text.data()) + 1};
    // from_chars reads "-inf" without an error, and the minus gets it past the first-character
    // test, so it is stopped here.
    if (!std::isfinite(v)) return {false, static_cast<int>(i) + 1};
    value = v;
    return {true, 0};
}

int32_t strtoint(const std::string& text) {
    int32_t v = 0;
    // The system conversion also allows trailing blanks; leading ones are skipped anyway.
    std::string t = text;
    while (!t.empty() && t.back() == ' ') t.pop_back();
    if (!readinteger(t, v).ok) throw converterror("'" + text + "' is not a valid integer value");
    return v;
}

std::string formatreal(double v) {
    // to_chars, not printf: the window may have set a locale with a decimal comma.
    char buf[128];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 15);
    std::string s(buf, r.ptr);
    // At this precision, values below 1e-4 take an exponent: 0.00005 comes out as "5e-05". Then
    // digits is -5, precision is 19, and trimming the zeros leaves "0.00005".
    if (s.find('e') != std::string::npos && std::fabs(v) >= 1e-5 && std::fabs(v) < 1e15) {
        int digits = static_cast<int>(std::floor(std::log10(std::fabs(v))));
        int precision = std::max(0, 14 - digits);
        r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, precision);
        s.assign(buf, r.ptr);
        // Without a point the zeros belong to the number: 999999999999999.9 becomes
        // "1000000000000000".
        if (s.find('.') != std::string::npos) {
            while (s.back() == '0') s.pop_back();
            if (s.back() == '.') s.pop_back();
        }
    }
    return s;
}

} // namespace orx
