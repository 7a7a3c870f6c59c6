// Placeholder until averaging and channel groups land.
#include "compose/average.h"

namespace orx {

void averagepictures(buildstate&, layertype&, channelrectype&, int32_t, int32_t) {}
void combinechannels(layertype& layer, channelrectype& group, int32_t) {
    movepicture(layer.picture, group.grouppicture);
}

} // namespace orx
