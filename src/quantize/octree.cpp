// Placeholder until the octree lands: a fixed 6 x 7 x 6 colour cube, so colour-mapped
// output already shows its pictures, if with a coarser palette than a scanned one.
#include "quantize/octree.h"

namespace orx {

namespace {

constexpr int reds = 6, greens = 7, blues = 6;

int level(unsigned v, int steps) {
    return static_cast<int>((v * (steps - 1) + 127) / 255);
}

} // namespace

tOctree::tOctree() {
    for (int r = 0; r < reds; ++r)
        for (int g = 0; g < greens; ++g)
            for (int b = 0; b < blues; ++b) {
                uint8_t* e = palette.data() + 4 * ((r * greens + g) * blues + b);
                e[0] = static_cast<uint8_t>(b * 255 / (blues - 1));
                e[1] = static_cast<uint8_t>(g * 255 / (greens - 1));
                e[2] = static_cast<uint8_t>(r * 255 / (reds - 1));
            }
}

tOctree::~tOctree() = default;
void tOctree::ScanFrame(const picturerec&) {}
void tOctree::Fix() {}

uint8_t tOctree::getcolor(uint32_t colour) {
    const int r = level((colour >> 16) & 0xFF, reds);
    const int g = level((colour >> 8) & 0xFF, greens);
    const int b = level(colour & 0xFF, blues);
    return static_cast<uint8_t>((r * greens + g) * blues + b);
}

} // namespace orx
