#include "compose/rotate.h"
#include "compose/shear.h"
#include "image/bytes.h"
#include "image/host.h"
#include "image/numbers.h"
#include "support/pictures.h"

#include <gtest/gtest.h>

#include <hwy/targets.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <numbers>
#include <random>
#include <string>
#include <vector>

// The plain code as it was before the vector forms, kept here to hold them to its bytes on
// pictures larger and odder than the golden ones.
namespace plain {

using namespace orx;

inline uint32_t clampround(double v, double top) {
    if (!(v > 0)) return 0;
    if (v >= top) return static_cast<uint32_t>(top);
    return static_cast<uint32_t>(roundhalfeven(v));
}

const uint8_t zeropixel[8] = {};

// Half-to-even rounding of a table entry (0 ... 255 * 65535); without branches, as two
// tables are built for every row and column.
inline uint32_t tableentry(double v) {
    v = v > 0 ? v : 0;
    auto r = static_cast<uint32_t>(v);
    double d = v - r;
    return r + static_cast<uint32_t>((d > 0.5) | ((d == 0.5) & ((r & 1) != 0)));
}

// GRAY and RGB: integer tables on a 65535 scale, results taken by a 16-bit shift. Full
// white therefore comes out as 254 wherever a shift is fractional; stored animations were
// made with that.
template <int bpp> struct bytemixer {
    static constexpr int size = bpp;
    uint32_t t1[256], t0[256];
    void weights(float w1, float w0) {
        for (int j = 0; j < 256; ++j) {
            t1[j] = tableentry(j * static_cast<double>(w1) * 65535);
            t0[j] = tableentry(j * static_cast<double>(w0) * 65535);
        }
    }
    void first(const uint8_t* p, uint8_t* d) const {
        for (int s = 0; s < bpp; ++s) d[s] = static_cast<uint8_t>(t0[p[s]] >> 16);
    }
    void mix(const uint8_t* p, const uint8_t* q, uint8_t* d) const {
        for (int s = 0; s < bpp; ++s) d[s] = static_cast<uint8_t>((t1[p[s]] + t0[q[s]]) >> 16);
    }
    void last(const uint8_t* p, uint8_t* d) const {
        for (int s = 0; s < bpp; ++s) d[s] = static_cast<uint8_t>(t1[p[s]] >> 16);
    }
    // mix for count pixels in a row, each with the pixel after it: byte k of the result
    // takes byte k of p and byte k + bpp, whatever the channel.
    void run(const uint8_t* __restrict p, uint8_t* __restrict d, int64_t count) const {
        const int64_t bytes = count * bpp;
        for (int64_t k = 0; k < bytes; ++k)
            d[k] = static_cast<uint8_t>((t1[p[k]] + t0[p[k + bpp]]) >> 16);
    }
};

// GRAY16 and RGB16: 16-bit samples weighted directly.
template <int samples> struct wordmixer {
    static constexpr int size = 2 * samples;
    float w1 = 0, w0 = 0;
    void weights(float a, float b) {
        w1 = a;
        w0 = b;
    }
    void first(const uint8_t* p, uint8_t* d) const {
        for (int s = 0; s < samples; ++s)
            putle16(d + 2 * s, clampround(le16(p + 2 * s) * double(w0), 65535));
    }
    void mix(const uint8_t* p, const uint8_t* q, uint8_t* d) const {
        for (int s = 0; s < samples; ++s)
            putle16(d + 2 * s,
                    clampround(le16(p + 2 * s) * double(w1) + le16(q + 2 * s) * double(w0), 65535));
    }
    void last(const uint8_t* p, uint8_t* d) const {
        for (int s = 0; s < samples; ++s)
            putle16(d + 2 * s, clampround(le16(p + 2 * s) * double(w1), 65535));
    }
    void run(const uint8_t* p, uint8_t* d, int64_t count) const {
        for (int64_t k = 0; k < count; ++k, p += size, d += size) mix(p, p + size, d);
    }
};

// RGBA and RGBA16 (alpha is the fourth sample). Alpha is weighted by coverage; colour by
// coverage and alpha, then divided by the mixed weight again, so the result stays straight
// (not premultiplied) colour like every other alpha picture of the program: edges fade
// through alpha alone, without a dark fringe, and a half-transparent interior keeps its
// colour and its alpha.
template <bool words> struct alphamixer {
    static constexpr int size = words ? 8 : 4;
    static constexpr double top = words ? 65535.0 : 255.0;
    float w1 = 0, w0 = 0;
    void weights(float a, float b) {
        w1 = a;
        w0 = b;
    }
    static uint32_t get(const uint8_t* p, int s) { return words ? le16(p + 2 * s) : p[s]; }
    static void put(uint8_t* d, int s, uint32_t v) {
        if (words)
            putle16(d + 2 * s, v);
        else
            d[s] = static_cast<uint8_t>(v);
    }
    static void single(const uint8_t* p, uint8_t* d, float w) {
        uint32_t al = clampround(get(p, 3) * double(w), top);
        for (int s = 0; s < 3; ++s) put(d, s, al == 0 ? 0 : get(p, s));
        put(d, 3, al);
    }
    void first(const uint8_t* p, uint8_t* d) const { single(p, d, w0); }
    void run(const uint8_t* p, uint8_t* d, int64_t count) const {
        for (int64_t k = 0; k < count; ++k, p += size, d += size) mix(p, p + size, d);
    }
    void last(const uint8_t* p, uint8_t* d) const { single(p, d, w1); }
    void mix(const uint8_t* p, const uint8_t* q, uint8_t* d) const {
        const uint32_t ap = get(p, 3), aq = get(q, 3);
        const double a = ap * double(w1) + aq * double(w0);
        const uint32_t al = clampround(a, top);
        if (al == 0) {
            for (int s = 0; s < 4; ++s) put(d, s, 0);
            return;
        }
        if (ap == top && aq == top) {
            for (int s = 0; s < 3; ++s)
                put(d, s, clampround(get(p, s) * double(w1) + get(q, s) * double(w0), top));
        } else {
            const double wp = ap * double(w1), wq = aq * double(w0);
            for (int s = 0; s < 3; ++s)
                put(d, s, clampround((get(p, s) * wp + get(q, s) * wq) / a, top));
        }
        put(d, 3, al);
    }
};

// Source pixel i covers [i + b, i + b + 1) of the destination row; each destination pixel
// gets the source values weighted by the part of it each source pixel covers.
template <class M>
void shearrun(M& mx, const uint8_t* src, int32_t n, uint8_t* dst, int32_t m, float b) {
    constexpr int bpp = M::size;
    if (m <= 0) return;
    if (n <= 0 || !std::isfinite(b)) {
        std::memset(dst, 0, static_cast<size_t>(m) * bpp);
        return;
    }
    // Shifts beyond either end leave a zero row; clamping keeps the index arithmetic small.
    const double tb = std::trunc(static_cast<double>(b));
    const int64_t pshift = static_cast<int64_t>(std::clamp(tb, -double(n) - 1, double(m) + 1));
    const float k = std::fabs(b - static_cast<float>(tb));
    int64_t i = pshift < 0 ? -pshift : 0;
    int64_t j = 0;
    int64_t end = std::min<int64_t>(n + pshift, m);
    if (pshift > 0) {
        j = std::min<int64_t>(pshift, m);
        std::memset(dst, 0, static_cast<size_t>(j) * bpp);
    }
    if (k == 0) {
        if (end > j) {
            std::memcpy(dst + j * bpp, src + i * bpp, static_cast<size_t>(end - j) * bpp);
            j = end;
        }
    } else {
        if (b > 0)
            mx.weights(k, 1 - k);
        else
            mx.weights(1 - k, k);
        if (b > 0) {
            if (j < m) {
                mx.first(src + i * bpp, dst + j * bpp);
                ++j;
            }
        } else if (end < m) {
            --end;
        }
        // Pixels whose right neighbour lies inside the row go through the mixer's run in
        // one piece; only a neighbour past the end is the zero pixel.
        if (j < end) {
            const int64_t inside = std::clamp<int64_t>(n - 1 - i, 0, end - j);
            mx.run(src + i * bpp, dst + j * bpp, inside);
            i += inside;
            j += inside;
        }
        for (; j < end; ++i, ++j) {
            const uint8_t* q = i + 1 < n ? src + (i + 1) * bpp : zeropixel;
            mx.mix(src + i * bpp, q, dst + j * bpp);
        }
        if (j < m && i < n) {
            mx.last(src + i * bpp, dst + j * bpp);
            ++j;
        }
    }
    if (j < m) std::memset(dst + j * bpp, 0, static_cast<size_t>(m - j) * bpp);
}

struct shearplan {
    float s, c, t;
    int64_t w1, h2, w3;
};

shearplan planshear(int32_t w, int32_t h, float r) {
    shearplan p;
    const auto theta = static_cast<float>(r * std::numbers::pi / 180);
    p.s = static_cast<float>(std::sin(theta));
    p.c = static_cast<float>(std::cos(theta));
    p.t = static_cast<float>(std::tan(theta / 2.0));
    p.w1 = roundhalfeven(double(h) * p.t + w) + 1;
    p.h2 = roundhalfeven(double(w) * p.s + double(h) * p.c) + 1;
    p.w3 = roundhalfeven(double(h) * p.s + double(w) * p.c) + 1;
    return p;
}

template <class M> void shearpasses(picturerec& pic, const shearplan& p, M& mx) {
    constexpr int bpp = M::size;
    const int32_t w = pic.width, h = pic.height;
    const auto w1 = static_cast<int32_t>(p.w1), h2 = static_cast<int32_t>(p.h2),
               w3 = static_cast<int32_t>(p.w3);

    picturerec one;
    allocpicture(one, w1, h, pic.ptype);
    if (isempty(one)) return;
    float b = 0;
    for (int32_t y = 0; y < h; ++y) {
        shearrun(mx, pic.rows[y], w, one.rows[y], w1, b);
        b += p.t;
    }

    picturerec two;
    allocpicture(two, w1, h2, pic.ptype);
    if (isempty(two)) {
        freepicture(one);
        return;
    }
    const float c0 = static_cast<float>(w - 1) * p.s;
    // Columns are sheared a block at a time: each row is visited once per block, not once
    // per column, so the rows stay in the cache while their pixels are gathered.
    constexpr int32_t block = 16;
    std::vector<uint8_t> column(static_cast<size_t>(h) * bpp * block),
        sheared(static_cast<size_t>(h2) * bpp * block);
    for (int32_t x0 = 0; x0 < w1; x0 += block) {
        const int32_t nb = std::min(block, w1 - x0);
        const size_t off = static_cast<size_t>(x0) * bpp;
        for (int32_t y = 0; y < h; ++y) {
            const uint8_t* src = one.rows[y] + off;
            for (int32_t c = 0; c < nb; ++c)
                std::memcpy(&column[(size_t(c) * h + y) * bpp], src + size_t(c) * bpp, bpp);
        }
        for (int32_t c = 0; c < nb; ++c)
            shearrun(mx, &column[size_t(c) * h * bpp], h, &sheared[size_t(c) * h2 * bpp], h2,
                     static_cast<float>(double(c0) - double(x0 + c) * p.s));
        for (int32_t y = 0; y < h2; ++y) {
            uint8_t* dst = two.rows[y] + off;
            for (int32_t c = 0; c < nb; ++c)
                std::memcpy(dst + size_t(c) * bpp, &sheared[(size_t(c) * h2 + y) * bpp], bpp);
        }
    }
    freepicture(one);

    picturerec three;
    allocpicture(three, w3, h2, pic.ptype);
    if (isempty(three)) {
        freepicture(two);
        return;
    }
    for (int32_t y = 0; y < h2; ++y)
        shearrun(mx, two.rows[y], w1, three.rows[y], w3,
                 static_cast<float>((double(y) - c0) * p.t));
    freepicture(two);
    movepicture(pic, three);
}

// Calls f with the mixer of a type; false for types without one.
template <class F> bool withmixer(uint8_t type, F&& f) {
    switch (type) {
    case GRAY: {
        bytemixer<1> m;
        f(m);
        return true;
    }
    case RGB: {
        bytemixer<3> m;
        f(m);
        return true;
    }
    case RGBA: {
        alphamixer<false> m;
        f(m);
        return true;
    }
    case GRAY16: {
        wordmixer<1> m;
        f(m);
        return true;
    }
    case RGB16: {
        wordmixer<3> m;
        f(m);
        return true;
    }
    case RGBA16: {
        alphamixer<true> m;
        f(m);
        return true;
    }
    default:
        return false;
    }
}

// The quarter turns a clockwise angle a asks for, and the counter-clockwise rest below 90
// degrees that the shears do.
struct turnplan {
    int32_t turns[3];
    int nturns = 0;
    bool swapped = false; // the quarter turns exchange width and height
    float rest = 0;
};

turnplan planturns(float a) {
    turnplan t;
    float r = -a;
    // Subtracting 360 at a time from a huge single would never change it.
    if (std::fabs(r) > 1e6f) r = std::fmod(r, 360.0f);
    while (r > 360) r -= 360;
    while (r < 0) r += 360;
    for (int32_t q : {270, 180, 90})
        if (r >= static_cast<float>(q)) {
            t.turns[t.nturns++] = q;
            r -= static_cast<float>(q);
            if (q != 180) t.swapped = !t.swapped;
        }
    t.rest = r;
    return t;
}

// rotatepicture of the plain code, with the same quarter turns (which were exact and are
// unchanged).
void rotate(picturerec& pic, float a) {
    if (a == 0 || isempty(pic) || !std::isfinite(a)) return;
    const turnplan t = planturns(a);
    for (int i = 0; i < t.nturns; ++i) quarterturn(pic, t.turns[i]);
    if (t.rest == 0) return;
    if (!withmixer(pic.ptype, [](auto&) {})) {
        totruecolor(pic);
        if (pic.ptype != RGB) return;
    }
    const shearplan plan = planshear(pic.width, pic.height, t.rest);
    withmixer(pic.ptype, [&](auto& mx) { shearpasses(pic, plan, mx); });
}

} // namespace plain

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

