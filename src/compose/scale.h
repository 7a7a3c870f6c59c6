// Resizing of layer pictures: area scaling for /SC, fast stepping for /SCF.
#pragma once

#include "image/picture.h"

#include <vector>

namespace orx {

void smoothscale(picturerec& pic, int32_t a, int32_t b);
void fastscale(picturerec& pic, int32_t a, int32_t b);
// The horizontal pass of smoothscale: a source row of w reals to a row of a reals.
std::vector<float> resamplerow(const std::vector<float>& source, int32_t a);
void halvepicture(picturerec& pic);

} // namespace orx
