// Animated WebP output through libwebp's animation encoder, from true-colour frames.
#pragma once

#include "image/picture.h"

#include <cstdint>
#include <string>

namespace orx {

struct webpoptions {
    int32_t rate = 15;    // frames per second
    int32_t plays = 0;    // how often the animation plays, 0 for ever
    int32_t quality = 80; // 0-100; for lossless frames the effort spent on them
    bool lossless = false;
};

struct twebpwriter;

// Writes name + ".webp" with the first frame in it, or gives no writer after a message (a
// frame that is not RGB or RGBA). Throws fileerror when the file cannot be created.
twebpwriter* createwebp(const std::string& name, picturerec& pic, const webpoptions& options);
// Throws fileerror when the frame cannot be encoded; the writer then takes no more frames
// and finishing it drops the file.
void addwebpframe(twebpwriter* writer, picturerec& pic, int32_t frame);
// Assembles the frames so far into the file and frees the writer, also when it throws
// fileerror because the file could not be written (nothing is left then).
void finishwebp(twebpwriter* writer);
// The file the writer writes, as the system names it.
std::string webpfilename(const twebpwriter* writer);

} // namespace orx
