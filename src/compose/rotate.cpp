// Rotation of layer pictures. Whole quarter turns move pixels exactly; the angle left
// below 90 degrees is done by three shears, each shifting every row or column by a
// fractional amount from weights built once per row or column. The picture grows to hold
// the whole turned picture; uncovered corners are zero (black, transparent for alpha).
#include "compose/rotate.h"

#include "compose/shear.h"

#include "image/bytes.h"
#include "image/host.h"
#include "image/numbers.h"
#include "image/status.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <vector>

#include <sys/mman.h>

namespace orx {

namespace {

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

// Calls f with the plain mixer of a type; false for types without one.
template <class F> bool withmixer(uint8_t type, F&& f) {
    switch (type) {
    case GRAY:
        f(bytemix<1>{});
        return true;
    case RGB:
        f(bytemix<3>{});
        return true;
    case RGBA:
        f(alphamix<false>{});
        return true;
    case GRAY16:
        f(wordmix<1>{});
        return true;
    case RGB16:
        f(wordmix<3>{});
        return true;
    case RGBA16:
        f(alphamix<true>{});
        return true;
    default:
        return false;
    }
}

bool hasmixer(uint8_t type) {
    return withmixer(type, [](auto) {});
}

// The row and line shears of one picture type: the vector forms where the type has them.
template <class M> struct shears {
    uint8_t ptype;
    bool vec;
    static constexpr int size() { return M::size; }
    void row(const shearstep& st, const uint8_t* src, ptrdiff_t step, int32_t n, uint8_t* dst,
             int32_t m) const {
        if (vec) {
            shearrowvec(ptype, st, src, step, n, dst, m);
        } else {
            M mx;
            mx.weights(st.w1, st.w0);
            shearrowplain(mx, st, src, step, n, dst, m);
        }
    }
    // Output rows [j0, j1) of m, row j at dst + (j - j0) * dstride.
    void lines(const shearstep* steps, int32_t count, const uint8_t* src, ptrdiff_t lanestep,
               ptrdiff_t step, int32_t n, uint8_t* dst, ptrdiff_t dstride, int32_t m, int32_t j0,
               int32_t j1) const {
        if (vec)
            shearlinesvec(ptype, steps, count, src, lanestep, step, n, dst, dstride, m, j0, j1);
        else
            shearlinesplain<M>(steps, count, src, lanestep, step, n, dst, dstride, m, j0, j1);
    }
    void prepare(std::vector<shearstep>& steps) const {
        if (vec) shearprepare(ptype, steps.data(), static_cast<int32_t>(steps.size()));
    }
};

// A block for std::free. A large one is aligned to 2 MiB and its whole 2 MiB pages are
// marked for transparent huge pages: the kernel then maps them in one fault each instead
// of one per 4 KiB page, which took as long as the shears themselves. The block is made
// larger, up to `slack` bytes, when that makes its tail a huge page too: freely for scratch
// that lives for one turn, by a sixteenth at most for a picture's block.
uint8_t* bigblock(size_t bytes, size_t slack) {
    constexpr size_t huge = size_t{2} << 20;
    if (bytes < huge) return static_cast<uint8_t*>(std::malloc(bytes));
    const size_t rounded = (bytes + huge - 1) & ~(huge - 1);
    if (rounded - bytes <= slack) bytes = rounded;
    void* p = nullptr;
    if (posix_memalign(&p, huge, bytes) != 0) return nullptr;
#ifdef MADV_HUGEPAGE
    madvise(p, bytes & ~(huge - 1), MADV_HUGEPAGE);
#endif
    return static_cast<uint8_t*>(p);
}

// Scratch pixels of one shear picture, rows `stride` bytes apart. There is room in front of
// the first pixel and after the last, for the vector loads and gathers.
struct scratch {
    uint8_t* block = nullptr;
    uint8_t* pixels = nullptr;
    ptrdiff_t stride = 0;
    scratch() = default;
    scratch(const scratch&) = delete;
    scratch& operator=(const scratch&) = delete;
    ~scratch() { release(); }
    bool make(int64_t rows, int64_t rowbytes) {
        release();
        stride = (rowbytes + 15) & ~ptrdiff_t{15};
        // Rows a whole number of pages apart would meet in the same cache sets.
        if (stride % 4096 == 0) stride += 64;
        block = bigblock(static_cast<size_t>(rows * stride + 128), SIZE_MAX);
        if (!block) {
            showmessage("Error: HDIB=NULL.");
            return false;
        }
        pixels = block + 64;
        return true;
    }
    uint8_t* row(int64_t y) const { return pixels + y * stride; }
    void release() {
        std::free(block);
        block = pixels = nullptr;
    }
};

// allocpicture without clearing the pixels, for a picture whose every pixel is written
// next: the header and the row padding are cleared, as the zero-filled block placepicture
// expects would have them.
void allocunfilled(picturerec& p, int32_t width, int32_t height, uint8_t type) {
    if (!layoutpicture(p, width, height, type)) return;
    auto* rows =
        static_cast<uint8_t**>(std::malloc(sizeof(uint8_t*) * static_cast<size_t>(height)));
    const auto bytes = static_cast<size_t>(p.blocksize);
    uint8_t* block = rows ? bigblock(bytes, bytes / 16) : nullptr;
    if (!block) {
        std::free(rows);
        resetpicture(p);
        showmessage("Error: HDIB=NULL.");
        return;
    }
    std::memset(block, 0, static_cast<size_t>(p.headersize));
    placepicture(p, block, rows);
    if (p.padbytes)
        for (int32_t y = 0; y < height; ++y)
            std::memset(p.rows[y] + usedrowbytes(p), 0, static_cast<size_t>(p.padbytes));
}

// The lines of a shear, each putting its nonzero output pixels in [lo[i], hi[i]) of m,
// seen across: for every cross line y < m, the first and one past the last line i that may
// put a pixel in it, as the source range of line y of the next shear (everything outside
// is exactly zero). Each y is painted once from either end, skipping the painted ones.
void crossranges(const std::vector<int64_t>& lo, const std::vector<int64_t>& hi, int32_t m,
                 std::vector<shearstep>& next) {
    const auto count = static_cast<int32_t>(lo.size());
    std::vector<int32_t> skip(static_cast<size_t>(m) + 1);
    auto find = [&skip](int32_t y) {
        while (skip[y] != y) {
            skip[y] = skip[skip[y]];
            y = skip[y];
        }
        return y;
    };
    for (auto& st : next) st.srclo = st.srchi = 0;
    for (int pass = 0; pass < 2; ++pass) {
        for (int32_t y = 0; y <= m; ++y) skip[y] = y;
        for (int32_t k = 0; k < count; ++k) {
            const int32_t i = pass == 0 ? k : count - 1 - k;
            const auto a = static_cast<int32_t>(std::clamp<int64_t>(lo[i], 0, m));
            const auto b = static_cast<int32_t>(std::clamp<int64_t>(hi[i], a, m));
            for (int32_t y = find(a); y < b; y = find(y + 1)) {
                if (pass == 0)
                    next[y].srclo = i;
                else
                    next[y].srchi = i + 1;
                skip[y] = y + 1;
            }
        }
    }
}

// The output pixels of each line that may not be zero.
void outputranges(const std::vector<shearstep>& steps, int32_t n, int32_t m,
                  std::vector<int64_t>& lo, std::vector<int64_t>& hi) {
    lo.resize(steps.size());
    hi.resize(steps.size());
    for (size_t i = 0; i < steps.size(); ++i) {
        shearstep st = steps[i];
        const uint8_t* none = nullptr;
        const shearspans sp = spansof(st, narrowline(st, none, 0, n), m);
        lo[i] = sp.lo;
        hi[i] = sp.hi;
    }
}

// A picture seen through a counter-clockwise turn of 90 or 270 degrees: pixel (x, y) of the
// turned picture at base + y * rowstep + x * colstep.
struct turnedview {
    const uint8_t* base = nullptr;
    ptrdiff_t rowstep = 0, colstep = 0;
};

// False when the rows are not evenly spaced in one block, or nothing lies in front of the
// first pixel to read.
bool viewturned(const picturerec& pic, int32_t turn, turnedview& v) {
    const int32_t w = pic.width, h = pic.height, bpp = pic.bytesperpixel;
    const ptrdiff_t rs = h > 1 ? pic.rows[1] - pic.rows[0] : 0;
    const uint8_t* lowest = pic.rows[0];
    for (int32_t y = 0; y < h; ++y) {
        if (pic.rows[y] != pic.rows[0] + y * rs) return false;
        lowest = std::min<const uint8_t*>(lowest, pic.rows[y]);
    }
    if (!pic.hdib || lowest < pic.hdib + 4) return false;
    if (turn == 270) {
        // Row y of the turned picture is column y of this one, bottom to top.
        v.base = pic.rows[0] + ptrdiff_t{h - 1} * rs;
        v.rowstep = bpp;
        v.colstep = -rs;
    } else {
        // Row y is column w - 1 - y, top to bottom.
        v.base = pic.rows[0] + ptrdiff_t{w - 1} * bpp;
        v.rowstep = -bpp;
        v.colstep = rs;
    }
    return true;
}

// The three shears of a counter-clockwise turn, of the picture itself (turn 0) or of the
// picture turned by 90 or 270 degrees (tv), which is then never made. The pictures between
// the shears are kept in scratch blocks; of a turned picture they are kept turned back
// (each row of the block a column of the picture), so the middle shear runs along rows and
// only the first and last read across rows.
template <class M>
void shearpasses(picturerec& pic, int32_t turn, const turnedview& tv, const shearplan& p,
                 const shears<M>& sh) {
    constexpr int bpp = M::size;
    const int32_t w = turn ? pic.height : pic.width, h = turn ? pic.width : pic.height;
    const auto w1 = static_cast<int32_t>(p.w1), h2 = static_cast<int32_t>(p.h2),
               w3 = static_cast<int32_t>(p.w3);

    // The shift of every row of the first shear, every column of the second and every row of
    // the third.
    std::vector<shearstep> steps1(h), steps2(w1), steps3(h2);
    float b = 0;
    for (int32_t y = 0; y < h; ++y) {
        steps1[y] = planstep(w, w1, b);
        b += p.t;
    }
    const float c0 = static_cast<float>(w - 1) * p.s;
    for (int32_t x = 0; x < w1; ++x)
        steps2[x] = planstep(h, h2, static_cast<float>(double(c0) - double(x) * p.s));
    for (int32_t y = 0; y < h2; ++y)
        steps3[y] = planstep(w1, w3, static_cast<float>((double(y) - c0) * p.t));

    // The pictures between the shears are parallelograms: each line of the second and third
    // shear reads only the part that the shear before may have put pixels in.
    std::vector<int64_t> lo, hi;
    outputranges(steps1, w, w1, lo, hi);
    crossranges(lo, hi, w1, steps2);
    outputranges(steps2, h, h2, lo, hi);
    crossranges(lo, hi, h2, steps3);
    sh.prepare(steps1);
    sh.prepare(steps2);
    sh.prepare(steps3);

    // The first shear into a scratch block. Of a turned picture the block is kept turned
    // back, each of its rows a column of the sheared picture.
    scratch one;
    const uint8_t* src2;
    ptrdiff_t lanestep2, step2;
    if (turn == 0) {
        if (!one.make(h, int64_t{w1} * bpp)) return;
        for (int32_t y = 0; y < h; ++y) sh.row(steps1[y], pic.rows[y], bpp, w, one.row(y), w1);
        lanestep2 = bpp;
        step2 = one.stride;
    } else {
        if (!one.make(w1, int64_t{h} * bpp)) return;
        sh.lines(steps1.data(), h, tv.base, tv.rowstep, tv.colstep, w, one.pixels, one.stride, w1,
                 0, w1);
        lanestep2 = one.stride;
        step2 = bpp;
    }
    src2 = one.pixels;

    // The second shear a band of rows at a time, each band sheared again by the third while
    // it is still in the cache; the middle picture is never whole.
    picturerec three;
    allocunfilled(three, w3, h2, pic.ptype);
    if (isempty(three)) return;
    scratch band;
    // Half a megabyte: the bands stay in the cache, and each band costs the second shear
    // the setting up of every strip of lines.
    const int32_t bandrows =
        static_cast<int32_t>(std::clamp<int64_t>((512 << 10) / (int64_t{w1} * bpp), 8, 256));
    if (!band.make(bandrows, int64_t{w1} * bpp)) {
        freepicture(three);
        return;
    }
    for (int32_t j0 = 0; j0 < h2; j0 += bandrows) {
        const int32_t j1 = std::min(h2, j0 + bandrows);
        sh.lines(steps2.data(), w1, src2, lanestep2, step2, h, band.pixels, band.stride, h2, j0,
                 j1);
        for (int32_t y = j0; y < j1; ++y)
            sh.row(steps3[y], band.row(y - j0), bpp, w1, three.rows[y], w3);
    }
    movepicture(pic, three);
}

// Calls f with the shears of the picture's type; false for types without a mixer.
template <class F> bool withshears(uint8_t type, F&& f) {
    const bool vec = shearhasvector(type);
    return withmixer(type, [&](auto mx) { f(shears<decltype(mx)>{type, vec}); });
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
    withshears(ptype, [&](const auto& sh) {
        sh.row(planstep(n, m, shift), source, sh.size(), n, dest, m);
    });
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

namespace {

// Colour-mapped and packed pictures are turned as the true-colour picture they show: their
// values cannot be mixed. False when there is nothing to shear.
bool mixable(picturerec& pic) {
    if (hasmixer(pic.ptype)) return true;
    totruecolor(pic);
    return pic.ptype == RGB;
}

} // namespace

void shearrotate(picturerec& pic, float r) {
    if (isempty(pic) || !(r > 0 && r < 90)) return;
    const shearplan plan = planshear(pic.width, pic.height, r);
    if (!shearfits(plan)) return;
    if (!mixable(pic)) return;
    withshears(pic.ptype, [&](const auto& sh) { shearpasses(pic, 0, turnedview{}, plan, sh); });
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
    // Sides near the 32-bit limit give products past 64 bits; such a picture is refused
    // anyway, so the count stops at the largest value.
    auto product = [](int64_t a, int64_t b) {
        int64_t r;
        return __builtin_mul_overflow(a, b, &r) ? INT64_MAX : r;
    };
    pixels = std::max({pixels, product(p.w1, h), product(p.w1, p.h2), product(p.w3, p.h2)});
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
    // A quarter turn of 90 or 270 degrees before the shears is not made: the first shear
    // reads the columns of the picture as the rows of the turned one.
    if (r != 0 && nturns == 1 && turns[0] != 180 && !isempty(pic)) {
        if (!mixable(pic)) {
            quarterturn(pic, turns[0]);
            return;
        }
        turnedview tv;
        if (shearhasvector(pic.ptype) && viewturned(pic, turns[0], tv)) {
            const shearplan plan = planshear(pic.height, pic.width, r);
            withshears(pic.ptype,
                       [&](const auto& sh) { shearpasses(pic, turns[0], tv, plan, sh); });
            return;
        }
    }
    for (int i = 0; i < nturns; ++i) quarterturn(pic, turns[i]);
    if (r != 0) shearrotate(pic, r);
}

} // namespace orx
