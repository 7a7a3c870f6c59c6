// Golden checksums of the composition and geometry operations over generated pictures of
// every type, odd sizes included. The sums were taken from the plain one-pixel-at-a-time
// code before any fast path existed; every faster form must give the same bytes.
#include "compose/acquire.h"
#include "compose/compose.h"
#include "compose/fakereaders.h"
#include "compose/rotate.h"
#include "compose/scale.h"

#include <gtest/gtest.h>

#include <hwy/targets.h>

#include <array>
#include <cinttypes>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace orx;
using namespace orx::testing;

namespace {

// Noise from a fixed seed. Alpha bytes are 0 or full a quarter of the time each, so the
// paste and mix rules take every branch.
void noise(picturerec& p, uint8_t type, int32_t w, int32_t h, uint32_t seed) {
    allocpicture(p, w, h, type);
    // Unsigned arithmetic wraps at 32 bits on every machine, so a seed gives the same bytes
    // everywhere. Any change to these numbers, or to the order in which next() is called, changes
    // the recorded sums.
    uint32_t state = seed * 2654435761u + 12345u;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        // The top byte is used because the low bits of such a generator repeat after a few steps.
        return static_cast<uint8_t>(state >> 24);
    };
    // Only the bytes that hold pixels are filled. Padding at the end of a row stays as allocated,
    // and checksum leaves it out as well.
    const int32_t used = usedrowbytes(p);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t i = 0; i < used; ++i) p.rows[y][i] = next();
    if (type == RGBA || type == RGBA16) {
        const int bpp = p.bytesperpixel;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                // Alpha is the last quarter of the pixel: byte 3 of 4 for RGBA, bytes 6 and 7 of 8
                // for RGBA16.
                uint8_t* a = p.rows[y] + x * bpp + bpp * 3 / 4;
                const uint8_t r = next();
                // The low two bits choose: 0 gives alpha 0, 1 gives 255, and 2 or 3 draw another
                // byte. That second draw happens only then, so the pixels use up different amounts
                // of the sequence.
                const uint8_t v = (r & 3) == 0 ? 0 : (r & 3) == 1 ? 255 : next();
                // A 16-bit alpha gets the same value in both bytes, so 255 becomes the full
                // 0xFFFF.
                for (int k = 0; k < bpp / 4; ++k) a[k] = v;
            }
    }
    // 256 colours of four bytes each; the fourth byte is kept at 0.
    if (type == CMAP)
        for (int i = 0; i < 1024; ++i) p.palette[i] = (i & 3) == 3 ? 0 : next();
}

// A 64-bit FNV-1a hash over the type, the size, the pixel bytes and the colour table. With the
// type and size in it, a result of the wrong shape fails even where its bytes happen to agree.
uint64_t checksum(const picturerec& p) {
    uint64_t h = 14695981039346656037ull;
    auto add = [&h](uint8_t b) {
        h ^= b;
        h *= 1099511628211ull;
    };
    // Shifting feeds the low byte first whatever the byte order of the machine.
    auto add32 = [&add](int64_t v) {
        for (int k = 0; k < 4; ++k) add(static_cast<uint8_t>(v >> (8 * k)));
    };
    add(p.ptype);
    // An empty picture has no rows to walk, so its sum depends on the type alone. An operation
    // that gives up thus still has a definite sum.
    if (isempty(p)) return h;
    add32(p.width);
    add32(p.height);
    const int32_t used = usedrowbytes(p);
    for (int32_t y = 0; y < p.height; ++y)
        for (int32_t i = 0; i < used; ++i) add(p.rows[y][i]);
    // Types without a colour table have no entries and add nothing here.
    const int entries = typepaletteentries(p.ptype);
    for (int i = 0; i < entries * 4; ++i) add(p.palette[i]);
    return h;
}

// The table is indexed by type code, so its order must follow the codes. These strings become part
// of the case names, which are the keys to the recorded sums.
const char* typename_(uint8_t t) {
    static const char* names[] = {"BW",   "CMAP",  "GRAY",   "HI15",   "HI16", "RGB",
                                  "RGBA", "RGB16", "RGBA16", "GRAY16", "EMPTY"};
    return t <= EMPTY ? names[t] : "?";
}

