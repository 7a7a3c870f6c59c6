// Spline tracks: key insertion and the per-frame tables of a cubic Hermite curve.
#include "scene/spval.h"

#include "image/host.h"

#include <algorithm>
#include <cmath>

namespace orx {

namespace {

// Values held as singles between steps: every intermediate is stored in a float, so the
// tables come out as the curves users tuned their scripts against.
std::vector<float> interpolate(std::vector<float> x, const std::vector<float>& y,
                               const std::vector<float>& u) {
    const size_t n = x.size();
    const size_t m = u.size();
    std::vector<float> out(m);
    if (u[m - 1] > x[n - 1]) x[n - 1] = u[m - 1];
    size_t k = 0;
    bool havesegment = false;
    float c0 = 0, c1 = 0, c2 = 0, c3 = 0;
    for (size_t j = 0; j < m; ++j) {
        const float v = u[j];
        // Before the first key the curve is not defined: hold the first key's values.
        if (v < x[0]) {
            out[j] = y[0];
            continue;
        }
        size_t seg = k;
        while (seg < n - 2 && v > x[seg + 1]) ++seg;
        if (!havesegment || seg != k) {
            k = seg;
            havesegment = true;
            const size_t km = k == 0 ? 0 : k - 1;
            const size_t kp = std::min(k + 2, n - 1);
            const float delta = x[k + 1] - x[k];
            const float r = 1.0f / delta;
            const float d = (y[k + 1] - y[k]) * r;
            const float r0 = 1.0f / (x[k + 1] - x[km]);
            const float m0 = (y[k + 1] - y[km]) * r0;
            const float r2 = 1.0f / (x[kp] - x[k]);
            const float m1 = (y[kp] - y[k]) * r2;
            c0 = y[k];
            c1 = m0;
            const float twod = 2.0f * d;
            c2 = (3.0f * d - 2.0f * m0 - m1) * r;
            const float rr = r * r;
            c3 = rr * (m0 + m1 - twod);
        }
        const float t = v - x[k];
        float acc = c3 * t + c2;
        acc = acc * t + c1;
        acc = acc * t + c0;
        out[j] = acc;
    }
    return out;
}

} // namespace

void tsplinedval::addkey(float position, float first, float second) {
    auto it = std::lower_bound(keys.begin(), keys.end(), position,
                               [](const splinekey& k, float p) { return k.position < p; });
    if (it != keys.end() && it->position == position) {
        it->first = first;
        it->second = second;
    } else {
        keys.insert(it, {position, first, second});
    }
    keycount = static_cast<int32_t>(keys.size());
}

void tsplinedval::calculate(int32_t frames) {
    if (keys.size() < 2) return;
    xtable.clear();
    ytable.clear();
    computed = 0;
    framesevaluated = 0;
    if (frames <= 0) {
        showmessage("Error: Attempted to calculate spline, but frames=0.", strength::fatal);
        return;
    }
    std::vector<float> x, y1, y2;
    for (const auto& k : keys) {
        const float knot = static_cast<float>(k.position * 0.01);
        // Positions that single precision cannot hold apart as knots (equal after the
        // scaling, or so close that the segment's squared reciprocal overflows) would fill
        // the tables with infinities: they are one knot, and the later key's values win,
        // as a key added at an existing position replaces that key.
        if (!x.empty()) {
            const float r = 1.0f / (knot - x.back());
            if (!std::isfinite(r * r)) {
                y1.back() = k.first;
                y2.back() = k.second;
                continue;
            }
        }
        x.push_back(knot);
        y1.push_back(k.first);
        y2.push_back(k.second);
    }
    if (x.size() < 2) {
        xtable.assign(static_cast<size_t>(frames), y1[0]);
        ytable.assign(static_cast<size_t>(frames), y2[0]);
        framesevaluated = frames;
        computed = 1;
        return;
    }
    std::vector<float> u(static_cast<size_t>(frames));
    // One frame has no sample spacing; it sits at the start of the build.
    for (int32_t j = 0; j < frames; ++j)
        u[static_cast<size_t>(j)] =
            frames == 1 ? 0.0f : static_cast<float>(static_cast<double>(j) / (frames - 1));
    xtable = interpolate(x, y1, u);
    ytable = interpolate(x, y2, u);
    framesevaluated = frames;
    computed = 1;
}

void tsplinedval::getpoint(int32_t frame, float& first, float& second) const {
    if (keys.empty()) {
        first = second = 0;
        return;
    }
    if (keys.size() == 1 || !computed) {
        first = keys.front().first;
        second = keys.front().second;
        return;
    }
    size_t i = static_cast<size_t>(std::clamp(frame, 0, framesevaluated - 1));
    first = xtable[i];
    second = ytable[i];
}

float tsplinedval::getvalue(int32_t frame) const {
    float a, b;
    getpoint(frame, a, b);
    return a;
}

} // namespace orx
