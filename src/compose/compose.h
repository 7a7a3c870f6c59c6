// Composition of one output frame from the layers, bottom layer first.
#pragma once

#include "script/buildstate.h"

#include <string>

namespace orx {

// Leaves frame f (0-based) in bs.workpicture, which must be EMPTY on entry.
void composeframe(buildstate& bs, int32_t f);

// The size a w × h picture of layer L takes in frame f after crop, scale, clip and
// rotation (the scale target of a layer without scale keys is W × H).
void predictsize(layertype& L, int32_t f, int32_t W, int32_t H, int32_t& w, int32_t& h);

// Bytes one picture may take: a quarter of the machine's physical memory.
int64_t picturebudget();

// Why the scale, clip and rotation of layer L (0-based index `layer`) in frame f cannot be
// afforded for its w × h picture of `bytesperpixel`-byte pixels: the message to show, or
// an empty string when every picture on the way stays within the side limit and `budget`
// bytes. Worked out from the sizes alone, before anything is scaled.
std::string transformrefusal(layertype& L, int layer, int32_t f, int32_t W, int32_t H, int32_t w,
                             int32_t h, int32_t bytesperpixel, int64_t budget);

} // namespace orx
