// USGS DEM elevation rasters: reader and size probe.
#pragma once

#include "image/picture.h"
#include "image/stream.h"

#include <string>

namespace orx {

void readdem(picturerec& pic, tinputfile& f, const std::string& name);
bool demsize(tinputfile& f, int32_t& width, int32_t& height);

} // namespace orx
