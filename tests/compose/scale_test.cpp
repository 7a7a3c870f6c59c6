/*
 * Exercises picture scaling through smoothscale, smoothscalepart, fastscale and resamplerow. The
 * picture tests build a small picture, scale it in place, read pixels back and free it;
 * hand-worked tables supply the expected values where the weighting matters. A recording host,
 * active while its scope object lives, collects the status lines and error messages that some
 * tests compare. The last test checks the area scaling byte for byte against a sample-by-sample
 * reference, which itself calls resamplerow and so rests on the table test of that function. The
 * choice of vector target is global state, so the tests that change it set it back to 0 at the
 * end.
 */
#include "compose/scale.h"
#include "image/host.h"
#include "support/pictures.h"

#include <gtest/gtest.h>

#include <hwy/targets.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

using namespace orx;
using orxtest::makepicture;
using orxtest::pixel;
using orxtest::solid;

namespace {

// A pure function of position and channel, so a test can recompute any source sample after the
// picture has been scaled in place. The x * y term keeps neighbouring rows from being mere shifted
// copies of each other.
uint8_t noise(int32_t x, int32_t y, int i) {
    return static_cast<uint8_t>((x * 37 + y * 101 + i * 59 + x * y * 13) % 256);
}

} // namespace

TEST(Scale, HalvingTakesTheIntegerPathOnlyForExactHalves) {
    trecordinghost h;
    thostscope scope(h);
    // Channel values 10, 11, 12, 13 in the four pixels of a block average to 46 div 4.
    picturerec block = makepicture(
        RGB, 2, 2, [](int32_t x, int32_t y, int) { return static_cast<uint8_t>(10 + x + 2 * y); });
    // 46 / 4 is 11.5, and the integer path truncates it to 11. The area path rounds a half to the
    // even value and would give 12, so this block tells the two paths apart.
    smoothscale(block, 1, 1);
    EXPECT_EQ(pixel(block, 0, 0), (std::vector<uint8_t>{11, 11, 11}));
    freepicture(block);

    // Every vector form, with a row of 50 pixels that is not a whole number of vectors.
    for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
        // Restricts Highway's dynamic dispatch to this one target, so the same assertions run
        // against each vector form the build and the processor both offer.
        hwy::SetSupportedTargetsForTest(target);
        picturerec src = makepicture(RGB, 101, 100, noise); // the odd last column is not used
        smoothscale(src, 50, 50);
        ASSERT_EQ(src.width, 50);
        ASSERT_EQ(src.height, 50);
        for (int32_t y = 0; y < 50; ++y)
            for (int32_t x = 0; x < 50; ++x)
                for (int i = 0; i < 3; ++i) {
                    // The expected value is the truncated mean of the 2 x 2 block at (2x, 2y). For
                    // x = 49 the block covers columns 98 and 99, which is why column 100 of the
                    // source never counts.
                    int sum = noise(2 * x, 2 * y, i) + noise(2 * x + 1, 2 * y, i) +
                              noise(2 * x, 2 * y + 1, i) + noise(2 * x + 1, 2 * y + 1, i);
                    ASSERT_EQ(pixel(src, x, y)[i], sum / 4)
                        << hwy::TargetName(target) << " " << x << "," << y;
                }
        freepicture(src);
    }
    // Zero lifts the restriction, so dispatch goes back to the detected targets for the tests that
    // follow.
    hwy::SetSupportedTargetsForTest(0);
    // The halving reports no progress, while the area path does. The status list therefore shows
    // which path ran: empty here, one line after the 51 column case below.
    EXPECT_TRUE(h.status.empty());

    // 51 is one column more than half of 100, so this must go through the area path even though
    // the height is halved exactly.
    picturerec other = makepicture(RGB, 100, 100, noise);
    smoothscale(other, 51, 50);
    EXPECT_EQ(other.width, 51);
    EXPECT_EQ(h.status, (std::vector<std::string>{"  Rescaling, 100%"}));
    freepicture(other);
}

