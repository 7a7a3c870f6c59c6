// A spline-animated track: keys at positions in percent of the build, each with two
// values, turned once per build into one value pair per output frame. All arithmetic is
// single precision, as stored scripts were tuned against it.
#pragma once

#include <cstdint>
#include <vector>

namespace orx {

struct splinekey {
    float position; // percent of the build: 0 first frame, 100 last frame
    float first;
    float second;
};

class tsplinedval {
  public:
    tsplinedval() = default;

    void addkey(float position, float first, float second);
    void calculate(int32_t frames);
    void getpoint(int32_t frame, float& first, float& second) const;
    float getvalue(int32_t frame) const;

    const std::vector<splinekey>& getkeys() const { return keys; }

    std::vector<splinekey> keys; // ascending by position, no two alike
    int32_t keycount = 0;
    int32_t framesevaluated = 0;
    uint8_t computed = 0;
    std::vector<float> xtable;
    std::vector<float> ytable;
};

} // namespace orx