namespace {

// Noise of a fixed seed, a third of it full bytes and a third 0 to 3 (next to a multiple of
// 65536 after weighting, where every rounding shows); alpha is 0 or full a quarter of the
// time each, partial otherwise.
picturerec noisepicture(uint8_t type, int32_t w, int32_t h, uint32_t seed) {
    picturerec p;
    allocpicture(p, w, h, type);
    std::mt19937 rng(seed);
    const int32_t used = usedrowbytes(p);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t i = 0; i < used; ++i) {
            const uint32_t r = rng() % 3;
            p.rows[y][i] = static_cast<uint8_t>(r == 0 ? rng() & 3 : r == 1 ? 0xFF : rng());
        }
    if (type == RGBA || type == RGBA16) {
        const int bpp = p.bytesperpixel;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const uint32_t r = rng() & 3;
                const auto v = static_cast<uint8_t>(r == 0 ? 0 : r == 1 ? 255 : rng());
                for (int k = 0; k < bpp / 4; ++k) p.rows[y][x * bpp + bpp * 3 / 4 + k] = v;
            }
    }
    if (type == CMAP)
        for (int i = 0; i < 1024; ++i) p.palette[i] = static_cast<uint8_t>(rng());
    return p;
}

bool samepixels(const picturerec& a, const picturerec& b) {
    if (a.width != b.width || a.height != b.height || a.ptype != b.ptype) return false;
    if (isempty(a) || isempty(b)) return isempty(a) == isempty(b);
    const auto n = static_cast<size_t>(usedrowbytes(a));
    for (int32_t y = 0; y < a.height; ++y)
        if (std::memcmp(a.rows[y], b.rows[y], n) != 0) return false;
    return true;
}

