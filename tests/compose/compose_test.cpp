/*
 * Checks composed frames byte by byte, and checks the size prediction and the transform limits
 * that go with them. A test that looks at pixels builds a composition, adds layers with makelayer,
 * adjusts the returned layer and then asks for a frame. The pictures come from fake readers that
 * make them out of the entry's name, so the expected bytes can be worked out by hand. A layer has
 * to be fully set up before frame() is called, because that call does the reading and composing.
 * Table tests make a fresh composition or layer for each row, so no keys, messages or pictures
 * carry over.
 */
#include "compose/compose.h"
#include "compose/fakereaders.h"
#include "compose/rotate.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace orx;
using namespace orx::testing;

namespace {

// The readers put into bs hold a pointer to world. World is therefore declared first, so that it
// is built before bs and destroyed after it.
struct composition {
    fakeworld world;
    buildstate bs;
    explicit composition(int32_t w = 8, int32_t h = 8) {
        world.install(bs);
        setoutput(bs, w, h);
    }
    // Frees the last result before composing the next, so the returned reference is good only
    // until the next call. It refers to the work picture inside bs, not to a copy; a test that
    // wants several frames has to read its bytes between calls.
    const picturerec& frame(int32_t f) {
        freepicture(bs.frame.workpicture);
        composeframe(bs, f);
        return bs.frame.workpicture;
    }
};

// Turns names into entries of the default kind and frame number. The order given is the order in
// which the group plays.
std::vector<filerec> entries(std::initializer_list<const char*> names) {
    std::vector<filerec> v;
    for (auto n : names) v.push_back(entry(n));
    return v;
}

} // namespace

// Five pictures played forwards and back without repeating either end take 2 × 5 − 2 = 8 frames.
// Frame 8 is therefore picture 0 again and frame 9 is picture 1.
TEST(ComposeFrame, PingPongOrder) {
    composition c;
    layertype& L = makelayer(
        c.bs, 0, {entries({"RGB 8x8 0", "RGB 8x8 1", "RGB 8x8 2", "RGB 8x8 3", "RGB 8x8 4"})});
    L.pingpong = 1;
    // makelayer leaves the period equal to the frame count, so it has to be replaced once pingpong
    // is set.
    L.period = 2 * L.frames - 2;
    std::vector<int> shown;
    for (int f = 0; f < 10; ++f) shown.push_back(c.frame(f).rows[0][0]);
    EXPECT_EQ(shown, (std::vector<int>{0, 1, 2, 3, 4, 3, 2, 1, 0, 1}));
}

// With an average of 2 the four entries make two frames: (10 + 30) / 2 = 20 and (50 + 70) / 2 =
// 60. The second frame starts at the third entry, not at the second.
TEST(ComposeFrame, AveragedGroupStepsByAverage) {
    composition c;
    makelayer(c.bs, 0, {entries({"RGB 8x8 10", "RGB 8x8 30", "RGB 8x8 50", "RGB 8x8 70"})}, 2);
    EXPECT_EQ(c.frame(0).rows[0][0], 20);
    EXPECT_EQ(c.frame(1).rows[0][0], 60);
    // The list also shows that no entry is read twice over the two frames.
    EXPECT_EQ(c.world.reads,
              (std::vector<std::string>{"RGB 8x8 10", "RGB 8x8 30", "RGB 8x8 50", "RGB 8x8 70"}));
}

// A single layer that fills the frame keeps its own picture type, even though the output is set to
// RGB.
TEST(ComposeFrame, ExactFitIsHandedOverWithItsType) {
    struct row {
        const char* name;
        uint8_t type;
    };
    const row rows[] = {
        {"RGB 8x8 1,2,3", RGB}, {"GRAY16 8x8 1,2", GRAY16}, {"RGBA 8x8 1,2,3,4", RGBA}};
    for (const auto& r : rows) {
        composition c;
        makelayer(c.bs, 0, {entries({r.name})});
        const picturerec& w = c.frame(0);
        EXPECT_EQ(w.ptype, r.type) << r.name;
        EXPECT_EQ(w.width, 8);
        // The one status line is the reading line; a building or adding line would make it two.
        EXPECT_TRUE(c.world.host.status.size() == 1) << "no composition line for one layer";
    }
}

