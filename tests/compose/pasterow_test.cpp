#include "compose/pasterow.h"

#include <gtest/gtest.h>

#include <hwy/targets.h>

#include <algorithm>
#include <cstring>
#include <vector>

using namespace orx;

namespace {

// The paste rules as written: weights held as singles, the sums formed wider and rounded
// half to even.
uint32_t nearest(double v) {
    const auto r = static_cast<uint32_t>(v);
    const double d = v - r;
    return r + ((d > 0.5) | ((d == 0.5) & (r & 1)));
}

uint8_t normalrule(uint32_t A, uint8_t s, uint8_t d) {
    if (A == 0) return d;
    if (A == 255) return s;
    const auto a = static_cast<float>(A * (1.0 / 255));
    const auto b = static_cast<float>(1.0f - a);
    return static_cast<uint8_t>(nearest(s * static_cast<double>(a) + d * static_cast<double>(b)));
}

uint8_t additiverule(uint32_t A, uint8_t s, uint8_t d) {
    if (A == 0) return d;
    if (A == 255) return static_cast<uint8_t>(std::min(255, d + s));
    const double a = static_cast<float>(A * (1.0 / 255));
    return static_cast<uint8_t>(std::min<uint32_t>(255, nearest(s * a + d)));
}

// Every (A, s, d) through the row loop of every vector form this machine runs, in pieces
// of changing length so that the vector bodies and the scalar tails both see all of them.
void exhaustive(bool additive) {
    constexpr int n = 65536;
    std::vector<uint8_t> src(4 * n), ground(4 * n), dst(4 * n), want(4 * n);
    std::vector<uint8_t> rule(n);
    const std::vector<int64_t> targets = hwy::SupportedAndGeneratedTargets();
    for (uint32_t A = 0; A < 256; ++A) {
        for (int i = 0; i < n; ++i)
            rule[i] = additive ? additiverule(A, uint8_t(i >> 8), uint8_t(i))
                               : normalrule(A, uint8_t(i >> 8), uint8_t(i));
        for (int i = 0; i < n; ++i) {
            const uint8_t s = uint8_t(i >> 8), d = uint8_t(i);
            // Channel 0 takes (s, d), channel 1 (d, s), channel 2 (255 - s, d).
            const uint8_t sp[4] = {s, d, uint8_t(255 - s), uint8_t(A)};
            const uint8_t dp[4] = {d, s, d, uint8_t(i * 7)};
            std::memcpy(&src[4 * i], sp, 4);
            std::memcpy(&ground[4 * i], dp, 4);
            want[4 * i] = rule[i];
            want[4 * i + 1] = rule[(d << 8) | s];
            want[4 * i + 2] = rule[((255 - s) << 8) | d];
            const bool keep = A == 0 || (additive && A == 255);
            want[4 * i + 3] = keep ? dp[3] : 255;
        }
        for (int64_t target : targets) {
            hwy::SetSupportedTargetsForTest(target);
            dst = ground;
            for (int i = 0, k = 0; i < n; ++k) {
                const int len = std::min(n - i, 1 + (k * 37) % 173);
                if (additive)
                    pasteadditiverow(&src[4 * i], &dst[4 * i], len);
                else
                    pastenormalrow(&src[4 * i], &dst[4 * i], len);
                i += len;
            }
            hwy::SetSupportedTargetsForTest(0);
            ASSERT_TRUE(dst == want) << "alpha " << A << " target " << hwy::TargetName(target);
        }
    }
}

} // namespace

TEST(PasteRow, NormalEqualsTheRuleForEveryInput) {
    exhaustive(false);
}

TEST(PasteRow, AdditiveEqualsTheRuleForEveryInput) {
    exhaustive(true);
}
