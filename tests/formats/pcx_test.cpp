/*
 * Checks the PCX coder from both ends, mostly in memory. A test either builds a file byte by byte
 * and reads it into a picture, or encodes a generated picture and then inspects the bytes or reads
 * them back. Several tests install a recording host for a scope and compare the messages and
 * progress lines it collected word for word. Pictures are allocated by the helpers, the tests or
 * the reader, and the tests release them.
 */
#include "formats/pcx.h"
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

// Takes the left side by value and appends to that copy, so header(...) + bytes{...} + trailer()
// can be chained without changing an operand.
bytes operator+(bytes a, const bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Stores the last column and row rather than the size, low byte first: a width of 300 becomes 299,
// written as 43 and 1. The first column and row stay 0, so a test that needs another origin
// patches the bytes afterwards.
bytes header(int bits, int planes, int w, int h, int bpl) {
    bytes b(128, 0);
    b[0] = 10;
    b[1] = 5;
    b[2] = 1;
    b[3] = static_cast<uint8_t>(bits);
    b[8] = static_cast<uint8_t>(w - 1);
    b[9] = static_cast<uint8_t>((w - 1) >> 8);
    b[10] = static_cast<uint8_t>(h - 1);
    b[11] = static_cast<uint8_t>((h - 1) >> 8);
    // Sixteen colours in red, green, blue order: entry 1 is 15, 20, 25, which the four-plane case
    // expects back as 25, 20, 15, 0.
    for (int i = 0; i < 48; ++i) b[16 + i] = static_cast<uint8_t>(i * 5);
    b[65] = static_cast<uint8_t>(planes);
    b[66] = static_cast<uint8_t>(bpl);
    b[67] = static_cast<uint8_t>(bpl >> 8);
    return b;
}

// The 256-colour trailer with entry i = (red i, green 255 - i, blue i / 2).
bytes trailer() {
    // The leading 12 marks the table and makes the trailer 1 + 3 * 256 = 769 bytes long.
    bytes b{12};
    for (int i = 0; i < 256; ++i) {
        b.push_back(static_cast<uint8_t>(i));
        b.push_back(static_cast<uint8_t>(255 - i));
        b.push_back(static_cast<uint8_t>(i / 2));
    }
    return b;
}

// Pattern 0 is a flat 200, a value that can only be written as runs; 1 is a ramp that steps every
// three bytes; anything else gives noise. The generator is seeded from the size, so the same
// arguments give the same picture. The caller frees it.
picturerec makepicture(uint8_t type, int32_t w, int32_t h, int pattern) {
    picturerec p;
    allocpicture(p, w, h, type);
    std::mt19937 rng(w * 7 + h);
    int32_t used = usedrowbytes(p);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t i = 0; i < used; ++i)
            p.rows[y][i] = pattern == 0   ? 200
                           : pattern == 1 ? static_cast<uint8_t>(i / 3 + 9 * y)
                                          : static_cast<uint8_t>(rng());
    // For a width of 10 the last byte holds two pixels, and the mask is 0xFF << 6 cut to 0xC0.
    if (type == BW && w % 8) // bits past the picture's width are not part of it
        for (int32_t y = 0; y < h; ++y)
            p.rows[y][used - 1] &= static_cast<uint8_t>(0xFF << (8 - w % 8));
    if (type == CMAP)
        for (int i = 0; i < 256; ++i) {
            // Colours are kept blue, green, red; the fourth byte stays as allocpicture left it.
            p.palette[4 * i] = static_cast<uint8_t>(i * 3);
            p.palette[4 * i + 1] = static_cast<uint8_t>(i);
            p.palette[4 * i + 2] = static_cast<uint8_t>(255 - i);
        }
    return p;
}

bytes encode(const picturerec& p) {
    toutputmemory out;
    encodepcx(out, p);
    return out.bytes();
}

