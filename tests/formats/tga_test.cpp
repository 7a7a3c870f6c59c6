/*
 * Checks the TGA writer and reader against exact bytes, mostly in memory. Pictures filled with a
 * known pattern go through the encoder, and the tests look at the resulting header, map and
 * packets or decode them again and compare rows. Other tests go the opposite way: they glue a
 * hand-made 18-byte header to chosen data and decode that, which reaches files the writer would
 * not produce. Where status lines or messages matter, a recording host is put in place before the
 * call and its lists are read afterwards. Pictures are plain records that the tests release
 * themselves with freepicture.
 */
#include "formats/tga.h"
#include "image/errors.h"
#include "image/host.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <unistd.h>
#include <vector>

using namespace orx;

namespace {

using bytes = std::vector<uint8_t>;

// The patterns steer the compressor: solid gives long runs, while noise gives mostly pixels that
// differ from their neighbours. The gradient changes every three bytes, so one-byte pixels form
// short runs and three-byte pixels differ from one to the next.
enum class fill { solid, gradient, noise };

// A picture of the type with every used byte set by the pattern (HI15 keeps bit 15 clear).
picturerec makepicture(uint8_t type, int32_t w, int32_t h, fill pattern) {
    picturerec p;
    allocpicture(p, w, h, type);
    // Seeding from the size makes a noise picture repeatable: the same width and height give the
    // same bytes on each run.
    std::mt19937 rng(w * 131 + h);
    int32_t used = usedrowbytes(p);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t i = 0; i < used; ++i) {
            uint8_t v = pattern == fill::solid      ? 77
                        : pattern == fill::gradient ? static_cast<uint8_t>(i / 3 + 5 * y)
                                                    : static_cast<uint8_t>(rng());
            // Odd bytes are the high halves of the little-endian 16-bit pixels. The reader clears
            // bit 15, so a pixel with it set would not come back equal in a round trip.
            if (type == HI15 && i % 2 == 1) v &= 0x7F;
            p.rows[y][i] = v;
        }
    // Three different formulas make a swap of two colour bytes visible; entry 10 holds 10, 245,
    // 70. The fourth byte of each entry is left as allocpicture made it, because a 24-bit map in
    // the file has no room for it.
    if (type == CMAP)
        for (int i = 0; i < 256; ++i) {
            p.palette[4 * i] = static_cast<uint8_t>(i);
            p.palette[4 * i + 1] = static_cast<uint8_t>(255 - i);
            p.palette[4 * i + 2] = static_cast<uint8_t>(i * 7);
        }
    return p;
}

bytes encode(const picturerec& p, bool compress, bool bottomup) {
    toutputmemory out;
    encodetga(out, p, compress, bottomup);
    return out.bytes();
}

// The picture passed in may already hold one from an earlier call, as several tests decode twice
// into the same record. The name is what refusal messages quote, so the default must match the
// texts expected further down.
void decode(const bytes& b, picturerec& p, const std::string& name = "t.tga") {
    tinputmemory in(b.data(), b.size());
    readtga(p, in, name);
}

// Two-byte fields are stored low byte first: a width of 40000 becomes 64, 156. The default
// descriptor 0x20 means the top row comes first, and 0 means the bottom row does. The ID length in
// byte 0 is zero here; a test that wants an ID field patches that byte itself.
bytes header(int type, int w, int h, int depth, int desc = 0x20, int maptype = 0, int first = 0,
             int length = 0, int bits = 0) {
    return {0,
            static_cast<uint8_t>(maptype),
            static_cast<uint8_t>(type),
            static_cast<uint8_t>(first),
            static_cast<uint8_t>(first >> 8),
            static_cast<uint8_t>(length),
            static_cast<uint8_t>(length >> 8),
            static_cast<uint8_t>(bits),
            0,
            0,
            0,
            0,
            static_cast<uint8_t>(w),
            static_cast<uint8_t>(w >> 8),
            static_cast<uint8_t>(h),
            static_cast<uint8_t>(h >> 8),
            static_cast<uint8_t>(depth),
            static_cast<uint8_t>(desc)};
}