TEST(Scale, ResampleRowWeighsSpansByTheirCover) {
    struct row {
        std::vector<float> in;
        int32_t a;
        std::vector<float> out;
    };
    // The horizontal pass lags by one pixel: the first sample is used twice and the last may not
    // be reached. {3, 6, 9} to one column gives (3 + 3 + 6) / 3 = 4, not the plain mean 6. The
    // vertical pass has no such lag, so the two tables can't be swapped.
    const row rows[] = {
        {{10, 20, 30, 50}, 2, {10, 25}}, // s0 and (s1 + s2) / 2
        {{1, 2, 3}, 3, {1, 2, 3}},
        {{7}, 3, {7, 7, 7}},
        // Enlarging: whole columns take the value at their left edge, the row running
        // from the previous pixel to the current one over each span.
        {{0, 100}, 4, {0, 0, 0, 50}},
        {{3, 6, 9}, 1, {4}},
        {{200, 200, 200, 200, 200, 200, 200}, 3, {200, 200, 200}},
    };
    for (const auto& r : rows) {
        auto got = resamplerow(r.in, r.a);
        ASSERT_EQ(got.size(), r.out.size());
        // A tolerance is needed because the weights are floats, and a step such as 1/3 has no
        // exact value.
        for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], r.out[i], 1e-4) << i;
    }
    // A width of 0 or one past maxpictureside yields an empty row instead of samples.
    EXPECT_TRUE(resamplerow({1, 2}, 0).empty());
    EXPECT_TRUE(resamplerow({1, 2}, maxpictureside + 1).empty());
}

TEST(Scale, VerticalPassBlendsRowsByCover) {
    struct row {
        uint8_t type;
        int32_t h, b;
        std::vector<int> in, out; // one sample per row, one column
    };
    // Each output row runs from the current source row towards the next. For 10, 50 to four rows,
    // each covers half a source row: 10, then (10 + 50) / 2 = 30, then 50 twice, as the last row
    // has nothing below it to blend with. Shrinking 10, 20, 30, 50 to two gives the means 15 and
    // 40.
    const row rows[] = {
        {GRAY, 2, 4, {10, 50}, {10, 30, 50, 50}},
        {GRAY16, 2, 4, {1000, 50000}, {1000, 25500, 50000, 50000}},
        {GRAY, 4, 2, {10, 20, 30, 50}, {15, 40}},
        {GRAY, 1, 3, {77}, {77, 77, 77}}, // one row high: nothing below it is read
    };
    for (const auto& r : rows) {
        // A width of 1 on both sides keeps the horizontal pass from changing any value. 16-bit
        // samples are stored low byte first, so channel index 0 gets the low byte and 1 the high
        // byte, and the check below joins them the same way.
        picturerec p = makepicture(r.type, 1, r.h, [&](int32_t, int32_t y, int i) {
            return static_cast<uint8_t>(i == 0 ? r.in[y] & 255 : r.in[y] >> 8);
        });
        smoothscale(p, 1, r.b);
        ASSERT_EQ(p.height, r.b);
        ASSERT_EQ(p.ptype, r.type);
        for (int32_t y = 0; y < r.b; ++y) {
            auto px = pixel(p, 0, y);
            int v = px.size() == 2 ? px[0] | (px[1] << 8) : px[0];
            EXPECT_EQ(v, r.out[y]) << "row " << y;
        }
        freepicture(p);
    }
}

