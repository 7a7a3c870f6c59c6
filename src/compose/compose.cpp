// Placeholder until the composition lands: a black frame of the output size.
#include "compose/compose.h"

namespace orx {

void composeframe(buildstate& bs, int32_t) {
    if (bs.outputwidth > 0 && bs.outputheight > 0)
        allocpicture(bs.workpicture, bs.outputwidth, bs.outputheight, RGB);
}

void predictsize(layertype&, int32_t, int32_t, int32_t, int32_t&, int32_t&) {}

} // namespace orx
