// A palette made for quality rather than for a single pass: the palette pass gathers every
// frame's colours in a histogram, a variance-minimising cut and Lloyd refinement turn it into
// at most 256 colours, and the frames are mapped to it with or without dithering.
//
// Every step is integer arithmetic, so the palette is the same on every machine, for every
// order in which frames are scanned and for any split of the frames among workers whose
// histograms are merged.
#pragma once

#include "image/picture.h"

#include <array>
#include <cstdint>
#include <vector>

namespace orx {

class tOctree;

// Script words OCTREE, QUALITY.
enum class palettemethod : uint8_t { octree, quality };
// Script words NONE, ORDERED, DIFFUSION.
enum class dithermode : uint8_t { none, ordered, diffusion };

// The colours of every frame of the palette pass, gathered in cells of the top
// histbits bits of each component with the pixel count and colour sums of each cell, so
// a cell's mean is exact whatever colours fell into it.
class tcolorhistogram {
  public:
    static constexpr int histbits = 6;
    static constexpr int32_t cellcount = 1 << (3 * histbits);

    struct cell {
        uint64_t count = 0;
        uint64_t red = 0, green = 0, blue = 0; // sums
    };

    // Adds every pixel of an RGB or RGBA picture (alpha ignored); refuses other types with
    // the octree's message.
    //
    // With the frame before it (RGB or RGBA of the same size), a pixel that kept its colour
    // counts stillweight times. A file that stores each frame as its changes from the last
    // (GIF, 8-bit APNG, FLIC) pays for the palette's detail in moving colours in every
    // frame, as bands that move, and for still ones once; leaning the palette towards still
    // areas buys much smaller files for a little quality. The result depends only on the
    // pairs scanned: a worker that starts inside the sequence passes its first frame's
    // predecessor too, and only the build's first frame is scanned without one.
    void scan(const picturerec& rgb, const picturerec* previous = nullptr);
    static constexpr uint32_t stillweight = 4;
    // Adds what another histogram holds; merging partial histograms in any order gives the
    // histogram of all their frames.
    void merge(const tcolorhistogram& other);
    // Pixels scanned so far, each once whatever its weight.
    uint64_t pixels() const { return total; }
    bool empty() const { return total == 0; }
    // The cell of red, green, blue index (top histbits bits of each) r << 2b | g << b | b.
    const cell& at(int32_t index) const;
    // Cells that hold pixels, in ascending index.
    std::vector<int32_t> usedcells() const;

    bool operator==(const tcolorhistogram& other) const;

  private:
    void ensure();
    template <int N, int M> void scanrows(const picturerec& rgb, const picturerec* previous);
    std::vector<cell> cells; // empty until the first pixel
    uint64_t total = 0;
};

// Up to `colours` (1 ... 256) entries in the octree's layout (blue, green, red, 0), the rest
// (0, 0, 0, 0); `entries`, when given, receives how many are in use (0 for an empty
// histogram). The same histogram always gives the same palette. A map of it wants
// `entries` as its size, or the unused black entries could be chosen for dark colours.
std::array<uint8_t, 1024> qualitypalette(const tcolorhistogram& h, int32_t colours = 256,
                                         int32_t* entries = nullptr);

// The nearest entry of a fixed palette, made once per build and only read afterwards, so
// every worker may share it: exact nearest in squared RGB distance, ties to the lower index.
class tpalettemap {
  public:
    // The first n (1 ... 256) entries of a palette in the octree's layout. The search
    // looks in cells of the top cellbits (1 ... 5) bits of each component: coarser cells
    // cost less to make and more to search, for a map that serves only a few thousand
    // lookups.
    explicit tpalettemap(const std::array<uint8_t, 1024>& pal, int32_t n = 256, int cellbits = 5);

    uint8_t nearest(uint8_t r, uint8_t g, uint8_t b) const;

    const std::array<uint8_t, 1024>& palette() const { return pal; }
    int32_t size() const { return n; }

  private:
    std::array<uint8_t, 1024> pal;
    int32_t n;
    int cellbits;
    // Per cell, the entries that can be nearest to some colour of the cell, the nearest to
    // the cell first, each with its least squared distance to the cell and its colour.
    struct candidate {
        int32_t least;
        uint8_t red, green, blue, index;
    };
    std::vector<uint32_t> first; // one offset into candidates per cell, and the end
    std::vector<candidate> candidates;
};

// The map of an octree's palette (after Fix), for dithering with it. Without dithering the
// octree's own getcolor stays the way to map.
tpalettemap octreemap(const tOctree& tree);

// Maps an RGB or RGBA picture to a CMAP picture with the map's palette: none = nearest,
// ordered = Bayer 8 x 8 with the threshold fixed to the pixel's position in the picture, so
// still areas stay still from frame to frame, diffusion = Floyd-Steinberg, serpentine.
// A CMAP picture of the same size in `mapped` is written over (every index and the palette),
// so a block from a pool can be used; anything else is freed and replaced. Any other source
// type leaves `mapped` EMPTY.
void mappicture(const picturerec& truecolor, const tpalettemap& map, dithermode d,
                picturerec& mapped);

} // namespace orx