TEST(Scale, AreaScalingKeepsSolidPicturesSolid) {
    struct row {
        uint8_t type;
        std::vector<uint8_t> bytes;
    };
    // Each entry is one pixel in memory order. The values at full scale would show a sum that
    // rounds short of the top or wraps past it, and the half-transparent ones must survive being
    // multiplied by alpha and divided by it again.
    const row types[] = {
        {RGB, {10, 200, 255}},
        {GRAY, {255}},
        {GRAY16, {0x31, 0xD4}},
        {RGBA, {10, 200, 255, 255}},
        {RGBA, {100, 150, 200, 128}},
        {RGB16, {1, 2, 3, 4, 0xFF, 0xFF}},
        {RGBA16, {1, 2, 3, 4, 5, 6, 0x00, 0x80}},
    };
    // Each entry is from width, from height, to width, to height. They cover uneven ratios,
    // enlarging, collapse to one pixel, sources of a single row or column, and a long row in which
    // float errors have room to add up.
    const int32_t sizes[][4] = {{37, 23, 11, 5}, {7, 5, 64, 80}, {20, 20, 1, 1},    {1, 1, 9, 4},
                                {5, 1, 3, 1},    {1, 6, 1, 4},   {1920, 2, 1280, 1}};
    for (const auto& t : types)
        for (const auto& s : sizes) {
            picturerec p = solid(t.type, s[0], s[1], t.bytes);
            smoothscale(p, s[2], s[3]);
            ASSERT_EQ(p.width, s[2]);
            ASSERT_EQ(p.height, s[3]);
            ASSERT_EQ(p.ptype, t.type);
            for (int32_t y = 0; y < p.height; ++y)
                for (int32_t x = 0; x < p.width; ++x)
                    ASSERT_EQ(pixel(p, x, y), t.bytes)
                        << int(t.type) << " " << s[0] << "x" << s[1] << " at " << x << "," << y;
            freepicture(p);
        }
}

TEST(Scale, AlphaPicturesGetNoDarkFringes) {
    // Opaque red on the left, transparent black on the right.
    picturerec p = makepicture(RGBA, 8, 3, [](int32_t x, int32_t, int i) {
        // Bytes run blue, green, red, alpha, so indices 2 and 3 make opaque red.
        return static_cast<uint8_t>(x < 4 && (i == 2 || i == 3) ? 255 : 0);
    });
    smoothscale(p, 3, 2);
    bool partial = false;
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 3; ++x) {
            auto px = pixel(p, x, y);
            // A fully transparent pixel has no visible colour, so only pixels with some alpha are
            // held to pure red.
            if (px[3] == 0) continue;
            partial |= px[3] < 255;
            // Averaging the colour without alpha would mix in the black of the transparent side
            // and give a red below 255. Weighting by alpha and dividing it out again keeps 255,
            // and only alpha drops at the edge.
            EXPECT_EQ(px[2], 255) << x;
            EXPECT_EQ(px[1], 0) << x;
            EXPECT_EQ(px[0], 0) << x;
        }
    EXPECT_TRUE(partial); // the middle column straddles the edge
    freepicture(p);
}

TEST(Scale, FastScalePicksColumnsAndRowsWithTheFixedStep) {
    struct row {
        int32_t from, to;
        std::vector<int> first; // source index of the first output indices
    };
    // Halving picks 0, 1, 3, 5 and so on, where a plain c * from / to would give 0, 2, 4, 6.
    // Replacing the step with that formula would change which pixels are picked.
    const row rows[] = {
        {100, 200, {0, 0, 1, 1, 2, 2, 3, 3}},
        {100, 50, {0, 1, 3, 5, 7, 9, 11, 13}},
        {3, 7, {0, 0, 0, 1, 1, 2, 2}},
        {7, 1, {0}},
    };
    for (const auto& r : rows) {
        // Each sample holds its own column or row number, so the output shows directly which
        // source index was read. That works because no source side exceeds 100, which fits in a
        // byte.
        picturerec wide = makepicture(GRAY, r.from, 2, [](int32_t x, int32_t, int) { return x; });
        picturerec tall = makepicture(GRAY16, 2, r.from, [](int32_t, int32_t y, int i) {
            return static_cast<uint8_t>(i == 0 ? y : 0);
        });
        fastscale(wide, r.to, 2);
        fastscale(tall, 2, r.to);
        ASSERT_EQ(wide.width, r.to);
        ASSERT_EQ(tall.height, r.to);
        for (size_t i = 0; i < r.first.size(); ++i) {
            EXPECT_EQ(wide.rows[1][i], r.first[i]) << r.from << "->" << r.to << " col " << i;
            EXPECT_EQ(pixel(tall, 1, int32_t(i))[0], r.first[i]) << "row " << i;
        }
        freepicture(wide);
        freepicture(tall);
    }
    // The last column of a halving is 2c - 1.
    picturerec p = makepicture(GRAY, 100, 1, [](int32_t x, int32_t, int) { return x; });
    fastscale(p, 50, 1);
    EXPECT_EQ(p.rows[0][49], 97);
    freepicture(p);
}