// Runs f once for every vector form this machine can run, the plain scalar form included.
void foreachtarget(const std::function<void(const char*)>& f) {
    for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
        hwy::SetSupportedTargetsForTest(target);
        f(hwy::TargetName(target));
    }
    hwy::SetSupportedTargetsForTest(0);
}

} // namespace

// The golden sums cover small pictures; these are large enough for every part of the
// vector forms (strips of lines, bands of rows, prefetching, the integer and double forms
// of the weights), thin ones, angles next to 0 and 90 degrees and on both sides of every
// quarter turn, the turned pictures that are read through their columns.
TEST(Rotate, VectorFormsGiveThePlainBytes) {
    const int32_t sizes[][2] = {{1, 1},  {1, 37},  {37, 1},   {2, 50},   {50, 2},
                                {3, 70}, {61, 45}, {130, 97}, {257, 19}, {96, 64}};
    // -30, 60, 120 and 150 leave 30 degrees for the shears: a sine of exactly 1/2, so every
    // other column of the middle shear is a whole-pixel copy and the others are halves.
    const float angles[] = {30,     -30, 45,     1e-3f, -1e-6f,  0.3f, 89.999f, 90.001f, 100.5f,
                            179.9f, 200, 269.5f, 271,   -12.25f, 60,   330.75f, 120,     150};
    foreachtarget([&](const char* target) {
        // Colour-mapped and packed pictures become RGB, now before a quarter turn.
        for (uint8_t type : {GRAY, RGB, RGBA, GRAY16, RGB16, RGBA16, CMAP, BW, HI15, HI16})
            for (const auto& sz : sizes)
                for (float a : angles) {
                    picturerec p = noisepicture(type, sz[0], sz[1], sz[0] * 131 + sz[1] + type);
                    picturerec q;
                    copypicture(q, p);
                    rotatepicture(p, a);
                    plain::rotate(q, a);
                    ASSERT_TRUE(samepixels(p, q)) << target << " type " << int(type) << " " << sz[0]
                                                  << "x" << sz[1] << " by " << a;
                    freepicture(p);
                    freepicture(q);
                }
    });
}

