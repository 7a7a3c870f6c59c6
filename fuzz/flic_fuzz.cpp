// Feeds arbitrary bytes to the FLIC reader as a file and asks for a few frames in and out
// of order, through the header queries and the decoding thread alike.
#include "anim/flicread.h"
#include "fuzzfolder.h"
#include "image/errors.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string name = orxfuzz::fuzzfolder() + "FUZZ.FLC";
    orxfuzz::putfile(name, data, size);
    try {
        int32_t w = 0, h = 0;
        orx::flicdimensions(name, w, h);
        orx::animreaders readers;
        const int32_t frames = orx::flicframecount(name, &readers);
        orx::picturerec pic;
        for (int32_t frame : {0, 2, 1, 3, 0, 5, 70000, -1, 1, frames - 1, frames, frames - 2})
            orx::readflicframe(readers, pic, name, frame);
        orx::closeflicreader(readers);
        orx::freepicture(pic);
    } catch (const orx::fileerror&) {
    }
    return 0;
}