// The name is the key to the recorded sum and so has to be unique. run() makes its own input and
// frees its result, because it is called again for every vector form.
struct goldencase {
    std::string name;
    std::function<uint64_t()> run;
};

// w and h are the source size, a and b the size to scale to.
struct size2 {
    int32_t w, h, a, b;
};

const uint8_t alltypes[] = {BW, CMAP, GRAY, HI15, HI16, RGB, RGBA, RGB16, RGBA16, GRAY16};
// The types used for turning by free angles; BW, HI15 and HI16 are missing here and appear only in
// the scaling and quarter turn cases.
const uint8_t mixtypes[] = {CMAP, GRAY, RGB, RGBA, RGB16, RGBA16, GRAY16};

// One output frame of up to three layers of noise, each with its own type, size, place,
// paste mode, averaging, scale and rotation.
struct layerspec {
    // The cases fill these fields by position, so a new field belongs at the end, with a default.
    uint8_t type;
    int32_t w, h;
    float x, y;
    uint8_t pastemode = 0;
    int32_t average = 1;
    // With 0 the sizes in sw and sh are ignored and the layer gets no scale keys.
    uint8_t scalemode = 0;
    float sw = 0, sh = 0;
    float angle = 0;
    std::array<int32_t, 4> clip{0, 0, -1, -1};
};

// Builds a whole composition for one frame and returns the checksum of the result. Each layer's
// pictures are registered under names of their own, and the fake reader looks a name up there
// before it tries to read it as a description.
uint64_t composed(int32_t W, int32_t H, const std::vector<layerspec>& layers) {
    fakeworld world;
    buildstate bs;
    world.install(bs);
    setoutput(bs, W, H);
    for (size_t i = 0; i < layers.size(); ++i) {
        const layerspec& s = layers[i];
        std::vector<filerec> group;
        for (int32_t k = 0; k < s.average; ++k) {
            const std::string name = "layer " + std::to_string(i) + " " + std::to_string(k);
            // The layer description is captured as a copy. The seed is 100 × layer + picture + 1,
            // so picture 2 of layer 1 uses 103 and averaged pictures differ from one another.
            world.makers[name] = [s, i, k](picturerec& p) {
                noise(p, s.type, s.w, s.h, static_cast<uint32_t>(100 * i + k + 1));
            };
            group.push_back(entry(name));
        }
        // The group holds exactly as many entries as are averaged, which gives the layer one
        // frame.
        layertype& L = makelayer(bs, static_cast<int>(i), {group}, s.average);
        L.pastemode = s.pastemode;
        L.location.addkey(0, s.x, s.y);
        if (s.scalemode) {
            L.scalemode = s.scalemode;
            L.scale.addkey(0, s.sw, s.sh);
        }
        if (s.angle != 0) L.rotation.addkey(0, s.angle, 0);
        L.cliprect = s.clip;
    }
    composeframe(bs, 0);
    // The sum has to be taken before the picture is freed.
    const uint64_t h = checksum(bs.frame.workpicture);
    freepicture(bs.frame.workpicture);
    return h;
}