TEST(Scale, FastScaleCopiesWholePixelsOfEveryType) {
    trecordinghost h;
    thostscope scope(h);
    for (uint8_t type : {CMAP, GRAY, HI15, HI16, RGB, RGBA, RGB16, RGBA16, GRAY16}) {
        picturerec p = makepicture(type, 4, 3, noise);
        if (type == CMAP)
            for (int i = 0; i < 1024; ++i) p.palette[i] = static_cast<uint8_t>(i * 7);
        // fastscale replaces the contents of p, so an identical second picture is kept as the
        // source to compare with.
        picturerec q = makepicture(type, 4, 3, noise);
        fastscale(p, 8, 6);
        ASSERT_EQ(p.ptype, type);
        // Doubling both sides repeats each source pixel in a 2 x 2 block, hence the division of
        // both coordinates by 2.
        for (int32_t y = 0; y < 6; ++y)
            for (int32_t x = 0; x < 8; ++x) ASSERT_EQ(pixel(p, x, y), pixel(q, x / 2, y / 2));
        if (type == CMAP) {
            for (int i = 0; i < 1024; ++i) ASSERT_EQ(p.palette[i], static_cast<uint8_t>(i * 7));
        }
        freepicture(p);
        freepicture(q);
    }
    EXPECT_EQ(h.status.back(), "  Scaling, 100%");

    picturerec bw;
    allocpicture(bw, 8, 1, BW);
    // The leftmost pixel is the highest bit. Doubling each bit turns 1010 into 1100 1100 (0xCC)
    // and 0101 into 0011 0011 (0x33).
    bw.rows[0][0] = 0xA5; // 1010 0101
    fastscale(bw, 16, 1);
    EXPECT_EQ(bw.rows[0][0], 0xCC);
    EXPECT_EQ(bw.rows[0][1], 0x33);
    freepicture(bw);
}

TEST(Scale, OwnSizeAndEmptySidesLeaveThePictureAlone) {
    using op = void (*)(picturerec&, int32_t, int32_t);
    for (op f : {op(smoothscale), op(fastscale)})
        for (uint8_t type : {BW, CMAP, GRAY, HI15, HI16, RGB, RGBA, RGB16, RGBA16, GRAY16})
            for (auto [a, b] : {std::pair{6, 4}, {0, 0}, {-1, -7}, {6, 0}, {0, 4}}) {
                picturerec p = makepicture(type, 6, 4, noise);
                // An unchanged block pointer afterwards shows that the picture was not rebuilt,
                // which equal dimensions alone would not prove.
                uint8_t* block = p.hdib;
                f(p, a, b);
                EXPECT_EQ(p.width, 6);
                EXPECT_EQ(p.height, 4);
                if (f == op(smoothscale) && type == CMAP) {
                    // The palette is expanded first, whatever the size.
                    EXPECT_EQ(p.ptype, RGB);
                } else {
                    EXPECT_EQ(p.hdib, block);
                    EXPECT_EQ(p.ptype, type);
                }
                freepicture(p);
            }
    // A side of 0 or less keeps that side only.
    for (op f : {op(smoothscale), op(fastscale)}) {
        picturerec p = makepicture(GRAY, 8, 6, noise);
        f(p, 3, 0);
        EXPECT_EQ(p.width, 3);
        EXPECT_EQ(p.height, 6);
        // Starts from the 3 x 6 result of the call before, so the width kept here is 3 and not the
        // original 8.
        f(p, -2, 2);
        EXPECT_EQ(p.width, 3);
        EXPECT_EQ(p.height, 2);
        freepicture(p);
    }
}