// The name given here is the one the refusal tests expect inside the messages.
void decode(const bytes& b, picturerec& p) {
    tinputmemory in(b.data(), b.size());
    readpcx(p, in, "t.pcx");
}

bytes rowbytes(const picturerec& p, int y) {
    return bytes(p.rows[y], p.rows[y] + usedrowbytes(p));
}

bytes entry(const picturerec& p, int i) {
    return bytes(p.palette + 4 * i, p.palette + 4 * i + 4);
}

} // namespace

TEST(Pcx, WrittenLinesUseRunsOfAtMost63) {
    picturerec p;
    allocpicture(p, 100, 1, RGB);
    for (int x = 0; x < 100; ++x) {
        p.rows[0][3 * x] = 1;
        p.rows[0][3 * x + 1] = 2;
        p.rows[0][3 * x + 2] = 3;
    }
    bytes got = encode(p);
    // A run byte is 192 plus its length, so 100 equal bytes become 255 for the first 63 and 229
    // for the other 37. The planes come out red, green, blue although the picture holds blue
    // first.
    EXPECT_EQ(bytes(got.begin() + 128, got.end()),
              (bytes{255, 3, 229, 3, 255, 2, 229, 2, 255, 1, 229, 1}));
    EXPECT_EQ(got[65], 3);
    freepicture(p);

    struct row {
        bytes line;
        bytes expect;
    };
    // Bytes from 192 up look like run bytes, so even a single one needs a run of its own: 200
    // becomes 193, 200. Smaller single bytes stand alone, and 7, 7 becomes 194, 7.
    const row rows[] = {
        {{200}, {193, 200}},
        {{100}, {100}},
        {{191, 192, 7, 7}, {191, 193, 192, 194, 7}},
    };
    for (const auto& r : rows) {
        allocpicture(p, static_cast<int32_t>(r.line.size()), 1, GRAY);
        std::memcpy(p.rows[0], r.line.data(), r.line.size());
        got = encode(p);
        // Grey pictures end in the 769-byte trailer, which is cut off to leave the coded line.
        EXPECT_EQ(bytes(got.begin() + 128, got.end() - 769), r.expect);
        freepicture(p);
    }
}

TEST(Pcx, HeadersAndTrailersFollowTheType) {
    struct row {
        uint8_t type;
        int32_t w;
        bytes expect; // version, bits, planes, x max (2 bytes), bytes per line (2 bytes)
        bool trailer;
    };
    // Numbers are low byte first: at width 300, x max is 299 = 43 + 256 and a line has 300 = 44 +
    // 256 bytes. RGBA is reduced to three planes and GRAY16 to 8-bit grey, while BW keeps one bit
    // per pixel.
    const row rows[] = {
        {GRAY, 5, {5, 8, 1, 4, 0, 5, 0}, true},  {CMAP, 300, {5, 8, 1, 43, 1, 44, 1}, true},
        {RGB, 3, {5, 8, 3, 2, 0, 3, 0}, false},  {BW, 10, {2, 1, 1, 9, 0, 2, 0}, false},
        {RGBA, 3, {5, 8, 3, 2, 0, 3, 0}, false}, {GRAY16, 2, {5, 8, 1, 1, 0, 2, 0}, true},
    };
    for (const auto& r : rows) {
        picturerec p = makepicture(r.type, r.w, 2, 1);
        bytes got = encode(p);
        EXPECT_EQ(got[0], 10);
        EXPECT_EQ(got[2], 1);
        EXPECT_EQ((bytes{got[1], got[3], got[65], got[8], got[9], got[66], got[67]}), r.expect)
            << int(r.type);
        EXPECT_EQ((bytes{got[10], got[11]}), (bytes{1, 0}));
        if (r.trailer) {
            ASSERT_GE(got.size(), 128u + 769);
            size_t t = got.size() - 769;
            EXPECT_EQ(got[t], 12);
            for (int i = 0; i < 256; ++i) {
                bytes rgb(got.begin() + t + 1 + 3 * i, got.begin() + t + 4 + 3 * i);
                // The file wants red first, so palette entries are turned round; the grey types
                // get a ramp where entry i is i, i, i.
                bytes want = r.type == CMAP ? bytes{p.palette[4 * i + 2], p.palette[4 * i + 1],
                                                    p.palette[4 * i]}
                                            : bytes(3, static_cast<uint8_t>(i));
                ASSERT_EQ(rgb, want) << int(r.type) << " " << i;
            }
        }
        freepicture(p);
    }
}

