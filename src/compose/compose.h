// Composition of one output frame from the layers, bottom layer first.
#pragma once

#include "script/buildstate.h"

namespace orx {

// Leaves frame f (0-based) in bs.workpicture, which must be EMPTY on entry.
void composeframe(buildstate& bs, int32_t f);

// The size a w × h picture of layer L takes in frame f after crop, scale, clip and
// rotation (the scale target of a layer without scale keys is W × H).
void predictsize(layertype& L, int32_t f, int32_t W, int32_t H, int32_t& w, int32_t& h);

} // namespace orx
