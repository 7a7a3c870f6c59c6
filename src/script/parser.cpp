// Placeholder until the parser lands: no frames.
#include "script/parser.h"

namespace orx {

void parse(buildstate& bs) {
    bs.clearlayers();
    bs.framecount = 0;
}

} // namespace orx
