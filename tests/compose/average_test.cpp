/*
 * Checks the two steps that turn a layer's fetched pictures into its frame picture: averaging
 * successive entries of one group, then folding each group into the layer picture through its
 * channel selector. Pictures come from makers keyed by entry name, so every row states its pixels
 * in its own text. The averaging tests fetch the first entry into the frame's group picture, which
 * averagepictures then adds to in place. The channel tests fill a framecontext by hand and call
 * combinechannels with a group index, where 0 starts the layer picture and a later index writes
 * into the one already there. Pixel bytes are listed blue, green, red, alpha.
 */
#include "compose/average.h"
#include "compose/fakereaders.h"
#include "image/errors.h"

#include <gtest/gtest.h>

using namespace orx;
using namespace orx::testing;

namespace {

const std::string dimensions = "Error: Pictures to be averaged must have the same dimensions.";

// Averages entries t … t+n−1 of a one-group layer the way a frame does: the first one is
// fetched (and widened to RGBA if asked), then the rest are added.
struct averaged {
    // Declared before bs, so it outlives the state it is installed into.
    fakeworld world;
    buildstate bs;
    picturerec result;
    averaged(std::vector<std::string> names, int32_t t, int32_t n,
             std::array<int32_t, 4> crop = {0, 0, -1, -1}) {
        world.install(bs);
        setoutput(bs, 4, 4);
        std::vector<filerec> entries;
        for (const auto& s : names) entries.push_back(entry(s));
        layertype& L = makelayer(bs, 0, {entries}, n);
        L.croprect = crop;
        channelrectype& G = L.channels[0];
        // This has to come first: averagepictures is handed no picture, and takes the one left in
        // the frame as the first share.
        fetchpicture(G, framesettingsof(bs), bs.frame, t, bs.frame.grouppicture);
        averagepictures(L, G, framesettingsof(bs), bs.frame, t, n);
        // Takes the pixels out of the frame, so that the destructor has one picture to free.
        movepicture(result, bs.frame.grouppicture);
    }
    ~averaged() { freepicture(result); }
};

} // namespace

// Each picture's share is rounded to even halves on its own before it is added, so errors do not
// cancel: 51 and 100 give 26 + 50 = 76, and 3 and 4 give 2 + 2 = 4. An RGBA picture added to an
// RGB one loses its alpha instead of being weighed by it, so a transparent 50 still adds 25 to the
// 50 that 100 gives.
TEST(AveragePictures, SumsSharesWithCaps) {
    struct row {
        std::vector<std::string> names;
        int32_t t, n;
        uint8_t type;
        std::vector<uint8_t> expect;
    };
    const row rows[] = {
        {{"RGB 1x1 255", "RGB 1x1 255"}, 0, 2, RGB, {255, 255, 255}}, // 128 + 128, capped
        {{"RGB 1x1 1", "RGB 1x1 1"}, 0, 2, RGB, {0, 0, 0}},           // Nearest(0.5) twice
        {{"RGB 1x1 255", "RGB 1x1 255", "RGB 1x1 255"}, 0, 3, RGB, {255, 255, 255}}, // 85 × 3
        {{"RGB 1x1 100,51,3", "RGB 1x1 51,100,4"}, 0, 2, RGB, {76, 76, 4}},
        {{"RGBA 1x1 255,255,255,255", "RGBA 1x1 255,255,255,255"},
         0,
         2,
         RGBA,
         {255, 255, 255, 255}},
        // A transparent further picture adds no colour but its full alpha share.
        {{"RGBA 1x1 200,200,200,255", "RGBA 1x1 100,100,100,0"}, 0, 2, RGBA, {100, 100, 100, 255}},
        // A half-transparent first picture: colour Nearest(200 × 128/255 × 0.5), alpha 64.
        {{"RGBA 1x1 200,200,200,128", "RGBA 1x1 100,100,100,255"},
         0,
         2,
         RGBA,
         {100, 100, 100, 192}},
        // Types are brought to the first picture's.
        {{"RGB 1x1 100", "RGBA 1x1 50,50,50,0"}, 0, 2, RGB, {75, 75, 75}},
        {{"RGBA 1x1 100,100,100,255", "RGB 1x1 50"}, 0, 2, RGBA, {75, 75, 75, 255}},
        {{"CMAP 1x1 100", "RGB 1x1 100"}, 0, 2, RGB, {100, 100, 100}},
        // The further entries wrap around the group: entry 2, then 0.
        {{"RGB 1x1 30", "RGB 1x1 90", "RGB 1x1 60"}, 2, 2, RGB, {45, 45, 45}},
    };
    for (const auto& r : rows) {
        averaged a(r.names, r.t, r.n);
        ASSERT_EQ(a.result.ptype, r.type) << r.names[0];
        EXPECT_EQ(pixel(a.result, 0, 0), r.expect) << r.names[0] << " + " << r.names[1];
        EXPECT_TRUE(a.world.host.messages.empty());
    }
}

