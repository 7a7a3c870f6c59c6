// The line encoders byte for byte on rows made to hit their packet rules: merges of short
// runs and gaps, pieces of 127, long skips, restarts and skipped rows.
#include "anim/flicencode.h"
#include "support/pictures.h"

#include <gtest/gtest.h>

#include <vector>

using namespace orx;

namespace {

using bytes = std::vector<uint8_t>;

// A picture of the given rows (all of the same length in bytes).
picturerec rowspicture(uint8_t type, const std::vector<bytes>& rows) {
    const int32_t bpp = typebytesperpixel(type);
    const auto w = static_cast<int32_t>(rows[0].size()) / bpp;
    return orxtest::makepicture(type, w, static_cast<int32_t>(rows.size()),
                                [&](int32_t x, int32_t y, int i) { return rows[y][x * bpp + i]; });
}

struct encoded {
    bytes data;
    int32_t linecount = 0;
};

enum class which { byterun, pixelrun, linedelta, worddelta, pixeldelta };

encoded encode(which k, uint8_t type, const std::vector<bytes>& now,
               const std::vector<bytes>& before = {}) {
    picturerec pic = rowspicture(type, now);
    picturerec old = before.empty() ? picturerec{} : rowspicture(type, before);
    flicencoder e;
    e.setup(pic.width, pic.height, std::max(pic.bytesperpixel, 1));
    switch (k) {
    case which::byterun:
        encodebyterun(e, pic);
        break;
    case which::pixelrun:
        encodepixelrun(e, pic);
        break;
    case which::linedelta:
        EXPECT_TRUE(encodelinedelta(e, old, pic));
        break;
    case which::worddelta:
        encodeworddelta(e, old, pic);
        break;
    case which::pixeldelta:
        encodepixeldelta(e, old, pic);
        break;
    }
    freepicture(pic);
    freepicture(old);
    return {e.chunkbuffer, e.linecount};
}

bytes cat(std::initializer_list<bytes> parts) {
    bytes r;
    for (const bytes& p : parts) r.insert(r.end(), p.begin(), p.end());
    return r;
}

bytes count(size_t n, uint8_t v) {
    return bytes(n, v);
}

// n bytes with no two neighbours equal, starting at from.
bytes ramp(size_t n, int from = 0) {
    bytes r(n);
    for (size_t i = 0; i < n; ++i) r[i] = static_cast<uint8_t>(from + i);
    return r;
}

bytes slice(const bytes& b, size_t from, size_t n) {
    return bytes(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(from + n));
}

} // namespace

TEST(FlicEncode, ByteRunRows) {
    const bytes noise = ramp(256);
    struct row {
        bytes in, out;
    } cases[] = {
        // a run of three, then a literal of one
        {{5, 5, 5, 7}, {2, 3, 5, 0xFF, 7}},
        // long runs are cut into pieces of 127
        {count(300, 9), {3, 127, 9, 127, 9, 46, 9}},
        // a run of two between literals joins them
        {{1, 2, 3, 3, 4}, {1, 0xFB, 1, 2, 3, 3, 4}},
        // 256 bytes without equal neighbours stay within the row limit
        {noise, cat({{3, 0x81},
                     slice(noise, 0, 127),
                     {0x81},
                     slice(noise, 127, 127),
                     {0xFE},
                     slice(noise, 254, 2)})},
        // one byte
        {{42}, {1, 0xFF, 42}},
        // a pair at the start of a row is taken as a literal with what follows
        {{7, 7, 1, 2}, {1, 0xFC, 7, 7, 1, 2}},
    };
    for (const row& c : cases)
        EXPECT_EQ(encode(which::byterun, CMAP, {c.in}).data, c.out) << c.in.size() << " bytes";
}

TEST(FlicEncode, ByteRunRowsOfTooManyPacketsBecomeOneLiteral) {
    // 300 runs of three are 300 packets: the row starts again as literals of 127.
    bytes in;
    for (int i = 0; i < 300; ++i) in.insert(in.end(), 3, static_cast<uint8_t>(i % 2));
    const bytes out = encode(which::byterun, CMAP, {in}).data;
    ASSERT_EQ(out.size(), 1 + 8 + in.size());
    EXPECT_EQ(out[0], 8); // 7 x 127 + 11
    EXPECT_EQ(out[1], 0x81);
    EXPECT_EQ(out[1 + 7 * 128], static_cast<uint8_t>(-11));
}

