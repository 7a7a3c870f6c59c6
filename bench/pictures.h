// The pictures the whole-build benchmarks build from, made in code: gradients with a
// pattern, and for a sprite a round alpha mask.
#pragma once

#include "formats/png.h"
#include "image/picture.h"
#include "image/stream.h"

#include <cmath>
#include <cstdint>
#include <string>

namespace orxbench {

inline void writetestpng(const std::string& path, int w, int h, bool alpha) {
    orx::picturerec p;
    orx::allocpicture(p, w, h, alpha ? orx::RGBA : orx::RGB);
    const int bpp = p.bytesperpixel;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* q = p.rows[y] + bpp * x;
            q[0] = static_cast<uint8_t>(x * 255 / w);
            q[1] = static_cast<uint8_t>(y * 255 / h);
            q[2] = static_cast<uint8_t>((x ^ y) & 0xFF);
            if (alpha) q[3] = std::hypot(x - w / 2.0, y - h / 2.0) < w / 2.0 ? 255 : 0;
        }
    orx::toutputfilestream f(path);
    orx::writepng(f, path, p);
    f.close();
    orx::freepicture(p);
}

} // namespace orxbench