// RGB comes back as RGB, but CMAP, GRAY and BW all come back as CMAP, so the expected rows and
// colours are derived from the type that was written.
TEST(Pcx, RoundTripsKeepEveryPixel) {
    struct size {
        int32_t w, h;
        int pattern;
    };
    // None of the widths is a multiple of 8, so a BW row ends in a partly used byte in each case.
    const size sizes[] = {{1, 1, 0}, {7, 3, 0}, {33, 17, 1}, {131, 9, 2}, {5, 4, 2}, {10, 2, 2}};
    for (uint8_t type : {CMAP, GRAY, RGB, BW})
        for (const auto& s : sizes) {
            picturerec p = makepicture(type, s.w, s.h, s.pattern), q;
            decode(encode(p), q);
            ASSERT_EQ(q.ptype, type == RGB ? RGB : CMAP) << int(type);
            ASSERT_EQ(q.width, s.w);
            ASSERT_EQ(q.height, s.h);
            for (int y = 0; y < s.h; ++y) {
                bytes want = rowbytes(p, y);
                if (type == BW) { // one byte per pixel, 0 or 255, through the grey ramp
                    want.clear();
                    // The leftmost pixel is the highest bit: x = 10 is bit 5 of byte 1.
                    for (int x = 0; x < s.w; ++x)
                        want.push_back((p.rows[y][x >> 3] >> (7 - (x & 7))) & 1 ? 255 : 0);
                }
                ASSERT_EQ(rowbytes(q, y), want) << int(type) << " " << s.w << " " << y;
            }
            if (type != RGB)
                for (int i = 0; i < 256; ++i) {
                    auto u = static_cast<uint8_t>(i);
                    bytes want = type == CMAP ? entry(p, i) : bytes{u, u, u, 0};
                    ASSERT_EQ(entry(q, i), want) << int(type) << " " << i;
                }
            freepicture(p);
            freepicture(q);
        }
}

TEST(Pcx, OtherTypesAreWrittenAsTruecolorOrGrey) {
    struct row {
        uint8_t type;
        bytes pixel;
        bytes readback; // one pixel read back: RGB, or the index of a CMAP
    };
    // HI15 and HI16 are low byte first: 0x00, 0xF8 is 0xF800, all red, which lands last in a
    // blue-first RGB pixel. 16-bit samples keep their high byte, so 1, 10 gives 10, and because
    // RGB16 holds red first, 10, 20, 30 reads back as 30, 20, 10.
    const row rows[] = {
        {RGBA, {1, 2, 3, 4}, {1, 2, 3}},
        {HI15, {0xFF, 0x7F}, {255, 255, 255}},
        {HI16, {0x00, 0xF8}, {0, 0, 255}},
        {HI16, {0xE0, 0x07}, {0, 255, 0}},
        {RGB16, {1, 10, 2, 20, 3, 30}, {30, 20, 10}},
        {RGBA16, {1, 10, 2, 20, 3, 30, 4, 40}, {30, 20, 10}},
        {GRAY16, {0x34, 0x12}, {0x12}},
    };
    for (const auto& r : rows) {
        picturerec p, q;
        allocpicture(p, 1, 1, r.type);
        std::memcpy(p.rows[0], r.pixel.data(), r.pixel.size());
        decode(encode(p), q);
        EXPECT_EQ(q.ptype, r.readback.size() == 3 ? RGB : CMAP) << int(r.type);
        EXPECT_EQ(rowbytes(q, 0), r.readback) << int(r.type);
        freepicture(p);
        freepicture(q);
    }
}

