// Construction and release of the frame context.
#include "compose/frame.h"

namespace orx {

framecontext::framecontext() {
    resetpicture(workpicture);
    resetpicture(layerpicture);
    resetpicture(grouppicture);
}

framecontext::~framecontext() {
    freepicture(workpicture);
    freepicture(layerpicture);
    freepicture(grouppicture);
}

void framecontext::forgetscene() {
    neighbours.clear();
}

} // namespace orx