TEST(ComposeFrame, PlacementAndVisibleRectangle) {
    // A 100-pixel row whose byte 0 is its column + 1, placed in a 40-pixel frame.
    struct row {
        float x;
        uint8_t halign;
        std::vector<int> firstsource; // per frame column 0, 1, 38, 39: source column + 1, 0 = black
    };
    // Fractions are cut towards zero on both sides: 2.7 places the picture at column 2, so frame
    // column 38 shows source column 36, byte 37. −2.7 places it at −2, so frame column 0 shows
    // source column 2, byte 3.
    const row rows[] = {
        {-10, 1, {11, 12, 49, 50}},
        {35, 1, {0, 0, 4, 5}}, // W − 5: only the first five columns show
        {2.7f, 1, {0, 0, 37, 38}},
        {-2.7f, 1, {3, 4, 41, 42}},
        {0, 2, {31, 32, 69, 70}}, // 40 × 0.5 − 100 × 0.5 = −30
        {200, 1, {0, 0, 0, 0}},
        {-200, 1, {0, 0, 0, 0}},
    };
    // Each place is tried with the picture as the only layer and again over another layer. Both
    // ways have to show the same columns.
    for (int layers = 1; layers <= 2; ++layers)
        for (const auto& r : rows) {
            composition c(40, 3);
            int top = layers - 1;
            // A fully transparent ground of zeros brings in the pasting of a second layer without
            // changing the expected bytes.
            if (layers == 2) makelayer(c.bs, 0, {entries({"RGBA 40x3 0,0,0,0"})});
            layertype& L = makelayer(c.bs, top, {entries({"RGB 100x1 xy"})});
            L.halign = r.halign;
            // Row 1 is the middle of the three rows, so the one-row picture has ground above it
            // that must stay untouched.
            L.location.addkey(0, r.x, 1);
            const picturerec& w = c.frame(0);
            // One RGB layer gives an RGB frame; as soon as two layers are composed the frame is
            // RGBA.
            ASSERT_EQ(w.ptype, layers == 1 ? RGB : RGBA);
            const int cols[] = {0, 1, 38, 39};
            for (int k = 0; k < 4; ++k) {
                EXPECT_EQ(pixel(w, cols[k], 1)[0], r.firstsource[k])
                    << "x " << r.x << " column " << cols[k] << " layers " << layers;
                EXPECT_EQ(pixel(w, cols[k], 0)[0], 0);
            }
        }
}

// Black and white pictures hold eight pixels to a byte, the leftmost in the highest bit, so a
// place that is no multiple of 8 needs shifting. Nine pixels from column 3 fill bits 3 to 11,
// which gives 0x1F, 0xF0.
TEST(ComposeFrame, BlackAndWhiteIsCopiedBitByBit) {
    struct row {
        float x;
        std::vector<uint8_t> bytes; // the frame's row
    };
    const row rows[] = {
        {3, {0x1F, 0xF0}},  // nine white pixels from column 3
        {-5, {0xF0, 0x00}}, // the last four
        {12, {0x00, 0x0F}},
    };
    for (const auto& r : rows) {
        composition c(16, 1);
        // The reader fills whole bytes with 255, so the spare bits after the ninth pixel are set
        // too. They must not reach the frame: at −5 only four pixels are left and the row is 0xF0,
        // 0x00.
        layertype& L = makelayer(c.bs, 0, {entries({"BW 9x1 255"})});
        L.location.addkey(0, r.x, 0);
        const picturerec& w = c.frame(0);
        ASSERT_EQ(w.ptype, BW);
        EXPECT_EQ(std::vector<uint8_t>(w.rows[0], w.rows[0] + 2), r.bytes) << r.x;
    }
}

TEST(ComposeFrame, CentredAlignmentTruncates) {
    // 320 × 0.5 − 101 × 0.5 = 109.5: the picture starts at column 109.
    composition c(320, 3);
    layertype& L = makelayer(c.bs, 0, {entries({"RGB 101x1 xy"})});
    L.halign = L.valign = 2;
    const picturerec& w = c.frame(0);
    EXPECT_EQ(pixel(w, 108, 1)[0], 0);
    EXPECT_EQ(pixel(w, 109, 1)[0], 1);
    // 101 columns from 109 on end at 209, which holds source column 100 and so byte 101. Column
    // 210 is ground again.
    EXPECT_EQ(pixel(w, 209, 1)[0], 101);
    EXPECT_EQ(pixel(w, 210, 1)[0], 0);
    EXPECT_EQ(pixel(w, 109, 0)[0], 0); // (3 − 1) × 0.5 = 1: row 1
}