// Random sizes and angles on the machine's own vector form.
TEST(Rotate, RandomTurnsGiveThePlainBytes) {
    std::mt19937 rng(77);
    for (int k = 0; k < 120; ++k) {
        const uint8_t type = std::array<uint8_t, 4>{GRAY, RGB, RGBA, RGB}[k % 4];
        const auto w = static_cast<int32_t>(1 + rng() % 180),
                   h = static_cast<int32_t>(1 + rng() % 180);
        const float a = std::uniform_real_distribution<float>(-400, 400)(rng);
        picturerec p = noisepicture(type, w, h, static_cast<uint32_t>(k));
        picturerec q;
        copypicture(q, p);
        rotatepicture(p, a);
        plain::rotate(q, a);
        ASSERT_TRUE(samepixels(p, q))
            << "type " << int(type) << " " << w << "x" << h << " by " << a;
        freepicture(p);
        freepicture(q);
    }
}

// A picture whose rows are not evenly spaced in its block cannot be read through its
// columns; it is turned first and gives the same bytes.
TEST(Rotate, PicturesWithRowsOutOfOrderStillTurn) {
    for (uint8_t type : {GRAY, RGB, RGBA}) {
        picturerec p = noisepicture(type, 40, 30, 7 + type);
        std::swap(p.rows[3], p.rows[17]);
        picturerec q;
        allocpicture(q, 40, 30, type);
        for (int32_t y = 0; y < 30; ++y)
            std::memcpy(q.rows[y], p.rows[y], static_cast<size_t>(usedrowbytes(p)));
        if (type == GRAY) std::memcpy(q.palette, p.palette, 1024);
        for (float a : {30.f, -100.f}) {
            picturerec r, s;
            copypicture(r, p);
            std::swap(r.rows[3], r.rows[17]); // copypicture copies row by row
            copypicture(s, q);
            for (int32_t y = 0; y < 30; ++y)
                std::memcpy(r.rows[y], p.rows[y], static_cast<size_t>(usedrowbytes(p)));
            rotatepicture(r, a);
            plain::rotate(s, a);
            EXPECT_TRUE(samepixels(r, s)) << int(type) << " by " << a;
            freepicture(r);
            freepicture(s);
        }
        std::swap(p.rows[3], p.rows[17]);
        freepicture(p);
        freepicture(q);
    }
}

