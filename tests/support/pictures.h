// Pictures made in code for tests: filled by a function of position and byte index.
#pragma once

#include "image/picture.h"

#include <cstdint>
#include <functional>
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

} // namespace orxtest