// Runs are decoded as one stream that ignores plane and line ends: with 2-byte lines, 1, 195, 7
// puts one 7 in the first line and two in the second. 192 has a run length of 0 and is skipped, so
// the 100 after it is an ordinary byte.
TEST(Pcx, ReaderDecodesEveryKind) {
    struct row {
        const char* what;
        bytes file;
        uint8_t type;
        int32_t w, h;
        std::vector<bytes> rows;
        std::vector<std::pair<int, bytes>> entries; // colour table entries to check
    };
    // In the four-plane case each plane adds one bit to the index, the first plane the lowest:
    // 0x80, 0x40, 0xE0, 0x20 give 1 + 4 = 5, 2 + 4 = 6 and 4 + 8 = 12. Padding such as 99 and 98
    // is dropped at the line end. Data that ends early leaves the remaining pixels 0 without a
    // message.
    const std::vector<row> rows = {
        {"1 bit, width 10",
         header(1, 1, 10, 1, 2) + bytes{0xA0, 0x40},
         CMAP,
         10,
         1,
         {{255, 0, 255, 0, 0, 0, 0, 0, 0, 255}},
         {{255, {255, 255, 255, 0}}, {0, {0, 0, 0, 0}}, {100, {100, 100, 100, 0}}}},
        {"odd width 5 stores 6",
         header(8, 1, 5, 2, 6) + bytes{1, 2, 3, 4, 5, 99, 6, 7, 8, 9, 10, 98},
         CMAP,
         5,
         2,
         {{1, 2, 3, 4, 5}, {6, 7, 8, 9, 10}},
         {{1, {0, 0, 0, 0}}}},
        {"run across lines",
         header(8, 1, 2, 2, 2) + bytes{1, 195, 7, 8},
         CMAP,
         2,
         2,
         {{1, 7}, {7, 7}},
         {}},
        {"count 0 sets no run",
         header(8, 1, 2, 1, 2) + bytes{192, 100, 3},
         CMAP,
         2,
         1,
         {{100, 3}},
         {}},
        {"palette at the end",
         header(8, 1, 2, 1, 2) + bytes{5, 6} + trailer(),
         CMAP,
         2,
         1,
         {{5, 6}},
         {{5, {2, 250, 5, 0}}, {255, {127, 0, 255, 0}}}},
        {"24 bit planes",
         header(8, 3, 2, 1, 2) + bytes{1, 2, 3, 4, 5, 6},
         RGB,
         2,
         1,
         {{5, 3, 1, 6, 4, 2}},
         {}},
        {"four planes",
         header(1, 4, 3, 1, 1) + bytes{0x80, 0x40, 193, 0xE0, 0x20},
         CMAP,
         3,
         1,
         {{5, 6, 12}},
         {{1, {25, 20, 15, 0}}, {15, {235, 230, 225, 0}}}},
        {"24-bit run spans planes and rows",
         header(8, 3, 1, 2, 1) + bytes{196, 9, 1, 2},
         RGB,
         1,
         2,
         {{9, 9, 9}, {2, 1, 9}},
         {}},
        {"ends early",
         header(8, 1, 3, 3, 3) + bytes{1, 2, 3, 4},
         CMAP,
         3,
         3,
         {{1, 2, 3}, {4, 0, 0}, {0, 0, 0}},
         {}},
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
        for (const auto& [i, e] : r.entries) EXPECT_EQ(entry(p, i), e) << r.what << " " << i;
        EXPECT_TRUE(host.messages.empty()) << r.what;
        freepicture(p);
    }
}