TEST(ComposeFrame, PasteRules) {
    struct row {
        uint8_t mode;
        const char* below;
        const char* above;
        std::vector<uint8_t> expect;
    };
    // Mode 0 mixes by alpha: 64 over 100 gives 100 + 155 × 64 / 255 = 138.9, stored as 139. Mode 1
    // adds and stops at 255: 100 + 200 becomes 255, and with alpha 128 it is 100 + 100.4 = 200. In
    // both modes an upper alpha of 0 leaves the lower pixel as it was, its alpha included.
    const row rows[] = {
        // Alpha 128 over black: Nearest(c × 0.50196…), alpha becomes 255.
        {0, "RGBA 1x1 0,0,0,0", "RGBA 1x1 200,100,255,128", {100, 50, 128, 255}},
        {0, "RGBA 1x1 1,2,3,4", "RGBA 1x1 200,100,255,0", {1, 2, 3, 4}},
        {0, "RGBA 1x1 1,2,3,4", "RGBA 1x1 200,100,255,255", {200, 100, 255, 255}},
        {0, "RGBA 1x1 100,100,100,77", "RGBA 1x1 255,255,255,64", {139, 139, 139, 255}},
        // Additive: an opaque pixel keeps the frame's alpha.
        {1, "RGBA 1x1 100,200,20,77", "RGBA 1x1 200,100,10,255", {255, 255, 30, 77}},
        {1, "RGBA 1x1 100,200,0,9", "RGBA 1x1 200,100,255,128", {200, 250, 128, 255}},
        {1, "RGBA 1x1 1,2,3,4", "RGBA 1x1 200,100,255,0", {1, 2, 3, 4}},
        // RGB layers are widened to opaque: the upper one covers the lower completely.
        {0, "RGB 1x1 9,9,9", "RGB 1x1 1,2,3", {1, 2, 3, 255}},
        {1, "RGB 1x1 9,9,9", "RGB 1x1 250,2,3", {255, 11, 12, 255}},
        // Other types are brought to RGBA before they are pasted.
        {0, "RGBA 1x1 0,0,0,0", "GRAY16 1x1 0,77", {77, 77, 77, 255}},
        {0, "GRAY 1x1 5", "CMAP 1x1 6", {6, 6, 6, 255}},
    };
    for (const auto& r : rows) {
        composition c(1, 1);
        makelayer(c.bs, 0, {entries({r.below})});
        makelayer(c.bs, 1, {entries({r.above})}).pastemode = r.mode;
        const picturerec& w = c.frame(0);
        ASSERT_EQ(w.ptype, RGBA);
        EXPECT_EQ(pixel(w, 0, 0), r.expect) << r.below << " / " << r.above;
    }
}

// Checks wording and order together: the ground is read and built before the second layer is read,
// and only later layers count as added.
TEST(ComposeFrame, CompositionStatusLines) {
    composition c(4, 4);
    makelayer(c.bs, 0, {entries({"RGB 2x2 1"})});
    makelayer(c.bs, 1, {entries({"RGB 2x2 2"})});
    c.frame(0);
    EXPECT_EQ(c.world.host.status, (std::vector<std::string>{"  Reading \"RGB 2x2 1\", 100%",
                                                             "  Building composition, 100%",
                                                             "  Reading \"RGB 2x2 2\", 100%",
                                                             "  Adding to composition, 100%"}));
}

TEST(ComposeFrame, ChannelGroups) {
    // /CHR, /CHG, /CHB: each group supplies the grey level of its picture to one channel
    // (50 grey gives 15 + 30 + 6 = 51).
    composition c(2, 2);
    layertype& L = makelayer(
        c.bs, 0, {entries({"RGB 2x2 100"}), entries({"RGB 2x2 50"}), entries({"RGB 2x2 255"})});
    // The codes decide the byte in the frame: channel 1 goes to byte 2, channel 2 to byte 1 and
    // channel 3 to byte 0. That is why the expected pixel lists the groups backwards.
    L.channels[0].channel = 1;
    L.channels[1].channel = 2;
    L.channels[2].channel = 3;
    const picturerec& w = c.frame(0);
    ASSERT_EQ(w.ptype, RGBA);
    // The grey parts are rounded one by one before they are added, so 255 gives 254 here just as
    // 50 gives 51. Alpha is 255 although no group supplies it.
    EXPECT_EQ(pixel(w, 1, 1), (std::vector<uint8_t>{254, 51, 100, 255}));
    // The number in brackets counts the groups from 0; it is not the channel code set above.
    EXPECT_EQ(c.world.host.status,
              (std::vector<std::string>{"(channel 0)", "  Reading \"RGB 2x2 100\", 100%",
                                        "(channel 1)", "  Reading \"RGB 2x2 50\", 100%",
                                        "(channel 2)", "  Reading \"RGB 2x2 255\", 100%"}));
}

