// Composition of one output frame: every layer's channel groups are fetched and merged,
// the layer picture is scaled, clipped, rotated, placed and pasted onto the working
// picture, bottom layer first.
#include "compose/compose.h"

#include "compose/acquire.h"
#include "compose/average.h"
#include "compose/pasterow.h"
#include "compose/rotate.h"
#include "compose/scale.h"
#include "image/host.h"
#include "image/numbers.h"
#include "image/pixelrows.h"
#include "image/status.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <unistd.h>

namespace orx {

namespace {

// The scale keys' size for frame f (W × H without keys), rounded up (640.2 gives 641).
std::array<int32_t, 2> scalefor(const layertype& L, int32_t f, int32_t W, int32_t H) {
    std::array<float, 2> target{static_cast<float>(W), static_cast<float>(H)};
    if (!L.scale.keys.empty()) L.scale.getpoint(f, target[0], target[1]);
    std::array<int32_t, 2> size{0, 0};
    for (int k = 0; k < 2; ++k) {
        double v = target[k];
        if (!std::isfinite(v)) continue;
        v = std::clamp(v, -2147483000.0, 2147483000.0);
        auto r = roundhalfeven(v);
        if (static_cast<double>(r) < v) ++r;
        size[k] = static_cast<int32_t>(r);
    }
    return size;
}

// The crop and clip rectangles' effect on a predicted side: a given width fixes it, else a
// positive offset takes its part away.
void rectside(int32_t offset, int32_t extent, int32_t& side) {
    if (extent != -1)
        side = extent;
    else if (offset > 0)
        side -= offset;
}

void croptorect(picturerec& p, const std::array<int32_t, 4>& r) {
    if (r[2] <= 0 || r[3] <= 0) return;
    auto far = [](int32_t a, int32_t b) {
        return static_cast<int32_t>(std::min<int64_t>(int64_t{a} + b - 1, INT32_MAX));
    };
    croppicture(p, r[0], r[1], far(r[0], r[2]), far(r[1], r[3]));
}

double rotationat(const layertype& L, int32_t f) {
    if (L.rotation.keys.empty()) return 0;
    double a = L.rotation.getvalue(f);
    return std::isfinite(a) ? a : 0;
}

int64_t trunccoord(double v) {
    if (!std::isfinite(v)) return 0;
    return static_cast<int64_t>(std::clamp(v, -4.0e18, 4.0e18));
}

// Copies the pixels of one BW row bit by bit; whole-byte types are moved with memcpy.
void copybits(const uint8_t* src, int64_t sx, uint8_t* dst, int64_t dx, int64_t n) {
    for (int64_t i = 0; i < n; ++i) {
        int64_t s = sx + i, d = dx + i;
        uint8_t bit = static_cast<uint8_t>(0x80 >> (d & 7));
        if ((src[s >> 3] >> (7 - (s & 7))) & 1)
            dst[d >> 3] |= bit;
        else
            dst[d >> 3] &= static_cast<uint8_t>(~bit);
    }
}

struct visiblerect {
    int64_t x, y;   // top left in the working picture
    int64_t sx, sy; // top left in the layer picture
    int64_t cw, ch;
    bool empty() const { return cw <= 0 || ch <= 0; }
};

visiblerect visible(int64_t X, int64_t Y, int64_t w, int64_t h, int64_t W, int64_t H) {
    visiblerect v{X, Y, 0, 0, w, h};
    if (v.x + v.cw > W) v.cw = W - v.x;
    if (v.y + v.ch > H) v.ch = H - v.y;
    if (v.x < 0) {
        v.sx = -v.x;
        v.cw += v.x;
        v.x = 0;
    }
    if (v.y < 0) {
        v.sy = -v.y;
        v.ch += v.y;
        v.y = 0;
    }
    return v;
}

// torgba, widening RGB through the pool.
void torgbapooled(picturepool& pool, picturerec& p) {
    if (p.ptype == RGB)
        widenpooled(pool, p);
    else
        torgba(p);
}

// The first layer lays the ground: handed over whole when it fits exactly, otherwise
// copied row by row into a black frame of the output size.
void pastefirst(framecontext& ctx, picturerec& pic, int32_t W, int32_t H, bool several,
                const visiblerect& v) {
    if (isempty(pic)) {
        ctx.pool.take(ctx.workpicture, W, H, several ? RGBA : RGB);
        return;
    }
    if (several) torgbapooled(ctx.pool, pic);
    if (v.x == 0 && v.y == 0 && v.sx == 0 && v.sy == 0 && pic.width == W && pic.height == H) {
        movepicture(ctx.workpicture, pic);
        return;
    }
    if (several) progressbegin("Building composition");
    // Bits are merged into their bytes, so a BW frame starts all clear; whole-byte frames
    // clear only what the layer leaves uncovered, since the ground usually covers it all.
    if (pic.ptype == BW)
        ctx.pool.take(ctx.workpicture, W, H, pic.ptype);
    else
        ctx.pool.takeunfilled(ctx.workpicture, W, H, pic.ptype);
    picturerec& work = ctx.workpicture;
    if (work.ptype != BW) {
        if (v.empty())
            clearoutside(work, 0, 0, 0, 0);
        else
            clearoutside(work, v.x, v.y, v.x + v.cw, v.y + v.ch);
    }
    if (!isempty(work) && !v.empty()) {
        if (work.ptype == BW) {
            for (int64_t j = 0; j < v.ch; ++j) {
                copybits(pic.rows[v.sy + j], v.sx, work.rows[v.y + j], v.x, v.cw);
                if (several) progress(v.y + j, H);
            }
        } else {
            const int64_t bpp = pic.bytesperpixel;
            const auto bytes = static_cast<size_t>(v.cw * bpp);
            const int32_t entries = typepaletteentries(pic.ptype);
            if (entries && pic.palette && work.palette)
                std::memcpy(work.palette, pic.palette, static_cast<size_t>(entries) * 4);
            for (int64_t j = 0; j < v.ch; ++j) {
                std::memcpy(work.rows[v.y + j] + v.x * bpp, pic.rows[v.sy + j] + v.sx * bpp, bytes);
                if (several) progress(v.y + j, H);
            }
        }
    }
    if (several) progressend();
    ctx.pool.give(pic);
}

void pastelater(framecontext& ctx, const layertype& L, picturerec& pic, int32_t H,
                const visiblerect& v) {
    picturerec& work = ctx.workpicture;
    if (isempty(pic) || isempty(work)) return;
    torgbapooled(ctx.pool, pic);
    torgbapooled(ctx.pool, work);
    if (pic.ptype != RGBA || work.ptype != RGBA) return;
    progressbegin("Adding to composition");
    if (!v.empty()) {
        for (int64_t j = 0; j < v.ch; ++j) {
            const uint8_t* s = pic.rows[v.sy + j] + v.sx * 4;
            uint8_t* d = work.rows[v.y + j] + v.x * 4;
            if (L.pastemode == 1)
                pasteadditiverow(s, d, v.cw);
            else
                pastenormalrow(s, d, v.cw);
            progress(v.y + j, H);
        }
    }
    progressend();
}

// Where a w × h layer picture lands in frame f, and the part of it that shows.
visiblerect placed(const layertype& L, int32_t f, int32_t W, int32_t H, int32_t pw, int32_t ph) {
    double x = 0, y = 0;
    if (!L.location.keys.empty()) {
        float a, b;
        L.location.getpoint(f, a, b);
        x = a;
        y = b;
    }
    const double w = pw, h = ph;
    if (L.valign == 2)
        y = H * 0.5 - h * 0.5 + y;
    else if (L.valign == 3)
        y = (H - h) + y;
    if (L.halign == 2)
        x = W * 0.5 - w * 0.5 + x;
    else if (L.halign == 3)
        x = (W - w) + x;
    // No sub-pixel placement: the fraction is dropped toward zero.
    return visible(trunccoord(x), trunccoord(y), pw, ph, W, H);
}

// The part of the a × b scaled picture that survives the clip and shows in the frame; all
// of it when the picture is turned afterwards, since the turn moves every pixel.
scalewindow wantedpart(const layertype& L, const picturerec& pic, int32_t f, int32_t W, int32_t H,
                       int32_t a, int32_t b, bool turned) {
    if (turned) return {};
    const int32_t sa = a > 0 ? a : pic.width, sb = b > 0 ? b : pic.height;
    int64_t left = 0, top = 0, right = sa - 1, bottom = sb - 1;
    const auto& r = L.cliprect;
    if (r[2] > 0 && r[3] > 0) {
        left = std::max(r[0], 0);
        top = std::max(r[1], 0);
        right = std::min<int64_t>(int64_t{r[0]} + r[2] - 1, right);
        bottom = std::min<int64_t>(int64_t{r[1]} + r[3] - 1, bottom);
        if (right < left || bottom < top) return {0, 0, 0, 0}; // the clip leaves nothing
    }
    const visiblerect v = placed(L, f, W, H, static_cast<int32_t>(right - left + 1),
                                 static_cast<int32_t>(bottom - top + 1));
    if (v.empty()) return {0, 0, 0, 0};
    const auto x0 = static_cast<int32_t>(left + v.sx), y0 = static_cast<int32_t>(top + v.sy);
    return {x0, y0, static_cast<int32_t>(x0 + v.cw), static_cast<int32_t>(y0 + v.ch)};
}

} // namespace

void predictsize(const layertype& L, int32_t f, int32_t W, int32_t H, int32_t& w, int32_t& h) {
    rectside(L.croprect[0], L.croprect[2], w);
    rectside(L.croprect[1], L.croprect[3], h);

    std::array<int32_t, 2> scaled{0, 0};
    if (L.scalemode != 0) scaled = scalefor(L, f, W, H);
    if (scaled[0] > 0) w = scaled[0];
    if (scaled[1] > 0) h = scaled[1];

    rectside(L.cliprect[0], L.cliprect[2], w);
    rectside(L.cliprect[1], L.cliprect[3], h);

    // The same reduction and single-precision sides as the rotation itself, so the frame
    // cannot come out a pixel off the rotated picture.
    rotatedsize(static_cast<float>(rotationat(L, f)), w, h);
}

int64_t picturebudget() {
    const long pages = ::sysconf(_SC_PHYS_PAGES), size = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || size <= 0) return int64_t{1} << 32; // unknown: 4 GiB
    return static_cast<int64_t>(pages) * size / 4;
}

