// Feeds arbitrary pictures through the octree as a colour-mapped build does: a few frames
// scanned, Fix, every pixel looked up. Traps when the tree holds more than 256 leaves after
// a frame or gives an index outside the palette it made.
//
// Input: byte 0 bit 0 RGBA, bits 1-2 frames - 1, bit 3 a refused CMAP frame first; byte 1
// width - 1 (up to 256), byte 2 height - 1 (up to 64); the rest the pixel bytes, repeated
// as needed, each frame starting further on.
#include "quantize/octree.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const bool alpha = data[0] & 1;
    const int frames = 1 + ((data[0] >> 1) & 3);
    const int32_t w = 1 + data[1], h = 1 + (data[2] & 63);
    const uint8_t* bytes = data + 3;
    const size_t count = size - 3;

    orx::tOctree tree;
    if (data[0] & 8) {
        orx::picturerec refused;
        orx::allocpicture(refused, w, h, orx::CMAP);
        tree.ScanFrame(refused);
        orx::freepicture(refused);
        if (tree.leaves() != 0) __builtin_trap();
    }
    std::vector<orx::picturerec> pics(static_cast<size_t>(frames));
    size_t at = 0;
    for (auto& pic : pics) {
        orx::allocpicture(pic, w, h, alpha ? orx::RGBA : orx::RGB);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w * pic.bytesperpixel; ++x)
                pic.rows[y][x] = bytes[at++ % count];
        tree.ScanFrame(pic);
        if (tree.leaves() > 256) __builtin_trap();
    }
    tree.Fix();
    const int32_t entries = tree.leaves() > 0 ? tree.leaves() : 1;
    if (entries > 256) __builtin_trap();
    for (auto& pic : pics) {
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const uint8_t* p = pic.rows[y] + x * pic.bytesperpixel;
                const uint8_t i = tree.getcolor(uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]);
                if (i >= entries) __builtin_trap();
            }
        orx::freepicture(pic);
    }
    // Colours that never occurred reach the palette too.
    for (uint32_t c = 0; c < (1u << 24); c += 0x10307)
        if (tree.getcolor(c) >= entries) __builtin_trap();
    for (int i = entries; i < 256; ++i)
        for (int k = 0; k < 4; ++k)
            if (tree.palette[static_cast<size_t>(4 * i + k)] != 0) __builtin_trap();
    return 0;
}