// Taking the left side by value lets a chain such as header + map + pixels grow from left to
// right, in file order.
bytes operator+(bytes a, const bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Row y counts from the top of the picture. The copy stops at usedrowbytes, so whatever lies
// behind the pixels in a row cannot spoil a comparison.
bytes rowbytes(const picturerec& p, int y) {
    return bytes(p.rows[y], p.rows[y] + usedrowbytes(p));
}

} // namespace

TEST(Tga, CompressedRowsGiveTheExpectedPackets) {
    const uint8_t A[3] = {1, 2, 3}, B[3] = {9, 8, 7};
    struct row {
        std::vector<const uint8_t*> pixels;
        bytes expect;
    };
    std::vector<row> rows;
    // A count byte of 128 or more is a run of count - 127 pixels: 255 stands for 128 and 199 for
    // 72, together 200. Below 128 it is count + 1 separate pixels.
    rows.push_back({std::vector<const uint8_t*>(200, A), {255, 1, 2, 3, 199, 1, 2, 3}});
    rows.push_back({{A, A, B}, {129, 1, 2, 3, 0, 9, 8, 7}});
    rows.push_back({{A, B, B}, {0, 1, 2, 3, 129, 9, 8, 7}});
    // The two leading pixels share one raw packet (count byte 1), and the three equal ones after
    // them become a run (130). The raw packet has to stop before the run starts.
    rows.push_back({{A, B, A, A, A}, {1, 1, 2, 3, 9, 8, 7, 130, 1, 2, 3}});
    rows.push_back({{A}, {0, 1, 2, 3}});
    for (const auto& r : rows) {
        picturerec p;
        allocpicture(p, static_cast<int32_t>(r.pixels.size()), 1, RGB);
        for (size_t x = 0; x < r.pixels.size(); ++x) std::memcpy(p.rows[0] + 3 * x, r.pixels[x], 3);
        bytes got = encode(p, true, false);
        // RGB pictures carry no colour map, so packets start right after the 18 header bytes.
        EXPECT_EQ(bytes(got.begin() + 18, got.end()), r.expect) << r.pixels.size();
        freepicture(p);
    }
}

TEST(Tga, DifferentPixelsGoIntoRawPacketsOf128) {
    picturerec p;
    allocpicture(p, 300, 1, RGB);
    for (int x = 0; x < 300; ++x) {
        // The low byte alone would repeat after 256 pixels; with the high byte beside it all 300
        // pixels are different, so no run can form.
        p.rows[0][3 * x] = static_cast<uint8_t>(x);
        p.rows[0][3 * x + 1] = static_cast<uint8_t>(x >> 8);
    }
    bytes got = encode(p, true, false);
    // 300 pixels split into 128 + 128 + 44, which costs three count bytes on top of 900 pixel
    // bytes. The last count byte is 44 - 1 = 43, and each offset below adds the count bytes and
    // pixels before it.
    ASSERT_EQ(got.size(), 18u + 3 + 300 * 3);
    EXPECT_EQ(got[18], 127);
    EXPECT_EQ(got[18 + 1 + 128 * 3], 127);
    EXPECT_EQ(got[18 + 2 + 256 * 3], 43);
    // Packets never cross rows: a second row starts with a fresh packet.
    freepicture(p);
    allocpicture(p, 2, 2, GRAY);
    got = encode(p, true, false);
    // The fresh picture is all zero, so both rows hold the same value. A run carried over the row
    // end would give the single packet 131, 0 instead of two.
    EXPECT_EQ(bytes(got.begin() + 18, got.end()), (bytes{129, 0, 129, 0}));
    freepicture(p);
}

