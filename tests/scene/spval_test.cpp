/*
 * Drives a spline through its order of use: keys are added by percent position, calculate lays
 * them over a number of frames, and then a value is read for each frame. Further tests cover
 * replaced keys, tracks with a single frame or a late first key, and a frame count of zero, which
 * is reported as a fatal error.
 */
#include "image/host.h"
#include "scene/spval.h"

#include <gtest/gtest.h>

using namespace orx;

namespace {

std::vector<float> run(std::initializer_list<splinekey> keys, int frames) {
    tsplinedval s;
    for (auto k : keys) s.addkey(k.position, k.first, k.second);
    s.calculate(frames);
    std::vector<float> v;
    for (int i = 0; i < frames; ++i) v.push_back(s.getvalue(i));
    return v;
}

} // namespace

TEST(Spline, TracksMatchTheirKeyCurves) {
    struct row {
        std::initializer_list<splinekey> keys;
        std::vector<float> expect;
    };
    // Eleven frames put frame i at 10 x i percent. In the row that rises and falls, the way up
    // follows 100 (b + b^2 - b^3), with b the share of the way to the middle key: b = 0.2 gives
    // 0.2 + 0.04 - 0.008 = 0.232, so 23.2.
    const row rows[] = {
        {{{0, 0, 0}, {100, 100, 50}}, {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100}},
        // A last key before 100 % is moved to the last frame.
        {{{0, 0, 0}, {50, 100, 0}}, {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100}},
        {{{0, 0, 0}, {50, 100, 0}, {100, 0, 0}},
         {0, 23.2f, 49.6f, 74.4f, 92.8f, 100, 92.8f, 74.4f, 49.6f, 23.2f, 0}},
        {{{0, 0, 0}, {100, 360, 0}}, {0, 36, 72, 108, 144, 180, 216, 252, 288, 324, 360}},
        // Knots too close for single precision to hold apart (the second one rounds to the
        // first, or their spacing squared has no reciprocal) are one knot, the later key's.
        {{{0, 0, 0}, {1e-44f, 10, 0}, {100, 30, 0}}, {10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30}},
        {{{0, 0, 0}, {1e-30f, 10, 0}, {100, 30, 0}}, {10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30}},
        {{{0, 5, 0}, {1e-40f, 7, 0}}, {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7}},
    };
    for (const auto& r : rows) {
        auto got = run(r.keys, 11);
        ASSERT_EQ(got.size(), r.expect.size());
        for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], r.expect[i], 2e-5f) << i;
    }
}

TEST(Spline, KeysReplaceAtTheSamePositionAndStaySorted) {
    tsplinedval s;
    s.addkey(50, 1, 1);
    s.addkey(0, 2, 2);
    s.addkey(50, 3, 4);
    ASSERT_EQ(s.keycount, 2);
    EXPECT_EQ(s.keys[0].position, 0);
    EXPECT_EQ(s.keys[1].first, 3);
    float a, b;
    s.getpoint(0, a, b); // not calculated: a single key or none answer directly
    tsplinedval one;
    one.addkey(0, 30, 40);
    one.calculate(5);
    one.getpoint(3, a, b);
    EXPECT_EQ(a, 30);
    EXPECT_EQ(b, 40);
}

TEST(Spline, OneFrameAndLateFirstKeysHoldTheNearestKey) {
    auto one = run({{0, 5, 0}, {100, 10, 0}}, 1);
    EXPECT_EQ(one[0], 5);
    // Five frames lie at 0, 25, 50, 75 and 100 %, so the first two come before the first key and
    // take its value.
    auto late = run({{50, 7, 0}, {100, 9, 0}}, 5);
    EXPECT_EQ(late[0], 7);
    EXPECT_EQ(late[1], 7);
    EXPECT_EQ(late[2], 7);
    EXPECT_EQ(late[4], 9);
}

TEST(Spline, ZeroFramesIsFatal) {
    trecordinghost h;
    // The scope makes h the current host, so the fatal error arrives here as a recorded message
    // and a flag.
    thostscope scope(h);
    tsplinedval s;
    s.addkey(0, 0, 0);
    s.addkey(100, 1, 1);
    s.calculate(0);
    ASSERT_EQ(h.messages.size(), 1u);
    EXPECT_EQ(h.messages[0], "Error: Attempted to calculate spline, but frames=0.");
    EXPECT_TRUE(h.terminaterequested);
    EXPECT_FALSE(s.computed);
}
