// Feeds arbitrary bytes to the JPEG size probe.
#include "formats/jpeg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    orx::tinputmemory in(data, size);
    int32_t w = 0, h = 0;
    orx::jpegsize(in, w, h);
    return 0;
}
