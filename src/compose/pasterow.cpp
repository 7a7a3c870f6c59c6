// The paste loops in integers. With a = A/255 held as a single, the wider sum
// s × a + d × (1 − a) never lies within rounding distance of a half: the exact value is
// (s A + d (255 − A)) / 255, whose fraction is k/255 and never 1/2, and the single-precision
// weights are off by far less than the 1/510 that separates it from a half. So the rounded
// result is the integer quotient (s A + d (255 − A) + 127) / 255, and likewise
// min(255, d + (s A + 127) / 255) for the additive rule. The compose tests check both
// against the floating-point rules for all 2^24 (A, s, d).
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "compose/pasterow.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep

#include <hwy/highway.h>

#include "compose/pasterow.h"

#include <cstring>

HWY_BEFORE_NAMESPACE();
namespace orx {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// x / 255 for 0 <= x < 65536: 0x8081 / 2^23 exceeds 1/255 by less than the gap between
// x / 255 and the next integer.
template <class D, class V> HWY_INLINE V div255(D d16, V x) {
    return hn::ShiftRight<7>(hn::MulHigh(x, hn::Set(d16, 0x8081)));
}

template <bool additive> HWY_INLINE uint8_t pastescalar(uint8_t s, uint8_t d, uint32_t A) {
    if (additive) {
        const uint32_t v = d + (s * A + 127) / 255;
        return static_cast<uint8_t>(v > 255 ? 255 : v);
    }
    return static_cast<uint8_t>((s * A + d * (255 - A) + 127) / 255);
}

template <bool additive>
void pasterun(const uint8_t* HWY_RESTRICT s, uint8_t* HWY_RESTRICT d, int64_t n) {
    // Sixteen-bit lanes hold the products; the bytes are loaded as many as those lanes.
    const hn::ScalableTag<uint16_t> d16;
    const hn::Rebind<int16_t, decltype(d16)> di16;
    const hn::Rebind<uint8_t, decltype(d16)> d8;
    using V8 = hn::Vec<decltype(d8)>;
    const auto N = static_cast<int64_t>(hn::Lanes(d16));
    const auto v127 = hn::Set(d16, 127);
    const auto v255 = hn::Set(d16, 255);
    const auto full = hn::Set(d8, 255);
    const auto zero = hn::Zero(d8);
    int64_t i = 0;
    for (; i + N <= n; i += N) {
        V8 s0, s1, s2, sa, d0, d1, d2, da;
        hn::LoadInterleaved4(d8, s + 4 * i, s0, s1, s2, sa);
        hn::LoadInterleaved4(d8, d + 4 * i, d0, d1, d2, da);
        const auto a = hn::PromoteTo(d16, sa);
        const auto b = hn::Sub(v255, a);
        auto narrow = [&](hn::Vec<decltype(d16)> q) {
            return hn::DemoteTo(d8, hn::BitCast(di16, q)); // q <= 255
        };
        auto mix = [&](V8 sc, V8 dc) {
            const auto sw = hn::PromoteTo(d16, sc);
            if (additive)
                return hn::SaturatedAdd(dc, narrow(div255(d16, hn::Add(hn::Mul(sw, a), v127))));
            const auto dw = hn::PromoteTo(d16, dc);
            return narrow(div255(d16, hn::Add(hn::Add(hn::Mul(sw, a), hn::Mul(dw, b)), v127)));
        };
        const auto r0 = mix(s0, d0), r1 = mix(s1, d1), r2 = mix(s2, d2);
        const auto keep = additive ? hn::Or(hn::Eq(sa, zero), hn::Eq(sa, full)) : hn::Eq(sa, zero);
        hn::StoreInterleaved4(r0, r1, r2, hn::IfThenElse(keep, da, full), d8, d + 4 * i);
    }
    for (; i < n; ++i) {
        const uint8_t* p = s + 4 * i;
        uint8_t* q = d + 4 * i;
        const uint32_t A = p[3];
        if (A == 0) continue;
        for (int c = 0; c < 3; ++c) q[c] = pastescalar<additive>(p[c], q[c], A);
        if (!additive || A != 255) q[3] = 255;
    }
}

void pastenormalvec(const uint8_t* s, uint8_t* d, int64_t n) {
    pasterun<false>(s, d, n);
}
void pasteadditivevec(const uint8_t* s, uint8_t* d, int64_t n) {
    pasterun<true>(s, d, n);
}

} // namespace HWY_NAMESPACE
} // namespace orx
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace orx {

HWY_EXPORT(pastenormalvec);
HWY_EXPORT(pasteadditivevec);

void pastenormalrow(const uint8_t* s, uint8_t* d, int64_t n) {
    if (n > 0) HWY_DYNAMIC_DISPATCH(pastenormalvec)(s, d, n);
}

void pasteadditiverow(const uint8_t* s, uint8_t* d, int64_t n) {
    if (n > 0) HWY_DYNAMIC_DISPATCH(pasteadditivevec)(s, d, n);
}

} // namespace orx
#endif