TEST(Scale, SizesBeyondTheLimitAreRefusedUnchanged) {
    trecordinghost h;
    thostscope scope(h);
    using op = void (*)(picturerec&, int32_t, int32_t);
    struct row {
        int32_t a, b;
        std::string message;
    };
    // One side over the limit is enough for a refusal. The last row shows that a side of 0 is
    // replaced by the present 5 before the size is checked, so the message names the size that
    // would really have resulted.
    const row rows[] = {
        {100000, 100000,
         "Error: Scaled picture would be 100000 x 100000 pixels; the limit is 32768 x 32768."},
        {32769, 10,
         "Error: Scaled picture would be 32769 x 10 pixels; the limit is 32768 x 32768."},
        {0, 2147483647,
         "Error: Scaled picture would be 5 x 2147483647 pixels; the limit is 32768 x 32768."},
    };
    for (op f : {op(smoothscale), op(fastscale)})
        for (const auto& r : rows) {
            // Emptied before each call so the comparison below proves that exactly one message was
            // sent.
            h.messages.clear();
            picturerec p = makepicture(RGB, 5, 5, noise);
            uint8_t* block = p.hdib;
            f(p, r.a, r.b);
            EXPECT_EQ(p.hdib, block);
            EXPECT_EQ(p.width, 5);
            EXPECT_EQ(h.messages, (std::vector<std::string>{r.message}));
            freepicture(p);
        }
    picturerec p = makepicture(GRAY, 1, 1, noise);
    smoothscale(p, maxpictureside, 1); // the limit itself is allowed
    EXPECT_EQ(p.width, maxpictureside);
    freepicture(p);
}

TEST(Scale, ColourMappedAndPackedPicturesAreScaledAsTrueColour) {
    // Columns hold indices 1, 1, 2, 2. Output column 1 averages source columns 1 and 2, giving (10
    // + 40) / 2 = 25 for the first byte. Averaging the indices themselves would give no meaningful
    // colour. The height of 3 keeps this off the halving path.
    picturerec cmap =
        makepicture(CMAP, 4, 4, [](int32_t x, int32_t, int) { return x < 2 ? 1 : 2; });
    cmap.palette[4] = 10, cmap.palette[5] = 20, cmap.palette[6] = 30;  // entry 1
    cmap.palette[8] = 40, cmap.palette[9] = 50, cmap.palette[10] = 60; // entry 2
    smoothscale(cmap, 2, 3);
    ASSERT_EQ(cmap.ptype, RGB);
    EXPECT_EQ(pixel(cmap, 0, 1), (std::vector<uint8_t>{10, 20, 30}));
    EXPECT_EQ(pixel(cmap, 1, 1), (std::vector<uint8_t>{25, 35, 45}));
    freepicture(cmap);

    // Pure red in a 16-bit word stays pure red.
    picturerec hi = solid(HI16, 6, 6, {0x00, 0xF8});
    smoothscale(hi, 4, 4);
    ASSERT_EQ(hi.ptype, RGB);
    EXPECT_EQ(pixel(hi, 3, 3), (std::vector<uint8_t>{0, 0, 255}));
    freepicture(hi);

    picturerec bw;
    allocpicture(bw, 8, 2, BW);
    bw.rows[0][0] = bw.rows[1][0] = 0xFF;
    smoothscale(bw, 3, 1);
    ASSERT_EQ(bw.ptype, RGB);
    EXPECT_EQ(pixel(bw, 2, 0), (std::vector<uint8_t>{255, 255, 255}));
    freepicture(bw);
}

