// The batched horizontal pass of the area scaling. Every lane is one row; the span
// arithmetic is scalar and shared, the sample arithmetic is the same sequence of
// single-precision multiplies, adds and one division per span boundary as the one-row
// form, never fused, so every lane gives that form's bits.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "compose/resample.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep

#include <hwy/highway.h>

#include "compose/resample.h"

#include <algorithm>

HWY_BEFORE_NAMESPACE();
namespace orx {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

constexpr int maxchannels = 4;

void resamplebatchvec(const float* HWY_RESTRICT in, float* HWY_RESTRICT out, int32_t w, int32_t a,
                      int nc, const span* HWY_RESTRICT spans, size_t count) {
    const hn::CappedTag<float, batchrows> df;
    using V = hn::Vec<decltype(df)>;
    const size_t N = hn::Lanes(df);
    constexpr size_t R = batchrows;
    const size_t rowfloats = static_cast<size_t>(a) * nc * R;
    if (a == w) {
        std::copy(in, in + rowfloats, out);
        return;
    }
    for (size_t kb = 0; kb < R; kb += N) {
        const float* src = in + kb;
        float* t = out + kb;
        auto at = [&](int32_t j, int c) { return t + (static_cast<size_t>(j) * nc + c) * R; };
        V carry[maxchannels], cur[maxchannels];
        for (int c = 0; c < nc; ++c) {
            carry[c] = hn::Zero(df);
            cur[c] = hn::LoadU(df, src + c * R);
        }
        int32_t jc = 0;
        for (size_t i = 0; i < count; ++i) {
            const auto [p, e, j0, j1] = spans[i];
            const float* si = src + i * nc * R;
            if (j1 == j0) {
                const V width = hn::Set(df, e - p);
                for (int c = 0; c < nc; ++c) {
                    const V prev = cur[c];
                    cur[c] = hn::LoadU(df, si + c * R);
                    carry[c] = hn::Add(carry[c], hn::Mul(width, prev));
                }
                continue;
            }
            const V head = hn::Set(df, static_cast<float>(j0 + 1) - p);
            const V width = hn::Set(df, e - p);
            const int32_t jend = std::min(j1, a);
            const bool tail = static_cast<float>(j1) != e && j1 < a;
            const V tailoffset = hn::Set(df, static_cast<float>(j1) - p);
            const V tailpart = hn::Set(df, e - static_cast<float>(j1));
            for (int c = 0; c < nc; ++c) {
                const V prev = cur[c];
                cur[c] = hn::LoadU(df, si + c * R);
                hn::StoreU(hn::Add(carry[c], hn::Mul(head, prev)), df, at(j0, c));
                const V g = hn::Div(hn::Sub(cur[c], prev), width);
                for (int32_t j = j0 + 1; j < jend; ++j)
                    hn::StoreU(hn::Add(hn::Mul(hn::Set(df, static_cast<float>(j) - p), g), prev),
                               df, at(j, c));
                carry[c] =
                    tail ? hn::Mul(hn::Add(hn::Mul(tailoffset, g), prev), tailpart) : hn::Zero(df);
            }
            jc = j1;
        }
        if (jc < a)
            for (int c = 0; c < nc; ++c) hn::StoreU(carry[c], df, at(jc, c));
    }
}

// Eight rows of eight singles, `instride` apart, to eight rows `outstride` apart whose row r
// is column r of the input. Whole 128-bit blocks are shuffled where vectors hold eight
// singles; elsewhere the moves are one at a time.
HWY_INLINE void transpose8(const float* HWY_RESTRICT in, size_t instride, float* HWY_RESTRICT out,
                           size_t outstride) {
#if HWY_TARGET != HWY_SCALAR
    const hn::CappedTag<float, 8> df;
    if constexpr (hn::MaxLanes(df) == 8) {
        if (hn::Lanes(df) == 8) {
            const hn::Repartition<double, decltype(df)> dd;
            auto r = [&](size_t k) { return hn::LoadU(df, in + k * instride); };
            const auto t0 = hn::InterleaveLower(df, r(0), r(1)),
                       t1 = hn::InterleaveUpper(df, r(0), r(1));
            const auto t2 = hn::InterleaveLower(df, r(2), r(3)),
                       t3 = hn::InterleaveUpper(df, r(2), r(3));
            const auto t4 = hn::InterleaveLower(df, r(4), r(5)),
                       t5 = hn::InterleaveUpper(df, r(4), r(5));
            const auto t6 = hn::InterleaveLower(df, r(6), r(7)),
                       t7 = hn::InterleaveUpper(df, r(6), r(7));
            auto lo = [&](hn::Vec<decltype(df)> a, hn::Vec<decltype(df)> b) {
                return hn::BitCast(df,
                                   hn::InterleaveLower(dd, hn::BitCast(dd, a), hn::BitCast(dd, b)));
            };
            auto hi = [&](hn::Vec<decltype(df)> a, hn::Vec<decltype(df)> b) {
                return hn::BitCast(df,
                                   hn::InterleaveUpper(dd, hn::BitCast(dd, a), hn::BitCast(dd, b)));
            };
            const auto u0 = lo(t0, t2), u1 = hi(t0, t2), u2 = lo(t1, t3), u3 = hi(t1, t3);
            const auto u4 = lo(t4, t6), u5 = hi(t4, t6), u6 = lo(t5, t7), u7 = hi(t5, t7);
            hn::StoreU(hn::ConcatLowerLower(df, u4, u0), df, out + 0 * outstride);
            hn::StoreU(hn::ConcatLowerLower(df, u5, u1), df, out + 1 * outstride);
            hn::StoreU(hn::ConcatLowerLower(df, u6, u2), df, out + 2 * outstride);
            hn::StoreU(hn::ConcatLowerLower(df, u7, u3), df, out + 3 * outstride);
            hn::StoreU(hn::ConcatUpperUpper(df, u4, u0), df, out + 4 * outstride);
            hn::StoreU(hn::ConcatUpperUpper(df, u5, u1), df, out + 5 * outstride);
            hn::StoreU(hn::ConcatUpperUpper(df, u6, u2), df, out + 6 * outstride);
            hn::StoreU(hn::ConcatUpperUpper(df, u7, u3), df, out + 7 * outstride);
            return;
        }
    }
#endif
    for (size_t r = 0; r < 8; ++r)
        for (size_t c = 0; c < 8; ++c) out[c * outstride + r] = in[r * instride + c];
}

void tolanesvec(const float* HWY_RESTRICT rows, size_t stride, size_t n,
                float* HWY_RESTRICT batch) {
    static_assert(batchrows == 8);
    size_t i = 0;
    for (; i + 8 <= n; i += 8) transpose8(rows + i, stride, batch + i * 8, 8);
    for (; i < n; ++i)
        for (size_t k = 0; k < 8; ++k) batch[i * 8 + k] = rows[k * stride + i];
}

void fromlanesvec(const float* HWY_RESTRICT batch, size_t n, float* HWY_RESTRICT rows,
                  size_t stride) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) transpose8(batch + i * 8, 8, rows + i, stride);
    for (; i < n; ++i)
        for (size_t k = 0; k < 8; ++k) rows[k * stride + i] = batch[i * 8 + k];
}