TEST(AveragePictures, FurtherPicturesAreCroppedLikeTheFirst) {
    // The first picture arrives cropped already; the second is cropped here to its (1,1).
    averaged a({"RGB 1x1 100", "RGB 3x3 xy"}, 0, 2, {1, 1, 1, 1});
    // The first picture gives 50 to each channel; the remaining 1, 1 and 4 are the rounded halves
    // of the second one's pixel at (1,1). Left uncropped, 3x3 against 1x1 would be a dimension
    // error instead.
    EXPECT_EQ(pixel(a.result, 0, 0), (std::vector<uint8_t>{51, 51, 54}));
}

// Fatal here means that termination is requested, not that anything is thrown: averagepictures
// returns and leaves a partial sum. With one third each, 10 gives 3, the unreadable entry gives
// the message, and 20 still adds 7. In the first row the 5 shows that the first picture was
// already scaled when the mismatch was found. Sixteen-bit grey gets two messages and keeps its
// bytes.
TEST(AveragePictures, ErrorsAreFatal) {
    struct row {
        std::vector<std::string> names;
        std::vector<std::string> messages;
        std::vector<uint8_t> expect; // the first picture afterwards
    };
    const row rows[] = {
        {{"RGB 2x2 10", "RGB 1x2 10"}, {dimensions}, {5, 5, 5}},
        {{"RGB 2x2 10", "none", "RGB 2x2 20"}, {dimensions}, {3 + 7, 3 + 7, 3 + 7}},
        {{"GRAY16 1x1 0,1", "GRAY16 1x1 0,1"},
         {"Error: Averaging error #1.", "Error: Averaging error #2."},
         {0, 1}},
    };
    for (const auto& r : rows) {
        averaged a(r.names, 0, static_cast<int32_t>(r.names.size()));
        EXPECT_EQ(a.world.host.messages, r.messages) << r.names[1];
        EXPECT_TRUE(a.world.host.terminaterequested);
        EXPECT_EQ(pixel(a.result, 0, 0), r.expect) << r.names[1];
    }
}

TEST(AveragePictures, AFadeWhoseSecondFileFailsLeavesNoPictureBehind) {
    // The file after the fade fails half-way, as a read error after the header does: both
    // the picture before the fade and the part read of the one after must be freed (the
    // leak checker of the sanitizer build sees to it).
    fakeworld world;
    // Allocates before throwing, so that the picture already owns rows when the error passes
    // through its caller.
    world.makers["gone"] = [](picturerec& p) {
        allocpicture(p, 4, 4, RGB);
        throw fileerror("Cannot read file \"gone\".");
    };
    // Pass 0 meets the fade as the second picture of an average, while the group picture already
    // holds entry 0; pass 1 fetches the fade directly. Nothing here frees a picture, so any left
    // over shows up as a leak.
    for (int32_t first : {0, 1}) {
        buildstate bs;
        world.install(bs);
        setoutput(bs, 4, 4);
        layertype& L = makelayer(bs, 0, {{entry("RGB 4x4 9"), fademarker(0.5f), entry("gone")}}, 2);
        channelrectype& G = L.channels[0];
        if (first == 0) {
            fetchpicture(G, framesettingsof(bs), bs.frame, 0, bs.frame.grouppicture);
            EXPECT_THROW(averagepictures(L, G, framesettingsof(bs), bs.frame, 0, 2), fileerror);
        } else {
            EXPECT_THROW(fetchpicture(G, framesettingsof(bs), bs.frame, 1, bs.frame.grouppicture),
                         fileerror);
        }
    }
}

// Selectors 1, 2 and 3 put the grey level into red, green and blue, weighed by the group's alpha,
// which is kept as the result's alpha; 4 puts it into alpha over black. Selector 0 passes the
// picture on with its type unchanged, hence three bytes in the last row.
TEST(CombineChannels, FirstGroupSelector) {
    struct row {
        uint8_t channel;
        const char* name;
        std::vector<uint8_t> expect;
    };
    const row rows[] = {
        {4, "RGB 1x1 255,255,255", {0, 0, 0, 254}}, // white's grey level is 254
        {1, "RGB 1x1 255,255,255", {0, 0, 254, 255}},
        {2, "RGB 1x1 255,255,255", {0, 254, 0, 255}},
        {3, "RGB 1x1 255,255,255", {254, 0, 0, 255}},
        {1, "RGB 1x1 10,20,30", {0, 0, 22, 255}}, // 9 + 12 + 1
        {1, "RGBA 1x1 255,255,255,0", {0, 0, 0, 0}},
        {1, "RGBA 1x1 255,255,255,128", {0, 0, 127, 128}}, // Nearest(254 × 128/255)
        {4, "GRAY 1x1 100", {0, 0, 0, 100}},
        {0, "RGB 1x1 1,2,3", {1, 2, 3}},
    };
    for (const auto& r : rows) {
        framecontext ctx;
        channelrectype G;
        G.channel = r.channel;
        makepicture(r.name, ctx.grouppicture);
        combinechannels(ctx.layerpicture, ctx.grouppicture, G, 0);
        // The group picture is used up by the call, leaving the slot empty for the next group.
        EXPECT_EQ(ctx.grouppicture.ptype, EMPTY);
        EXPECT_EQ(pixel(ctx.layerpicture, 0, 0), r.expect) << int(r.channel) << " " << r.name;
    }
}

