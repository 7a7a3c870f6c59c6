// Animation output for players of today through the FFmpeg libraries: GIF and APNG from
// colour-mapped frames that share one palette (or from grey and, for APNG, true colour),
// MP4 (H.264) and WebM (VP9) from true colour. One writer per build, made with the first
// frame; the file is written beside its name and takes it when finished.
#pragma once

#include "image/picture.h"

#include <cstdint>
#include <string>

namespace orx {

enum class videocontainer : uint8_t { gif, apng, mp4, webm };

struct videooptions {
    videocontainer container = videocontainer::mp4;
    int32_t rate = 15;       // frames per second
    int32_t plays = 0;       // GIF and APNG: how often the animation plays, 0 for ever
    int32_t crf = -1;        // MP4 and WebM: constant rate factor; below 0 the encoder's own
    bool fullchroma = false; // MP4 and WebM: 4:4:4 instead of 4:2:0
};

struct tvideowriter;

// The extension a container's files get, with the dot.
const char* videoextension(videocontainer c);

// Writes name + the container's extension with the first frame in it, or gives no writer
// after a message (a frame type the container cannot take, no encoder). MP4 and WebM
// frames of an odd side are padded with their last row or column, which the status box
// says once. Throws fileerror when the file cannot be created or written.
tvideowriter* createvideo(const std::string& name, picturerec& pic, const videooptions& options);
// Throws fileerror when the frame cannot be written; the writer then takes no more frames
// and finishing it drops the file.
void addvideoframe(tvideowriter* writer, picturerec& pic, int32_t frame);
// Completes the file (so every frame written so far plays) and frees the writer, also when
// it throws fileerror because the file could not be completed (nothing is left then).
void finishvideo(tvideowriter* writer);
// The file the writer writes, as the system names it.
std::string videofilename(const tvideowriter* writer);

} // namespace orx
