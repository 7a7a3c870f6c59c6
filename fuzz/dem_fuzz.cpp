// Feeds arbitrary bytes to the DEM reader: it must refuse or read them without
// touching memory outside its buffers.
#include "formats/dem.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    orx::tinputmemory in(data, size);
    orx::picturerec pic;
    orx::readdem(pic, in, "fuzz.dem");
    orx::freepicture(pic);
    return 0;
}
