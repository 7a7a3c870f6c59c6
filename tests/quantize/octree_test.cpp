/*
 * Checks the octree that picks a palette of up to 256 colours, from single leaves to a whole
 * build. ScanFrame adds a frame's pixels to the tree and folds nodes until 256 leaves or fewer
 * remain, Fix then fills up with fixed colours and numbers the leaves, and getcolor maps a colour
 * to its palette index, in that order. reftree does the same in a plain way and is compared with
 * tOctree scene by scene. The last test builds a script and reads its PNG files back to find the
 * same indices and palette.
 */
#include "quantize/octree.h"

#include "formats/png.h"
#include "image/host.h"
#include "image/names.h"
#include "image/stream.h"
#include "script/build.h"
#include "script/options.h"
#include "support/pictures.h"
#include "support/scriptbuild.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>

using namespace orx;
using orxtest::makepicture;

namespace {

// Red is in the top byte here, while picture rows and palette entries store blue first.
uint32_t rgb(uint32_t r, uint32_t g, uint32_t b) {
    return r << 16 | g << 8 | b;
}

// The palette entry of an index as red, green, blue.
std::array<uint8_t, 3> entry(const tOctree& t, int i) {
    const uint8_t* e = t.palette.data() + 4 * i;
    return {e[2], e[1], e[0]};
}

// A large picture of one grey, made quickly.
picturerec greyframe(int32_t w, int32_t h, uint8_t level) {
    picturerec p;
    allocpicture(p, w, h, RGB);
    for (int32_t y = 0; y < h; ++y) std::memset(p.rows[y], level, size_t(3) * w);
    return p;
}

// Every byte its own random value.
picturerec noise(int32_t w, int32_t h, uint32_t seed) {
    picturerec p;
    allocpicture(p, w, h, RGB);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < 3 * w; ++x) {
            // The product wraps at 32 bits, and the top byte is used because the low bits of such
            // a generator repeat quickly.
            seed = seed * 1664525u + 1013904223u;
            p.rows[y][x] = static_cast<uint8_t>(seed >> 24);
        }
    return p;
}

// A picture whose pixel (x, y) has the colour colour(x, y) (red << 16 | green << 8 | blue).
picturerec colours(uint8_t type, int32_t w, int32_t h,
                   const std::function<uint32_t(int32_t, int32_t)>& colour) {
    return makepicture(type, w, h, [&](int32_t x, int32_t y, int i) {
        return i == 3 ? uint8_t(77) : static_cast<uint8_t>(colour(x, y) >> (8 * i));
    });
}

// The tree's rules read word for word, with owning pointers and a sorted candidate list:
// slow and plain, the oracle for the real tree's shortcuts (runs gathered per leaf, the
// candidate list kept up to date, the lookup table).
class reftree {
  public:
    // A new node has count -1. Insert sets a leaf's count to 0 on first use but lets an inner node
    // go on from -1, so the candidates compared in collect are all one too low and their order is
    // not affected. After DoNode a leaf's count is its palette index.
    struct node {
        int64_t count = -1;
        bool isleaf = false;
        std::unique_ptr<node> child[8];
        // Filled by Populate where child is null. These point at leaves that other nodes own.
        node* populated[8] = {};
        // Blue, green and red in that order, weighted by run length. An inner node keeps zeros
        // until it is folded, so reducetree can add its children's sums straight in.
        uint64_t sum[3] = {};
    };

