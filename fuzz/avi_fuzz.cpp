// Feeds arbitrary bytes to the AVI layer as a file in a temporary folder: the frame count
// and size queries, then a few frame requests in and out of order through one reader.
#include "anim/avi.h"
#include "fuzzfolder.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string name = orxfuzz::fuzzfolder() + "FUZZ.AVI";
    orxfuzz::putfile(name, data, size);

    const int32_t count = orx::aviframecount(name);
    int32_t w = 0, h = 0;
    orx::avidimensions(name, w, h);
    orx::animreaders readers;
    // Forward, back, the last ones and one twice: each way to a frame takes its own path.
    for (int32_t frame : {0, 2, 1, count - 1, count - 2, 0, 3, 3}) {
        orx::picturerec pic;
        orx::readaviframe(readers, pic, name, frame);
        orx::freepicture(pic);
    }
    orx::closeavireader(readers);
    return 0;
}
