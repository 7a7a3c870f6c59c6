// The octree palette. A node at depth d picks one of its eight children by bit 7 - d of
// red (4), green (2) and blue (1); leaves hold the pixel count and the colour sums of all
// pixels that reached them. Whenever a row leaves more than 256 leaves, the least-used
// nodes one level above the leaves are folded into leaves.
//
// The nodes live in one array and link by index; freed slots are reused, so the tree costs
// the same memory however many colours pass through it.
#include "quantize/octree.h"

#include "image/host.h"
#include "image/status.h"

#include <algorithm>
#include <bit>

namespace orx {

namespace {

// Added by Fix while there is room, red, green, blue.
constexpr uint8_t fixedcolours[20][3] = {
    {0, 0, 0},     {255, 255, 255}, {64, 64, 64},  {128, 128, 128}, {192, 192, 192},
    {255, 0, 0},   {0, 255, 0},     {0, 0, 255},   {255, 255, 0},   {255, 0, 255},
    {0, 255, 255}, {64, 64, 0},     {64, 0, 64},   {0, 64, 64},     {128, 128, 0},
    {128, 0, 128}, {0, 128, 128},   {192, 192, 0}, {192, 0, 192},   {0, 192, 192},
};

constexpr uint64_t rangelimit = 1000000000;

// The bits of a colour that choose its path down to the given depth.
uint32_t pathmask(int depth) {
    const uint32_t m = (0xFFu << (8 - depth)) & 0xFFu;
    return m | m << 8 | m << 16;
}

// The path bits of a colour down to the given depth, packed: red's highest. Paths of up to
// four levels index the scan's tables without collisions, deeper ones fold onto them.
uint32_t pathindex(uint32_t path, int depth) {
    const int drop = 8 - depth;
    const uint32_t low = (1u << depth) - 1;
    return (path >> (16 + drop)) << (2 * depth) | ((path >> (8 + drop)) & low) << depth |
           ((path >> drop) & low);
}

// A pixel's blue, green and red bytes as a colour value.
uint32_t colourat(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16;
}

int childindex(uint32_t colour, int depth) {
    const uint32_t mask = 0x80u >> depth;
    return ((colour >> 16) & mask ? 4 : 0) | ((colour >> 8) & mask ? 2 : 0) |
           (colour & mask ? 1 : 0);
}

} // namespace

tOctree::tOctree() : lut(1, 0) {}

tOctree::~tOctree() = default;

// A node under parent's link c (the root when parent is -1), linked in.
int32_t tOctree::newnode(int32_t parent, int c) {
    int32_t n;
    if (!freeslots.empty()) {
        n = freeslots.back();
        freeslots.pop_back();
        pool[static_cast<size_t>(n)] = octnode{};
    } else {
        n = static_cast<int32_t>(pool.size());
        pool.emplace_back();
    }
    octnode& node = pool[static_cast<size_t>(n)];
    if (parent >= 0) {
        octnode& up = pool[static_cast<size_t>(parent)];
        const uint32_t bit = 0x80u >> up.depth;
        node.parent = parent;
        node.depth = static_cast<uint8_t>(up.depth + 1);
        node.key = up.key << 3 | static_cast<uint32_t>(c);
        node.prefix =
            up.prefix | (c & 4 ? bit << 16 : 0) | (c & 2 ? bit << 8 : 0) | (c & 1 ? bit : 0);
        up.child[c] = n;
    }
    node.isleaf = node.depth >= leafdepth;
    if (!node.isleaf && node.depth + 1 == leafdepth) candidates.push_back(n);
    ++nodecount;
    return n;
}

void tOctree::freenode(int32_t n) {
    octnode& node = pool[static_cast<size_t>(n)];
    node.isleaf = 0; // no cached path may reach a freed slot
    node.prefix = 0xFFFFFFFF;
    freeslots.push_back(n);
    --nodecount;
}

// Adds weight pixels with the given colour sums along the path of pathcolour.
void tOctree::Insert(uint32_t pathcolour, uint64_t weight, const uint64_t (&sums)[3]) {
    if (root < 0) root = newnode(-1, 0);
    int32_t n = root;
    for (int depth = 0;; ++depth) {
        octnode& node = pool[static_cast<size_t>(n)];
        if (node.isleaf) {
            if (node.count == -1) {
                ++leafcount;
                node.count = 0;
            }
            node.count += static_cast<int64_t>(weight);
            for (int i = 0; i < 3; ++i) node.sum[i] += sums[i];
            return;
        }
        node.count += static_cast<int64_t>(weight);
        const int c = childindex(pathcolour, depth);
        n = node.child[c] >= 0 ? node.child[c] : newnode(n, c);
    }
}

void tOctree::Insert(uint32_t colour, uint64_t weight) {
    const uint64_t sums[3] = {weight * (colour & 0xFF), weight * ((colour >> 8) & 0xFF),
                              weight * ((colour >> 16) & 0xFF)};
    Insert(colour, weight, sums);
}

// The leaf a path ends at, made if need be; no count changes on the way.
int32_t tOctree::findleaf(uint32_t path) {
    if (root < 0) root = newnode(-1, 0);
    int32_t n = root;
    for (int depth = 0; !pool[static_cast<size_t>(n)].isleaf; ++depth) {
        const int c = childindex(path, depth);
        const int32_t next = pool[static_cast<size_t>(n)].child[c];
        n = next >= 0 ? next : newnode(n, c);
    }
    return n;
}

// Insert as the scan does it within a row: the leaf is found through the cache and takes
// its pixels at once; the nodes above it learn of them in settle, before the reduction
// that is the only reader of their counts.
void tOctree::addrun(uint32_t path, uint64_t weight, const uint64_t (&sums)[3]) {
    const uint32_t index = pathindex(path, leafdepth);
    cachedleaf& e = leafcache[(index ^ index >> 12) & 4095];
    int32_t n = e.leaf;
    if (e.path != path || n < 0 || !pool[static_cast<size_t>(n)].isleaf ||
        (path & pathmask(pool[static_cast<size_t>(n)].depth)) !=
            pool[static_cast<size_t>(n)].prefix) {
        n = findleaf(path);
        e.path = path;
        e.leaf = n;
    }
    octnode& leaf = pool[static_cast<size_t>(n)];
    if (leaf.count == -1) {
        ++leafcount;
        leaf.count = 0;
    }
    leaf.count += static_cast<int64_t>(weight);
    for (int i = 0; i < 3; ++i) leaf.sum[i] += sums[i];
    if (leaf.pending == 0) touched.push_back(n);
    leaf.pending += weight;
}

void tOctree::settle() {
    for (int32_t n : touched) {
        octnode& leaf = pool[static_cast<size_t>(n)];
        const auto weight = static_cast<int64_t>(leaf.pending);
        leaf.pending = 0;
        for (int32_t p = leaf.parent; p >= 0; p = pool[static_cast<size_t>(p)].parent)
            pool[static_cast<size_t>(p)].count += weight;
    }
    touched.clear();
}

// The reduction is the only reader of the counts above the leaves, so the pixels of the rows
// since the last one reach those nodes only now: a leaf most rows touch climbs the tree
// once, not at every row, and every node still holds the same sums when they are read.
void tOctree::Reduce() {
    if (leafcount <= maxcolours) return;
    settle();
    while (leafcount > maxcolours && reducetree()) {
    }
}

void tOctree::collect(int32_t n) {
    const octnode& node = pool[static_cast<size_t>(n)];
    if (node.isleaf) return;
    if (node.depth + 1 == leafdepth) {
        candidates.push_back(n);
        return;
    }
    for (int32_t c : node.child)
        if (c >= 0) collect(c);
}

// Folds candidates, the least-used first, until the leaves fit. Of two with the same
// count the one later on the tree's path order goes first. False when there is nothing
// left to fold.
bool tOctree::reducetree() {
    if (candidates.empty()) {
        if (leafdepth <= 1) return false;
        --leafdepth;
        depthnow.store(leafdepth, std::memory_order_relaxed);
        if (root >= 0) collect(root);
        if (candidates.empty()) return false;
    }
    auto before = [this](int32_t a, int32_t b) {
        const octnode& x = pool[static_cast<size_t>(a)];
        const octnode& y = pool[static_cast<size_t>(b)];
        return x.count < y.count || (x.count == y.count && x.key > y.key);
    };
    auto after = [&](int32_t a, int32_t b) { return before(b, a); };
    // A row mostly needs a fold or two: a scan for the least beats ordering them all,
    // until a burst of new colours asks for many.
    int folds = 0;
    bool heap = false;
    while (!candidates.empty() && leafcount > maxcolours) {
        if (!heap && ++folds > 4) {
            std::make_heap(candidates.begin(), candidates.end(), after);
            heap = true;
        }
        if (heap)
            std::pop_heap(candidates.begin(), candidates.end(), after);
        else
            std::iter_swap(std::min_element(candidates.begin(), candidates.end(), before),
                           candidates.end() - 1);
        const int32_t n = candidates.back();
        candidates.pop_back();
        fold(n);
    }
    return true;
}

void tOctree::fold(int32_t n) {
    int64_t count = 0;
    std::array<uint64_t, 3> sum{};
    int children = 0;
    for (int c = 0; c < 8; ++c) {
        const int32_t ch = pool[static_cast<size_t>(n)].child[c];
        if (ch < 0) continue;
        // Children of a candidate are leaves by the way the tree grows; folding a deeper
        // one first would still keep the counts whole.
        if (!pool[static_cast<size_t>(ch)].isleaf) fold(ch);
        const octnode& leaf = pool[static_cast<size_t>(ch)];
        count += leaf.count;
        for (int i = 0; i < 3; ++i) sum[i] += leaf.sum[i];
        freenode(ch);
        pool[static_cast<size_t>(n)].child[c] = -1;
        ++children;
    }
    octnode& node = pool[static_cast<size_t>(n)];
    node.isleaf = 1;
    node.count = count;
    node.sum = sum;
    leafcount += 1 - children;
}

void tOctree::rangetree(int32_t n) {
    octnode& node = pool[static_cast<size_t>(n)];
    if (node.isleaf) {
        while (static_cast<uint64_t>(node.count) > rangelimit || node.sum[0] > rangelimit ||
               node.sum[1] > rangelimit || node.sum[2] > rangelimit) {
            node.count = static_cast<int64_t>(static_cast<uint64_t>(node.count) >> 1);
            for (auto& s : node.sum) s >>= 1;
        }
        return;
    }
    for (int32_t c : node.child)
        if (c >= 0) rangetree(c);
}

// Adds pixels [0, end) of a row while the leaves lie D <= 4 levels deep: every path then
// has a slot of its own in a table small enough for the cache, so the pixels add up there
// without a search. Neighbouring pixels mostly share a path, and each addition to a slot
// would wait for the one before it: three levels deep, where the table is smallest, two
// tables take the pixels in turn (and two bitmaps note the paths used), which halves that
// wait. The paths the row used reach the leaves in path order; nothing reads the tree
// before the row's reduction and counts and sums add up the same in any order, so the
// order is free.
template <int N, int D> void tOctree::addpixelsdirect(const uint8_t* p, int32_t end) {
    constexpr int d = D;
    constexpr size_t entries = size_t(1) << (3 * d);
    constexpr size_t words = (entries + 63) / 64;
    constexpr size_t T = D <= 3 ? 2 : 1; // tables, and bitmaps
    if (direct.size() < T * entries) direct.assign(T * entries, directslot{});
    if (directused.size() < T * words) directused.assign(T * words, 0);
    directslot* const table = direct.data();
    uint64_t* const used = directused.data();
    constexpr int drop = 8 - d;
    constexpr uint32_t low = (1u << d) - 1;
    for (int32_t i = 0; i < end; ++i, p += N) {
        // Taken into locals first: the table's stores could otherwise alias the pixel bytes.
        const uint32_t b = p[0], g = p[1], r = p[2];
        const uint32_t index = (r >> drop) << (2 * d) | (g >> drop) << d | (b >> drop);
        directslot& e = table[(static_cast<size_t>(i) % T) * entries + index];
        e.s[0] += b;
        e.s[1] += g;
        e.s[2] += r;
        e.s[3] += 1;
        used[(static_cast<size_t>(i) % T) * words + index / 64] |= uint64_t(1) << (index % 64);
    }
    for (size_t w = 0; w < words; ++w) {
        uint64_t all = 0;
        for (size_t t = 0; t < T; ++t) all |= used[t * words + w];
        for (uint64_t bits = all; bits != 0; bits &= bits - 1) {
            const size_t index = w * 64 + static_cast<size_t>(std::countr_zero(bits));
            uint64_t sums[3] = {0, 0, 0}, weight = 0;
            for (size_t t = 0; t < T; ++t) {
                directslot& e = table[t * entries + index];
                for (int c = 0; c < 3; ++c) sums[c] += e.s[c];
                weight += e.s[3];
                e = directslot{};
            }
            const auto x = static_cast<uint32_t>(index);
            const uint32_t path = ((x >> (2 * d)) & low) << (16 + drop) |
                                  ((x >> d) & low) << (8 + drop) | (x & low) << drop;
            addrun(path, weight, sums);
        }
    }
    std::fill(used, used + T * words, 0);
}

// Adds pixels [0, end) of a row; trees three or four levels deep take the form above. For
// deeper ones the row is first cut where the path changes, without a branch per pixel: every pixel
// writes the mark of a group that would start with it, and the mark is kept only where the path
// differs from the one before; the running sums in the marks give each group's sums. The groups
// then gather by path in a small table, since neighbouring pixels mostly flicker between a few
// paths, and reach the leaves from there.
template <int N> void tOctree::addpixels(const uint8_t* p, int32_t end) {
    if (end <= 0) return;
    // Shallower trees do not occur: three levels deep a tree has at most 512 leaves, and
    // folding every node above them leaves 64, so the leaves never rise higher.
    switch (leafdepth) {
    case 3:
        return addpixelsdirect<N, 3>(p, end);
    case 4:
        return addpixelsdirect<N, 4>(p, end);
    default:
        break;
    }
    const uint32_t mask = pathmask(leafdepth);
    if (marks.size() < static_cast<size_t>(end) + 2) marks.resize(static_cast<size_t>(end) + 2);
    groupmark* m = marks.data();
    uint32_t previous = colourat(p) & mask;
    m[0] = groupmark{0, previous, 0, 0, 0};
    size_t groups = 1;
    uint32_t blue = 0, green = 0, red = 0;
    for (int32_t i = 0; i < end; ++i, p += N) {
        const uint32_t path = colourat(p) & mask;
        m[groups] = groupmark{static_cast<uint32_t>(i), path, blue, green, red};
        groups += path != previous;
        previous = path;
        blue += p[0];
        green += p[1];
        red += p[2];
    }
    m[groups] = groupmark{static_cast<uint32_t>(end), 0, blue, green, red};
    for (size_t g = 0; g < groups; ++g) {
        const groupmark& a = m[g];
        const groupmark& z = m[g + 1];
        const uint32_t index = pathindex(a.path, leafdepth);
        rowbin& b = bins[(index ^ index >> 10) & 1023];
        if (b.path != a.path) {
            if (b.weight != 0)
                addrun(b.path, b.weight, {b.blue, b.green, b.red});
            else
                usedbins.push_back(static_cast<uint16_t>(&b - bins.data()));
            b = rowbin{a.path, 0, 0, 0, 0};
        }
        b.weight += z.start - a.start;
        b.blue += z.blue - a.blue;
        b.green += z.green - a.green;
        b.red += z.red - a.red;
    }
}

// A row's cells as addpixelsdirect<N, D> gathers its pixels when they were gathered at the
// tree's depth; cells four levels deep in a tree three deep join their parent path's sums in
// a table first. Either way the paths reach the leaves in the same order with the same sums.
void tOctree::addcells(const toctreerows& ahead, int32_t y) {
    const toctreerows::row& r = ahead.rows[static_cast<size_t>(y)];
    const toctreerows::cell* c = ahead.chunks[r.chunk].get() + r.first;
    const toctreerows::cell* const end = c + r.count;
    if (leafdepth == 4 && ahead.depth == 4) {
        for (; c != end; ++c) {
            const uint32_t x = c->key >> 20;
            const uint32_t path = (x >> 8 & 15) << 20 | (x >> 4 & 15) << 12 | (x & 15) << 4;
            addrun(path, c->key & 0xFFFFF, {c->blue, c->green, c->red});
        }
        return;
    }
    if (ahead.depth == 3) {
        for (; c != end; ++c) {
            const uint32_t x = c->key >> 20;
            const uint32_t path = (x >> 6 & 7) << 21 | (x >> 3 & 7) << 13 | (x & 7) << 5;
            addrun(path, c->key & 0xFFFFF, {c->blue, c->green, c->red});
        }
        return;
    }
    constexpr size_t entries = 512, words = entries / 64;
    if (direct.size() < entries) direct.assign(entries, directslot{});
    if (directused.size() < words) directused.assign(words, 0);
    for (; c != end; ++c) {
        const uint32_t x = c->key >> 20;
        const uint32_t index = (x >> 9 & 7) << 6 | (x >> 5 & 7) << 3 | (x >> 1 & 7);
        directslot& e = direct[index];
        e.s[0] += c->blue;
        e.s[1] += c->green;
        e.s[2] += c->red;
        e.s[3] += c->key & 0xFFFFF;
        directused[index / 64] |= uint64_t(1) << (index % 64);
    }
    for (size_t w = 0; w < words; ++w) {
        for (uint64_t bits = directused[w]; bits != 0; bits &= bits - 1) {
            const size_t index = w * 64 + static_cast<size_t>(std::countr_zero(bits));
            directslot& e = direct[index];
            const auto x = static_cast<uint32_t>(index);
            const uint32_t path = (x >> 6 & 7) << 21 | (x >> 3 & 7) << 13 | (x & 7) << 5;
            addrun(path, e.s[3], {e.s[0], e.s[1], e.s[2]});
            e = directslot{};
        }
        directused[w] = 0;
    }
}

// Whether the scan adds row cells at its present depth rather than the pixels.
bool tOctree::takescells(const toctreerows& ahead) const {
    return leafdepth == 3 || (leafdepth == 4 && ahead.depth == 4);
}

template <int N, int D> void tOctree::summarizerows(const picturerec& pic, toctreerows& t) {
    constexpr size_t entries = size_t(1) << (3 * D), words = (entries + 63) / 64;
    constexpr int drop = 8 - D;
    const int32_t w = pic.width;
    // A cell takes four pixels' bytes: rows of more paths than that are cheaper to scan as
    // they are. A cell counts up to 2^20 pixels, more than a row holds.
    const size_t most = static_cast<size_t>(w) * static_cast<size_t>(pic.height) * N / 16;
    if (w >= 1 << 20) return;
    std::vector<uint32_t> table(entries * 4, 0);
    uint64_t used[words] = {};
    size_t filled = 0; // cells in the last chunk
    t.rows.resize(static_cast<size_t>(pic.height));
    for (int32_t y = 0; y < pic.height; ++y) {
        const uint8_t* row = pic.rows[y];
        const uint32_t last = colourat(row + N * static_cast<ptrdiff_t>(w - 1));
        int32_t open = w - 1;
        while (open > 0 && colourat(row + N * static_cast<ptrdiff_t>(open - 1)) == last) --open;
        const uint8_t* p = row;
        for (int32_t i = 0; i < open; ++i, p += N) {
            const uint32_t b = p[0], g = p[1], r = p[2];
            const uint32_t index = (r >> drop) << (2 * D) | (g >> drop) << D | (b >> drop);
            uint32_t* e = &table[4 * index];
            e[0] += 1;
            e[1] += b;
            e[2] += g;
            e[3] += r;
            used[index / 64] |= uint64_t(1) << (index % 64);
        }
        size_t count = 0;
        for (size_t k = 0; k < words; ++k) count += static_cast<size_t>(std::popcount(used[k]));
        t.cellcount += count;
        if (t.cellcount > most) {
            t = toctreerows{};
            return;
        }
        if (t.chunks.empty() || filled + count > toctreerows::chunkcells) {
            // Left unset: every cell a row counts is written.
            t.chunks.emplace_back(new toctreerows::cell[toctreerows::chunkcells]);
            filled = 0;
        }
        toctreerows::row& out = t.rows[static_cast<size_t>(y)];
        out.chunk = static_cast<uint32_t>(t.chunks.size() - 1);
        out.first = static_cast<uint32_t>(filled);
        out.count = static_cast<uint32_t>(count);
        out.open = open;
        out.last = last;
        toctreerows::cell* c = t.chunks.back().get() + filled;
        filled += count;
        for (size_t k = 0; k < words; ++k) {
            for (uint64_t bits = used[k]; bits != 0; bits &= bits - 1) {
                const size_t index = k * 64 + static_cast<size_t>(std::countr_zero(bits));
                uint32_t* e = &table[4 * index];
                *c++ = {static_cast<uint32_t>(index) << 20 | e[0], e[1], e[2], e[3]};
                e[0] = e[1] = e[2] = e[3] = 0;
            }
            used[k] = 0;
        }
    }
    t.width = w;
    t.height = pic.height;
    t.type = pic.ptype;
    t.depth = D;
}

toctreerows tOctree::summarize(const picturerec& pic, int depth) {
    toctreerows t;
    if (isempty(pic) || (pic.ptype != RGB && pic.ptype != RGBA) ||
        pic.bytesperpixel != (pic.ptype == RGB ? 3 : 4))
        return t;
    if (pic.ptype == RGB)
        depth == 3 ? summarizerows<3, 3>(pic, t) : summarizerows<3, 4>(pic, t);
    else
        depth == 3 ? summarizerows<4, 3>(pic, t) : summarizerows<4, 4>(pic, t);
    return t;
}

void tOctree::emptybins() {
    for (uint16_t i : usedbins) {
        rowbin& b = bins[i];
        if (b.weight != 0) addrun(b.path, b.weight, {b.blue, b.green, b.red});
        b = rowbin{};
    }
    usedbins.clear();
}

// The pixels go in as runs of equal colours, a run that reaches the end of a row going on
// into the next; a reduction follows every row. Between two reductions nothing reads the
// tree, and counts and sums add up the same in any order, so what a row adds is gathered
// by leaf: the run that was open when the row began, each pixel up to the run that is open
// at its end, which goes into the next row's share.
template <int N> void tOctree::scanrows(const picturerec* pic, const toctreerows* ahead) {
    uint32_t runcolour = 0;
    uint32_t runweight = 0;
    if (leafcache.empty()) {
        leafcache.assign(4096, cachedleaf{});
        bins.assign(1024, rowbin{});
    }
    progressbegin("Scanning");
    const int32_t w = pic ? pic->width : ahead->width, h = pic ? pic->height : ahead->height;
    if (pic && ahead &&
        (ahead->empty() || ahead->width != w || ahead->height != h || ahead->type != pic->ptype))
        ahead = nullptr;
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* row = pic ? pic->rows[y] : nullptr;
        uint32_t last;
        int32_t open; // where the run open at the end of the row begins
        if (ahead) {
            last = ahead->rows[static_cast<size_t>(y)].last;
            open = ahead->rows[static_cast<size_t>(y)].open;
        } else {
            last = colourat(row + N * static_cast<ptrdiff_t>(w - 1));
            open = w - 1;
            while (open > 0 && colourat(row + N * static_cast<ptrdiff_t>(open - 1)) == last) --open;
        }
        if (open == 0 && last == runcolour) {
            runweight += static_cast<uint32_t>(w);
        } else {
            if (runweight > 0) {
                const uint64_t weight = runweight;
                addrun(runcolour & pathmask(leafdepth), weight,
                       {weight * (runcolour & 0xFF), weight * ((runcolour >> 8) & 0xFF),
                        weight * (runcolour >> 16)});
            }
            // Without the picture the leaves lie shallow enough for the cells: see shallow.
            if (ahead && (!row || takescells(*ahead)))
                addcells(*ahead, y);
            else
                addpixels<N>(row, open);
            emptybins();
            runcolour = last;
            runweight = static_cast<uint32_t>(w - open);
        }
        Reduce();
        progress(y, h);
    }
    progressend();
    if (runweight != 0) {
        Insert(runcolour, runweight);
        Reduce();
    }
    settle(); // the leaves' counts are halved below, never those above them
    if (root >= 0) rangetree(root);
}

