#include "formats/dem.h"
#include "image/host.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace orx;

namespace {

std::string I(long v) {
    char b[32];
    std::snprintf(b, sizeof b, "%6ld", v);
    return b;
}

// Fortran D24.15, the way the survey writes its long reals.
std::string D(double v) {
    char b[64];
    std::snprintf(b, sizeof b, "%24.15E", v);
    std::string s = b;
    for (char& c : s)
        if (c == 'E') c = 'D';
    return s;
}

std::string S(double v) {
    char b[64];
    std::snprintf(b, sizeof b, "%12.6E", v);
    return b;
}

struct profile {
    double y;                  // of the first elevation
    std::vector<long> heights; // south to north
};

struct demfile {
    double x0 = 900, y0 = 1800, x1 = 960, y1 = 1890; // south-west and north-east corners
    std::string dx = S(30), dy = S(30);
    std::string n; // the profile count field; the number of profiles when empty
    std::vector<profile> profiles;
    std::string projection = D(0); // each of the 15 projection parameters

    std::string text() const {
        std::string a(144, ' ');
        a += I(1) + I(1) + I(1) + I(17);
        for (int i = 0; i < 15; ++i) a += projection;
        a += I(2) + I(2) + I(4);
        a += D(x0) + D(y0) + D(x0) + D(y1) + D(x1) + D(y1) + D(x1) + D(y0);
        a += D(0) + D(500) + D(0) + I(0) + dx + dy + S(1) + I(1);
        a += n.empty() ? I(static_cast<long>(profiles.size())) : n;
        a += "\n";
        for (size_t i = 0; i < profiles.size(); ++i) {
            const auto& p = profiles[i];
            a += I(1) + I(static_cast<long>(i) + 1) + I(static_cast<long>(p.heights.size())) + I(1);
            a += D(x0 + 30.0 * static_cast<double>(i)) + D(p.y) + D(0) + D(0) + D(500);
            for (long h : p.heights) a += I(h);
            a += "\n";
        }
        return a;
    }
};

struct result {
    picturerec pic;
    std::vector<std::string> messages;
    bool sized = false;
    int32_t w = 0, h = 0;
};

result read(const std::string& text) {
    result r;
    trecordinghost host;
    thostscope scope(host);
    {
        tinputmemory in(reinterpret_cast<const uint8_t*>(text.data()), text.size());
        readdem(r.pic, in, "q.dem");
    }
    {
        tinputmemory in(reinterpret_cast<const uint8_t*>(text.data()), text.size());
        r.sized = demsize(in, r.w, r.h);
    }
    r.messages = host.messages;
    return r;
}

int sample(const picturerec& p, int x, int y) {
    return p.rows[y][2 * x] | (p.rows[y][2 * x + 1] << 8);
}

} // namespace

TEST(Dem, ProfilesBecomeColumnsWithNorthAtTheTop) {
    demfile d;
    d.profiles = {{1800, {0, 1, 2, 3}}, {1830, {-1, 100}}, {1800, {5, 6, 7, 8, 9, 10}}};
    result r = read(d.text());
    EXPECT_TRUE(r.messages.empty());
    ASSERT_EQ(r.pic.ptype, GRAY16);
    ASSERT_EQ(r.pic.width, 3);
    ASSERT_EQ(r.pic.height, 4);
    ASSERT_TRUE(r.sized);
    EXPECT_EQ(r.w, 3);
    EXPECT_EQ(r.h, 4);
    // Rows from the north edge down; cells no profile reaches hold 32768 (elevation 0) and
    // elevations north of the grid are dropped.
    const int expect[4][3] = {{32771, 32768, 32768 + 8},
                              {32770, 32768 + 100, 32768 + 7},
                              {32769, 32767, 32768 + 6},
                              {32768, 32768, 32768 + 5}};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(sample(r.pic, x, y), expect[y][x]) << x << "," << y;
    freepicture(r.pic);
}

TEST(Dem, ColumnCountMayBeOneOffButNoMore) {
    struct row {
        int profiles;
        std::string n;
        std::string message; // empty: accepted with n columns
    };
    const row rows[] = {
        {3, "", ""},
        {2, I(2), ""},
        {4, I(4), ""},
        {5, I(5), "cols(5)<>ccnt(3)"},
        {1, I(1), "cols(1)<>ccnt(3)"},
    };
    for (const auto& r : rows) {
        demfile d;
        d.n = r.n;
        d.profiles.assign(static_cast<size_t>(r.profiles), profile{1800, {1, 2, 3, 4}});
        result got = read(d.text());
        if (r.message.empty()) {
            EXPECT_TRUE(got.messages.empty()) << r.profiles;
            EXPECT_EQ(got.pic.width, r.profiles);
            EXPECT_TRUE(got.sized);
            EXPECT_EQ(got.w, r.profiles);
        } else {
            // Both the reader and the size probe say so.
            EXPECT_EQ(got.messages, (std::vector<std::string>{r.message, r.message}));
            EXPECT_EQ(got.pic.ptype, EMPTY);
            EXPECT_FALSE(got.sized);
        }
        freepicture(got.pic);
    }
}

