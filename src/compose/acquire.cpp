// Picture acquisition: reading one entry by its kind, normalising its pixel format, and
// the cross-fade that a fade marker stands for.
#include "compose/acquire.h"

#include "anim/avi.h"
#include "anim/flicread.h"
#include "formats/png.h"
#include "formats/registry.h"
#include "image/host.h"
#include "image/numbers.h"
#include "image/picturecache.h"
#include "image/status.h"
#include "image/stream.h"

#include <algorithm>
#include <functional>
#include <string>

namespace orx {

namespace {

using streamreader = void (*)(picturerec&, tinputfile&, const std::string&);
using contextreader =
    std::function<void(framecontext&, picturerec&, tinputfile&, const std::string&)>;

// A reader of a single-picture file: opens dir + name (a missing file throws fileerror,
// which ends the build) and hands the stream over.
// A file read before and unchanged since gives the picture it gave then. Only a read that
// said nothing is kept: one that warned warns again at every frame, as it always has.
readerfn filereader(contextreader r) {
    return [r = std::move(r)](framecontext& ctx, const filerec& e, picturerec& pic) {
        const std::string path = e.dir + e.name;
        fileidentity id;
        const bool known = identifyfile(path, id);
        picturecache& cache = ctx.cache();
        if (known && cache.findorclaim(path, e.kind, e.frame, id, pic, ctx.pool)) return;
        // A read that throws or warns keeps nothing, and the next frame waiting reads anew.
        struct claim {
            picturecache* cache;
            const filerec& e;
            const std::string& path;
            ~claim() {
                if (cache) cache->release(path, e.kind, e.frame);
            }
        } held{known ? &cache : nullptr, e, path};
        const int messages = host().messagecount, lines = host().statuscount();
        {
            tinputfilestream f(path);
            r(ctx, pic, f, e.name);
        }
        if (known && messages == host().messagecount && lines == host().statuscount())
            cache.keep(path, e.kind, e.frame, id, pic);
    };
}

// Kinds without a reader still open their file, so a file that vanished since the script
// was read is reported the same way whatever its kind.
void openonly(framecontext&, const filerec& e, picturerec&) {
    tinputfilestream f(e.dir + e.name);
}

// The FLIC and AVI readers keep their file open in the build's readers across frames, so
// they are bound here rather than in the registry's rows.
using animationframereader = void (*)(animreaders&, picturerec&, const std::string&, int32_t);
struct animationbinding {
    uint8_t kind;
    animationframereader read;
};
constexpr animationbinding animationreaders[] = {
    {kindflic, readflicframe},
    {kindavi, readaviframe},
};

} // namespace

readertable filereaders() {
    readertable t;
    for (size_t k = 0; k < readerkinds; ++k)
        if (k != kindrepeat && k != kindfade) t[k] = openonly;
    for (const formatrow& f : formatregistry) {
        if (f.kind < 0 || static_cast<size_t>(f.kind) >= readerkinds) continue;
        readerfn& r = t[static_cast<size_t>(f.kind)];
        switch (f.reader) {
        case readerkind::openonly:
            break;
        case readerkind::stream:
            // PNG pictures are decoded with the context's kept buffers.
            if (f.read == static_cast<streamreader>(readpng))
                r = filereader(
                    [](framecontext& ctx, picturerec& pic, tinputfile& in,
                       const std::string& name) { readpng(pic, in, name, ctx.png, &ctx.pool); });
            else
                r = filereader([read = f.read](framecontext&, picturerec& pic, tinputfile& in,
                                               const std::string& name) { read(pic, in, name); });
            break;
        case readerkind::withpath:
            r = [read = f.readwithpath](framecontext&, const filerec& e, picturerec& pic) {
                std::string path = e.dir + e.name;
                tinputfilestream in(path);
                read(pic, in, e.name, path);
            };
            break;
        case readerkind::animation:
            for (const animationbinding& a : animationreaders)
                if (a.kind == f.kind)
                    r = [read = a.read](framecontext& ctx, const filerec& e, picturerec& pic) {
                        read(ctx.readers, pic, e.dir + e.name, e.frame);
                    };
            break;
        }
    }
    return t;
}

namespace {

bool multiframe(uint8_t kind) {
    return kind == kindflic || kind == kindavi || kind == kindraw || kind == kindani;
}

// A CMAP picture on its way into a fade: grey under grayscale output, else true colour.
void expandforfade(const framesettings& out, picturerec& p) {
    if (p.ptype != CMAP) return;
    if (out.outputcolor == GRAY)
        tograyscale(p);
    else
        totruecolor(p);
}

inline uint8_t clampround(float v) {
    if (v > 255) v = 255;
    if (v < 0) v = 0;
    return static_cast<uint8_t>(roundhalfeven(v));
}

void addstatus(const std::string& line) {
    if (host().hasstatusbox()) host().statusadd(line);
}

bool ispicture(const filerec& e) {
    return e.kind != kindfade;
}

// The nearest picture entries before and after every entry of the first n, both searches
// wrapping round the table. A long /FADE puts thousands of markers in a row, and searching
// the run again for each of them costs the square of its length.
void findneighbours(const std::vector<filerec>& table, int32_t n,
                    std::vector<std::array<int32_t, 2>>& out) {
    out.assign(static_cast<size_t>(n), {-1, -1});
    int32_t first = -1, last = -1;
    for (int32_t k = 0; k < n; ++k)
        if (ispicture(table[k])) {
            if (first < 0) first = k;
            last = k;
        }
    int32_t before = last;
    for (int32_t k = 0; k < n; ++k) {
        out[k][0] = before;
        if (ispicture(table[k])) before = k;
    }
    int32_t after = first;
    for (int32_t k = n - 1; k >= 0; --k) {
        out[k][1] = after;
        if (ispicture(table[k])) after = k;
    }
}

// The neighbours of marker i. The group's entries stay as they are for the whole build, so
// the table is made once, at the group's first fade.
std::array<int32_t, 2> neighboursof(framecontext& ctx, const channelrectype& G, int32_t n,
                                    int32_t i) {
    auto& table = ctx.neighbours[&G];
    if (table.size() != static_cast<size_t>(n)) findneighbours(G.entries, n, table);
    return table[static_cast<size_t>(i)];
}

} // namespace

readertable& picturereaders(framecontext& ctx) {
    return ctx.kindreaders;
}

void totruecolorany(picturerec& p) {
    if (isempty(p) || p.ptype == RGB || p.ptype == RGBA) return;
    tohighbytes(p);
    if (p.ptype != RGB && p.ptype != RGBA) totruecolor(p);
}

void torgba(picturerec& p) {
    totruecolorany(p);
    if (p.ptype == RGB) toalpha(p);
}

void readentry(const framesettings& out, framecontext& ctx, const filerec& e, picturerec& pic) {
    std::string label = "\"" + e.dir + e.name + "\"";
    if (multiframe(e.kind))
        label += " (frame " + std::to_string(static_cast<int64_t>(e.frame) + 1) + ")";
    bool animation = e.kind == kindflic || e.kind == kindavi;
    if (animation)
        statusline("Reading " + label);
    else
        progressbegin("Reading " + label);

    freepicture(pic);
    const readertable& table = ctx.kindreaders;
    if (e.kind < table.size() && table[e.kind]) table[e.kind](ctx, e, pic);
    if (e.kind == kindavi) host().processevents();
    if (!animation) progressend();

    // A reader that gave up may leave a record without pixels behind; make it plainly EMPTY.
    if (isempty(pic)) {
        freepicture(pic);
        return;
    }
    if (pic.ptype == GRAY) totruecolor(pic);
    if (pic.ptype == HI15 || pic.ptype == HI16) totruecolor(pic);
    if (pic.ptype == CMAP && out.outputcolor == GRAY) tograyscale(pic);
}

void blendpictures(picturerec& before, const picturerec& after, float p) {
    if (isempty(before) || isempty(after) || before.width != after.width ||
        before.height != after.height || before.ptype != after.ptype)
        return;
    if (before.ptype != RGB && before.ptype != RGBA && before.ptype != GRAY) return;
    const float q = 1.0f - p;
    const int32_t h = before.height;
    if (before.ptype != RGBA) {
        const int32_t n = before.width * before.bytesperpixel;
        for (int32_t y = 0; y < h; ++y) {
            uint8_t* d = before.rows[y];
            const uint8_t* s = after.rows[y];
            for (int32_t i = 0; i < n; ++i) {
                float v = static_cast<float>(d[i] * static_cast<double>(p) +
                                             s[i] * static_cast<double>(q));
                d[i] = clampround(v);
            }
            progress(y, h);
        }
        return;
    }
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* d = before.rows[y];
        const uint8_t* s = after.rows[y];
        for (int32_t x = 0; x < before.width; ++x, d += 4, s += 4) {
            // Each pixel's colour is weighted by its own alpha, so a transparent side
            // contributes no colour at all.
            auto ab = static_cast<float>(d[3] * (1.0 / 255));
            auto aa = static_cast<float>(s[3] * (1.0 / 255));
            auto w = static_cast<float>(static_cast<double>(ab) * p + static_cast<double>(aa) * q);
            if (w == 0) {
                d[0] = d[1] = d[2] = d[3] = 0;
                continue;
            }
            double kb = static_cast<double>(ab) * p, ka = static_cast<double>(aa) * q;
            for (int c = 0; c < 3; ++c)
                d[c] = clampround(static_cast<float>((d[c] * kb + s[c] * ka) / w));
            // The weight is a single; its product with 255 is rounded as it is.
            const double alpha = std::clamp(static_cast<double>(w) * 255, 0.0, 255.0);
            d[3] = static_cast<uint8_t>(roundhalfeven(alpha));
        }
        progress(y, h);
    }
}

