#include "quantize/palette.h"

#include "image/host.h"
#include "quantize/octree.h"
#include "support/pictures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <thread>

using namespace orx;

namespace {

// Anti-aliased discs over a two-way gradient, moved by t: edges blend every pair of
// colours, as composed frames do.
picturerec shapes(int32_t w, int32_t h, int t, uint8_t type = RGB) {
    picturerec p;
    allocpicture(p, w, h, type);
    struct disc {
        double x, y, r;
        int cr, cg, cb;
    };
    const disc discs[4] = {{0.3 * w + 2 * t, 0.4 * h, 0.22 * h, 230, 40, 30},
                           {0.65 * w - t, 0.55 * h, 0.3 * h, 30, 170, 70},
                           {0.5 * w, 0.25 * h + t, 0.12 * h, 250, 230, 40},
                           {0.8 * w, 0.8 * h - t, 0.15 * h, 120, 40, 200}};
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            double r = 40 + 150.0 * x / w, g = 60 + 120.0 * y / h, b = 200 - 120.0 * x / w;
            for (const disc& d : discs) {
                int inside = 0; // of 4 x 4 samples
                for (int sy = 0; sy < 4; ++sy)
                    for (int sx = 0; sx < 4; ++sx) {
                        const double dx = x + (sx + 0.5) / 4 - d.x, dy = y + (sy + 0.5) / 4 - d.y;
                        inside += dx * dx + dy * dy < d.r * d.r;
                    }
                const double a = inside / 16.0;
                // Shaded towards the bottom right, so a disc is a range of colours too.
                const double shade =
                    1 - 0.4 * std::clamp((x - d.x + y - d.y) / (2 * d.r), 0.0, 1.0);
                r = r * (1 - a) + d.cr * shade * a;
                g = g * (1 - a) + d.cg * shade * a;
                b = b * (1 - a) + d.cb * shade * a;
            }
            uint8_t* q = p.rows[y] + p.bytesperpixel * x;
            q[0] = static_cast<uint8_t>(b + 0.5);
            q[1] = static_cast<uint8_t>(g + 0.5);
            q[2] = static_cast<uint8_t>(r + 0.5);
            if (type == RGBA) q[3] = static_cast<uint8_t>(x * 7 + y);
        }
    return p;
}

// Mean PSNR of mapped pictures against their originals, colour by colour.
double psnr(const std::vector<picturerec>& originals, const std::vector<picturerec>& mapped) {
    double sq = 0, n = 0;
    for (size_t f = 0; f < originals.size(); ++f) {
        const picturerec& o = originals[f];
        const picturerec& m = mapped[f];
        for (int32_t y = 0; y < o.height; ++y)
            for (int32_t x = 0; x < o.width; ++x) {
                const uint8_t* a = o.rows[y] + o.bytesperpixel * x;
                const uint8_t* e = m.palette + 4 * m.rows[y][x];
                for (int i = 0; i < 3; ++i) sq += (a[i] - e[i]) * (a[i] - e[i]);
                n += 3;
            }
    }
    return 10 * std::log10(255.0 * 255.0 * n / sq);
}

// The nearest entry by plain search: the oracle for tpalettemap.
uint8_t bruteforce(const std::array<uint8_t, 1024>& pal, int32_t n, int r, int g, int b) {
    int best = 0, bestd = 1 << 30;
    for (int i = 0; i < n; ++i) {
        const int dr = pal[4 * i + 2] - r, dg = pal[4 * i + 1] - g, db = pal[4 * i] - b;
        const int d = dr * dr + dg * dg + db * db;
        if (d < bestd) bestd = d, best = i;
    }
    return static_cast<uint8_t>(best);
}

std::array<uint8_t, 1024> randompalette(uint32_t seed, int32_t n) {
    std::mt19937 rng(seed);
    std::array<uint8_t, 1024> pal{};
    for (int i = 0; i < 4 * n; ++i) pal[i] = i % 4 == 3 ? 0 : static_cast<uint8_t>(rng());
    return pal;
}

struct owned {
    std::vector<picturerec> pics;
    ~owned() {
        for (auto& p : pics) freepicture(p);
    }
};

} // namespace

