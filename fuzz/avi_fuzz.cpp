// Feeds arbitrary bytes to the AVI layer as a file in a temporary folder: the frame count
// and size queries, then a few frame requests in and out of order through one reader.
#include "anim/avi.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

const std::string& filename() {
    static std::string name = [] {
        char pattern[] = "/tmp/orx_avi_fuzz_XXXXXX";
        const char* d = mkdtemp(pattern);
        if (!d) std::abort();
        // The cleanup runs after the statics are gone, so it keeps its own copy.
        static const std::string* keep = new std::string(d);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(*keep, ec);
        });
        return std::string(d) + "/FUZZ.AVI";
    }();
    return name;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& name = filename();
    FILE* f = std::fopen(name.c_str(), "wb");
    if (!f) std::abort();
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);

    const int32_t count = orx::aviframecount(name);
    int32_t w = 0, h = 0;
    orx::avidimensions(name, w, h);
    orx::animreaders readers;
    for (int32_t frame : {0, 2, 1, count - 1, 0}) {
        orx::picturerec pic;
        orx::readaviframe(readers, pic, name, frame);
        orx::freepicture(pic);
    }
    orx::closeavireader(readers);
    return 0;
}
