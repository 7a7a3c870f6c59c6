// Composition of one output frame from the layers, bottom layer first.
#pragma once

#include "compose/frame.h"

#include <string>

namespace orx {

// Composes frame f (0-based) of the scene into ctx.workpicture (a frame left there is given
// back to the pool first) and its size into ctx.size. Reads nothing but the scene and the
// settings, and changes nothing but the context.
void composeframe(const tscene& scene, const framesettings& out, framecontext& ctx, int32_t f);

// The size a w × h picture of layer L takes in frame f after crop, scale, clip and
// rotation (the scale target of a layer without scale keys is W × H).
void predictsize(const layertype& L, int32_t f, int32_t W, int32_t H, int32_t& w, int32_t& h);

// Bytes one picture may take: a quarter of the machine's physical memory.
int64_t picturebudget();

// Why the scale, clip and rotation of layer L (0-based index `layer`) in frame f cannot be
// afforded for its w × h picture of `bytesperpixel`-byte pixels: the message to show, or
// an empty string when every picture on the way stays within the side limit and `budget`
// bytes. Worked out from the sizes alone, before anything is scaled.
std::string transformrefusal(const layertype& L, int layer, int32_t f, int32_t W, int32_t H,
                             int32_t w, int32_t h, int32_t bytesperpixel, int64_t budget);

} // namespace orx
