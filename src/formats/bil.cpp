// Placeholder until the BIL reader lands.
#include "formats/bil.h"

namespace orx {

void readbil(picturerec& pic, tinputfile&, const std::string&, const std::string&) { freepicture(pic); }

} // namespace orx
