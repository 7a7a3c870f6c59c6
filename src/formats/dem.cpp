// Placeholder until the DEM reader lands.
#include "formats/dem.h"

namespace orx {

void readdem(picturerec& pic, tinputfile&, const std::string&) { freepicture(pic); }
bool demsize(tinputfile&, int32_t&, int32_t&) { return false; }

} // namespace orx