TEST(Tga, HeaderFieldsFollowTheTypeAndOptions) {
    struct row {
        uint8_t type;
        bool compress, bottomup;
        bytes expect; // the header's colour map type, image type, map length, map bits,
                      // depth, descriptor
    };
    // Compression adds 8 to the image type (1 to 9, 2 to 10, 3 to 11). The map length 256 appears
    // as 0, 1, low byte first. In the descriptor, 0x20 marks top row first and 0x08 the eight
    // alpha bits, so a top-first RGBA file has 0x28.
    const row rows[] = {
        {CMAP, false, true, {1, 1, 0, 1, 24, 8, 0x00}},
        {CMAP, true, false, {1, 9, 0, 1, 24, 8, 0x20}},
        {GRAY, true, false, {0, 11, 0, 0, 0, 8, 0x20}},
        {RGB, false, false, {0, 2, 0, 0, 0, 24, 0x20}},
        {RGBA, false, false, {0, 2, 0, 0, 0, 32, 0x28}},
        {RGBA, true, true, {0, 10, 0, 0, 0, 32, 0x08}},
        {HI15, false, false, {0, 2, 0, 0, 0, 16, 0x20}},
    };
    for (const auto& r : rows) {
        picturerec p = makepicture(r.type, 3, 2, fill::gradient);
        bytes got = encode(p, r.compress, r.bottomup);
        EXPECT_EQ((bytes{got[1], got[2], got[5], got[6], got[7], got[16], got[17]}), r.expect)
            << int(r.type);
        // Width and height differ so that exchanging the two fields would show.
        EXPECT_EQ((bytes{got[12], got[13], got[14], got[15]}), (bytes{3, 0, 2, 0}));
        freepicture(p);
    }
}

TEST(Tga, BottomUpStoresTheBottomRowFirst) {
    picturerec p = makepicture(CMAP, 5, 3, fill::gradient);
    for (bool bottomup : {false, true}) {
        // Entry 7 sits at 3 * 7 in the file but at 4 * 7 in the palette, since the fourth byte of
        // an entry is not written.
        bytes got = encode(p, false, bottomup);
        // Header, 256 entries of blue, green, red, then the rows.
        EXPECT_EQ(got[18 + 3 * 7], p.palette[4 * 7]);
        EXPECT_EQ(got[18 + 3 * 7 + 2], p.palette[4 * 7 + 2]);
        // The map takes 256 * 3 = 768 bytes and a row of five one-byte pixels takes 5. Row 0 is 0,
        // 0, 0, 1, 1 and row 2 is 10, 10, 10, 11, 11, so the two orders cannot be confused.
        bytes first(got.begin() + 18 + 768, got.begin() + 18 + 768 + 5);
        EXPECT_EQ(first, rowbytes(p, bottomup ? 2 : 0));
    }
    freepicture(p);
}

TEST(Tga, EveryReadableTypeSurvivesARoundTrip) {
    struct size {
        int32_t w, h;
        fill pattern;
    };
    // The width of 131 exceeds the 128 pixels a packet can hold, so a row there needs more than
    // one packet.
    const size sizes[] = {{1, 1, fill::solid},
                          {7, 3, fill::solid},
                          {33, 17, fill::gradient},
                          {131, 9, fill::noise},
                          {5, 4, fill::noise}};
    for (uint8_t type : {CMAP, GRAY, HI15, RGB, RGBA})
        for (const auto& s : sizes)
            for (bool compress : {false, true})
                for (bool bottomup : {false, true}) {
                    picturerec p = makepicture(type, s.w, s.h, s.pattern), q;
                    decode(encode(p, compress, bottomup), q);
                    ASSERT_EQ(q.ptype, type);
                    ASSERT_EQ(q.width, s.w);
                    ASSERT_EQ(q.height, s.h);
                    for (int y = 0; y < s.h; ++y)
                        ASSERT_EQ(rowbytes(q, y), rowbytes(p, y))
                            << int(type) << " " << s.w << " " << compress << bottomup;
                    if (type == CMAP) {
                        // All 1024 bytes are compared, including the fourth of each entry, which
                        // the file does not hold and the reader has to leave as allocpicture
                        // would.
                        EXPECT_EQ(std::memcmp(p.palette, q.palette, 1024), 0);
                    }
                    freepicture(p);
                    freepicture(q);
                }
}

