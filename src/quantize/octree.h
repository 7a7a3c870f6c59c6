// The octree palette shared by all frames of a colour-mapped build: the first pass feeds it
// every composed frame, Fix folds what it collected into at most 256 colours, and the
// second pass looks every pixel up.
#pragma once

#include "image/picture.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace orx {

// What a frame's pixels alone decide of its octree scan, worked out on any thread ahead of
// the scan proper, which must take the frames in order: for every row, where the run of
// colour still open at its end begins, and the pixels before that gathered by their path
// four levels deep, or three once the tree is that shallow. Where the tree's leaves lie
// that deep or less, which is where a tree settles after its first rows, the scan adds
// these up instead of the pixels, and the tree it grows is the very one the pixels grow.
class toctreerows {
  public:
    // Nothing worked out: the scan reads the pixels.
    bool empty() const { return rows.empty(); }

  private:
    friend class tOctree;
    struct cell {
        // The path (red's four bits, then green's, then blue's) over 20 bits of pixel count.
        uint32_t key;
        uint32_t blue, green, red;
    };
    struct row {
        uint32_t chunk = 0, first = 0, count = 0; // its cells, in path order
        int32_t open = 0;
        uint32_t last = 0; // the colour of its last pixel
    };
    int32_t width = 0, height = 0;
    uint8_t type = 0;
    int depth = 4; // of the paths: 3 or 4
    std::vector<row> rows;
    // The cells in blocks of one size that a row never straddles (a row has at most
    // 4096 paths), so that summaries come and go without a block ever growing or moving.
    static constexpr size_t chunkcells = 4096;
    std::vector<std::unique_ptr<cell[]>> chunks;
    size_t cellcount = 0;
};

class tOctree {
  public:
    tOctree();
    ~tOctree();
    tOctree(const tOctree&) = delete;
    tOctree& operator=(const tOctree&) = delete;

    // Adds every pixel of an RGB or RGBA picture; refuses other types with a message. Given
    // the picture's rows as summarize worked them out, it adds those up where it can.
    void ScanFrame(const picturerec& pic, const toctreerows* ahead = nullptr);
    // The rows of pic for ScanFrame, their paths depth (3 or 4) levels deep; touches no
    // tree, so any thread may call it. Empty for a picture ScanFrame refuses, and where the
    // rows hold so many paths that adding them up would save nothing.
    static toctreerows summarize(const picturerec& pic, int depth = 4);
    // The depth for summarize from now on: the leaves never rise, so rows summarized at it
    // are added up as they are wherever the scan meets them. Any thread may ask.
    int rowdepth() const { return depthnow.load(std::memory_order_relaxed) <= 3 ? 3 : 4; }
    // Once true, the leaves lie so shallow that a frame's rows alone make its scan, and the
    // picture summarize worked them out of may go: ScanRows then scans them. Any thread may
    // ask; once true it stays true.
    bool shallow() const { return depthnow.load(std::memory_order_relaxed) <= 4; }
    void ScanRows(const toctreerows& rows);
    // Completes the tree and fills palette. Only the first call does anything.
    void Fix();
    // Palette index of a colour given as red << 16 | green << 8 | blue. Before Fix, and
    // on a tree that never saw a colour, every colour gives 0.
    uint8_t getcolor(uint32_t colour) const {
        const uint32_t r = (colour >> 16) & 0xFF, g = (colour >> 8) & 0xFF, b = colour & 0xFF;
        return lut[(r >> lutshift) << (2 * lutbits) | (g >> lutshift) << lutbits | (b >> lutshift)];
    }

    std::array<uint8_t, 1024> palette{}; // 256 entries blue, green, red, 0

    int32_t leaves() const { return leafcount; }
    int32_t nodes() const { return nodecount; }
    int depth() const { return leafdepth; }
    // Node slots ever made: what the tree costs in memory, reused slots included.
    std::size_t storage() const { return pool.size(); }