    // Gathers equal neighbouring pixels into runs that go on across row ends, so the tree is
    // walked once a run. Reduce comes after each row, with the open run not yet in the tree, and
    // once more after the last run; the timing matters because it decides which nodes get folded.
    void ScanFrame(const picturerec& pic) {
        if (pic.ptype != RGB && pic.ptype != RGBA) return;
        runcolour = 0;
        runweight = 0;
        for (int32_t y = 0; y < pic.height; ++y) {
            for (int32_t x = 0; x < pic.width; ++x) {
                const uint8_t* p = pic.rows[y] + x * pic.bytesperpixel;
                const uint32_t pixelcolour = rgb(p[2], p[1], p[0]);
                if (pixelcolour == runcolour) {
                    ++runweight;
                } else {
                    if (runweight > 0) {
                        pathcolour = runcolour;
                        Insert(root, 0);
                    }
                    runcolour = pixelcolour;
                    runweight = 1;
                }
            }
            Reduce();
        }
        if (runweight != 0) {
            pathcolour = runcolour;
            Insert(root, 0);
            Reduce();
        }
        rangetree(root.get());
    }

    // Makes the palette and the lookup links. An empty tree returns at once, so the palette stays
    // black and getcolor, with no root, gives 0.
    void Fix() {
        if (leafcount == 0) return;
        Reduce();
        const uint32_t fixedcolours[20] = {
            rgb(0, 0, 0),       rgb(255, 255, 255), rgb(64, 64, 64),  rgb(128, 128, 128),
            rgb(192, 192, 192), rgb(255, 0, 0),     rgb(0, 255, 0),   rgb(0, 0, 255),
            rgb(255, 255, 0),   rgb(255, 0, 255),   rgb(0, 255, 255), rgb(64, 64, 0),
            rgb(64, 0, 64),     rgb(0, 64, 64),     rgb(128, 128, 0), rgb(128, 0, 128),
            rgb(0, 128, 128),   rgb(192, 192, 0),   rgb(192, 0, 192), rgb(0, 192, 192)};
        if (leafcount < 256)
            for (uint32_t c : fixedcolours)
                if (leafcount < 256) {
                    // A fixed colour counts as one pixel. Where its leaf exists already it just
                    // shifts that leaf's average a little and leafcount stays, so fewer than 20
                    // leaves may be added.
                    runweight = 1;
                    runcolour = pathcolour = c;
                    Insert(root, 0);
                }
        // Populate measures distances to palette entries and links to leaves, and both come from
        // DoNode.
        DoNode(root.get());
        Populate(root.get(), 0, 0, 0, 0);
    }

    // Needs Fix to have run. Each step goes to the child on the colour's path or, where there is
    // none, to the leaf Populate chose, so the walk ends at a leaf whose count is the index.
    uint8_t getcolor(uint32_t colour) const {
        if (!root) return 0;
        const node* n = root.get();
        for (int d = 0; !n->isleaf; ++d) {
            const int c = index(colour, d);
            n = n->child[c] ? n->child[c].get() : n->populated[c];
        }
        return static_cast<uint8_t>(n->count);
    }

    uint8_t palette[1024] = {};
    int leafdepth = 6;
    int leafcount = 0;
    int nodecount = 0;

  private:
    // Takes one bit of each channel, red as 4, green as 2, blue as 1. For (200, 100, 50) depth 0
    // looks at bit 128 and gives 4; depth 1 looks at bit 64, set in 200 and 100, and gives 6.
    static int index(uint32_t c, int depth) {
        const uint32_t mask = 128u >> depth;
        return ((c >> 16) & mask ? 4 : 0) + ((c >> 8) & mask ? 2 : 0) + (c & mask ? 1 : 0);
    }

    // Takes the owning link by reference so that a missing node can be put in place. The walk
    // stops at the first leaf, which may lie above leafdepth where a node was folded earlier.
    void Insert(std::unique_ptr<node>& link, int depth) {
        if (!link) {
            link = std::make_unique<node>();
            ++nodecount;
            link->isleaf = depth == leafdepth;
        }
        node& n = *link;
        if (n.isleaf) {
            if (n.count == -1) {
                ++leafcount;
                n.count = 0;
            }
            n.count += runweight;
            n.sum[0] += uint64_t(runweight) * (runcolour & 0xFF);
            n.sum[1] += uint64_t(runweight) * ((runcolour >> 8) & 0xFF);
            n.sum[2] += uint64_t(runweight) * (runcolour >> 16);
            return;
        }
        n.count += runweight;
        Insert(n.child[index(pathcolour, depth)], depth + 1);
    }

