// The PNG row unfilter against the plain byte-by-byte code, on every vector form the
// machine can run: random rows of every width and pixel size, and every left, up and
// upleft byte triple through the Paeth predictor.
#include "formats/png.h"

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

using namespace orx;

namespace {

// The predictor as the format defines it: nearest of a, b, c to a + b - c, ties to a, then b.
int plainpaeth(int a, int b, int c) {
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

void plainunfilter(uint8_t type, uint8_t* r, const uint8_t* up, size_t n, size_t bpp) {
    for (size_t i = 0; i < n; ++i) {
        const int x = r[i], a = i >= bpp ? r[i - bpp] : 0, b = up[i];
        const int c = i >= bpp ? up[i - bpp] : 0;
        const int pred = type == 1   ? a
                         : type == 2 ? b
                         : type == 3 ? (a + b) / 2
                         : type == 4 ? plainpaeth(a, b, c)
                                     : 0;
        r[i] = uint8_t(x + pred);
    }
}

constexpr size_t slack = 8;

} // namespace

TEST(PngUnfilter, EveryFilterMatchesThePlainCodeOnEveryTarget) {
    std::vector<size_t> widths;
    for (size_t w = 1; w <= 70; ++w) widths.push_back(w);
    for (size_t w : {97, 500, 1025, 4099}) widths.push_back(w);
    std::mt19937 rng(16);
    for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
        hwy::SetSupportedTargetsForTest(target);
        SCOPED_TRACE(hwy::TargetName(target));
        for (size_t bpp = 1; bpp <= 8; ++bpp)
            for (size_t w : widths)
                for (uint8_t type = 0; type <= 4; ++type) {
                    const size_t n = w * bpp;
                    std::vector<uint8_t> up(n + slack), row(n + slack);
                    for (auto& v : up) v = uint8_t(rng());
                    for (auto& v : row) v = uint8_t(rng());
                    // Flat runs too, where a, b and c tie.
                    if (w % 3 == 0)
                        for (size_t i = 0; i < n; ++i)
                            if (rng() % 2) row[i] = 0, up[i] = uint8_t(up[i] & 0xf0);
                    const std::vector<uint8_t> above = up;
                    std::vector<uint8_t> want = row;
                    plainunfilter(type, want.data(), up.data(), n, bpp);
                    unfilterpngrow(type, row.data(), up.data(), n, bpp);
                    ASSERT_EQ(row, want)
                        << "bpp " << bpp << " width " << w << " type " << int(type);
                    ASSERT_EQ(up, above);
                }
    }
    hwy::SetSupportedTargetsForTest(0);
}

TEST(PngUnfilter, TwoPaethRowsAtOnceMatchThePlainCodeOnEveryTarget) {
    std::vector<size_t> widths;
    for (size_t w = 1; w <= 70; ++w) widths.push_back(w);
    for (size_t w : {97, 500, 1025, 4099}) widths.push_back(w);
    std::mt19937 rng(61);
    for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
        hwy::SetSupportedTargetsForTest(target);
        SCOPED_TRACE(hwy::TargetName(target));
        for (size_t bpp = 1; bpp <= 8; ++bpp)
            for (size_t w : widths) {
                const size_t n = w * bpp;
                std::vector<uint8_t> up(n + slack), r0(n + slack), r1(n + slack);
                for (auto* v : {&up, &r0, &r1})
                    for (auto& b : *v) b = uint8_t(rng());
                const std::vector<uint8_t> above = up;
                std::vector<uint8_t> want0 = r0, want1 = r1;
                plainunfilter(4, want0.data(), up.data(), n, bpp);
                plainunfilter(4, want1.data(), want0.data(), n, bpp);
                unpaethpngrows(r0.data(), r1.data(), up.data(), n, bpp);
                ASSERT_EQ(r0, want0) << "bpp " << bpp << " width " << w;
                ASSERT_EQ(r1, want1) << "bpp " << bpp << " width " << w;
                ASSERT_EQ(up, above);
            }
    }
    hwy::SetSupportedTargetsForTest(0);
}

