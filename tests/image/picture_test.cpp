/*
 * Checks the picture record through its life: allocation, move, copy, crop and conversion between
 * pixel types, on pictures of a few pixels whose expected bytes are written out by hand. A small
 * wrapper allocates a record and frees it at the end of its scope, whatever the calls in between
 * made of it. The broader tests run a table of cases: stored bytes go into a row, the call runs,
 * and the bytes of the result are compared. Refusals show as a record left empty or unchanged, and
 * in several tests as text in a recording host. That host gathers messages for a whole test, so
 * their count depends on the order of the calls.
 */
#include "image/host.h"
#include "image/picture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace orx;

namespace {

// Owns one record for the length of a scope. Tests move, crop, convert or free the record inside
// it, so the destructor often meets another block than the constructor made, or none, and
// freepicture must accept both.
struct picture {
    picturerec p;
    picture(int w, int h, uint8_t t) { allocpicture(p, w, h, t); }
    ~picture() { freepicture(p); }
    // Works for types with whole bytes per pixel; the pixels of BW are single bits. The address is
    // worked out anew on each call, as a conversion may replace the block.
    uint8_t* px(int x, int y) { return p.rows[y] + x * p.bytesperpixel; }
};

// Puts the bytes together lowest first, so the result doesn't depend on the machine's byte order.
// The top byte is cast before its shift because a plain int would run into the sign bit.
uint32_t le32(const uint8_t* q) {
    return q[0] | q[1] << 8 | q[2] << 16 | uint32_t(q[3]) << 24;
}

} // namespace

TEST(Picture, AllocationLaysOutRowsHeaderAndColourTable) {
    struct row {
        uint8_t type;
        int width;
        // Rows are padded to a multiple of 4 bytes: BW of width 9 needs 2 bytes and gets 2 more,
        // RGBA of width 5 fills 20 exactly. A header takes 40 bytes, 4 for each colour table entry
        // or mask, and 4 more: 40 + 2 * 4 + 4 = 52 for BW, 40 + 3 * 4 + 4 = 56 for HI16. The types
        // with 16-bit samples have no header, so their size and bits are 0.
        int rowbytes, padbytes, headersize, bits;
    };
    const row rows[] = {
        {BW, 9, 4, 2, 52, 1},     {CMAP, 3, 4, 1, 1068, 8}, {GRAY, 4, 4, 0, 1068, 8},
        {HI15, 3, 8, 2, 44, 16},  {HI16, 1, 4, 2, 56, 16},  {RGB, 1, 4, 1, 44, 24},
        {RGBA, 5, 20, 0, 44, 32}, {RGB16, 1, 8, 2, 0, 0},   {RGBA16, 1, 8, 0, 0, 0},
        {GRAY16, 3, 8, 2, 0, 0},
    };
    for (const auto& r : rows) {
        picture pic(r.width, 3, r.type);
        const picturerec& p = pic.p;
        SCOPED_TRACE(int(r.type));
        ASSERT_TRUE(p.allocated);
        EXPECT_EQ(p.rowbytes, r.rowbytes);
        EXPECT_EQ(p.padbytes, r.padbytes);
        EXPECT_EQ(p.headersize, r.headersize);
        EXPECT_EQ(p.blocksize, r.rowbytes * 3 + r.headersize);
        // Rows lie bottom-up: the top row is the last one in the block.
        EXPECT_EQ(p.rows[2], p.pixels);
        EXPECT_EQ(p.rows[0], p.pixels + 2 * p.rowbytes);
        if (r.headersize) {
            // The offsets are those of a Windows BITMAPINFOHEADER: its own size at 0, width at 4,
            // height at 8, bits per pixel at 14, compression at 16 and image size at 20. A
            // positive height means bottom-up rows, and compression 3 says that colour masks
            // follow, which only HI16 has.
            EXPECT_EQ(le32(p.header), 40u);
            EXPECT_EQ(le32(p.header + 4), uint32_t(r.width));
            EXPECT_EQ(le32(p.header + 8), 3u);
            EXPECT_EQ(p.header[14], r.bits);
            EXPECT_EQ(le32(p.header + 16), r.type == HI16 ? 3u : 0u);
            EXPECT_EQ(le32(p.header + 20), uint32_t(r.rowbytes * 3));
            EXPECT_EQ(p.palette, p.header + 40);
        }
    }
    picture g(2, 2, GRAY), c(2, 2, CMAP), b(2, 2, BW), h(2, 2, HI16);
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(g.p.palette[4 * i], i);
        EXPECT_EQ(g.p.palette[4 * i + 2], i);
        EXPECT_EQ(g.p.palette[4 * i + 3], 0);
        EXPECT_EQ(le32(c.p.palette + 4 * i), 0u);
    }
    EXPECT_EQ(le32(b.p.palette), 0u);
    EXPECT_EQ(le32(b.p.palette + 4), 0x00FFFFFFu);
    // The three masks sit where other types keep their colour table: 5 bits of red on top, 6 of
    // green, 5 of blue.
    EXPECT_EQ(le32(h.p.palette), 0xF800u);
    EXPECT_EQ(le32(h.p.palette + 4), 0x07E0u);
    EXPECT_EQ(le32(h.p.palette + 8), 0x001Fu);
}

