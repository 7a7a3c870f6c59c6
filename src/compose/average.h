// Averaging of consecutive pictures of a channel group and the merge of channel groups
// into one layer picture.
#pragma once

#include "script/buildstate.h"

namespace orx {

void averagepictures(buildstate& bs, layertype& layer, channelrectype& group, int32_t t, int32_t n);
void combinechannels(layertype& layer, channelrectype& group, int32_t g);

} // namespace orx
