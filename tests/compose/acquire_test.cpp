#include "compose/acquire.h"
#include "compose/fakereaders.h"
#include "formats/png.h"
#include "image/errors.h"
#include "image/stream.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <utility>

using namespace orx;
using namespace orx::testing;

namespace {

// One layer whose single group holds the given entries; returns the state ready to fetch.
struct groupfixture {
    fakeworld world;
    buildstate bs;
    explicit groupfixture(std::vector<filerec> entries) {
        world.install(bs);
        setoutput(bs, 8, 8);
        makelayer(bs, 0, {std::move(entries)});
    }
    picturerec fetch(int32_t i) {
        picturerec p;
        fetchpicture(bs.layer(0).channels[0], framesettingsof(bs), bs.frame, i, p);
        return p;
    }
};

uint8_t nearestf(float v) {
    return static_cast<uint8_t>(std::nearbyint(v));
}

// The neighbour search as it was written first: walk from the marker both ways, wrapping
// round the table, until a picture entry; one full turn finds none (-1).
std::pair<int32_t, int32_t> walkingsearch(const std::vector<filerec>& t, int32_t i) {
    const auto n = static_cast<int32_t>(t.size());
    int32_t b = i, a = i;
    for (int32_t k = 0; k < n; ++k) {
        b = b - 1 < 0 ? n - 1 : b - 1;
        if (t[b].kind != kindfade) break;
    }
    for (int32_t k = 0; k < n; ++k) {
        a = a + 1 >= n ? 0 : a + 1;
        if (t[a].kind != kindfade) break;
    }
    if (t[b].kind == kindfade || t[a].kind == kindfade) return {-1, -1};
    return {b, a};
}

} // namespace

TEST(ReadEntry, StatusLineFollowsKind) {
    struct row {
        uint8_t kind;
        int32_t frame;
        std::string expect;
    };
    const row rows[] = {
        {kindtga, 0, "  Reading \"pics\\RGB 2x2 1\", 100%"},
        {kindpng, 5, "  Reading \"pics\\RGB 2x2 1\", 100%"},
        {kindflic, 0, "  Reading \"pics\\RGB 2x2 1\" (frame 1)..."},
        {kindflic, 2, "  Reading \"pics\\RGB 2x2 1\" (frame 3)..."},
        {kindavi, 0, "  Reading \"pics\\RGB 2x2 1\" (frame 1)..."},
        {kindraw, 4, "  Reading \"pics\\RGB 2x2 1\" (frame 5), 100%"},
        {kindani, 0, "  Reading \"pics\\RGB 2x2 1\" (frame 1), 100%"},
    };
    for (const auto& r : rows) {
        fakeworld world;
        buildstate bs;
        world.install(bs);
        filerec e = entry("RGB 2x2 1", r.kind, r.frame);
        e.dir = "pics\\";
        picturerec p;
        readentry(framesettingsof(bs), bs.frame, e, p);
        ASSERT_EQ(world.host.status.size(), 1u) << int(r.kind);
        EXPECT_EQ(world.host.status[0], r.expect);
        EXPECT_EQ(p.ptype, RGB);
        // Reading an AVI frame lets pending input through once, on top of nothing else.
        if (r.kind == kindavi) {
            EXPECT_EQ(world.host.eventspumped, 1);
        }
        freepicture(p);
    }
}

TEST(ReadEntry, NormalisesPixelFormat) {
    struct row {
        const char* name;
        uint8_t outputcolor;
        uint8_t expect;
    };
    const row rows[] = {
        {"GRAY 2x2 9", RGB, RGB},    {"GRAY 2x2 9", GRAY, RGB},  {"HI15 2x2 0", RGB, RGB},
        {"HI16 2x2 0", CMAP, RGB},   {"CMAP 2x2 3", GRAY, GRAY}, {"CMAP 2x2 3", RGB, CMAP},
        {"CMAP 2x2 3", CMAP, CMAP},  {"RGBA 2x2 1", RGB, RGBA},  {"GRAY16 2x2 1", RGB, GRAY16},
        {"RGB16 2x2 1", RGB, RGB16}, {"BW 9x2 255", RGB, BW},
    };
    for (const auto& r : rows) {
        fakeworld world;
        buildstate bs;
        world.install(bs);
        bs.outputcolor = r.outputcolor;
        picturerec p;
        readentry(framesettingsof(bs), bs.frame, entry(r.name), p);
        EXPECT_EQ(p.ptype, r.expect) << r.name << " under " << int(r.outputcolor);
        freepicture(p);
    }
}

