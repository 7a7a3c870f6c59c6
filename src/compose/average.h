// Averaging of consecutive pictures of a channel group and the merge of channel groups
// into one layer picture.
#pragma once

#include "compose/frame.h"

namespace orx {

// Averages ctx.grouppicture, entry t of the group, with the n - 1 entries after it.
void averagepictures(const layertype& layer, const channelrectype& group, const framesettings& out,
                     framecontext& ctx, int32_t t, int32_t n);
// Merges the picture of group g (of the layer picture's channel group) into the layer
// picture: group 0 becomes it, later groups fill their channel of it. The group picture is
// used up.
void combinechannels(picturerec& layerpicture, picturerec& grouppicture,
                     const channelrectype& group, int32_t g);

} // namespace orx
