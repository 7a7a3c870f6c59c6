// The parse result as one JSON object, for `orx parse`.
#pragma once

#include "script/buildstate.h"

#include <string>

namespace orx {

// Describes the layer table of bs after a parse; with tracks, each layer also lists the
// per-frame values of its tracks that have keys (calculated for framecount frames).
std::string parseresultjson(buildstate& bs, bool tracks);

} // namespace orx