std::string transformrefusal(const layertype& L, int layer, int32_t f, int32_t W, int32_t H,
                             int32_t w, int32_t h, int32_t bytesperpixel, int64_t budget) {
    int64_t side = std::max(w, h), pixels = int64_t{w} * h;
    std::string steps;
    if (L.scalemode != 0) {
        const auto scaled = scalefor(L, f, W, H);
        // Sides of 0 or less keep the picture's own side, as the scaling does.
        const int32_t a = scaled[0] > 0 ? scaled[0] : w;
        const int32_t b = scaled[1] > 0 ? scaled[1] : h;
        if (a != w || b != h) {
            w = a;
            h = b;
            steps = "scaled";
        }
        side = std::max<int64_t>({side, w, h});
        pixels = std::max(pixels, int64_t{w} * h);
    }
    const auto& r = L.cliprect;
    if (r[2] > 0 && r[3] > 0 && side <= maxpictureside) {
        const int64_t left = std::max(r[0], 0), top = std::max(r[1], 0);
        const int64_t right = std::min<int64_t>(int64_t{r[0]} + r[2] - 1, w - 1);
        const int64_t bottom = std::min<int64_t>(int64_t{r[1]} + r[3] - 1, h - 1);
        if (right < left || bottom < top) return {}; // nothing left to turn
        w = static_cast<int32_t>(right - left + 1);
        h = static_cast<int32_t>(bottom - top + 1);
    }
    const auto angle = static_cast<float>(rotationat(L, f));
    int64_t turnedside = 0, turnedpixels = 0;
    rotationextent(angle, w, h, turnedside, turnedpixels);
    if (turnedside > std::max<int64_t>(w, h) || turnedpixels > int64_t{w} * h)
        steps += steps.empty() ? "rotated" : " and rotated";
    side = std::max(side, turnedside);
    pixels = std::max(pixels, turnedpixels);
    // Divided rather than multiplied: the pixel count of a huge scale can fill 64 bits.
    if (side <= maxpictureside && pixels <= budget / std::max(bytesperpixel, 1)) return {};
    int32_t tw = w, th = h;
    rotatedsize(angle, tw, th);
    return "Error: Layer " + std::to_string(layer + 1) + " " + (steps.empty() ? "" : steps + " ") +
           "would need a picture of " + std::to_string(pixels) + " pixels (" +
           std::to_string(side) + " on its longest side; " + std::to_string(tw) + " x " +
           std::to_string(th) + " at the end); the limit is " + std::to_string(maxpictureside) +
           " on a side and " + std::to_string(budget / std::max(bytesperpixel, 1)) +
           " pixels. The layer is shown unscaled and unturned.";
}