    void Reduce() {
        while (leafcount > 256) reducetree();
    }

    // Lists the inner nodes whose children are at leafdepth, smallest count first. A node goes in
    // front of those with an equal count, so among equals the one latest in path order is folded
    // first.
    void collect(node* n, int depth, std::vector<node*>& list) {
        if (n->isleaf) return;
        if (depth == leafdepth - 1) {
            auto at = list.begin();
            while (at != list.end() && (*at)->count < n->count) ++at;
            list.insert(at, n);
            return;
        }
        for (auto& c : n->child)
            if (c) collect(c.get(), depth + 1, list);
    }

    void reducetree() {
        std::vector<node*> list;
        collect(root.get(), 0, list);
        // No candidates means that the nodes at this level are all folded, so the leaf level moves
        // up by one and new paths end there.
        if (list.empty()) {
            --leafdepth;
            collect(root.get(), 0, list);
        }
        for (size_t i = 0; i < list.size() && (i == 0 || leafcount > 256); ++i) {
            node* n = list[i];
            // The children's counts are added afresh because the node's own count started at -1
            // and is not halved with theirs by rangetree.
            int64_t count = 0;
            int children = 0;
            for (auto& c : n->child)
                if (c) {
                    count += c->count;
                    for (int k = 0; k < 3; ++k) n->sum[k] += c->sum[k];
                    c.reset();
                    --nodecount;
                    ++children;
                }
            n->isleaf = true;
            n->count = count;
            // Eight children becoming one leaf take 7 off; a single child takes off nothing, and
            // the loop goes on to the next candidate.
            leafcount += 1 - children;
        }
    }

    void rangetree(node* n) {
        if (!n) return;
        if (n->isleaf) {
            // Count and sums are halved together, which keeps the averages nearly the same while
            // frames scanned later weigh more.
            while (uint64_t(n->count) > 1000000000 || n->sum[0] > 1000000000 ||
                   n->sum[1] > 1000000000 || n->sum[2] > 1000000000) {
                n->count = int64_t(uint64_t(n->count) >> 1);
                for (auto& s : n->sum) s >>= 1;
            }
            return;
        }
        for (auto& c : n->child) rangetree(c.get());
    }

    // Numbers the leaves in path order, children 0 to 7 depth first. The averages are taken,
    // rounded down, before count is overwritten with the index.
    void DoNode(node* n) {
        if (n->isleaf) {
            const int i = static_cast<int>(leaves.size());
            if (n->count > 0)
                for (int k = 0; k < 3; ++k) palette[4 * i + k] = uint8_t(n->sum[k] / n->count);
            n->count = i;
            leaves.push_back(n);
            return;
        }
        for (auto& c : n->child)
            if (c) DoNode(c.get());
    }

    // Gives each missing child of an inner node the leaf whose palette entry is nearest to the
    // middle of that child's cube. r, g and b hold the bits chosen so far.
    void Populate(node* n, int r, int g, int b, int depth) {
        if (n->isleaf) return;
        const int bit = 128 >> depth;
        for (int c = 0; c < 8; ++c) {
            const int cr = r | (c & 4 ? bit : 0), cg = g | (c & 2 ? bit : 0),
                      cb = b | (c & 1 ? bit : 0);
            if (n->child[c]) {
                Populate(n->child[c].get(), cr, cg, cb, depth + 1);
                continue;
            }
            // Half of bit puts the point in the middle. A branch missing at depth 4 has bit 8, so
            // the one starting at (248, 0, 8) is measured from (252, 4, 12).
            const int mr = cr | bit >> 1, mg = cg | bit >> 1, mb = cb | bit >> 1;
            int best = 0, distance = 2000000;
            for (int i = 0; i < leafcount; ++i) {
                const uint8_t* e = palette + 4 * i;
                const int d = (e[2] - mr) * (e[2] - mr) + (e[1] - mg) * (e[1] - mg) +
                              (e[0] - mb) * (e[0] - mb);
                // With a strict comparison the lowest index wins a tie; the start value is above
                // the largest distance, 3 * 255 * 255 = 195075.
                if (d < distance) {
                    distance = d;
                    best = i;
                }
            }
            n->populated[c] = leaves[best];
        }
    }

