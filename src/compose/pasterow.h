// The pixel loops of the paste: one row of RGBA layer pixels onto a row of RGBA frame
// pixels, alpha over or additive. Vector forms are picked for the machine at run time.
#pragma once

#include <cstdint>

namespace orx {

// Alpha over: each colour becomes Nearest(s × a + d × (1 − a)); the frame's alpha becomes
// 255 wherever the layer's alpha is not 0.
void pastenormalrow(const uint8_t* s, uint8_t* d, int64_t n);
// Additive: each colour becomes min(255, Nearest(s × a + d)); the frame's alpha becomes 255
// where the layer's alpha is neither 0 nor 255.
void pasteadditiverow(const uint8_t* s, uint8_t* d, int64_t n);

} // namespace orx
