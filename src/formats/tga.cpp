// Placeholder until the TGA coder lands.
#include "formats/tga.h"

namespace orx {

void readtga(picturerec& pic, tinputfile&, const std::string&) { freepicture(pic); }
bool tgasize(tinputfile&, int32_t&, int32_t&) { return false; }
void writetga(const std::string&, picturerec&, bool, bool) {}

} // namespace orx