TEST(ReadEntry, FileTable) {
    // The real table: a kind without a reader still opens its file and yields EMPTY; a
    // missing file ends the build with the file error.
    trecordinghost h;
    thostscope scope(h);
    auto dir = std::filesystem::temp_directory_path() / "orx_acquire_test";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "x.bmp") << "BM not really";
    buildstate bs;
    filerec e = entry("x.bmp", kindbmp);
    e.dir = dir.string() + "/";
    picturerec p;
    readentry(framesettingsof(bs), bs.frame, e, p);
    EXPECT_EQ(p.ptype, EMPTY);
    e.name = "missing.tga";
    e.kind = kindtga;
    EXPECT_THROW(readentry(framesettingsof(bs), bs.frame, e, p), fileerror);
    std::filesystem::remove_all(dir);
}

TEST(FetchPicture, FadesMixNeighbours) {
    // A, /FADE 3, B: levels 0.75, 0.5 and 0.25 of A; a marker at the end wraps to the start.
    const std::string a = "RGB 2x1 10,200,31", b = "RGB 2x1 250,0,30";
    groupfixture fx({entry(a), fademarker(0.75f), fademarker(0.5f), fademarker(0.25f), entry(b),
                     fademarker(0.5f)});
    struct row {
        int32_t index;
        float p;
        const char* label;
        std::vector<uint8_t> before, after;
    };
    const std::vector<uint8_t> pa = {10, 200, 31}, pb = {250, 0, 30};
    const row rows[] = {
        {1, 0.75f, "   Fading (75%:25%), , 100%", pa, pb},
        {2, 0.5f, "   Fading (50%:50%), , 100%", pa, pb},
        {3, 0.25f, "   Fading (25%:75%), , 100%", pa, pb},
        {5, 0.5f, "   Fading (50%:50%), , 100%", pb, pa},
    };
    for (const auto& r : rows) {
        fx.world.host.status.clear();
        picturerec p = fx.fetch(r.index);
        ASSERT_EQ(p.ptype, RGB);
        for (int c = 0; c < 3; ++c) {
            float v = static_cast<float>(r.before[c] * static_cast<double>(r.p) +
                                         r.after[c] * static_cast<double>(1.0f - r.p));
            EXPECT_EQ(pixel(p, 1, 0)[c], nearestf(v)) << r.index << " channel " << c;
        }
        ASSERT_EQ(fx.world.host.status.size(), 3u);
        EXPECT_EQ(fx.world.host.status[2], r.label);
        freepicture(p);
    }
    // The even mix rounds halves to even: (10 + 11) / 2 = 10.5 gives 10.
    groupfixture even({entry("RGB 1x1 10,1,0"), fademarker(0.5f), entry("RGB 1x1 11,2,255")});
    picturerec p = even.fetch(1);
    EXPECT_EQ(pixel(p, 0, 0), (std::vector<uint8_t>{10, 2, 128}));
    freepicture(p);
}

TEST(FetchPicture, FadeNeighboursAreThoseTheWalkFinds) {
    // Groups written as P (a picture) and F (a marker), then random ones; every entry is
    // fetched forwards, then backwards, so a table made at one fetch serves the others.
    std::vector<std::string> groups = {"F",   "FF",    "P",       "PF",       "FP",
                                       "PFP", "FFPFF", "PFFFFFP", "FPFPFFPF", "PPFFFPPF"};
    std::mt19937 random(16);
    for (int k = 0; k < 200; ++k) {
        std::string g(1 + random() % 12, 'F');
        for (char& c : g)
            if (random() % 3 == 0) c = 'P';
        groups.push_back(g);
    }
    for (const std::string& g : groups) {
        std::vector<filerec> t;
        for (size_t k = 0; k < g.size(); ++k) {
            const std::string v = std::to_string(10 * k + 5);
            t.push_back(g[k] == 'P' ? entry("RGB 1x1 " + v + "," + v + "," + v)
                                    : fademarker(static_cast<float>(k + 1) / 16));
        }
        groupfixture fx(t);
        const auto n = static_cast<int32_t>(t.size());
        for (int32_t step = 0; step < 2 * n; ++step) {
            const int32_t i = step < n ? step : 2 * n - 1 - step;
            fx.world.reads.clear();
            picturerec p = fx.fetch(i);
            std::vector<std::string> expect;
            uint8_t value = 0;
            if (g[i] == 'P') {
                expect = {t[i].name};
                value = static_cast<uint8_t>(10 * i + 5);
            } else if (auto [b, a] = walkingsearch(t, i); b >= 0) {
                expect = {t[b].name, t[a].name};
                const float q = 1.0f - t[i].fade;
                value = nearestf(static_cast<float>((10 * b + 5) * static_cast<double>(t[i].fade) +
                                                    (10 * a + 5) * static_cast<double>(q)));
            }
            EXPECT_EQ(fx.world.reads, expect) << g << " entry " << i;
            if (expect.empty()) {
                EXPECT_EQ(p.ptype, EMPTY) << g << " entry " << i;
            } else {
                ASSERT_EQ(p.ptype, RGB) << g << " entry " << i;
                EXPECT_EQ(pixel(p, 0, 0)[0], value) << g << " entry " << i;
            }
            freepicture(p);
        }
    }
}