void blendrowsvec(float* HWY_RESTRICT out, const float* HWY_RESTRICT acc,
                  const float* HWY_RESTRICT r0, const float* HWY_RESTRICT r1, size_t n, float e,
                  float owed, float sy) {
    if (!acc) { // an accumulator of zeros: the same additions, without reading one
        const hn::ScalableTag<float> df;
        const size_t N = hn::Lanes(df);
        const auto ve = hn::Set(df, e), ve1 = hn::Set(df, 1 - e), vo = hn::Set(df, owed),
                   vs = hn::Set(df, sy), zero = hn::Zero(df);
        size_t i = 0;
        for (; i + N <= n; i += N) {
            const auto mixed =
                hn::Add(hn::Mul(ve, hn::LoadU(df, r0 + i)), hn::Mul(ve1, hn::LoadU(df, r1 + i)));
            hn::StoreU(hn::Mul(vs, hn::Add(zero, hn::Mul(vo, mixed))), df, out + i);
        }
        const float e1 = 1 - e;
        for (; i < n; ++i) out[i] = sy * (0.0f + owed * (e * r0[i] + e1 * r1[i]));
        return;
    }
    const hn::ScalableTag<float> df;
    const size_t N = hn::Lanes(df);
    const auto ve = hn::Set(df, e), ve1 = hn::Set(df, 1 - e), vo = hn::Set(df, owed),
               vs = hn::Set(df, sy);
    size_t i = 0;
    for (; i + N <= n; i += N) {
        const auto mixed =
            hn::Add(hn::Mul(ve, hn::LoadU(df, r0 + i)), hn::Mul(ve1, hn::LoadU(df, r1 + i)));
        hn::StoreU(hn::Mul(vs, hn::Add(hn::LoadU(df, acc + i), hn::Mul(vo, mixed))), df, out + i);
    }
    const float e1 = 1 - e;
    for (; i < n; ++i) out[i] = sy * (acc[i] + owed * (e * r0[i] + e1 * r1[i]));
}

