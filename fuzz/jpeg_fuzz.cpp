// Feeds arbitrary bytes to the JPEG reader.
#include "formats/jpeg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    orx::tinputmemory in(data, size);
    orx::picturerec pic;
    orx::readjpeg(pic, in, "FUZZ.JPG");
    orx::freepicture(pic);
    return 0;
}
