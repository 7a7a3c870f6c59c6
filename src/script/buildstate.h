// Everything one run of the program keeps for building: the output settings, the parse
// state, the scene of the current build, the frame context its frames are made in and the
// build's context (host, base folder, progress).
#pragma once

#include "compose/frame.h"
#include "image/buildcontext.h"
#include "image/picture.h"
#include "scene/scene.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orx {

enum outputformats : uint8_t {
    fmtflic = 2,
    fmtavi = 3,
    fmtpcx = 5,
    fmttga = 6,
    fmtpng = 7,
    fmtjpg = 8,
    fmtgif = 15,
    fmtapng = 16,
    fmtwebp = 17,
    fmtmp4 = 18,
    fmtwebm = 19,
};

// How the palette of colour-mapped output is found.
enum palettemethods : uint8_t {
    paletteoctree = 0,  // the octree of the palette pass, as colour-mapped builds always had
    palettequality = 1, // a quantizer made for quality, from the same pass's colours
};

// How true colour is brought to the palette.
enum dithermethods : uint8_t {
    ditherbyformat = 0, // the format's own default: ordered for GIF, none for the others
    dithernone = 1,
    ditherordered = 2,   // Bayer 8 x 8, the same pattern in every frame
    ditherdiffusion = 3, // Floyd-Steinberg, serpentine
};

// The dithering a build of the format uses.
uint8_t effectivedither(uint8_t dither, uint8_t format);
// The most colours of the quality palette a build of the format makes.
int32_t effectivepalettecolors(int32_t colors, uint8_t format);

// MP4 and WebM frames.
enum videopixelformats : uint8_t {
    yuv420p = 0,
    yuv444p = 1,
};

// "MSVC" with the first character in the lowest byte.
constexpr uint32_t fourcc(char a, char b, char c, char d) {
    return static_cast<uint32_t>(static_cast<uint8_t>(a)) |
           static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}
constexpr uint32_t msvccode = fourcc('M', 'S', 'V', 'C');

// The script editor as the core sees it: its lines and whether they changed since the
// last load or save.
struct scripteditor {
    std::vector<std::string> lines;
    bool modified = false;
};

struct buildstate {
    buildstate();
    ~buildstate();
    buildstate(const buildstate&) = delete;
    buildstate& operator=(const buildstate&) = delete;

    // Output settings.
    uint8_t outputformat = fmtflic;
    uint8_t outputcolor = CMAP;
    int32_t resolutionmode = 0; // 0 automatic, 1 preset, 2 manual
    int32_t outputwidth = -1;
    int32_t outputheight = -1;
    std::string outputfilepath;
    std::string outputfilename;
    uint8_t flicflcalways = 0;
    uint8_t flicrun = 0;
    int32_t flicspeed = 0;
    int32_t flictolerance = 0;
    int32_t flicfullframes = 0;
    uint8_t pngbestfilter = 0;
    int32_t jpgquality = 75;
    uint8_t jpgopthuff = 0;
    uint8_t jpgbaseline = 0;
    int32_t jpgdct = 0;
    uint8_t tgacompress = 1;
    uint8_t tgabottomup = 0;
    uint32_t avifcchandler = msvccode;
    int32_t aviquality = 7500;
    int32_t avirate = 300;
    int32_t avikey = 15;
    uint8_t palettemethod = paletteoctree;
    uint8_t dither = ditherbyformat;
    // The most colours of a quality palette; 0 leaves it to the format.
    int32_t palettecolors = 0;
    // Frame rates are frames per second; plays counts how often an animation plays, 0 for
    // ever; crf is the encoder's constant rate factor.
    int32_t gifrate = 15;
    int32_t gifplays = 0;
    int32_t apngrate = 15;
    int32_t apngplays = 0;
    int32_t webprate = 15;
    int32_t webpplays = 0;
    int32_t webpquality = 80;
    uint8_t webplossless = 0;
    int32_t mp4rate = 15;
    int32_t mp4crf = 23;
    uint8_t mp4pixelformat = yuv420p;
    int32_t webmrate = 15;
    int32_t webmcrf = 31;
    uint8_t webmpixelformat = yuv420p;

    // Parse state.
    std::string currentline;
    uint8_t sortascending = 1;
    uint8_t expandpalette = 1;
    int32_t statuslevel = 2;
    float timefactor = 1.0f;
    int32_t targetcount = 0;
    int32_t framecount = 0;
    bool parsestopped = false; // set by a message of the stopparse strength

    // The scene the parse made; the build calculates its tracks and then only reads it.
    tscene scene;
    // What the frames of the build change: the frame, scratch pictures, pool, picture cache
    // and open input readers.
    framecontext frame;
    // The host, base folder of relative names, progress line and clock of this build, made
    // current on the thread that parses or builds it (image/buildcontext.h).
    tbuildcontext context;
    // Set by Exit on the window thread while the build reads it between frames.
    std::atomic<uint8_t> stopflag{0};

    // The script the build reads, and the options box text.
    scripteditor editor;
    std::vector<std::string> optionsbox;

    layertype& layer(int i) { return scene.layer(i); }
    // Empties the scene, and forgets what the frame context worked out of it.
    void clearlayers();
};

// Puts every output setting to its default.
void setdefaults(buildstate& bs);

} // namespace orx