TEST(Tga, OtherTypesAreWrittenAsTheNearestTgaPixel) {
    struct row {
        uint8_t type;
        bytes pixel;    // one pixel of the picture
        uint8_t reads;  // the type read back
        bytes readback; // its bytes
    };
    // 16-bit samples keep their high byte: 0x1234 becomes 0x12. A HI16 pixel has six green bits
    // and drops the lowest: 0xF81F, red and blue full, becomes 0x7C1F. RGB16 goes from red, green,
    // blue to blue, green, red, so high bytes 10, 20, 30 come back as 30, 20, 10, while alpha
    // stays last.
    const row rows[] = {
        {BW, {0x80}, GRAY, {255}},
        {GRAY16, {0x34, 0x12}, GRAY, {0x12}},
        {HI16, {0xFF, 0xFF}, HI15, {0xFF, 0x7F}},
        {HI16, {0x1F, 0xF8}, HI15, {0x1F, 0x7C}},
        {RGB16, {1, 10, 2, 20, 3, 30}, RGB, {30, 20, 10}},
        {RGBA16, {1, 10, 2, 20, 3, 30, 4, 40}, RGBA, {30, 20, 10, 40}},
    };
    for (const auto& r : rows) {
        picturerec p, q;
        allocpicture(p, 1, 1, r.type);
        std::memcpy(p.rows[0], r.pixel.data(), r.pixel.size());
        for (bool compress : {false, true}) {
            decode(encode(p, compress, false), q);
            ASSERT_EQ(q.ptype, r.reads) << int(r.type);
            EXPECT_EQ(rowbytes(q, 0), r.readback) << int(r.type);
        }
        freepicture(p);
        freepicture(q);
    }
}

