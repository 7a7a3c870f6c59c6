// Vector forms of the shear mixing (see shear.h) for GRAY, RGB and RGBA. They give the bytes
// of the plain loops on every target, for these reasons:
//
// - GRAY and RGB. The plain code's value for sample j and weight w is j × W rounded half to
//   even, W = w × 65535; with w a single, W is exact in double and so is j × W. Write
//   W = wi + fr with wi = floor(W). Then j × W rounded is j × wi + (j × fr rounded), and
//   with f = fr × 2^24 rounded, (j × f + 2^23) >> 24 is within 2^-17 of j × fr + 1/2 before
//   the shift takes its floor, so it is j × fr rounded whenever j × fr lies farther than
//   2^-17 from a half. Every line checks that for its weights and all 256 samples, from
//   j × (fr × 2^32 rounded) modulo 2^32, which is within 2^7 of frac(j × fr) × 2^32
//   (intsafe). Where f is fr × 2^24 exactly (half a pixel, as a 30 degree turn gives in every
//   other column), nothing is approximated and halves are rounded to the even total
//   instead. A copy is the integer form of weights 65536 and 0. These integer forms run
//   eight samples to a vector. A weight with neither (about one in 250) takes the double
//   form: j × W + 2^52 is j × W rounded half to even in the low bits of the double, and two
//   such sums added as 64-bit integers give the sum of both values plus a constant above
//   bit 47.
// - RGBA: the same double operations in the same order as the plain code, a lane per pixel,
//   division included; a result in [0, 255] rounded again through v + 2^52.
//
// A row is read with loads. Lines side by side (columns, or the rows of a picture seen
// through a quarter turn) are read with gathers whose lanes start on different source
// rows, so a vertical shear runs along the rows of both pictures without turning them.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "compose/shear.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep

#include <hwy/cache_control.h>
#include <hwy/highway.h>

#include "compose/shear.h"
#include "image/picture.h"

#include <cstdlib>
#include <cstring>

#ifndef ORX_SHEAR_ONCE
#define ORX_SHEAR_ONCE
namespace orx {
namespace {

// The integer form of a byte weight, when it gives the double form's values.
struct intweight {
    uint32_t wi = 0, f = 0, g = 0;
    bool valid = false; // 0 <= W < 65536
    bool exact = false; // f is fr × 2^24 exactly
};

intweight makeintweight(float w) {
    intweight iw;
    const double W = static_cast<double>(w) * 65535;
    if (!(W >= 0 && W < 65536)) return iw;
    const double wi = std::floor(W), fr = W - wi;
    iw.wi = static_cast<uint32_t>(wi);
    iw.f = static_cast<uint32_t>(roundhalfeven(fr * 0x1p24));
    iw.g = static_cast<uint32_t>(static_cast<uint64_t>(roundhalfeven(fr * 0x1p32)));
    iw.exact = static_cast<double>(iw.f) == fr * 0x1p24;
    iw.valid = true;
    return iw;
}

// j × wi + (j × f) / 2^24 rounded: halves up, or to the even total where f is exact and
// halves are met.
template <bool even> inline uint32_t intpart(uint32_t j, uint32_t wi, uint32_t f) {
    const uint32_t v = j * f, a = j * wi;
    const uint32_t half = even ? (1u << 23) - 1 + ((a + (v >> 24)) & 1) : 1u << 23;
    return a + ((v + half) >> 24);
}

} // namespace
} // namespace orx
#endif