namespace {

template <class M>
void plainrow(const shearstep& st, const uint8_t* src, int32_t n, uint8_t* d, int32_t m) {
    M mx;
    mx.weights(st.w1, st.w0);
    shearrowplain(mx, st, src, M::size, n, d, m);
}

} // namespace

// The row and line loops against the plain ones for shifts of every kind: whole pixels,
// halves and quarters (whose weights have no exact integer form), thirds, shifts beyond
// either end, tiny ones; lines side by side read along and across their rows, in bands.
TEST(Rotate, ShearLoopsGiveThePlainBytes) {
    std::mt19937 rng(5);
    std::vector<float> shifts = {0,     0.5f,   -0.5f, 0.25f,  -0.75f, 1.0f / 3, 3,        -3,
                                 1e-7f, -1e-7f, 40.5f, -40.5f, 1e6f,   -1e6f,    0.999999f};
    for (int k = 0; k < 60; ++k)
        shifts.push_back(std::uniform_real_distribution<float>(-80, 80)(rng));
    foreachtarget([&](const char* target) {
        for (uint8_t type : {GRAY, RGB, RGBA}) {
            const int bpp = typebytesperpixel(type);
            for (int32_t n : {1, 2, 5, 17, 64, 131}) {
                // Room for 67 lines of n pixels both ways, and padding in front: the gathers
                // read the bytes before a pixel.
                std::vector<uint8_t> src(size_t(n) * (67 * bpp + 4) + 67 * (size_t(n) * bpp + 4) +
                                         64);
                // Noise, full samples, and samples of 0 to 3, whose sums of products lie next
                // to a multiple of 65536, so that every rounding of a product shows.
                for (auto& b : src) {
                    const uint32_t r = rng() % 3;
                    b = static_cast<uint8_t>(r == 0 ? rng() & 3 : r == 1 ? 0xFF : rng());
                }
                for (int32_t m : {1, 3, 40, 150}) {
                    for (float b : shifts) {
                        shearstep st = planstep(n, m, b);
                        std::vector<uint8_t> want(size_t(m) * bpp, 0xAB), got(want);
                        if (type == RGBA)
                            plainrow<alphamix<false>>(st, src.data() + 4, n, want.data(), m);
                        else if (type == RGB)
                            plainrow<bytemix<3>>(st, src.data() + 4, n, want.data(), m);
                        else
                            plainrow<bytemix<1>>(st, src.data() + 4, n, want.data(), m);
                        shearrowvec(type, st, src.data() + 4, bpp, n, got.data(), m);
                        ASSERT_EQ(got, want) << target << " type " << int(type) << " n " << n
                                             << " m " << m << " shift " << b;
                        // The double form, which a weight without an exact integer form takes.
                        shearprepare(type, &st, 1);
                        st.integer = false;
                        std::fill(got.begin(), got.end(), 0xAB);
                        shearrowvec(type, st, src.data() + 4, bpp, n, got.data(), m);
                        ASSERT_EQ(got, want) << target << " doubles, type " << int(type) << " n "
                                             << n << " m " << m << " shift " << b;
                    }
                    // 67 lines side by side, each with a shift of its own, along their rows
                    // (lanestep a row) and across them (lanestep a pixel).
                    const int32_t count = 67;
                    std::vector<shearstep> steps(count);
                    for (int32_t c = 0; c < count; ++c) {
                        const float b = c % 11 == 0
                                            ? shifts[rng() % 15]
                                            : float(m) / 2 - c * 0.7f + (rng() % 100) * 0.01f;
                        steps[c] = planstep(n, m, b);
                    }
                    shearprepare(type, steps.data(), count);
                    // Both ways, and again with a third of the lines, then all of them, denied
                    // their integer forms: units of lines in doubles, copies among them.
                    for (int run = 0; run < 6; ++run) {
                        const int across = run & 1;
                        if (run == 2)
                            for (int32_t c = 0; c < count; c += 3) steps[c].integer = false;
                        if (run == 4)
                            for (auto& st : steps) st.integer = false;
                        const ptrdiff_t lanestep = across ? bpp : ptrdiff_t(n) * bpp + 4;
                        const ptrdiff_t step = across ? ptrdiff_t(count) * bpp + 4 : bpp;
                        const ptrdiff_t dstride = ptrdiff_t(count) * bpp + 8;
                        std::vector<uint8_t> want(size_t(dstride) * m, 0xAB), got(want);
                        const uint8_t* s = src.data() + 4;
                        auto plainlines = [&](auto mx) {
                            shearlinesplain<decltype(mx)>(steps.data(), count, s, lanestep, step, n,
                                                          want.data(), dstride, m);
                        };
                        if (type == RGBA)
                            plainlines(alphamix<false>{});
                        else if (type == RGB)
                            plainlines(bytemix<3>{});
                        else
                            plainlines(bytemix<1>{});
                        // In bands of 7 rows, each written at the top of its own block.
                        for (int32_t j0 = 0; j0 < m; j0 += 7) {
                            const int32_t j1 = std::min(m, j0 + 7);
                            shearlinesvec(type, steps.data(), count, s, lanestep, step, n,
                                          got.data() + j0 * dstride, dstride, m, j0, j1);
                        }
                        for (int32_t j = 0; j < m; ++j)
                            ASSERT_EQ(std::memcmp(got.data() + j * dstride,
                                                  want.data() + j * dstride, size_t(count) * bpp),
                                      0)
                                << target << " type " << int(type) << " n " << n << " m " << m
                                << " run " << run << " row " << j;
                    }
                }
            }
        }
    });
}

