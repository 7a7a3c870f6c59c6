// The octree palette shared by all frames of a colour-mapped build.
#pragma once

#include "image/picture.h"

#include <array>
#include <cstdint>

namespace orx {

class tOctree {
  public:
    tOctree();
    ~tOctree();
    // Adds every pixel of an RGB or RGBA picture.
    void ScanFrame(const picturerec& pic);
    // Completes the tree and fills palette.
    void Fix();
    // Index of a colour given as red << 16 | green << 8 | blue.
    uint8_t getcolor(uint32_t colour);

    std::array<uint8_t, 1024> palette{}; // 256 entries blue, green, red, 0
};

} // namespace orx
