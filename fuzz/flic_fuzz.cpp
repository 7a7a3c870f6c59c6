// Feeds arbitrary bytes to the FLIC reader as a file and asks for a few frames in and out
// of order, through the header queries and the decoding thread alike.
#include "anim/flicread.h"
#include "image/errors.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// One folder for the whole run, removed when the process ends.
struct fuzzfolder {
    std::string path;
    fuzzfolder() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "orxflicXXXXXX").string();
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (char* made = ::mkdtemp(buf.data())) path = made;
    }
    ~fuzzfolder() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzzfolder folder;
    if (folder.path.empty()) return 0;
    const std::string name = folder.path + "/FUZZ.FLC";
    if (FILE* f = std::fopen(name.c_str(), "wb")) {
        if (size > 0) std::fwrite(data, 1, size, f);
        std::fclose(f);
    } else {
        return 0;
    }
    try {
        int32_t w = 0, h = 0;
        orx::flicdimensions(name, w, h);
        (void)orx::flicframecount(name);
        orx::animreaders readers;
        orx::picturerec pic;
        for (int32_t frame : {0, 2, 1, 3, 0, 5, 70000, -1, 1})
            orx::readflicframe(readers, pic, name, frame);
        orx::closeflicreader(readers);
        orx::freepicture(pic);
    } catch (const orx::fileerror&) {
    }
    return 0;
}
