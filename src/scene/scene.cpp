// The selectors the composition and the driver's automatic size share, so that the size
// is measured on exactly the pictures the frames show.
#include "scene/scene.h"

namespace orx {

void tscene::clear() {
    for (auto& l : layers) l.reset();
    layerindex = 0;
}

bool showable(const tscene& scene, int32_t layer) {
    if (layer < 0 || layer >= maxlayers) return false;
    const auto& l = scene.layers[static_cast<size_t>(layer)];
    return l && l->period > 0 && l->frames > 0;
}

int64_t layerframe(const layertype& L, int32_t f) {
    int64_t t = f % L.period;
    if (t < 0) t += L.period;
    if (L.pingpong && t >= L.frames) t = L.period - t;
    return t;
}

int32_t groupcount(const channelrectype& G) {
    return static_cast<int32_t>(std::min<size_t>(G.entries.size(), std::max(G.count, 0)));
}

int64_t groupentry(const channelrectype& G, int64_t t) {
    const int64_t count = groupcount(G);
    if (count <= 0) return -1;
    int64_t i = t * std::max(G.average, 1) % count;
    if (i < 0) i += count; // a frame before the first must not index before the table
    return i;
}

} // namespace orx