TEST(Picture, WritingTheBottomRowChangesTheFirstPixelByte) {
    picture pic(2, 2, RGB);
    pic.p.rows[1][0] = 7;
    EXPECT_EQ(pic.p.pixels[0], 7);
}

TEST(Picture, RefusedSizesLeaveAnEmptyRecordAndSayWhy) {
    trecordinghost h;
    thostscope scope(h);
    // Zero and negative sides, one past the limit in width, and a height far too large: each side
    // is checked by itself, even when the other is 1.
    for (auto [w, ht] : {std::pair{0, 5}, {5, 0}, {-3, 4}, {maxpictureside + 1, 1}, {1, 70000}}) {
        picturerec p;
        allocpicture(p, w, ht, RGB);
        EXPECT_TRUE(isempty(p));
        EXPECT_EQ(p.rows, nullptr);
        clearpicture(p); // must not touch a block that is not there
        freepicture(p);
    }
    // One message for each refused size, so clearing and freeing the empty records must add none.
    EXPECT_EQ(h.messages.size(), 5u);
    EXPECT_NE(h.messages[0].find("out of range"), std::string::npos);
}

TEST(Picture, FreeMoveAndCopy) {
    picturerec empty;
    // Freeing a record that never held a block, and freeing it again, must do nothing.
    freepicture(empty);
    freepicture(empty);
    EXPECT_EQ(empty.ptype, EMPTY);

    picture a(3, 2, RGB);
    a.px(1, 1)[2] = 99;
    picturerec moved;
    // The block changes hands and the source is left empty. Otherwise the wrapper would free
    // pixels that moved still uses.
    movepicture(moved, a.p);
    EXPECT_EQ(a.p.ptype, EMPTY);
    EXPECT_EQ(a.p.width, 0);
    EXPECT_EQ(a.p.height, 0);
    EXPECT_EQ(a.p.rows, nullptr);
    // Byte 5 is pixel 1 times 3 bytes plus 2, the one set through px before the move.
    EXPECT_EQ(moved.rows[1][5], 99);

    picture same(3, 2, RGB);
    uint8_t* block = same.p.hdib;
    copypicture(same.p, moved);
    EXPECT_EQ(same.p.hdib, block) << "same size and type reuse the memory";
    EXPECT_EQ(same.p.rows[1][5], 99);

    picture cm(2, 1, CMAP);
    // Table entries take 4 bytes, so this is the second byte of entry 5, the entry the pixel below
    // refers to.
    cm.p.palette[4 * 5 + 1] = 200;
    cm.p.rows[0][1] = 5;
    picturerec copy;
    copypicture(copy, cm.p);
    EXPECT_EQ(copy.ptype, CMAP);
    EXPECT_EQ(copy.palette[4 * 5 + 1], 200);
    EXPECT_EQ(copy.rows[0][1], 5);

    // 1-bit pictures copy their ceil(width / 8) bytes too.
    picture bw(10, 1, BW);
    bw.p.rows[0][0] = 0xA5;
    bw.p.rows[0][1] = 0xC0;
    picturerec bwcopy;
    copypicture(bwcopy, bw.p);
    EXPECT_EQ(bwcopy.rows[0][0], 0xA5);
    EXPECT_EQ(bwcopy.rows[0][1], 0xC0);
    // These three are bare records without the wrapper, so they have to be freed by hand.
    freepicture(moved);
    freepicture(copy);
    freepicture(bwcopy);
}