TEST(FlicEncode, PixelRunKeepsShortRunsApartUnlessTheyEndARowOfWords) {
    const bytes a3{1, 1, 1}, b3{2, 2, 2}, c3{3, 3, 3}, d3{4, 4, 4};
    // 1 2 3 3 4 in 3-byte pixels: literal of two, run of two, literal of one
    EXPECT_EQ(encode(which::pixelrun, RGB, {cat({a3, b3, c3, c3, d3})}).data,
              cat({{3, 0xFE}, a3, b3, {2}, c3, {0xFF}, d3}));
    // a b c c: the run of two at the row's end joins the literal in 2-byte pixels only
    const bytes a2{1, 0}, b2{2, 0}, c2{3, 0};
    EXPECT_EQ(encode(which::pixelrun, HI16, {cat({a2, b2, c2, c2})}).data,
              cat({{1, 0xFC}, a2, b2, c2, c2}));
    EXPECT_EQ(encode(which::pixelrun, RGB, {cat({a3, b3, c3, c3})}).data,
              cat({{2, 0xFE}, a3, b3, {2}, c3}));
    // a run of 4-byte pixels
    const bytes p4{9, 8, 7, 255};
    EXPECT_EQ(encode(which::pixelrun, RGBA, {cat({p4, p4, p4})}).data, cat({{1, 3}, p4}));
}

TEST(FlicEncode, LineDeltaPackets) {
    const bytes old = ramp(320);
    struct row {
        const char* what;
        bytes now, out;
    } cases[] = {
        {"one byte far along: a skip packet carries byte 255",
         [&] {
             bytes b = old;
             b[300] = 0;
             return b;
         }(),
         cat({{0, 0, 1, 0, 2, 255, 1, old[255], 44, 1, 0}})},
        {"a gap of two between changed bytes is copied",
         [&] {
             bytes b = old;
             b[10] = 0;
             b[13] = 0;
             return b;
         }(),
         cat({{0, 0, 1, 0, 1, 10, 4, 0}, slice(old, 11, 2), {0}})},
        {"a gap of three keeps two packets",
         [&] {
             bytes b = old;
             b[10] = 0;
             b[14] = 0;
             return b;
         }(),
         {0, 0, 1, 0, 2, 10, 1, 0, 3, 1, 0}},
        {"a run that ends its stretch does not take in the byte before it",
         [&] {
             bytes b = old;
             for (int i = 20; i < 30; ++i) b[i] = 5;
             return b;
         }(),
         {0, 0, 1, 0, 2, 20, 1, 5, 0, static_cast<uint8_t>(-9), 5}},
        {"inside a stretch it does",
         [&] {
             bytes b = old;
             for (int i = 20; i < 30; ++i) b[i] = 5;
             b[30] = 6;
             return b;
         }(),
         {0, 0, 1, 0, 2, 20, static_cast<uint8_t>(-10), 5, 0, 1, 6}},
        {"a run of two after a changed byte, two apart, joins it",
         [&] {
             bytes b = old;
             b[10] = 0;
             b[12] = b[13] = 7;
             return b;
         }(),
         cat({{0, 0, 1, 0, 1, 10, 4, 0, old[11], 7, 7}})},
    };
    for (const row& c : cases)
        EXPECT_EQ(encode(which::linedelta, CMAP, {c.now}, {old}).data, c.out) << c.what;
}

TEST(FlicEncode, LineDeltaFramesNameTheirFirstRowAndRowCount) {
    std::vector<bytes> before(16, ramp(8)), after = before;
    for (int y = 10; y <= 12; ++y) after[y][3] = 0;
    EXPECT_EQ(encode(which::linedelta, CMAP, after, before).data,
              cat({{10, 0, 3, 0}, {1, 3, 1, 0}, {1, 3, 1, 0}, {1, 3, 1, 0}}));
    // Rows between changed rows are encoded with no packets.
    after = before;
    after[2][0] = 99;
    after[4][7] = 0;
    EXPECT_EQ(encode(which::linedelta, CMAP, after, before).data,
              cat({{2, 0, 3, 0}, {1, 0, 1, 99}, {0}, {1, 7, 1, 0}}));
    // An unchanged frame still says something: the last row, once, with no packets.
    EXPECT_EQ(encode(which::linedelta, CMAP, before, before).data, bytes({15, 0, 1, 0, 0}));
}

