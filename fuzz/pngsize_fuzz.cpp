// Feeds arbitrary bytes to the PNG size probe.
#include "formats/png.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    orx::tinputmemory in(data, size);
    int32_t w = 0, h = 0;
    orx::pngsize(in, w, h);
    return 0;
}