// Only the selected byte changes. Unlike in the first group, the group's alpha does not weigh the
// grey level: 10,20,30 with alpha 0 still writes 22. Selector 0 leaves the layer's pixels alone.
TEST(CombineChannels, LaterGroupWritesOneChannel) {
    struct row {
        uint8_t channel;
        const char* layer;
        const char* group;
        std::vector<uint8_t> expect;
    };
    const row rows[] = {
        {1, "RGBA 2x1 1,2,3,4", "RGB 2x1 255", {1, 2, 254, 4}},
        {2, "RGBA 2x1 1,2,3,4", "RGB 2x1 255", {1, 254, 3, 4}},
        {3, "RGBA 2x1 1,2,3,4", "RGB 2x1 255", {254, 2, 3, 4}},
        {4, "RGBA 2x1 1,2,3,4", "RGB 2x1 255", {1, 2, 3, 254}},
        {0, "RGBA 2x1 1,2,3,4", "RGB 2x1 255", {1, 2, 3, 4}},
        {0, "RGBA 2x1 1,2,3,4", "GRAY 2x1 100", {1, 2, 3, 4}},
        {1, "RGBA 2x1 1,2,3,4", "GRAY 2x1 100", {1, 2, 100, 4}},       // the grey byte itself
        {1, "RGBA 2x1 1,2,3,4", "RGBA 2x1 10,20,30,0", {1, 2, 22, 4}}, // alpha ignored
        {1, "RGBA 2x1 1,2,3,4", "GRAY16 2x1 0,100", {1, 2, 100, 4}},
        // A layer picture that is not RGBA is widened first.
        {4, "RGB 2x1 1,2,3", "RGB 2x1 255", {1, 2, 3, 254}},
        {4, "GRAY 2x1 9", "RGB 2x1 255", {9, 9, 9, 254}},
    };
    for (const auto& r : rows) {
        trecordinghost h;
        thostscope scope(h);
        framecontext ctx;
        channelrectype G;
        G.channel = r.channel;
        makepicture(r.layer, ctx.layerpicture);
        makepicture(r.group, ctx.grouppicture);
        combinechannels(ctx.layerpicture, ctx.grouppicture, G, 1);
        EXPECT_EQ(ctx.grouppicture.ptype, EMPTY);
        ASSERT_EQ(ctx.layerpicture.ptype, RGBA);
        // Looks at the second pixel, so a loop that stops after the first one fails.
        EXPECT_EQ(pixel(ctx.layerpicture, 1, 0), r.expect) << int(r.channel) << " " << r.group;
        EXPECT_TRUE(h.status.empty());
    }
}

TEST(CombineChannels, ColourTableOfLaterGroup) {
    framecontext ctx;
    channelrectype G;
    G.channel = 2;
    makepicture("RGBA 1x1 0,0,0,255", ctx.layerpicture);
    makepicture("CMAP 1x1 5", ctx.grouppicture);
    // Palette entries take four bytes each. Entry 5 gets a colour whose grey level, 22, differs
    // from its index, so writing the raw index would be noticed.
    uint8_t* e = ctx.grouppicture.palette + 4 * 5;
    e[0] = 10, e[1] = 20, e[2] = 30;
    combinechannels(ctx.layerpicture, ctx.grouppicture, G, 1);
    EXPECT_EQ(pixel(ctx.layerpicture, 0, 0), (std::vector<uint8_t>{0, 22, 0, 255}));
}

// A 1x1 group reaches only the layer's (0,0); a 3x3 group covers the whole 2x2 layer and its
// surplus is dropped. The layer keeps its size, and the error appears as one status line while the
// shared part is still written.
TEST(CombineChannels, SizeMismatchWritesSharedPart) {
    struct row {
        const char* group;
        std::vector<uint8_t> at00, at11;
    };
    const row rows[] = {
        {"RGB 1x1 255", {1, 2, 254, 4}, {1, 2, 3, 4}},
        {"RGB 3x3 255", {1, 2, 254, 4}, {1, 2, 254, 4}},
    };
    for (const auto& r : rows) {
        trecordinghost h;
        thostscope scope(h);
        framecontext ctx;
        channelrectype G;
        G.channel = 1;
        makepicture("RGBA 2x2 1,2,3,4", ctx.layerpicture);
        makepicture(r.group, ctx.grouppicture);
        combinechannels(ctx.layerpicture, ctx.grouppicture, G, 1);
        EXPECT_EQ(ctx.layerpicture.width, 2);
        EXPECT_EQ(pixel(ctx.layerpicture, 0, 0), r.at00) << r.group;
        EXPECT_EQ(pixel(ctx.layerpicture, 1, 1), r.at11) << r.group;
        ASSERT_EQ(h.status.size(), 1u);
        EXPECT_NE(h.status[0].find("Error: "), std::string::npos);
    }
}