// Gathers take 32-bit offsets: lines spread over more than a gigabyte are left to the plain
// loops (one line here, so that only its own pixels are read).
TEST(Rotate, LinesBeyondGatherOffsetsTakeThePlainLoops) {
    const int32_t n = 50, m = 60;
    std::vector<uint8_t> src(4 + n * 4);
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 29 + 3);
    shearstep st = planstep(n, m, 4.3f);
    for (uint8_t type : {GRAY, RGB, RGBA}) {
        const int bpp = typebytesperpixel(type);
        std::vector<uint8_t> want(size_t(m) * bpp), got(want.size(), 0xAB);
        if (type == RGBA)
            plainrow<alphamix<false>>(st, src.data() + 4, n, want.data(), m);
        else if (type == RGB)
            plainrow<bytemix<3>>(st, src.data() + 4, n, want.data(), m);
        else
            plainrow<bytemix<1>>(st, src.data() + 4, n, want.data(), m);
        shearprepare(type, &st, 1);
        shearlinesvec(type, &st, 1, src.data() + 4, ptrdiff_t{1} << 30, bpp, n, got.data(), bpp, m,
                      0, m);
        EXPECT_EQ(got, want) << int(type);
    }
}

// RGBA colour is divided by the mixed alpha; where the quotient lies on a half (equal
// partial alphas, equal weights, an odd sum of colours) it must still round to even.
TEST(Rotate, AlphaQuotientsOnAHalfRoundToEven) {
    const int32_t n = 64;
    std::vector<uint8_t> src(4 + n * 4);
    for (int32_t i = 0; i < n; ++i) {
        uint8_t* px = src.data() + 4 + i * 4;
        px[0] = static_cast<uint8_t>(i * 37 + 1), px[1] = static_cast<uint8_t>(i * 11),
        px[2] = static_cast<uint8_t>(255 - i * 3), px[3] = static_cast<uint8_t>(i % 5 ? 77 : 200);
    }
    foreachtarget([&](const char* target) {
        for (float b : {0.5f, -0.5f, 3.5f}) {
            const shearstep st = planstep(n, n + 8, b);
            std::vector<uint8_t> want(size_t(n + 8) * 4), got(want.size());
            plainrow<alphamix<false>>(st, src.data() + 4, n, want.data(), n + 8);
            shearrowvec(RGBA, st, src.data() + 4, 4, n, got.data(), n + 8);
            EXPECT_EQ(got, want) << target << " shift " << b;
        }
    });
}