TEST(Tga, WriterNamesTheFileAndReportsProgress) {
    trecordinghost host;
    thostscope scope(host);
    // The process number keeps test processes that run at the same time out of each other's
    // directory.
    auto dir = std::filesystem::temp_directory_path() / ("orx_tga_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    picturerec p = makepicture(RGB, 9, 4, fill::noise), q;
    std::string base = (dir / "frame0001.bmp").string();
    writetga(base, p, true, false);
    // The writer replaces the extension it is given, here .bmp, with .TGA in capitals; the case
    // matters on file systems that tell them apart.
    std::string file = (dir / "frame0001.TGA").string();
    ASSERT_TRUE(std::filesystem::exists(file));
    ASSERT_EQ(host.status.size(), 1u);
    EXPECT_EQ(host.status[0], "  Writing " + file + ", 100%");
    {
        // The inner block ends the stream before the directory is removed.
        tinputfilestream in(file);
        readtga(q, in, file);
    }
    for (int y = 0; y < 4; ++y) EXPECT_EQ(rowbytes(q, y), rowbytes(p, y));
    EXPECT_TRUE(host.messages.empty());
    // A file that cannot be made ends the command with the system's error.
    EXPECT_THROW(writetga((dir / "no" / "such").string(), p, false, false), fileerror);
    freepicture(p);
    freepicture(q);
    std::filesystem::remove_all(dir);
}

TEST(Tga, ReaderEdgeCases) {
    const uint8_t P[3] = {10, 20, 30}, Q[3] = {40, 50, 60};
    bytes q(Q, Q + 3), pp(P, P + 3);
    struct row {
        const char* what;
        bytes file;
        uint8_t type;
        int32_t w, h;
        std::vector<bytes> rows; // expected rows from the top
    };
    // Count bytes here may promise more than follows: 5 announces six pixels where two exist, and
    // 255 announces 128 where the picture has room for two. Missing bytes read as zero even within
    // a pixel, so grey 8 without its alpha gives 8, 8, 8, 0.
    std::vector<row> rows = {
        // A run of three spans the end of the first row of two.
        {"run across rows",
         header(10, 2, 2, 24) + bytes{130} + pp + bytes{0} + q,
         RGB,
         2,
         2,
         {pp + pp, pp + q}},
        // Rows stored bottom first.
        {"bottom first", header(3, 1, 2, 8, 0) + bytes{1, 2}, GRAY, 1, 2, {{2}, {1}}},
        // Truncated uncompressed data: the missing rows stay black.
        {"short raw",
         header(2, 2, 2, 24) + pp + q + bytes{1},
         RGB,
         2,
         2,
         {pp + q, bytes{1, 0, 0, 0, 0, 0}}},
        // A compressed file that ends inside a packet keeps what it got.
        {"short packet", header(11, 3, 2, 8) + bytes{5, 1, 2}, GRAY, 3, 2, {{1, 2, 0}, {0, 0, 0}}},
        // A packet that runs past the picture's end is cut there.
        {"overrun", header(11, 2, 1, 8) + bytes{255, 7}, GRAY, 2, 1, {{7, 7}}},
        // A 16-bit pixel: its top bit is no colour.
        {"16 bit", header(2, 1, 1, 16) + bytes{0xFF, 0xFF}, HI15, 1, 1, {{0xFF, 0x7F}}},
        // Grey and alpha bytes, as PIL writes mode LA: grey copied to the colour bytes.
        {"grey with alpha",
         header(3, 2, 1, 16) + bytes{10, 200, 20, 0},
         RGBA,
         2,
         1,
         {{10, 10, 10, 200, 20, 20, 20, 0}}},
        {"grey with alpha, bottom first",
         header(3, 1, 2, 16, 0) + bytes{1, 2, 3, 4},
         RGBA,
         1,
         2,
         {{3, 3, 3, 4}, {1, 1, 1, 2}}},
        {"compressed grey with alpha, a run across rows",
         header(11, 1, 2, 16) + bytes{129, 7, 99},
         RGBA,
         1,
         2,
         {{7, 7, 7, 99}, {7, 7, 7, 99}}},
        {"grey with alpha cut short",
         header(3, 2, 2, 16) + bytes{5, 6, 8},
         RGBA,
         2,
         2,
         {{5, 5, 5, 6, 8, 8, 8, 0}, bytes(8, 0)}},
        {"compressed grey with alpha cut inside a packet",
         header(11, 2, 1, 16) + bytes{1, 9, 9},
         RGBA,
         2,
         1,
         {{9, 9, 9, 9, 0, 0, 0, 0}}},
        // ID field skipped; a colour map in a truecolor file passed over.
        {"id and map",
         [&] {
             bytes h = header(2, 1, 1, 24, 0x20, 1, 0, 2, 24);
             // Three ID bytes and a map of two 24-bit entries, nine bytes in all, lie before the
             // pixel. The parentheses in bytes(6, 5) make six fives; braces would make the two
             // bytes 6 and 5.
             h[0] = 3;
             return h + bytes{9, 9, 9} + bytes(6, 5) + q;
         }(),
         RGB,
         1,
         1,
         {q}},
    };
    for (const auto& r : rows) {
        trecordinghost host;
        thostscope scope(host);
        picturerec p;
        decode(r.file, p);
        ASSERT_EQ(p.ptype, r.type) << r.what;
        ASSERT_EQ(p.width, r.w) << r.what;
        ASSERT_EQ(p.height, r.h) << r.what;
        for (int y = 0; y < r.h; ++y) EXPECT_EQ(rowbytes(p, y), r.rows[y]) << r.what << " " << y;
        // Files that are cut short or run over are still read without a message; the host is new
        // for each row, so nothing carries over from the one before.
        EXPECT_TRUE(host.messages.empty()) << r.what;
        freepicture(p);
    }
}

TEST(Tga, ZeroSizeMeans320By200) {
    picturerec p;
    // Both sides must be zero for this meaning; 0 x 5 is refused in the last test. The file has no
    // pixel bytes at all and still yields a picture.
    decode(header(3, 0, 0, 8), p);
    EXPECT_EQ(p.width, 320);
    EXPECT_EQ(p.height, 200);
    int32_t w = 0, h = 0;
    bytes b = header(3, 0, 0, 8);
    // The size probe gets a stream of its own, starting at the first byte.
    tinputmemory in(b.data(), b.size());
    ASSERT_TRUE(tgasize(in, w, h));
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 200);
    freepicture(p);
}

