// The FLIC line encoders hold their bytes: checksums of what all five wrote for pairs of
// frames of every unit size, taken from the plain unit-by-unit code before any fast path,
// over rows that mix literals, runs, flicker between two values, unchanged stretches and
// gaps of every length.
#include "anim/flicencode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

using namespace orx;

namespace {

uint64_t fnv(uint64_t h, const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

uint64_t fnv(uint64_t h, int64_t v) {
    const auto u = static_cast<uint64_t>(v);
    uint8_t b[8];
    for (int i = 0; i < 8; ++i) b[i] = uint8_t(u >> (8 * i));
    return fnv(h, b, 8);
}

// Frame pictures whose rows are made stretch by stretch: each stretch, of a random length,
// is noise, one repeated unit, two units in turn, or (in the new frame) a copy of the old.
struct framepair {
    picturerec old, pic;
};

framepair makepair(uint8_t type, int32_t w, int32_t h, uint32_t seed, int mostrun) {
    std::mt19937 rng(seed);
    framepair f;
    allocpicture(f.old, w, h, type);
    allocpicture(f.pic, w, h, type);
    const int32_t n = usedrowbytes(f.pic), unit = std::max<int32_t>(1, f.pic.bytesperpixel);
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* o = f.old.rows[y];
        uint8_t* p = f.pic.rows[y];
        for (int32_t x = 0; x < n; ++x) o[x] = uint8_t(rng() % 4 == 0 ? rng() : x / 7);
        const bool samerow = rng() % 5 == 0;
        for (int32_t x = 0; x < n;) {
            const int32_t len = std::min<int32_t>(n - x, int32_t(1 + rng() % unsigned(mostrun)));
            const unsigned kind = samerow ? 3 : rng() % 4;
            uint8_t a[4], b[4];
            for (int k = 0; k < 4; ++k) a[k] = uint8_t(rng()), b[k] = uint8_t(rng());
            for (int32_t i = 0; i < len; ++i, ++x) {
                const int32_t u = i / unit, k = (x % unit);
                p[x] = kind == 0   ? uint8_t(rng())
                       : kind == 1 ? a[k]
                       : kind == 2 ? (u % 2 ? a[k] : b[k])
                                   : o[x];
            }
        }
    }
    return f;
}

uint64_t encodeall(const framepair& f) {
    flicencoder e;
    e.setup(f.pic.width, f.pic.height, f.pic.bytesperpixel);
    uint64_t h = 14695981039346656037ull;
    auto take = [&](int64_t extra) {
        h = fnv(h, e.chunkbuffer.data(), e.chunkbuffer.size());
        h = fnv(h, int64_t(e.chunkbuffer.size()));
        h = fnv(h, extra);
        h = fnv(h, e.linecount);
        e.chunkbuffer.clear();
        e.linecount = 0;
    };
    const uint8_t t = f.pic.ptype;
    const bool eight = t == CMAP || t == GRAY || t == BW;
    if (eight) {
        encodebyterun(e, f.pic);
        take(0);
        take(encodelinedelta(e, f.old, f.pic) ? 1 : 0);
        if (t != BW) { // a BW frame is never written as words
            encodeworddelta(e, f.old, f.pic);
            take(0);
        }
    } else {
        encodepixelrun(e, f.pic);
        take(0);
        if (t != RGBA) {
            encodepixeldelta(e, f.old, f.pic);
            take(0);
        }
    }
    return h;
}

struct goldencase {
    uint8_t type;
    int32_t w, h;
    int mostrun;
};

} // namespace

TEST(FlicEncodeGolden, EveryEncoderWritesTheBytesOfThePlainCode) {
    const goldencase cases[] = {
        {CMAP, 1, 1, 3},     {CMAP, 2, 3, 3},    {CMAP, 7, 5, 4},      {CMAP, 64, 9, 6},
        {CMAP, 640, 12, 40}, {CMAP, 333, 20, 9}, {CMAP, 1001, 6, 300}, {GRAY, 257, 8, 2},
        {BW, 77, 6, 5},      {HI15, 129, 7, 12}, {HI16, 2, 2, 2},      {RGB, 200, 9, 20},
        {RGB, 31, 4, 3},     {RGBA, 300, 5, 30}, {RGBA, 1, 3, 1},      {HI16, 700, 6, 500},
    };
    const uint64_t golden[] = {
        0x20f0710fb4ea9d40ull, 0xc67206bf3f766107ull, 0x1340462fb86fc7faull, 0x1c28aa99cc915c21ull,
        0xe3c65a7679bcb2f8ull, 0x2ef770faddd99935ull, 0x53c4455c2544341dull, 0xfd7bd25e40dadb26ull,
        0x46e2dde5c82cabc2ull, 0xf1ecf75a0fe94221ull, 0x03d20a5f886e9953ull, 0x53b6b2b1d9da3012ull,
        0x448969bc9c6e050aull, 0x79901d2d2a779cefull, 0xcecce5e025e92c80ull, 0x952ae2d40a478ca1ull,
    };
    std::string got;
    int wrong = 0;
    for (size_t k = 0; k < std::size(cases); ++k) {
        const goldencase& c = cases[k];
        framepair f = makepair(c.type, c.w, c.h, uint32_t(1000 + k), c.mostrun);
        const uint64_t sum = encodeall(f);
        got += "0x" + [&] {
            char s[20];
            std::snprintf(s, sizeof s, "%016llx", static_cast<unsigned long long>(sum));
            return std::string(s);
        }() + "ull, ";
        wrong += sum != golden[k];
        freepicture(f.old);
        freepicture(f.pic);
    }
    EXPECT_EQ(wrong, 0) << got;
}
