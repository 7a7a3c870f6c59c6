/*
 * Drives the layer and channel-group operations directly on a build state, with picture names in
 * place of files and calls in place of script text. A test adds pictures to the current group,
 * sets what should act on them (time factor, target count, averaging, ping-pong), then closes the
 * group or layer and reads back entries, frames, period and frame count. The settings have to be
 * in place before the close, since that is where they take effect. Tests of refused input put a
 * recording host in scope first and compare its messages in order.
 */
#include "image/host.h"
#include "script/layerops.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace orx;

namespace {

// A build state with layer 0 open, as a parse starts.
struct fresh {
    buildstate bs;
    fresh() { createlayer(bs); }
};

// Pictures "P0", "P1", ... added to the current group as one specification would.
void addpictures(buildstate& bs, int n, int from = 0) {
    channelrectype& g = currentchannelgroup(bs);
    filenode* tail = nullptr;
    // from shifts the names: n = 2 with from = 40 gives P40 and P41, so a test can tell which call
    // an entry came from.
    for (int i = from; i < from + n; ++i) {
        auto node = std::make_unique<filenode>();
        node->name = "P" + std::to_string(i);
        // Taken before the move below leaves node null. The object itself stays where it is, so
        // the pointer still serves as the tail while the chain owns the node.
        filenode* raw = node.get();
        if (tail)
            tail->next = std::move(node);
        else
            g.sublist = std::move(node);
        tail = raw;
    }
    addnodes(bs);
}

// A fade shows as "F" and every other entry by its name, so a repeat appears as the name of the
// picture it repeats.
std::vector<std::string> entrynames(const channelrectype& g) {
    std::vector<std::string> v;
    for (const auto& e : g.entries) v.push_back(e.kind == kindfade ? "F" : e.name);
    return v;
}

} // namespace

TEST(Layers, ClosingAGroupResamplesItsPicturesInTime) {
    struct row {
        int pictures;
        float timefactor;
        // 0 leaves the time factor in charge. Otherwise the factor is replaced by pictures over
        // target, 10 / 4 = 2.5, and that value stays in the build state, as factorafter checks.
        int32_t targetcount;
        std::vector<std::string> expect;
        float factorafter;
    };
    // Factor 1.5 puts the entries at 0, 1.5, 3, 4.5, 6, 7.5 and 9, which land on pictures 0, 2, 3,
    // 4, 6, 8 and 9. With 3 pictures stretched to 7, the last entry lies at 2.57 and still shows
    // P2, as there is no P3.
    const row rows[] = {
        {10, 1.0f, 0, {"P0", "P1", "P2", "P3", "P4", "P5", "P6", "P7", "P8", "P9"}, 1.0f},
        {10, 2.0f, 0, {"P0", "P2", "P4", "P6", "P8"}, 2.0f},
        {10, 1.5f, 0, {"P0", "P2", "P3", "P4", "P6", "P8", "P9"}, 1.5f},
        // Halves go to the even neighbour: 2.5 takes picture 2, 7.5 picture 8.
        {10, 1.0f, 4, {"P0", "P2", "P5", "P8"}, 2.5f},
        // Below 1 every entry is defined: it shows the picture the walk has reached.
        {3, 0.5f, 0, {"P0", "P0", "P1", "P2", "P2", "P2"}, 0.5f},
        {3, 1.0f, 7, {"P0", "P0", "P1", "P1", "P2", "P2", "P2"}, 3.0f / 7.0f},
        // A factor far above the count leaves nothing.
        {3, 10.0f, 0, {}, 10.0f},
    };
    for (const auto& r : rows) {
        fresh f;
        f.bs.timefactor = r.timefactor;
        f.bs.targetcount = r.targetcount;
        addpictures(f.bs, r.pictures);
        layertype& l = f.bs.layer(0);
        closechannelgroup(f.bs, l, l.channels[0]);
        EXPECT_EQ(entrynames(l.channels[0]), r.expect) << r.pictures << " / " << r.timefactor;
        EXPECT_EQ(l.channels[0].count, static_cast<int32_t>(r.expect.size()));
        EXPECT_FALSE(l.channels[0].files);
        EXPECT_FLOAT_EQ(f.bs.timefactor, r.factorafter);
    }
}