TEST(Picture, CropKeepsColoursAndStaysInsideThePicture) {
    picture cm(4, 3, CMAP);
    // Each value tells where its pixel came from: 21 is row 2, column 1.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) cm.p.rows[y][x] = static_cast<uint8_t>(10 * y + x);
    cm.p.palette[4 * 21] = 77;
    // The corners are left, top, right and bottom, all inclusive, so 1, 1, 2, 2 keeps two columns
    // and two rows. The pixel at 1, 1 moves to the origin with its value 11.
    croppicture(cm.p, 1, 1, 2, 2);
    ASSERT_EQ(cm.p.width, 2);
    ASSERT_EQ(cm.p.height, 2);
    EXPECT_EQ(cm.p.rows[0][0], 11);
    EXPECT_EQ(cm.p.rows[1][1], 22);
    EXPECT_EQ(cm.p.palette[4 * 21], 77);

    picture r(4, 4, RGB);
    croppicture(r.p, -5, 2, 100, 100); // reaches outside: only the inside part is kept
    EXPECT_EQ(r.p.width, 4);
    EXPECT_EQ(r.p.height, 2);
    // The picture is 4 by 2 by now, so this box misses it altogether and the record ends up empty.
    croppicture(r.p, 10, 10, 20, 20);
    EXPECT_EQ(r.p.ptype, EMPTY);

    picture bw(16, 1, BW);
    bw.p.rows[0][0] = 0x0F;
    bw.p.rows[0][1] = 0xF0;
    // Columns 4 to 11 start in the middle of a byte: the low half of 0x0F and the high half of
    // 0xF0 have to be shifted together into 0xFF. Copying whole bytes would give 0x0F.
    croppicture(bw.p, 4, 0, 11, 0);
    ASSERT_EQ(bw.p.width, 8);
    EXPECT_EQ(bw.p.rows[0][0], 0xFF);
}

TEST(Picture, SwapRedBlue) {
    picture p(1, 1, RGBA);
    std::memcpy(p.px(0, 0), "\x01\x02\x03\x04", 4);
    swapredblue(p.p);
    EXPECT_EQ(p.px(0, 0)[0], 3);
    EXPECT_EQ(p.px(0, 0)[2], 1);
    EXPECT_EQ(p.px(0, 0)[3], 4);
}

TEST(Picture, ConversionsToTruecolor) {
    trecordinghost h;
    thostscope scope(h);
    struct row {
        uint8_t type;
        std::vector<uint8_t> pixel; // bytes of the one pixel as stored
        uint8_t b, g, r;
    };
    // Full channels must reach 255, so the top bits are repeated below: 31 << 3 | 31 >> 2 is 248 +
    // 7, where a bare shift would stop at 248. The types with 16-bit colour samples store red
    // first and RGB stores blue first, so the order turns round.
    const row rows[] = {
        {RGBA, {10, 20, 30, 40}, 10, 20, 30},
        {GRAY, {77}, 77, 77, 77},
        {HI16, {0xFF, 0xFF}, 255, 255, 255},
        {HI16, {0x1F, 0x00}, 255, 0, 0},
        {HI16, {0xE0, 0x07}, 0, 255, 0},
        {HI16, {0x00, 0x08}, 0, 0, 8}, // lowest red bit: 1 << 3 | 1 >> 2
        {HI15, {0xFF, 0x7F}, 255, 255, 255},
        {HI15, {0x00, 0x7C}, 0, 0, 255},
        {RGB16, {0x11, 0xAA, 0x22, 0xBB, 0x33, 0xCC}, 0xCC, 0xBB, 0xAA}, // high bytes, r g b
        {GRAY16, {0x34, 0x12}, 0x12, 0x12, 0x12},
        {RGBA16, {0x11, 0xAA, 0x22, 0xBB, 0x33, 0xCC, 0x44, 0xDD}, 0xCC, 0xBB, 0xAA},
        {BW, {0x80}, 255, 255, 255},
    };
    for (const auto& r : rows) {
        picture p(1, 1, r.type);
        std::memcpy(p.p.rows[0], r.pixel.data(), r.pixel.size());
        totruecolor(p.p);
        SCOPED_TRACE(int(r.type));
        ASSERT_EQ(p.p.ptype, RGB);
        EXPECT_EQ(p.p.rows[0][0], r.b);
        EXPECT_EQ(p.p.rows[0][1], r.g);
        EXPECT_EQ(p.p.rows[0][2], r.r);
    }
    picture cm(1, 1, CMAP);
    cm.p.rows[0][0] = 3;
    // Offset 12 is entry 3 of the table, the one the pixel holds.
    std::memcpy(cm.p.palette + 12, "\x05\x06\x07", 3);
    totruecolor(cm.p);
    EXPECT_EQ(cm.p.rows[0][0], 5);
    EXPECT_EQ(cm.p.rows[0][2], 7);
    picture gray(1, 1, GRAY);
    gray.p.rows[0][0] = 40;
    std::memset(gray.p.palette + 4 * 40, 0, 4); // a level stands for itself, not its entry
    totruecolor(gray.p);
    EXPECT_EQ(std::memcmp(gray.p.rows[0], "\x28\x28\x28", 3), 0);
    EXPECT_TRUE(h.messages.empty());

    picture rgb(2, 2, RGB);
    uint8_t* block = rgb.p.hdib;
    totruecolor(rgb.p);
    // A picture that is RGB already keeps its block.
    EXPECT_EQ(rgb.p.hdib, block);
    picture empty(1, 1, RGB);
    freepicture(empty.p);
    totruecolor(empty.p);
    EXPECT_EQ(empty.p.ptype, EMPTY);
    // The list was empty before, so this one message comes from the empty record and the RGB
    // picture caused none.
    ASSERT_EQ(h.messages.size(), 1u);
    EXPECT_EQ(h.messages[0], "Can't convert image in this format to Truecolor.");
}