void fetchpicture(const channelrectype& group, const framesettings& out, framecontext& ctx,
                  int32_t i, picturerec& pic) {
    freepicture(pic);
    const auto& table = group.entries;
    const int32_t n = groupcount(group);
    if (i < 0 || i >= n) return;

    if (table[i].kind != kindfade) {
        readentry(out, ctx, table[i], pic);
        return;
    }
    const float p = table[i].fade;
    const float q = 1.0f - p;

    // A group without a single picture entry holds nothing to fade between.
    const auto [b, a] = neighboursof(ctx, group, n, i);
    if (b < 0 || a < 0) {
        addstatus("");
        addstatus("Error: /FADE requires a picture before and after it.");
        return;
    }

    readentry(out, ctx, table[b], pic);
    expandforfade(out, pic);
    // Freed however the fetch ends: the second file may be gone by now.
    scopedpicture held;
    picturerec& after = held.pic;
    readentry(out, ctx, table[a], after);
    expandforfade(out, after);

    if (pic.width != after.width || pic.height != after.height) {
        addstatus("");
        addstatus("Error: /FADE requires that before and after pictures have");
        addstatus("  the same dimensions.");
        return;
    }
    if (isempty(pic)) return;
    // Two grey pictures mix as grey, so grayscale output keeps its type through a fade;
    // every other pair is brought to true colour first.
    if (pic.ptype != GRAY || after.ptype != GRAY) {
        totruecolorany(pic);
        totruecolorany(after);
        if (pic.ptype == RGB && after.ptype == RGBA) toalpha(pic);
        if (pic.ptype == RGBA && after.ptype == RGB) toalpha(after);
    }

    progressbegin(" Fading (" + formatreal(static_cast<double>(p) * 100) +
                  "%:" + formatreal(static_cast<double>(q) * 100) + "%), ");
    blendpictures(pic, after, p);
    progressend();
}

} // namespace orx
