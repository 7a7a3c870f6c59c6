// Placeholder until scaling lands.
#include "compose/scale.h"

namespace orx {

void smoothscale(picturerec&, int32_t, int32_t) {}
void fastscale(picturerec&, int32_t, int32_t) {}
std::vector<float> resamplerow(const std::vector<float>& source, int32_t) { return source; }
void halvepicture(picturerec&) {}

} // namespace orx