TEST(Pcx, RefusedFilesGiveTheirMessageAndNoPicture) {
    const std::string depth = "Error: Only 1-, 4-, 8-, and 24-bit PCX files are supported.";
    struct row {
        bytes file;
        std::string message;
    };
    const row rows[] = {
        {header(8, 4, 2, 2, 2), depth},
        {header(4, 1, 2, 2, 2), depth},
        {header(1, 3, 2, 2, 2), depth},
        {bytes(60, 0), "Error: t.pcx is too short to be a PCX file."},
        {header(8, 1, 40000, 2, 2),
         "Error: t.pcx is 40000 x 2 pixels; pictures must be 1 to 32768 pixels on each side."},
        {[] {
             // x min 1 with x max 0 gives 0 - 1 + 1 = 0 columns.
             bytes b = header(8, 1, 1, 2, 2);
             b[4] = 1; // x min past x max
             return b;
         }(),
         "Error: t.pcx is 0 x 2 pixels; pictures must be 1 to 32768 pixels on each side."},
        {header(8, 1, 3, 1, 2) + bytes{1, 2},
         "Error: t.pcx has 2 bytes per line, too few for its width of 3."},
        {header(1, 4, 17921, 31616, 0),
         "Error: t.pcx has 0 bytes per line, too few for its width of 17921."},
        {header(8, 3, 30000, 30000, 30000) + bytes{255, 1},
         "Error: t.pcx is too short for the 30000 x 30000 picture its header announces."},
    };
    for (const auto& r : rows) {
        trecordinghost host;
        thostscope scope(host);
        // p starts out holding a picture, so the EMPTY check shows that a refusal also drops what
        // was there before.
        picturerec p = makepicture(GRAY, 2, 2, 0);
        decode(r.file, p);
        EXPECT_EQ(p.ptype, EMPTY) << r.message;
        ASSERT_EQ(host.messages.size(), 1u) << r.message;
        EXPECT_EQ(host.messages[0], r.message);
        int32_t w = 0, h = 0;
        // The probe must turn down the same files from a stream of its own and add nothing to the
        // one message already recorded.
        tinputmemory in(r.file.data(), r.file.size());
        EXPECT_FALSE(pcxsize(in, w, h)) << r.message;
        EXPECT_EQ(host.messages.size(), 1u) << "the probe is silent";
    }
}

TEST(Pcx, SizeProbeReadsTheHeader) {
    bytes b = header(8, 3, 74, 48, 74);
    // header() stored 73 as x max, so the width is 73 - 10 + 1 = 64.
    b[4] = 10; // x min 10: the width counts from there
    tinputmemory in(b.data(), b.size());
    int32_t w = 0, h = 0;
    ASSERT_TRUE(pcxsize(in, w, h));
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 48);
}

TEST(Pcx, WriterUpperCasesTheNameAndReportsProgress) {
    trecordinghost host;
    thostscope scope(host);
    // The process id keeps test runs that overlap out of each other's directory.
    auto dir = std::filesystem::temp_directory_path() / ("orx_pcx_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    picturerec p = makepicture(CMAP, 9, 4, 2), q;
    // The name goes in without an extension and in lower case; its last part must come out as
    // OUT0001.PCX while the directory keeps its spelling.
    writepcx((dir / "out0001").string(), p);
    std::string file = (dir / "OUT0001.PCX").string();
    ASSERT_TRUE(std::filesystem::exists(file));
    ASSERT_EQ(host.status.size(), 1u);
    EXPECT_EQ(host.status[0], "  Saving " + file + "..., 100%");
    {
        // The block ends the stream's life before the directory is removed.
        tinputfilestream in(file);
        readpcx(q, in, file);
    }
    for (int y = 0; y < 4; ++y) EXPECT_EQ(rowbytes(q, y), rowbytes(p, y));
    // 256 entries of 4 bytes, the fourth byte of each included.
    EXPECT_EQ(std::memcmp(p.palette, q.palette, 1024), 0);
    EXPECT_TRUE(host.messages.empty());
    EXPECT_THROW(writepcx((dir / "no" / "such").string(), p), fileerror);
    freepicture(p);
    freepicture(q);
    std::filesystem::remove_all(dir);
}
