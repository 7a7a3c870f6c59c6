// Picture acquisition: the picture of one entry of a channel group, read by its kind and
// normalised, or the mix of its neighbours for a fade marker.
#pragma once

#include "compose/frame.h"
#include "image/picture.h"

#include <array>
#include <functional>

namespace orx {

// A picture freed when it goes out of scope: scratch pictures that a file error, thrown
// half-way through a fetch, would otherwise leave behind.
struct scopedpicture {
    picturerec pic;
    scopedpicture() = default;
    scopedpicture(const scopedpicture&) = delete;
    scopedpicture& operator=(const scopedpicture&) = delete;
    ~scopedpicture() { freepicture(pic); }
};

// The readers by picture kind of a frame context (ctx.kindreaders).
readertable& picturereaders(framecontext& ctx);

// Entry i of group G.
void fetchpicture(const channelrectype& G, const framesettings& out, framecontext& ctx, int32_t i,
                  picturerec& pic);
void readentry(const framesettings& out, framecontext& ctx, const filerec& e, picturerec& pic);
// Mixes after into before: before × p + after × (1 − p). Both must have the same size
// and type (RGB, RGBA or GRAY); anything else leaves before unchanged.
void blendpictures(picturerec& before, const picturerec& after, float p);

// Brings a picture of any type to RGB, or to RGBA when it carries alpha (RGBA16): 16-bit
// samples through their high byte, BW and one-byte pictures through their colour table.
// EMPTY stays EMPTY.
void totruecolorany(picturerec& p);
// The same, always ending in RGBA (opaque where the source has no alpha).
void torgba(picturerec& p);

} // namespace orx