TEST(ComposeFrame, EmptyGroupIsSkipped) {
    composition c(2, 2);
    // The second group has no entries, yet lastgroup still counts it, so composing does come
    // across it. It adds no frames, and the layer keeps the one frame of the first group.
    layertype& L = makelayer(c.bs, 0, {entries({"RGB 2x2 100"}), {}});
    // Channel 4 is alpha, byte 3. The three colour bytes have no group and stay 0.
    L.channels[0].channel = 4;
    const picturerec& w = c.frame(0);
    EXPECT_EQ(pixel(w, 0, 0), (std::vector<uint8_t>{0, 0, 0, 100}));
    // The two lines are the channel line and the reading line of the first group; the empty group
    // adds neither.
    EXPECT_EQ(c.world.host.status.size(), 2u);
}

// The name "none" has no size in it, so the reader returns without making a picture. A layer
// without a picture still counts as a layer: with two of them the frame is RGBA whichever one is
// empty.
TEST(ComposeFrame, EmptyPicturesGiveBlackGround) {
    struct row {
        std::vector<const char*> layers;
        uint8_t type;
        std::vector<uint8_t> expect;
    };
    const row rows[] = {
        {{"none"}, RGB, {0, 0, 0}},
        {{"none", "RGB 3x2 5"}, RGBA, {5, 5, 5, 255}},
        {{"RGB 3x2 5", "none"}, RGBA, {5, 5, 5, 255}},
        {{"RGB 3x2 5", "RGBA 0x0 1"}, RGBA, {5, 5, 5, 255}},
    };
    for (const auto& r : rows) {
        composition c(3, 2);
        for (size_t i = 0; i < r.layers.size(); ++i)
            makelayer(c.bs, static_cast<int>(i), {entries({r.layers[i]})});
        const picturerec& w = c.frame(0);
        ASSERT_EQ(w.ptype, r.type);
        EXPECT_EQ(w.width, 3);
        EXPECT_EQ(pixel(w, 2, 1), r.expect) << r.layers[0];
    }
}

TEST(ComposeFrame, LayerWithoutFramesIsPassedOver) {
    // The script ended with /L: the last layer has no period.
    composition c(2, 2);
    makelayer(c.bs, 0, {entries({"RGB 2x2 7"})});
    // A new layertype has none of the values makelayer sets, and layerindex has to be raised by
    // hand for the layer to be looked at.
    c.bs.scene.layers[1] = std::make_unique<layertype>();
    c.bs.scene.layerindex = 1;
    // Layer 0 has a period of 1, so frame 3 shows its only picture. The RGB type shows that the
    // second layer was not counted.
    const picturerec& w = c.frame(3);
    EXPECT_EQ(w.ptype, RGB);
    EXPECT_EQ(pixel(w, 1, 1), (std::vector<uint8_t>{7, 7, 7}));
}