void tOctree::ScanFrame(const picturerec& pic, const toctreerows* ahead) {
    const bool rgb = pic.ptype == RGB || pic.ptype == RGBA;
    if (!rgb || isempty(pic) || pic.bytesperpixel != (pic.ptype == RGB ? 3 : 4)) {
        showmessage("can't scan images unless they're rgb.");
        return;
    }
    if (fixed) return; // the palette is settled; leaves hold indices now
    if (pic.ptype == RGB)
        scanrows<3>(&pic, ahead);
    else
        scanrows<4>(&pic, ahead);
}

void tOctree::ScanRows(const toctreerows& rows) {
    if (fixed || rows.empty()) return;
    // The rows hold no pixels: had the leaves been deeper, there would be none to add.
    if (leafdepth > rows.depth) {
        showmessage("can't scan images unless they're rgb.");
        return;
    }
    scanrows<4>(nullptr, &rows);
}

void tOctree::DoNode(int32_t n) {
    octnode& node = pool[static_cast<size_t>(n)];
    if (node.isleaf) {
        const auto index = static_cast<int64_t>(leafofindex.size());
        if (index < 256 && node.count > 0) {
            uint8_t* e = palette.data() + 4 * index;
            for (int i = 0; i < 3; ++i)
                e[i] = static_cast<uint8_t>(
                    std::min<uint64_t>(node.sum[i] / static_cast<uint64_t>(node.count), 255));
        }
        node.count = index;
        leafofindex.push_back(n);
        lutbits = std::max<uint32_t>(lutbits, node.depth);
        return;
    }
    for (int32_t c : node.child)
        if (c >= 0) DoNode(c);
}

