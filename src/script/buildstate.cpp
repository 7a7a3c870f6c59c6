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
}

} // namespace orx