TEST(ComposeFrame, CropAndClipKeepInsideThePicture) {
    struct row {
        std::array<int32_t, 4> crop, clip;
        int32_t w, h;
        int first; // byte 0 of the picture's top-left pixel, 0 = nothing
    };
    // Rectangles are x, y, width, height, with −1 as a size for no limit. Byte 0 is the column +
    // 1, so it tells where the cut began: crop at 1 and then clip at 1 starts at column 2, byte 3.
    // A clip from −5 with size 6 reaches only column 0, which leaves one pixel.
    const row rows[] = {
        {{1, 1, 2, 2}, {0, 0, -1, -1}, 2, 2, 2},
        {{2, 0, 10, 10}, {0, 0, -1, -1}, 2, 4, 3}, // cut to the picture
        {{9, 9, 2, 2}, {0, 0, -1, -1}, 0, 0, 0},   // nothing left
        {{0, 0, -1, -1}, {3, 1, 5, 1}, 1, 1, 4},
        {{1, 0, 3, 4}, {1, 0, 1, 1}, 1, 1, 3}, // clip inside the cropped picture
        {{0, 0, -1, -1}, {-5, -5, 6, 6}, 1, 1, 1},
    };
    for (const auto& r : rows) {
        composition c(8, 8);
        layertype& L = makelayer(c.bs, 0, {entries({"RGB 4x4 xy"})});
        L.croprect = r.crop;
        L.cliprect = r.clip;
        const picturerec& w = c.frame(0);
        ASSERT_EQ(w.ptype, RGB);
        EXPECT_EQ(pixel(w, 0, 0)[0], r.first) << r.crop[0] << " " << r.clip[0];
        // The far corner must still be picture and the column after it ground, which catches a cut
        // that is too narrow or too wide.
        if (r.w > 0) {
            EXPECT_NE(pixel(w, r.w - 1, r.h - 1)[0], 0);
            if (r.w < 8) {
                EXPECT_EQ(pixel(w, r.w, 0)[0], 0);
            }
        }
    }
}

// 40000 columns are more than the side limit of 32768, so composing leaves an empty picture and a
// message instead of a frame.
TEST(ComposeFrame, FramesBeyondTheLimitAreRefused) {
    composition c(40000, 2);
    makelayer(c.bs, 0, {entries({"RGB 2x2 1"})});
    makelayer(c.bs, 1, {entries({"RGB 2x2 2"})});
    EXPECT_EQ(c.frame(0).ptype, EMPTY);
    EXPECT_FALSE(c.world.host.messages.empty());
}

TEST(ComposeFrame, ScaleSizeRoundsUp) {
    struct row {
        bool keys;
        float a, b;
        std::array<int32_t, 2> expect;
    };
    const row rows[] = {
        {true, 640.2f, 100, {641, 100}},
        {true, 640, 99.5f, {640, 100}},
        {true, 12.5f, 13.5f, {13, 14}},
        {false, 0, 0, {8, 6}}, // no keys: the output size
    };
    for (const auto& r : rows) {
        composition c(8, 6);
        layertype& L = makelayer(c.bs, 0, {entries({"RGB 2x2 1"})});
        L.scalemode = 2;
        if (r.keys) L.scale.addkey(0, r.a, r.b);
        // The size the frame scales to is the one the prediction works out.
        int32_t w = 2, h = 2;
        // w and h go in as the picture's size and come out as the predicted one. Rounding up keeps
        // the partly covered last column: 12.5 becomes 13.
        predictsize(L, 0, 8, 6, w, h);
        EXPECT_EQ((std::array<int32_t, 2>{w, h}), r.expect) << r.a;
    }
}

TEST(ComposeFrame, ScaleSideOfZeroKeepsOnlyThatSide) {
    // The frame shows the scaled layer at the top left; its extent is where the bytes stop.
    struct row {
        uint8_t mode;
        float a, b;
        std::array<int32_t, 2> expect;
    };
    const row rows[] = {
        {2, 2, 0, {2, 2}}, {1, 2, 0, {2, 2}}, {2, 0, 4, {4, 4}},
        {2, 6, 3, {6, 3}}, {2, 0, 0, {4, 2}}, {1, -3, 5, {4, 5}},
    };
    // A side of zero or less keeps the picture's own length: 2 x 0 turns 4 x 2 into 2 x 2, and −3
    // x 5 turns it into 4 x 5.
    for (const auto& r : rows) {
        composition c(8, 6);
        layertype& L = makelayer(c.bs, 0, {entries({"RGB 4x2 xy"})});
        L.scalemode = r.mode;
        L.scale.addkey(0, r.a, r.b);
        const picturerec& w = c.frame(0);
        // Byte 2 is 7 in every pixel of an "xy" picture, so the first 0 met along the top row or
        // the left column marks the end of the picture.
        int32_t wide = 0, high = 0;
        while (wide < 8 && pixel(w, wide, 0)[2] != 0) ++wide;
        while (high < 6 && pixel(w, 0, high)[2] != 0) ++high;
        EXPECT_EQ((std::array<int32_t, 2>{wide, high}), r.expect) << r.a << " x " << r.b;
    }
}

