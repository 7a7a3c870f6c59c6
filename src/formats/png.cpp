// Placeholder until the PNG coder lands.
#include "formats/png.h"

namespace orx {

void readpng(picturerec& pic, tinputfile&, const std::string&) { freepicture(pic); }
bool pngsize(tinputfile&, int32_t&, int32_t&) { return false; }
void writepng(toutputfile&, const std::string&, picturerec&) {}

} // namespace orx
