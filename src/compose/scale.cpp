// Resizing of layer pictures. smoothscale weighs source pixels by the area they cover, with
// an integer-only path for the exact half size; fastscale picks the nearest source pixel
// with 16.16 fixed-point steps. Both refuse sizes beyond the picture limit before they
// allocate anything, and a side asked as 0 or less keeps the picture's own size.
#include "compose/scale.h"

#include "compose/resample.h"

#include "image/host.h"
#include "image/numbers.h"
#include "image/status.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace orx {

namespace {

// The same rounding for a sample, limited to 0 ... top. It runs once per output sample, so
// it avoids branches: noisy pictures would mispredict every other one.
inline uint32_t clampround(float v, float top) {
    v = v > 0 ? v : 0; // also catches a NaN
    v = v < top ? v : top;
    auto r = static_cast<uint32_t>(v); // v >= 0: truncation is the floor
    float d = v - static_cast<float>(r);
    return r + static_cast<uint32_t>((d > 0.5f) | ((d == 0.5f) & ((r & 1) != 0)));
}

// Sides of 0 or less keep the picture's own side. Returns false, after saying so, for a
// size beyond the picture limit; nothing has been allocated or changed then.
bool targetsize(const picturerec& p, int32_t& a, int32_t& b) {
    if (a <= 0) a = p.width;
    if (b <= 0) b = p.height;
    if (a > maxpictureside || b > maxpictureside) {
        showmessage("Error: Scaled picture would be " + std::to_string(a) + " x " +
                    std::to_string(b) + " pixels; the limit is " + std::to_string(maxpictureside) +
                    " x " + std::to_string(maxpictureside) + ".");
        return false;
    }
    return true;
}

// One member of the area-scaling family: how many samples a pixel has, whether they are
// 16-bit words, and which of them (if any) is alpha.
struct areamember {
    int channels;
    bool words;
    int alpha; // -1: none
};

bool areamemberof(uint8_t type, areamember& m) {
    switch (type) {
    case RGB:
        m = {3, false, -1};
        return true;
    case GRAY:
        m = {1, false, -1};
        return true;
    case GRAY16:
        m = {1, true, -1};
        return true;
    case RGBA:
        m = {4, false, 3};
        return true;
    case RGB16:
        m = {3, true, -1};
        return true;
    case RGBA16:
        m = {4, true, 3};
        return true;
    default:
        return false;
    }
}

// Source pixel i spans [i sx, (i + 1) sx). The edges accumulate in single precision; only
// the last edge is pinned to the row's end, so that drift in the sum cannot leave the last
// column short of its full weight (a solid row would get a darker last column).
std::vector<span> spansof(int32_t w, int32_t a, float sx) {
    std::vector<span> v;
    v.reserve(static_cast<size_t>(w));
    float e = 0;
    for (int32_t i = 0; i < w; ++i) {
        float p = e;
        e = i == w - 1 ? static_cast<float>(a) : p + sx;
        auto j0 = static_cast<int32_t>(p);
        if (j0 >= a) break;
        v.push_back({p, e, j0, static_cast<int32_t>(e)});
    }
    return v;
}

// The horizontal pass: over each span the row runs linearly from the value of pixel i - 1
// (pixel 0 for the first span) to the value of pixel i.
void resampleinto(const float* s, int32_t w, float* t, int32_t a, const std::vector<span>& spans) {
    if (a == w) {
        std::copy(s, s + w, t);
        return;
    }
    std::fill(t, t + a, 0.0f);
    // Spans meet in one boundary column at a time (a span starts in the column where the
    // one before it ended), so that column's sum is carried in a register instead of being
    // read back from memory at every step; the sums are the same.
    float carry = 0;
    int32_t jc = 0;
    float cur = s[0];
    for (size_t i = 0; i < spans.size(); ++i) {
        const auto [p, e, j0, j1] = spans[i];
        float prev = cur;
        cur = s[i];
        if (j1 == j0) {
            carry += (e - p) * prev;
        } else {
            t[j0] = carry + (static_cast<float>(j0 + 1) - p) * prev;
            float g = (cur - prev) / (e - p);
            int32_t jend = std::min(j1, a);
            for (int32_t j = j0 + 1; j < jend; ++j) t[j] = (static_cast<float>(j) - p) * g + prev;
            carry = 0;
            if (static_cast<float>(j1) != e && j1 < a)
                carry = ((static_cast<float>(j1) - p) * g + prev) * (e - static_cast<float>(j1));
            jc = j1;
        }
    }
    if (jc < a) t[jc] = carry;
}

inline float sampleat(const uint8_t* row, int64_t index, bool words) {
    if (words) return static_cast<float>(row[2 * index] | (row[2 * index + 1] << 8));
    return row[index];
}

// A buffer of singles that is not cleared: every element is written before it is read.
std::unique_ptr<float[]> singles(size_t n) {
    return std::unique_ptr<float[]>(new float[n]);
}

// The area scaling of every member: rows of singles with the samples of a pixel side by
// side, source rows resampled horizontally once (a batch at a time), then blended
// vertically by the part of each source row that an output row covers. Alpha pictures are
// blended premultiplied, so the colour of a transparent pixel never bleeds into its
// neighbours.
void areascale(picturerec& pic, int32_t a, int32_t b, const areamember& m, scalewindow part,
               picturepool* pool) {
    const int32_t w = pic.width, h = pic.height;
    const int nc = m.channels;
    const float sx = static_cast<float>(a) / static_cast<float>(w);
    const float sy = static_cast<float>(b) / static_cast<float>(h);
    const float f = 1.0f / sy;
    const float top = m.words ? 65535.0f : 255.0f;
    const float alphascale = 1.0f / top;
    const std::vector<span> spans = spansof(w, a, sx);
    part.x0 = std::clamp(part.x0, 0, a);
    part.x1 = std::clamp(part.x1, part.x0, a);
    part.y0 = std::clamp(part.y0, 0, b);
    part.y1 = std::clamp(part.y1, part.y0, b);
    // Columns up to x1 are final once the spans that start left of x1 are done: each later
    // span only adds to its own columns and those to its right. Columns from x0 on take
    // nothing from the spans that end left of x0.
    size_t usedspans = 0;
    while (usedspans < spans.size() && spans[usedspans].j0 < part.x1) ++usedspans;
    size_t firstspan = 0;
    while (firstspan < usedspans && spans[firstspan].j1 < part.x0) ++firstspan;
    const spanprogram program =
        a == w ? spanprogram{} : makespanprogram(spans, firstspan, usedspans, a, part.x0, part.x1);

    // Only what the rows below do not store is cleared: the rows outside the wanted part
    // and the columns either side of it.
    // Without the build's pool, a pool of our own gives the same block without zeroing it.
    picturepool own;
    picturepool& blocks = pool ? *pool : own;
    picturerec r;
    blocks.takeunfilled(r, a, b, pic.ptype);
    if (isempty(r)) return;
    clearoutside(r, part.x0, part.y0, part.x1, part.y1);

    // The sides are at most the picture limit, so these stay a few megabytes at most. Of
    // every row of singles only the samples of the wanted columns, first ... last - 1, are
    // written and read.
    constexpr size_t R = batchrows;
    const size_t srcfloats = static_cast<size_t>(w) * nc;
    const size_t rowfloats = static_cast<size_t>(a) * nc;
    // The rows of a batch lie an odd number of cache lines apart, so that the eight rows
    // the horizontal pass writes side by side fall in different sets of the cache.
    const size_t linefloats = 16;
    const size_t stride = ((rowfloats + linefloats - 1) / linefloats | 1) * linefloats;
    const size_t first = size_t(part.x0) * nc, last = size_t(part.x1) * nc;
    // Two batches of resampled rows, the newest and the one before it, so that the rows a
    // blend reads stay where they are while the next batch is made.
    const auto batches = singles(stride * R * 2);
    const auto acc = singles(rowfloats);
    const auto held = singles(rowfloats);
    const auto out = singles(m.words ? rowfloats : 0);
    const auto rowsin = singles(m.words && a != w ? srcfloats * R : 0);
    int32_t batchfirst[2] = {-1, -1}; // the first source row of each batch
    int newest = 1;
    auto batchrowsof = [&](int i) { return batches.get() + size_t(i) * stride * R; };
    auto inbatch = [&](const float* q, int i) {
        return q && q >= batchrowsof(i) && q < batchrowsof(i) + stride * R;
    };
    auto inheld = [&](const float* q) {
        return q && q >= held.get() && q < held.get() + rowfloats;
    };

    // 16-bit samples as singles, pixels x0 ... x1 - 1 of a row, alpha multiplied in.
    auto wordsamples = [&](const uint8_t* row, float* s, int32_t x0, int32_t x1) {
        for (size_t i = size_t(x0) * nc; i < size_t(x1) * nc; ++i)
            s[i] = sampleat(row, int64_t(i), true);
        if (m.alpha >= 0)
            for (int32_t x = x0; x < x1; ++x) {
                float* px = s + size_t(x) * nc;
                const float factor = px[m.alpha] * alphascale;
                for (int c = 0; c < nc; ++c)
                    if (c != m.alpha) px[c] *= factor;
            }
    };
    // Resamples source rows y0 ... y0 + R - 1 together into batch i; rows past the last
    // repeat it. At the picture's own width the samples are the rows themselves.
    auto resamplefrom = [&](int32_t y0, int i) {
        const uint8_t* rows[R];
        for (size_t k = 0; k < R; ++k)
            rows[k] = pic.rows[std::min<int64_t>(y0 + int64_t(k), h - 1)];
        float* o = batchrowsof(i);
        if (a == w) {
            for (size_t k = 0; k < R; ++k) {
                float* t = o + k * stride;
                if (m.words)
                    wordsamples(rows[k], t, part.x0, part.x1);
                else
                    bytestosamples(rows[k] + first, t + first, part.x1 - part.x0, nc);
            }
        } else if (!m.words) {
            resamplebytes(rows, nc, program, o, stride);
        } else {
            // The pixels the spans read: the one before the first span, up to the last.
            const auto x0 = static_cast<int32_t>(firstspan > 0 ? firstspan - 1 : 0);
            const auto x1 = static_cast<int32_t>(usedspans);
            for (size_t k = 0; k < R; ++k)
                wordsamples(rows[k], rowsin.get() + k * srcfloats, x0, x1);
            resamplesingles(rowsin.get(), srcfloats, nc, program, o, stride);
        }
        batchfirst[i] = y0;
    };
    // The accumulating steps of the current output row are kept until the row is blended,
    // and then done in the same pass; they are done into the accumulator first only when
    // the rows they read are about to be replaced, or when there are too many of them.
    constexpr size_t maxpending = 16;
    rowstep pending[maxpending];
    size_t npending = 0;
    bool fresh = true; // the accumulator holds nothing since the last row was written
    auto settle = [&] {
        if (npending == 0) return;
        accumulaterows(acc.get() + first, fresh, pending, npending, last - first);
        npending = 0;
        fresh = false;
    };
    // Rows R0 and R1 are read where the resampling left them. A new batch is made for the
    // row after R0 and replaces the older one, so R0 stays in the newer one; should it ever
    // lie in the one being replaced, it is copied out first. Pending steps that read that
    // batch are done first.
    const float* r0 = nullptr;
    const float* r1 = nullptr;
    auto load = [&](int32_t y) {
        const int32_t b0 = batchfirst[newest];
        if (b0 < 0 || y < b0 || y >= b0 + int32_t(R)) {
            const int older = 1 - newest;
            bool reads = false;
            for (size_t t = 0; t < npending; ++t)
                reads |= inbatch(pending[t].r0, older) || inbatch(pending[t].r1, older) ||
                         inheld(pending[t].r0) || inheld(pending[t].r1);
            if (reads) settle();
            if (inbatch(r0, older)) {
                std::copy(r0 + first, r0 + last, held.get() + first);
                r0 = held.get();
            }
            resamplefrom(y, older);
            newest = older;
        }
        return batchrowsof(newest) + size_t(y - batchfirst[newest]) * stride;
    };

    // Output row k: the accumulator (none when fresh), the pending steps and the blend of
    // R0 and R1.
    auto emit = [&](int32_t k, float e, float owed) {
        uint8_t* row = r.rows[k];
        const float* sum = fresh ? nullptr : acc.get() + first;
        const rowstep blend{r0 + first, r1 + first, e};
        if (!m.words) {
            if (m.alpha < 0)
                blendtobytes(row + first, sum, pending, npending, blend, owed, sy, last - first);
            else
                blendtorgba(row + first, sum, pending, npending, blend, owed, sy,
                            part.x1 - part.x0);
            return;
        }
        blendrows(out.get() + first, sum, pending, npending, blend, owed, sy, last - first);
        if (m.alpha < 0) {
            for (size_t i = first; i < last; ++i) {
                uint32_t v = clampround(out[i], top);
                row[2 * i] = static_cast<uint8_t>(v);
                row[2 * i + 1] = static_cast<uint8_t>(v >> 8);
            }
            return;
        }
        for (int32_t x = part.x0; x < part.x1; ++x) {
            const float* o = out.get() + size_t(x) * nc;
            uint32_t v[4];
            const float al = o[m.alpha];
            v[m.alpha] = clampround(al, top);
            for (int c = 0; c < nc; ++c) {
                if (c == m.alpha) continue;
                v[c] = v[m.alpha] == 0 ? 0 : clampround(o[c] * top / al, top);
            }
            for (int c = 0; c < nc; ++c) {
                int64_t i = int64_t(x) * nc + c;
                row[2 * i] = static_cast<uint8_t>(v[c]);
                row[2 * i + 1] = static_cast<uint8_t>(v[c] >> 8);
            }
        }
    };

    // Only the columns from x0 to x1 and the rows from y0 to y1 are worked out. Output rows
    // above y0 need no samples: which source rows R0 and R1 hold follows from the scalar
    // steps alone, so they are loaded only when the first wanted row begins, and the rows
    // after y1 are not made at all. The rest of the result stays zero.
    progressbegin("Rescaling");
    // A picture one row high has no second row: the first stands in for it.
    int32_t i0 = 0, i1 = h > 1 ? 1 : 0;
    int32_t next = 2;
    bool loaded = false;
    float e = 1;    // the part of source row R0 not yet used
    float owed = f; // the part still owed to the current output row
    for (int32_t k = 0; k < part.y1; ++k) {
        const bool wanted = k >= part.y0;
        if (wanted && !loaded) {
            r0 = load(i0);
            r1 = load(i1);
            loaded = true;
        }
        for (;;) {
            if (e >= owed) {
                if (wanted) {
                    emit(k, e, owed);
                    npending = 0;
                    fresh = true;
                }
                e -= owed;
                owed = f;
                break;
            }
            // A step of no weight into an empty accumulator leaves it empty: 0 + 0 × x is
            // +0 for every finite x, which is what an accumulator of zeros adds.
            if (wanted && !(e == 0 && fresh && npending == 0)) {
                if (npending == maxpending) settle();
                pending[npending++] = {r0 + first, r1 + first, e};
            }
            owed -= e;
            e = 1;
            i0 = i1;
            const bool more = next < h;
            if (more) i1 = next++;
            if (loaded) {
                std::swap(r0, r1);
                if (more)
                    r1 = load(i1);
                else
                    r1 = r0; // past the last source row it keeps its values
            }
        }
        progress(k, b);
    }
    progressend();
    blocks.give(pic);
    movepicture(pic, r);
}

template <int bpp>
void copycolumns(const uint8_t* s, uint8_t* d, const std::vector<int32_t>& cols) {
    for (size_t c = 0; c < cols.size(); ++c, d += bpp) std::memcpy(d, s + cols[c] * bpp, bpp);
}

// Source index for each output index of one side: (i * step) >> 16 with the product built
// by repeated addition; 64 bits, so no sum can wrap; clamped to the last source index.
std::vector<int32_t> fixedsteps(int32_t count, uint64_t step, int32_t last) {
    std::vector<int32_t> v(static_cast<size_t>(count));
    uint64_t sum = 0;
    for (int32_t i = 0; i < count; ++i, sum += step) {
        uint64_t s = sum >> 16;
        v[i] = s > static_cast<uint64_t>(last) ? last : static_cast<int32_t>(s);
    }
    return v;
}

} // namespace

