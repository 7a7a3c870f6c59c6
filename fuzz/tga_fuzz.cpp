// Feeds arbitrary bytes to the TGA reader: it must refuse or read them without
// touching memory outside its buffers.
#include "formats/tga.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    orx::tinputmemory in(data, size);
    orx::picturerec pic;
    orx::readtga(pic, in, "fuzz.tga");
    orx::freepicture(pic);
    return 0;
}
