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

// Every (A, s, d) through the row loop of the vector form this machine picks, in pieces of
// changing length so that the vector bodies and the scalar tails both see all of them; the
// other forms it can run get every (s, d) for a spread of alphas, which keeps the test
// quick under the sanitizers. Each pixel carries three of the 65536 (s, d) pairs, one per
// colour channel.
void exhaustive(bool additive) {
    constexpr int pairs = 65536, n = (pairs + 2) / 3;
    std::vector<uint8_t> src(4 * n), ground(4 * n), dst(4 * n), want(4 * n);
    const std::vector<int64_t> targets = hwy::SupportedAndGeneratedTargets();
    for (uint32_t A = 0; A < 256; ++A) {
        const bool keep = A == 0 || (additive && A == 255);
        for (int i = 0; i < n; ++i) {
            for (int c = 0; c < 3; ++c) {
                const int pair = std::min(3 * i + c, pairs - 1);
                const auto s = static_cast<uint8_t>(pair >> 8), d = static_cast<uint8_t>(pair);
                src[4 * i + c] = s;
                ground[4 * i + c] = d;
                want[4 * i + c] = additive ? additiverule(A, s, d) : normalrule(A, s, d);
            }
            src[4 * i + 3] = static_cast<uint8_t>(A);
            ground[4 * i + 3] = static_cast<uint8_t>(i * 7);
            want[4 * i + 3] = keep ? ground[4 * i + 3] : 255;
        }
        const bool spread = A % 8 == 0 || A == 1 || A == 127 || A == 254 || A == 255;
        for (int64_t target : targets) {
            if (target != targets.front() && !spread) continue;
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
