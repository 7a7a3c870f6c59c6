// Averaging of consecutive pictures of a channel group (/A) and the merge of a layer's
// channel groups into one layer picture (/CH).
#include "compose/average.h"

#include "compose/acquire.h"
#include "image/host.h"
#include "image/numbers.h"

#include <algorithm>
#include <array>
#include <vector>

namespace orx {

namespace {

// The grey level of tograyscale: three tables rounded each on its own, so white gives 254.
struct greytables {
    // Indexed by a sample value from 0 to 255; each entry holds that colour's rounded part of the
    // grey level.
    std::array<uint8_t, 256> t30, t59, t11;
    greytables() {
        for (int i = 0; i < 256; ++i) {
            t30[i] = static_cast<uint8_t>(roundhalfeven(i * 0.30));
            t59[i] = static_cast<uint8_t>(roundhalfeven(i * 0.59));
            t11[i] = static_cast<uint8_t>(roundhalfeven(i * 0.11));
        }
    }
    // Adds the three table entries without rounding again. The largest sum is 76 + 150 + 28 = 254,
    // so the limit of 255 only guards the narrowing to a byte.
    uint8_t level(uint8_t red, uint8_t green, uint8_t blue) const {
        return static_cast<uint8_t>(std::min(255, t30[red] + t59[green] + t11[blue]));
    }
};

// Built at the first call and only read after that.
const greytables& grey() {
    static const greytables g;
    return g;
}

// Guards only the upper end, so callers must pass sums and products that are not negative.
inline uint8_t capped(int v) {
    return static_cast<uint8_t>(std::min(v, 255));
}

// The layer holds its crop as left, top, width and height, while croppicture takes the last column
// and row: left 10 with width 20 ends at 29. The sum is made in 64 bits so that a huge width
// cannot overflow. A width or height of 0 or less leaves the picture whole.
void croplike(const layertype& layer, picturerec& p) {
    const auto& r = layer.croprect;
    if (r[2] > 0 && r[3] > 0)
        croppicture(p, r[0], r[1],
                    static_cast<int32_t>(std::min<int64_t>(int64_t{r[0]} + r[2] - 1, INT32_MAX)),
                    static_cast<int32_t>(std::min<int64_t>(int64_t{r[1]} + r[3] - 1, INT32_MAX)));
}

void fatal(const char* text) {
    showmessage(text, strength::fatal);
}

} // namespace

// The sum builds up in place in ctx.grouppicture, which must already hold the picture of entry t,
// cropped, since only the pictures fetched below are cropped here. Each picture is scaled to its
// share before it is added, so no wider buffer is needed, at the price of one rounding per
// picture.
void averagepictures(const layertype& layer, const channelrectype& group, const framesettings& out,
                     framecontext& ctx, int32_t t, int32_t n) {
    if (n < 1) n = 1;
    // Every picture weighs the same; the share is held in single precision.
    const auto s = static_cast<float>(1.0 / n);
    // The share of every sample value. With n = 4, 255 becomes 64 and four whites add up to 256,
    // which is why sums are capped; a value of 2 becomes 0.5, rounds to 0 and drops out.
    std::array<uint8_t, 256> table;
    for (int i = 0; i < 256; ++i)
        table[i] = capped(static_cast<int>(roundhalfeven(i * static_cast<double>(s))));
    const auto opaqueshare = static_cast<int>(roundhalfeven(255 * static_cast<double>(s)));

    picturerec& p0 = ctx.grouppicture;
    // Palette indices cannot be averaged, so the colours are looked up first.
    if (p0.ptype == CMAP) totruecolor(p0);
    const bool usable = !isempty(p0) && (p0.ptype == RGB || p0.ptype == RGBA);
    if (!usable) {
        fatal("Error: Averaging error #1.");
    } else if (p0.ptype == RGB) {
        const int32_t bytes = p0.width * 3;
        for (int32_t y = 0; y < p0.height; ++y) {
            uint8_t* d = p0.rows[y];
            for (int32_t i = 0; i < bytes; ++i) d[i] = table[d[i]];
        }
    } else {
        for (int32_t y = 0; y < p0.height; ++y) {
            uint8_t* d = p0.rows[y];
            for (int32_t x = 0; x < p0.width; ++x, d += 4) {
                // Colour is weighted by alpha as well as by the share, so a transparent pixel adds
                // none. With n = 2, a colour of 200 at alpha 128 gives 50. The factor must be
                // taken before d[3] is overwritten below.
                auto f = static_cast<float>(d[3] * (1.0 / 255) * s);
                for (int c = 0; c < 3; ++c)
                    d[c] = capped(static_cast<int>(roundhalfeven(d[c] * static_cast<double>(f))));
                // The first picture's alpha takes its share like its colour does.
                d[3] = capped(static_cast<int>(roundhalfeven(d[3] * static_cast<double>(s))));
            }
        }
    }

    // At least 1, because the loop takes a remainder by it.
    const int32_t count = std::max(group.count, 1);
    for (int32_t k = 1; k < n; ++k) {
        // Freed also when a file of this entry (or of a fade it stands for) is gone.
        scopedpicture held;
        picturerec& p = held.pic;
        // Entries past the end wrap to the start: with 5 entries, t = 3 and n = 4, the loop
        // fetches 4, 0 and 1.
        fetchpicture(group, out, ctx, static_cast<int32_t>((int64_t{t} + k) % count), p);
        croplike(layer, p);
        if (p.ptype == CMAP) totruecolor(p);
        // A skipped picture's share is not spread over the others, so the sum stays darker by that
        // much.
        if (p.width != p0.width || p.height != p0.height) {
            fatal("Error: Pictures to be averaged must have the same dimensions.");
            continue;
        }
        // The first picture's type decides the type of the sum; over an RGB sum, a later picture
        // loses its alpha.
        if (usable) {
            if (p0.ptype == RGBA)
                torgba(p);
            else {
                totruecolorany(p);
                if (p.ptype == RGBA) totruecolor(p);
            }
        }
        if (!usable || p.ptype != p0.ptype) {
            fatal("Error: Averaging error #2.");
            continue;
        }
        if (p0.ptype == RGB) {
            const int32_t bytes = p0.width * 3;
            for (int32_t y = 0; y < p0.height; ++y) {
                uint8_t* d = p0.rows[y];
                const uint8_t* q = p.rows[y];
                for (int32_t i = 0; i < bytes; ++i) d[i] = capped(d[i] + table[q[i]]);
            }
        } else {
            for (int32_t y = 0; y < p0.height; ++y) {
                uint8_t* d = p0.rows[y];
                const uint8_t* q = p.rows[y];
                for (int32_t x = 0; x < p0.width; ++x, d += 4, q += 4) {
                    auto f = static_cast<float>(q[3] * (1.0 / 255) * s);
                    for (int c = 0; c < 3; ++c)
                        d[c] = capped(
                            d[c] + static_cast<int>(roundhalfeven(q[c] * static_cast<double>(f))));
                    d[3] = capped(d[3] + opaqueshare);
                }
            }
        }
    }
}

// Group 0 becomes the layer picture; every later group overwrites one channel of it, so group 0
// must come first. On each path for a later group, the group picture is freed.
void combinechannels(picturerec& layerpicture, picturerec& grouppicture,
                     const channelrectype& group, int32_t g) {
    const greytables& gt = grey();
    if (g == 0) {
        movepicture(layerpicture, grouppicture);
        picturerec& p = layerpicture;
        // Without a channel from 1 to 4 the picture becomes the layer as it is, colours and type
        // included.
        if (group.channel == 0 || group.channel > 4 || isempty(p)) return;
        torgba(p);
        if (p.ptype != RGBA) return;
        for (int32_t y = 0; y < p.height; ++y) {
            uint8_t* d = p.rows[y];
            for (int32_t x = 0; x < p.width; ++x, d += 4) {
                const uint8_t alpha = d[3];
                // Grey is dimmed by the pixel's own alpha: level 200 at alpha 128 gives 100. It
                // must be computed before the colour bytes are cleared.
                int v = alpha == 0 ? 0 : gt.level(d[2], d[1], d[0]);
                if (alpha != 255 && v != 0)
                    v = static_cast<int>(
                        roundhalfeven(v * static_cast<double>(alpha) * (1.0 / 255)));
                v = std::clamp(v, 0, 255);
                d[0] = d[1] = d[2] = 0;
                // Pixels lie as blue, green, red, alpha. Channels 1 to 3 keep the alpha they had;
                // channel 4 replaces it and leaves the colour black.
                switch (group.channel) {
                case 1:
                    d[2] = static_cast<uint8_t>(v);
                    break;
                case 2:
                    d[1] = static_cast<uint8_t>(v);
                    break;
                case 3:
                    d[0] = static_cast<uint8_t>(v);
                    break;
                case 4:
                    d[3] = static_cast<uint8_t>(v);
                    break;
                }
            }
        }
        return;
    }

    picturerec& src = grouppicture;
    picturerec& dst = layerpicture;
    const uint8_t channel = group.channel;
    if (channel == 0 || channel > 4 || isempty(src) || isempty(dst)) {
        freepicture(src);
        return;
    }
    // The values of one-byte pictures come straight from their colour table; everything
    // else is read as true colour.
    const bool onebyte = src.ptype == CMAP || src.ptype == GRAY;
    if (!onebyte) totruecolorany(src);
    // The layer needs four bytes per pixel here, both for channel 4 and for the fixed step of the
    // writing loop.
    torgba(dst);
    if (isempty(src) || dst.ptype != RGBA || (!onebyte && src.ptype != RGB && src.ptype != RGBA)) {
        freepicture(src);
        return;
    }
    if (src.width != dst.width || src.height != dst.height) {
        if (host().hasstatusbox())
            host().statusadd("Error: Channel group pictures differ in size from the layer picture;"
                             " only the part they share is merged.");
    }
    // Working out the grey of each palette colour once leaves a single lookup per pixel.
    std::array<uint8_t, 256> level{};
    if (src.ptype == CMAP) {
        for (int i = 0; i < 256; ++i) {
            const uint8_t* e = src.palette + 4 * i;
            level[i] = gt.level(e[2], e[1], e[0]);
        }
    } else if (src.ptype == GRAY) {
        // Grey samples pass unchanged, so 255 stays 255, whereas a white palette colour gives 254.
        for (int i = 0; i < 256; ++i) level[i] = static_cast<uint8_t>(i);
    }
    const int32_t w = std::min(src.width, dst.width);
    const int32_t h = std::min(src.height, dst.height);
    // The byte of the channel within a pixel: red 2, green 1, blue 0, alpha 3.
    const int offset = channel == 1 ? 2 : channel == 2 ? 1 : channel == 3 ? 0 : 3;
    const int sb = src.bytesperpixel;
    std::vector<uint8_t> buffer(static_cast<size_t>(w));
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* s = src.rows[y];
        if (onebyte)
            for (int32_t x = 0; x < w; ++x) buffer[x] = level[s[x]];
        else
            for (int32_t x = 0; x < w; ++x, s += sb) buffer[x] = gt.level(s[2], s[1], s[0]);
        uint8_t* d = dst.rows[y] + offset;
        // Only one byte in four is written, so the channels set by earlier groups survive.
        for (int32_t x = 0; x < w; ++x, d += 4) *d = buffer[x];
    }
    freepicture(src);
}

} // namespace orx