TEST(Picture, SixteenBitSamplesGoToEightBitsThroughTheirHighByte) {
    struct row {
        uint8_t type;
        std::vector<uint8_t> pixel, expect;
        uint8_t result;
    };
    const row rows[] = {
        {GRAY16, {0x34, 0x12}, {0x12}, GRAY},
        {RGB16, {0x11, 0xAA, 0x22, 0xBB, 0x33, 0xCC}, {0xCC, 0xBB, 0xAA}, RGB},
        {RGBA16, {0x11, 0xAA, 0x22, 0xBB, 0x33, 0xCC, 0x44, 0xDD}, {0xCC, 0xBB, 0xAA, 0xDD}, RGBA},
        {RGB, {1, 2, 3}, {1, 2, 3}, RGB}, // other types are left alone
        {HI15, {1, 2}, {1, 2}, HI15},
    };
    for (const auto& r : rows) {
        picture p(3, 2, r.type);
        // The pixel goes to the last column of the last row, so a wrong pixel size or row step
        // shows; in the first pixel it could go unnoticed.
        std::memcpy(p.p.rows[1] + 2 * r.pixel.size(), r.pixel.data(), r.pixel.size());
        tohighbytes(p.p);
        SCOPED_TRACE(int(r.type));
        ASSERT_EQ(p.p.ptype, r.result);
        ASSERT_EQ(p.p.width, 3);
        EXPECT_EQ(std::memcmp(p.p.rows[1] + 2 * r.expect.size(), r.expect.data(), r.expect.size()),
                  0);
        // Nothing was stored in row 0, so this counts on the pixels of a new picture starting at
        // zero.
        EXPECT_EQ(p.p.rows[0][0], 0);
    }
}