// Every empty link gets the leaf whose colour lies nearest to the centre of the branch the
// link stands for, so a colour that never occurred maps to a colour near it.
void tOctree::Populate(int32_t n, uint32_t red, uint32_t green, uint32_t blue, int depth) {
    const uint32_t bit = 0x80u >> depth;
    const uint32_t half = bit >> 1;
    const auto entries = static_cast<int>(std::min<size_t>(leafofindex.size(), 256));
    for (int c = 0; c < 8; ++c) {
        const uint32_t r = red | (c & 4 ? bit : 0);
        const uint32_t g = green | (c & 2 ? bit : 0);
        const uint32_t b = blue | (c & 1 ? bit : 0);
        const int32_t ch = pool[static_cast<size_t>(n)].child[c];
        if (ch >= 0) {
            if (!pool[static_cast<size_t>(ch)].isleaf) Populate(ch, r, g, b, depth + 1);
            continue;
        }
        const int cr = static_cast<int>(r | half), cg = static_cast<int>(g | half),
                  cb = static_cast<int>(b | half);
        int best = 0;
        int bestdistance = 2000000;
        for (int i = 0; i < entries; ++i) {
            const uint8_t* e = palette.data() + 4 * i;
            const int db = e[0] - cb, dg = e[1] - cg, dr = e[2] - cr;
            const int d = dr * dr + dg * dg + db * db;
            if (d < bestdistance) {
                bestdistance = d;
                best = i;
            }
        }
        pool[static_cast<size_t>(n)].child[c] = leafofindex[static_cast<size_t>(best)];
    }
}