TEST(Palette, ScanOrderAndMergedPartsGiveOneHistogramAndOnePalette) {
    owned frames;
    for (int t = 0; t < 5; ++t) frames.pics.push_back(shapes(96, 64, 3 * t, t % 2 ? RGBA : RGB));
    tcolorhistogram forward, backward, parts[2], merged;
    for (const auto& f : frames.pics) forward.scan(f);
    for (auto f = frames.pics.rbegin(); f != frames.pics.rend(); ++f) backward.scan(*f);
    for (size_t i = 0; i < frames.pics.size(); ++i) parts[i % 2].scan(frames.pics[i]);
    merged.merge(parts[1]);
    merged.merge(parts[0]);
    EXPECT_TRUE(forward == backward);
    EXPECT_TRUE(forward == merged);
    EXPECT_EQ(forward.pixels(), 5u * 96 * 64);
    const auto pal = qualitypalette(forward);
    EXPECT_EQ(qualitypalette(backward), pal);
    EXPECT_EQ(qualitypalette(merged), pal);
    tcolorhistogram fewer;
    fewer.scan(frames.pics[0]);
    EXPECT_FALSE(fewer == forward);
}

// The same colours in RGB and RGBA pictures count alike: alpha plays no part.
TEST(Palette, AlphaIsIgnored) {
    picturerec a = shapes(40, 30, 0, RGB), b = shapes(40, 30, 0, RGBA);
    tcolorhistogram ha, hb;
    ha.scan(a);
    hb.scan(b);
    EXPECT_TRUE(ha == hb);
    freepicture(a);
    freepicture(b);
}

TEST(Palette, QualityPaletteBeatsTheOctreeClearly) {
    owned frames, ours, theirs;
    for (int t = 0; t < 4; ++t) frames.pics.push_back(shapes(160, 120, 4 * t));
    tcolorhistogram h;
    tOctree tree;
    trecordinghost host;
    thostscope scope(host);
    for (const auto& f : frames.pics) {
        h.scan(f);
        tree.ScanFrame(f);
    }
    tree.Fix();
    int32_t entries = 0;
    const auto pal = qualitypalette(h, 256, &entries);
    EXPECT_GT(entries, 200);
    const tpalettemap map(pal, entries);
    for (const auto& f : frames.pics) {
        picturerec m, o;
        mappicture(f, map, dithermode::none, m);
        ours.pics.push_back(m);
        allocpicture(o, f.width, f.height, CMAP);
        std::memcpy(o.palette, tree.palette.data(), 1024);
        for (int32_t y = 0; y < f.height; ++y)
            for (int32_t x = 0; x < f.width; ++x) {
                const uint8_t* s = f.rows[y] + 3 * x;
                o.rows[y][x] = tree.getcolor(uint32_t(s[2]) << 16 | uint32_t(s[1]) << 8 | s[0]);
            }
        theirs.pics.push_back(o);
    }
    const double q = psnr(frames.pics, ours.pics), oct = psnr(frames.pics, theirs.pics);
    EXPECT_GT(q, oct + 2.5) << "quality " << q << " dB, octree " << oct << " dB";
}

TEST(Palette, FewColoursAreKeptExactly) {
    const uint8_t colours[5][3] = {
        {0, 0, 0}, {255, 255, 255}, {200, 100, 50}, {10, 120, 240}, {90, 90, 91}};
    picturerec p = orxtest::makepicture(
        RGB, 50, 20, [&](int32_t x, int32_t y, int i) { return colours[(x / 7 + y) % 5][2 - i]; });
    tcolorhistogram h;
    h.scan(p);
    int32_t entries = 0;
    const auto pal = qualitypalette(h, 256, &entries);
    ASSERT_EQ(entries, 5);
    for (int i = 20; i < 1024; ++i) EXPECT_EQ(pal[i], 0) << i;
    picturerec m;
    mappicture(p, tpalettemap(pal, entries), dithermode::none, m);
    for (int32_t y = 0; y < p.height; ++y)
        for (int32_t x = 0; x < p.width; ++x)
            ASSERT_EQ(0, std::memcmp(m.palette + 4 * m.rows[y][x], p.rows[y] + 3 * x, 3));
    // A smaller palette is asked for: the counts are respected.
    EXPECT_EQ(qualitypalette(h, 3, &entries)[4 * 3 + 2], 0);
    EXPECT_LE(entries, 3);
    freepicture(p);
    freepicture(m);
}