TEST(Picture, AlphaHicolorAndGrayscale) {
    trecordinghost h;
    thostscope scope(h);
    picture p(2, 1, RGB);
    std::memcpy(p.p.rows[0], "\x10\x20\x30\xFF\xFF\xFF", 6);
    toalpha(p.p);
    ASSERT_EQ(p.p.ptype, RGBA);
    EXPECT_EQ(std::memcmp(p.p.rows[0], "\x10\x20\x30\xFF\xFF\xFF\xFF\xFF", 8), 0);
    // A picture that has alpha already is refused with a message and keeps its type, unlike
    // totruecolor, which accepts RGB in silence.
    toalpha(p.p);
    EXPECT_EQ(p.p.ptype, RGBA);
    ASSERT_EQ(h.messages.size(), 1u);
    EXPECT_EQ(h.messages[0], "Can't convert image in this format to Truecolor w/ Alpha.");

    picture c16(1, 1, RGB), c15(1, 1, RGB);
    std::memcpy(c16.p.rows[0], "\xFF\x80\x08", 3); // blue 255, green 128, red 8
    std::memcpy(c15.p.rows[0], "\xFF\x80\x08", 3);
    tohicolor16(c16.p);
    tohicolor15(c15.p);
    EXPECT_EQ(c16.p.ptype, HI16);
    // Low bits are cut off, not rounded: red 8 >> 3 = 1, green 128 >> 2 = 32, blue 255 >> 3 = 31.
    // HI15 gives green only 5 bits, so there 128 >> 3 = 16 and red starts at bit 10.
    EXPECT_EQ(c16.p.rows[0][0] | c16.p.rows[0][1] << 8, (1 << 11) | (32 << 5) | 31);
    EXPECT_EQ(c15.p.rows[0][0] | c15.p.rows[0][1] << 8, (1 << 10) | (16 << 5) | 31);

    picture g16(1, 1, GRAY16);
    h.messages.clear();
    g16.p.rows[0][1] = 0xFF;
    tohicolor16(g16.p);
    EXPECT_EQ(g16.p.ptype, HI16) << "through the high byte and true colour";
    EXPECT_EQ(g16.p.rows[0][0] | g16.p.rows[0][1] << 8, 0xFFFF);
    EXPECT_TRUE(h.messages.empty());

    picture g(2, 1, RGB);
    std::memcpy(g.p.rows[0], "\xFF\xFF\xFF\x00\x00\x00", 6);
    tograyscale(g.p);
    ASSERT_EQ(g.p.ptype, GRAY);
    // White gives 254, as shares of 0.30, 0.59 and 0.11 rounded one by one would: 76 + 150 + 28.
    // The conversions tested further down turn white into 255, so the two ways to GRAY can't stand
    // in for each other.
    EXPECT_EQ(g.p.rows[0][0], 254);
    EXPECT_EQ(g.p.rows[0][1], 0);
    EXPECT_EQ(g.p.palette[4 * 100 + 1], 100);

    picture cm(1, 1, CMAP);
    std::memcpy(cm.p.palette + 4, "\x00\x00\xFF", 3); // entry 1 pure red
    cm.p.rows[0][0] = 1;
    tograyscale(cm.p);
    EXPECT_EQ(cm.p.ptype, GRAY);
    EXPECT_EQ(cm.p.rows[0][0], 76); // 255 * 0.30 = 76.5 rounds to even
    // Entry 1 held pure red with a blue byte of 0; a 1 here shows that the gray ramp has replaced
    // the old table.
    EXPECT_EQ(cm.p.palette[4], 1);

    h.messages.clear();
    picture rgba(1, 1, RGBA);
    tograyscale(rgba.p);
    EXPECT_EQ(rgba.p.ptype, RGBA);
    ASSERT_EQ(h.messages.size(), 1u);
    EXPECT_EQ(h.messages[0], "Can't convert image in this format to Grayscale.");
}

