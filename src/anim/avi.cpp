// The AVI entries of the animation floor. The work is done by the FFmpeg side
// (anim/aviffmpeg.cpp), which the first call that needs it loads; what needs no FFmpeg
// (a writer that does not exist, readers that were never opened) is answered here, so a
// build without AVI files never loads it.
#include "anim/avi.h"

#include "anim/ffmpegload.h"
#include "image/errors.h"
#include "image/host.h"

namespace orx {

int32_t aviframecount(const std::string& filename) {
    return ffmpegcalls().aviframecount(filename);
}

void avidimensions(const std::string& filename, int32_t& width, int32_t& height) {
    ffmpegcalls().avidimensions(filename, width, height);
}

void readaviframe(animreaders& readers, picturerec& dest, const std::string& filename,
                  int32_t frame) {
    ffmpegcalls().readaviframe(readers, dest, filename, frame);
}

void closeavireader(animreaders& readers) {
    if (const tffmpegcalls* calls = loadedffmpegcalls()) calls->closeavireader(readers);
}

bool avireaderopen(const animreaders& readers) {
    const tffmpegcalls* calls = loadedffmpegcalls();
    return calls && calls->avireaderopen(readers);
}

tWAviRec* createavi(const std::string& name, picturerec& pic, uint32_t handler, int32_t quality,
                    int32_t keyframes, int32_t rate) {
    return ffmpegcalls().createavi(name, pic, handler, quality, keyframes, rate);
}

void addaviframe(tWAviRec* writer, picturerec& pic, int32_t frame) {
    if (writer) ffmpegcalls().addaviframe(writer, pic, frame);
}

void finishavi(tWAviRec* writer) {
    if (writer) ffmpegcalls().finishavi(writer);
}

std::string avifilename(const tWAviRec* writer) {
    return writer ? ffmpegcalls().avifilename(writer) : std::string();
}

// Asked by a dialog, not by a build: a library that cannot be loaded is said and offers
// nothing, as a system without encoders would.
std::vector<avicompressor> avicompressors() {
    try {
        return ffmpegcalls().avicompressors();
    } catch (const fileerror& e) {
        showmessage(e.what());
        return {};
    }
}

} // namespace orx
