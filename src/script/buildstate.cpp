// Construction and release of the build state.
#include "script/buildstate.h"

namespace orx {

buildstate::buildstate() {
    frame.stop = &stopflag;
}

buildstate::~buildstate() = default;

void buildstate::clearlayers() {
    scene.clear();
    frame.forgetscene();
}

void setdefaults(buildstate& bs) {
    bs.outputformat = fmtflic;
    bs.outputcolor = CMAP;
    bs.resolutionmode = 0;
    bs.outputwidth = -1;
    bs.outputheight = -1;
    bs.outputfilepath.clear();
    bs.outputfilename.clear();
    bs.flicflcalways = 0;
    bs.flicrun = 0;
    bs.flicspeed = 0;
    bs.flictolerance = 0;
    bs.flicfullframes = 0;
    bs.pngbestfilter = 0;
    bs.jpgquality = 75;
    bs.jpgopthuff = 0;
    bs.jpgbaseline = 0;
    bs.jpgdct = 0;
    bs.tgacompress = 1;
    bs.tgabottomup = 0;
    bs.avifcchandler = msvccode;
    bs.aviquality = 7500;
    bs.avirate = 300;
    bs.avikey = 15;
    bs.palettemethod = paletteoctree;
    bs.dither = ditherbyformat;
    bs.palettecolors = 0;
    bs.gifrate = 15;
    bs.gifplays = 0;
    bs.apngrate = 15;
    bs.apngplays = 0;
    bs.webprate = 15;
    bs.webpplays = 0;
    bs.webpquality = 80;
    bs.webplossless = 0;
    bs.mp4rate = 15;
    bs.mp4crf = 23;
    bs.mp4pixelformat = yuv420p;
    bs.webmrate = 15;
    bs.webmcrf = 31;
    bs.webmpixelformat = yuv420p;
}

int32_t effectivepalettecolors(int32_t colors, uint8_t format) {
    if (colors > 0) return colors;
    // A GIF pays for every colour that moves in every frame it moves in: measured on moving
    // anti-aliased shapes, 200 colours give files smaller than 256 and still well above
    // the quality of a general-purpose quantizer's 256.
    return format == fmtgif ? 200 : 256;
}

uint8_t effectivedither(uint8_t dither, uint8_t format) {
    if (dither != ditherbyformat) return dither;
    return format == fmtgif ? ditherordered : dithernone;
}

} // namespace orx
