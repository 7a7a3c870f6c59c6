// The pixel arithmetic of the shear rotation and its plain loops, shared by rotate.cpp and
// the vector loops of shear.cpp.
//
// A shear moves every line (row or column) of n pixels by its own fractional amount b
// into a line of m pixels. Source pixel i covers [i + b, i + b + 1) of the output line,
// so output pixel j mixes the two source pixels j - off and j - off + 1 with weights that
// depend on b alone (shearstep); pixels outside the source are the zero pixel. Mixing two
// zero pixels gives zero, and mixing a pixel with the zero pixel gives exactly what the
// first and last pixels of a line always got, so this one rule gives every output pixel.
#pragma once

#include "image/bytes.h"
#include "image/numbers.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace orx {

// Where the pixels of a line land: out[j] = mix(SRC(j - off), SRC(j - off + 1)) with w1 the
// weight of the first, w0 that of the second; a whole-pixel shift copies SRC(j - off).
struct shearstep {
    int64_t off = 0;
    float w1 = 0, w0 = 0;
    bool copy = false;
    bool zero = false; // nothing lands: an empty line or a shift that is not a number
    // The integer forms of both weights for GRAY and RGB (shearprepare), when exact; even:
    // they must round halves to even.
    bool prepared = false, integer = false, even = false;
    uint32_t wi1 = 0, f1 = 0, wi0 = 0, f0 = 0;
    // Source pixels outside [srclo, srchi) are known to be the zero pixel: they are not read.
    int32_t srclo = 0, srchi = INT32_MAX;
};

// The part of a line that may not be zero, as a line of its own: the same output pixels
// from fewer source pixels. Returns the new length.
inline int32_t narrowline(shearstep& st, const uint8_t*& src, ptrdiff_t step, int32_t n) {
    const int32_t lo = std::clamp(st.srclo, 0, std::max(n, 0));
    const int32_t hi = std::clamp(st.srchi, lo, std::max(n, 0));
    src += ptrdiff_t{lo} * step;
    st.off += lo;
    st.srclo = 0;
    st.srchi = INT32_MAX;
    return hi - lo;
}

inline shearstep planstep(int32_t n, int32_t m, float b) {
    shearstep st;
    if (m <= 0 || n <= 0 || !std::isfinite(b)) {
        st.zero = true;
        return st;
    }
    // Shifts beyond either end leave a zero line; clamping keeps the index arithmetic small.
    const double tb = std::trunc(static_cast<double>(b));
    const auto pshift = static_cast<int64_t>(std::clamp(tb, -double(n) - 1, double(m) + 1));
    const float k = std::fabs(b - static_cast<float>(tb));
    if (k == 0) {
        st.copy = true;
        st.off = pshift;
    } else if (b > 0) {
        st.w1 = k;
        st.w0 = 1 - k;
        st.off = pshift + 1;
    } else {
        st.w1 = 1 - k;
        st.w0 = k;
        st.off = pshift;
    }
    return st;
}

// The output pixels [lo, hi) that are not zero, and within them [inlo, inhi), the pixels
// whose two source pixels both lie inside the line.
struct shearspans {
    int64_t lo = 0, hi = 0, inlo = 0, inhi = 0;
};

inline shearspans spansof(const shearstep& st, int32_t n, int32_t m) {
    shearspans s;
    if (st.zero || n <= 0 || m <= 0) return s;
    if (st.copy) {
        s.lo = std::clamp<int64_t>(st.off, 0, m);
        s.hi = std::clamp<int64_t>(st.off + n, s.lo, m);
        s.inlo = s.lo;
        s.inhi = s.hi;
        return s;
    }
    s.lo = std::clamp<int64_t>(st.off - 1, 0, m);
    s.hi = std::clamp<int64_t>(st.off + n, s.lo, m);
    s.inlo = std::clamp<int64_t>(st.off, s.lo, s.hi);
    s.inhi = std::clamp<int64_t>(st.off + n - 1, s.inlo, s.hi);
    return s;
}

inline uint32_t clampround(double v, double top) {
    if (!(v > 0)) return 0;
    if (v >= top) return static_cast<uint32_t>(top);
    return static_cast<uint32_t>(roundhalfeven(v));
}

inline const uint8_t shearzero[8] = {};

// GRAY and RGB: each sample weighted on a 65535 scale, both products rounded half to even
// and the sum shifted down by 16 bits (the 256-entry tables the plain code built per line
// held exactly these products). Full white therefore comes out as 254 wherever a shift is
// fractional; stored animations were made with that.
template <int bpp> struct bytemix {
    static constexpr int size = bpp;
    double W1 = 0, W0 = 0; // the weights times 65535, exact in double
    void weights(float w1, float w0) {
        W1 = static_cast<double>(w1) * 65535;
        W0 = static_cast<double>(w0) * 65535;
    }
    // j × W for j <= 255 is exact in double; its half-to-even rounding is the table entry.
    static uint32_t part(uint32_t j, double W) {
        return static_cast<uint32_t>(roundhalfeven(j * W));
    }
    void mix(const uint8_t* p, const uint8_t* q, uint8_t* d) const {
        for (int s = 0; s < bpp; ++s)
            d[s] = static_cast<uint8_t>((part(p[s], W1) + part(q[s], W0)) >> 16);
    }
};

// GRAY16 and RGB16: 16-bit samples weighted directly.
template <int samples> struct wordmix {
    static constexpr int size = 2 * samples;
    float w1 = 0, w0 = 0;
    void weights(float a, float b) {
        w1 = a;
        w0 = b;
    }
    void mix(const uint8_t* p, const uint8_t* q, uint8_t* d) const {
        for (int s = 0; s < samples; ++s)
            putle16(d + 2 * s,
                    clampround(le16(p + 2 * s) * double(w1) + le16(q + 2 * s) * double(w0), 65535));
    }
};

