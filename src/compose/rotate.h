// Rotation of layer pictures: whole quarter turns by exact pixel moves, the rest of the
// angle by three shears (rows, columns, rows) with linear weighting of the two source
// pixels that cover an output pixel.
#pragma once

#include "image/picture.h"

#include <cstdint>
#include <string>

namespace orx {

// Turns clockwise on the display by a degrees; nothing happens for 0. Refuses, with a
// message and the picture unchanged, a turn whose pictures would pass the picture limit.
void rotatepicture(picturerec& pic, float a);
// The width and height rotatepicture gives a w × h picture turned by a degrees.
void rotatedsize(float a, int32_t& w, int32_t& h);
// The largest side and the most pixels of any picture rotatepicture makes on the way, for
// a w × h picture turned by a degrees (w × h itself when nothing is turned).
void rotationextent(float a, int32_t w, int32_t h, int64_t& side, int64_t& pixels);
// Exact counter-clockwise turn by 90, 180 or 270 degrees; any other angle does nothing.
void quarterturn(picturerec& pic, int32_t angle);
// Counter-clockwise turn by 0 < r < 90 degrees through three shears.
void shearrotate(picturerec& pic, float r);
// Shifts a row of n pixels by `shift` into a row of m pixels. The picture type picks the
// pixel size and the weighting (GRAY, RGB, RGBA, GRAY16, RGB16, RGBA16).
void shearline(const uint8_t* source, int32_t n, uint8_t* dest, int32_t m, float shift,
               uint8_t ptype);

// The angle as the status line shows it: six decimals, trailing zeros and point dropped.
std::string angletext(float a);

} // namespace orx
