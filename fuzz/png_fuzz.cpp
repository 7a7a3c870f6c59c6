// Feeds arbitrary bytes to the PNG reader.
#include "formats/png.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    orx::tinputmemory in(data, size);
    orx::picturerec pic;
    orx::readpng(pic, in, "FUZZ.PNG");
    orx::freepicture(pic);
    return 0;
}