TEST(FetchPicture, FadeLabelShowsSingleLevels) {
    // /FADE 2 stores 2/3 as a single; the label shows that value, not two thirds.
    groupfixture fx(
        {entry("RGB 1x1 0"), fademarker(static_cast<float>(1 - 1.0 / 3)), entry("RGB 1x1 0")});
    picturerec p = fx.fetch(1);
    EXPECT_EQ(fx.world.host.status[2], "   Fading (66.6666686534882%:33.3333313465118%), , 100%");
    freepicture(p);
}

TEST(FetchPicture, AlphaFades) {
    struct row {
        const char* before;
        const char* after;
        float p;
        std::vector<uint8_t> expect;
    };
    const row rows[] = {
        // The transparent side gives no colour; the alpha is Nearest(0.25 × 255).
        {"RGBA 1x1 40,80,120,255", "RGBA 1x1 200,200,200,0", 0.25f, {40, 80, 120, 64}},
        {"RGBA 1x1 40,80,120,0", "RGBA 1x1 200,200,200,0", 0.5f, {0, 0, 0, 0}},
        // RGB meets RGBA: the RGB side is widened to opaque first.
        {"RGB 1x1 100,100,100", "RGBA 1x1 200,0,50,255", 0.5f, {150, 50, 75, 255}},
        {"RGBA 1x1 100,100,100,255", "RGB 1x1 200,0,50", 0.5f, {150, 50, 75, 255}},
        // Half-transparent after: the colours weigh 0.25 × 1 against 0.75 × 0.50196.
        {"RGBA 1x1 0,0,0,255", "RGBA 1x1 255,255,255,128", 0.25f, {153, 153, 153, 160}},
        // The mixed weight is a single, its product with 255 is not: 0.5 × (1/255) held as
        // a single gives 0.50000003, which rounds up.
        {"RGBA 1x1 0,0,0,0", "RGBA 1x1 10,20,30,1", 0.5f, {10, 20, 30, 1}},
        {"RGBA 1x1 0,0,0,0", "RGBA 1x1 10,20,30,5", 0.5f, {10, 20, 30, 3}},
    };
    for (const auto& r : rows) {
        groupfixture fx({entry(r.before), fademarker(r.p), entry(r.after)});
        picturerec p = fx.fetch(1);
        ASSERT_EQ(p.ptype, RGBA) << r.before;
        EXPECT_EQ(pixel(p, 0, 0), r.expect) << r.before << " into " << r.after;
        freepicture(p);
    }
}

TEST(FetchPicture, FadeTypesAreBroughtTogether) {
    struct row {
        const char* before;
        const char* after;
        uint8_t outputcolor;
        uint8_t expect;
        uint8_t byte0;
    };
    const row rows[] = {
        {"CMAP 1x1 100", "CMAP 1x1 200", RGB, RGB, 150},
        {"CMAP 1x1 100", "CMAP 1x1 200", GRAY, GRAY, 150}, // grey stays grey
        {"GRAY16 1x1 0,100", "GRAY16 1x1 0,200", RGB, RGB, 150},
        {"RGBA16 1x1 0,100,0,100,0,100,0,255", "RGB 1x1 200", RGB, RGBA, 150},
    };
    for (const auto& r : rows) {
        groupfixture fx({entry(r.before), fademarker(0.5f), entry(r.after)});
        fx.bs.outputcolor = r.outputcolor;
        picturerec p = fx.fetch(1);
        EXPECT_EQ(p.ptype, r.expect) << r.before;
        if (!isempty(p)) {
            EXPECT_EQ(p.rows[0][0], r.byte0) << r.before;
        }
        freepicture(p);
    }
}

TEST(FetchPicture, FadeBetweenSizesKeepsBefore) {
    groupfixture fx({entry("RGB 320x200 9,8,7"), fademarker(0.5f), entry("RGB 320x240 1,2,3")});
    picturerec p = fx.fetch(1);
    ASSERT_EQ(p.width, 320);
    ASSERT_EQ(p.height, 200);
    EXPECT_EQ(pixel(p, 319, 199), (std::vector<uint8_t>{9, 8, 7}));
    const auto& s = fx.world.host.status;
    ASSERT_EQ(s.size(), 5u);
    EXPECT_EQ(s[2], "");
    EXPECT_EQ(s[3], "Error: /FADE requires that before and after pictures have");
    EXPECT_EQ(s[4], "  the same dimensions.");
    freepicture(p);
}

