#include "image/pixelrows.h"

#include <gtest/gtest.h>

#include <hwy/targets.h>

#include <vector>

using namespace orx;

// Every length up to a few vectors, at every offset of a row, under every vector form the
// machine runs, against the one-pixel rule; the bytes around the row stay untouched.
TEST(PixelRows, WideningAndNarrowingGiveThePixelRule) {
    std::vector<uint8_t> src(4 * 200 + 8);
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 37 + (i >> 3));
    for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
        hwy::SetSupportedTargetsForTest(target);
        for (int64_t n = 0; n <= 150; ++n)
            for (int64_t off : {0, 1, 3}) {
                const uint8_t* s = src.data() + off;
                std::vector<uint8_t> wide(4 * n + 2, 7), narrow(3 * n + 2, 7);
                rgbtorgbarow(s, wide.data() + 1, n);
                rgbatorgbrow(s, narrow.data() + 1, n);
                std::vector<uint8_t> wantwide(4 * n + 2, 7), wantnarrow(3 * n + 2, 7);
                for (int64_t x = 0; x < n; ++x) {
                    for (int c = 0; c < 3; ++c) {
                        wantwide[1 + 4 * x + c] = s[3 * x + c];
                        wantnarrow[1 + 3 * x + c] = s[4 * x + c];
                    }
                    wantwide[1 + 4 * x + 3] = 255;
                }
                ASSERT_EQ(wide, wantwide) << hwy::TargetName(target) << " n " << n;
                ASSERT_EQ(narrow, wantnarrow) << hwy::TargetName(target) << " n " << n;
            }
    }
    hwy::SetSupportedTargetsForTest(0);
}