    std::unique_ptr<node> root;
    std::vector<node*> leaves;
    uint32_t runweight = 0, runcolour = 0, pathcolour = 0;
};

// Scans the frames into a tree, as the palette pass does, with the status lines kept.
struct scanned {
    trecordinghost host;
    thostscope scope{host};
    tOctree tree;
    explicit scanned(const std::vector<const picturerec*>& frames, bool fix = true) {
        for (const picturerec* f : frames) tree.ScanFrame(*f);
        if (fix) tree.Fix();
    }
};

} // namespace

TEST(Octree, OneColourGivesItselfAndTheFixedColoursInPathOrder) {
    picturerec frame = orxtest::solid(RGB, 4, 3, {50, 100, 200});
    scanned s({&frame}, false);
    EXPECT_EQ(s.tree.leaves(), 1);
    EXPECT_EQ(s.tree.nodes(), 7); // the root, five interior nodes and the leaf at depth 6
    s.tree.Fix();
    // The path order: the first levels' child indices red 4, green 2, blue 1 decide it.
    const std::vector<std::array<uint8_t, 3>> expect = {
        {0, 0, 0},      {0, 64, 64},    {64, 0, 64},   {64, 64, 0},     {64, 64, 64},
        {0, 0, 255},    {0, 255, 0},    {0, 128, 128}, {0, 192, 192},   {0, 255, 255},
        {255, 0, 0},    {200, 100, 50}, {128, 0, 128}, {192, 0, 192},   {255, 0, 255},
        {128, 128, 0},  {192, 192, 0},  {255, 255, 0}, {128, 128, 128}, {192, 192, 192},
        {255, 255, 255}};
    EXPECT_EQ(s.tree.leaves(), 21);
    for (int i = 0; i < 256; ++i) {
        const auto want = i < 21 ? expect[size_t(i)] : std::array<uint8_t, 3>{0, 0, 0};
        EXPECT_EQ(entry(s.tree, i), want) << i;
        EXPECT_EQ(s.tree.palette[size_t(4 * i + 3)], 0) << i;
    }
    // Its child indices start 4, 6: after red, which starts 4, 4, and before (128, 0, 128), which
    // starts with 5.
    EXPECT_EQ(s.tree.getcolor(rgb(200, 100, 50)), 11);
    EXPECT_EQ(s.tree.getcolor(rgb(0, 0, 0)), 0);
    EXPECT_EQ(s.tree.getcolor(rgb(255, 255, 255)), 20);
    // The scan reports its progress on one line of its own.
    EXPECT_EQ(s.host.status, (std::vector<std::string>{"  Scanning, 100%"}));
    EXPECT_TRUE(s.host.messages.empty());
    freepicture(frame);
}

TEST(Octree, ColoursAgreeingInTheirTopSixBitsShareALeaf) {
    // Three pixels of one colour, one of the other, in RGBA with the alpha ignored.
    picturerec frame = colours(RGBA, 4, 1, [](int32_t x, int32_t) {
        return x < 3 ? rgb(200, 100, 50) : rgb(203, 102, 49);
    });
    // Six levels look at bits 128 to 4, so the two low bits are ignored: 200 and 203 give 50
    // without them, 100 and 102 give 25, 50 and 49 give 12.
    scanned s({&frame});
    const uint8_t i = s.tree.getcolor(rgb(200, 100, 50));
    EXPECT_EQ(s.tree.getcolor(rgb(203, 102, 49)), i);
    EXPECT_EQ(s.tree.getcolor(rgb(201, 101, 51)), i);                    // never seen, same leaf
    EXPECT_EQ(entry(s.tree, i), (std::array<uint8_t, 3>{200, 100, 49})); // 803/4, 402/4, 199/4
    EXPECT_EQ(s.tree.leaves(), 21);
    freepicture(frame);
}