TEST(Layers, RepeatAndFadeMarkersFollowThePictures) {
    fresh f;
    appendrepeat(f.bs); // before any picture: ignored
    appendfade(f.bs, 0.5f);
    EXPECT_EQ(currentchannelgroup(f.bs).count, 0);
    addpictures(f.bs, 2, 1);
    // Both repeats act on the last picture alone, so P2 appears three times and P1 once.
    appendrepeat(f.bs);
    appendrepeat(f.bs);
    addpictures(f.bs, 1, 3);
    appendfade(f.bs, 0.25f);
    layertype& l = f.bs.layer(0);
    closechannelgroup(f.bs, l, l.channels[0]);
    EXPECT_EQ(entrynames(l.channels[0]),
              (std::vector<std::string>{"P1", "P2", "P2", "P2", "P3", "F"}));
    EXPECT_EQ(l.channels[0].entries[5].fade, 0.25f);
    // Entry 2 is a repeat and entry 1 the picture itself; a repeat takes the kind of what it
    // repeats.
    EXPECT_EQ(l.channels[0].entries[2].kind, l.channels[0].entries[1].kind);
}

TEST(Layers, AveragingDecidesTheFramesOfAGroup) {
    struct row {
        int pictures;
        int32_t average;
        int32_t frames, averageafter;
    };
    // Frames are pictures over average, rounded down: 10 by 3 gives 3. An average of 0 means all
    // pictures in one frame, and one above the count is cut to it, so 8 by 0 and 3 by 5 both give
    // 1 frame.
    const row rows[] = {
        {9, 3, 3, 3}, {10, 3, 3, 3}, {8, 0, 1, 8}, {3, 5, 1, 3}, {7, 1, 7, 1}, {4, 2, 2, 2},
    };
    for (const auto& r : rows) {
        fresh f;
        addpictures(f.bs, r.pictures);
        layertype& l = f.bs.layer(0);
        l.channels[0].average = r.average;
        closechannelgroup(f.bs, l, l.channels[0]);
        EXPECT_EQ(l.channels[0].frames, r.frames) << r.pictures << "/" << r.average;
        EXPECT_EQ(l.channels[0].average, r.averageafter);
        EXPECT_EQ(l.frames, r.frames);
    }
}

TEST(Layers, ClosingALayerSetsItsPeriodAndTheFrameCount) {
    struct row {
        int pictures;
        uint8_t pingpong;
        int32_t period;
    };
    // Ping-pong does not show the end frames twice: 4 frames run 0 1 2 3 2 1, a period of 2 * 4 -
    // 2 = 6. That formula would give 0 for a single frame, whose period stays 1.
    const row rows[] = {{4, 1, 6}, {1, 1, 1}, {2, 1, 2}, {5, 0, 5}};
    for (const auto& r : rows) {
        fresh f;
        // Starts above some of the periods, to show that closing a layer raises the frame count
        // but does not lower it.
        f.bs.framecount = 3;
        addpictures(f.bs, r.pictures);
        f.bs.layer(0).pingpong = r.pingpong;
        ASSERT_TRUE(closelayer(f.bs));
        EXPECT_EQ(f.bs.layer(0).period, r.period);
        EXPECT_EQ(f.bs.framecount, std::max(3, r.period));
        EXPECT_EQ(f.bs.layer(0).valign, 2);
        EXPECT_EQ(f.bs.layer(0).halign, 2);
    }
    fresh f;
    f.bs.layer(0).valign = 1;
    f.bs.layer(0).halign = 3;
    addpictures(f.bs, 1);
    ASSERT_TRUE(closelayer(f.bs));
    EXPECT_EQ(f.bs.layer(0).valign, 1);
    EXPECT_EQ(f.bs.layer(0).halign, 3);
}