namespace {

// The area scaling one sample at a time, as the plain code did it: rows of singles
// (alpha pictures premultiplied), each channel resampled on its own by resamplerow, the
// rows blended by cover, each sample rounded. Everything outside `part` stays zero.
std::vector<uint8_t> plainareascale(const picturerec& p, int32_t a, int32_t b,
                                    const scalewindow& part) {
    const int32_t w = p.width, h = p.height;
    const bool words = p.ptype == GRAY16 || p.ptype == RGB16 || p.ptype == RGBA16;
    const int nc = p.bytesperpixel / (words ? 2 : 1);
    // In the types with alpha, it is channel 3, after the three colours; the premultiplying and
    // the division below rely on that.
    const bool alpha = p.ptype == RGBA || p.ptype == RGBA16;
    const float top = words ? 65535.0f : 255.0f;
    // The test compares exact bytes, so the order and form of the float operations matter.
    // Dividing by top instead of multiplying by its reciprocal can change the last bit and tip a
    // sample over a rounding edge.
    const float alphascale = 1.0f / top;
    // sy is output rows per source row and f the number of source rows one output row covers. From
    // 3 rows to 2, sy is 2/3 and f is 1.5.
    const float sy = static_cast<float>(b) / static_cast<float>(h);
    const float f = 1.0f / sy;
    // The window is cut to the picture, and each end is held at or after its start, so one lying
    // outside comes out empty. For an 85 x 7 result, {83, 2, 600, 9} becomes columns 83 to 84 and
    // rows 2 to 6.
    const int32_t x0 = std::clamp(part.x0, 0, a), x1 = std::clamp(part.x1, x0, a);
    const int32_t y0 = std::clamp(part.y0, 0, b), y1 = std::clamp(part.y1, y0, b);
    auto resampled = [&](int32_t y) {
        std::vector<float> s(size_t(w) * nc), t(size_t(a) * nc);
        for (int32_t x = 0; x < w; ++x)
            for (int c = 0; c < nc; ++c) {
                const uint8_t* q = p.rows[y] + (size_t(x) * nc + c) * (words ? 2 : 1);
                s[size_t(x) * nc + c] = words ? float(q[0] | (q[1] << 8)) : float(q[0]);
            }
        // Colours are multiplied by alpha before any blending, so a transparent pixel adds no
        // colour to its neighbours.
        if (alpha)
            for (int32_t x = 0; x < w; ++x) {
                const float factor = s[size_t(x) * nc + 3] * alphascale;
                for (int c = 0; c < 3; ++c) s[size_t(x) * nc + c] *= factor;
            }
        for (int c = 0; c < nc; ++c) {
            std::vector<float> one(static_cast<size_t>(w));
            for (int32_t x = 0; x < w; ++x) one[x] = s[size_t(x) * nc + c];
            const std::vector<float> r = resamplerow(one, a);
            for (int32_t x = 0; x < a; ++x) t[size_t(x) * nc + c] = r[x];
        }
        return t;
    };
    // Clamps to 0..top, then rounds to nearest with halves going to the even value: 2.5 gives 2
    // and 3.5 gives 4. Clamping first keeps the conversion to an integer in range.
    auto round = [top](float v) {
        v = v > 0 ? v : 0;
        v = v < top ? v : top;
        auto r = static_cast<uint32_t>(v);
        const float d = v - static_cast<float>(r);
        return r + static_cast<uint32_t>((d > 0.5f) | ((d == 0.5f) & ((r & 1) != 0)));
    };
    const size_t n = size_t(a) * nc, bps = words ? 2 : 1;
    std::vector<uint8_t> result(size_t(b) * n * bps, 0);
    std::vector<float> acc(n), out(n);
    std::vector<float> r0, r1;
    // i0 and i1 are the source rows being blended and next is the one to fetch after them. With a
    // single source row both are 0, so nothing below it is read.
    int32_t i0 = 0, i1 = h > 1 ? 1 : 0, next = 2;
    bool loaded = false, fresh = true;
    // e is the part of the current source row not yet used, and owed is how many source rows the
    // current output row still needs. fresh means that acc holds nothing for this output row yet.
    float e = 1, owed = f;
    for (int32_t k = 0; k < y1; ++k) {
        // Rows above the window do no pixel work but still step e, owed and the row indices.
        // Starting directly at y0 would need the same accumulated float state to give the same
        // bytes.
        const bool wanted = k >= y0;
        if (wanted && !loaded) {
            r0 = resampled(i0);
            r1 = resampled(i1);
            loaded = true;
        }
        for (;;) {
            // The rest of the source row is enough to finish this output row. Going from 3 rows to
            // 2, the first output is 2/3 * (r0 + 0.5 * r1); half of row 1 is then left over, and
            // the second output starts with it, blended evenly with row 2.
            if (e >= owed) {
                if (wanted) {
                    const float e1 = 1 - e;
                    for (size_t i = 0; i < n; ++i)
                        out[i] = sy * ((fresh ? 0.0f : acc[i]) + owed * (e * r0[i] + e1 * r1[i]));
                    uint8_t* row = result.data() + size_t(k) * n * bps;
                    for (int32_t x = x0; x < x1; ++x) {
                        const float* o = out.data() + size_t(x) * nc;
                        uint32_t v[4];
                        for (int c = 0; c < nc; ++c) v[c] = round(o[c]);
                        // Divides the alpha out of the unrounded sums. Testing the rounded alpha
                        // avoids a division by zero and also gives black to pixels whose alpha is
                        // too faint to show.
                        if (alpha)
                            for (int c = 0; c < 3; ++c)
                                v[c] = v[3] == 0 ? 0 : round(o[c] * top / o[3]);
                        for (int c = 0; c < nc; ++c) {
                            const size_t i = (size_t(x) * nc + c) * bps;
                            row[i] = static_cast<uint8_t>(v[c]);
                            if (words) row[i + 1] = static_cast<uint8_t>(v[c] >> 8);
                        }
                    }
                    fresh = true;
                }
                e -= owed;
                owed = f;
                break;
            }
            // The source row runs out first, so all that is left of it goes into acc with weight
            // e, and the loop moves on to the next row.
            if (wanted) {
                const float e1 = 1 - e;
                for (size_t i = 0; i < n; ++i)
                    acc[i] = (fresh ? 0.0f : acc[i]) + e * (e * r0[i] + e1 * r1[i]);
                fresh = false;
            }
            owed -= e;
            e = 1;
            i0 = i1;
            // After the last source row i1 stays where it is, and r1 with it, so the final rows
            // blend the last row with itself.
            const bool more = next < h;
            if (more) i1 = next++;
            if (loaded) {
                r0 = r1;
                if (more) r1 = resampled(i1);
            }
        }
    }
    return result;
}

std::vector<uint8_t> pixelbytes(const picturerec& p) {
    std::vector<uint8_t> v;
    // Takes only the pixel bytes of each row, leaving out any padding, so that offsets agree with
    // the tightly packed result of plainareascale.
    for (int32_t y = 0; y < p.height; ++y)
        v.insert(v.end(), p.rows[y], p.rows[y] + size_t(p.width) * p.bytesperpixel);
    return v;
}

// Noise with alpha 0 or full a quarter of the time each, so every branch of the
// premultiplied path runs.
picturerec noisepicture(uint8_t type, int32_t w, int32_t h, uint32_t seed) {
    // A linear congruential generator with a fixed seed, so a failure repeats exactly. Its top
    // byte is used because the low bits of such a generator repeat after short periods.
    uint32_t state = seed * 2654435761u + 1u;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return static_cast<uint8_t>(state >> 24);
    };
    picturerec p = makepicture(type, w, h, [&](int32_t, int32_t, int) { return next(); });
    if (type == RGBA || type == RGBA16) {
        const int bpp = p.bytesperpixel;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const uint8_t r = next();
                const uint8_t v = (r & 3) == 0 ? 0 : (r & 3) == 1 ? 255 : next();
                // Alpha fills the last quarter of a pixel: byte 3 for RGBA, bytes 6 and 7 for
                // RGBA16. Writing the same value to both makes 255 become 0xFFFF, which is truly
                // opaque.
                for (int k = bpp * 3 / 4; k < bpp; ++k) p.rows[y][x * bpp + k] = v;
            }
    }
    return p;
}

} // namespace

