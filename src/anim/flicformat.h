// The numbers of the FLIC layout that the reader and the writer share: header sizes, file
// and frame magics, and chunk types.
#pragma once

#include <cstdint>

namespace orx {

constexpr int32_t fileheaderbytes = 128;
constexpr int32_t frameheaderbytes = 16;
constexpr int32_t chunkheaderbytes = 6;

constexpr uint16_t magicclassic = 0xAF11; // 320 x 200, 64-level palettes, no frame offsets
constexpr uint16_t magicanysize = 0xAF12;
constexpr uint16_t magicdepthsold = 0xAF43;
constexpr uint16_t magicdepths = 0xAF44; // the writer's 1-, 15-, 16- and 24-bit files
constexpr uint16_t framemagic = 0xF1FA;
constexpr uint16_t framemagicalt = 0xF1FE;

enum : uint16_t {
    chunkempty = 0,
    chunkpalette256 = 4,
    chunkworddelta = 7,
    chunkpalette64 = 11,
    chunklinedelta = 12,
    chunkblack = 13,
    chunkbyterun = 15,
    chunkcopy = 16,
    chunkstamp = 18,
    chunkpixelrun = 25,
    chunkpixelcopy = 26,
    chunkpixeldelta = 27,
};

} // namespace orx