void composeframe(const tscene& scene, const framesettings& out, framecontext& ctx, int32_t f) {
    ctx.pool.newframe();
    const int32_t last = scene.lastlayer();
    int shown = 0;
    for (int32_t i = 0; i <= last; ++i)
        if (showable(scene, i)) ++shown;
    const bool several = shown > 1;
    // The frame's size: fixed, or in a still sequence of automatic size that of the bottom
    // layer's first picture.
    int32_t W = out.width, H = out.height;

    ctx.pool.give(ctx.workpicture); // a frame left over would otherwise be lost
    ctx.sizefixed = false;
    picturerec& picture = ctx.layerpicture;
    picturerec& grouppicture = ctx.grouppicture;
    for (int32_t li = 0; li <= last; ++li) {
        if (!showable(scene, li)) {
            // Nothing to paste; the frame still has its ground.
            if (li == 0) ctx.pool.take(ctx.workpicture, W, H, several ? RGBA : RGB);
            continue;
        }
        const layertype& L = scene.layer(li);
        freepicture(picture);
        const int64_t t = layerframe(L, f);

        const int32_t lastgroup = std::clamp(L.lastgroup, 0, maxchannelgroups - 1);
        for (int32_t g = 0; g <= lastgroup; ++g) {
            const channelrectype& G = L.channels[g];
            const int64_t entry = groupentry(G, t);
            if (entry < 0) continue; // an empty group adds nothing
            if (lastgroup > 0 && host().hasstatusbox())
                host().statusadd("(channel " + std::to_string(g) + ")");

            const int32_t average = std::max(G.average, 1);
            const auto e = static_cast<int32_t>(entry);
            fetchpicture(G, out, ctx, e, grouppicture);

            if (out.followpicture && g == 0 && li == 0) {
                int32_t w = grouppicture.width, h = grouppicture.height;
                predictsize(L, f, W, H, w, h);
                // A picture that could not be read fixes no size; the last one stays.
                if (w >= 1 && h >= 1) {
                    W = w;
                    H = h;
                    // A scale without keys aims at the start size, which then shaped it.
                    ctx.sizefixed = L.scalemode == 0 || !L.scale.keys.empty();
                }
            }
            if (grouppicture.ptype == CMAP && out.expandpalette) totruecolor(grouppicture);
            croptorect(grouppicture, L.croprect);
            if ((lastgroup > 0 || several) && grouppicture.ptype == RGB)
                widenpooled(ctx.pool, grouppicture);
            if (average > 1) averagepictures(L, G, out, ctx, e, average);
            combinechannels(picture, grouppicture, G, g);
            freepicture(grouppicture);
        }
        // In a composition of several layers every layer picture is pasted as RGBA; widening
        // before the transforms keeps the corners a rotation uncovers transparent.
        if (several) torgbapooled(ctx.pool, picture);

        // The sizes on the way are known before any of them is made: a transform that
        // cannot be afforded is refused at once instead of after the scaling has run.
        bool transform = !isempty(picture);
        if (transform) {
            const std::string refusal =
                transformrefusal(L, li, f, W, H, picture.width, picture.height,
                                 picture.bytesperpixel, picturebudget());
            if (!refusal.empty()) {
                showmessage(refusal);
                transform = false;
            }
        }
        if (transform && L.scalemode != 0) {
            // A side of 0 or less (a key without its second number) keeps that side of the
            // picture, as the automatic size predicts; the scaling itself sees to it.
            const auto [a, b] = scalefor(L, f, W, H);
            if (!isempty(picture)) {
                if (L.scalemode == 1)
                    smoothscalepart(picture, a, b,
                                    wantedpart(L, picture, f, W, H, a, b, rotationat(L, f) != 0),
                                    &ctx.pool);
                else if (L.scalemode == 2)
                    fastscale(picture, a, b);
            }
        }
        croptorect(picture, L.cliprect);
        const double angle = transform ? rotationat(L, f) : 0;
        if (angle != 0 && !isempty(picture)) rotatepicture(picture, angle);
        if (isempty(picture)) freepicture(picture);

        const visiblerect v = placed(L, f, W, H, picture.width, picture.height);
        if (li == 0)
            pastefirst(ctx, picture, W, H, several, v);
        else
            pastelater(ctx, L, picture, H, v);
        ctx.pool.give(picture);
    }
    ctx.size = {W, H};
}

} // namespace orx