TEST(Picture, ConversionsToTheOutputColourTypes) {
    trecordinghost h;
    thostscope scope(h);
    struct row {
        uint8_t from;
        std::vector<uint8_t> pixel;
        uint8_t to;
        std::vector<uint8_t> expect; // for BW the byte that holds the pixel
    };
    // The gray values fit weights of 0.299, 0.587 and 0.114 with one rounding at the end. The
    // RGB16 pixel 43537, 47906, 52275 gives 47097.7, so 47098 or 0xB7FA, stored low byte first;
    // its high bytes alone would give 184, or 0xB8. Going from 8 to 16 bits repeats the byte, so
    // 0x80 becomes 0x8080 and 255 would reach 65535. Alpha is 255, or 0xFFFF, where the source has
    // none.
    const row rows[] = {
        {RGB, {1, 2, 3}, GRAY, {2}}, // red 3, green 2, blue 1
        {RGB, {255, 255, 255}, GRAY, {255}},
        {RGBA, {0, 0, 255, 9}, GRAY, {76}},
        {HI16, {0x1F, 0x00}, GRAY, {29}}, // full blue
        {BW, {0xFF}, GRAY, {255}},
        {RGB, {127, 127, 127}, BW, {0x00}},
        {RGB, {128, 128, 128}, BW, {0x20}},                        // the third pixel of the byte
        {RGB16, {0xFF, 0x7F, 0xFF, 0x7F, 0xFF, 0x7F}, BW, {0x00}}, // high byte 127
        {RGB, {1, 2, 3}, GRAY16, {2, 2}},
        {GRAY, {0x80}, GRAY16, {0x80, 0x80}},
        {RGB16, {0x11, 0xAA, 0x22, 0xBB, 0x33, 0xCC}, GRAY16, {0xFA, 0xB7}}, // every bit counts
        {GRAY16, {0x34, 0x12}, GRAY, {0x12}},
        {RGB, {1, 2, 3}, RGBA, {1, 2, 3, 255}},
        {CMAP, {3}, RGBA, {5, 6, 7, 255}},
        {RGB16, {0x11, 0xAA, 0x22, 0xBB, 0x33, 0xCC}, RGBA, {0xCC, 0xBB, 0xAA, 0xFF}},
        {RGBA, {1, 2, 3, 4}, RGBA16, {3, 3, 2, 2, 1, 1, 4, 4}},
        {RGB16,
         {0x11, 0xAA, 0x22, 0xBB, 0x33, 0xCC},
         RGBA16,
         {0x11, 0xAA, 0x22, 0xBB, 0x33, 0xCC, 0xFF, 0xFF}},
        {RGBA16, {1, 2, 3, 4, 5, 6, 7, 8}, RGB16, {1, 2, 3, 4, 5, 6}},
        {GRAY16, {0x34, 0x12}, RGB16, {0x34, 0x12, 0x34, 0x12, 0x34, 0x12}},
        {HI15, {0x00, 0x7C}, RGB, {0, 0, 255}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.from) + " to " + std::to_string(r.to));
        picture p(3, 2, r.from);
        if (r.from == CMAP) std::memcpy(p.p.palette + 12, "\x05\x06\x07", 3);
        if (r.from == BW)
            p.p.rows[1][0] = r.pixel[0];
        else
            std::memcpy(p.p.rows[1] + 2 * p.p.bytesperpixel, r.pixel.data(), r.pixel.size());
        // A block from a pool holds what its last picture left: everything is written.
        picture out(3, 2, r.to);
        for (int32_t y = 0; y < 2; ++y) std::memset(out.p.rows[y], 0xEE, usedrowbytes(out.p));
        ASSERT_TRUE(convertpixels(p.p, out.p));
        // The pixel lies in column 2. In BW all three pixels of the row share byte 0, so no offset
        // applies.
        const uint8_t* got = out.p.rows[1] + (r.to == BW ? 0 : 2 * out.p.bytesperpixel);
        EXPECT_EQ(std::vector<uint8_t>(got, got + r.expect.size()), r.expect);
        if (r.to != BW && r.from != BW) {
            EXPECT_EQ(out.p.rows[0][0], 0) << "a black pixel stays black";
        }

        // The same conversion in place must give the same bytes. It comes last because it replaces
        // the source that convertpixels reads.
        topicturetype(p.p, r.to);
        ASSERT_EQ(p.p.ptype, r.to);
        const uint8_t* same = p.p.rows[1] + (r.to == BW ? 0 : 2 * p.p.bytesperpixel);
        EXPECT_EQ(std::vector<uint8_t>(same, same + r.expect.size()), r.expect);
    }
    EXPECT_TRUE(h.messages.empty());
}

TEST(Picture, BlackAndWhiteRowsArePackedFromTheTopBit) {
    picture p(10, 1, GRAY);
    const uint8_t levels[10] = {255, 0, 128, 127, 0, 0, 0, 200, 0, 130};
    std::memcpy(p.p.rows[0], levels, 10);
    picture out(10, 1, BW);
    std::memset(out.p.rows[0], 0xFF, 2); // the bits past the last pixel are cleared too
    ASSERT_TRUE(convertpixels(p.p, out.p));
    // Levels from 128 up set a bit: pixels 0, 2 and 7 give 0x80 + 0x20 + 0x01 = 0xA1, and 127
    // stays black. Pixel 9 is the second bit of the next byte, 0x40.
    EXPECT_EQ(out.p.rows[0][0], 0xA1);
    EXPECT_EQ(out.p.rows[0][1], 0x40);
}

TEST(Picture, OtherTypesAndSizesAreNotConverted) {
    picture p(3, 2, RGB), small(2, 2, GRAY), hi(3, 2, HI15);
    // The first pair differs in size, the second matches in size but asks for a type that is no
    // target. Both are refused by the return value.
    EXPECT_FALSE(convertpixels(p.p, small.p));
    EXPECT_FALSE(convertpixels(p.p, hi.p));
    for (uint8_t type : {CMAP, HI15, HI16, EMPTY}) {
        EXPECT_FALSE(convertibleto(type));
        topicturetype(p.p, type);
        // An unsupported target leaves the picture as it was, so the same record serves for each
        // type in the loop.
        EXPECT_EQ(p.p.ptype, RGB);
    }
    picture none(1, 1, RGB);
    freepicture(none.p);
    topicturetype(none.p, GRAY);
    // An empty record stays empty and gets no GRAY block.
    EXPECT_EQ(none.p.ptype, EMPTY);
}