TEST(PngUnfilter, PaethTakesEveryLeftUpAndUpleftTriple) {
    // The row above runs through every ordered pair of bytes (a de Bruijn sequence), so
    // each pixel meets one (upleft, up) pair; the filtered bytes are chosen so that the
    // pixel to the left of that pair holds a different value in each of 256 rows. The
    // channels of a pixel see the same pairs in different orders.
    std::vector<uint8_t> seq;
    {
        std::vector<int> a(3, 0);
        // The standard recursive construction for an alphabet of 256 and pairs.
        auto db = [&](auto&& self, int t, int p) -> void {
            if (t > 2) {
                if (2 % p == 0)
                    for (int j = 1; j <= p; ++j) seq.push_back(uint8_t(a[size_t(j)]));
                return;
            }
            a[size_t(t)] = a[size_t(t - p)];
            self(self, t + 1, p);
            for (int j = a[size_t(t - p)] + 1; j < 256; ++j) {
                a[size_t(t)] = j;
                self(self, t + 1, t);
            }
        };
        db(db, 1, 1);
        seq.push_back(seq[0]);
    }
    ASSERT_EQ(seq.size(), 65537u);
    const std::vector<int64_t> targets = hwy::SupportedAndGeneratedTargets();
    for (size_t bpp : {3, 4}) {
        const size_t pixels = seq.size(), n = pixels * bpp;
        std::vector<uint8_t> up(n + slack), row(n + slack), want(n + slack), got(n + slack);
        for (size_t i = 0; i < pixels; ++i)
            for (size_t k = 0; k < bpp; ++k) up[i * bpp + k] = uint8_t(seq[i] ^ (k * 0x55));
        for (int lap = 0; lap < 256; ++lap) {
            // Left values: pixel i - 1 unfilters to lap + i (+ 37 k for channel k).
            for (size_t i = 0; i < pixels; ++i)
                for (size_t k = 0; k < bpp; ++k) {
                    const size_t at = i * bpp + k;
                    const int a = i > 0 ? want[at - bpp] : 0, c = i > 0 ? up[at - bpp] : 0;
                    want[at] = uint8_t(lap + i + 37 * k);
                    row[at] = uint8_t(want[at] - plainpaeth(a, up[at], c));
                }
            for (int64_t target : targets) {
                hwy::SetSupportedTargetsForTest(target);
                got = row;
                unfilterpngrow(4, got.data(), up.data(), n, bpp);
                hwy::SetSupportedTargetsForTest(0);
                ASSERT_TRUE(std::equal(got.begin(), got.begin() + long(n), want.begin()))
                    << hwy::TargetName(target) << " bpp " << bpp << " lap " << lap;
            }
        }
    }
}

TEST(PngPixels, RedAndBlueSwapMatchesThePlainCodeOnEveryTarget) {
    std::mt19937 rng(23);
    for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
        hwy::SetSupportedTargetsForTest(target);
        SCOPED_TRACE(hwy::TargetName(target));
        for (size_t channels : {3, 4})
            for (size_t n : {0, 1, 2, 15, 16, 17, 31, 32, 33, 63, 64, 65, 127, 640, 1001}) {
                // Bytes on both sides of the pixels show a write out of bounds.
                std::vector<uint8_t> src(n * channels + 2 * slack), dst(src.size());
                for (auto& v : src) v = uint8_t(rng());
                for (auto& v : dst) v = uint8_t(rng());
                std::vector<uint8_t> want = dst;
                for (size_t x = 0; x < n; ++x) {
                    const uint8_t* s = &src[slack + x * channels];
                    uint8_t* d = &want[slack + x * channels];
                    d[0] = s[2];
                    d[1] = s[1];
                    d[2] = s[0];
                    if (channels == 4) d[3] = s[3];
                }
                swappngpixels(src.data() + slack, dst.data() + slack, n, channels);
                ASSERT_EQ(dst, want) << "channels " << channels << " pixels " << n;
            }
    }
    hwy::SetSupportedTargetsForTest(0);
}
