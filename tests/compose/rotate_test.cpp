#include "compose/rotate.h"
#include "image/host.h"
#include "support/pictures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

using namespace orx;
using orxtest::makepicture;
using orxtest::pixel;
using orxtest::solid;

namespace {

uint8_t noise(int32_t x, int32_t y, int i) {
    return static_cast<uint8_t>((x * 37 + y * 101 + i * 59 + x * y * 13) % 256 | 1);
}

bool bit(const picturerec& p, int32_t x, int32_t y) {
    return (p.rows[y][x >> 3] >> (7 - (x & 7))) & 1;
}

// Every pixel (or bit) of a picture, for whole-picture comparisons.
std::vector<int> content(const picturerec& p) {
    std::vector<int> v{p.width, p.height, p.ptype};
    for (int32_t y = 0; y < p.height; ++y)
        for (int32_t x = 0; x < p.width; ++x) {
            if (p.ptype == BW) v.push_back(bit(p, x, y));
            for (auto b : pixel(p, x, y)) v.push_back(b);
        }
    return v;
}

} // namespace

TEST(Rotate, StatusLineShowsTheAngleWithoutTrailingZeros) {
    const std::pair<float, const char*> rows[] = {
        {12.5f, "12.5"}, {30, "30"}, {-45, "-45"}, {33.3f, "33.299999"}, {0.25f, "0.25"}};
    for (auto [a, text] : rows) {
        EXPECT_EQ(angletext(a), text);
        trecordinghost h;
        thostscope scope(h);
        picturerec p = solid(GRAY, 3, 3, {9});
        rotatepicture(p, a);
        ASSERT_FALSE(h.status.empty());
        EXPECT_EQ(h.status[0], std::string("  Rotating ") + text + " degrees...");
        freepicture(p);
    }
    trecordinghost h;
    thostscope scope(h);
    picturerec p = solid(GRAY, 3, 3, {9});
    rotatepicture(p, 0);
    EXPECT_TRUE(h.status.empty());
    freepicture(p);
}

TEST(Rotate, QuarterTurnsMoveEveryPixelExactly) {
    for (uint8_t type : {BW, CMAP, GRAY, HI15, HI16, RGB, RGBA, RGB16, RGBA16, GRAY16}) {
        picturerec p = makepicture(type, 13, 5, noise);
        if (type == BW)
            for (int32_t y = 0; y < 5; ++y) p.rows[y][0] = 0x5A ^ y, p.rows[y][1] = 0xC3 ^ y;
        if (type == CMAP) p.palette[17] = 99;
        picturerec orig;
        copypicture(orig, p);
        if (type == BW)
            for (int32_t y = 0; y < 5; ++y)
                orig.rows[y][0] = p.rows[y][0], orig.rows[y][1] = p.rows[y][1];

        // 90 degrees clockwise on the display: the left column is the bottom row, left to right.
        rotatepicture(p, 90);
        ASSERT_EQ(p.width, 5);
        ASSERT_EQ(p.height, 13);
        ASSERT_EQ(p.ptype, type);
        for (int32_t x = 0; x < 13; ++x)
            for (int32_t y = 0; y < 5; ++y) {
                if (type == BW)
                    ASSERT_EQ(bit(p, 4 - y, x), bit(orig, x, y));
                else
                    ASSERT_EQ(pixel(p, 4 - y, x), pixel(orig, x, y));
            }
        // quarterturn itself turns counter-clockwise.
        picturerec q;
        copypicture(q, orig);
        if (type == BW)
            for (int32_t y = 0; y < 5; ++y)
                q.rows[y][0] = orig.rows[y][0], q.rows[y][1] = orig.rows[y][1];
        quarterturn(q, 90);
        for (int32_t x = 0; x < 13; ++x)
            for (int32_t y = 0; y < 5; ++y) {
                if (type == BW)
                    ASSERT_EQ(bit(q, y, 12 - x), bit(orig, x, y));
                else
                    ASSERT_EQ(pixel(q, y, 12 - x), pixel(orig, x, y));
            }
        freepicture(q);

        for (int i = 0; i < 3; ++i) rotatepicture(p, 90);
        EXPECT_EQ(content(p), content(orig)) << int(type);
        for (float a : {-90.f, 180.f, -180.f, 270.f, 450.f, -360.f, 360.f}) {
            rotatepicture(p, a);
            rotatepicture(p, -a);
            EXPECT_EQ(content(p), content(orig)) << int(type) << " " << a;
        }
        if (type == CMAP) {
            EXPECT_EQ(p.palette[17], 99);
        }
        freepicture(p);
        freepicture(orig);
    }
}