TEST(FetchPicture, DegenerateGroups) {
    // Only markers: the search gives up after one turn instead of spinning.
    groupfixture markers({fademarker(0.5f), fademarker(0.25f)});
    picturerec p = markers.fetch(0);
    EXPECT_EQ(p.ptype, EMPTY);
    EXPECT_TRUE(markers.world.reads.empty());
    // An index outside the table reads nothing.
    groupfixture one({entry("RGB 1x1 1")});
    p = one.fetch(1);
    EXPECT_EQ(p.ptype, EMPTY);
    p = one.fetch(-1);
    EXPECT_EQ(p.ptype, EMPTY);
    // Two pictures that could not be read fade into nothing, quietly.
    groupfixture unreadable({entry("none"), fademarker(0.5f), entry("none")});
    p = unreadable.fetch(1);
    EXPECT_EQ(p.ptype, EMPTY);
}

TEST(Conversions, AnyTypeToTrueColour) {
    struct row {
        const char* name;
        uint8_t rgbtype;
        std::vector<uint8_t> rgba; // after torgba
    };
    const row rows[] = {
        {"RGB 1x1 1,2,3", RGB, {1, 2, 3, 255}},
        {"RGBA 1x1 1,2,3,4", RGBA, {1, 2, 3, 4}},
        {"GRAY16 1x1 5,66", RGB, {66, 66, 66, 255}},
        // Samples red, green, blue (alpha), low byte first: their high bytes are taken.
        {"RGB16 1x1 0,30,0,20,0,10", RGB, {10, 20, 30, 255}},
        {"RGBA16 1x1 0,30,0,20,0,10,0,40", RGBA, {10, 20, 30, 40}},
        {"GRAY 1x1 77", RGB, {77, 77, 77, 255}},
        {"CMAP 1x1 12", RGB, {12, 12, 12, 255}},
        {"BW 1x1 128", RGB, {255, 255, 255, 255}},
    };
    trecordinghost h;
    thostscope scope(h);
    for (const auto& r : rows) {
        picturerec p;
        makepicture(r.name, p);
        totruecolorany(p);
        EXPECT_EQ(p.ptype, r.rgbtype) << r.name;
        torgba(p);
        ASSERT_EQ(p.ptype, RGBA) << r.name;
        EXPECT_EQ(pixel(p, 0, 0), r.rgba) << r.name;
        freepicture(p);
    }
    EXPECT_TRUE(h.messages.empty());
}

TEST(ReadEntry, AnUnchangedFileIsDecodedOnceAndAChangedOneAgain) {
    trecordinghost h;
    thostscope scope(h);
    orxtest::tempdir dir;
    auto put = [&dir](uint8_t seed) {
        picturerec p;
        allocpicture(p, 9, 5, RGBA);
        for (int32_t y = 0; y < p.height; ++y)
            for (int32_t i = 0; i < usedrowbytes(p); ++i)
                p.rows[y][i] = static_cast<uint8_t>(seed * 31 + y * 7 + i);
        toutputfilestream f(dir / "p.png");
        writepng(f, dir / "p.png", p);
        f.close();
        return p;
    };
    auto same = [](const picturerec& a, const picturerec& b) {
        if (a.width != b.width || a.height != b.height || a.ptype != b.ptype) return false;
        for (int32_t y = 0; y < a.height; ++y)
            if (std::memcmp(a.rows[y], b.rows[y], static_cast<size_t>(usedrowbytes(a))) != 0)
                return false;
        return true;
    };
    buildstate bs;
    filerec e = entry("p.png", kindpng);
    e.dir = dir.path.string() + "/";
    picturerec first = put(1), p;
    readentry(framesettingsof(bs), bs.frame, e, p);
    EXPECT_TRUE(same(first, p));
    EXPECT_EQ(bs.frame.pictures.kept(), 1u);
    // The copy handed out is the reader's picture, and changing it changes nothing kept.
    std::memset(p.rows[0], 0, 4);
    readentry(framesettingsof(bs), bs.frame, e, p);
    EXPECT_TRUE(same(first, p));

    // Written again with other pixels (and another size, so the file's identity changes
    // even where the clock is coarse): read again.
    picturerec second;
    {
        picturerec q = put(2);
        croppicture(q, 0, 0, 6, 3);
        toutputfilestream f(dir / "p.png");
        writepng(f, dir / "p.png", q);
        f.close();
        movepicture(second, q);
    }
    readentry(framesettingsof(bs), bs.frame, e, p);
    EXPECT_TRUE(same(second, p));
    // A file that has gone is reported as before, kept picture or not.
    std::filesystem::remove(dir / "p.png");
    EXPECT_THROW(readentry(framesettingsof(bs), bs.frame, e, p), fileerror);
    for (picturerec* q : {&first, &second, &p}) freepicture(*q);
}
