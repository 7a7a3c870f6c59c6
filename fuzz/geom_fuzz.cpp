// Scales and turns small pictures made from the input bytes: a type, sizes up to 64, scale
// targets (0, 1 and negative included) and angles, then the pixels. Catches index faults
// in the area scaling, the fixed-step scaling, the quarter turns and the shears.
#include "compose/rotate.h"
#include "compose/scale.h"

#include <cstdint>
#include <cstring>

using namespace orx;

namespace {

struct cursor {
    const uint8_t* p;
    size_t n;
    uint8_t byte() {
        if (n == 0) return 0;
        --n;
        return *p++;
    }
    int32_t signedsmall() { return static_cast<int32_t>(byte()) - 16; } // -16 ... 239
    float angle() {
        uint8_t kind = byte();
        if (kind < 128) return (static_cast<int32_t>(byte()) - 128) * 3.0f + byte() / 256.0f;
        uint32_t bits = 0;
        for (int i = 0; i < 4; ++i) bits = bits << 8 | byte();
        float f;
        std::memcpy(&f, &bits, sizeof f); // any single, NaN and infinities included
        return f;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    cursor c{data, size};
    const uint8_t type = c.byte() % EMPTY;
    const int32_t w = c.byte() % 64 + 1, h = c.byte() % 64 + 1;
    const int32_t a1 = c.signedsmall(), b1 = c.signedsmall();
    const int32_t a2 = c.signedsmall(), b2 = c.signedsmall();
    const float r1 = c.angle(), r2 = c.angle();
    const uint8_t order = c.byte();

    picturerec p;
    allocpicture(p, w, h, type);
    if (isempty(p)) return 0;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < p.rowbytes - p.padbytes; ++x) p.rows[y][x] = c.byte();
    if (p.palette && type == CMAP)
        for (int i = 0; i < 1024; ++i) p.palette[i] = c.byte();

    if (order & 1) rotatepicture(p, r1);
    if (order & 2)
        fastscale(p, a1, b1);
    else
        smoothscale(p, a1, b1);
    if (order & 4) rotatepicture(p, r2);
    if (order & 8)
        smoothscale(p, a2, b2);
    else
        fastscale(p, a2, b2);
    if (order & 16) shearrotate(p, r2);
    if (order & 32) quarterturn(p, 90 * (order >> 6));
    freepicture(p);
    return 0;
}
