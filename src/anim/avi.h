// AVI reading and writing.
#pragma once

#include "anim/readers.h"
#include "image/picture.h"

#include <cstdint>
#include <string>
#include <vector>

namespace orx {

struct tWAviRec;

// Frames of the first video stream, 0 on failure.
int32_t aviframecount(const std::string& filename);
void avidimensions(const std::string& filename, int32_t& width, int32_t& height);
void readaviframe(animreaders& readers, picturerec& dest, const std::string& filename,
                  int32_t frame);
void closeavireader(animreaders& readers);
bool avireaderopen(const animreaders& readers);

tWAviRec* createavi(const std::string& name, picturerec& pic, uint32_t handler, int32_t quality,
                    int32_t keyframes, int32_t rate);
void addaviframe(tWAviRec* writer, picturerec& pic, int32_t frame);
void finishavi(tWAviRec* writer);

// An encoder that can write AVI video, by its four-character code (first character in the
// lowest byte, as fourcc() makes it).
struct avicompressor {
    uint32_t code = 0;
    std::string name;
};
// The compressors the options dialog offers, uncompressed ("DIB ") first.
std::vector<avicompressor> avicompressors();

} // namespace orx
