// The FFmpeg side's door: the table of its entries for the program that loads it, and the
// few calls of the program it makes, forwarded to the table the program handed over. Those
// carry the names the rest of the library calls, so its code reads as the program's own.
#include "anim/ffmpegside.h"
#include "image/names.h"
#include "image/status.h"
#include "image/stream.h"

#include <cstring>

namespace orx {

namespace {

// Given once, before the first entry is called, by the program that loaded the library;
// never changed afterwards.
const tffmpeghost* programcalls = nullptr;

constexpr tffmpegcalls entries{
    ffmpegside::aviframecount,  ffmpegside::avidimensions, ffmpegside::readaviframe,
    ffmpegside::closeavireader, ffmpegside::avireaderopen, ffmpegside::createavi,
    ffmpegside::addaviframe,    ffmpegside::finishavi,     ffmpegside::avifilename,
    ffmpegside::avicompressors, ffmpegside::createvideo,   ffmpegside::addvideoframe,
    ffmpegside::finishvideo,    ffmpegside::videofilename,
};

bool samestamp(const tffmpegstamp& a, const tffmpegstamp& b) {
    return a.tables == b.tables && a.hostsize == b.hostsize && a.callssize == b.callssize &&
           a.picturesize == b.picturesize && a.version && b.version &&
           std::strcmp(a.version, b.version) == 0;
}

} // namespace

void showmessage(const std::string& text, strength s) {
    programcalls->showmessage(text, s);
}
void statusline(const std::string& text) {
    programcalls->statusline(text);
}
std::string resolvepath(const std::string& name) {
    return programcalls->resolvepath(name);
}
FILE* createtempbeside(const std::string& finalpath, std::string& temppath) {
    return programcalls->createtempbeside(finalpath, temppath);
}
void allocpicture(picturerec& p, int32_t width, int32_t height, uint8_t type) {
    programcalls->allocpicture(p, width, height, type);
}
void freepicture(picturerec& p) {
    programcalls->freepicture(p);
}
int32_t typebytesperpixel(uint8_t type) {
    return programcalls->typebytesperpixel(type);
}
int typepaletteentries(uint8_t type) {
    return programcalls->typepaletteentries(type);
}

} // namespace orx

extern "C" __attribute__((visibility("default"))) const orx::tffmpegcalls*
orx_ffmpeg_open(const orx::tffmpeghost* host, const orx::tffmpegstamp* stamp) {
    if (!host || !stamp || !orx::samestamp(*stamp, orx::ffmpegstamp())) return nullptr;
    orx::programcalls = host;
    return &orx::entries;
}
