// Nearest-pixel sampling keeps the frame's own type and colour table, so that the one
// conversion to 32 bits is convertpixels', and runs over the pane's pixels only.
#include "framesample.h" // by its own folder: the benchmarks compile this file as well

#include <cstring>
#include <vector>

namespace orx {

namespace {

// The leftmost pixel is the highest bit: x = 10 is bit 5 of byte 1.
bool bwget(const uint8_t* row, int32_t x) {
    return (row[x >> 3] >> (7 - (x & 7))) & 1;
}

// Sets a bit and never clears one, so the row must start out as zeros.
void bwset(uint8_t* row, int32_t x) {
    row[x >> 3] = static_cast<uint8_t>(row[x >> 3] | (0x80 >> (x & 7)));
}

// Pixel i of n of the new size is taken from the source pixel under its centre.
int32_t nearest(int32_t i, int32_t n, int32_t source) {
    // For 5 source pixels shown in 2, i = 0 gives 5 / 4 = 1 and i = 1 gives 15 / 4 = 3. For i
    // below n the result stays below source, so callers need no clamp.
    return static_cast<int32_t>((static_cast<int64_t>(i) * 2 + 1) * source / (2 * int64_t(n)));
}

// Leaves out empty when it cannot be allocated; the caller tests for that.
void sampled(const picturerec& p, picturerec& out, int32_t w, int32_t h) {
    allocpicture(out, w, h, p.ptype);
    if (isempty(out)) return;
    const int entries = typepaletteentries(p.ptype);
    if (entries > 0 && p.palette && out.palette)
        std::memcpy(out.palette, p.palette, static_cast<size_t>(4 * entries));
    // The column positions are the same for every row, so the divisions are done once.
    std::vector<int32_t> xs(static_cast<size_t>(w));
    for (int32_t x = 0; x < w; ++x) xs[static_cast<size_t>(x)] = nearest(x, w, p.width);
    const auto n = static_cast<size_t>(p.bytesperpixel);
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* s = p.rows[nearest(y, h, p.height)];
        uint8_t* d = out.rows[y];
        // Eight pixels share a byte here, so they cannot be copied as whole bytes like the other
        // types.
        if (p.ptype == BW) {
            for (int32_t x = 0; x < w; ++x)
                if (bwget(s, xs[static_cast<size_t>(x)])) bwset(d, x);
        } else {
            for (int32_t x = 0; x < w; ++x)
                std::memcpy(d + static_cast<size_t>(x) * n,
                            s + static_cast<size_t>(xs[static_cast<size_t>(x)]) * n, n);
        }
    }
}

// The usual frame types straight into the 32-bit picture, as convertpixels takes them.
template <class F>
void direct(const picturerec& p, picturerec& dest, const std::vector<int32_t>& xs, F pixel) {
    // The size comes from dest, which must already be allocated with 4 bytes a pixel; xs must hold
    // an entry for each of its columns.
    for (int32_t y = 0; y < dest.height; ++y) {
        const uint8_t* s = p.rows[nearest(y, dest.height, p.height)];
        uint8_t* d = dest.rows[y];
        for (int32_t x = 0; x < dest.width; ++x, d += 4) pixel(s, xs[static_cast<size_t>(x)], d);
    }
}

// The types handled here must agree with the test in sampleframe, which sends other frames through
// convertpixels.
bool directly(const picturerec& p, picturerec& dest) {
    std::vector<int32_t> xs(static_cast<size_t>(dest.width));
    for (int32_t x = 0; x < dest.width; ++x)
        xs[static_cast<size_t>(x)] = nearest(x, dest.width, p.width);
    const uint8_t* pal = p.palette;
    switch (p.ptype) {
    case RGB:
        direct(p, dest, xs, [](const uint8_t* s, int32_t x, uint8_t* d) {
            s += 3 * static_cast<size_t>(x);
            d[0] = s[0];
            d[1] = s[1];
            d[2] = s[2];
            d[3] = 255;
        });
        return true;
    case RGBA:
        direct(p, dest, xs, [](const uint8_t* s, int32_t x, uint8_t* d) {
            std::memcpy(d, s + 4 * static_cast<size_t>(x), 4);
        });
        return true;
    case GRAY:
        direct(p, dest, xs, [](const uint8_t* s, int32_t x, uint8_t* d) {
            d[0] = d[1] = d[2] = s[x];
            d[3] = 255;
        });
        return true;
    case CMAP:
        if (!pal) return false;
        direct(p, dest, xs, [pal](const uint8_t* s, int32_t x, uint8_t* d) {
            // Entries are 4 bytes apart, but only three are used; the pixel is made opaque
            // whatever the fourth holds.
            const uint8_t* e = pal + 4 * static_cast<size_t>(s[x]);
            d[0] = e[0];
            d[1] = e[1];
            d[2] = e[2];
            d[3] = 255;
        });
        return true;
    default:
        return false;
    }
}

} // namespace

// Never enlarges, and a box side below 1 means no limit. For 1600 x 900 in 400 x 400 the width
// meets the box first, giving 400 x 225.
void fittedsize(int32_t w, int32_t h, int32_t fitw, int32_t fith, int32_t& outw, int32_t& outh) {
    outw = w;
    outh = h;
    if (fitw < 1 || fith < 1 || (w <= fitw && h <= fith)) return;
    // The side that meets the box first sets the scale; products in 64 bits.
    if (int64_t(w) * fith >= int64_t(h) * fitw) {
        outw = fitw;
        outh = static_cast<int32_t>(int64_t(h) * fitw / w);
    } else {
        outh = fith;
        outw = static_cast<int32_t>(int64_t(w) * fith / h);
    }
    // Very long pictures would round to nothing: 1000 x 1 in 100 x 100 gives a height of 0, raised
    // to 1.
    if (outw < 1) outw = 1;
    if (outh < 1) outh = 1;
}

bool sampleframe(const picturerec& p, int32_t fitw, int32_t fith, picturerec& dest) {
    // dest is emptied before p is looked at, so the two must not be the same picture.
    freepicture(dest);
    if (isempty(p) || p.width < 1 || p.height < 1) return false;
    int32_t w = 0, h = 0;
    fittedsize(p.width, p.height, fitw, fith, w, h);
    if (p.ptype == RGB || p.ptype == RGBA || p.ptype == GRAY || (p.ptype == CMAP && p.palette)) {
        allocpicture(dest, w, h, RGBA);
        if (isempty(dest)) return false;
        return directly(p, dest);
    }
    picturerec small;
    const picturerec* from = &p;
    // At unchanged size the frame is converted from p itself, without a copy in between.
    if (w != p.width || h != p.height) {
        sampled(p, small, w, h);
        if (isempty(small)) return false;
        from = &small;
    }
    allocpicture(dest, w, h, RGBA);
    const bool ok = !isempty(dest) && convertpixels(*from, dest);
    freepicture(small);
    // A failed conversion must not leave a half-filled picture with the caller.
    if (!ok) freepicture(dest);
    return ok;
}

} // namespace orx