TEST(Palette, EmptyHistogramGivesAnEmptyPalette) {
    tcolorhistogram h;
    int32_t entries = -1;
    EXPECT_EQ(qualitypalette(h, 256, &entries), (std::array<uint8_t, 1024>{}));
    EXPECT_EQ(entries, 0);
}

TEST(Palette, OtherTypesAreRefusedAndAddNothing) {
    trecordinghost host;
    thostscope scope(host);
    for (uint8_t type : {BW, CMAP, GRAY, HI15, HI16, RGB16, RGBA16, GRAY16, EMPTY}) {
        picturerec p;
        allocpicture(p, 3, 2, type);
        tcolorhistogram h;
        h.scan(p);
        EXPECT_TRUE(h.empty()) << int(type);
        picturerec m = orxtest::solid(CMAP, 3, 2, {1});
        mappicture(p, tpalettemap(randompalette(1, 4), 4), dithermode::diffusion, m);
        EXPECT_EQ(m.ptype, EMPTY) << int(type);
        freepicture(p);
    }
    EXPECT_EQ(host.messages.size(), 9u);
    EXPECT_EQ(host.messages[0], "can't scan images unless they're rgb.");
}

// The lookup's pruning against a plain search, over palettes of every kind: random, with
// repeated entries (ties go to the lower index), one entry, clustered, and the octree's.
TEST(Palette, NearestIsTheExactNearest) {
    std::vector<std::pair<std::array<uint8_t, 1024>, int32_t>> cases = {
        {randompalette(7, 256), 256}, {randompalette(8, 17), 17}, {randompalette(9, 1), 1}};
    auto repeated = randompalette(10, 40);
    for (int i = 20; i < 40; ++i) std::memcpy(&repeated[4 * i], &repeated[4 * (i - 20)], 4);
    cases.push_back({repeated, 40});
    std::array<uint8_t, 1024> clustered{};
    for (int i = 0; i < 256; ++i) {
        clustered[4 * i] = static_cast<uint8_t>(100 + i % 7);
        clustered[4 * i + 1] = static_cast<uint8_t>(120 + (i / 7) % 6);
        clustered[4 * i + 2] = static_cast<uint8_t>(i / 42 * 3);
    }
    cases.push_back({clustered, 256});
    // Entry 0 lies exactly as far from the corner (7, 7, 7) as entry 1 does, from outside
    // the corner's cell: the tie must still go to it.
    std::array<uint8_t, 1024> tie{};
    std::memset(tie.data(), 14, 3);
    cases.push_back({tie, 2});
    EXPECT_EQ(tpalettemap(tie, 2).nearest(7, 7, 7), 0);
    picturerec frame = shapes(64, 48, 0);
    tOctree tree;
    tree.ScanFrame(frame);
    tree.Fix();
    cases.push_back({tree.palette, tree.leaves()});
    EXPECT_EQ(octreemap(tree).size(), tree.leaves());
    std::mt19937 rng(42);
    for (size_t c = 0; c < cases.size(); ++c) {
        const auto& [pal, n] = cases[c];
        for (int bits : {5, 1, 3}) { // the default cells first
            const tpalettemap map(pal, n, bits);
            for (int k = 0; k < (bits == 5 ? 40000 : 8000); ++k) {
                // Every fourth colour on a cell's border, where pruning errs first.
                const uint32_t v = rng();
                int r = v & 255, g = (v >> 8) & 255, b = (v >> 16) & 255;
                if (k % 4 == 0) r |= 15, g &= ~15, b |= 15;
                ASSERT_EQ(map.nearest(r, g, b), bruteforce(pal, n, r, g, b))
                    << "case " << c << " cells " << bits << " colour " << r << "," << g << "," << b;
            }
        }
    }
    // The mapping of a whole picture without dithering is the nearest of every pixel.
    const tpalettemap map(cases[0].first, 256);
    picturerec m;
    mappicture(frame, map, dithermode::none, m);
    ASSERT_EQ(m.ptype, CMAP);
    EXPECT_EQ(0, std::memcmp(m.palette, cases[0].first.data(), 1024));
    for (int32_t y = 0; y < frame.height; ++y)
        for (int32_t x = 0; x < frame.width; ++x) {
            const uint8_t* s = frame.rows[y] + 3 * x;
            ASSERT_EQ(m.rows[y][x], bruteforce(cases[0].first, 256, s[2], s[1], s[0]));
        }
    freepicture(frame);
    freepicture(m);
}

