// Placeholder until the PCX coder lands.
#include "formats/pcx.h"

namespace orx {

void readpcx(picturerec& pic, tinputfile&, const std::string&) { freepicture(pic); }
bool pcxsize(tinputfile&, int32_t&, int32_t&) { return false; }
void writepcx(const std::string&, picturerec&) {}

} // namespace orx