TEST(Octree, ReductionFoldsTheLeastUsedNodeFirst) {
    // 128 pairs of colours, each pair under its own node at depth 5, then white: 257 leaves.
    // Pair 37 has the fewest pixels; with all pairs equal the pair latest in path order
    // (127) goes.
    struct row {
        int lightpair; // the pair with one pixel per colour instead of two, or -1
        int folded;
    };
    for (const row r : {row{37, 37}, row{-1, 127}}) {
        std::vector<uint32_t> line;
        // Red and green name the pair. Blue 8 and 12 differ in bit 4, which depth 5 looks at, so
        // the two are sisters under one node; blue is above 0, so no entry comes out black.
        auto paircolour = [](int i, int k) {
            return rgb(uint32_t(i & 15) << 4, uint32_t(i >> 4) << 5, k ? 12 : 8);
        };
        for (int i = 0; i < 128; ++i)
            for (int k = 0; k < 2; ++k)
                line.insert(line.end(), r.lightpair == -1 || i == r.lightpair ? 1 : 2,
                            paircolour(i, k));
        // White's node has one leaf, so folding it would free nothing; ten pixels keep it behind
        // the pairs, which have at most four.
        line.insert(line.end(), 10, rgb(255, 255, 255));
        picturerec frame = colours(RGB, int32_t(line.size()), 1,
                                   [&](int32_t x, int32_t) { return line[size_t(x)]; });
        scanned s({&frame}, false);
        EXPECT_EQ(s.tree.leaves(), 256);
        s.tree.Fix();
        EXPECT_EQ(s.tree.leaves(), 256); // full: no fixed colour is added
        for (int i = 0; i < 256; ++i) EXPECT_NE(entry(s.tree, i), (std::array<uint8_t, 3>{})) << i;
        for (int i = 0; i < 128; ++i) {
            const uint8_t a = s.tree.getcolor(paircolour(i, 0)),
                          b = s.tree.getcolor(paircolour(i, 1));
            if (i == r.folded) {
                EXPECT_EQ(a, b);
                EXPECT_EQ(entry(s.tree, a)[2], 10); // (8 + 12) / 2
            } else {
                EXPECT_NE(a, b) << i;
                EXPECT_EQ(entry(s.tree, b)[2], 12) << i;
            }
        }
        freepicture(frame);
    }
}

TEST(Octree, LargeCountsAreHalvedAfterEachFrame) {
    // A leaf over a billion after a frame is halved with its sums until it is not, which
    // weights later frames more. A 4096 x 4096 white frame twice over would pass 32 bits
    // in the sums before the halving could see it.
    picturerec white = greyframe(2048, 2048, 255), grey = greyframe(2048, 1024, 252),
               large = greyframe(4096, 4096, 255);
    struct row {
        std::vector<const picturerec*> frames;
        uint8_t expect;
    };
    // White alone sums to 2048 * 2048 * 255 = 1069547520 and is halved once to 2097152 pixels, as
    // many as the grey frame has, so the average is (255 + 252) / 2 = 253.5, cut to 253. The large
    // frame sums to 4278190080, is halved three times to 534773760, and the second one takes the
    // sum to 4812963840, past 32 bits.
    const row rows[] = {
        {{&white, &grey}, 253}, // unhalved it would be 254
        {{&large, &large}, 255},
    };
    for (const auto& r : rows) {
        scanned s(r.frames);
        EXPECT_EQ(entry(s.tree, s.tree.getcolor(rgb(255, 255, 255)))[0], r.expect);
    }
    freepicture(white);
    freepicture(grey);
    freepicture(large);
}