TEST(Rotate, TurnedPicturesGrowToHoldTheWholePicture) {
    struct row {
        int32_t w, h;
        float a;
        int32_t rw, rh;
    };
    const row rows[] = {
        {100, 50, 30, 113, 94}, // a 270 turn, then 60 degrees: W1 109, H2 94, W3 113
        {640, 480, 30, 795, 737}, {640, 480, -90, 480, 640}, {10, 10, 45, 15, 15},
        {1, 1, 45, 2, 2},         {7, 3, 720.5f, 8, 4}, // 359.5: a 270 turn, then 89.5 degrees
    };
    for (const auto& r : rows) {
        picturerec p = solid(RGB, r.w, r.h, {1, 2, 3});
        rotatepicture(p, r.a);
        EXPECT_EQ(p.width, r.rw) << r.w << "x" << r.h << " by " << r.a;
        EXPECT_EQ(p.height, r.rh) << r.w << "x" << r.h << " by " << r.a;
        freepicture(p);
    }
}

TEST(Rotate, ShearingSolidPicturesKeepsTheirInterior) {
    struct row {
        uint8_t type;
        std::vector<uint8_t> in, inside; // inside: the interior after fractional shifts
    };
    const row rows[] = {
        // The 65535 scale takes one level off at each of the three fractional shifts.
        {RGB, {255, 255, 255}, {252, 252, 252}},
        {GRAY, {255}, {252}},
        {RGB, {0, 0, 0}, {0, 0, 0}},
        {GRAY16, {0x40, 0x9C}, {0x40, 0x9C}},
        {RGB16, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}},
        {RGBA, {10, 200, 30, 255}, {10, 200, 30, 255}},
        {RGBA, {10, 200, 30, 128}, {10, 200, 30, 128}},
        {RGBA16, {1, 2, 3, 4, 5, 6, 0xFF, 0xFF}, {1, 2, 3, 4, 5, 6, 0xFF, 0xFF}},
    };
    for (const auto& r : rows)
        for (float a : {7.f, -33.3f, 100.f}) {
            picturerec p = solid(r.type, 24, 18, r.in);
            rotatepicture(p, a);
            ASSERT_EQ(p.ptype, r.type);
            const int32_t cx = p.width / 2, cy = p.height / 2;
            for (int32_t dy = -2; dy <= 2; ++dy)
                for (int32_t dx = -2; dx <= 2; ++dx)
                    EXPECT_EQ(pixel(p, cx + dx, cy + dy), r.inside) << int(r.type) << " by " << a;
            // Uncovered corners are zero, alpha included.
            std::vector<uint8_t> zero(p.bytesperpixel, 0);
            EXPECT_EQ(pixel(p, 0, 0), zero);
            EXPECT_EQ(pixel(p, p.width - 1, p.height - 1), zero);
            // Alpha pictures fade at their edges through alpha alone: no dark fringe.
            if (r.type == RGBA)
                for (int32_t y = 0; y < p.height; ++y)
                    for (int32_t x = 0; x < p.width; ++x) {
                        auto px = pixel(p, x, y);
                        if (px[3] == 0) {
                            ASSERT_EQ(px, zero);
                        } else {
                            ASSERT_LE(px[3], r.in[3]);
                            ASSERT_EQ(std::vector<uint8_t>(px.begin(), px.begin() + 3),
                                      std::vector<uint8_t>(r.in.begin(), r.in.begin() + 3))
                                << x << "," << y;
                        }
                    }
            freepicture(p);
        }
}

