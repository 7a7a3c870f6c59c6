// Rotation of layer pictures. Whole quarter turns move pixels exactly; the angle left
// below 90 degrees is done by three shears, each shifting every row or column by a
// fractional amount from weights built once per row or column. The picture grows to hold
// the whole turned picture; uncovered corners are zero (black, transparent for alpha).
#include "compose/rotate.h"

#include "image/bytes.h"
#include "image/host.h"
#include "image/numbers.h"
#include "image/status.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

namespace orx {

namespace {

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

// Says so and returns false when a shear would make a picture beyond the limit.
bool shearfits(const shearplan& p) {
    if (p.w1 <= maxpictureside && p.h2 <= maxpictureside && p.w3 <= maxpictureside) return true;
    showmessage("Error: Rotated picture would need " + std::to_string(std::max(p.w1, p.w3)) +
                " x " + std::to_string(p.h2) + " pixels; the limit is " +
                std::to_string(maxpictureside) + " x " + std::to_string(maxpictureside) + ".");
    return false;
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

template <int bpp> void turnpixels(const picturerec& s, picturerec& d, int32_t angle) {
    const int32_t w = s.width, h = s.height;
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* src = s.rows[y];
        for (int32_t x = 0; x < w; ++x, src += bpp) {
            uint8_t* dst;
            if (angle == 90)
                dst = d.rows[w - 1 - x] + static_cast<size_t>(y) * bpp;
            else if (angle == 180)
                dst = d.rows[h - 1 - y] + static_cast<size_t>(w - 1 - x) * bpp;
            else
                dst = d.rows[x] + static_cast<size_t>(h - 1 - y) * bpp;
            std::memcpy(dst, src, bpp);
        }
    }
}

void turnbits(const picturerec& s, picturerec& d, int32_t angle) {
    const int32_t w = s.width, h = s.height;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            if (!((s.rows[y][x >> 3] >> (7 - (x & 7))) & 1)) continue;
            int32_t dx = angle == 90 ? y : angle == 180 ? w - 1 - x : h - 1 - y;
            int32_t dy = angle == 90 ? w - 1 - x : angle == 180 ? h - 1 - y : x;
            d.rows[dy][dx >> 3] |= static_cast<uint8_t>(0x80 >> (dx & 7));
        }
}

bool hasmixer(uint8_t type) {
    return withmixer(type, [](auto&) {});
}

} // namespace

std::string angletext(float a) {
    char buf[64];
    auto res =
        std::to_chars(buf, buf + sizeof buf, static_cast<double>(a), std::chars_format::fixed, 6);
    std::string s(buf, res.ec == std::errc() ? res.ptr : buf);
    if (s.find('.') != std::string::npos) {
        while (!s.empty() && s.back() == '0') s.pop_back();
        if (!s.empty() && s.back() == '.') s.pop_back();
    }
    return s;
}

void shearline(const uint8_t* source, int32_t n, uint8_t* dest, int32_t m, float shift,
               uint8_t ptype) {
    withmixer(ptype, [&](auto& mx) { shearrun(mx, source, n, dest, m, shift); });
}

void quarterturn(picturerec& pic, int32_t angle) {
    if (isempty(pic) || (angle != 90 && angle != 180 && angle != 270)) return;
    picturerec r;
    if (angle == 180)
        allocpicture(r, pic.width, pic.height, pic.ptype);
    else
        allocpicture(r, pic.height, pic.width, pic.ptype);
    if (isempty(r)) return;
    int entries = typepaletteentries(pic.ptype);
    if (entries && pic.palette && r.palette)
        std::memcpy(r.palette, pic.palette, static_cast<size_t>(entries) * 4);
    if (!withpixelsize(pic.bytesperpixel,
                       [&](auto n) { turnpixels<decltype(n)::value>(pic, r, angle); }))
        turnbits(pic, r, angle);
    movepicture(pic, r);
}

void shearrotate(picturerec& pic, float r) {
    if (isempty(pic) || !(r > 0 && r < 90)) return;
    const shearplan plan = planshear(pic.width, pic.height, r);
    if (!shearfits(plan)) return;
    // Colour-mapped and packed pictures are turned as the true-colour picture they show:
    // their values cannot be mixed.
    if (!hasmixer(pic.ptype)) {
        totruecolor(pic);
        if (pic.ptype != RGB) return;
    }
    withmixer(pic.ptype, [&](auto& mx) { shearpasses(pic, plan, mx); });
}

namespace {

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

} // namespace

void rotatedsize(float a, int32_t& w, int32_t& h) {
    if (a == 0 || !std::isfinite(a)) return;
    const turnplan t = planturns(a);
    if (t.swapped) std::swap(w, h);
    if (t.rest == 0) return;
    const shearplan p = planshear(w, h, t.rest);
    w = static_cast<int32_t>(std::clamp<int64_t>(p.w3, INT32_MIN, INT32_MAX));
    h = static_cast<int32_t>(std::clamp<int64_t>(p.h2, INT32_MIN, INT32_MAX));
}

void rotationextent(float a, int32_t w, int32_t h, int64_t& side, int64_t& pixels) {
    side = std::max(w, h);
    pixels = int64_t{w} * h;
    if (a == 0 || !std::isfinite(a)) return;
    const turnplan t = planturns(a);
    if (t.swapped) std::swap(w, h);
    if (t.rest == 0) return;
    // The three shears make W1 × h, W1 × H2 and W3 × H2 pictures in turn.
    const shearplan p = planshear(w, h, t.rest);
    side = std::max({side, p.w1, p.h2, p.w3});
    pixels = std::max({pixels, p.w1 * h, p.w1 * p.h2, p.w3 * p.h2});
}

void rotatepicture(picturerec& pic, float a) {
    if (a == 0) return;
    statusline("Rotating " + angletext(a) + " degrees");
    if (isempty(pic) || !std::isfinite(a)) return;
    const turnplan t = planturns(a);
    const int nturns = t.nturns;
    const auto& turns = t.turns;
    const bool swapped = t.swapped;
    float r = t.rest;
    // Everything is checked before the first pixel moves, so a refused turn leaves the
    // picture as it was.
    if (r != 0) {
        const int32_t w = swapped ? pic.height : pic.width;
        const int32_t h = swapped ? pic.width : pic.height;
        if (!shearfits(planshear(w, h, r))) return;
    }
    for (int i = 0; i < nturns; ++i) quarterturn(pic, turns[i]);
    if (r != 0) shearrotate(pic, r);
}

} // namespace orx
