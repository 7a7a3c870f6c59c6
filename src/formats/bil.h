// BIL elevation rasters with their ".HDR" and ".STX" side files.
#pragma once

#include "image/picture.h"
#include "image/stream.h"

#include <string>

namespace orx {

// path is the raster's full name, from which the side files are found (their extension
// replaced); an empty path reads the raster without side files.
void readbil(picturerec& pic, tinputfile& f, const std::string& name, const std::string& path);

} // namespace orx