TEST(Rotate, ShearLineShiftsByFractions) {
    struct row {
        std::vector<uint8_t> in;
        int32_t m;
        float shift;
        std::vector<uint8_t> out;
    };
    const float nan = std::nanf("");
    const row rows[] = {
        {{100, 200}, 4, 1, {0, 100, 200, 0}},    {{100, 200}, 4, 0, {100, 200, 0, 0}},
        {{100, 200}, 4, 0.5f, {49, 149, 99, 0}}, {{100, 200}, 4, -0.5f, {149, 99, 0, 0}},
        {{100, 200}, 4, -1.5f, {99, 0, 0, 0}},   {{100, 200}, 4, -2, {0, 0, 0, 0}},
        {{100, 200}, 4, -3.5f, {0, 0, 0, 0}},    {{100, 200}, 3, 2.5f, {0, 0, 49}},
        {{100, 200}, 4, 1e9f, {0, 0, 0, 0}},     {{100, 200}, 4, -1e9f, {0, 0, 0, 0}},
        {{100, 200}, 4, nan, {0, 0, 0, 0}},      {{10, 20, 30, 40}, 2, 0.25f, {7, 17}},
        {{10, 20, 30, 40}, 2, -0.25f, {12, 22}}, {{255}, 2, 0.5f, {127, 127}},
    };
    for (const auto& r : rows) {
        std::vector<uint8_t> out(r.m, 0xEE);
        shearline(r.in.data(), int32_t(r.in.size()), out.data(), r.m, r.shift, GRAY);
        EXPECT_EQ(out, r.out) << "shift " << r.shift;
    }
    // Alpha: a transparent neighbour lowers the alpha, never the colour.
    const uint8_t in[] = {0, 0, 200, 255, 0, 0, 0, 0};
    uint8_t out[12];
    shearline(in, 2, out, 3, 0.5f, RGBA);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 12),
              (std::vector<uint8_t>{0, 0, 200, 128, 0, 0, 200, 128, 0, 0, 0, 0}));
}

TEST(Rotate, TurnsBeyondTheLimitAreRefusedUnchanged) {
    trecordinghost h;
    thostscope scope(h);
    // A 270 turn would come first; the shear after it needs a row of 32770 pixels.
    picturerec p = solid(GRAY, 2, maxpictureside, {5});
    uint8_t* block = p.hdib;
    rotatepicture(p, 45);
    EXPECT_EQ(p.hdib, block);
    EXPECT_EQ(p.width, 2);
    EXPECT_EQ(p.height, maxpictureside);
    EXPECT_EQ(h.messages, (std::vector<std::string>{
                              "Error: Rotated picture would need 32770 x 23173 pixels; the limit "
                              "is 32768 x 32768."}));
    // The same picture turns by quarter turns and by angles whose pictures fit.
    rotatepicture(p, -90);
    EXPECT_EQ(p.width, maxpictureside);
    EXPECT_EQ(p.height, 2);
    freepicture(p);
}

TEST(Rotate, OddAnglesAndTypesStillGiveValidPictures) {
    trecordinghost h;
    thostscope scope(h);
    // Huge angles end (the remainder is taken whole), non-numbers change nothing.
    picturerec p = solid(GRAY, 9, 4, {80});
    rotatepicture(p, 1e30f);
    EXPECT_FALSE(isempty(p));
    freepicture(p);
    p = solid(GRAY, 9, 4, {80});
    uint8_t* block = p.hdib;
    rotatepicture(p, std::nanf(""));
    rotatepicture(p, INFINITY);
    EXPECT_EQ(p.hdib, block);
    freepicture(p);

    // Colour-mapped and packed pictures are sheared as the true colour they show.
    picturerec c = solid(CMAP, 12, 10, {3});
    c.palette[12] = 40, c.palette[13] = 50, c.palette[14] = 60;
    rotatepicture(c, 10);
    ASSERT_EQ(c.ptype, RGB);
    EXPECT_EQ(pixel(c, c.width / 2, c.height / 2), (std::vector<uint8_t>{37, 47, 57}));
    freepicture(c);
    EXPECT_TRUE(h.messages.empty());
}
