// Picture acquisition: the picture of one entry of the current channel group, read by its
// kind and normalised, or the mix of its neighbours for a fade marker.
#pragma once

#include "image/picture.h"
#include "script/buildstate.h"

namespace orx {

// Entry i of the current group of the current layer.
void fetchpicture(buildstate& bs, int32_t i, picturerec& pic);
void readentry(buildstate& bs, const filerec& e, picturerec& pic);
// Mixes after into before: before × p + after × (1 − p).
void blendpictures(picturerec& before, const picturerec& after, float p);

} // namespace orx
