// Feeds arbitrary bytes to the BIL reader. The first two bytes give the lengths of the
// ".HDR" and ".STX" texts that follow them, written beside the raster in a temporary folder;
// the rest is the raster. An input shorter than two bytes is a raster without side files.
#include "formats/bil.h"
#include "fuzzfolder.h"
#include "image/errors.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    orx::picturerec pic;
    std::string path;
    size_t start = 0;
    if (size >= 2) {
        size_t hdr = data[0], stx = data[1];
        if (2 + hdr + stx > size) return 0;
        path = orxfuzz::fuzzfolder() + "raster.bil";
        // Side files in another case than the raster's extension asks for.
        orxfuzz::putfile(orxfuzz::fuzzfolder() + "raster.hdr", data + 2, hdr);
        orxfuzz::putfile(orxfuzz::fuzzfolder() + "RASTER.Stx", data + 2 + hdr, stx);
        start = 2 + hdr + stx;
    }
    orx::tinputmemory in(data + start, size - start);
    try {
        orx::readbil(pic, in, "fuzz.bil", path);
    } catch (const orx::fileerror&) {
        std::abort(); // the side files exist, so nothing may fail to open
    }
    orx::freepicture(pic);
    return 0;
}