// The batched horizontal pass works through the source a strip of pixels at a time and
// hands the output on a strip of columns at a time, and the vertical pass keeps the steps
// of an output row until it is blended; widths around those strips, long up-scaling spans
// that fill several output strips, windows that start inside a span and output rows of
// more source rows than a batch must all give the bytes of the plain code.
TEST(Scale, AreaScalingMatchesThePlainCodeAtStripAndVectorEdges) {
    struct size4 {
        int32_t w, h, a, b;
    };
    // The last three have output rows of more source rows than a batch holds, or than the
    // steps kept for one row.
    const size4 sizes[] = {
        {127, 9, 85, 7},   {128, 8, 86, 8},  {129, 17, 171, 9}, {255, 3, 256, 5},
        {257, 10, 300, 4}, {300, 7, 37, 3},  {3, 5, 700, 11},   {2, 2, 1031, 3},
        {1, 3, 513, 2},    {640, 4, 800, 5}, {128, 3, 256, 7},  {64, 9, 256, 33},
        {1000, 2, 999, 3}, {17, 1, 5, 4},    {33, 16, 33, 5},   {200, 24, 200, 37},
        {9, 40, 20, 3},    {50, 100, 7, 3},  {31, 77, 31, 2},
    };
    const scalewindow parts[] = {{}, {1, 1, 40, 3}, {20, 0, 21, 2}, {83, 2, 600, 9}, {5, 0, 5, 9}};
    for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
        hwy::SetSupportedTargetsForTest(target);
        for (uint8_t type : {GRAY, RGB, RGBA, GRAY16, RGB16, RGBA16})
            for (const size4& s : sizes)
                for (const scalewindow& part : parts) {
                    picturerec p = noisepicture(type, s.w, s.h, uint32_t(s.w * 31 + s.a + type));
                    // Must be computed before the call below, which overwrites p with the scaled
                    // picture.
                    const std::vector<uint8_t> want = plainareascale(p, s.a, s.b, part);
                    smoothscalepart(p, s.a, s.b, part);
                    ASSERT_EQ(p.width, s.a);
                    ASSERT_EQ(p.height, s.b);
                    const std::vector<uint8_t> got = pixelbytes(p);
                    // The size checks above make both buffers equally long, which this form of
                    // mismatch needs. The failure text is evaluated only when the check fails, so
                    // the end iterator is never dereferenced.
                    const auto at = std::mismatch(got.begin(), got.end(), want.begin()).first;
                    const auto byte = at - got.begin();
                    const auto rowbytes = ptrdiff_t(s.a) * p.bytesperpixel;
                    ASSERT_TRUE(at == got.end())
                        << hwy::TargetName(target) << " " << int(type) << " " << s.w << "x" << s.h
                        << " to " << s.a << "x" << s.b << " part " << part.x0 << "," << part.y0
                        << "," << part.x1 << "," << part.y1 << ": byte " << byte % rowbytes
                        << " of row " << byte / rowbytes << " is " << int(*at) << ", not "
                        << int(want[size_t(byte)]);
                    freepicture(p);
                }
    }
    hwy::SetSupportedTargetsForTest(0);
}
