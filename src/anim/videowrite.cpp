// The entries of the writers of GIF, APNG, MP4 and WebM. The work is done by the FFmpeg
// side (anim/videoffmpeg.cpp), which the first writer loads.
#include "anim/videowrite.h"

#include "anim/ffmpegload.h"

namespace orx {

const char* videoextension(videocontainer c) {
    switch (c) {
    case videocontainer::gif:
        return ".gif";
    case videocontainer::apng:
        return ".png";
    case videocontainer::mp4:
        return ".mp4";
    case videocontainer::webm:
        return ".webm";
    }
    return "";
}

tvideowriter* createvideo(const std::string& name, picturerec& pic, const videooptions& options) {
    return ffmpegcalls().createvideo(name + videoextension(options.container), pic, options);
}

void addvideoframe(tvideowriter* writer, picturerec& pic, int32_t frame) {
    if (writer) ffmpegcalls().addvideoframe(writer, pic, frame);
}

void finishvideo(tvideowriter* writer) {
    if (writer) ffmpegcalls().finishvideo(writer);
}

std::string videofilename(const tvideowriter* writer) {
    return writer ? ffmpegcalls().videofilename(writer) : std::string();
}

} // namespace orx
