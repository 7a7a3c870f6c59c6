/*
 * Checks how a frame number is turned into something to show: a layer's own frame, a channel
 * group's entry, and whether a layer slot can be shown at all.
 */
#include "scene/scene.h"

#include <gtest/gtest.h>

using namespace orx;

TEST(SceneSelectors, LayerFrameRepeatsAndRunsBack) {
    layertype L;
    L.frames = 4;
    L.period = 4;
    const int64_t plain[] = {0, 1, 2, 3, 0, 1, 2, 3};
    for (int32_t f = 0; f < 8; ++f) EXPECT_EQ(layerframe(L, f), plain[f]) << f;
    // Ping-pong over 4 frames: 0 1 2 3 2 1, then again.
    L.pingpong = 1;
    // Six is twice the four frames less the two ends, which are not shown twice in a row, so frame
    // 4 gives 6 - 4 = 2.
    L.period = 6;
    const int64_t back[] = {0, 1, 2, 3, 2, 1, 0, 1};
    for (int32_t f = 0; f < 8; ++f) EXPECT_EQ(layerframe(L, f), back[f]) << f;
}

TEST(SceneSelectors, GroupEntryStepsByItsAverage) {
    struct row {
        int32_t entries, count, average;
        int64_t t, expect;
    };
    // The expected entry is t times the average, wrapped at the smaller of count and table size: 3
    // x 2 = 6 wraps to 0, and a count of 4 takes t = 5 to 1.
    const row rows[] = {
        {6, 6, 1, 4, 4},  {6, 6, 2, 1, 2},  {6, 6, 2, 3, 0}, // past the end it wraps
        {6, 9, 1, 7, 1},                                     // a count beyond the table
        {6, 4, 1, 5, 1},                                     // the count, not the table
        {0, 3, 1, 0, -1}, {6, 0, 1, 0, -1},                  // no entries
        {6, 6, 0, 4, 4},                                     // averaging of nothing is one
    };
    for (const auto& r : rows) {
        channelrectype G;
        G.entries.resize(static_cast<size_t>(r.entries));
        G.count = r.count;
        G.average = r.average;
        EXPECT_EQ(groupentry(G, r.t), r.expect) << r.entries << " " << r.count << " " << r.t;
    }
}

TEST(SceneSelectors, ShowableLayersHaveFrames) {
    tscene s;
    EXPECT_FALSE(showable(s, 0));
    s.layers[0] = std::make_unique<layertype>();
    EXPECT_FALSE(showable(s, 0)); // an empty last layer
    s.layer(0).frames = s.layer(0).period = 2;
    EXPECT_TRUE(showable(s, 0));
    EXPECT_FALSE(showable(s, -1));
    EXPECT_FALSE(showable(s, maxlayers));
    s.clear();
    EXPECT_FALSE(showable(s, 0));
}