std::vector<float> resamplerow(const std::vector<float>& source, int32_t a) {
    if (a < 1 || a > maxpictureside) return {};
    auto w = static_cast<int32_t>(std::min<size_t>(source.size(), maxpictureside));
    std::vector<float> t(static_cast<size_t>(a) + 1, 0.0f);
    if (w > 0)
        resampleinto(source.data(), w, t.data(), a,
                     spansof(w, a, static_cast<float>(a) / static_cast<float>(w)));
    t.resize(static_cast<size_t>(a));
    return t;
}

void halvepicture(picturerec& pic) {
    if (isempty(pic) || pic.ptype != RGB || pic.width < 2 || pic.height < 2) return;
    picturerec r;
    allocpicture(r, pic.width / 2, pic.height / 2, RGB);
    if (isempty(r)) return;
    // Byte k of output pixel c comes from the same byte of source pixels 2c, 2c + 1.
    for (int32_t j = 0; j < r.height; ++j)
        halverow(pic.rows[2 * j], pic.rows[2 * j + 1], r.rows[j], r.width);
    movepicture(pic, r);
}

void smoothscale(picturerec& pic, int32_t a, int32_t b) {
    smoothscalepart(pic, a, b, scalewindow{});
}

void smoothscalepart(picturerec& pic, int32_t a, int32_t b, const scalewindow& part,
                     picturepool* pool) {
    if (isempty(pic)) return;
    if (!targetsize(pic, a, b)) return;
    // A colour-mapped picture leaves as true colour even at its own size, so the layer's
    // type does not depend on the size its scale keys happen to ask for.
    if (pic.ptype == CMAP) totruecolor(pic);
    if (a == pic.width && b == pic.height) return;
    // Colour-mapped and packed pictures have no sample to average: they are scaled as the
    // true-colour picture they show.
    if (pic.ptype == CMAP || pic.ptype == BW || pic.ptype == HI15 || pic.ptype == HI16) {
        totruecolor(pic);
        if (pic.ptype != RGB) return;
    }
    if (pic.ptype == RGB && a == pic.width / 2 && b == pic.height / 2) {
        halvepicture(pic);
        return;
    }
    areamember m;
    if (areamemberof(pic.ptype, m)) areascale(pic, a, b, m, part, pool);
}

