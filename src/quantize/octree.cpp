// Placeholder until the octree lands: a one-colour palette.
#include "quantize/octree.h"

namespace orx {

tOctree::tOctree() = default;
tOctree::~tOctree() = default;
void tOctree::ScanFrame(const picturerec&) {}
void tOctree::Fix() {}
uint8_t tOctree::getcolor(uint32_t) { return 0; }

} // namespace orx