// Ordered dithering looks only at a pixel and its position: a still area maps the same in
// every frame, whatever moves elsewhere, and a flat field between entries mixes them.
TEST(Palette, OrderedDitherIsStillWhereThePictureIs) {
    picturerec a = shapes(80, 60, 0);
    picturerec b;
    copypicture(b, a);
    for (int32_t y = 40; y < 60; ++y)
        for (int32_t x = 50; x < 80; ++x) b.rows[y][3 * x] ^= 0x5A;
    tcolorhistogram h;
    h.scan(a);
    const tpalettemap map(qualitypalette(h, 16), 16);
    picturerec ma, ma2, mb;
    mappicture(a, map, dithermode::ordered, ma);
    mappicture(a, map, dithermode::ordered, ma2);
    mappicture(b, map, dithermode::ordered, mb);
    for (int32_t y = 0; y < 60; ++y) {
        ASSERT_EQ(0, std::memcmp(ma.rows[y], ma2.rows[y], 80));
        ASSERT_EQ(0, std::memcmp(ma.rows[y], mb.rows[y], y < 40 ? 80 : 50)) << y;
    }
    std::array<uint8_t, 1024> grey{};
    for (int i = 0; i < 3; ++i) grey[i] = 96, grey[4 + i] = 104;
    picturerec flat = orxtest::solid(RGB, 16, 16, {100, 100, 100});
    picturerec mf;
    mappicture(flat, tpalettemap(grey, 2), dithermode::ordered, mf);
    int ones = 0;
    for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 16; ++x) ones += mf.rows[y][x];
    EXPECT_GT(ones, 64);
    EXPECT_LT(ones, 192);
    // With the octree's palette, as a dithered FLIC or GIF of the default palette has it; the
    // same pixels with alpha dither alike.
    tOctree tree;
    tree.ScanFrame(a);
    tree.Fix();
    picturerec withalpha = shapes(80, 60, 0, RGBA), mo, moa;
    mappicture(a, octreemap(tree), dithermode::ordered, mo);
    mappicture(withalpha, octreemap(tree), dithermode::ordered, moa);
    ASSERT_EQ(mo.ptype, CMAP);
    EXPECT_EQ(0, std::memcmp(mo.palette, tree.palette.data(), 1024));
    for (int32_t y = 0; y < 60; ++y) {
        ASSERT_EQ(0, std::memcmp(mo.rows[y], moa.rows[y], 80));
        for (int32_t x = 0; x < 80; ++x) ASSERT_LT(mo.rows[y][x], tree.leaves());
    }
    for (auto* p : {&a, &b, &ma, &ma2, &mb, &flat, &mf, &withalpha, &mo, &moa}) freepicture(*p);
}

// Error diffusion keeps the mean colour of a flat field within a level, for fields that lie
// between the entries of a coarse palette and for a pixel layout with alpha.
TEST(Palette, DiffusionKeepsTheMeanOfAFlatField) {
    std::array<uint8_t, 1024> corners{}; // the eight corners of the colour cube
    for (int i = 0; i < 8; ++i)
        for (int c = 0; c < 3; ++c) corners[4 * i + c] = i >> c & 1 ? 255 : 0;
    const std::vector<std::vector<uint8_t>> fields = {
        {100, 100, 100}, {20, 200, 140}, {1, 254, 128}, {60, 30, 240, 9}};
    for (const auto& field : fields) {
        picturerec flat = orxtest::solid(field.size() == 4 ? RGBA : RGB, 256, 192, field);
        picturerec m;
        mappicture(flat, tpalettemap(corners, 8), dithermode::diffusion, m);
        ASSERT_EQ(m.ptype, CMAP);
        double sum[3] = {};
        for (int32_t y = 0; y < m.height; ++y)
            for (int32_t x = 0; x < m.width; ++x)
                for (int c = 0; c < 3; ++c) sum[c] += m.palette[4 * m.rows[y][x] + c];
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(sum[c] / (256 * 192), field[c], 1.0) << int(field[0]) << " " << c;
        freepicture(flat);
        freepicture(m);
    }
}