TEST(Layers, TheLargestGroupDecidesTheLayer) {
    fresh f;
    addpictures(f.bs, 3);
    openchannelgroup(f.bs, "R", "/CHR");
    // The largest group stands in the middle, so taking the first or the last group's count would
    // fail.
    addpictures(f.bs, 7);
    openchannelgroup(f.bs, "", "/CH");
    addpictures(f.bs, 5);
    ASSERT_TRUE(closelayer(f.bs));
    const layertype& l = f.bs.layer(0);
    EXPECT_EQ(l.lastgroup, 2);
    EXPECT_EQ(l.channels[1].channel, 1);
    EXPECT_EQ(l.channels[2].channel, 0);
    EXPECT_EQ(l.frames, 7);
    EXPECT_EQ(f.bs.framecount, 7);
}

TEST(Layers, MessagesOfLayersAndGroups) {
    trecordinghost h;
    thostscope scope(h);
    fresh f;
    // /CH on an empty group only sets its channel; a bad letter leaves it.
    openchannelgroup(f.bs, "G", "/CHG");
    openchannelgroup(f.bs, "X", "/CHX");
    EXPECT_EQ(f.bs.layer(0).lastgroup, 0);
    EXPECT_EQ(f.bs.layer(0).channels[0].channel, 2);
    // An empty layer stays current.
    nextlayer(f.bs);
    EXPECT_EQ(f.bs.scene.layerindex, 0);
    addpictures(f.bs, 1);
    nextlayer(f.bs);
    EXPECT_EQ(f.bs.scene.layerindex, 1);
    // Layer 2 is still empty, so this call reports it and stays. Messages count layers from 1,
    // layerindex from 0.
    nextlayer(f.bs);
    EXPECT_EQ(f.bs.scene.layerindex, 1);
    const std::vector<std::string> expect = {
        "Error: Invalid parameter: \"/CHX\".",
        "Error: No files specified for layer 1.",
        "Error: No files specified for layer 2.",
    };
    EXPECT_EQ(h.messages, expect);
    EXPECT_FALSE(h.terminaterequested);
}

TEST(Layers, AFifthGroupGoesOnIntoTheFourth) {
    trecordinghost h;
    thostscope scope(h);
    fresh f;
    for (int g = 0; g < 4; ++g) {
        if (g) openchannelgroup(f.bs, "", "/CH");
        addpictures(f.bs, 2, 10 * g);
    }
    // Refused with a message, and its channel letter is dropped too: the fourth group keeps
    // channel 0 and takes in P40 and P41.
    openchannelgroup(f.bs, "A", "/CHA");
    addpictures(f.bs, 2, 40);
    ASSERT_TRUE(closelayer(f.bs));
    const layertype& l = f.bs.layer(0);
    EXPECT_EQ(l.lastgroup, 3);
    EXPECT_EQ(l.channels[3].channel, 0);
    EXPECT_EQ(entrynames(l.channels[3]), (std::vector<std::string>{"P30", "P31", "P40", "P41"}));
    EXPECT_EQ(h.messages, std::vector<std::string>{
                              "Error: No more than four channel groups per layer allowed."});
}

TEST(Layers, AFiftyFirstLayerGoesOnIntoTheFiftieth) {
    trecordinghost h;
    thostscope scope(h);
    fresh f;
    for (int i = 0; i < maxlayers; ++i) {
        addpictures(f.bs, 1, i);
        // The last pass finds no room for another layer and gives the first of the two messages;
        // the fiftieth layer stays open for more pictures.
        nextlayer(f.bs);
    }
    EXPECT_EQ(f.bs.scene.layerindex, maxlayers - 1);
    addpictures(f.bs, 2, 100);
    nextlayer(f.bs);
    ASSERT_TRUE(closelayer(f.bs));
    EXPECT_EQ(f.bs.scene.layerindex, maxlayers - 1);
    EXPECT_EQ(entrynames(f.bs.layer(maxlayers - 1).channels[0]),
              (std::vector<std::string>{"P49", "P100", "P101"}));
    EXPECT_EQ(h.messages, (std::vector<std::string>{"Error: No more than 50 layers allowed.",
                                                    "Error: No more than 50 layers allowed."}));
}

