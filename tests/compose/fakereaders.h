// Test support for acquisition and composition: readers that make their picture in code
// from the entry's name, a recording host, and small builders of layers and entries.
//
// A name reads "TYPE WxH FILL": TYPE is a picture type name (RGB, RGBA, GRAY, CMAP, GRAY16,
// HI16, ...), FILL either comma-separated bytes repeated for every pixel or "xy", which
// gives every pixel the bytes x + 1, y + 1, 7 (and 255 for alpha). A CMAP picture gets
// the grey ramp as its colour table.
#pragma once

#include "compose/acquire.h"
#include "image/host.h"
#include "image/status.h"
#include "script/build.h"
#include "script/buildstate.h"

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace orx::testing {

inline uint8_t typecode(const std::string& s) {
    static const std::map<std::string, uint8_t> names = {
        {"BW", BW},   {"CMAP", CMAP}, {"GRAY", GRAY},   {"HI15", HI15},     {"HI16", HI16},
        {"RGB", RGB}, {"RGBA", RGBA}, {"RGB16", RGB16}, {"RGBA16", RGBA16}, {"GRAY16", GRAY16}};
    auto it = names.find(s);
    return it == names.end() ? static_cast<uint8_t>(EMPTY) : it->second;
}

inline void makepicture(const std::string& name, picturerec& pic) {
    std::istringstream in(name);
    std::string type, size, fill;
    in >> type >> size >> fill;
    int w = 0, h = 0;
    if (std::sscanf(size.c_str(), "%dx%d", &w, &h) != 2) return;
    allocpicture(pic, w, h, typecode(type));
    if (isempty(pic)) return;
    if (pic.ptype == CMAP)
        for (int i = 0; i < 256; ++i)
            pic.palette[4 * i] = pic.palette[4 * i + 1] = pic.palette[4 * i + 2] =
                static_cast<uint8_t>(i);
    std::vector<uint8_t> bytes;
    if (fill != "xy") {
        std::istringstream f(fill);
        std::string b;
        while (std::getline(f, b, ',')) bytes.push_back(static_cast<uint8_t>(std::stoi(b)));
    }
    if (pic.ptype == BW) {
        for (int y = 0; y < h && !bytes.empty(); ++y)
            for (int i = 0; i < usedrowbytes(pic); ++i) pic.rows[y][i] = bytes[0];
        return;
    }
    const int bpp = pic.bytesperpixel;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = pic.rows[y] + x * bpp;
            if (fill == "xy") {
                const uint8_t v[4] = {static_cast<uint8_t>(x + 1), static_cast<uint8_t>(y + 1), 7,
                                      255};
                for (int c = 0; c < bpp && c < 4; ++c) p[c] = v[c];
            } else {
                for (int c = 0; c < bpp && !bytes.empty(); ++c)
                    p[c] = bytes[static_cast<size_t>(c) % bytes.size()];
            }
        }
}

// Installs a recording host with a clock that never moves, so progress lines show only
// their 0 % and 100 % states, and makes the fake readers, which install() puts into a frame
// context. Host and clock are put back on destruction.
struct fakeworld {
    trecordinghost host;
    thostscope scope{host};
    std::vector<std::string> reads; // names in the order they were read
    std::map<std::string, std::function<void(picturerec&)>> makers;

    readertable fakes;

    fakeworld() {
        settickcounter([] { return 0u; });
        for (size_t k = 0; k < fakes.size(); ++k) {
            if (k == kindrepeat || k == kindfade) continue;
            fakes[k] = [this](framecontext&, const filerec& e, picturerec& pic) {
                reads.push_back(e.name);
                auto it = makers.find(e.name);
                if (it != makers.end())
                    it->second(pic);
                else
                    makepicture(e.name, pic);
            };
        }
    }
    ~fakeworld() { settickcounter(nullptr); }
    void install(framecontext& ctx) const { picturereaders(ctx) = fakes; }
    void install(buildstate& bs) const { install(bs.frame); }
    fakeworld(const fakeworld&) = delete;
    fakeworld& operator=(const fakeworld&) = delete;
};

inline filerec entry(const std::string& name, uint8_t kind = kindpng, int32_t frame = 0) {
    filerec e;
    e.name = name;
    e.kind = kind;
    e.frame = frame;
    return e;
}

inline filerec fademarker(float p) {
    filerec e;
    e.kind = kindfade;
    e.fade = p;
    return e;
}

// Output of a fixed size, one picture per frame, true colour.
inline void setoutput(buildstate& bs, int32_t w, int32_t h) {
    bs.resolutionmode = 2;
    bs.outputwidth = w;
    bs.outputheight = h;
    bs.outputformat = fmtpng;
    bs.outputcolor = RGB;
}

// Layer `index` with one channel group per entry list, placed at the top left unless the
// test says otherwise; frames and period as closing the layer would leave them.
inline layertype& makelayer(buildstate& bs, int index, std::vector<std::vector<filerec>> groups,
                            int32_t average = 1) {
    bs.scene.layers[static_cast<size_t>(index)] = std::make_unique<layertype>();
    layertype& L = bs.layer(index);
    L.valign = L.halign = 1;
    for (size_t g = 0; g < groups.size(); ++g) {
        channelrectype& G = L.channels[g];
        G.count = static_cast<int32_t>(groups[g].size());
        G.entries = std::move(groups[g]);
        G.average = average;
        G.frames = G.count / average;
        L.frames = std::max(L.frames, G.frames);
    }
    L.lastgroup = static_cast<int32_t>(groups.size()) - 1;
    L.period = L.frames;
    bs.scene.layerindex = std::max(bs.scene.layerindex, index);
    L.currentgroup = 0;
    return L;
}

inline std::vector<uint8_t> pixel(const picturerec& p, int x, int y) {
    const uint8_t* q = p.rows[y] + x * p.bytesperpixel;
    return std::vector<uint8_t>(q, q + p.bytesperpixel);
}

} // namespace orx::testing
