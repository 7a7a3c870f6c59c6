// The widening and narrowing of true-colour rows, a vector of pixels at a time.
#undef HWY_TARGET_INCLUDE
// foreach_target.h includes this file again for each instruction set Highway builds for, and this
// macro tells it which file. Everything between HWY_BEFORE_NAMESPACE and HWY_AFTER_NAMESPACE is
// therefore compiled several times, each time in its own HWY_NAMESPACE.
#define HWY_TARGET_INCLUDE "image/pixelrows.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep

#include <hwy/highway.h>

#include "image/pixelrows.h"

HWY_BEFORE_NAMESPACE();
namespace orx {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

void rgbtorgbavec(const uint8_t* HWY_RESTRICT s, uint8_t* HWY_RESTRICT d, int64_t n) {
    const hn::ScalableTag<uint8_t> d8;
    const auto N = static_cast<int64_t>(hn::Lanes(d8));
    const auto full = hn::Set(d8, 255);
    int64_t i = 0;
    // Whole vectors only, so no load or store passes the end of a row; the loop below finishes the
    // rest. With 16 lanes and 40 pixels, two rounds cover 32 and the tail does 8.
    for (; i + N <= n; i += N) {
        hn::Vec<decltype(d8)> b, g, r;
        hn::LoadInterleaved3(d8, s + 3 * i, b, g, r);
        hn::StoreInterleaved4(b, g, r, full, d8, d + 4 * i);
    }
    for (; i < n; ++i) {
        d[4 * i] = s[3 * i];
        d[4 * i + 1] = s[3 * i + 1];
        d[4 * i + 2] = s[3 * i + 2];
        d[4 * i + 3] = 255;
    }
}

// The mirror of rgbtorgbavec: a is loaded only to separate it from the colours. Source and target
// must not overlap.
void rgbatorgbvec(const uint8_t* HWY_RESTRICT s, uint8_t* HWY_RESTRICT d, int64_t n) {
    const hn::ScalableTag<uint8_t> d8;
    const auto N = static_cast<int64_t>(hn::Lanes(d8));
    int64_t i = 0;
    for (; i + N <= n; i += N) {
        hn::Vec<decltype(d8)> b, g, r, a;
        hn::LoadInterleaved4(d8, s + 4 * i, b, g, r, a);
        hn::StoreInterleaved3(b, g, r, d8, d + 3 * i);
    }
    for (; i < n; ++i) {
        d[3 * i] = s[4 * i];
        d[3 * i + 1] = s[4 * i + 1];
        d[3 * i + 2] = s[4 * i + 2];
    }
}

} // namespace HWY_NAMESPACE
} // namespace orx
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace orx {

HWY_EXPORT(rgbtorgbavec);
HWY_EXPORT(rgbatorgbvec);

// Picks the compiled form for the running processor from the table HWY_EXPORT made; a count of
// zero or less touches neither row.
void rgbtorgbarow(const uint8_t* s, uint8_t* d, int64_t n) {
    if (n > 0) HWY_DYNAMIC_DISPATCH(rgbtorgbavec)(s, d, n);
}

void rgbatorgbrow(const uint8_t* s, uint8_t* d, int64_t n) {
    if (n > 0) HWY_DYNAMIC_DISPATCH(rgbatorgbvec)(s, d, n);
}

} // namespace orx
#endif