void fastscale(picturerec& pic, int32_t a, int32_t b) {
    if (isempty(pic)) return;
    if (!targetsize(pic, a, b)) return;
    const int32_t w = pic.width, h = pic.height;
    if (a == w && b == h) return;

    // 65535, not 65536, is the scale: stored scripts were tuned against the columns it picks.
    const float invx = 1.0f / (static_cast<float>(a) / static_cast<float>(w));
    const float invy = 1.0f / (static_cast<float>(b) / static_cast<float>(h));
    const auto xs = static_cast<uint64_t>(roundhalfeven(static_cast<double>(invx) * 65535));
    const auto ys = static_cast<uint64_t>(roundhalfeven(static_cast<double>(invy) * 65535));

    picturerec r;
    allocpicture(r, a, b, pic.ptype);
    if (isempty(r)) return;
    int entries = typepaletteentries(pic.ptype);
    if (entries && pic.palette && r.palette)
        std::memcpy(r.palette, pic.palette, static_cast<size_t>(entries) * 4);

    const std::vector<int32_t> cols = fixedsteps(a, xs, w - 1);
    const std::vector<int32_t> srcrows = fixedsteps(b, ys, h - 1);
    progressbegin("Scaling");
    for (int32_t y = 0; y < b; ++y) {
        const uint8_t* s = pic.rows[srcrows[y]];
        uint8_t* d = r.rows[y];
        const bool whole = withpixelsize(
            pic.bytesperpixel, [&](auto n) { copycolumns<decltype(n)::value>(s, d, cols); });
        if (!whole) // BW: eight pixels to a byte, the leftmost in the top bit
            for (int32_t x = 0; x < a; ++x)
                if ((s[cols[x] >> 3] >> (7 - (cols[x] & 7))) & 1)
                    d[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
        progress(y, b);
    }
    progressend();
    movepicture(pic, r);
}

} // namespace orx