void accumulaterowsvec(float* HWY_RESTRICT acc, const float* HWY_RESTRICT r0,
                       const float* HWY_RESTRICT r1, size_t n, float e, bool fresh) {
    const hn::ScalableTag<float> df;
    const size_t N = hn::Lanes(df);
    const auto ve = hn::Set(df, e), ve1 = hn::Set(df, 1 - e), zero = hn::Zero(df);
    size_t i = 0;
    for (; i + N <= n; i += N) {
        const auto mixed =
            hn::Add(hn::Mul(ve, hn::LoadU(df, r0 + i)), hn::Mul(ve1, hn::LoadU(df, r1 + i)));
        const auto before = fresh ? zero : hn::LoadU(df, acc + i);
        hn::StoreU(hn::Add(before, hn::Mul(ve, mixed)), df, acc + i);
    }
    const float e1 = 1 - e;
    for (; i < n; ++i) acc[i] = (fresh ? 0.0f : acc[i]) + e * (e * r0[i] + e1 * r1[i]);
}

// Round is half to even, the same as the truncate-and-compare form for 0 <= v <= 255.
void roundtobytesvec(const float* HWY_RESTRICT in, uint8_t* HWY_RESTRICT out, size_t n) {
    const hn::ScalableTag<float> df;
    const hn::Rebind<int32_t, decltype(df)> di;
    const hn::Rebind<uint8_t, decltype(df)> d8;
    const size_t N = hn::Lanes(df);
    const auto zero = hn::Zero(df), top = hn::Set(df, 255.0f);
    size_t i = 0;
    for (; i + N <= n; i += N) {
        auto v = hn::LoadU(df, in + i);
        v = hn::IfThenElse(hn::Gt(v, zero), v, zero); // a NaN compares false
        v = hn::IfThenElse(hn::Lt(v, top), v, top);
        hn::StoreU(hn::DemoteTo(d8, hn::ConvertTo(di, hn::Round(v))), d8, out + i);
    }
    for (; i < n; ++i) {
        float v = in[i];
        v = v > 0 ? v : 0;
        v = v < 255.0f ? v : 255.0f;
        auto r = static_cast<uint32_t>(v);
        const float d = v - static_cast<float>(r);
        out[i] = static_cast<uint8_t>(r + ((d > 0.5f) | ((d == 0.5f) & ((r & 1) != 0))));
    }
}

template <class D, class V> HWY_INLINE V clamptop(D df, V v, float top) {
    const auto zero = hn::Zero(df), t = hn::Set(df, top);
    v = hn::IfThenElse(hn::Gt(v, zero), v, zero); // a NaN compares false
    return hn::IfThenElse(hn::Lt(v, t), v, t);
}

void bytestosamplesvec(const uint8_t* HWY_RESTRICT row, float* HWY_RESTRICT out, int32_t w,
                       int nc) {
    const hn::ScalableTag<float> df;
    const hn::Rebind<int32_t, decltype(df)> di;
    const hn::Rebind<uint8_t, decltype(df)> d8;
    const auto N = static_cast<int64_t>(hn::Lanes(df));
    const int64_t n = int64_t(w) * nc;
    int64_t i = 0;
    auto tofloat = [&](hn::Vec<decltype(d8)> v) { return hn::ConvertTo(df, hn::PromoteTo(di, v)); };
    if (nc == 4) {
        const float alphascale = 1.0f / 255.0f;
        const auto vs = hn::Set(df, alphascale);
        for (; i + 4 * N <= n; i += 4 * N) {
            hn::Vec<decltype(d8)> b0, b1, b2, b3;
            hn::LoadInterleaved4(d8, row + i, b0, b1, b2, b3);
            const auto al = tofloat(b3);
            const auto factor = hn::Mul(al, vs);
            hn::StoreInterleaved4(hn::Mul(tofloat(b0), factor), hn::Mul(tofloat(b1), factor),
                                  hn::Mul(tofloat(b2), factor), al, df, out + i);
        }
        for (; i < n; i += 4) {
            const float al = row[i + 3];
            const float factor = al * alphascale;
            for (int c = 0; c < 3; ++c) out[i + c] = static_cast<float>(row[i + c]) * factor;
            out[i + 3] = al;
        }
        return;
    }
    for (; i + N <= n; i += N) hn::StoreU(tofloat(hn::LoadU(d8, row + i)), df, out + i);
    for (; i < n; ++i) out[i] = row[i];
}