TEST(Octree, FramesThatAreNotTrueColourAreRefused) {
    for (uint8_t type : {BW, CMAP, GRAY, HI15, HI16, RGB16, RGBA16, GRAY16, EMPTY}) {
        picturerec frame;
        allocpicture(frame, 3, 2, type);
        // Fix runs here too, but on a tree without leaves it must not add the fixed colours.
        scanned s({&frame});
        EXPECT_EQ(s.host.messages,
                  (std::vector<std::string>{"can't scan images unless they're rgb."}))
            << int(type);
        EXPECT_TRUE(s.host.status.empty());
        EXPECT_EQ(s.tree.leaves(), 0);
        // A tree that holds no colour maps everything to 0 and keeps a black palette.
        for (uint32_t c : {rgb(0, 0, 0), rgb(255, 255, 255), rgb(1, 200, 3)})
            EXPECT_EQ(s.tree.getcolor(c), 0);
        EXPECT_EQ(s.tree.palette, (std::array<uint8_t, 1024>{}));
        freepicture(frame);
    }
}

TEST(Octree, UnseenColoursMapToTheEntryNearestTheirBranch) {
    // (250, 10, 10) and the fixed red part at depth 4; their nodes' empty links get the
    // nearer of the two to the centre of the branch, never black at index 0.
    picturerec frame = orxtest::solid(RGB, 2, 2, {10, 10, 250});
    scanned s({&frame});
    struct row {
        uint32_t colour;
        std::array<uint8_t, 3> expect;
    };
    // Squared distances decide: from (252, 4, 12) it is 4 + 36 + 4 = 44 to (250, 10, 10) and 169
    // to red, while from (254, 2, 6) red is at 41 and the other at 96.
    const row rows[] = {
        {rgb(248, 0, 8), {250, 10, 10}}, // centre (252, 4, 12)
        {rgb(248, 8, 0), {250, 10, 10}}, // centre (252, 12, 4)
        {rgb(252, 0, 4), {255, 0, 0}},   // under red's node: centre (254, 2, 6)
        {rgb(4, 8, 200), {0, 0, 255}},
    };
    for (const auto& r : rows) {
        const uint8_t i = s.tree.getcolor(r.colour);
        EXPECT_NE(i, 0);
        EXPECT_EQ(entry(s.tree, i), r.expect) << std::hex << r.colour;
    }
    freepicture(frame);
}

