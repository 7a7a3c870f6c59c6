// Feeds arbitrary bytes to the PCX size probe.
#include "formats/pcx.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    orx::tinputmemory in(data, size);
    int32_t w = 0, h = 0;
    if (orx::pcxsize(in, w, h) &&
        (w < 1 || h < 1 || w > orx::maxpictureside || h > orx::maxpictureside))
        __builtin_trap();
    return 0;
}