// A CMAP picture of the right size is written over in place, anything else replaced, and a
// picture mapped onto itself becomes its mapping.
TEST(Palette, MappedPictureIsReusedOrReplaced) {
    picturerec p = shapes(30, 20, 0);
    const tpalettemap map(randompalette(3, 256), 256);
    picturerec want;
    mappicture(p, map, dithermode::diffusion, want);
    picturerec same = orxtest::solid(CMAP, 30, 20, {7});
    uint8_t* block = same.hdib;
    mappicture(p, map, dithermode::diffusion, same);
    EXPECT_EQ(same.hdib, block);
    picturerec other = orxtest::solid(RGB, 5, 5, {1, 2, 3});
    mappicture(p, map, dithermode::diffusion, other);
    picturerec self;
    copypicture(self, p);
    mappicture(self, map, dithermode::diffusion, self);
    for (picturerec* m : {&same, &other, &self}) {
        ASSERT_EQ(m->ptype, CMAP);
        ASSERT_EQ(m->width, 30);
        EXPECT_EQ(0, std::memcmp(m->palette, want.palette, 1024));
        for (int32_t y = 0; y < 20; ++y) EXPECT_EQ(0, std::memcmp(m->rows[y], want.rows[y], 30));
    }
    for (auto* q : {&p, &want, &same, &other, &self}) freepicture(*q);
}

// Counts of a long build (here billions of pixels, by merging a histogram into itself) keep
// their proportions: the same colours come out as from one frame's worth.
TEST(Palette, LargeCountsGiveThePaletteOfTheirProportions) {
    picturerec p = shapes(96, 64, 0);
    tcolorhistogram small, large;
    small.scan(p);
    large.scan(p);
    for (int i = 0; i < 20; ++i) large.merge(large);
    EXPECT_EQ(large.pixels(), (uint64_t(96) * 64) << 20);
    int32_t a = 0, b = 0;
    const auto pa = qualitypalette(small, 64, &a), pb = qualitypalette(large, 64, &b);
    EXPECT_EQ(a, b);
    owned mapped;
    for (const auto* pal : {&pa, &pb}) {
        picturerec m;
        mappicture(p, tpalettemap(*pal, a), dithermode::none, m);
        mapped.pics.push_back(m);
    }
    const std::vector<picturerec> original{p};
    EXPECT_NEAR(psnr(original, {mapped.pics[0]}), psnr(original, {mapped.pics[1]}), 0.1);
    freepicture(p);
}

// One map serves every worker of a build at once.
TEST(Palette, OneMapIsSharedByThreads) {
    picturerec p = shapes(120, 90, 5);
    tcolorhistogram h;
    h.scan(p);
    int32_t entries = 0;
    const auto pal = qualitypalette(h, 256, &entries);
    const tpalettemap map(pal, entries);
    const dithermode modes[3] = {dithermode::none, dithermode::ordered, dithermode::diffusion};
    owned alone, together;
    for (dithermode d : modes) {
        picturerec m;
        mappicture(p, map, d, m);
        alone.pics.push_back(m);
    }
    together.pics.resize(6);
    std::vector<std::thread> workers;
    for (size_t i = 0; i < together.pics.size(); ++i)
        workers.emplace_back([&, i] { mappicture(p, map, modes[i % 3], together.pics[i]); });
    for (auto& w : workers) w.join();
    for (size_t i = 0; i < together.pics.size(); ++i)
        for (int32_t y = 0; y < p.height; ++y)
            ASSERT_EQ(0, std::memcmp(together.pics[i].rows[y], alone.pics[i % 3].rows[y], 120));
    freepicture(p);
}

