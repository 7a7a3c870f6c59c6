// FLIC header queries; frame decoding lands with the FLIC reader.
//
// File header (little-endian), of which the queries read the first 12 bytes:
//   0  u32 file size      4  u16 magic       6  u16 frames (no ring frame)
//   8  u16 width         10  u16 height     12  u16 depth ... 128 bytes in all
#include "anim/flicread.h"

#include "image/bytes.h"
#include "image/stream.h"

namespace orx {

namespace {

// The header is only looked at, never checked: a short file gives zeros.
void readheader(const std::string& filename, uint8_t (&h)[128]) {
    tinputfilestream f(filename);
    for (auto& b : h) b = 0;
    f.read(h, 128);
}

} // namespace

int32_t flicframecount(const std::string& filename) {
    uint8_t h[128];
    readheader(filename, h);
    return le16(h + 6);
}

void flicdimensions(const std::string& filename, int32_t& width, int32_t& height) {
    uint8_t h[128];
    readheader(filename, h);
    width = le16(h + 8);
    height = le16(h + 10);
}

void readflicframe(animreaders&, picturerec& dest, const std::string&, int32_t) {
    freepicture(dest);
}

void closeflicreader(animreaders&) {}

bool flicreaderopen(const animreaders&) {
    return false;
}

} // namespace orx