// Writes the index of every leaf over the block of the table its link stands for.
void tOctree::filllut(int32_t n, uint32_t red, uint32_t green, uint32_t blue, int depth) {
    const octnode& node = pool[static_cast<size_t>(n)];
    const uint32_t drop = 8 - lutbits;
    if (node.isleaf) {
        const uint32_t span = 1u << (lutbits - static_cast<uint32_t>(depth));
        const uint32_t r0 = red >> drop, g0 = green >> drop, b0 = blue >> drop;
        const auto index = static_cast<uint8_t>(node.count);
        for (uint32_t r = r0; r < r0 + span; ++r)
            for (uint32_t g = g0; g < g0 + span; ++g) {
                uint8_t* row = lut.data() + ((r << (2 * lutbits)) | (g << lutbits) | b0);
                std::fill(row, row + span, index);
            }
        return;
    }
    const uint32_t bit = 0x80u >> depth;
    for (int c = 0; c < 8; ++c) {
        const int32_t ch = node.child[c];
        if (ch < 0) continue;
        filllut(ch, red | (c & 4 ? bit : 0), green | (c & 2 ? bit : 0), blue | (c & 1 ? bit : 0),
                depth + 1);
    }
}

void tOctree::Fix() {
    if (fixed) return;
    fixed = true;
    if (leafcount == 0) return;
    Reduce();
    if (leafcount < 256)
        for (const auto& f : fixedcolours)
            if (leafcount < 256)
                Insert(static_cast<uint32_t>(f[0]) << 16 | static_cast<uint32_t>(f[1]) << 8 | f[2],
                       1);
    palette.fill(0);
    leafofindex.clear();
    lutbits = 0;
    DoNode(root);
    if (!pool[static_cast<size_t>(root)].isleaf) Populate(root, 0, 0, 0, 0);
    lut.assign(size_t(1) << (3 * lutbits), 0);
    lutshift = 8 - lutbits;
    filllut(root, 0, 0, 0, 0);
    // Only getcolor's table is read from here on.
    for (auto* v : {&candidates, &touched}) std::vector<int32_t>().swap(*v);
    std::vector<cachedleaf>().swap(leafcache);
    std::vector<groupmark>().swap(marks);
    std::vector<rowbin>().swap(bins);
}

} // namespace orx