// Beside the frame before, a pixel that kept its colour weighs stillweight; a predecessor of
// another size (or none) weighs nothing. Pairs scanned in any order or split give one
// histogram.
TEST(Palette, PixelsThatStayStillWeighMore) {
    picturerec a = shapes(64, 48, 0), b = shapes(64, 48, 3), small = shapes(32, 48, 0);
    const auto sumcounts = [](const tcolorhistogram& h) {
        uint64_t n = 0;
        for (int32_t i : h.usedcells()) n += h.at(i).count;
        return n;
    };
    tcolorhistogram plain, still, mixed, odd;
    plain.scan(a);
    still.scan(a, &a);
    for (int32_t i : plain.usedcells()) {
        const auto& p = plain.at(i);
        const auto& s = still.at(i);
        ASSERT_EQ(s.count, tcolorhistogram::stillweight * p.count);
        ASSERT_EQ(s.red, tcolorhistogram::stillweight * p.red);
        ASSERT_EQ(s.blue, tcolorhistogram::stillweight * p.blue);
    }
    EXPECT_EQ(still.pixels(), plain.pixels());
    mixed.scan(b, &a);
    uint64_t kept = 0;
    for (int32_t y = 0; y < 48; ++y)
        for (int32_t x = 0; x < 64; ++x)
            kept += std::memcmp(a.rows[y] + 3 * x, b.rows[y] + 3 * x, 3) == 0;
    ASSERT_GT(kept, 0u);
    ASSERT_LT(kept, 64u * 48);
    EXPECT_EQ(sumcounts(mixed), 64u * 48 + (tcolorhistogram::stillweight - 1) * kept);
    odd.scan(a, &small);
    EXPECT_TRUE(odd == plain);

    owned frames;
    for (int t = 0; t < 6; ++t) frames.pics.push_back(shapes(48, 32, t, t % 2 ? RGBA : RGB));
    const auto pair = [&](tcolorhistogram& h, size_t i) {
        h.scan(frames.pics[i], i > 0 ? &frames.pics[i - 1] : nullptr);
    };
    tcolorhistogram forward, backward, parts[3], merged;
    for (size_t i = 0; i < 6; ++i) pair(forward, i);
    for (size_t i = 6; i-- > 0;) pair(backward, i);
    for (size_t i = 0; i < 6; ++i) pair(parts[i / 2], i);
    for (int k : {2, 0, 1}) merged.merge(parts[k]);
    EXPECT_TRUE(forward == backward);
    EXPECT_TRUE(forward == merged);
    EXPECT_EQ(qualitypalette(forward), qualitypalette(merged));
    for (auto* p : {&a, &b, &small}) freepicture(*p);
}

// Pictures of one row or column, where the diffusion's neighbours all fall off the edges,
// map in every mode to entries of the palette.
TEST(Palette, ThinPicturesMapInEveryMode) {
    const std::array<uint8_t, 1024> pal = randompalette(11, 5);
    const tpalettemap map(pal, 5);
    for (const auto& [w, h] :
         std::vector<std::pair<int32_t, int32_t>>{{1, 1}, {1, 9}, {9, 1}, {2, 3}})
        for (uint8_t type : {RGB, RGBA})
            for (dithermode d : {dithermode::none, dithermode::ordered, dithermode::diffusion}) {
                picturerec p = orxtest::makepicture(type, w, h, [](int32_t x, int32_t y, int i) {
                    return static_cast<uint8_t>(40 * x + 70 * y + 90 * i);
                });
                picturerec m;
                mappicture(p, map, d, m);
                ASSERT_EQ(m.ptype, CMAP);
                ASSERT_EQ(m.width, w);
                for (int32_t y = 0; y < h; ++y)
                    for (int32_t x = 0; x < w; ++x) ASSERT_LT(m.rows[y][x], 5);
                if (d == dithermode::none) {
                    EXPECT_EQ(m.rows[0][0],
                              bruteforce(pal, 5, p.rows[0][2], p.rows[0][1], p.rows[0][0]));
                }
                freepicture(p);
                freepicture(m);
            }
}