TEST(PredictSize, Steps) {
    struct row {
        std::array<int32_t, 4> crop, clip;
        uint8_t scalemode;
        bool scalekeys;
        float sa, sb;
        float rotation;
        std::array<int32_t, 2> expect;
    };
    const std::array<int32_t, 4> none{0, 0, -1, -1};
    // Each row starts at 640 x 480. A crop that begins at 10 with no height limit leaves 470 rows.
    // For 30 degrees the exact bounding box would be about 794.3 x 735.7, but the expected 795 x
    // 737 is the size the rotation really produces; the automatic size test below sees the same
    // numbers in a frame.
    const row rows[] = {
        {none, none, 0, false, 0, 0, 0, {640, 480}},
        {{0, 10, 100, -1}, none, 0, false, 0, 0, 0, {100, 470}},
        {{20, 0, -1, 50}, none, 0, false, 0, 0, 0, {620, 50}},
        {none, none, 1, false, 0, 0, 0, {320, 200}}, // the output size as target
        {none, none, 2, true, 640.2f, 100, 0, {641, 100}},
        {none, none, 1, true, 0, 100, 0, {640, 100}}, // a side of 0 leaves it alone
        {none, {0, 0, 50, -1}, 0, false, 0, 0, 0, {50, 480}},
        {none, {5, 7, -1, -1}, 0, false, 0, 0, 0, {635, 473}},
        {none, none, 0, false, 0, 0, 30, {795, 737}},
        {none, none, 0, false, 0, 0, -90, {480, 640}},
        {none, none, 0, false, 0, 0, 90, {480, 640}},
        {none, none, 0, false, 0, 0, 180, {640, 480}},
        {none, none, 0, false, 0, 0, 360, {640, 480}},
        {none, none, 0, false, 0, 0, 720, {640, 480}},
    };
    for (const auto& r : rows) {
        layertype L;
        L.croprect = r.crop;
        L.cliprect = r.clip;
        L.scalemode = r.scalemode;
        if (r.scalekeys) L.scale.addkey(0, r.sa, r.sb);
        // An angle of 0 in the table means a layer without rotation keys.
        if (r.rotation != 0) L.rotation.addkey(0, r.rotation, 0);
        int32_t w = 640, h = 480;
        predictsize(L, 0, 320, 200, w, h);
        EXPECT_EQ((std::array<int32_t, 2>{w, h}), r.expect)
            << "rotation " << r.rotation << " crop " << r.crop[0];
    }
    // A huge angle is reduced at once instead of by a subtraction that no longer changes it.
    layertype L;
    L.rotation.addkey(0, 1e30f, 0);
    int32_t w = 640, h = 480;
    predictsize(L, 0, 320, 200, w, h);
    EXPECT_GT(w, 0);
    EXPECT_GT(h, 0);
}

TEST(PredictSize, AgreesWithTheRotationItself) {
    // Sizes where rounding in single and in double precision part ways.
    struct row {
        float a;
        int32_t w, h;
    };
    const row rows[] = {{0.3f, 96, 192}, {0.3f, 193, 96},   {0.3f, 194, 287},
                        {30, 640, 480},  {-33.3f, 123, 77}, {-90, 5, 3}};
    // The prediction and the rotation work out the size separately; if they differed, a frame
    // sized from the prediction would not fit the turned picture.
    for (const auto& r : rows) {
        layertype L;
        L.rotation.addkey(0, r.a, 0);
        int32_t w = r.w, h = r.h;
        predictsize(L, 0, 320, 200, w, h);
        trecordinghost host;
        thostscope scope(host);
        picturerec p;
        // The pixels are left unfilled because only the resulting size is compared.
        allocpicture(p, r.w, r.h, GRAY);
        rotatepicture(p, r.a);
        EXPECT_EQ((std::array<int32_t, 2>{w, h}), (std::array<int32_t, 2>{p.width, p.height}))
            << r.a << " on " << r.w << " x " << r.h;
        freepicture(p);
    }
}

