// Placeholder until rotation lands.
#include "compose/rotate.h"

namespace orx {

void rotatepicture(picturerec&, double) {}
void quarterturn(picturerec&, int32_t) {}
void shearrotate(picturerec&, double) {}
void shearline(const uint8_t*, int32_t, uint8_t*, int32_t, double, int32_t) {}

} // namespace orx