TEST(Octree, AgreesWithAPlainReadingOfTheRules) {
    std::mt19937 rng(9);
    auto noise = [&](int spread) { return int(rng() % unsigned(2 * spread + 1)) - spread; };
    auto clamp = [](int v) { return uint32_t(std::clamp(v, 0, 255)); };
    struct scene {
        const char* what;
        std::vector<picturerec> frames;
    };
    std::vector<scene> scenes;
    {
        scene sc{"gradients with noise", {}};
        for (int f = 0; f < 4; ++f)
            sc.frames.push_back(colours(f % 2 ? RGBA : RGB, 96, 64, [&](int32_t x, int32_t y) {
                return rgb(clamp(x * 2 + f * 9 + noise(3)), clamp(y * 4 + noise(3)),
                           clamp(255 - x - y + noise(2)));
            }));
        scenes.push_back(std::move(sc));
    }
    {
        // Enough distinct colours to fold every node at depth 5 and lower the leaf depth.
        scene sc{"random colours", {}};
        for (int f = 0; f < 2; ++f)
            sc.frames.push_back(
                colours(RGB, 128, 64, [&](int32_t, int32_t) { return rng() & 0xFFFFFF; }));
        scenes.push_back(std::move(sc));
    }
    {
        // Long runs that go on across rows and frames.
        scene sc{"bands", {}};
        // A full band has 50 pixels and a row 37, so its run is still open at a row's end.
        for (int f = 0; f < 3; ++f)
            sc.frames.push_back(colours(RGB, 37, 41, [&](int32_t x, int32_t y) {
                return rgb(uint32_t((y * 37 + x) / 50 * 13 % 256), uint32_t(f * 40), 7);
            }));
        scenes.push_back(std::move(sc));
    }
    for (auto& sc : scenes) {
        trecordinghost quiet;
        thostscope scope(quiet);
        tOctree tree;
        reftree ref;
        for (const auto& f : sc.frames) {
            tree.ScanFrame(f);
            ref.ScanFrame(f);
            ASSERT_EQ(tree.leaves(), ref.leafcount) << sc.what;
            ASSERT_EQ(tree.nodes(), ref.nodecount) << sc.what;
            ASSERT_EQ(tree.depth(), ref.leafdepth) << sc.what;
        }
        tree.Fix();
        ref.Fix();
        EXPECT_EQ(std::memcmp(tree.palette.data(), ref.palette, 1024), 0) << sc.what;
        EXPECT_EQ(tree.leaves(), ref.leafcount) << sc.what;
        int wrong = 0;
        auto check = [&](uint32_t c) { wrong += tree.getcolor(c) != ref.getcolor(c); };
        for (const auto& f : sc.frames)
            for (int32_t y = 0; y < f.height; ++y)
                for (int32_t x = 0; x < f.width; ++x) {
                    const uint8_t* p = f.rows[y] + x * f.bytesperpixel;
                    check(rgb(p[2], p[1], p[0]));
                }
        // Random colours also reach branches the scan left empty, and with them the links made by
        // Populate.
        for (int i = 0; i < 20000; ++i) check(rng() & 0xFFFFFF);
        EXPECT_EQ(wrong, 0) << sc.what;
        // Makes sure that this scene really lowers the leaf depth, as otherwise that path would go
        // uncompared.
        if (std::string(sc.what) == "random colours") {
            EXPECT_LT(tree.depth(), 6);
        }
        for (auto& f : sc.frames) freepicture(f);
    }
}

TEST(Octree, MemoryStaysFlatHoweverManyColours) {
    // Every pixel of a 4096 x 4096 frame a colour of its own: the tree never holds more
    // than 256 leaves after a row, and no more nodes than one row can add on top; another
    // frame of new colours makes it no larger.
    picturerec frame = noise(4096, 4096, 1), more = noise(4096, 256, 2);
    trecordinghost quiet;
    thostscope scope(quiet);
    tOctree tree;
    tree.ScanFrame(frame);
    const size_t firstframe = tree.storage();
    EXPECT_LE(tree.leaves(), 256);
    // A path to depth 6 has 7 nodes, root included, so 256 leaves need at most 1792. Within a row
    // each of the 4096 pixels can add up to 6 more before the next fold, 24576 in all.
    EXPECT_LE(tree.nodes(), 256 * 7);
    EXPECT_LE(firstframe, size_t(256 * 7 + 4096 * 6));
    tree.ScanFrame(more);
    EXPECT_LE(tree.leaves(), 256);
    // Equal storage means that the second frame found its nodes in room the first had already
    // used.
    EXPECT_EQ(tree.storage(), firstframe);
    tree.Fix();
    EXPECT_LE(tree.leaves(), 256);
    freepicture(frame);
    freepicture(more);
}

