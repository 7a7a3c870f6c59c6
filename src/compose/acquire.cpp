// Placeholder until picture acquisition lands.
#include "compose/acquire.h"

namespace orx {

void fetchpicture(buildstate&, int32_t, picturerec& pic) { freepicture(pic); }
void readentry(buildstate&, const filerec&, picturerec& pic) { freepicture(pic); }
void blendpictures(picturerec&, const picturerec&, float) {}

} // namespace orx