// Builds the list of cases without running any. The closures run after this function has returned,
// so they capture by value and hold no references to the local tables. Changing a name, size or
// seed here breaks the tie with the recorded sums.
std::vector<goldencase> goldencases() {
    std::vector<goldencase> v;
    // The sizes shrink, grow, halve exactly, leave one side alone and go down to a single pixel. 9
    // x 9 to 100 x 3 grows one way and shrinks the other.
    const size2 sizes[] = {{37, 23, 20, 11}, {37, 23, 75, 50}, {37, 23, 18, 11}, {37, 23, 37, 40},
                           {5, 1, 9, 3},     {64, 48, 41, 27}, {1, 7, 3, 2},     {64, 48, 32, 24},
                           {33, 17, 1, 1},   {9, 9, 100, 3},   {200, 3, 7, 5},   {16, 16, 15, 16}};
    for (uint8_t t : alltypes)
        for (const size2& s : sizes) {
            const std::string tail = std::string(typename_(t)) + " " + std::to_string(s.w) + "x" +
                                     std::to_string(s.h) + " to " + std::to_string(s.a) + "x" +
                                     std::to_string(s.b);
            for (int smooth = 0; smooth < 2; ++smooth)
                v.push_back({(smooth ? "smoothscale " : "fastscale ") + tail, [t, s, smooth] {
                                 picturerec p;
                                 // The seed does not depend on smooth, so both scalers work on the
                                 // same picture.
                                 noise(p, t, s.w, s.h, static_cast<uint32_t>(s.w * s.a + t));
                                 if (smooth)
                                     smoothscale(p, s.a, s.b);
                                 else
                                     fastscale(p, s.a, s.b);
                                 const uint64_t h = checksum(p);
                                 freepicture(p);
                                 return h;
                             }});
        }
    // 13 columns are no multiple of 8, so a black and white row ends in the middle of a byte.
    for (uint8_t t : alltypes)
        for (int32_t q : {90, 180, 270})
            v.push_back(
                {"quarterturn " + std::string(typename_(t)) + " " + std::to_string(q), [t, q] {
                     picturerec p;
                     noise(p, t, 13, 7, t);
                     quarterturn(p, q);
                     const uint64_t h = checksum(p);
                     freepicture(p);
                     return h;
                 }});
    // None of these is a multiple of 90, though 89.9 and 0.001 come close; exact quarter turns
    // have their own cases above.
    const float angles[] = {30, -12.5f, 45, 89.9f, 0.5f, 200, -100.25f, 1e-3f, 60};
    const int32_t sides[][2] = {{23, 17}, {1, 1}, {2, 9}, {40, 3}};
    for (uint8_t t : mixtypes)
        for (float a : angles)
            for (const auto& sd : sides) {
                char name[96];
                std::snprintf(name, sizeof name, "rotatepicture %s %dx%d %g", typename_(t), sd[0],
                              sd[1], static_cast<double>(a));
                // sd is an array, and capturing it by value copies both numbers into the closure.
                v.push_back({name, [t, a, sd] {
                                 picturerec p;
                                 noise(p, t, sd[0], sd[1], static_cast<uint32_t>(sd[0] + t));
                                 rotatepicture(p, a);
                                 const uint64_t h = checksum(p);
                                 freepicture(p);
                                 return h;
                             }});
            }
    // The blend is left in a, which is the picture summed; b is only a source but has to be freed
    // too.
    for (uint8_t t : {GRAY, RGB, RGBA})
        for (float p : {0.5f, 0.25f, 0.75f, 0.1f, 0.9f, 1.0f / 3}) {
            char name[64];
            std::snprintf(name, sizeof name, "blendpictures %s %g", typename_(t),
                          static_cast<double>(p));
            v.push_back({name, [t, p] {
                             picturerec a, b;
                             noise(a, t, 19, 7, 1);
                             noise(b, t, 19, 7, 2);
                             blendpictures(a, b, p);
                             const uint64_t h = checksum(a);
                             freepicture(a);
                             freepicture(b);
                             return h;
                         }});
        }

    // Whole frames: paste at every edge, both modes, over RGB and RGBA ground.
    const float places[][2] = {{-5, -3}, {30, 20}, {10, 5}, {-30, 0}, {0, 0}, {40, 28}};
    // The sprite is 23 x 17 in a 41 x 29 frame. At −5,−3 it is cut at the left and top, at 30,20
    // at the right and bottom. At 40,28 one pixel remains, and at −30,0 it lies wholly outside,
    // since −30 + 23 is still negative.
    for (uint8_t ground : {RGB, RGBA})
        for (uint8_t mode : {0, 1})
            for (const auto& pl : places) {
                char name[96];
                std::snprintf(name, sizeof name, "compose over %s mode %d at %g,%g",
                              typename_(ground), mode, static_cast<double>(pl[0]),
                              static_cast<double>(pl[1]));
                v.push_back({name, [ground, mode, pl] {
                                 return composed(
                                     41, 29,
                                     {{ground, 41, 29, 0, 0}, {RGBA, 23, 17, pl[0], pl[1], mode}});
                             }});
            }
    // The first layer leaves columns 0, 1 and 32 and row 0 uncovered, so the layers above also
    // meet bare ground. The middle one is additive.
    v.push_back({"compose three layers", [] {
                     return composed(
                         33, 21,
                         {{RGB, 30, 20, 2, 1}, {RGBA, 33, 21, 0, 0, 1}, {RGB, 7, 5, 20, 10, 0}});
                 }});
    v.push_back({"compose single layer placed", [] {
                     return composed(33, 21, {{RGB, 30, 20, 2, 1}});
                 }});
    // A single layer keeps its own type. Placed at −2,3, the 30 x 20 picture shows 28 columns and
    // 18 rows.
    v.push_back({"compose single gray16 layer placed", [] {
                     return composed(33, 21, {{GRAY16, 30, 20, -2, 3}});
                 }});
    for (uint8_t t : {RGB, RGBA})
        for (int32_t n : {2, 3}) {
            v.push_back(
                {"compose averaged " + std::string(typename_(t)) + " " + std::to_string(n), [t, n] {
                     layerspec s{t, 31, 19, 0, 0};
                     // composed() makes as many pictures as the average says, with different noise
                     // in each, so the averaging has real work to do.
                     s.average = n;
                     return composed(31, 19, {s});
                 }});
            v.push_back(
                {"compose averaged over " + std::string(typename_(t)) + " " + std::to_string(n),
                 [t, n] {
                     // Here the averaged picture is pasted over a ground and runs past the right
                     // and bottom edges.
                     layerspec s{t, 31, 19, 3, 2};
                     s.average = n;
                     return composed(31, 19, {{RGB, 31, 19, 0, 0}, s});
                 }});
        }
    // Scaled and rotated layers on the way to the paste.
    const float scaled[][2] = {{15, 9}, {60, 41}, {23, 17}, {11, 0}, {400, 3}};
    // The targets include the source size itself, 23 x 17, a height of 0, which keeps the 17 rows,
    // and 400 x 3, far wider than the frame.
    for (uint8_t mode : {1, 2})
        for (const auto& sc : scaled)
            for (float a : {0.0f, 30.0f, -90.0f}) {
                char name[96];
                std::snprintf(name, sizeof name, "compose scale %d to %gx%g turned %g", mode,
                              static_cast<double>(sc[0]), static_cast<double>(sc[1]),
                              static_cast<double>(a));
                v.push_back({name, [mode, sc, a] {
                                 layerspec s{RGBA, 23, 17, -4, 3, 0};
                                 s.scalemode = mode;
                                 s.sw = sc[0];
                                 s.sh = sc[1];
                                 s.angle = a;
                                 // The second layer is scaled and turned like the first but is
                                 // RGB, additive and placed further right, so the two overlap.
                                 layerspec r = s;
                                 r.type = RGB;
                                 r.x = 5;
                                 r.pastemode = 1;
                                 return composed(47, 31, {{RGB, 47, 31, 0, 0}, s, r});
                             }});
            }
    // Scaled layers clipped, partly outside the frame and partly outside the picture.
    const std::array<int32_t, 4> clips[] = {{5, 7, 30, 20}, {50, 30, 40, 40}, {0, 0, 7, 60}};
    // In the picture scaled to 60 x 41, the clip at 50,30 finds only 10 x 11 pixels, and the one
    // 60 high is cut to 41 rows.
    const float clipplaces[][2] = {{-3, 2}, {20, 15}, {-40, -20}};
    for (uint8_t t : {RGB, RGBA, GRAY16})
        for (const auto& cl : clips)
            for (const auto& pl : clipplaces) {
                char name[128];
                std::snprintf(name, sizeof name, "compose clipped %s %d,%d,%d,%d at %g,%g",
                              typename_(t), cl[0], cl[1], cl[2], cl[3], static_cast<double>(pl[0]),
                              static_cast<double>(pl[1]));
                v.push_back({name, [t, cl, pl] {
                                 layerspec s{t, 23, 17, pl[0], pl[1], 0};
                                 s.scalemode = 1;
                                 s.sw = 60;
                                 s.sh = 41;
                                 s.clip = cl;
                                 // Alone in the frame, the GRAY16 layer is composed in its own
                                 // type; over a ground it would be brought to RGBA first.
                                 if (t == GRAY16) return composed(37, 29, {s});
                                 return composed(37, 29, {{RGB, 37, 29, 0, 0}, s});
                             }});
            }
    // Frames of one build after another, a scaled ground and a sprite both growing, so each
    // frame's pictures go into the blocks the frame before gave back.
    for (uint8_t ground : {RGB, RGBA})
        for (uint8_t mode : {0, 1}) {
            char name[96];
            std::snprintf(name, sizeof name, "compose growing over %s mode %d, six frames",
                          typename_(ground), mode);
            v.push_back({name, [ground, mode] {
                             fakeworld world;
                             buildstate bs;
                             world.install(bs);
                             setoutput(bs, 47, 31);
                             // The seed is fixed, so each frame reads the same noise and only the
                             // scaling and placing change between frames.
                             world.makers["ground"] = [ground](picturerec& p) {
                                 noise(p, ground, 40, 25, 7);
                             };
                             world.makers["sprite"] = [](picturerec& p) {
                                 noise(p, RGBA, 23, 17, 8);
                             };
                             const int32_t frames = 6;
                             layertype& G = makelayer(bs, 0, {{entry("ground")}});
                             G.location.addkey(0, -3, -2);
                             G.scalemode = 1;
                             G.scale.addkey(0, 47, 31);
                             G.scale.addkey(100, 60, 40);
                             layertype& S = makelayer(bs, 1, {{entry("sprite")}});
                             S.pastemode = mode;
                             S.location.addkey(0, 5, 4);
                             S.location.addkey(100, 20, 9);
                             S.scalemode = 1;
                             S.scale.addkey(0, 10, 8);
                             S.scale.addkey(100, 30, 22);
                             // These tracks have two keys, apart from the ground's location, and
                             // are worked out over the six frames before the first frame is
                             // composed. The single-key tracks in composed() go without this step.
                             for (layertype* L : {&G, &S}) {
                                 L->location.calculate(frames);
                                 L->scale.calculate(frames);
                             }
                             uint64_t h = 0;
                             for (int32_t f = 0; f < frames; ++f) {
                                 composeframe(bs, f);
                                 // The running sum is multiplied before the next one is mixed in,
                                 // so the order of the frames counts as well as their bytes.
                                 h = h * 1099511628211ull ^ checksum(bs.frame.workpicture);
                                 // The picture goes back to the pool instead of being freed, so
                                 // the next frame may get a block full of old bytes. A step that
                                 // relied on cleared memory would then show up as a different sum.
                                 bs.frame.pool.give(bs.frame.workpicture);
                             }
                             return h;
                         }});
        }
    return v;
}

