// AVI input and output through the FFmpeg libraries: the frame count and size of a file's
// first video stream, a frame reader the build keeps open across frames, a writer that
// compresses with the encoder a four-character code names, and the list of such encoders.
#pragma once

#include "anim/readers.h"
#include "image/picture.h"

#include <cstdint>
#include <string>
#include <vector>

namespace orx {

struct tWAviRec;

// Frames of the first video stream as the file's index lists them (empty chunks count),
// 0 on failure (after a message).
int32_t aviframecount(const std::string& filename);
// The first video stream's frame size; both left as they were on failure, and when the
// file is too small to hold frames of the size its header claims (after a message).
void avidimensions(const std::string& filename, int32_t& width, int32_t& height);

// The destination becomes frame `frame` (0 = first, in the order frames are shown) of the
// file's first video stream: CMAP for palettised streams, HI15 or HI16 for 16-bit ones, RGB
// for everything else. EMPTY, after a message, when the file or the frame cannot be read;
// a file says once that it lacks a frame, not for every frame it lacks.
void readaviframe(animreaders& readers, picturerec& dest, const std::string& filename,
                  int32_t frame);
// Ends the build's AVI reader; harmless when none is open.
void closeavireader(animreaders& readers);
// True when a frame was asked for since the last close.
bool avireaderopen(const animreaders& readers);

// Writes name + ".avi" at 15 frames per second with the first frame in it, or gives no
// writer after a message. `quality` is 0-10000 (below 0: the encoder's own default),
// `keyframes` the key frame interval and `rate` the data rate in kilobytes per second.
// The file is written beside its name and takes it when finished. Throws fileerror (the
// message, the file and the reason) when the file cannot be created or written.
tWAviRec* createavi(const std::string& name, picturerec& pic, uint32_t handler, int32_t quality,
                    int32_t keyframes, int32_t rate);
// Throws fileerror when the frame cannot be written; the writer then takes no more frames
// and finishing it drops the file.
void addaviframe(tWAviRec* writer, picturerec& pic, int32_t frame);
// Completes the file (so every frame written so far plays) and frees the writer, also when
// it throws fileerror because the file could not be completed (nothing is left then).
void finishavi(tWAviRec* writer);
// The file the writer writes, as the system names it.
std::string avifilename(const tWAviRec* writer);

// An encoder that can write AVI video, by its four-character code (first character in the
// lowest byte, as fourcc() makes it).
struct avicompressor {
    uint32_t code = 0;
    std::string name;
};
// The compressors the options dialog offers, uncompressed ("DIB ") first; none, after a
// message, when the FFmpeg libraries cannot be loaded.
std::vector<avicompressor> avicompressors();

} // namespace orx
