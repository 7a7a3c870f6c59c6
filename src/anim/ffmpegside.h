// The meeting point of orx and its FFmpeg side, the library that holds every call into
// libavformat, libavcodec, libavutil and libswscale. FFmpeg and the hundred libraries it
// pulls in take longer to load than a still-picture build takes to run, so the programs do
// not link them: the first AVI, GIF, APNG, MP4 or WebM file a build meets loads the
// library, which hands back a table of its entries (anim/ffmpegload.h). The library in turn
// reaches orx only through the few calls of its own table the program gives it, so it needs
// none of the program's symbols and works the same from any program that loads it.
#pragma once

#include "anim/avi.h"
#include "anim/readers.h"
#include "anim/videowrite.h"
#include "image/host.h"
#include "image/picture.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace orx {

// What the library may call of the program: the messages and status lines of the calling
// thread's build, the name layer, the temporaries beside a target, the picture records.
struct tffmpeghost {
    void (*showmessage)(const std::string& text, strength s);
    void (*statusline)(const std::string& text);
    std::string (*resolvepath)(const std::string& name);
    FILE* (*createtempbeside)(const std::string& finalpath, std::string& temppath);
    void (*allocpicture)(picturerec& p, int32_t width, int32_t height, uint8_t type);
    void (*freepicture)(picturerec& p);
    int32_t (*typebytesperpixel)(uint8_t type);
    int (*typepaletteentries)(uint8_t type);
};

// The library's entries, as anim/avi.h and anim/videowrite.h describe them; createvideo
// takes the file's name with its extension.
struct tffmpegcalls {
    int32_t (*aviframecount)(const std::string& filename);
    void (*avidimensions)(const std::string& filename, int32_t& width, int32_t& height);
    void (*readaviframe)(animreaders& readers, picturerec& dest, const std::string& filename,
                         int32_t frame);
    void (*closeavireader)(animreaders& readers);
    bool (*avireaderopen)(const animreaders& readers);
    tWAviRec* (*createavi)(const std::string& name, picturerec& pic, uint32_t handler,
                           int32_t quality, int32_t keyframes, int32_t rate);
    void (*addaviframe)(tWAviRec* writer, picturerec& pic, int32_t frame);
    void (*finishavi)(tWAviRec* writer);
    std::string (*avifilename)(const tWAviRec* writer);
    std::vector<avicompressor> (*avicompressors)();
    tvideowriter* (*createvideo)(const std::string& filename, picturerec& pic,
                                 const videooptions& options);
    void (*addvideoframe)(tvideowriter* writer, picturerec& pic, int32_t frame);
    void (*finishvideo)(tvideowriter* writer);
    std::string (*videofilename)(const tvideowriter* writer);
};

// A library of another build would read these tables differently: the program and the
// library compare this before either calls the other. Change `ffmpegtables` with any
// change to the tables or to a type passed through them.
struct tffmpegstamp {
    uint32_t tables;
    uint32_t hostsize;
    uint32_t callssize;
    uint32_t picturesize;
    const char* version;
};
inline constexpr uint32_t ffmpegtables = 1;
inline tffmpegstamp ffmpegstamp() {
    return {ffmpegtables, sizeof(tffmpeghost), sizeof(tffmpegcalls), sizeof(picturerec),
            ORX_VERSION};
}

// The library's one exported function, by this name: the host calls it once, right after
// loading, with its stamp; null when the stamps differ (the library then keeps no host).
inline constexpr const char* ffmpegentryname = "orx_ffmpeg_open";
extern "C" {
using ffmpegentry = const tffmpegcalls* (*)(const tffmpeghost* host, const tffmpegstamp* stamp);
}

// The library's own entries behind the table (defined only in the library).
namespace ffmpegside {

int32_t aviframecount(const std::string& filename);
void avidimensions(const std::string& filename, int32_t& width, int32_t& height);
void readaviframe(animreaders& readers, picturerec& dest, const std::string& filename,
                  int32_t frame);
void closeavireader(animreaders& readers);
bool avireaderopen(const animreaders& readers);
tWAviRec* createavi(const std::string& name, picturerec& pic, uint32_t handler, int32_t quality,
                    int32_t keyframes, int32_t rate);
void addaviframe(tWAviRec* writer, picturerec& pic, int32_t frame);
void finishavi(tWAviRec* writer);
std::string avifilename(const tWAviRec* writer);
std::vector<avicompressor> avicompressors();
tvideowriter* createvideo(const std::string& filename, picturerec& pic,
                          const videooptions& options);
void addvideoframe(tvideowriter* writer, picturerec& pic, int32_t frame);
void finishvideo(tvideowriter* writer);
std::string videofilename(const tvideowriter* writer);

} // namespace ffmpegside

} // namespace orx