void samplestorgbavec(const float* HWY_RESTRICT in, uint8_t* HWY_RESTRICT row, int32_t w) {
    const hn::ScalableTag<float> df;
    const hn::Rebind<int32_t, decltype(df)> di;
    const hn::Rebind<uint8_t, decltype(df)> d8;
    const auto N = static_cast<int64_t>(hn::Lanes(df));
    const auto v255 = hn::Set(df, 255.0f), zero = hn::Zero(df);
    auto tobyte = [&](hn::Vec<decltype(df)> v) {
        return hn::DemoteTo(d8, hn::ConvertTo(di, hn::Round(v)));
    };
    int64_t x = 0;
    for (; x + N <= w; x += N) {
        hn::Vec<decltype(df)> c0, c1, c2, al;
        hn::LoadInterleaved4(df, in + 4 * x, c0, c1, c2, al);
        const auto va = hn::Round(clamptop(df, al, 255.0f));
        const auto none = hn::Eq(va, zero);
        auto colour = [&](hn::Vec<decltype(df)> c) {
            const auto v = clamptop(df, hn::Div(hn::Mul(c, v255), al), 255.0f);
            return tobyte(hn::IfThenZeroElse(none, v));
        };
        hn::StoreInterleaved4(colour(c0), colour(c1), colour(c2), tobyte(va), d8, row + 4 * x);
    }
    for (; x < w; ++x) {
        const float* o = in + 4 * x;
        auto round = [](float v) {
            v = v > 0 ? v : 0;
            v = v < 255.0f ? v : 255.0f;
            auto r = static_cast<uint32_t>(v);
            const float d = v - static_cast<float>(r);
            return r + static_cast<uint32_t>((d > 0.5f) | ((d == 0.5f) & ((r & 1) != 0)));
        };
        const uint32_t a = round(o[3]);
        for (int c = 0; c < 3; ++c)
            row[4 * x + c] = static_cast<uint8_t>(a == 0 ? 0 : round(o[c] * 255.0f / o[3]));
        row[4 * x + 3] = static_cast<uint8_t>(a);
    }
}

} // namespace HWY_NAMESPACE
} // namespace orx
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace orx {

HWY_EXPORT(resamplebatchvec);
HWY_EXPORT(blendrowsvec);
HWY_EXPORT(tolanesvec);
HWY_EXPORT(fromlanesvec);

void tolanes(const float* rows, size_t stride, size_t n, float* batch) {
    HWY_DYNAMIC_DISPATCH(tolanesvec)(rows, stride, n, batch);
}

void fromlanes(const float* batch, size_t n, float* rows, size_t stride) {
    HWY_DYNAMIC_DISPATCH(fromlanesvec)(batch, n, rows, stride);
}
HWY_EXPORT(accumulaterowsvec);
HWY_EXPORT(roundtobytesvec);
HWY_EXPORT(bytestosamplesvec);
HWY_EXPORT(samplestorgbavec);

void bytestosamples(const uint8_t* row, float* out, int32_t w, int nc) {
    HWY_DYNAMIC_DISPATCH(bytestosamplesvec)(row, out, w, nc);
}

void samplestorgba(const float* in, uint8_t* row, int32_t w) {
    HWY_DYNAMIC_DISPATCH(samplestorgbavec)(in, row, w);
}

void blendrows(float* out, const float* acc, const float* r0, const float* r1, size_t n, float e,
               float owed, float sy) {
    HWY_DYNAMIC_DISPATCH(blendrowsvec)(out, acc, r0, r1, n, e, owed, sy);
}

void accumulaterows(float* acc, const float* r0, const float* r1, size_t n, float e, bool fresh) {
    HWY_DYNAMIC_DISPATCH(accumulaterowsvec)(acc, r0, r1, n, e, fresh);
}

void roundtobytes(const float* in, uint8_t* out, size_t n) {
    HWY_DYNAMIC_DISPATCH(roundtobytesvec)(in, out, n);
}

void resamplebatch(const float* in, float* out, int32_t w, int32_t a, int nc, const span* spans,
                   size_t count) {
    HWY_DYNAMIC_DISPATCH(resamplebatchvec)(in, out, w, a, nc, spans, count);
}

} // namespace orx
#endif