TEST(ComposeFrame, AutomaticSizeFollowsFirstPicture) {
    struct row {
        uint8_t format;
        float rotation;
        std::array<int32_t, 2> expect;
    };
    const row rows[] = {
        {fmtpng, 30, {795, 737}}, {fmtpng, -90, {480, 640}}, {fmttga, 0, {640, 480}},
        {fmtflic, 30, {100, 50}}, // animations keep the size fixed for the build
        {fmtavi, 30, {100, 50}},  {4, 30, {100, 50}},
    };
    for (const auto& r : rows) {
        composition c(100, 50);
        // Mode 0 takes the frame size from the first picture after its transforms, in place of the
        // 100 x 50 given above.
        c.bs.resolutionmode = 0;
        c.bs.outputformat = r.format;
        layertype& L = makelayer(c.bs, 0, {entries({"RGB 640x480 1"})});
        if (r.rotation != 0) L.rotation.addkey(0, r.rotation, 0);
        const picturerec& w = c.frame(0);
        EXPECT_EQ(c.bs.frame.size, r.expect) << int(r.format);
        EXPECT_EQ(w.width, r.expect[0]);
    }
    // A picture that could not be read keeps the size of the frame before.
    composition c(100, 50);
    c.bs.resolutionmode = 0;
    makelayer(c.bs, 0, {entries({"none"})});
    EXPECT_EQ(c.frame(0).width, 100);
}

TEST(ComposeFrame, UnaffordableTransformsAreRefusedBeforeScaling) {
    // Scaled to 32000 x 32000 the picture fits the side limit, but turned by 45 degrees it
    // would not: refused at once, and the 4 x 4 picture is shown as it is.
    composition c(8, 8);
    // 32000 × √2 is about 45255, and the message reports 45256 a side; 45256 × 45256 is the
    // 2048105536 pixels it names.
    layertype& L = makelayer(c.bs, 0, {entries({"RGB 4x4 9,8,7"})});
    L.scalemode = 1;
    L.scale.addkey(0, 32000, 32000);
    L.rotation.addkey(0, 45, 0);
    const picturerec& w = c.frame(0);
    ASSERT_EQ(c.world.host.messages.size(), 1u);
    // rfind with position 0 matches only at the very start, so the text after the limit may change
    // without failing the test.
    EXPECT_EQ(c.world.host.messages[0].rfind("Error: Layer 1 scaled and rotated would need a "
                                             "picture of 2048105536 pixels (45256 on its longest "
                                             "side; 45256 x 45256 at the end); the limit is 32768",
                                             0),
              0u)
        << c.world.host.messages[0];
    EXPECT_EQ(pixel(w, 3, 3), (std::vector<uint8_t>{9, 8, 7}));
    EXPECT_EQ(pixel(w, 4, 4), (std::vector<uint8_t>{0, 0, 0}));
}

TEST(ComposeFrame, TransformCostCountsEveryPictureOnTheWay) {
    struct row {
        float sw, sh, angle;
        int64_t budget;
        bool refused;
    };
    // The budget is in bytes, and the picture is 4 x 4 with 4 bytes a pixel. A cost equal to the
    // budget passes and one byte less refuses it. 40000 x 4 needs just 640000 bytes, so that row
    // fails on its side alone. 2111111111 squared times 4 is about 1.78e19, more than an int64_t
    // can hold.
    const row rows[] = {
        {100, 100, 0, 100 * 100 * 4, false}, // exactly the budget
        {100, 100, 0, 100 * 100 * 4 - 1, true},
        {100, 100, 90, 100 * 100 * 4, false},  // quarter turns keep the count
        {100, 100, 30, 100 * 100 * 4, true},   // the shears grow the picture
        {0, 0, 0, 16 * 4, false},              // unscaled 4 x 4
        {40000, 4, 0, int64_t{1} << 40, true}, // past the side limit
        // Counts past 64 bits, in the bytes and in the sheared pictures, are refused too.
        {2111111111.f, 2111111111.f, 0, int64_t{1} << 40, true},
        {2111111111.f, 2111111111.f, 2, int64_t{1} << 40, true},
        {2111111111.f, 2111111111.f, 30, int64_t{1} << 40, true},
        {1111111111.f, 0, 2, int64_t{1} << 40, true},
    };
    for (const row& r : rows) {
        layertype L;
        L.scalemode = 1;
        L.scale.addkey(0, r.sw, r.sh);
        if (r.angle != 0) L.rotation.addkey(0, r.angle, 0);
        // The second argument is the layer's index from 0, so index 2 is reported as "Layer 3". An
        // empty string means the transform may go ahead.
        const std::string why = transformrefusal(L, 2, 0, 8, 8, 4, 4, 4, r.budget);
        EXPECT_EQ(!why.empty(), r.refused) << r.sw << " " << r.angle << " " << why;
        if (r.refused) {
            EXPECT_EQ(why.rfind("Error: Layer 3 ", 0), 0u) << why;
        }
    }
}
