// The script line parser: the editor's lines into the layer table.
#pragma once

#include "script/buildstate.h"

namespace orx {

// Parses every line of bs.editor; afterwards layers 0 ... layerindex exist and framecount
// holds the number of output frames. Messages go through the host; a message that stops
// the parse sets bs.parsestopped. Relative file names are taken from the base folder of
// the name layer. Throws fileerror when a file whose frames must be counted cannot be
// opened or read: that ends the build.
void parse(buildstate& bs);

} // namespace orx
