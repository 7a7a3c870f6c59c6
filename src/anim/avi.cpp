// Placeholder until AVI lands: every AVI file counts as one frame and reads as nothing.
#include "anim/avi.h"

namespace orx {

int32_t aviframecount(const std::string&) { return 1; }
void avidimensions(const std::string&, int32_t& width, int32_t& height) {
    width = -1;
    height = -1;
}
void readaviframe(animreaders&, picturerec& dest, const std::string&, int32_t) {
    freepicture(dest);
}
void closeavireader(animreaders&) {}
bool avireaderopen(const animreaders&) { return false; }

tWAviRec* createavi(const std::string&, picturerec&, uint32_t, int32_t, int32_t, int32_t) {
    return nullptr;
}
void addaviframe(tWAviRec*, picturerec&, int32_t) {}
void finishavi(tWAviRec*) {}

std::vector<avicompressor> avicompressors() { return {}; }

} // namespace orx
