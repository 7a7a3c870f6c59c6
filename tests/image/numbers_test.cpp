/*
 * Checks the conversions between text and numbers. The readers report failure through a result,
 * while strtoint throws converterror. Real numbers must read and print with a point whatever the
 * process locale says, so that test changes the locale and puts it back afterwards.
 */
#include "image/errors.h"
#include "image/numbers.h"

#include <gtest/gtest.h>

#include <clocale>

using namespace orx;

TEST(Numbers, IntegersAndTheirBadPositions) {
    struct row {
        const char* text;
        bool ok;
        int32_t value;
        int badpos;
    };
    // Bad positions count from 1 and may lie one past the end: "-" fails at 2, where a digit was
    // due. Leading blanks pass, trailing ones do not. A number too large for 32 bits reports 1.
    const row rows[] = {
        {"12", true, 12, 0},          {"  -7", true, -7, 0},
        {"+5", true, 5, 0},           {"10 ", false, 0, 3},
        {"1x", false, 0, 2},          {"", false, 0, 1},
        {"  ", false, 0, 3},          {"-", false, 0, 2},
        {"99999999999", false, 0, 1}, {"2147483647", true, 2147483647, 0},
        {"0x10", false, 0, 2},        {"+-3", false, 0, 2},
    };
    for (const auto& r : rows) {
        int32_t v = 0;
        auto res = readinteger(r.text, v);
        EXPECT_EQ(res.ok, r.ok) << r.text;
        if (r.ok) {
            EXPECT_EQ(v, r.value) << r.text;
        } else {
            EXPECT_EQ(res.badpos, r.badpos) << r.text;
        }
    }
}

TEST(Numbers, RealsIgnoreTheProcessLocale) {
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    // Copied because a later setlocale call may overwrite the string behind the returned pointer.
    std::string saved = old ? old : "C";
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8"); // may not exist; the test holds either way
    struct row {
        const char* text;
        bool ok;
        double value;
    };
    const row rows[] = {{"1.5", true, 1.5}, {" -2e3", true, -2000}, {".25", true, 0.25},
                        {"1,5", false, 0},  {"X", false, 0},        {"1.5 ", false, 0},
                        {"inf", false, 0},  {"+-1.5", false, 0},    {"nan", false, 0},
                        {"1e999", false, 0}};
    for (const auto& r : rows) {
        double v = 0;
        EXPECT_EQ(readreal(r.text, v).ok, r.ok) << r.text;
        if (r.ok) {
            EXPECT_EQ(v, r.value);
        }
    }
    EXPECT_EQ(formatreal(0.5 * 100), "50");
    EXPECT_EQ(formatreal(75), "75");
    EXPECT_EQ(formatreal(0.1), "0.1");
    // Fifteen significant digits: two before the point and thirteen after.
    EXPECT_EQ(formatreal(1.0 / 3 * 100), "33.3333333333333");
    std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(Numbers, NearestRoundsHalvesToEven) {
    // Halves go to the even neighbour, so 1.5 and 2.5 both give 2.
    const std::pair<double, int64_t> rows[] = {{0.5, 0},   {1.5, 2},    {2.5, 2}, {-0.5, 0},
                                               {-1.5, -2}, {2.4999, 2}, {7.5, 8}, {-2.7, -3}};
    for (auto [v, r] : rows) EXPECT_EQ(roundhalfeven(v), r) << v;
}

TEST(Numbers, IntegerOptionsThrowTheConversionError) {
    EXPECT_EQ(strtoint("75"), 75);
    // Unlike readinteger, strtoint accepts a trailing blank.
    EXPECT_EQ(strtoint(" 3 "), 3);
    try {
        strtoint("abc");
        // Reached only if nothing was thrown.
        FAIL();
    } catch (const converterror& e) {
        EXPECT_STREQ(e.what(), "'abc' is not a valid integer value");
    }
    EXPECT_THROW(strtoint(""), converterror);
}
