// Random small scripts over a fixed set of tiny pictures, parsed and composed frame by
// frame: every switch combination must stay inside the pictures it touches.
#include "compose/compose.h"
#include "formats/png.h"
#include "formats/tga.h"
#include "image/errors.h"
#include "image/host.h"
#include "image/names.h"
#include "image/stream.h"
#include "script/build.h"
#include "script/buildstate.h"
#include "script/parser.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using namespace orx;

namespace {

void picture(const std::string& path, int w, int h, uint8_t type, bool png) {
    picturerec p;
    allocpicture(p, w, h, type);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < p.rowbytes; ++x) p.rows[y][x] = static_cast<uint8_t>(x * 37 + y * 11);
    if (type == CMAP)
        for (int i = 0; i < 1024; ++i) p.palette[i] = static_cast<uint8_t>(i);
    if (png) {
        toutputfilestream f(path);
        writepng(f, path, p);
        f.close();
    } else {
        writetga(path, p, true, false);
    }
    freepicture(p);
}

const std::string& folder() {
    static std::string dir = [] {
        char tmpl[] = "/tmp/orxcomposefuzzXXXXXX";
        std::string d = ::mkdtemp(tmpl);
        picture(d + "/A", 7, 5, RGB, false);
        picture(d + "/B", 7, 5, RGBA, false);
        picture(d + "/C", 4, 9, CMAP, false);
        picture(d + "/D", 3, 3, GRAY, false);
        picture(d + "/E.png", 6, 4, RGBA, true);
        picture(d + "/F.png", 1, 1, RGB, true);
        // The cleanup runs after the statics are gone, so it keeps its own copy.
        static const std::string* keep = new std::string(d);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(*keep, ec);
        });
        return d;
    }();
    return dir;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 2048) return 0;
    setbasefolder(folder());
    trecordinghost h; // keeps the messages out of the way; nothing reads them
    thostscope scope(h);
    buildstate bs;
    std::string line;
    for (size_t i = 0; i < size; ++i) {
        char c = static_cast<char>(data[i]);
        if (c == '\n') {
            bs.editor.lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    bs.editor.lines.push_back(line);
    if (bs.editor.lines.size() > 64) return 0;
    // The first byte picks the frame size and the output settings.
    uint8_t mode = size ? data[0] : 0;
    bs.outputformat = (mode & 1) ? fmtpng : fmtflic;
    bs.outputcolor = (mode & 2) ? GRAY : RGB;
    bs.resolutionmode = (mode & 4) ? 0 : 2;
    bs.outputwidth = 1 + (mode >> 3) % 24;
    bs.outputheight = 1 + (mode >> 5) * 3;
    try {
        parse(bs);
        if (bs.framecount <= 0) return 0;
        for (int i = 0; i <= bs.scene.layerindex; ++i) {
            if (!bs.scene.layers[static_cast<size_t>(i)]) continue;
            bs.layer(i).location.calculate(bs.framecount);
            bs.layer(i).rotation.calculate(bs.framecount);
            bs.layer(i).scale.calculate(bs.framecount);
        }
        const int32_t frames[] = {0, bs.framecount / 2, bs.framecount - 1};
        framesettings out = framesettingsof(bs);
        for (int32_t f : frames) {
            composeframe(bs.scene, out, bs.frame, f);
            out.width = bs.frame.size[0]; // as the build carries it from frame to frame
            out.height = bs.frame.size[1];
            freepicture(bs.frame.workpicture);
        }
    } catch (const fileerror&) {
    } catch (const converterror&) {
    }
    return 0;
}
