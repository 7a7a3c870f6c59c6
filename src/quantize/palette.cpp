// The quality palette. The histogram's cells go through a greedy variance-minimising cut
// (each step splits the box whose best cut removes the most squared error, as Wu's
// quantizer does, on cumulative moments), and the box means are then refined by Lloyd
// iterations over the cells. All sums are integers; the cut's criterion |M|^2 / w is
// computed in 128 bits, so no rounding of floating point can make two machines differ.
#include "quantize/palette.h"

#include "image/host.h"
#include "quantize/octree.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <limits>

namespace orx {

namespace {

using wide = unsigned __int128;

constexpr int hb = tcolorhistogram::histbits;
constexpr int side = 1 << hb;

int32_t cellof(uint32_t r, uint32_t g, uint32_t b) {
    constexpr int drop = 8 - hb;
    return static_cast<int32_t>((r >> drop) << (2 * hb) | (g >> drop) << hb | (b >> drop));
}

uint8_t clampbyte(int32_t v) {
    return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

// The rounded quotient of two sums, the component of a mean colour.
uint8_t meanof(uint64_t sum, uint64_t count) {
    return static_cast<uint8_t>(std::min<uint64_t>((sum + count / 2) / count, 255));
}

// Sums over a box of cells.
struct moments {
    int64_t w = 0, r = 0, g = 0, b = 0;
};

// |M|^2 / w, the part of a box's squared error that a cut can change, in 1/65536: the gain
// of a cut between two light cells can be below one. Exact up to some 10^14 pixels, where
// the 128 bits would run out.
wide spread(const moments& m) {
    if (m.w <= 0) return 0;
    const auto sq = [](int64_t v) { return static_cast<wide>(v) * static_cast<wide>(v); };
    return ((sq(m.r) + sq(m.g) + sq(m.b)) << 16) / static_cast<wide>(m.w);
}

// Cumulative moments over (side + 1)^3 corners: entry (r, g, b) holds the sums of every cell
// below r, g and b.
class cumulative {
  public:
    explicit cumulative(const tcolorhistogram& h) : m(size_t(n) * n * n) {
        for (int r = 1; r < n; ++r)
            for (int g = 1; g < n; ++g)
                for (int b = 1; b < n; ++b) {
                    const auto& c = h.at((r - 1) << (2 * hb) | (g - 1) << hb | (b - 1));
                    const moments cellsum{
                        static_cast<int64_t>(c.count), static_cast<int64_t>(c.red),
                        static_cast<int64_t>(c.green), static_cast<int64_t>(c.blue)};
                    at(r, g, b) =
                        add(cellsum,
                            {at(r - 1, g, b), at(r, g - 1, b), at(r, g, b - 1),
                             at(r - 1, g - 1, b - 1)},
                            {at(r - 1, g - 1, b), at(r - 1, g, b - 1), at(r, g - 1, b - 1)});
                }
    }

    // The cells r0 <= r < r1, g0 <= g < g1, b0 <= b < b1.
    moments box(const int (&lo)[3], const int (&hi)[3]) const {
        moments s;
        for (int k = 0; k < 8; ++k) {
            const int r = k & 4 ? hi[0] : lo[0], g = k & 2 ? hi[1] : lo[1],
                      b = k & 1 ? hi[2] : lo[2];
            const moments& e = at(r, g, b);
            const int sign = (__builtin_popcount(static_cast<unsigned>(k)) & 1) == 1 ? 1 : -1;
            // Each corner taken from lo flips the sign.
            s.w += sign * e.w;
            s.r += sign * e.r;
            s.g += sign * e.g;
            s.b += sign * e.b;
        }
        return s;
    }

  private:
    static constexpr int n = side + 1;
    static moments add(moments s, std::initializer_list<moments> plus,
                       std::initializer_list<moments> minus) {
        for (const moments& p : plus) {
            s.w += p.w;
            s.r += p.r;
            s.g += p.g;
            s.b += p.b;
        }
        for (const moments& q : minus) {
            s.w -= q.w;
            s.r -= q.r;
            s.g -= q.g;
            s.b -= q.b;
        }
        return s;
    }
    moments& at(int r, int g, int b) { return m[(size_t(r) * n + size_t(g)) * n + size_t(b)]; }
    const moments& at(int r, int g, int b) const {
        return m[(size_t(r) * n + size_t(g)) * n + size_t(b)];
    }
    std::vector<moments> m;
};

struct colourbox {
    int lo[3], hi[3];
    moments sum;
    // The best cut: along axis at position cut, removing gain of squared error; gain 0 when
    // the box cannot be cut.
    int axis = -1, cut = 0;
    wide gain = 0;
};

void findcut(const cumulative& cm, colourbox& box) {
    box.axis = -1;
    box.gain = 0;
    const wide whole = spread(box.sum);
    wide best = whole;
    for (int axis = 0; axis < 3; ++axis)
        for (int cut = box.lo[axis] + 1; cut < box.hi[axis]; ++cut) {
            int hi[3] = {box.hi[0], box.hi[1], box.hi[2]};
            hi[axis] = cut;
            const moments low = cm.box(box.lo, hi);
            if (low.w == 0) continue;
            const moments high{box.sum.w - low.w, box.sum.r - low.r, box.sum.g - low.g,
                               box.sum.b - low.b};
            if (high.w == 0) break;
            const wide v = spread(low) + spread(high);
            if (v > best) {
                best = v;
                box.axis = axis;
                box.cut = cut;
            }
        }
    if (box.axis >= 0) box.gain = best - whole;
}

// Splits the histogram into at most k boxes and returns their means.
std::vector<std::array<uint8_t, 3>> cutboxes(const tcolorhistogram& h, int32_t k) {
    const cumulative cm(h);
    std::vector<colourbox> boxes(1);
    boxes[0] = colourbox{{0, 0, 0}, {side, side, side}, {}};
    boxes[0].sum = cm.box(boxes[0].lo, boxes[0].hi);
    findcut(cm, boxes[0]);
    while (static_cast<int32_t>(boxes.size()) < k) {
        size_t pick = 0;
        for (size_t i = 1; i < boxes.size(); ++i)
            if (boxes[i].gain > boxes[pick].gain) pick = i;
        if (boxes[pick].axis < 0) break; // nothing left that a cut improves
        colourbox low = boxes[pick];
        colourbox high = boxes[pick];
        low.hi[low.axis] = low.cut;
        high.lo[high.axis] = high.cut;
        low.sum = cm.box(low.lo, low.hi);
        high.sum = cm.box(high.lo, high.hi);
        findcut(cm, low);
        findcut(cm, high);
        boxes[pick] = low;
        boxes.push_back(high);
    }
    std::vector<std::array<uint8_t, 3>> means;
    for (const colourbox& b : boxes) {
        if (b.sum.w <= 0) continue;
        const auto w = static_cast<uint64_t>(b.sum.w);
        means.push_back({meanof(static_cast<uint64_t>(b.sum.r), w),
                         meanof(static_cast<uint64_t>(b.sum.g), w),
                         meanof(static_cast<uint64_t>(b.sum.b), w)});
    }
    return means;
}

std::array<uint8_t, 1024> tolayout(const std::vector<std::array<uint8_t, 3>>& colours) {
    std::array<uint8_t, 1024> pal{};
    for (size_t i = 0; i < colours.size() && i < 256; ++i) {
        pal[4 * i] = colours[i][2];
        pal[4 * i + 1] = colours[i][1];
        pal[4 * i + 2] = colours[i][0];
    }
    return pal;
}

// Lloyd iterations over the used cells, each standing at its mean with its pixel count:
// every cell goes to the nearest entry, every entry moves to the mean of its cells. An entry
// left without cells moves to the cell that costs the most squared error where it is.
void refinepalette(const tcolorhistogram& h, std::vector<std::array<uint8_t, 3>>& colours) {
    const std::vector<int32_t> used = h.usedcells();
    // A cell is looked up by its rounded mean, but gives its exact sums to the entry's mean.
    struct point {
        uint8_t r, g, b;
        uint64_t w, sr, sg, sb;
    };
    std::vector<point> points;
    points.reserve(used.size());
    for (int32_t i : used) {
        const auto& c = h.at(i);
        points.push_back({meanof(c.red, c.count), meanof(c.green, c.count), meanof(c.blue, c.count),
                          c.count, c.red, c.green, c.blue});
    }
    const size_t k = colours.size();
    std::vector<uint8_t> owner(points.size(), 0);
    constexpr int rounds = 12;
    for (int round = 0; round < rounds; ++round) {
        const tpalettemap map(tolayout(colours), static_cast<int32_t>(k), 3);
        struct total {
            uint64_t w = 0, r = 0, g = 0, b = 0;
        };
        std::vector<total> totals(k);
        for (size_t i = 0; i < points.size(); ++i) {
            const point& p = points[i];
            const uint8_t o = map.nearest(p.r, p.g, p.b);
            owner[i] = o;
            total& t = totals[o];
            t.w += p.w;
            t.r += p.sr;
            t.g += p.sg;
            t.b += p.sb;
        }
        // What each cell costs where it is now, for the entries that lost all their cells.
        std::vector<uint64_t> cost;
        for (size_t j = 0; j < k && cost.empty(); ++j)
            if (totals[j].w == 0) {
                cost.resize(points.size());
                for (size_t i = 0; i < points.size(); ++i) {
                    const auto& c = colours[owner[i]];
                    const int dr = c[0] - points[i].r, dg = c[1] - points[i].g,
                              db = c[2] - points[i].b;
                    cost[i] = points[i].w * static_cast<uint64_t>(dr * dr + dg * dg + db * db);
                }
            }
        bool moved = false;
        for (size_t j = 0; j < k; ++j) {
            std::array<uint8_t, 3> next;
            if (totals[j].w > 0) {
                next = {meanof(totals[j].r, totals[j].w), meanof(totals[j].g, totals[j].w),
                        meanof(totals[j].b, totals[j].w)};
            } else {
                const auto worst = std::max_element(cost.begin(), cost.end());
                if (worst == cost.end() || *worst == 0) continue;
                const point& p = points[static_cast<size_t>(worst - cost.begin())];
                *worst = 0;
                next = {p.r, p.g, p.b};
            }
            if (next != colours[j]) {
                colours[j] = next;
                moved = true;
            }
        }
        if (!moved) break;
    }
}

// The Bayer 8 x 8 threshold pattern, 0 ... 63.
constexpr uint8_t bayer[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
    {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
    {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21},
};

// Pixels whose colour was looked up lately, so runs and repeated colours skip the search.
// Local to one mapping, so maps stay shareable between threads.
class recentcolours {
  public:
    uint8_t nearest(const tpalettemap& map, uint8_t r, uint8_t g, uint8_t b) {
        const uint32_t c = static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 | b;
        entry& e = slots[(c ^ c >> 11 ^ c >> 19) & (size - 1)];
        if (e.colour != c) {
            e.colour = c;
            e.index = map.nearest(r, g, b);
        }
        return e.index;
    }

  private:
    static constexpr uint32_t size = 4096;
    struct entry {
        uint32_t colour = 0xFFFFFFFF;
        uint8_t index = 0;
    };
    std::vector<entry> slots = std::vector<entry>(size);
};

template <int N> void mapnone(const picturerec& src, const tpalettemap& map, picturerec& dst) {
    recentcolours recent;
    for (int32_t y = 0; y < src.height; ++y) {
        const uint8_t* s = src.rows[y];
        uint8_t* d = dst.rows[y];
        for (int32_t x = 0; x < src.width; ++x, s += N)
            d[x] = recent.nearest(map, s[2], s[1], s[0]);
    }
}

template <int N> void mapordered(const picturerec& src, const tpalettemap& map, picturerec& dst) {
    recentcolours recent;
    for (int32_t y = 0; y < src.height; ++y) {
        const uint8_t* s = src.rows[y];
        uint8_t* d = dst.rows[y];
        const uint8_t* pattern = bayer[y & 7];
        for (int32_t x = 0; x < src.width; ++x, s += N) {
            // -7 ... +7 levels on every component alike, so the hue holds.
            const int32_t o = (2 * pattern[x & 7] - 63) / 8;
            d[x] =
                recent.nearest(map, clampbyte(s[2] + o), clampbyte(s[1] + o), clampbyte(s[0] + o));
        }
    }
}

// Errors are kept in sixteenths, and a pixel's error is split so that its four parts add
// up to the whole: a flat field loses only what falls off the picture's edges and what the
// clamp to 0 ... 255 cuts off.
template <int N> void mapdiffusion(const picturerec& src, const tpalettemap& map, picturerec& dst) {
    const int32_t w = src.width;
    const auto& pal = map.palette();
    // One more column on each side, so the neighbours of the edge pixels need no test.
    std::vector<int32_t> here(3 * static_cast<size_t>(w + 2)), below(here.size());
    recentcolours recent;
    for (int32_t y = 0; y < src.height; ++y) {
        const uint8_t* s = src.rows[y];
        uint8_t* d = dst.rows[y];
        std::fill(below.begin(), below.end(), 0);
        const bool forward = (y & 1) == 0;
        const int32_t step = forward ? 1 : -1;
        for (int32_t i = 0; i < w; ++i) {
            const int32_t x = forward ? i : w - 1 - i;
            const size_t e = 3 * static_cast<size_t>(x + 1);
            int32_t want[3]; // red, green, blue in sixteenths
            for (int c = 0; c < 3; ++c)
                want[c] = std::clamp(16 * s[N * x + 2 - c] + here[e + c], 0, 16 * 255);
            const uint8_t index = recent.nearest(map, static_cast<uint8_t>((want[0] + 8) >> 4),
                                                 static_cast<uint8_t>((want[1] + 8) >> 4),
                                                 static_cast<uint8_t>((want[2] + 8) >> 4));
            d[x] = index;
            const uint8_t* got = pal.data() + 4 * index;
            for (int c = 0; c < 3; ++c) {
                const int32_t err = want[c] - 16 * got[2 - c];
                const int32_t ahead = err * 7 / 16, behind = err * 3 / 16, under = err * 5 / 16;
                here[e + 3 * step + c] += ahead;
                below[e - 3 * step + c] += behind;
                below[e + c] += under;
                below[e + 3 * step + c] += err - ahead - behind - under;
            }
        }
        here.swap(below);
    }
}

} // namespace

void tcolorhistogram::ensure() {
    if (cells.empty()) cells.assign(cellcount, cell{});
}

const tcolorhistogram::cell& tcolorhistogram::at(int32_t index) const {
    static const cell none{};
    if (cells.empty() || index < 0 || index >= cellcount) return none;
    return cells[static_cast<size_t>(index)];
}

std::vector<int32_t> tcolorhistogram::usedcells() const {
    std::vector<int32_t> used;
    for (size_t i = 0; i < cells.size(); ++i)
        if (cells[i].count != 0) used.push_back(static_cast<int32_t>(i));
    return used;
}

bool tcolorhistogram::operator==(const tcolorhistogram& other) const {
    if (total != other.total) return false;
    for (int32_t i = 0; i < cellcount; ++i) {
        const cell& a = at(i);
        const cell& b = other.at(i);
        if (a.count != b.count || a.red != b.red || a.green != b.green || a.blue != b.blue)
            return false;
    }
    return true;
}

void tcolorhistogram::merge(const tcolorhistogram& other) {
    if (other.cells.empty()) return;
    ensure();
    for (size_t i = 0; i < cells.size(); ++i) {
        cells[i].count += other.cells[i].count;
        cells[i].red += other.cells[i].red;
        cells[i].green += other.cells[i].green;
        cells[i].blue += other.cells[i].blue;
    }
    total += other.total;
}

// Pixels of N bytes, and of M bytes in the frame before (none when M is 0).
template <int N, int M>
void tcolorhistogram::scanrows(const picturerec& rgb, const picturerec* previous) {
    // Neighbouring pixels mostly share a cell: their sums gather before they reach it.
    int32_t open = -1;
    uint64_t count = 0, red = 0, green = 0, blue = 0;
    const auto flush = [&] {
        if (open < 0) return;
        cell& c = cells[static_cast<size_t>(open)];
        c.count += count;
        c.red += red;
        c.green += green;
        c.blue += blue;
    };
    for (int32_t y = 0; y < rgb.height; ++y) {
        const uint8_t* p = rgb.rows[y];
        const uint8_t* q = M ? previous->rows[y] : nullptr;
        for (int32_t x = 0; x < rgb.width; ++x, p += N) {
            const int32_t at = cellof(p[2], p[1], p[0]);
            if (at != open) {
                flush();
                open = at;
                count = red = green = blue = 0;
            }
            uint32_t weight = 1;
            if constexpr (M != 0) {
                weight = p[0] == q[0] && p[1] == q[1] && p[2] == q[2] ? stillweight : 1;
                q += M;
            }
            count += weight;
            red += weight * p[2];
            green += weight * p[1];
            blue += weight * p[0];
        }
    }
    flush();
}

void tcolorhistogram::scan(const picturerec& rgb, const picturerec* previous) {
    const auto truecolour = [](const picturerec& p) {
        return (p.ptype == RGB || p.ptype == RGBA) && !isempty(p) &&
               p.bytesperpixel == (p.ptype == RGB ? 3 : 4);
    };
    if (!truecolour(rgb)) {
        showmessage("can't scan images unless they're rgb.");
        return;
    }
    const bool before = previous && truecolour(*previous) && previous->width == rgb.width &&
                        previous->height == rgb.height;
    ensure();
    const int32_t m = before ? previous->bytesperpixel : 0;
    const auto against = [&](auto n) {
        constexpr int N = decltype(n)::value;
        if (m == 0)
            scanrows<N, 0>(rgb, previous);
        else if (m == 3)
            scanrows<N, 3>(rgb, previous);
        else
            scanrows<N, 4>(rgb, previous);
    };
    if (rgb.bytesperpixel == 3)
        against(std::integral_constant<int, 3>{});
    else
        against(std::integral_constant<int, 4>{});
    total += static_cast<uint64_t>(rgb.width) * static_cast<uint64_t>(rgb.height);
}

std::array<uint8_t, 1024> qualitypalette(const tcolorhistogram& h, int32_t colours,
                                         int32_t* entries) {
    colours = std::clamp(colours, 1, 256);
    std::vector<std::array<uint8_t, 3>> pal;
    if (!h.empty()) {
        pal = cutboxes(h, colours);
        refinepalette(h, pal);
        // One order for a given set of colours, whatever the cut's order.
        std::sort(pal.begin(), pal.end());
        pal.erase(std::unique(pal.begin(), pal.end()), pal.end());
    }
    if (entries) *entries = static_cast<int32_t>(pal.size());
    return tolayout(pal);
}

// The candidates are found level by level: a cell's can only be among its parent's, so each
// level tests a few entries per cell instead of all of them.
tpalettemap::tpalettemap(const std::array<uint8_t, 1024>& palette, int32_t entries, int bits)
    : pal(palette), n(std::clamp(entries, 1, 256)), cellbits(std::clamp(bits, 1, 5)) {
    std::vector<uint32_t> upfirst{0};
    std::vector<candidate> up;
    for (int32_t i = 0; i < n; ++i)
        up.push_back({0, pal[4 * i + 2], pal[4 * i + 1], pal[4 * i], static_cast<uint8_t>(i)});
    upfirst.push_back(static_cast<uint32_t>(up.size()));
    for (int level = 1; level <= cellbits; ++level) {
        const int32_t span = 256 >> level, mask = (1 << level) - 1;
        const auto near = [span](int32_t v, int32_t lo) {
            return v < lo ? lo - v : v > lo + span - 1 ? v - (lo + span - 1) : 0;
        };
        const auto far = [span](int32_t v, int32_t lo) {
            return std::max(v - lo, lo + span - 1 - v);
        };
        const int32_t cells = 1 << (3 * level);
        first.assign(static_cast<size_t>(cells) + 1, 0);
        candidates.clear();
        std::vector<candidate> kept;
        for (int32_t cell = 0; cell < cells; ++cell) {
            const int32_t r = cell >> (2 * level), g = (cell >> level) & mask, b = cell & mask;
            const int32_t parent = (r >> 1) << (2 * (level - 1)) | (g >> 1) << (level - 1) | b >> 1;
            const int32_t r0 = r * span, g0 = g * span, b0 = b * span;
            // No colour of the cell lies farther from its nearest entry than bound, so an
            // entry farther than bound from the whole cell is never the nearest.
            int32_t bound = std::numeric_limits<int32_t>::max();
            kept.clear();
            for (uint32_t k = upfirst[static_cast<size_t>(parent)];
                 k < upfirst[static_cast<size_t>(parent) + 1]; ++k) {
                candidate c = up[k];
                const int32_t fr = far(c.red, r0), fg = far(c.green, g0), fb = far(c.blue, b0);
                const int32_t nr = near(c.red, r0), ng = near(c.green, g0), nb = near(c.blue, b0);
                bound = std::min(bound, fr * fr + fg * fg + fb * fb);
                c.least = nr * nr + ng * ng + nb * nb;
                kept.push_back(c);
            }
            first[static_cast<size_t>(cell)] = static_cast<uint32_t>(candidates.size());
            for (const candidate& c : kept)
                if (c.least <= bound) candidates.push_back(c);
        }
        first[static_cast<size_t>(cells)] = static_cast<uint32_t>(candidates.size());
        if (level < cellbits) {
            upfirst.swap(first);
            up.swap(candidates);
        }
    }
    // Nearest first, so a search can stop at the first entry that cannot beat the best.
    for (size_t cell = 0; cell + 1 < first.size(); ++cell)
        std::sort(candidates.begin() + first[cell], candidates.begin() + first[cell + 1],
                  [](const candidate& x, const candidate& y) {
                      return x.least < y.least || (x.least == y.least && x.index < y.index);
                  });
}

uint8_t tpalettemap::nearest(uint8_t r, uint8_t g, uint8_t b) const {
    const int drop = 8 - cellbits;
    const uint32_t cell = static_cast<uint32_t>(r >> drop) << (2 * cellbits) |
                          static_cast<uint32_t>(g >> drop) << cellbits |
                          static_cast<uint32_t>(b >> drop);
    const candidate* c = candidates.data() + first[cell];
    const candidate* end = candidates.data() + first[cell + 1];
    int32_t best = c->index;
    int32_t bestdistance = std::numeric_limits<int32_t>::max();
    // An entry whose least distance to the cell equals the best so far may still tie with a
    // lower index, so only a greater one ends the search.
    for (; c != end && c->least <= bestdistance; ++c) {
        const int32_t dr = c->red - r, dg = c->green - g, db = c->blue - b;
        const int32_t d = dr * dr + dg * dg + db * db;
        if (d < bestdistance || (d == bestdistance && c->index < best)) {
            bestdistance = d;
            best = c->index;
        }
    }
    return static_cast<uint8_t>(best);
}

tpalettemap octreemap(const tOctree& tree) {
    return tpalettemap(tree.palette, std::clamp(tree.leaves(), 1, 256));
}

void mappicture(const picturerec& truecolor, const tpalettemap& map, dithermode d,
                picturerec& mapped) {
    const bool truecolour = truecolor.ptype == RGB || truecolor.ptype == RGBA;
    if (!truecolour || isempty(truecolor) ||
        truecolor.bytesperpixel != (truecolor.ptype == RGB ? 3 : 4)) {
        if (&mapped != &truecolor) freepicture(mapped);
        return;
    }
    picturerec made;
    picturerec* out = &mapped;
    if (&mapped == &truecolor) {
        out = &made;
    } else if (isempty(mapped) || mapped.ptype != CMAP || mapped.width != truecolor.width ||
               mapped.height != truecolor.height) {
        freepicture(mapped);
    }
    if (isempty(*out)) allocpicture(*out, truecolor.width, truecolor.height, CMAP);
    if (isempty(*out)) return;
    std::memcpy(out->palette, map.palette().data(), map.palette().size());
    const auto run = [&](auto n) {
        constexpr int N = decltype(n)::value;
        switch (d) {
        case dithermode::none:
            mapnone<N>(truecolor, map, *out);
            break;
        case dithermode::ordered:
            mapordered<N>(truecolor, map, *out);
            break;
        case dithermode::diffusion:
            mapdiffusion<N>(truecolor, map, *out);
            break;
        }
    };
    if (truecolor.bytesperpixel == 3)
        run(std::integral_constant<int, 3>{});
    else
        run(std::integral_constant<int, 4>{});
    if (out == &made) {
        freepicture(mapped);
        movepicture(mapped, made);
    }
}

} // namespace orx