// RGBA and RGBA16 (alpha is the fourth sample). Alpha is weighted by coverage; colour by
// coverage and alpha, then divided by the mixed weight again, so the result stays straight
// (not premultiplied) colour like every other alpha picture of the program: edges fade
// through alpha alone, without a dark fringe, and a half-transparent interior keeps its
// colour and its alpha.
template <bool words> struct alphamix {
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

// Output pixel j of a line whose source pixel i is at src + i * step.
template <class M>
inline void shearpixel(const M& mx, const shearstep& st, const uint8_t* src, ptrdiff_t step,
                       int32_t n, int64_t j, uint8_t* d) {
    constexpr int bpp = M::size;
    const int64_t i = j - st.off;
    const bool pin = !st.zero && i >= 0 && i < n;
    if (st.copy || st.zero) {
        if (pin)
            std::memcpy(d, src + i * step, bpp);
        else
            std::memset(d, 0, bpp);
        return;
    }
    const bool qin = !st.zero && i + 1 >= 0 && i + 1 < n;
    if (!pin && !qin) {
        std::memset(d, 0, bpp);
        return;
    }
    mx.mix(pin ? src + i * step : shearzero, qin ? src + (i + 1) * step : shearzero, d);
}

// A whole line into m contiguous pixels at dst.
template <class M>
void shearrowplain(const M& mx, shearstep st, const uint8_t* src, ptrdiff_t step, int32_t n,
                   uint8_t* dst, int32_t m) {
    constexpr int bpp = M::size;
    if (m <= 0) return;
    n = narrowline(st, src, step, n);
    const shearspans sp = spansof(st, n, m);
    std::memset(dst, 0, static_cast<size_t>(sp.lo) * bpp);
    for (int64_t j = sp.lo; j < sp.inlo; ++j) shearpixel(mx, st, src, step, n, j, dst + j * bpp);
    if (st.copy && step == bpp) {
        std::memcpy(dst + sp.inlo * bpp, src + (sp.inlo - st.off) * bpp,
                    static_cast<size_t>(sp.inhi - sp.inlo) * bpp);
    } else if (st.copy) {
        for (int64_t j = sp.inlo; j < sp.inhi; ++j)
            std::memcpy(dst + j * bpp, src + (j - st.off) * step, bpp);
    } else {
        for (int64_t j = sp.inlo; j < sp.inhi; ++j) {
            const uint8_t* p = src + (j - st.off) * step;
            mx.mix(p, p + step, dst + j * bpp);
        }
    }
    for (int64_t j = sp.inhi; j < sp.hi; ++j) shearpixel(mx, st, src, step, n, j, dst + j * bpp);
    std::memset(dst + sp.hi * bpp, 0, static_cast<size_t>(m - sp.hi) * bpp);
}

// count lines side by side, each with its own step: line c's source pixel i at
// src + c * lanestep + i * step, its output pixel j at dst + c * bpp + (j - j0) * dstride,
// for output rows [j0, j1) of m (j1 < 0: to m). The lines are taken a few at a time,
// output row by output row, so that both pictures are walked along their rows.
template <class M>
void shearlinesplain(const shearstep* steps, int32_t count, const uint8_t* src, ptrdiff_t lanestep,
                     ptrdiff_t step, int32_t n, uint8_t* dst, ptrdiff_t dstride, int32_t m,
                     int64_t j0 = 0, int64_t j1 = -1) {
    constexpr int bpp = M::size;
    constexpr int32_t block = 16;
    if (j1 < 0) j1 = m;
    M mx[block];
    shearstep st[block];
    const uint8_t* from[block];
    int32_t len[block];
    for (int32_t c0 = 0; c0 < count; c0 += block) {
        const int32_t nb = std::min(block, count - c0);
        for (int32_t c = 0; c < nb; ++c) {
            st[c] = steps[c0 + c];
            from[c] = src + (c0 + c) * lanestep;
            len[c] = narrowline(st[c], from[c], step, n);
            mx[c].weights(st[c].w1, st[c].w0);
        }
        for (int64_t j = j0; j < j1; ++j) {
            uint8_t* d = dst + (j - j0) * dstride + static_cast<ptrdiff_t>(c0) * bpp;
            for (int32_t c = 0; c < nb; ++c)
                shearpixel(mx[c], st[c], from[c], step, len[c], j, d + c * bpp);
        }
    }
}

// The vector forms (shear.cpp) for GRAY, RGB and RGBA, picked for the machine at run time;
// they give the bytes of the plain loops above. Every source pixel must have three
// readable bytes in front of it (a picture's header, or padding of a scratch block).
bool shearhasvector(uint8_t ptype);
// Works out the integer forms of the steps' weights where they are exact; the vector forms
// run faster with them. Optional.
void shearprepare(uint8_t ptype, shearstep* steps, int32_t count);
void shearrowvec(uint8_t ptype, const shearstep& st, const uint8_t* src, ptrdiff_t step, int32_t n,
                 uint8_t* dst, int32_t m);
// Output rows [j0, j1) of shearlinesplain's m; row j is written at dst + (j - j0) * dstride.
void shearlinesvec(uint8_t ptype, const shearstep* steps, int32_t count, const uint8_t* src,
                   ptrdiff_t lanestep, ptrdiff_t step, int32_t n, uint8_t* dst, ptrdiff_t dstride,
                   int32_t m, int32_t j0, int32_t j1);

} // namespace orx