// Taken from the plain code; see the top of the file.
const std::map<std::string, uint64_t> golden = {
#include "compose/golden_sums.inc"
};

} // namespace

// Once for every vector form this machine can run, so each of them is held to the sums.
TEST(Golden, EveryOperationGivesTheRecordedBytes) {
    const std::vector<goldencase> cases = goldencases();
    // These are the vector forms that were both compiled in and can run on this processor, so the
    // number of rounds depends on the machine.
    for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
        // Limits dispatch to one form, so it has to come before the cases run.
        hwy::SetSupportedTargetsForTest(target);
        std::string mismatches, table;
        for (const goldencase& c : cases) {
            // The longest name buffer holds 127 characters, and the braces, digits and newline add
            // 29, so a line fits into 160 with its end mark.
            const uint64_t got = c.run();
            char line[160];
            std::snprintf(line, sizeof line, "{\"%s\", 0x%016" PRIx64 "ull},\n", c.name.c_str(),
                          got);
            table += line;
            // A case without a recorded sum counts as a mismatch, so a new case fails until its
            // line is added to the list. The lines are printed in the form the list uses.
            auto it = golden.find(c.name);
            if (it == golden.end() || it->second != got) mismatches += line;
        }
        EXPECT_TRUE(mismatches.empty())
            << "differing or unrecorded under " << hwy::TargetName(target) << ":\n"
            << mismatches;
        // With this variable set, the whole table is written once for each vector form, whether or
        // not the sums agree.
        if (std::getenv("ORX_GOLDEN_TABLE")) std::fputs(table.c_str(), stdout);
    }
    // Zero lifts the limit again for tests that run later in the same process. The check above is
    // an EXPECT, so a mismatch does not skip this line.
    hwy::SetSupportedTargetsForTest(0);
}