TEST(FlicEncode, WordDeltaPackets) {
    // 400 unchanged words in front of a change: three skip packets of 127 words plus a copied
    // word each, then the change 16 words further on.
    bytes old = ramp(1000), now = old;
    now[800] = 0;
    now[801] = 0;
    const encoded e = encode(which::worddelta, CMAP, {now}, {old});
    EXPECT_EQ(e.linecount, 1);
    EXPECT_EQ(e.data, cat({{4, 0},
                           {254, 1},
                           slice(old, 254, 2),
                           {254, 1},
                           slice(old, 510, 2),
                           {254, 1},
                           slice(old, 766, 2),
                           {32, 1, 0, 0}}));

    // A run of equal words is one word and a negative count; its first word stays a literal.
    now = old;
    for (int i = 10; i < 20; ++i) now[i] = 3;
    EXPECT_EQ(encode(which::worddelta, CMAP, {now}, {old}).data,
              bytes({2, 0, 10, 1, 3, 3, 0, static_cast<uint8_t>(-4), 3, 3}));

    // Odd widths: the last byte is never part of a delta.
    old = ramp(321);
    now = old;
    now[320] = 0;
    EXPECT_TRUE(encode(which::worddelta, CMAP, {now}, {old}).data.empty());
    now[319] = 0;
    EXPECT_EQ(encode(which::worddelta, CMAP, {now}, {old}).data,
              bytes({2, 0, 254, 1, old[254], old[255], 62, 1, old[318], 0}));
}

TEST(FlicEncode, WordDeltaSkipsUnchangedRows) {
    std::vector<bytes> before(10, ramp(6)), after = before;
    after[5][2] = 0;
    const encoded e = encode(which::worddelta, CMAP, after, before);
    EXPECT_EQ(e.linecount, 1);
    EXPECT_EQ(e.data, bytes({0xFB, 0xFF, 1, 0, 2, 1, 0, 3}));
    // No change at all: no data.
    EXPECT_TRUE(encode(which::worddelta, CMAP, before, before).data.empty());
}

TEST(FlicEncode, LongRowSkipsAreCutToOneThousandRows) {
    std::vector<bytes> before(2600, bytes{1, 2}), after = before;
    after[2500][0] = 0;
    const encoded e = encode(which::pixeldelta, HI16, after, before);
    EXPECT_EQ(e.linecount, 1);
    // -1000, -1000, -500, then the row
    EXPECT_EQ(e.data, bytes({0x18, 0xFC, 0x18, 0xFC, 0x0C, 0xFE, 1, 0, 0, 1, 0, 2}));
}

TEST(FlicEncode, PixelDeltaCountsInPixels) {
    const bytes p{1, 2, 3}, q{4, 5, 6}, r{7, 8, 9};
    bytes old;
    for (int i = 0; i < 300; ++i) old.insert(old.end(), p.begin(), p.end());
    bytes now = old;
    // pixel 280 changed: one skip packet of 255 pixels carrying pixel 255, then 24 more
    std::copy(q.begin(), q.end(), now.begin() + 3 * 280);
    EXPECT_EQ(encode(which::pixeldelta, RGB, {now}, {old}).data,
              cat({{2, 0}, {255, 1}, p, {24, 1}, q}));
    // a gap of one pixel joins two literals; a run of two keeps its own packet after a gap
    now = old;
    std::copy(q.begin(), q.end(), now.begin() + 3);
    std::copy(r.begin(), r.end(), now.begin() + 9);
    std::copy(q.begin(), q.end(), now.begin() + 12);
    EXPECT_EQ(encode(which::pixeldelta, RGB, {now}, {old}).data, cat({{1, 0}, {1, 4}, q, p, r, q}));
    std::copy(r.begin(), r.end(), now.begin() + 12);
    EXPECT_EQ(encode(which::pixeldelta, RGB, {now}, {old}).data,
              cat({{2, 0}, {1, 1}, q, {1, static_cast<uint8_t>(-2)}, r}));
}
