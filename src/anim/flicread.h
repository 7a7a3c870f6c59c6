// FLIC input: the header queries used while a script is expanded and sized, and the frame
// reader used while frames are composed.
#pragma once

#include "anim/readers.h"
#include "image/picture.h"

#include <cstdint>
#include <string>

namespace orx {

// The header's frame count (without the ring frame). Throws fileerror when the file cannot
// be opened.
int32_t flicframecount(const std::string& filename);
void flicdimensions(const std::string& filename, int32_t& width, int32_t& height);

// The destination becomes a copy of the decoded frame (0 = first frame).
void readflicframe(animreaders& readers, picturerec& dest, const std::string& filename,
                   int32_t frame);
// Ends the build's FLIC reader; harmless when none is open.
void closeflicreader(animreaders& readers);
// True when a frame was read since the last close.
bool flicreaderopen(const animreaders& readers);

} // namespace orx