TEST(Layers, AnEmptyFiftiethLayerIsReportedAsEmpty) {
    trecordinghost h;
    thostscope scope(h);
    fresh f;
    for (int i = 0; i < maxlayers - 1; ++i) {
        addpictures(f.bs, 1, i);
        nextlayer(f.bs);
    }
    ASSERT_EQ(f.bs.scene.layerindex, maxlayers - 1);
    // Emptiness is reported ahead of the layer limit, so the message is not the one about 50
    // layers.
    nextlayer(f.bs);
    EXPECT_EQ(f.bs.scene.layerindex, maxlayers - 1);
    EXPECT_EQ(h.messages, std::vector<std::string>{"Error: No files specified for layer 50."});
}

TEST(Layers, ResamplingThatWouldExceedTheLimitIsRefused) {
    trecordinghost h;
    thostscope scope(h);
    struct row {
        float timefactor;
        int32_t targetcount;
    };
    // 3 pictures at 1e-6 would make 3000000 entries, and at 1e-30 a count far beyond int32_t. Each
    // refusal keeps the pictures as they were added, and the layer still closes.
    for (const row r : {row{1e-30f, 0}, row{1.0f, 2000000000}, row{1e-6f, 0}}) {
        h.messages.clear();
        fresh f;
        f.bs.timefactor = r.timefactor;
        f.bs.targetcount = r.targetcount;
        addpictures(f.bs, 3);
        ASSERT_TRUE(closelayer(f.bs));
        EXPECT_EQ(entrynames(f.bs.layer(0).channels[0]),
                  (std::vector<std::string>{"P0", "P1", "P2"}));
        EXPECT_EQ(f.bs.framecount, 3);
        EXPECT_EQ(h.messages,
                  std::vector<std::string>{"Error: Time factor too small, no more than 1000000 "
                                           "pictures per channel group allowed."});
    }
}

TEST(Layers, AGroupResampledToNothingStaysOpenForMorePictures) {
    trecordinghost h;
    thostscope scope(h);
    fresh f;
    f.bs.timefactor = 10;
    addpictures(f.bs, 3);
    // Closing the emptied group must leave this 0 alone; a count stored now would spoil the
    // averaging of the four pictures added later.
    f.bs.layer(0).channels[0].average = 0;
    openchannelgroup(f.bs, "R", "/CHR"); // reuses the emptied group
    EXPECT_EQ(f.bs.layer(0).lastgroup, 0);
    EXPECT_FALSE(closelayer(f.bs));
    // At factor 10 the next four pictures would vanish as well.
    f.bs.timefactor = 1;
    addpictures(f.bs, 4);
    ASSERT_TRUE(closelayer(f.bs));
    const channelrectype& g = f.bs.layer(0).channels[0];
    EXPECT_EQ(g.channel, 1);
    EXPECT_EQ(g.frames, 1); // still averaging all its pictures
    EXPECT_EQ(g.average, 4);
    EXPECT_EQ(h.messages, std::vector<std::string>{"Error: No files specified for layer 1."});
}

TEST(Layers, MarkersStopAtThePictureLimit) {
    trecordinghost h;
    thostscope scope(h);
    fresh f;
    addpictures(f.bs, 1);
    EXPECT_EQ(reservepictures(f.bs, 5), 5);
    // One picture is already in the group, hence the 1. The 5 granted above are not deducted, so
    // asking takes up no room by itself.
    EXPECT_EQ(reservepictures(f.bs, 2000000000), maxgroupentries - 1);
    EXPECT_EQ(h.messages, std::vector<std::string>{
                              "Error: No more than 1000000 pictures per channel group allowed."});
}
