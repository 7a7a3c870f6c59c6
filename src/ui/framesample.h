// The preview pane's copy of a finished frame: sampled down to the pane's size on the
// build's thread and brought to 32 bits. Free of Qt, so a benchmark of the core can run it.
#pragma once

#include "image/picture.h"

#include <cstdint>

namespace orx {

// The size p is shown at in a box of fitw x fith: its own when it fits (or the box is
// empty), else the largest size of the same proportions inside the box, at least 1 x 1.
void fittedsize(int32_t w, int32_t h, int32_t fitw, int32_t fith, int32_t& outw, int32_t& outh);

// dest becomes an RGBA picture of p at its fitted size, every pixel taken from the nearest
// source pixel and converted as convertpixels converts it. False, with dest EMPTY, for an
// empty picture or when no block can be had.
bool sampleframe(const picturerec& p, int32_t fitw, int32_t fith, picturerec& dest);

} // namespace orx