  private:
    // Counts and sums are 64 bits wide: an interior node counts every pixel that passed
    // through it and is never halved, and a leaf may gain a whole large frame of bright
    // pixels on top of a billion before rangetree sees it.
    struct octnode {
        int64_t count = -1;
        std::array<int32_t, 8> child{-1, -1, -1, -1, -1, -1, -1, -1}; // -1: empty
        std::array<uint64_t, 3> sum{};                                // blue, green, red
        uint64_t pending = 0; // scan: pixels of this row not yet counted in the parents
        int32_t parent = -1;
        uint32_t prefix = 0; // the colour bits of the path, red << 16 | green << 8 | blue
        uint32_t key = 0;    // the child indices of the path, the root's highest
        uint8_t depth = 0;
        uint8_t isleaf = 0;
    };
    int32_t newnode(int32_t parent, int c);
    void freenode(int32_t n);
    void Insert(uint32_t pathcolour, uint64_t weight, const uint64_t (&sums)[3]);
    void Insert(uint32_t colour, uint64_t weight);
    int32_t findleaf(uint32_t path);
    void addrun(uint32_t path, uint64_t weight, const uint64_t (&sums)[3]);
    void settle();
    void Reduce();
    bool reducetree();
    void collect(int32_t n);
    void fold(int32_t n);
    void rangetree(int32_t n);
    void DoNode(int32_t n);
    void Populate(int32_t n, uint32_t red, uint32_t green, uint32_t blue, int depth);
    void filllut(int32_t n, uint32_t red, uint32_t green, uint32_t blue, int depth);
    template <int N> void addpixels(const uint8_t* p, int32_t end);
    void emptybins();
    template <int N> void scanrows(const picturerec* pic, const toctreerows* ahead);
    void addcells(const toctreerows& ahead, int32_t y);
    bool takescells(const toctreerows& ahead) const;
    template <int N, int D> static void summarizerows(const picturerec& pic, toctreerows& t);

    int32_t maxcolours = 256;
    int32_t root = -1;
    uint8_t leafdepth = 6;            // never grows
    std::atomic<uint8_t> depthnow{6}; // leafdepth, for other threads
    int32_t leafcount = 0;
    int32_t nodecount = 0;
    bool fixed = false;

    std::vector<octnode> pool;
    std::vector<int32_t> freeslots;
    // The interior nodes at depth leafdepth - 1, kept up to date as nodes come and go so
    // that a reduction need not walk the tree.
    std::vector<int32_t> candidates;
    std::vector<int32_t> leafofindex; // Fix: the leaf of each palette index

    // Scratch of the scan, kept between frames so that no row allocates.
    // Which leaf a path reached last; checked against the leaf before use.
    struct cachedleaf {
        uint32_t path = 0xFFFFFFFF;
        int32_t leaf = -1;
    };
    std::vector<cachedleaf> leafcache;
    std::vector<int32_t> touched; // leaves with pending pixels
    // Where the path changes along a row, with the row's sums up to there.
    struct groupmark {
        uint32_t start, path, blue, green, red;
    };
    std::vector<groupmark> marks;
    // One row's pixels by path before they reach the leaves. Within a row no sum can pass
    // 32 bits (32768 pixels of 255).
    struct rowbin {
        uint32_t path = 0xFFFFFFFF;
        uint32_t weight = 0;
        uint32_t blue = 0, green = 0, red = 0;
    };
    std::vector<rowbin> bins;
    std::vector<uint16_t> usedbins;
    // Trees at most four levels deep: one row's pixels by path in tables of one slot a path
    // (blue, green and red sums and the count), and bitmaps of the paths the row used.
    struct directslot {
        uint32_t s[4] = {0, 0, 0, 0};
    };
    std::vector<directslot> direct;
    std::vector<uint64_t> directused;
    template <int N, int D> void addpixelsdirect(const uint8_t* p, int32_t end);

    // getcolor's table: after Fix every leaf lies at most lutbits deep, so the top
    // lutbits bits of each component decide the index.
    std::vector<uint8_t> lut;
    uint32_t lutbits = 0;
    uint32_t lutshift = 8;
};

} // namespace orx
