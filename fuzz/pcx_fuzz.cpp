// Feeds arbitrary bytes to the PCX reader: it must refuse or read them without
// touching memory outside its buffers.
#include "formats/pcx.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    orx::tinputmemory in(data, size);
    orx::picturerec pic;
    orx::readpcx(pic, in, "fuzz.pcx");
    orx::freepicture(pic);
    return 0;
}
