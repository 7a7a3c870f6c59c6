// Rows of true-colour pixels widened to carry alpha and narrowed back, the two conversions
// every composition of several layers makes. Vector forms are picked for the machine at
// run time; each gives the bytes of the one-pixel loop.
#pragma once

#include <cstdint>

namespace orx {

// n pixels of blue, green, red to blue, green, red, 255.
void rgbtorgbarow(const uint8_t* s, uint8_t* d, int64_t n);
// n pixels of blue, green, red, alpha to blue, green, red: the alpha is dropped.
void rgbatorgbrow(const uint8_t* s, uint8_t* d, int64_t n);

} // namespace orx