HWY_BEFORE_NAMESPACE();
namespace orx {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// The plain loops for one kind of pixel (1, 3 or 4 bytes), also the form of the scalar
// target.
template <int bpp> struct plainof { using type = bytemix<bpp>; };
template <> struct plainof<4> { using type = alphamix<false>; };

#if HWY_TARGET == HWY_SCALAR

template <int bpp>
void rowkernel(const shearstep& st, const uint8_t* src, ptrdiff_t step, int32_t n, uint8_t* dst,
               int32_t m) {
    typename plainof<bpp>::type mx;
    mx.weights(st.w1, st.w0);
    shearrowplain(mx, st, src, step, n, dst, m);
}

void preparesteps(shearstep* steps, int32_t count) {
    for (int32_t c = 0; c < count; ++c) steps[c].prepared = true;
}

template <int bpp>
void lineskernel(const shearstep* steps, int32_t count, const uint8_t* src, ptrdiff_t lanestep,
                 ptrdiff_t step, int32_t n, uint8_t* dst, ptrdiff_t dstride, int32_t m, int32_t j0,
                 int32_t j1) {
    shearlinesplain<typename plainof<bpp>::type>(steps, count, src, lanestep, step, n, dst, dstride,
                                                 m, j0, j1);
}

#else

// A unit: up to eight pixels or samples, one to a 32-bit lane. The double forms work on
// halves of a unit, at most four doubles, so that the pixels of a half fit one 128-bit
// block.
using DU = hn::CappedTag<uint32_t, 8>;
using DI = hn::RebindToSigned<DU>;
using DH = hn::Half<DU>;
using DHI = hn::RebindToSigned<DH>;
using DD = hn::Rebind<double, DH>;
using DU64 = hn::RebindToUnsigned<DD>;
using DBH = hn::Repartition<uint8_t, DH>; // the bytes of half a unit of four-byte pixels
using DB8 = hn::Rebind<uint8_t, DU>;      // one byte per lane of a unit
using DBH8 = hn::Rebind<uint8_t, DH>;
using VU = hn::Vec<DU>;
using VI = hn::Vec<DI>;
using VH = hn::Vec<DH>;
using VD = hn::Vec<DD>;
using VU64 = hn::Vec<DU64>;

HWY_INLINE size_t unitlanes() {
    return hn::Lanes(DU());
}
HWY_INLINE size_t halflanes() {
    return hn::Lanes(DH());
}

// True when the integer form of a weight gives j × W rounded for every j <= 255: no
// j × (fr × 2^32 rounded) modulo 2^32 within 2^15 + 2^8 of 2^31.
bool intsafe(const intweight& iw) {
    const DU du;
    const DI di;
    const auto N = static_cast<uint32_t>(hn::Lanes(du));
    VU x = hn::Mul(hn::Iota(du, 0), hn::Set(du, iw.g));
    const VU stepv = hn::Set(du, iw.g * N);
    const VU bias = hn::Set(du, 0x80000000u);
    const VI lo = hn::Set(di, -(1 << 15) - 256), hi = hn::Set(di, (1 << 15) + 256);
    auto bad = hn::Lt(hn::Zero(di), hn::Zero(di));
    for (uint32_t j = 0; j < 256; j += N) {
        const VI d = hn::BitCast(di, hn::Xor(x, bias));
        bad = hn::Or(bad, hn::And(hn::Gt(d, lo), hn::Lt(d, hi)));
        x = hn::Add(x, stepv);
    }
    return hn::AllFalse(di, bad);
}

// Whether an integer form serves a weight, and with which rounding of halves.
bool intfits(const intweight& iw, bool& even) {
    if (!iw.valid) return false;
    if (intsafe(iw)) return true;
    // Exact: every product is exact and only the rounding of halves must be the double's.
    if (iw.exact) even = true;
    return iw.exact;
}

void preparesteps(shearstep* steps, int32_t count) {
    for (int32_t c = 0; c < count; ++c) {
        shearstep& st = steps[c];
        st.prepared = true;
        st.integer = st.even = false;
        if (st.zero) continue;
        if (st.copy) {
            // A copy is the integer form of weights 1 and 0 on a 65536 scale.
            st.integer = true;
            st.wi1 = 65536, st.f1 = 0, st.wi0 = 0, st.f0 = 0;
            continue;
        }
        const intweight a = makeintweight(st.w1), b = makeintweight(st.w0);
        bool even = false;
        // Where w0 = 1 - w1 exactly, fr0 = 1 - fr1: the fractions of j × fr0 and j × fr1
        // lie as far from a half, g0 = -g1 modulo 2^32 and f0 is exact with f1, so the
        // second check would say what the first says.
        const bool mirror =
            a.valid && b.valid && static_cast<double>(st.w1) + static_cast<double>(st.w0) == 1.0;
        st.integer = intfits(a, even) && (mirror || intfits(b, even));
        st.even = even;
        st.wi1 = a.wi, st.f1 = a.f, st.wi0 = b.wi, st.f0 = b.f;
    }
}

template <bool even, class V> HWY_INLINE V intpartv(V j, V wi, V f) {
    using D = hn::DFromV<V>;
    const D d;
    const V v = hn::Mul(j, f), a = hn::Mul(j, wi);
    if constexpr (even) {
        // + 2^23 - 1, and 1 more where the total below the half is odd: halves go to even.
        const V odd = hn::And(hn::Add(a, hn::ShiftRight<24>(v)), hn::Set(d, 1));
        return hn::Add(a, hn::ShiftRight<24>(hn::Add(hn::Add(v, hn::Set(d, (1u << 23) - 1)), odd)));
    }
    return hn::Add(a, hn::ShiftRight<24>(hn::Add(v, hn::Set(d, 1u << 23))));
}

HWY_INLINE VD todouble(VH v) {
    return hn::PromoteTo(DD(), hn::BitCast(DHI(), v));
}

// v + 2^52 for 0 <= v < 2^31: v rounded half to even in the low bits.
HWY_INLINE VU64 magic(VD v) {
    return hn::BitCast(DU64(), hn::Add(v, hn::Set(DD(), 0x1p52)));
}

template <int s, class V> HWY_INLINE V sample(V v) {
    using D = hn::DFromV<V>;
    if constexpr (s == 3) return hn::ShiftRight<24>(v);
    return hn::And(hn::ShiftRight<8 * s>(v), hn::Set(D(), 0xFF));
}

// Indices of TableLookupBytes: three-byte pixels to one pixel a lane and back.
alignas(16) constexpr uint8_t kspread3[16] = {0, 1, 2, 3, 3, 4, 5, 6, 6, 7, 8, 9, 9, 10, 11, 12};
alignas(16) constexpr uint8_t kpack3[16] = {0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 3, 7, 11, 15};

// Half a unit of pixels from contiguous bytes; 4 × halflanes() bytes are read.
template <int bpp> HWY_INLINE VH loadhalf(const uint8_t* p) {
    if constexpr (bpp == 4) {
        return hn::BitCast(DH(), hn::LoadU(DBH(), p));
    } else if constexpr (bpp == 3) {
        const DBH db;
        return hn::BitCast(DH(), hn::TableLookupBytes(hn::LoadU(db, p), hn::Load(db, kspread3)));
    } else {
        return hn::PromoteTo(DH(), hn::LoadU(DBH8(), p));
    }
}

// Stores half a unit of pixels; `spare` allows writing up to 4 × halflanes() bytes.
template <int bpp> HWY_INLINE void storehalf(VH v, uint8_t* d, bool spare) {
    if constexpr (bpp == 4) {
        hn::StoreU(hn::BitCast(DBH(), v), DBH(), d);
    } else if constexpr (bpp == 3) {
        const DBH db;
        const auto packed = hn::TableLookupBytes(hn::BitCast(db, v), hn::Load(db, kpack3));
        if (spare) {
            hn::StoreU(packed, db, d);
        } else {
            alignas(16) uint8_t buf[16];
            hn::StoreU(packed, db, buf);
            std::memcpy(d, buf, 3 * halflanes());
        }
    } else {
        hn::StoreU(hn::TruncateTo(DBH8(), v), DBH8(), d);
    }
}

template <int bpp> HWY_INLINE void storeunit(VU v, uint8_t* d, bool spare) {
    if constexpr (bpp == 1) {
        hn::StoreU(hn::TruncateTo(DB8(), v), DB8(), d);
    } else {
        storehalf<bpp>(hn::LowerHalf(DH(), v), d, true);
        storehalf<bpp>(hn::UpperHalf(DH(), v), d + bpp * halflanes(), spare);
    }
}

// Pixels at byte offsets from base; each lane reads the four bytes that end with its
// pixel, so nothing past the last pixel is touched.
template <int bpp> HWY_INLINE VU gatherunit(const uint8_t* base, VI offsets) {
    const auto* b = reinterpret_cast<const uint32_t*>(base - (4 - bpp));
    const VU v = hn::GatherOffset(DU(), b, offsets);
    if constexpr (bpp == 4) return v;
    return hn::ShiftRight<8 * (4 - bpp)>(v);
}

// GRAY and RGB in doubles, the form for weights whose integer form fails its check. The
// weights are vectors so that each lane may have its own.
template <int bpp> struct vbytes {
    VD W1, W0;
    void weights(const float* w1, const float* w0) {
        alignas(32) double a[4], b[4];
        for (size_t c = 0; c < hn::Lanes(DD()); ++c) {
            a[c] = static_cast<double>(w1[c]) * 65535;
            b[c] = static_cast<double>(w0[c]) * 65535;
        }
        W1 = hn::Load(DD(), a);
        W0 = hn::Load(DD(), b);
    }
    // Each sample of half a unit times the first weight, rounded, in 64-bit lanes.
    struct parts {
        VU64 a[bpp];
    };
    template <int s = 0> HWY_INLINE void first(VH v, parts& r) const {
        r.a[s] = magic(hn::Mul(todouble(sample<s>(v)), W1));
        if constexpr (s + 1 < bpp) first<s + 1>(v, r);
    }
    // The mixed pixels of p (held as its parts) and q; q's parts replace p's.
    template <int s = 0> HWY_INLINE VH next(parts& p, VH q, VH out = hn::Zero(DH())) const {
        const VD x = todouble(sample<s>(q));
        const VU64 b = magic(hn::Mul(x, W0));
        const VH r = hn::TruncateTo(DH(), hn::ShiftRight<16>(hn::Add(p.a[s], b)));
        p.a[s] = magic(hn::Mul(x, W1));
        out = hn::Or(out, hn::ShiftLeft<8 * s>(r));
        if constexpr (s + 1 < bpp) return next<s + 1>(p, q, out);
        return out;
    }
    HWY_INLINE VH mix(VH p, VH q) const {
        parts a;
        first(p, a);
        return next(a, q);
    }
};

// RGBA: the plain alphamix in double lanes.
struct valpha {
    VD w1, w0;
    void weights(const float* a, const float* b) {
        alignas(32) double x[4], y[4];
        for (size_t c = 0; c < hn::Lanes(DD()); ++c) {
            x[c] = static_cast<double>(a[c]);
            y[c] = static_cast<double>(b[c]);
        }
        w1 = hn::Load(DD(), x);
        w0 = hn::Load(DD(), y);
    }
    struct parts {
        VD c[4];
    };
    HWY_INLINE static void split(VH v, parts& r) {
        r.c[0] = todouble(sample<0>(v));
        r.c[1] = todouble(sample<1>(v));
        r.c[2] = todouble(sample<2>(v));
        r.c[3] = todouble(sample<3>(v));
    }
    HWY_INLINE VH join(const parts& p, const parts& q) const {
        const DD dd;
        const DH dh;
        const VD top = hn::Set(dd, 255.0);
        const VD wp = hn::Mul(p.c[3], w1), wq = hn::Mul(q.c[3], w0);
        const VD a = hn::Add(wp, wq);
        // Alpha rounds to 0 exactly where a <= 1/2 (halves to even): nothing to show.
        const auto none = hn::Le(a, hn::Set(dd, 0.5));
        if (hn::AllTrue(dd, none)) return hn::Zero(dh);
        const auto opaque = hn::And(hn::Eq(p.c[3], top), hn::Eq(q.c[3], top));
        const bool allopaque = hn::AllTrue(dd, opaque), noneopaque = hn::AllFalse(dd, opaque);
        // The rounded samples are put together in the 64-bit lanes of their doubles (the
        // exponent bits fall off the top or are cut off below 32 bits) and narrowed once.
        VU64 out = hn::ShiftLeft<24>(magic(hn::Min(a, top)));
        for (int s = 0; s < 3; ++s) {
            VD v;
            if (allopaque) {
                v = hn::Add(hn::Mul(p.c[s], w1), hn::Mul(q.c[s], w0));
            } else {
                v = hn::Div(hn::Add(hn::Mul(p.c[s], wp), hn::Mul(q.c[s], wq)), a);
                if (!noneopaque)
                    v = hn::IfThenElse(opaque, hn::Add(hn::Mul(p.c[s], w1), hn::Mul(q.c[s], w0)),
                                       v);
            }
            const VU64 r = magic(hn::Min(v, top));
            out = hn::Or(out, s == 0 ? r : hn::ShiftLeftSame(r, 8 * s));
        }
        return hn::TruncateTo(dh, hn::IfThenZeroElse(hn::RebindMask(DU64(), none), out));
    }
    HWY_INLINE void first(VH v, parts& r) const { split(v, r); }
    HWY_INLINE VH next(parts& p, VH q) const {
        parts b;
        split(q, b);
        const VH out = join(p, b);
        p = b;
        return out;
    }
    HWY_INLINE VH mix(VH p, VH q) const {
        parts a, b;
        split(p, a);
        split(q, b);
        return join(a, b);
    }
};

template <int bpp> struct vmixof { using type = vbytes<bpp>; };
template <> struct vmixof<4> { using type = valpha; };

// The integer form along a row, a sample to a lane whatever its channel: byte k of the
// output mixes bytes k and k + bpp of the source.
template <bool even>
void intrun(const shearstep& st, const uint8_t* s, uint8_t* d, int64_t bytes, int bpp) {
    const DU du;
    const DB8 d8;
    const auto N = static_cast<int64_t>(hn::Lanes(du));
    const VU wi1 = hn::Set(du, st.wi1), f1 = hn::Set(du, st.f1);
    const VU wi0 = hn::Set(du, st.wi0), f0 = hn::Set(du, st.f0);
    int64_t k = 0;
    for (; k + 2 * N <= bytes; k += 2 * N) {
        const VU p0 = hn::PromoteTo(du, hn::LoadU(d8, s + k));
        const VU q0 = hn::PromoteTo(du, hn::LoadU(d8, s + k + bpp));
        const VU p1 = hn::PromoteTo(du, hn::LoadU(d8, s + k + N));
        const VU q1 = hn::PromoteTo(du, hn::LoadU(d8, s + k + N + bpp));
        const VU r0 = hn::Add(intpartv<even>(p0, wi1, f1), intpartv<even>(q0, wi0, f0));
        const VU r1 = hn::Add(intpartv<even>(p1, wi1, f1), intpartv<even>(q1, wi0, f0));
        hn::StoreU(hn::TruncateTo(d8, hn::ShiftRight<16>(r0)), d8, d + k);
        hn::StoreU(hn::TruncateTo(d8, hn::ShiftRight<16>(r1)), d8, d + k + N);
    }
    for (; k < bytes; ++k)
        d[k] = static_cast<uint8_t>(
            (intpart<even>(s[k], st.wi1, st.f1) + intpart<even>(s[k + bpp], st.wi0, st.f0)) >> 16);
}

// One line into m contiguous pixels; source pixel i at src + i * bpp.
template <int bpp>
void rowkernel(shearstep st, const uint8_t* src, ptrdiff_t step, int32_t n, uint8_t* dst,
               int32_t m) {
    using P = typename plainof<bpp>::type;
    P mx;
    mx.weights(st.w1, st.w0);
    if (st.zero || st.copy || m <= 0 || step != bpp) {
        shearrowplain(mx, st, src, step, n, dst, m);
        return;
    }
    n = narrowline(st, src, step, n);
    const shearspans sp = spansof(st, n, m);
    std::memset(dst, 0, static_cast<size_t>(sp.lo) * bpp);
    for (int64_t j = sp.lo; j < sp.inlo; ++j) shearpixel(mx, st, src, step, n, j, dst + j * bpp);
    // Output pixels [inlo, inhi) mix two pixels inside the line.
    int64_t j = sp.inlo;
    const uint8_t* const s = src + (sp.inlo - st.off) * bpp;
    uint8_t* const d = dst + sp.inlo * bpp;
    if (bpp != 4 && st.integer) {
        const int64_t bytes = (sp.inhi - sp.inlo) * bpp;
        if (st.even)
            intrun<true>(st, s, d, bytes, bpp);
        else
            intrun<false>(st, s, d, bytes, bpp);
        j = sp.inhi;
    } else {
        typename vmixof<bpp>::type vm;
        float w1[4], w0[4];
        for (int c = 0; c < 4; ++c) w1[c] = st.w1, w0[c] = st.w0;
        vm.weights(w1, w0);
        const auto N = static_cast<int64_t>(halflanes());
        // Loads read 4N bytes; stores may write as many.
        const int64_t loadend = int64_t{n} * bpp - 4 * N, storeend = int64_t{m} * bpp - 4 * N;
        for (; j + N <= sp.inhi && j * bpp <= storeend; j += N) {
            const int64_t i = j - st.off;
            if ((i + 1) * bpp > loadend) break;
            const uint8_t* p = src + i * bpp;
            storehalf<bpp>(vm.mix(loadhalf<bpp>(p), loadhalf<bpp>(p + bpp)), dst + j * bpp, true);
        }
    }
    for (; j < sp.inhi; ++j) {
        const uint8_t* p = src + (j - st.off) * bpp;
        mx.mix(p, p + bpp, dst + j * bpp);
    }
    for (j = sp.inhi; j < sp.hi; ++j) shearpixel(mx, st, src, step, n, j, dst + j * bpp);
    std::memset(dst + sp.hi * bpp, 0, static_cast<size_t>(m - sp.hi) * bpp);
}

// The mixing of one unit of lines side by side, each lane with its own weights: first()
// takes the first gathered row, next() each following one and gives an output row. A lane
// that copies its line takes the previous row as it is (in the integer form, weights 1 and
// 0 on the 65536 scale do that by themselves).
template <int bpp> struct unitmix {
    using V = typename vmixof<bpp>::type;
    enum { doubles, integer, integereven } form = doubles;
    bool anycopy = false;
    hn::Mask<DU> copies;
    VU prev;
    VU wi1, f1, wi0, f0;
    VU carry[bpp > 3 ? 1 : bpp];
    V half[2];
    typename V::parts parts[2];

    void weights(const shearstep* st) {
        const size_t N = unitlanes(), H = halflanes();
        if constexpr (bpp != 4) {
            bool all = true, even = false;
            for (size_t c = 0; c < N; ++c) {
                all &= st[c].integer;
                even |= st[c].even;
            }
            if (all) {
                // The rounding of halves to even is right for every lane of the integer form.
                form = even ? integereven : integer;
                alignas(32) uint32_t a[8], b[8], x[8], y[8];
                for (size_t c = 0; c < N; ++c)
                    a[c] = st[c].wi1, b[c] = st[c].f1, x[c] = st[c].wi0, y[c] = st[c].f0;
                const DU du;
                wi1 = hn::Load(du, a), f1 = hn::Load(du, b);
                wi0 = hn::Load(du, x), f0 = hn::Load(du, y);
                return;
            }
        }
        form = doubles;
        alignas(32) float w1[8], w0[8];
        alignas(32) uint32_t copy[8];
        anycopy = false;
        for (size_t c = 0; c < N; ++c) {
            w1[c] = st[c].w1, w0[c] = st[c].w0;
            copy[c] = st[c].copy ? ~0u : 0;
            anycopy |= st[c].copy;
        }
        copies = hn::Eq(hn::Load(DU(), copy), hn::Set(DU(), ~0u));
        half[0].weights(w1, w0);
        half[1].weights(w1 + H, w0 + H);
    }
    template <bool even, int s = 0> HWY_INLINE void firstint(VU g) {
        carry[s] = intpartv<even>(sample<s>(g), wi1, f1);
        if constexpr (s + 1 < bpp) firstint<even, s + 1>(g);
    }
    template <bool even, int s = 0> HWY_INLINE VU nextint(VU g, VU out = hn::Zero(DU())) {
        const VU x = sample<s>(g);
        const VU r = hn::ShiftRight<16>(hn::Add(carry[s], intpartv<even>(x, wi0, f0)));
        carry[s] = intpartv<even>(x, wi1, f1);
        out = hn::Or(out, hn::ShiftLeft<8 * s>(r));
        if constexpr (s + 1 < bpp) return nextint<even, s + 1>(g, out);
        return out;
    }
    HWY_INLINE void first(VU g) {
        if constexpr (bpp != 4) {
            if (form == integer) return firstint<false>(g);
            if (form == integereven) return firstint<true>(g);
        }
        prev = g;
        half[0].first(hn::LowerHalf(DH(), g), parts[0]);
        half[1].first(hn::UpperHalf(DH(), g), parts[1]);
    }
    HWY_INLINE VU next(VU g) {
        if constexpr (bpp != 4) {
            if (form == integer) return nextint<false>(g);
            if (form == integereven) return nextint<true>(g);
        }
        const VH lo = half[0].next(parts[0], hn::LowerHalf(DH(), g));
        const VH hi = half[1].next(parts[1], hn::UpperHalf(DH(), g));
        VU out = hn::Combine(DU(), hi, lo);
        if (anycopy) out = hn::IfThenElse(copies, prev, out);
        prev = g;
        return out;
    }
};

// Lines side by side, a strip of a few units of lines at a time: output row j of a unit
// mixes, in lane c, the source pixels j - off[c] and j - off[c] + 1 of line c, gathered from
// wherever they are. A strip is wide enough for whole cache lines of both pictures to be
// used at once.
template <int bpp>
void lineskernel(const shearstep* steps, int32_t count, const uint8_t* src, ptrdiff_t lanestep,
                 ptrdiff_t step, int32_t n, uint8_t* dst, ptrdiff_t dstride, int32_t m, int32_t j0,
                 int32_t j1) {
    using P = typename plainof<bpp>::type;
    // Units of a strip: lines across the source rows share the rows they read, and are
    // taken 64 at a time on AVX2; lines along them are streams of their own, 16 at a time.
    constexpr int32_t maxunits = 8;
    const int32_t U = std::abs(lanestep) < std::abs(step) ? maxunits : 2;
    const DI di;
    const auto N = static_cast<int32_t>(unitlanes());
    struct unit {
        const shearstep* st;
        shearstep pad[8]; // the steps of a last unit that has fewer lines than lanes
        int32_t valid;    // lanes that are lines
        bool plain;
        int64_t lo, hi, vlo, vhi, fastlo, fasthi;
        alignas(32) int32_t base[8]; // byte offset of each line's first pixel
        alignas(32) int32_t off[8];
        alignas(32) int32_t len[8];
        alignas(32) int32_t shifted[8]; // base - off × step, modulo 2^32
        unitmix<bpp> mix;
    };
    unit L[maxunits];
    const VI stepv = hn::Set(di, static_cast<int32_t>(step));
    const VI minus1 = hn::Set(di, -1), one = hn::Set(di, 1);
    int32_t c0 = 0;
    for (int32_t lanes; (lanes = std::min(U * N, count - c0)) > 0; c0 += lanes) {
        // The last unit may have fewer lines than lanes: the others are empty lines (copies
        // of its last one with nothing in them) whose pixels are not stored.
        const int32_t units = (lanes + N - 1) / N;
        int64_t stripstart = m, stripend = 0;
        for (int32_t u = 0; u < units; ++u) {
            unit& l = L[u];
            l.plain = false;
            l.valid = std::min(N, lanes - u * N);
            int64_t lo = INT64_MAX, hi = INT64_MIN, vlo = INT64_MIN, vhi = INT64_MAX;
            l.st = steps + c0 + u * N;
            if (l.valid < N) {
                for (int32_t c = 0; c < N; ++c) l.pad[c] = l.st[std::min(c, l.valid - 1)];
                l.st = l.pad;
            }
            for (int32_t c = 0; c < N; ++c) {
                shearstep st = l.st[c];
                const int64_t line = int64_t{c0} + u * N + std::min(c, l.valid - 1);
                const uint8_t* from = src + line * lanestep;
                int32_t len = narrowline(st, from, step, n);
                if (c >= l.valid) len = 0;
                // A line with nothing left is read at its first pixel, and never used.
                if (len == 0) from = src + line * lanestep;
                l.plain |= st.zero;
                l.base[c] = static_cast<int32_t>(from - src);
                l.len[c] = len;
                // Clamped so that the row numbers stay small; a line shifted that far has
                // no pixel in the rows anyway.
                l.off[c] = static_cast<int32_t>(std::clamp<int64_t>(st.off, -n - 2, m + 2));
                l.shifted[c] = static_cast<int32_t>(
                    static_cast<uint32_t>(int64_t{l.base[c]} - int64_t{l.off[c]} * step));
                lo = std::min<int64_t>(lo, l.off[c] - 1);
                hi = std::max<int64_t>(hi, l.off[c] + len);
                vlo = std::max<int64_t>(vlo, l.off[c]);
                vhi = std::min<int64_t>(vhi, l.off[c] + len - 1);
            }
            if (!l.plain) l.mix.weights(l.st);
            // Rows [lo, hi) are not all zero; gathers of rows [vlo, vhi] find every lane's
            // pixel inside its line.
            l.lo = std::clamp<int64_t>(lo, 0, m);
            l.hi = std::clamp<int64_t>(hi, l.lo, m);
            l.vlo = vlo;
            l.vhi = vhi;
            stripstart = std::min(stripstart, l.lo);
            stripend = std::max(stripend, l.hi);
        }
        uint8_t* const d0 = dst + ptrdiff_t{c0} * bpp;
        // Stores of a unit may write past its pixels only where later ones are written.
        const bool spare = c0 + lanes < count;
        auto store = [&](const unit& l, VU v, uint8_t* du, int32_t u) HWY_ATTR {
            if (l.valid == N) return storeunit<bpp>(v, du, spare || u + 1 < units);
            alignas(32) uint8_t buf[32];
            storeunit<bpp>(v, buf, false);
            std::memcpy(du, buf, size_t(l.valid) * bpp);
        };
        // When the lines run across the source rows, a source row is first wanted by the
        // line of the smallest offset, and then by all lines of the strip: the row a few
        // output rows ahead is fetched whole, as no prefetcher follows the gathers. (Lines
        // along the rows are streams the hardware follows by itself.)
        const bool across = std::abs(lanestep) < std::abs(step);
        int64_t stripminoff = m;
        for (int32_t c = 0; c < lanes; ++c) stripminoff = std::min(stripminoff, steps[c0 + c].off);
        const ptrdiff_t first = ptrdiff_t{c0} * lanestep,
                        last = (ptrdiff_t{c0} + lanes - 1) * lanestep;
        const uint8_t* const seg = src + std::min(first, last) - 4;
        const ptrdiff_t seglen = std::abs(last - first) + 8;
        constexpr int64_t ahead = 12;
        const size_t unitbytes = size_t(N) * bpp;
        // Pixel row i of every lane's line, zero where a line has no such pixel.
        auto gather = [&](const unit& l, int64_t i) HWY_ATTR {
            if (i >= l.vlo && i <= l.vhi) {
                const VI o =
                    hn::Add(hn::Load(di, l.shifted),
                            hn::Set(di, static_cast<int32_t>(static_cast<uint32_t>(i * step))));
                return gatherunit<bpp>(src, o);
            }
            const VI k = hn::Sub(hn::Set(di, static_cast<int32_t>(i)), hn::Load(di, l.off));
            const VI len = hn::Load(di, l.len);
            const auto inside = hn::And(hn::Gt(k, minus1), hn::Lt(k, len));
            // Lanes outside read a pixel of their line, and are then cleared.
            const VI kc =
                hn::Min(hn::Max(k, hn::Zero(di)), hn::Max(hn::Sub(len, one), hn::Zero(di)));
            const VI o = hn::Add(hn::Load(di, l.base), hn::Mul(kc, stepv));
            return hn::IfThenElseZero(hn::RebindMask(DU(), inside), gatherunit<bpp>(src, o));
        };
        // Rows where a unit has its previous row in hand and gathers the next one inside all
        // its lines.
        for (int32_t u = 0; u < units; ++u) {
            unit& l = L[u];
            l.fastlo = l.plain ? j1 : std::max({int64_t{j0} + 1, l.lo + 1, l.vlo - 1});
            l.fasthi = l.plain ? j1 : std::min<int64_t>({j1, l.hi, l.vhi});
        }
        for (int64_t j = j0; j < j1; ++j) {
            uint8_t* const d = d0 + (j - j0) * dstride;
            if (j < stripstart || j >= stripend) {
                for (int32_t u = 0; u < units; ++u)
                    store(L[u], hn::Zero(DU()), d + u * unitbytes, u);
                continue;
            }
            if (across) {
                const int64_t r = j + ahead - stripminoff;
                if (r >= 0 && r < n)
                    for (ptrdiff_t k = 0; k < seglen; k += 64) hwy::Prefetch(seg + r * step + k);
            }
            for (int32_t u = 0; u < units; ++u) {
                unit& l = L[u];
                uint8_t* const du = d + u * unitbytes;
                if (j >= l.fastlo && j < l.fasthi) {
                    const VI off = hn::Add(
                        hn::Load(di, l.shifted),
                        hn::Set(di, static_cast<int32_t>(static_cast<uint32_t>((j + 1) * step))));
                    store(l, l.mix.next(gatherunit<bpp>(src, off)), du, u);
                } else if (j < l.lo || j >= l.hi) {
                    store(l, hn::Zero(DU()), du, u);
                } else if (l.plain) {
                    // Lines that are not there (a shift that is not a number): the plain loops.
                    for (int32_t c = 0; c < l.valid; ++c) {
                        shearstep st = l.st[c];
                        const uint8_t* from = src + (int64_t{c0} + u * N + c) * lanestep;
                        const int32_t len = narrowline(st, from, step, n);
                        P mx;
                        mx.weights(st.w1, st.w0);
                        shearpixel(mx, st, from, step, len, j, du + c * bpp);
                    }
                } else {
                    if (j == l.lo || j == j0) l.mix.first(gather(l, j));
                    store(l, l.mix.next(gather(l, j + 1)), du, u);
                }
            }
        }
    }
}

#endif

void shearrowtarget(int bpp, const shearstep& st, const uint8_t* src, ptrdiff_t step, int32_t n,
                    uint8_t* dst, int32_t m) {
    if (bpp == 1)
        rowkernel<1>(st, src, step, n, dst, m);
    else if (bpp == 3)
        rowkernel<3>(st, src, step, n, dst, m);
    else
        rowkernel<4>(st, src, step, n, dst, m);
}

void shearlinestarget(int bpp, const shearstep* steps, int32_t count, const uint8_t* src,
                      ptrdiff_t lanestep, ptrdiff_t step, int32_t n, uint8_t* dst,
                      ptrdiff_t dstride, int32_t m, int32_t j0, int32_t j1) {
    if (bpp == 1)
        lineskernel<1>(steps, count, src, lanestep, step, n, dst, dstride, m, j0, j1);
    else if (bpp == 3)
        lineskernel<3>(steps, count, src, lanestep, step, n, dst, dstride, m, j0, j1);
    else
        lineskernel<4>(steps, count, src, lanestep, step, n, dst, dstride, m, j0, j1);
}

void shearpreparetarget(shearstep* steps, int32_t count) {
    preparesteps(steps, count);
}

} // namespace HWY_NAMESPACE
} // namespace orx
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace orx {

HWY_EXPORT(shearrowtarget);
HWY_EXPORT(shearlinestarget);
HWY_EXPORT(shearpreparetarget);

namespace {

int vectorbpp(uint8_t ptype) {
    return ptype == GRAY ? 1 : ptype == RGB ? 3 : ptype == RGBA ? 4 : 0;
}

// Gathers take 32-bit byte offsets.
constexpr int64_t offsetlimit = int64_t{1} << 30;

template <class F> void withplain(int bpp, F&& f) {
    if (bpp == 1) {
        f(bytemix<1>{});
    } else if (bpp == 3) {
        f(bytemix<3>{});
    } else {
        f(alphamix<false>{});
    }
}

} // namespace

bool shearhasvector(uint8_t ptype) {
    return vectorbpp(ptype) != 0;
}

void shearprepare(uint8_t ptype, shearstep* steps, int32_t count) {
    const int bpp = vectorbpp(ptype);
    if (bpp == 1 || bpp == 3) {
        HWY_DYNAMIC_DISPATCH(shearpreparetarget)(steps, count);
    } else {
        for (int32_t c = 0; c < count; ++c) steps[c].prepared = true;
    }
}

void shearrowvec(uint8_t ptype, const shearstep& st, const uint8_t* src, ptrdiff_t step, int32_t n,
                 uint8_t* dst, int32_t m) {
    const int bpp = vectorbpp(ptype);
    if (bpp == 0 || m <= 0) return;
    if (!st.prepared) {
        shearstep t = st;
        shearprepare(ptype, &t, 1);
        HWY_DYNAMIC_DISPATCH(shearrowtarget)(bpp, t, src, step, n, dst, m);
        return;
    }
    HWY_DYNAMIC_DISPATCH(shearrowtarget)(bpp, st, src, step, n, dst, m);
}

void shearlinesvec(uint8_t ptype, const shearstep* steps, int32_t count, const uint8_t* src,
                   ptrdiff_t lanestep, ptrdiff_t step, int32_t n, uint8_t* dst, ptrdiff_t dstride,
                   int32_t m, int32_t j0, int32_t j1) {
    const int bpp = vectorbpp(ptype);
    j0 = std::max(j0, 0);
    j1 = std::min(j1, m);
    if (bpp == 0 || count <= 0 || j0 >= j1) return;
    if (std::abs(int64_t{count} * lanestep) + std::abs(int64_t{n} * step) + 16 >= offsetlimit) {
        withplain(bpp, [&](auto mx) {
            shearlinesplain<decltype(mx)>(steps, count, src, lanestep, step, n, dst, dstride, m, j0,
                                          j1);
        });
        return;
    }
    HWY_DYNAMIC_DISPATCH(shearlinestarget)
    (bpp, steps, count, src, lanestep, step, n, dst, dstride, m, j0, j1);
}

} // namespace orx
#endif