namespace {

// A PNG as it is in the file: its PLTE entries and its index bytes, read by libpng without
// any transformation.
struct pngindexed {
    int w = 0, h = 0;
    std::vector<png_color> plte;
    std::vector<uint8_t> indices;
};

void readindexed(FILE* f, pngindexed& out) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng returns here when it meets an error. Clearing out makes the size checks in the test
    // fail instead of comparing a half-read picture.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        out = {};
        return;
    }
    png_init_io(png, f);
    png_read_info(png, info);
    if (png_get_color_type(png, info) == PNG_COLOR_TYPE_PALETTE &&
        png_get_bit_depth(png, info) == 8) {
        png_colorp colours = nullptr;
        int count = 0;
        png_get_PLTE(png, info, &colours, &count);
        out.plte.assign(colours, colours + count);
        out.w = int(png_get_image_width(png, info));
        out.h = int(png_get_image_height(png, info));
        out.indices.resize(size_t(out.w) * out.h);
        std::vector<png_bytep> rows(size_t(out.h));
        for (int y = 0; y < out.h; ++y) rows[size_t(y)] = out.indices.data() + size_t(y) * out.w;
        png_read_image(png, rows.data());
    }
    png_destroy_read_struct(&png, &info, nullptr);
}

pngindexed readindexed(const std::string& path) {
    pngindexed out;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        readindexed(f, out);
        std::fclose(f);
    }
    return out;
}

} // namespace

TEST(OctreeBuild, AColourMappedBuildWritesTheTreesIndicesAndPalette) {
    orxtest::tempdir dir;
    trecordinghost host;
    thostscope scope(host);
    // Two frames of shaded colour, more than 256 colours between them.
    std::vector<picturerec> frames;
    for (int f = 0; f < 2; ++f) {
        frames.push_back(colours(RGB, 40, 30, [f](int32_t x, int32_t y) {
            // The largest values, 39 * 6 + 20 = 254 and 29 * 8 = 232, stay within a byte, so no
            // channel spills into the next.
            return rgb(uint32_t(x * 6 + f * 20), uint32_t(y * 8), uint32_t((x * y + f * 50) % 256));
        }));
        const std::string name = dir / ("f" + std::to_string(f) + ".png");
        toutputfilestream out(name);
        writepng(out, name, frames.back());
        out.close();
    }
    tOctree expect;
    // The frames are scanned in the order the script lists them, since folding depends on what
    // came before.
    for (const auto& f : frames) expect.ScanFrame(f);
    expect.Fix();

    dir.write("job.scr", "f0.png\nf1.png\n/OutputFormat PNG\n/OutputColor CMAP\n");
    buildstate bs;
    const buildsummary s = orxtest::buildscriptfile(bs, dir / "job.scr", dir.path.string());
    ASSERT_EQ(s.result, buildresult::done) << (host.messages.empty() ? "" : host.messages[0]);
    ASSERT_EQ(s.frameswritten, 2);
    EXPECT_TRUE(host.messages.empty());
    for (int f = 0; f < 2; ++f) {
        const pngindexed got = readindexed(dir / ("out0000" + std::to_string(f) + ".png"));
        ASSERT_EQ(got.w, 40) << f;
        ASSERT_EQ(got.h, 30) << f;
        ASSERT_EQ(got.plte.size(), 256u);
        for (int i = 0; i < 256; ++i) {
            const auto e = entry(expect, i);
            EXPECT_EQ(got.plte[size_t(i)].red, e[0]) << i;
            EXPECT_EQ(got.plte[size_t(i)].green, e[1]) << i;
            EXPECT_EQ(got.plte[size_t(i)].blue, e[2]) << i;
        }
        int wrong = 0;
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x) {
                const uint8_t* p = frames[size_t(f)].rows[y] + 3 * x;
                // Each pixel is expected to carry the index getcolor gives for it alone, so the
                // build must not spread errors between pixels.
                wrong += got.indices[size_t(y * 40 + x)] != expect.getcolor(rgb(p[2], p[1], p[0]));
            }
        EXPECT_EQ(wrong, 0) << f;
    }
    EXPECT_EQ(host.status.front().rfind("Time to scan for palette: ", 0), 0u);
    for (auto& f : frames) freepicture(f);
}
