// The octree scan holds its results: checksums of the tree after every frame and of the
// palette and the colour lookup after Fix, taken from the scan as it was before any fast
// path, over frames that drive the leaves to every depth (smooth gradients keep them deep,
// noise and random colours fold them to a few levels), of both pixel sizes and odd widths.
#include "quantize/octree.h"

#include "image/host.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

using namespace orx;

namespace {

uint64_t mix(uint64_t h, uint64_t v) {
    for (int i = 0; i < 8; ++i) h = (h ^ ((v >> (8 * i)) & 0xFF)) * 1099511628211ull;
    return h;
}

struct scanscene {
    const char* what;
    uint8_t type;
    int32_t w, h;
    int frames;
    // 0 smooth gradient, 1 gradient with noise and edges, 2 random colours, 3 bands, 4 noise
    // and edges over every colour, which fold the tree three levels deep
    int kind;
};

picturerec drawframe(const scanscene& s, int f, std::mt19937& rng) {
    picturerec p;
    allocpicture(p, s.w, s.h, s.type);
    for (int32_t y = 0; y < s.h; ++y)
        for (int32_t x = 0; x < s.w; ++x) {
            uint8_t* q = p.rows[y] + x * p.bytesperpixel;
            int b, g, r;
            switch (s.kind) {
            case 0:
                b = x + f, g = y * 2, r = (x + y) / 3;
                break;
            case 1: {
                const int edge = ((x + 5 * f) / 40 + y / 30) % 2 * 40, n = int(rng() % 13) - 6;
                b = (x + y) / 4 + n, g = y * 200 / s.h + edge + n, r = x * 200 / s.w + edge - n;
                break;
            }
            case 2:
                b = int(rng() & 0xFF), g = int(rng() & 0xFF), r = int(rng() & 0xFF);
                break;
            case 4: {
                const int edge = ((x + 3 * f) / 80 + y / 60) % 2 * 40, n = int(rng() % 13) - 6;
                r = x * 220 / s.w + edge + n, g = y * 220 / s.h + edge - n;
                b = (x + y + 8 * f) % 256 + n;
                break;
            }
            default:
                b = 7, g = f * 40, r = (y * s.w + x) / 50 * 13;
                break;
            }
            q[0] = uint8_t(std::clamp(b, 0, 255));
            q[1] = uint8_t(std::clamp(g, 0, 255));
            q[2] = uint8_t(std::clamp(r, 0, 255));
            if (p.bytesperpixel == 4) q[3] = uint8_t(rng());
        }
    return p;
}

} // namespace

TEST(OctreeScan, TreesPalettesAndLookupsStayThoseOfThePlainScan) {
    const scanscene scenes[] = {
        {"smooth", RGB, 301, 40, 3, 0},
        {"smooth RGBA", RGBA, 128, 33, 2, 0},
        {"noisy photo", RGB, 640, 48, 4, 1},
        {"noisy photo RGBA", RGBA, 643, 37, 4, 1},
        {"random", RGB, 257, 50, 2, 2},
        {"random RGBA", RGBA, 1, 300, 2, 2},
        {"random narrow", RGB, 3, 400, 1, 2},
        {"bands", RGB, 37, 41, 3, 3},
        {"noise then smooth", RGB, 200, 64, 1, 1},
        {"photo of every colour", RGB, 320, 240, 3, 4},
        {"photo of every colour RGBA", RGBA, 160, 200, 2, 4},
    };
    const uint64_t golden[] = {0xf9ed610b035253e7ull, 0x668889dcf5197b1dull, 0xcb519aa3d90e953dull,
                               0x9557b30c746846f9ull, 0x8b474ec9f35fbed9ull, 0xe88cca4d60d9e182ull,
                               0x608bf1fa20f3a191ull, 0x4ba14113982510e6ull, 0x51a707c78e469a33ull,
                               0x98cfd34665a6887cull, 0x42f2a1fde76ca2d6ull};
    trecordinghost quiet;
    thostscope scope(quiet);
    // Each scene scanned from its pixels; then with its rows worked out ahead four and
    // three levels deep (summarize gives up on the random scenes, whose rows hold nearly as
    // many paths as pixels); then as a parallel build scans, at the depth the tree asks
    // for and from the rows alone once the tree lets the pictures go.
    for (const int mode : {0, 1, 2, 3}) {
        const bool ahead = mode > 0;
        std::string got;
        int wrong = 0;
        size_t summarized = 0;
        for (size_t k = 0; k < std::size(scenes); ++k) {
            const scanscene& s = scenes[k];
            std::mt19937 rng(uint32_t(40 + k));
            tOctree tree;
            uint64_t h = 14695981039346656037ull;
            for (int f = 0; f < s.frames; ++f) {
                picturerec p = drawframe(s, f, rng);
                const int depth = mode == 1 ? 4 : mode == 2 ? 3 : tree.rowdepth();
                const toctreerows rows = ahead ? tOctree::summarize(p, depth) : toctreerows{};
                summarized += !rows.empty();
                if (mode == 3 && !rows.empty() && tree.shallow())
                    tree.ScanRows(rows);
                else
                    tree.ScanFrame(p, &rows);
                freepicture(p);
                h = mix(h, uint64_t(tree.leaves()));
                h = mix(h, uint64_t(tree.nodes()));
                h = mix(h, uint64_t(tree.depth()));
            }
            if (std::string(s.what) == "noise then smooth") {
                // A tree folded by noise, then fed smooth frames.
                for (int f = 0; f < 2; ++f) {
                    picturerec p = drawframe({"", RGB, 200, 64, 1, 0}, f, rng);
                    tree.ScanFrame(p);
                    freepicture(p);
                    h = mix(h, uint64_t(tree.leaves()));
                    h = mix(h, uint64_t(tree.depth()));
                }
            }
            tree.Fix();
            for (uint8_t v : tree.palette) h = mix(h, v);
            for (int i = 0; i < 5000; ++i) h = mix(h, tree.getcolor(rng() & 0xFFFFFF));
            char text[40];
            std::snprintf(text, sizeof text, "0x%016llxull, ", static_cast<unsigned long long>(h));
            got += text;
            wrong += h != golden[k];
        }
        EXPECT_EQ(wrong, 0) << "mode " << mode << ": " << got;
        if (ahead) {
            EXPECT_GE(summarized, 10u); // the summaries were used, not all refused
        }
    }
}
