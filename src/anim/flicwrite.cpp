// Placeholder until the FLIC writer lands: no FLIC output yet.
#include "anim/flicwrite.h"

namespace orx {

wflicrecord* createflic(const std::string&, picturerec&, uint8_t, uint8_t, int32_t, int32_t,
                        int32_t) {
    return nullptr;
}
void addflicframe(wflicrecord*, picturerec&) {}
void finishflic(wflicrecord*) {}

} // namespace orx