TEST(Dem, ResolutionDecidesTheRoundingOfTheSouthWestCorner) {
    // In metres a corner off the grid rounds up to the next grid line: 901, 1801 start the
    // grid at 930, 1830, one column and one row fewer (the column count, one short of the
    // profiles, is still accepted). In arc-seconds (3) corners lie on the grid.
    struct row {
        double x0, y0, x1, y1;
        std::string dx;
        int32_t w, h;
    };
    const row rows[] = {
        {900, 1800, 960, 1890, S(30), 3, 4},
        {901, 1801, 960, 1890, S(30), 3, 3},
        {900, 1800, 906, 1809, S(3), 3, 4},
    };
    for (const auto& r : rows) {
        demfile d;
        d.x0 = r.x0;
        d.y0 = r.y0;
        d.x1 = r.x1;
        d.y1 = r.y1;
        d.dx = d.dy = r.dx;
        d.profiles.assign(3, profile{r.y0, {1, 2, 3, 4}});
        result got = read(d.text());
        EXPECT_TRUE(got.messages.empty()) << r.dx << r.y0;
        EXPECT_EQ(got.pic.width, r.w) << r.dx << r.y0;
        EXPECT_EQ(got.pic.height, r.h) << r.dx << r.y0;
        EXPECT_EQ(got.w, r.w);
        EXPECT_EQ(got.h, r.h);
        freepicture(got.pic);
    }
}

TEST(Dem, FieldsReadWhereverTheirColumnsSlipped) {
    struct row {
        const char* what;
        demfile d;
    };
    std::vector<row> rows;
    demfile base;
    base.profiles = {{1800, {7, 8, 9, 10}}, {1800, {1, 2, 3, 4}}, {1800, {4, 3, 2, 1}}};
    rows.push_back({"plain", base});
    demfile d = base;
    d.n = "      \n     3"; // six blanks, a line break, then the number
    rows.push_back({"count after a line break", d});
    d = base;
    d.dx = "   3.0D+01"; // a D exponent ends the field after its two digits
    d.dy = "3.00000E+01";
    rows.push_back({"short exponents", d});
    d = base;
    d.projection = std::string(21, ' ') + "0.0";
    rows.push_back({"0.0 inside its field", d});
    d = base;
    d.projection = "\r\n" + D(0); // a line break before a field starts it again
    rows.push_back({"line breaks between fields", d});
    for (const auto& r : rows) {
        result got = read(r.d.text());
        EXPECT_TRUE(got.messages.empty()) << r.what;
        ASSERT_EQ(got.pic.width, 3) << r.what;
        ASSERT_EQ(got.pic.height, 4) << r.what;
        EXPECT_EQ(sample(got.pic, 0, 0), 32768 + 10) << r.what;
        EXPECT_EQ(sample(got.pic, 1, 3), 32768 + 1) << r.what;
        EXPECT_EQ(sample(got.pic, 2, 3), 32768 + 4) << r.what;
        freepicture(got.pic);
    }
}

TEST(Dem, BadInputGivesAMessageOrAPartialPicture) {
    // Truncated inside the second profile: the rest of the picture is elevation 0.
    demfile d;
    d.profiles = {{1800, {1, 2, 3, 4}}, {1800, {5, 6, 7, 8}}, {1800, {9, 9, 9, 9}}};
    std::string text = d.text();
    size_t cut = text.find(I(6));
    result r = read(text.substr(0, cut));
    EXPECT_TRUE(r.messages.empty());
    ASSERT_EQ(r.pic.width, 3);
    EXPECT_EQ(sample(r.pic, 1, 3), 32768 + 5);
    EXPECT_EQ(sample(r.pic, 1, 2), 32768);
    EXPECT_EQ(sample(r.pic, 2, 3), 32768);
    freepicture(r.pic);

    // A profile that claims far more elevations than the file holds stops at its end.
    d.profiles = {{1800, {1, 2}}, {1800, {3}}, {1800, {4}}};
    text = d.text();
    text.replace(text.find(I(2), text.find('\n')), 6, I(999999));
    r = read(text);
    EXPECT_EQ(r.pic.width, 3);
    freepicture(r.pic);

    struct row {
        std::string text;
        std::string message;
    };
    std::vector<row> rows;
    demfile g;
    g.dx = S(0);
    g.profiles.assign(3, profile{1800, {1}});
    rows.push_back({g.text(), "Error: q.dem gives no usable grid spacing."});
    g = demfile();
    g.x1 = 1e90;
    rows.push_back({g.text(), "Error: q.dem gives no usable grid."});
    g = demfile();
    g.y1 = 1800 + 30.0 * 40000;
    g.profiles.assign(3, profile{1800, {1}});
    rows.push_back(
        {g.text(),
         "Error: q.dem is 3 x 40001 cells; pictures must be 1 to 32768 pixels on each side."});
    g = demfile();
    g.x1 = 900 + 30.0 * 19999;
    g.y1 = 1800 + 30.0 * 19999;
    g.n = I(20000);
    rows.push_back(
        {g.text(), "Error: q.dem is too short for the 20000 x 20000 grid its header announces."});
    rows.push_back({"", "Error: q.dem gives no usable grid spacing."});
    for (const auto& row : rows) {
        result got = read(row.text);
        EXPECT_EQ(got.pic.ptype, EMPTY) << row.message;
        EXPECT_FALSE(got.sized) << row.message;
        ASSERT_FALSE(got.messages.empty()) << row.message;
        EXPECT_EQ(got.messages[0], row.message);
        // The probe repeats only the count mismatch; our own refusals it keeps to itself.
        EXPECT_EQ(got.messages.size(), row.message.rfind("cols", 0) == 0 ? 2u : 1u) << row.message;
    }
}
