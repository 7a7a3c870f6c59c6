// Pictures made in code for tests: filled by a function of position and byte index.
#pragma once

#include "image/picture.h"

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace orxtest {

// A picture whose byte i of pixel (x, y) is fill(x, y, i).
inline orx::picturerec makepicture(uint8_t type, int32_t w, int32_t h,
                                   const std::function<uint8_t(int32_t, int32_t, int)>& fill) {
    orx::picturerec p;
    orx::allocpicture(p, w, h, type);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            for (int i = 0; i < p.bytesperpixel; ++i)
                p.rows[y][x * p.bytesperpixel + i] = fill(x, y, i);
    return p;
}

inline orx::picturerec solid(uint8_t type, int32_t w, int32_t h, std::vector<uint8_t> bytes) {
    return makepicture(type, w, h, [&](int32_t, int32_t, int i) { return bytes[i]; });
}

inline std::vector<uint8_t> pixel(const orx::picturerec& p, int32_t x, int32_t y) {
    const uint8_t* q = p.rows[y] + x * p.bytesperpixel;
    return {q, q + p.bytesperpixel};
}

// The bytes of an uncompressed 24-bit TGA file: solid when seed is 0, noise otherwise.
inline std::string tgafile(int w, int h, unsigned seed) {
    std::string t(18, '\0');
    t[2] = 2;
    t[12] = static_cast<char>(w & 0xFF);
    t[13] = static_cast<char>(w >> 8);
    t[14] = static_cast<char>(h & 0xFF);
    t[15] = static_cast<char>(h >> 8);
    t[16] = 24;
    std::mt19937 rng(seed);
    for (int i = 0; i < w * h * 3; ++i)
        t += static_cast<char>(seed == 0 ? 0x40 + i % 3 : static_cast<int>(rng() & 0xFF));
    return t;
}

} // namespace orxtest