TEST(Tga, ColourMapsAreDecodedAndKeptInsideTheTable) {
    // 16-bit entries: blue 31, green 1, red 16.
    int word = 31 | (1 << 5) | (16 << 10);
    // The map holds one entry and begins at entry 3. The pixel value 3 is an index into the whole
    // table, not an offset from the map's first entry.
    bytes file = header(1, 1, 1, 8, 0x20, 1, 3, 1, 16) +
                 bytes{static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8), 3};
    picturerec p;
    decode(file, p);
    ASSERT_EQ(p.ptype, CMAP);
    // Five-bit colours are shifted up by three with the low bits left zero: 31 gives 248, 1 gives
    // 8 and 16 gives 128. Entry 3 starts at byte 12.
    EXPECT_EQ((bytes{p.palette[12], p.palette[13], p.palette[14], p.palette[15]}),
              (bytes{248, 8, 128, 0}));
    EXPECT_EQ(p.rows[0][0], 3);

    // A map from entry 254 with four 32-bit entries: the last two lie beyond the table and
    // are passed over, and the pixel after the map is still found.
    file = header(1, 1, 1, 8, 0x20, 1, 254, 4, 32) + bytes{1, 2, 3, 4, 5, 6, 7, 8} +
           bytes(8, 0xEE) + bytes{254};
    decode(file, p);
    ASSERT_EQ(p.ptype, CMAP);
    // The fourth byte of a 32-bit entry, 4 in the file, is not taken over and the palette holds 0
    // there.
    EXPECT_EQ((bytes{p.palette[4 * 254], p.palette[4 * 254 + 1], p.palette[4 * 254 + 2],
                     p.palette[4 * 254 + 3]}),
              (bytes{1, 2, 3, 0}));
    EXPECT_EQ(p.palette[4 * 255], 5);
    EXPECT_EQ(p.rows[0][0], 254);
    freepicture(p);
}

TEST(Tga, RefusedFilesGiveTheirMessageAndNoPicture) {
    struct row {
        bytes file;
        std::string message;
    };
    // The 30000 x 30000 case would need 3,600,000,000 bytes of pixels, more than a signed 32-bit
    // number holds, while its one packet covers 128 pixels. The 0 x 5 case shows that a single
    // zero side does not select the 320 x 200 default.
    const row rows[] = {
        {header(32, 1, 1, 8), "Error: t.tga is a type 32 file."},
        {header(2, 1, 1, 15), "Error: t.tga is a 15-bit file."},
        {header(2, 1, 1, 8) + bytes{99},
         "Error: t.tga is a 8-bit file of type 2; type 2 files hold 16-, 24- or 32-bit pixels."},
        {header(10, 1, 1, 8) + bytes{0, 99},
         "Error: t.tga is a 8-bit file of type 10; type 10 files hold 16-, 24- or 32-bit pixels."},
        {header(1, 1, 1, 24) + bytes{1, 2, 3},
         "Error: t.tga is a 24-bit file of type 1; type 1 files hold 8-bit pixels."},
        {header(9, 1, 1, 16) + bytes{0, 1, 2},
         "Error: t.tga is a 16-bit file of type 9; type 9 files hold 8-bit pixels."},
        {header(3, 1, 1, 24) + bytes{1, 2, 3},
         "Error: t.tga is a 24-bit file of type 3; type 3 files hold 8- or 16-bit pixels."},
        {header(11, 1, 1, 32) + bytes{0, 1, 2, 3, 4},
         "Error: t.tga is a 32-bit file of type 11; type 11 files hold 8- or 16-bit pixels."},
        {bytes{0, 0, 2, 0, 0}, "Error: t.tga is too short to be a TGA file."},
        {header(2, 40000, 2, 24),
         "Error: t.tga is 40000 x 2 pixels; pictures must be 1 to 32768 pixels on each side."},
        {header(2, 0, 5, 24),
         "Error: t.tga is 0 x 5 pixels; pictures must be 1 to 32768 pixels on each side."},
        {header(10, 30000, 30000, 32) + bytes{255, 1, 2, 3, 4},
         "Error: t.tga is too short for the 30000 x 30000 picture its header announces."},
    };
    for (const auto& r : rows) {
        trecordinghost host;
        thostscope scope(host);
        picturerec p = makepicture(GRAY, 2, 2, fill::solid); // replaced, even on refusal
        decode(r.file, p);
        EXPECT_EQ(p.ptype, EMPTY) << r.message;
        // One refusal must give exactly one message, and the new host per row keeps the counts
        // apart.
        ASSERT_EQ(host.messages.size(), 1u) << r.message;
        EXPECT_EQ(host.messages[0], r.message);
        int32_t w = 0, h = 0;
        // The probe has to turn down the same files as the reader but say nothing, so the count
        // stays at the one message from decode.
        tinputmemory in(r.file.data(), r.file.size());
        EXPECT_FALSE(tgasize(in, w, h)) << r.message;
        EXPECT_EQ(host.messages.size(), 1u) << "the probe is silent";
    }
}