// Weights whose integer form would be off somewhere are found and left to the double form;
// weights whose fraction is exact in 24 bits (half a pixel: every odd sample lands on a
// half) take the integer form that rounds halves to even. Every integer form is checked
// here against the double form for all 256 samples.
TEST(Rotate, IntegerWeightsAreExactWhereUsed) {
    int integer = 0, total = 0;
    std::mt19937 rng(9);
    for (int k = 0; k < 4000; ++k) {
        const float b = k < 4 ? 0.5f + k : std::uniform_real_distribution<float>(-900, 900)(rng);
        shearstep st = planstep(100, 100, b);
        shearprepare(RGB, &st, 1);
        if (st.zero || st.copy) continue;
        ++total;
        if (k < 4) {
            EXPECT_TRUE(st.integer && st.even) << b;
        }
        if (!st.integer) continue;
        ++integer;
        const double W1 = double(st.w1) * 65535, W0 = double(st.w0) * 65535;
        auto part = [&](uint32_t j, uint32_t wi, uint32_t f) {
            const uint32_t v = j * f, a = j * wi;
            const uint32_t half = st.even ? (1u << 23) - 1 + ((a + (v >> 24)) & 1) : 1u << 23;
            return a + ((v + half) >> 24);
        };
        for (uint32_t j = 0; j < 256; ++j) {
            ASSERT_EQ(part(j, st.wi1, st.f1), uint32_t(roundhalfeven(j * W1))) << b << " " << j;
            ASSERT_EQ(part(j, st.wi0, st.f0), uint32_t(roundhalfeven(j * W0))) << b << " " << j;
        }
    }
    // Nearly all weights have an exact integer form.
    EXPECT_GT(integer, total * 9 / 10);
}
