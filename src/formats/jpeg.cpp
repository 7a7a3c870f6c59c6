// Placeholder until the JPEG coder lands.
#include "formats/jpeg.h"

namespace orx {

void readjpeg(picturerec& pic, tinputfile&, const std::string&) { freepicture(pic); }
bool jpegsize(tinputfile&, int32_t&, int32_t&) { return false; }
void writejpeg(toutputfile&, const std::string&, picturerec&, int32_t, int32_t, bool, bool) {}

} // namespace orx
