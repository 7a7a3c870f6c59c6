// The script line parser: the editor's lines into the layer table.
#pragma once

#include "script/buildstate.h"

namespace orx {

// Parses every line of bs.editor; afterwards layers 0 ... layerindex exist and framecount
// holds the number of output frames.
void parse(buildstate& bs);

} // namespace orx
