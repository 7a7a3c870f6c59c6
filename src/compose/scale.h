// Resizing of layer pictures: area scaling for /SC, fast stepping for /SCF.
#pragma once

#include "image/picture.h"
#include "image/picturepool.h"

#include <cstdint>
#include <vector>

namespace orx {

void smoothscale(picturerec& pic, int32_t a, int32_t b);
// The part of a scaled picture that is wanted: columns x0 ... x1 - 1, rows y0 ... y1 - 1.
struct scalewindow {
    int32_t x0 = 0, y0 = 0;
    int32_t x1 = INT32_MAX, y1 = INT32_MAX;
};
// smoothscale that works out only the wanted part; the area scaling leaves the rest zero,
// the other paths make the whole picture.
// The result's block comes from `pool` and the source's goes back to it.
void smoothscalepart(picturerec& pic, int32_t a, int32_t b, const scalewindow& part,
                     picturepool* pool = nullptr);
void fastscale(picturerec& pic, int32_t a, int32_t b);
// The horizontal pass of smoothscale: a source row of w reals to a row of a reals.
std::vector<float> resamplerow(const std::vector<float>& source, int32_t a);
void halvepicture(picturerec& pic);

} // namespace orx
