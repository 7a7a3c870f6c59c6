// The batched passes of the area scaling. In the horizontal pass every lane is one row;
// the span arithmetic is worked out once per picture (makespanprogram) and shared, the
// sample arithmetic is the same sequence of single-precision multiplies, adds and
// divisions as the one-row form, never fused, so every lane gives that form's bits. The
// source bytes go into the lanes a strip of pixels at a time and the result out of them a
// strip of samples at a time, both small enough to stay in the nearest cache, so no whole
// row of lanes is ever kept. The vertical pass does the steps of an output row in the
// same pass that rounds it into bytes, element by element in the one-row form's order.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "compose/resample.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep

#include <hwy/highway.h>

#include "compose/resample.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

HWY_BEFORE_NAMESPACE();
namespace orx {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

constexpr size_t R = batchrows;
static_assert(R == 8, "the transposes move eight rows");
// Eight rows side by side, or as many as a vector holds.
using DF = hn::CappedTag<float, R>;
// Source pixels put into lanes at a time, and output samples kept in lanes before they go
// out to the rows.
constexpr int32_t chunkpixels = 128;
constexpr size_t outsamples = 256;

// Both loops of every step over the lanes of a batch, unrolled, so that the per-lane
// state stays in registers.
template <size_t G, int NC, class F> HWY_INLINE void eachlane(const F& f) {
#pragma GCC unroll 8
    for (size_t g = 0; g < G; ++g)
#pragma GCC unroll 4
        for (int c = 0; c < NC; ++c) f(g, c);
}

// Eight rows of eight singles, `instride` apart, to eight rows `outstride` apart whose row r
// is column r of the input. Where vectors hold eight singles, the halves of rows k and
// k + 4 are loaded into one vector, so that only shuffles within 128-bit blocks remain;
// elsewhere the moves are one at a time.
HWY_INLINE void transpose8(const float* HWY_RESTRICT in, size_t instride, float* HWY_RESTRICT out,
                           size_t outstride) {
#if HWY_TARGET != HWY_SCALAR
    const hn::CappedTag<float, 8> df;
    if constexpr (hn::MaxLanes(df) == 8) {
        if (hn::Lanes(df) == 8) {
            const hn::Half<decltype(df)> d4;
            const hn::Repartition<double, decltype(df)> dd;
            using V = hn::Vec<decltype(df)>;
            // Columns h ... h + 3 of rows k (low block) and k + 4 (high block).
            auto pair = [&](size_t k, size_t h) {
                return hn::Combine(df, hn::LoadU(d4, in + (k + 4) * instride + h),
                                   hn::LoadU(d4, in + k * instride + h));
            };
            auto lo = [&](V a, V b) {
                return hn::BitCast(df,
                                   hn::InterleaveLower(dd, hn::BitCast(dd, a), hn::BitCast(dd, b)));
            };
            auto hi = [&](V a, V b) {
                return hn::BitCast(df,
                                   hn::InterleaveUpper(dd, hn::BitCast(dd, a), hn::BitCast(dd, b)));
            };
            for (size_t h = 0; h < 8; h += 4) {
                const V a0 = pair(0, h), a1 = pair(1, h), a2 = pair(2, h), a3 = pair(3, h);
                const V t0 = hn::InterleaveLower(df, a0, a1), t1 = hn::InterleaveUpper(df, a0, a1);
                const V t2 = hn::InterleaveLower(df, a2, a3), t3 = hn::InterleaveUpper(df, a2, a3);
                hn::StoreU(lo(t0, t2), df, out + (h + 0) * outstride);
                hn::StoreU(hi(t0, t2), df, out + (h + 1) * outstride);
                hn::StoreU(lo(t1, t3), df, out + (h + 2) * outstride);
                hn::StoreU(hi(t1, t3), df, out + (h + 3) * outstride);
            }
            return;
        }
    }
#endif
    for (size_t r = 0; r < 8; ++r)
        for (size_t c = 0; c < 8; ++c) out[c * outstride + r] = in[r * instride + c];
}

// Bytes at..at + 15 of eight rows to sixteen samples of eight bytes, the rows of a sample
// side by side: three rounds of interleaving 128-bit vectors of bytes, words, doublewords.
HWY_INLINE void transposebytes(const uint8_t* const* rows, size_t at, uint8_t* HWY_RESTRICT out) {
#if HWY_TARGET != HWY_SCALAR
    const hn::Full128<uint8_t> d8;
    const hn::Full128<uint16_t> d16;
    const hn::Full128<uint32_t> d32;
    auto r = [&](size_t k) { return hn::LoadU(d8, rows[k] + at); };
    const auto r0 = r(0), r1 = r(1), r2 = r(2), r3 = r(3), r4 = r(4), r5 = r(5), r6 = r(6),
               r7 = r(7);
    // Byte pairs of rows 0 and 1 (2 and 3 ...), samples 0 ... 7 and 8 ... 15.
    const auto a01 = hn::BitCast(d16, hn::InterleaveLower(d8, r0, r1)),
               b01 = hn::BitCast(d16, hn::InterleaveUpper(d8, r0, r1));
    const auto a23 = hn::BitCast(d16, hn::InterleaveLower(d8, r2, r3)),
               b23 = hn::BitCast(d16, hn::InterleaveUpper(d8, r2, r3));
    const auto a45 = hn::BitCast(d16, hn::InterleaveLower(d8, r4, r5)),
               b45 = hn::BitCast(d16, hn::InterleaveUpper(d8, r4, r5));
    const auto a67 = hn::BitCast(d16, hn::InterleaveLower(d8, r6, r7)),
               b67 = hn::BitCast(d16, hn::InterleaveUpper(d8, r6, r7));
    // Rows 0 ... 3 and 4 ... 7 of samples 0 ... 3, 4 ... 7, 8 ... 11, 12 ... 15.
    const auto q0 = hn::BitCast(d32, hn::InterleaveLower(d16, a01, a23)),
               q1 = hn::BitCast(d32, hn::InterleaveUpper(d16, a01, a23));
    const auto q2 = hn::BitCast(d32, hn::InterleaveLower(d16, b01, b23)),
               q3 = hn::BitCast(d32, hn::InterleaveUpper(d16, b01, b23));
    const auto p0 = hn::BitCast(d32, hn::InterleaveLower(d16, a45, a67)),
               p1 = hn::BitCast(d32, hn::InterleaveUpper(d16, a45, a67));
    const auto p2 = hn::BitCast(d32, hn::InterleaveLower(d16, b45, b67)),
               p3 = hn::BitCast(d32, hn::InterleaveUpper(d16, b45, b67));
    // Two samples of eight rows to each vector.
    auto put = [&](size_t k, hn::Vec<decltype(d32)> v) {
        hn::StoreU(hn::BitCast(d8, v), d8, out + 16 * k);
    };
    put(0, hn::InterleaveLower(d32, q0, p0));
    put(1, hn::InterleaveUpper(d32, q0, p0));
    put(2, hn::InterleaveLower(d32, q1, p1));
    put(3, hn::InterleaveUpper(d32, q1, p1));
    put(4, hn::InterleaveLower(d32, q2, p2));
    put(5, hn::InterleaveUpper(d32, q2, p2));
    put(6, hn::InterleaveLower(d32, q3, p3));
    put(7, hn::InterleaveUpper(d32, q3, p3));
#else
    for (size_t s = 0; s < 16; ++s)
        for (size_t k = 0; k < 8; ++k) out[s * 8 + k] = rows[k][at + s];
#endif
}

// The sources of the horizontal pass: fill(i0, i1) puts pixels i0 ... i1 - 1 of the eight
// rows into lanes (sample c of pixel i, row k at [((i - i0) × nc + c) × 8 + k]), load(i, v)
// gives a pixel of them as G × NC vectors of singles.
template <int NC> struct bytesource {
    const uint8_t* const* rows;
    int32_t base = 0;
    alignas(64) uint8_t lanes[size_t(chunkpixels) * NC * R];

    void fill(int32_t i0, int32_t i1) {
        base = i0;
        const size_t s0 = size_t(i0) * NC, s1 = size_t(i1) * NC;
        size_t s = s0;
        for (; s + 16 <= s1; s += 16) transposebytes(rows, s, lanes + (s - s0) * R);
        for (; s < s1; ++s)
            for (size_t k = 0; k < R; ++k) lanes[(s - s0) * R + k] = rows[k][s];
    }

    template <size_t G, class V> HWY_INLINE void load(int32_t i, V (&v)[G][NC]) const {
        const DF df;
        const hn::Rebind<int32_t, DF> di;
        const hn::Rebind<uint8_t, DF> d8;
        constexpr size_t N = hn::MaxLanes(df);
        const uint8_t* q = lanes + size_t(i - base) * NC * R;
        eachlane<G, NC>([&](size_t g, int c) {
            v[g][c] = hn::ConvertTo(df, hn::PromoteTo(di, hn::LoadU(d8, q + c * R + g * N)));
        });
        if constexpr (NC == 4) {
            const float alphascale = 1.0f / 255.0f;
            const V vs = hn::Set(df, alphascale);
            eachlane<G, 1>([&](size_t g, int) {
                const V factor = hn::Mul(v[g][3], vs);
                for (int c = 0; c < 3; ++c) v[g][c] = hn::Mul(v[g][c], factor);
            });
        }
    }
};

template <int NC> struct singlesource {
    const float* rows;
    size_t stride;
    int32_t base = 0;
    alignas(64) float lanes[size_t(chunkpixels) * NC * R];

    void fill(int32_t i0, int32_t i1) {
        base = i0;
        const size_t s0 = size_t(i0) * NC, s1 = size_t(i1) * NC;
        size_t s = s0;
        for (; s + 8 <= s1; s += 8) transpose8(rows + s, stride, lanes + (s - s0) * R, R);
        for (; s < s1; ++s)
            for (size_t k = 0; k < R; ++k) lanes[(s - s0) * R + k] = rows[k * stride + s];
    }

    template <size_t G, class V> HWY_INLINE void load(int32_t i, V (&v)[G][NC]) const {
        const DF df;
        constexpr size_t N = hn::MaxLanes(df);
        const float* q = lanes + size_t(i - base) * NC * R;
        eachlane<G, NC>([&](size_t g, int c) { v[g][c] = hn::LoadU(df, q + c * R + g * N); });
    }
};

// The horizontal pass of one batch. Spans meet in one boundary column at a time (a span
// starts in the column where the one before it ended), so that column's sum is carried in
// registers. A column is final when it is stored, and the wanted columns are stored in
// order, x0 first, so stored samples go out to the rows whenever the lanes buffer is full.
template <int NC, class Source>
HWY_INLINE void runspans(Source& src, const spanprogram& program, float* HWY_RESTRICT rows,
                         size_t stride) {
    const DF df;
    using V = hn::Vec<DF>;
    constexpr size_t N = hn::MaxLanes(df);
    static_assert(R % N == 0);
    constexpr size_t G = R / N;
    HWY_DASSERT(hn::Lanes(df) == N);
    const int32_t first = program.first, count = program.count;
    if (first >= count || program.x0 >= program.x1) return;
    const spanprogram::step* HWY_RESTRICT steps = program.steps.data() - first;
    const float* HWY_RESTRICT offsets = program.offsets.data();

    alignas(64) float ob[outsamples * R];
    const size_t lo = size_t(program.x0) * NC, hi = size_t(program.x1) * NC;
    size_t obase = lo; // the sample in ob[0]
    size_t pos = lo;   // the next sample to be stored
    // Samples up to `upto` to the rows: whole groups of eight, and the rest too if final;
    // what is left moves to the front of the buffer.
    auto flush = [&](size_t upto, bool final) {
        const size_t n = upto - obase;
        const size_t whole = final ? n : n / 8 * 8;
        size_t i = 0;
        for (; i + 8 <= whole; i += 8) transpose8(ob + i * R, R, rows + obase + i, stride);
        for (; i < whole; ++i)
            for (size_t k = 0; k < R; ++k) rows[k * stride + obase + i] = ob[i * R + k];
        std::memmove(ob, ob + whole * R, (n - whole) * R * sizeof(float));
        obase += whole;
    };
    // Room for `columns` more columns (at least one), flushing first if need be; how many
    // columns fit is returned.
    auto room = [&](size_t columns) {
        if (pos + NC - obase > outsamples) flush(pos, false);
        return std::min(columns, (outsamples - (pos - obase)) / NC);
    };
    auto put = [&](size_t g, int c, V v) {
        hn::StoreU(v, df, ob + (pos - obase + size_t(c)) * R + g * N);
    };

    V carry[G][NC], cur[G][NC];
    eachlane<G, NC>([&](size_t g, int c) { carry[g][c] = cur[g][c] = hn::Zero(df); });
    const int32_t start = program.start;
    for (int32_t c0 = start; c0 < count; c0 += chunkpixels) {
        const int32_t c1 = std::min(c0 + chunkpixels, count);
        src.fill(c0, c1);
        int32_t i = c0;
        if (c0 == start) {
            src.load(i, cur);
            if (start < first) ++i;
        }
        for (; i < c1; ++i) {
            const spanprogram::step& st = steps[i];
            V next[G][NC];
            src.load(i, next);
            const V width = hn::Set(df, st.width);
            if (!st.crossing) {
                eachlane<G, NC>([&](size_t g, int c) {
                    carry[g][c] = hn::Add(carry[g][c], hn::Mul(width, cur[g][c]));
                    cur[g][c] = next[g][c];
                });
                continue;
            }
            V prev[G][NC];
            eachlane<G, NC>([&](size_t g, int c) {
                prev[g][c] = cur[g][c];
                cur[g][c] = next[g][c];
            });
            if (st.head0) {
                const V head = hn::Set(df, st.head);
                room(1);
                eachlane<G, NC>([&](size_t g, int c) {
                    put(g, c, hn::Add(carry[g][c], hn::Mul(head, prev[g][c])));
                });
                pos += NC;
            }
            // Only the columns inside the span and the tail use the slope.
            if (!st.slope) {
                eachlane<G, NC>([&](size_t g, int c) { carry[g][c] = hn::Zero(df); });
                continue;
            }
            V slope[G][NC];
            eachlane<G, NC>([&](size_t g, int c) {
                slope[g][c] = hn::Div(hn::Sub(cur[g][c], prev[g][c]), width);
            });
            // The columns inside the span, as many at a time as the buffer has room for.
            for (auto left = static_cast<size_t>(st.inner); left > 0;) {
                const size_t m = room(left);
                for (size_t k = 0; k < m; ++k, pos += NC) {
                    const V offset = hn::Set(df, *offsets++);
                    eachlane<G, NC>([&](size_t g, int c) {
                        put(g, c, hn::Add(hn::Mul(offset, slope[g][c]), prev[g][c]));
                    });
                }
                left -= m;
            }
            if (st.tail) {
                const V tailoffset = hn::Set(df, st.tailoffset);
                const V tailpart = hn::Set(df, st.tailpart);
                eachlane<G, NC>([&](size_t g, int c) {
                    carry[g][c] =
                        hn::Mul(hn::Add(hn::Mul(tailoffset, slope[g][c]), prev[g][c]), tailpart);
                });
            } else {
                eachlane<G, NC>([&](size_t g, int c) { carry[g][c] = hn::Zero(df); });
            }
        }
    }
    if (program.last && pos < hi) {
        room(1);
        eachlane<G, NC>([&](size_t g, int c) { put(g, c, carry[g][c]); });
        pos += NC;
    }
    flush(pos, true);
    // Columns no span reached stay zero.
    for (size_t s = pos; s < hi; ++s)
        for (size_t k = 0; k < R; ++k) rows[k * stride + s] = 0;
}

template <int NC>
void resamplebytesof(const uint8_t* const* rows, const spanprogram& plan, float* out,
                     size_t stride) {
    bytesource<NC> src;
    src.rows = rows;
    runspans<NC>(src, plan, out, stride);
}

void resamplebytesvec(const uint8_t* const* HWY_RESTRICT rows, int nc, const spanprogram& plan,
                      float* HWY_RESTRICT out, size_t stride) {
    switch (nc) {
    case 1:
        return resamplebytesof<1>(rows, plan, out, stride);
    case 3:
        return resamplebytesof<3>(rows, plan, out, stride);
    case 4:
        return resamplebytesof<4>(rows, plan, out, stride);
    default:
        return;
    }
}

template <int NC>
void resamplesinglesof(const float* rows, size_t instride, const spanprogram& plan, float* out,
                       size_t stride) {
    singlesource<NC> src;
    src.rows = rows;
    src.stride = instride;
    runspans<NC>(src, plan, out, stride);
}

void resamplesinglesvec(const float* HWY_RESTRICT rows, size_t instride, int nc,
                        const spanprogram& plan, float* HWY_RESTRICT out, size_t stride) {
    switch (nc) {
    case 1:
        return resamplesinglesof<1>(rows, instride, plan, out, stride);
    case 3:
        return resamplesinglesof<3>(rows, instride, plan, out, stride);
    case 4:
        return resamplesinglesof<4>(rows, instride, plan, out, stride);
    default:
        return;
    }
}

// The same rounding one single at a time: limited to 0 ... 255 (a NaN to 0), then half
// to even.
inline uint32_t roundbyte(float v) {
    v = v > 0 ? v : 0;
    v = v < 255.0f ? v : 255.0f;
    auto r = static_cast<uint32_t>(v);
    const float d = v - static_cast<float>(r);
    return r + static_cast<uint32_t>((d > 0.5f) | ((d == 0.5f) & ((r & 1) != 0)));
}

// Limited to 0 ... top, a NaN to 0: v > 0 ? v : 0, then v < top ? v : top.
template <class D, class V> HWY_INLINE V clamptop(D df, V v, float top) {
    const auto zero = hn::Zero(df), t = hn::Set(df, top);
    v = hn::IfThenElse(hn::Gt(v, zero), v, zero); // a NaN compares false
    return hn::IfThenElse(hn::Lt(v, t), v, t);
}

// Each single limited to 0 ... 255 (a NaN to 0) and rounded half to even, in the low byte
// of its lane. Adding 1.5 × 2^23 leaves no bits below the units, so the sum is rounded
// to a whole number, half to even as the rounding mode does, and the low bits of the sum
// are that number.
template <class D> HWY_INLINE hn::Vec<hn::Rebind<uint32_t, D>> wholebytes(D df, hn::Vec<D> v) {
    const hn::Rebind<uint32_t, D> du;
    return hn::BitCast(du, hn::Add(clamptop(df, v, 255.0f), hn::Set(df, 12582912.0f)));
}

// The low bytes of four vectors, in order.
template <class DU, class VU>
HWY_INLINE void storebytes4(DU du, VU a, VU b, VU c, VU d, uint8_t* HWY_RESTRICT out) {
    const hn::Rebind<uint8_t, DU> d8;
    const size_t N = hn::Lanes(du);
    hn::StoreU(hn::TruncateTo(d8, a), d8, out);
    hn::StoreU(hn::TruncateTo(d8, b), d8, out + N);
    hn::StoreU(hn::TruncateTo(d8, c), d8, out + 2 * N);
    hn::StoreU(hn::TruncateTo(d8, d), d8, out + 3 * N);
}

// The vertical steps of one output row, handed to `emit` as at(i) for elements
// i ... i + N - 1 and one(i) for element i. S is the number of accumulating steps (-1: any
// number, read from memory); with Fresh the accumulator is zeros, added without being read.
//
// No sample of the horizontal pass is −0 (a sum is −0 only when both terms are, a product
// only when a factor is a zero of the other sign, and none of its factors are; the source
// samples are +0 at least), and so no mix and no sum of them here is. Adding a zero to
// anything else leaves it as it is, which spares two kinds of step: an accumulator of
// zeros takes its first term as it is, and a step of weight e = 1 takes all of row R0,
// since e × r0 + (1 − e) × r1 is r0 + 0 × r1, which is r0 (r1 is finite), and e × that is
// that again. With Whole every accumulating step has e = 1, with WholeLast the last one
// has; they add the row without the multiplications.
template <int S, bool Fresh, bool Whole, bool WholeLast, class Emit>
HWY_INLINE void rowkernel(const Emit& emit, const float* HWY_RESTRICT acc,
                          const rowstep* HWY_RESTRICT steps, size_t count, const rowstep& last,
                          float owed, float sy, size_t n) {
    const DF df;
    using V = hn::Vec<DF>;
    constexpr size_t M = S > 0 ? size_t(S) : S == 0 ? 1 : 16;
    const size_t nsteps = S >= 0 ? size_t(S) : count;
    V ve[M], ve1[M];
    const float* ra[M];
    const float* rb[M];
    float es[M], e1s[M];
    for (size_t t = 0; t < nsteps; ++t) {
        es[t] = steps[t].e;
        e1s[t] = 1 - steps[t].e;
        ve[t] = hn::Set(df, es[t]);
        ve1[t] = hn::Set(df, e1s[t]);
        ra[t] = steps[t].r0;
        rb[t] = steps[t].r1;
    }
    const float le = last.e, le1 = 1 - last.e;
    const V vle = hn::Set(df, le), vle1 = hn::Set(df, le1), vo = hn::Set(df, owed),
            vs = hn::Set(df, sy);
    const float* HWY_RESTRICT la = last.r0;
    const float* HWY_RESTRICT lb = last.r1;
    // The sum so far plus a term; `empty` says the sum is still the accumulator of zeros.
    auto plus = [&](V sum, bool empty, V term)
                    HWY_ATTR { return Fresh && empty ? term : hn::Add(sum, term); };
    auto at = [&](size_t i) HWY_ATTR {
        V sum = Fresh ? hn::Zero(df) : hn::LoadU(df, acc + i);
#pragma GCC unroll 4
        for (size_t t = 0; t < nsteps; ++t) {
            if constexpr (Whole) {
                sum = plus(sum, t == 0, hn::LoadU(df, ra[t] + i));
            } else {
                const V mixed = hn::Add(hn::Mul(ve[t], hn::LoadU(df, ra[t] + i)),
                                        hn::Mul(ve1[t], hn::LoadU(df, rb[t] + i)));
                sum = plus(sum, t == 0, hn::Mul(ve[t], mixed));
            }
        }
        const V mixed = WholeLast ? hn::LoadU(df, la + i)
                                  : hn::Add(hn::Mul(vle, hn::LoadU(df, la + i)),
                                            hn::Mul(vle1, hn::LoadU(df, lb + i)));
        return hn::Mul(vs, plus(sum, nsteps == 0, hn::Mul(vo, mixed)));
    };
    auto oneplus = [&](float sum, bool empty, float term) {
        return Fresh && empty ? term : sum + term;
    };
    auto one = [&](size_t i) {
        float sum = Fresh ? 0.0f : acc[i];
        for (size_t t = 0; t < nsteps; ++t)
            sum = oneplus(sum, t == 0,
                          Whole ? ra[t][i] : es[t] * (es[t] * ra[t][i] + e1s[t] * rb[t][i]));
        const float mixed = WholeLast ? la[i] : le * la[i] + le1 * lb[i];
        return sy * oneplus(sum, nsteps == 0, owed * mixed);
    };
    emit(at, one, n);
}

// rowkernel with S, Fresh, Whole and WholeLast picked for the call.
template <class Emit>
HWY_INLINE void eachrow(const Emit& emit, const float* acc, const rowstep* steps, size_t count,
                        const rowstep& last, float owed, float sy, size_t n) {
    bool whole = true;
    for (size_t t = 0; t < count; ++t) whole &= steps[t].e == 1.0f;
    auto go = [&](auto fresh, auto wholesteps, auto wholelast) {
        constexpr bool F = decltype(fresh)::value, W = decltype(wholesteps)::value,
                       L = decltype(wholelast)::value;
        switch (count) {
        case 0:
            return rowkernel<0, F, false, L>(emit, acc, steps, count, last, owed, sy, n);
        case 1:
            return rowkernel<1, F, W, L>(emit, acc, steps, count, last, owed, sy, n);
        default:
            return rowkernel<-1, F, W, L>(emit, acc, steps, count, last, owed, sy, n);
        }
    };
    auto withlast = [&](auto fresh, auto wholesteps) {
        if (last.e == 1.0f)
            go(fresh, wholesteps, std::true_type{});
        else
            go(fresh, wholesteps, std::false_type{});
    };
    auto withsteps = [&](auto fresh) {
        if (whole && count > 0)
            withlast(fresh, std::true_type{});
        else
            withlast(fresh, std::false_type{});
    };
    if (acc)
        withsteps(std::false_type{});
    else
        withsteps(std::true_type{});
}

void accumulaterowsvec(float* HWY_RESTRICT acc, bool fresh, const rowstep* HWY_RESTRICT steps,
                       size_t count, size_t n) {
    const DF df;
    using V = hn::Vec<DF>;
    const size_t N = hn::Lanes(df);
    // Each step of its own, in order, as the sums are those of the steps one at a time.
    for (size_t t = 0; t < count; ++t, fresh = false) {
        const float e = steps[t].e, e1 = 1 - e;
        const float* HWY_RESTRICT r0 = steps[t].r0;
        const float* HWY_RESTRICT r1 = steps[t].r1;
        const V ve = hn::Set(df, e), ve1 = hn::Set(df, e1), zero = hn::Zero(df);
        size_t i = 0;
        for (; i + N <= n; i += N) {
            const V mixed =
                hn::Add(hn::Mul(ve, hn::LoadU(df, r0 + i)), hn::Mul(ve1, hn::LoadU(df, r1 + i)));
            const V before = fresh ? zero : hn::LoadU(df, acc + i);
            hn::StoreU(hn::Add(before, hn::Mul(ve, mixed)), df, acc + i);
        }
        for (; i < n; ++i) acc[i] = (fresh ? 0.0f : acc[i]) + e * (e * r0[i] + e1 * r1[i]);
    }
}

void blendrowsvec(float* HWY_RESTRICT out, const float* HWY_RESTRICT acc,
                  const rowstep* HWY_RESTRICT steps, size_t count, const rowstep& last, float owed,
                  float sy, size_t n) {
    auto emit = [out](const auto& at, const auto& one, size_t n) {
        const DF df;
        const size_t N = hn::Lanes(df);
        size_t i = 0;
        for (; i + N <= n; i += N) hn::StoreU(at(i), df, out + i);
        for (; i < n; ++i) out[i] = one(i);
    };
    eachrow(emit, acc, steps, count, last, owed, sy, n);
}

// Round is half to even, the same as the truncate-and-compare form for 0 <= v <= 255.
void blendtobytesvec(uint8_t* HWY_RESTRICT out, const float* HWY_RESTRICT acc,
                     const rowstep* HWY_RESTRICT steps, size_t count, const rowstep& last,
                     float owed, float sy, size_t n) {
    auto emit = [out](const auto& at, const auto& one, size_t n) {
        const DF df;
        const hn::Rebind<uint32_t, DF> du;
        const hn::Rebind<uint8_t, DF> d8;
        const size_t N = hn::Lanes(df);
        auto whole = [&](size_t i) { return wholebytes(df, at(i)); };
        size_t i = 0;
        for (; i + 4 * N <= n; i += 4 * N)
            storebytes4(du, whole(i), whole(i + N), whole(i + 2 * N), whole(i + 3 * N), out + i);
        for (; i + N <= n; i += N) hn::StoreU(hn::TruncateTo(d8, whole(i)), d8, out + i);
        for (; i < n; ++i) out[i] = static_cast<uint8_t>(roundbyte(one(i)));
    };
    eachrow(emit, acc, steps, count, last, owed, sy, n);
}

void blendtorgbavec(uint8_t* HWY_RESTRICT out, const float* HWY_RESTRICT acc,
                    const rowstep* HWY_RESTRICT steps, size_t count, const rowstep& last,
                    float owed, float sy, int32_t w) {
    auto emit = [out](const auto& at, const auto& one, size_t n) {
        size_t i = 0;
#if HWY_TARGET == HWY_SCALAR
        (void)at;
#else
        // Whole pixels to a vector, in their own order. A colour lane divides by the alpha
        // of its pixel, spread over the pixel's four lanes, and is 0 where that alpha
        // rounds to 0, which is where it is not above 0.5 (a NaN included); the alpha lane
        // keeps its own. Limiting and rounding come after the choice, as they are the
        // same for both.
        const DF df;
        const hn::Rebind<int32_t, DF> di;
        const hn::Rebind<uint8_t, DF> d8;
        const size_t N = hn::Lanes(df);
        const auto v255 = hn::Set(df, 255.0f), half = hn::Set(df, 0.5f);
        const auto three = hn::Set(di, 3);
        const auto isalpha = hn::RebindMask(df, hn::Eq(hn::And(hn::Iota(di, 0), three), three));
        auto whole = [&](size_t k) {
            const auto o = at(k);
            const auto al = hn::Broadcast<3>(o);
            const auto colour = hn::Div(hn::Mul(o, v255), al);
            return wholebytes(
                df, hn::IfThenElse(isalpha, o, hn::IfThenElseZero(hn::Gt(al, half), colour)));
        };
        const hn::Rebind<uint32_t, DF> du;
        for (; i + 4 * N <= n; i += 4 * N)
            storebytes4(du, whole(i), whole(i + N), whole(i + 2 * N), whole(i + 3 * N), out + i);
        for (; i + N <= n; i += N) hn::StoreU(hn::TruncateTo(d8, whole(i)), d8, out + i);
#endif
        for (; i < n; i += 4) {
            float o[4];
            for (size_t c = 0; c < 4; ++c) o[c] = one(i + c);
            const uint32_t al = roundbyte(o[3]);
            for (size_t c = 0; c < 3; ++c)
                out[i + c] = static_cast<uint8_t>(al == 0 ? 0 : roundbyte(o[c] * 255.0f / o[3]));
            out[i + 3] = static_cast<uint8_t>(al);
        }
    };
    eachrow(emit, acc, steps, count, last, owed, sy, static_cast<size_t>(w) * 4);
}

void bytestosamplesvec(const uint8_t* HWY_RESTRICT row, float* HWY_RESTRICT out, int32_t w,
                       int nc) {
    const DF df;
    const hn::Rebind<int32_t, DF> di;
    const hn::Rebind<uint8_t, DF> d8;
    const size_t N = hn::Lanes(df);
    const size_t n = size_t(w) * size_t(nc);
    auto tofloat = [&](size_t i) {
        return hn::ConvertTo(df, hn::PromoteTo(di, hn::LoadU(d8, row + i)));
    };
    size_t i = 0;
    if (nc == 4) {
        const float alphascale = 1.0f / 255.0f;
#if HWY_TARGET != HWY_SCALAR
        // Whole pixels to a vector: each colour lane takes the factor of its pixel's alpha.
        const auto vs = hn::Set(df, alphascale);
        const auto three = hn::Set(di, 3);
        const auto isalpha = hn::RebindMask(df, hn::Eq(hn::And(hn::Iota(di, 0), three), three));
        for (; i + N <= n; i += N) {
            const auto v = tofloat(i);
            const auto factor = hn::Mul(hn::Broadcast<3>(v), vs);
            hn::StoreU(hn::IfThenElse(isalpha, v, hn::Mul(v, factor)), df, out + i);
        }
#endif
        for (; i < n; i += 4) {
            const float al = row[i + 3];
            const float factor = al * alphascale;
            for (int c = 0; c < 3; ++c) out[i + c] = static_cast<float>(row[i + c]) * factor;
            out[i + 3] = al;
        }
        return;
    }
    for (; i + N <= n; i += N) hn::StoreU(tofloat(i), df, out + i);
    for (; i < n; ++i) out[i] = row[i];
}

// Output pixel c from the four source pixels of its block, for each byte of it:
// (a[6c + k] + a[6c + 3 + k] + b[6c + k] + b[6c + 3 + k]) >> 2, in whole numbers. Sixteen
// source pixels of each row at a time, their bytes parted by colour; neighbouring
// pixels are the two bytes of a 16-bit lane.
void halverowvec(const uint8_t* HWY_RESTRICT a, const uint8_t* HWY_RESTRICT b,
                 uint8_t* HWY_RESTRICT out, int32_t w) {
    int32_t c = 0;
#if HWY_TARGET != HWY_SCALAR
    const hn::Full128<uint8_t> d8;
    const hn::Full128<uint16_t> d16;
    const hn::Full128<int16_t> di16;
    const hn::Full64<uint8_t> dh;
    const auto low = hn::Set(d16, 0xFF);
    auto pairs = [&](hn::Vec<decltype(d8)> v) {
        const auto x = hn::BitCast(d16, v);
        return hn::Add(hn::And(x, low), hn::ShiftRight<8>(x));
    };
    for (; c + 8 <= w; c += 8) {
        hn::Vec<decltype(d8)> ar, ag, ab, br, bg, bb;
        hn::LoadInterleaved3(d8, a + 6 * size_t(c), ar, ag, ab);
        hn::LoadInterleaved3(d8, b + 6 * size_t(c), br, bg, bb);
        auto mean = [&](hn::Vec<decltype(d8)> x, hn::Vec<decltype(d8)> y) {
            return hn::DemoteTo(dh,
                                hn::BitCast(di16, hn::ShiftRight<2>(hn::Add(pairs(x), pairs(y)))));
        };
        hn::StoreInterleaved3(mean(ar, br), mean(ag, bg), mean(ab, bb), dh, out + 3 * size_t(c));
    }
#endif
    for (; c < w; ++c)
        for (size_t k = 0; k < 3; ++k) {
            const size_t s = 6 * size_t(c) + k;
            out[3 * size_t(c) + k] = static_cast<uint8_t>((a[s] + a[s + 3] + b[s] + b[s + 3]) >> 2);
        }
}

} // namespace HWY_NAMESPACE
} // namespace orx
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace orx {

HWY_EXPORT(resamplebytesvec);
HWY_EXPORT(resamplesinglesvec);
HWY_EXPORT(accumulaterowsvec);
HWY_EXPORT(blendrowsvec);
HWY_EXPORT(blendtobytesvec);
HWY_EXPORT(blendtorgbavec);
HWY_EXPORT(bytestosamplesvec);
HWY_EXPORT(halverowvec);

void halverow(const uint8_t* a, const uint8_t* b, uint8_t* out, int32_t w) {
    HWY_DYNAMIC_DISPATCH(halverowvec)(a, b, out, w);
}

spanprogram makespanprogram(const std::vector<span>& spans, size_t first, size_t count, int32_t a,
                            int32_t x0, int32_t x1) {
    spanprogram pr;
    pr.first = static_cast<int32_t>(first);
    pr.count = static_cast<int32_t>(count);
    pr.start = first > 0 ? pr.first - 1 : 0;
    pr.x0 = x0;
    pr.x1 = x1;
    if (first >= count) return pr;
    pr.steps.reserve(count - first);
    // The column that the sum carried from span to span belongs to.
    int32_t jc = spans[first].j0;
    for (size_t i = first; i < count; ++i) {
        const auto [p, e, j0, j1] = spans[i];
        spanprogram::step st{};
        st.width = e - p;
        if (j1 != j0) {
            st.crossing = 1;
            st.head = static_cast<float>(j0 + 1) - p;
            st.head0 = j0 >= x0 && j0 < x1;
            const int32_t jstop = std::min({j1, a, x1});
            for (int32_t j = std::max(j0 + 1, x0); j < jstop; ++j) {
                pr.offsets.push_back(static_cast<float>(j) - p);
                ++st.inner;
            }
            st.tail = static_cast<float>(j1) != e && j1 < a;
            if (st.tail) {
                st.tailoffset = static_cast<float>(j1) - p;
                st.tailpart = e - static_cast<float>(j1);
            }
            st.slope = st.inner > 0 || st.tail;
            jc = j1;
        }
        pr.steps.push_back(st);
    }
    pr.last = jc < a && jc >= x0 && jc < x1;
    return pr;
}

void resamplebytes(const uint8_t* const* rows, int nc, const spanprogram& program, float* out,
                   size_t stride) {
    HWY_DYNAMIC_DISPATCH(resamplebytesvec)(rows, nc, program, out, stride);
}

void resamplesingles(const float* rows, size_t instride, int nc, const spanprogram& program,
                     float* out, size_t stride) {
    HWY_DYNAMIC_DISPATCH(resamplesinglesvec)(rows, instride, nc, program, out, stride);
}

void accumulaterows(float* acc, bool fresh, const rowstep* steps, size_t count, size_t n) {
    HWY_DYNAMIC_DISPATCH(accumulaterowsvec)(acc, fresh, steps, count, n);
}

void blendrows(float* out, const float* acc, const rowstep* steps, size_t count,
               const rowstep& last, float owed, float sy, size_t n) {
    HWY_DYNAMIC_DISPATCH(blendrowsvec)(out, acc, steps, count, last, owed, sy, n);
}

void blendtobytes(uint8_t* out, const float* acc, const rowstep* steps, size_t count,
                  const rowstep& last, float owed, float sy, size_t n) {
    HWY_DYNAMIC_DISPATCH(blendtobytesvec)(out, acc, steps, count, last, owed, sy, n);
}

void blendtorgba(uint8_t* out, const float* acc, const rowstep* steps, size_t count,
                 const rowstep& last, float owed, float sy, int32_t w) {
    HWY_DYNAMIC_DISPATCH(blendtorgbavec)(out, acc, steps, count, last, owed, sy, w);
}

void bytestosamples(const uint8_t* row, float* out, int32_t w, int nc) {
    HWY_DYNAMIC_DISPATCH(bytestosamplesvec)(row, out, w, nc);
}

} // namespace orx
#endif
