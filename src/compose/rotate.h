// Rotation of layer pictures by exact quarter turns and three shears.
#pragma once

#include "image/picture.h"

#include <cstdint>

namespace orx {

void rotatepicture(picturerec& pic, double a);
void quarterturn(picturerec& pic, int32_t angle);
void shearrotate(picturerec& pic, double r);
void shearline(const uint8_t* source, int32_t n, uint8_t* dest, int32_t m, double shift,
               int32_t bytesperpixel);

} // namespace orx
