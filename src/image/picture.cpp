// Allocation, copying, cropping and the pixel-format conversions of the picture record.
#include "image/picture.h"

#include "image/bytes.h"
#include "image/host.h"
#include "image/numbers.h"
#include "image/pixelrows.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace orx {

namespace {

// Pixels are packed leftmost first from the top bit down: x = 10 is bit 5 of byte 1.
bool bwbit(const uint8_t* row, int x) {
    return (row[x >> 3] >> (7 - (x & 7))) & 1;
}

} // namespace

// BW packs eight pixels to a byte and falls to the 0 of the default; code that multiplies by this
// value has to treat BW apart, as usedrowbytes and croppicture do.
int32_t typebytesperpixel(uint8_t type) {
    switch (type) {
    case CMAP:
    case GRAY:
        return 1;
    case HI15:
    case HI16:
    case GRAY16:
        return 2;
    case RGB:
        return 3;
    case RGBA:
        return 4;
    case RGB16:
        return 6;
    case RGBA16:
        return 8;
    default:
        return 0;
    }
}

// The block starts with a 40-byte bitmap header, followed by the colour table or the masks. The
// size leaves four bytes beyond those, so pixels must be found through headersize and not from the
// end of the table. Types with 16-bit samples have no header, and their palette stays null.
int32_t typeheadersize(uint8_t type) {
    switch (type) {
    case RGB16:
    case RGBA16:
    case GRAY16:
        return 0;
    case BW:
        return 44 + 8;
    case CMAP:
    case GRAY:
        return 44 + 1024;
    case HI16:
        return 44 + 12;
    default:
        return 44;
    }
}

int typepaletteentries(uint8_t type) {
    if (type == CMAP || type == GRAY) return 256;
    if (type == BW) return 2;
    return 0;
}

int32_t usedrowbytes(const picturerec& p) {
    if (p.ptype == BW) return (p.width + 7) / 8;
    return p.width * p.bytesperpixel;
}

// Forgets the pointers without freeing them. layoutpicture, and through it allocpicture, starts
// here, so a record that still owns a block must go through freepicture first or the memory is
// lost.
void resetpicture(picturerec& p) {
    p.rows = nullptr;
    p.width = 0;
    p.height = 0;
    p.ptype = EMPTY;
    p.allocated = 0;
    p.hdib = nullptr;
    p.header = nullptr;
    p.pixels = nullptr;
    p.palette = nullptr;
    p.bytesperpixel = 0;
    p.rowbytes = 0;
    p.padbytes = 0;
    p.blocksize = 0;
    p.headersize = 0;
}

bool layoutpicture(picturerec& p, int32_t width, int32_t height, uint8_t type) {
    resetpicture(p);
    if (type >= EMPTY) return false;
    if (width < 1 || height < 1 || width > maxpictureside || height > maxpictureside) {
        showmessage("Error: Picture size " + std::to_string(width) + " x " +
                    std::to_string(height) + " is out of range.");
        return false;
    }
    p.width = width;
    p.height = height;
    p.ptype = type;
    p.bytesperpixel = typebytesperpixel(type);
    p.headersize = typeheadersize(type);
    // Rows are padded to a multiple of four bytes, as bitmaps need: an RGB row of 5 pixels uses 15
    // bytes, gets 1 of padding and takes 16. The outer % 4 turns a padding of 4 into 0.
    int32_t used = usedrowbytes(p);
    p.padbytes = (4 - used % 4) % 4;
    p.rowbytes = used + p.padbytes;
    p.blocksize = static_cast<int64_t>(p.rowbytes) * p.height + p.headersize;
    return true;
}

// Expects a record filled by layoutpicture and a block of blocksize zero bytes: the fourth byte of
// each table entry, BW's black entry 0 and the header fields not written here keep what the block
// holds.
void placepicture(picturerec& p, uint8_t* block, uint8_t** rows) {
    const int32_t width = p.width, height = p.height;
    const uint8_t type = p.ptype;
    p.rows = rows;
    p.hdib = block;
    p.header = p.hdib;
    p.pixels = p.header + p.headersize;
    // The bottom row comes first in memory, while rows[0] is the top one: with height 3, rows[2]
    // points at pixels and rows[0] two rowbytes further on.
    for (int32_t k = 0; k < height; ++k)
        p.rows[height - 1 - k] = p.pixels + static_cast<int64_t>(k) * p.rowbytes;

    if (p.headersize != 0) {
        uint8_t* h = p.header;
        putle32(h + 0, 40);
        putle32(h + 4, static_cast<uint32_t>(width));
        putle32(h + 8, static_cast<uint32_t>(height));
        putle16(h + 12, 1);
        putle16(h + 14, static_cast<uint16_t>(type == BW ? 1 : p.bytesperpixel * 8));
        // Compression 3 announces the three colour masks stored after the header, which 5-6-5
        // pixels need; 0 means plain pixels, which at 16 bits are 5-5-5, the layout of HI15.
        putle32(h + 16, type == HI16 ? 3 : 0);
        putle32(h + 20, static_cast<uint32_t>(static_cast<int64_t>(p.rowbytes) * height));
        p.palette = p.header + 40;
        if (type == BW) {
            std::memset(p.palette + 4, 255, 3);
        } else if (type == GRAY) {
            for (int i = 0; i < 256; ++i) std::memset(p.palette + 4 * i, i, 3);
        } else if (type == HI16) {
            putle32(p.palette + 0, 0xF800);
            putle32(p.palette + 4, 0x07E0);
            putle32(p.palette + 8, 0x001F);
        }
    }
    // From here on freepicture passes both block and rows to std::free, so they have to come from
    // malloc or calloc for as long as this stays set.
    p.allocated = 1;
}

void allocpicture(picturerec& p, int32_t width, int32_t height, uint8_t type) {
    if (!layoutpicture(p, width, height, type)) return;
    auto* rows =
        static_cast<uint8_t**>(std::malloc(sizeof(uint8_t*) * static_cast<size_t>(height)));
    auto* block =
        rows ? static_cast<uint8_t*>(std::calloc(static_cast<size_t>(p.blocksize), 1)) : nullptr;
    if (!block) {
        // A record without its block must look EMPTY to everything that follows, so no
        // later operation writes through a null block.
        std::free(rows);
        resetpicture(p);
        showmessage("Error: HDIB=NULL.");
        return;
    }
    placepicture(p, block, rows);
}

void freepicture(picturerec& p) {
    if (p.ptype != EMPTY && p.allocated) {
        std::free(p.hdib);
        std::free(p.rows);
    }
    resetpicture(p);
}

void clearpicture(picturerec& p) {
    if (isempty(p)) return;
    for (int32_t y = 0; y < p.height; ++y)
        std::memset(p.rows[y], 0, static_cast<size_t>(p.rowbytes));
}

// The kept window is half-open, x0 to x1 - 1 and y0 to y1 - 1. BW has no whole byte per pixel, so
// the check below leaves it untouched.
void clearoutside(picturerec& p, int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
    if (isempty(p) || p.bytesperpixel < 1) return;
    const auto used = static_cast<size_t>(usedrowbytes(p));
    const auto bpp = static_cast<size_t>(p.bytesperpixel);
    // x0 goes first, because x1 is clamped against the new x0 and std::clamp needs a lower bound
    // not above the upper one. An RGB row 10 wide with x0 = -3 and x1 = 4 keeps bytes 0 to 11 and
    // clears 12 to 29.
    x0 = std::clamp<int64_t>(x0, 0, p.width);
    x1 = std::clamp<int64_t>(x1, x0, p.width);
    const size_t left = size_t(x0) * bpp, right = size_t(x1) * bpp;
    for (int32_t y = 0; y < p.height; ++y) {
        uint8_t* row = p.rows[y];
        if (y < y0 || y >= y1 || right <= left) {
            std::memset(row, 0, used);
        } else {
            std::memset(row, 0, left);
            std::memset(row + right, 0, used - right);
        }
    }
}

// Hands over the block by copying the pointers and then resetting source, so one record owns it
// and no pixels are copied. Without the self check, freepicture would destroy the picture being
// moved.
void movepicture(picturerec& dest, picturerec& source) {
    if (&dest == &source) return;
    freepicture(dest);
    dest = source;
    resetpicture(source);
}

void copypicture(picturerec& dest, const picturerec& source) {
    if (&dest == &source) return;
    if (isempty(source)) {
        freepicture(dest);
        return;
    }
    // A dest of the same size and type keeps its block and only gets new contents; otherwise its
    // old block is freed before the new one is allocated.
    if (dest.width != source.width || dest.height != source.height || dest.ptype != source.ptype ||
        isempty(dest)) {
        freepicture(dest);
        allocpicture(dest, source.width, source.height, source.ptype);
        if (isempty(dest)) return;
    }
    size_t n = static_cast<size_t>(usedrowbytes(source));
    for (int32_t y = 0; y < source.height; ++y) std::memcpy(dest.rows[y], source.rows[y], n);
    int entries = typepaletteentries(source.ptype);
    if (entries && source.palette && dest.palette)
        std::memcpy(dest.palette, source.palette, static_cast<size_t>(entries) * 4);
}

// right and bottom are the last column and row kept, not one past them. Edges outside the picture
// are pulled in; a window that misses it altogether leaves p EMPTY, and so does a failed
// allocation.
void croppicture(picturerec& p, int32_t left, int32_t top, int32_t right, int32_t bottom) {
    if (isempty(p)) return;
    left = std::max(left, 0);
    top = std::max(top, 0);
    right = std::min(right, p.width - 1);
    bottom = std::min(bottom, p.height - 1);
    if (right < left || bottom < top) {
        freepicture(p);
        return;
    }
    if (left == 0 && top == 0 && right == p.width - 1 && bottom == p.height - 1) return;
    picturerec r;
    allocpicture(r, right - left + 1, bottom - top + 1, p.ptype);
    if (isempty(r)) {
        freepicture(p);
        return;
    }
    for (int32_t y = 0; y < r.height; ++y) {
        const uint8_t* src = p.rows[top + y];
        uint8_t* dst = r.rows[y];
        if (p.ptype == BW) {
            // left need not be a multiple of 8, so bits move one by one; with left = 3, the fourth
            // source pixel becomes the top bit of dst[0]. Setting bits with |= relies on the
            // zeroed block from allocpicture.
            for (int32_t x = 0; x < r.width; ++x)
                if (bwbit(src, left + x)) dst[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
        } else {
            std::memcpy(dst, src + static_cast<size_t>(left) * p.bytesperpixel,
                        static_cast<size_t>(r.width) * p.bytesperpixel);
        }
    }
    int entries = typepaletteentries(p.ptype);
    if (entries) std::memcpy(r.palette, p.palette, static_cast<size_t>(entries) * 4);
    movepicture(p, r);
}

void swapredblue(picturerec& p) {
    if (isempty(p) || (p.ptype != RGB && p.ptype != RGBA)) return;
    int bpp = p.bytesperpixel;
    for (int32_t y = 0; y < p.height; ++y) {
        uint8_t* q = p.rows[y];
        for (int32_t x = 0; x < p.width; ++x, q += bpp) std::swap(q[0], q[2]);
    }
}

// HI16 and HI15 expand each field by replicating its top bits into the freed low bits,
// so full intensity stays full (0x1F becomes 255, not 248) and black stays black.
static inline uint8_t expand5(unsigned v) {
    return static_cast<uint8_t>((v << 3) | (v >> 2));
}
static inline uint8_t expand6(unsigned v) {
    return static_cast<uint8_t>((v << 2) | (v >> 4));
}

void tohighbytes(picturerec& p) {
    if (isempty(p) || (p.ptype != GRAY16 && p.ptype != RGB16 && p.ptype != RGBA16)) return;
    const bool gray = p.ptype == GRAY16, alpha = p.ptype == RGBA16;
    picturerec r;
    allocpicture(r, p.width, p.height, gray ? GRAY : alpha ? RGBA : RGB);
    if (isempty(r)) return;
    for (int32_t y = 0; y < p.height; ++y) {
        const uint8_t* s = p.rows[y];
        uint8_t* d = r.rows[y];
        // The high byte of each little-endian sample is the 8-bit value it stands for;
        // red and blue trade places on the way to blue-first order.
        if (gray) {
            for (int32_t x = 0; x < p.width; ++x) d[x] = s[2 * x + 1];
        } else if (alpha) {
            for (int32_t x = 0; x < p.width; ++x, s += 8, d += 4) {
                d[0] = s[5];
                d[1] = s[3];
                d[2] = s[1];
                d[3] = s[7];
            }
        } else {
            for (int32_t x = 0; x < p.width; ++x, s += 6, d += 3) {
                d[0] = s[5];
                d[1] = s[3];
                d[2] = s[1];
            }
        }
    }
    movepicture(p, r);
}

void totruecolor(picturerec& p) {
    if (p.ptype == RGB) return;
    if (isempty(p)) {
        showmessage("Can't convert image in this format to Truecolor.");
        return;
    }
    tohighbytes(p);
    if (p.ptype == RGB) return;
    picturerec r;
    allocpicture(r, p.width, p.height, RGB);
    if (isempty(r)) return;
    if (p.ptype == RGBA) {
        for (int32_t y = 0; y < p.height; ++y) rgbatorgbrow(p.rows[y], r.rows[y], p.width);
        movepicture(p, r);
        return;
    }
    for (int32_t y = 0; y < p.height; ++y) {
        const uint8_t* s = p.rows[y];
        uint8_t* d = r.rows[y];
        for (int32_t x = 0; x < p.width; ++x, d += 3) {
            switch (p.ptype) {
            case RGBA:
                d[0] = s[4 * x];
                d[1] = s[4 * x + 1];
                d[2] = s[4 * x + 2];
                break;
            case GRAY:
                // The level itself, whatever the colour table holds.
                d[0] = d[1] = d[2] = s[x];
                break;
            case CMAP: {
                const uint8_t* e = p.palette + 4 * s[x];
                d[0] = e[0];
                d[1] = e[1];
                d[2] = e[2];
                break;
            }
            case BW: {
                const uint8_t* e = p.palette + 4 * (bwbit(s, x) ? 1 : 0);
                d[0] = e[0];
                d[1] = e[1];
                d[2] = e[2];
                break;
            }
            case HI16: {
                // Blue is in the low five bits, green in the six above and red in the top five:
                // 0xF800 gives d = 0, 0, 255.
                unsigned w = le16(s + 2 * x);
                d[0] = expand5(w & 0x1F);
                d[1] = expand6((w >> 5) & 0x3F);
                d[2] = expand5((w >> 11) & 0x1F);
                break;
            }
            case HI15: {
                unsigned w = le16(s + 2 * x);
                d[0] = expand5(w & 0x1F);
                d[1] = expand5((w >> 5) & 0x1F);
                d[2] = expand5((w >> 10) & 0x1F);
                break;
            }
            }
        }
    }
    movepicture(p, r);
}

// Takes RGB alone: other types, RGBA included, get the message and stay as they are, so they have
// to pass through totruecolor first.
void toalpha(picturerec& p) {
    if (isempty(p) || p.ptype != RGB) {
        showmessage("Can't convert image in this format to Truecolor w/ Alpha.");
        return;
    }
    picturerec r;
    allocpicture(r, p.width, p.height, RGBA);
    if (isempty(r)) return;
    for (int32_t y = 0; y < p.height; ++y) rgbtorgbarow(p.rows[y], r.rows[y], p.width);
    movepicture(p, r);
}

static void tohicolor(picturerec& p, uint8_t type) {
    totruecolor(p);
    if (p.ptype != RGB) return;
    picturerec r;
    allocpicture(r, p.width, p.height, type);
    if (isempty(r)) return;
    for (int32_t y = 0; y < p.height; ++y) {
        const uint8_t* s = p.rows[y];
        uint8_t* d = r.rows[y];
        for (int32_t x = 0; x < p.width; ++x, s += 3, d += 2) {
            // The low bits are cut off, not rounded. Red 255, green 128, blue 0 packs to 0xF800 |
            // 0x0400 = 0xFC00 as HI16 and to 0x7C00 | 0x0200 = 0x7E00 as HI15, whose top bit stays
            // clear.
            unsigned b = s[0], g = s[1], rd = s[2];
            unsigned w = type == HI16 ? ((rd >> 3) << 11) | ((g >> 2) << 5) | (b >> 3)
                                      : ((rd >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
            putle16(d, static_cast<uint16_t>(w));
        }
    }
    movepicture(p, r);
}

void tohicolor15(picturerec& p) {
    tohicolor(p, HI15);
}

void tohicolor16(picturerec& p) {
    tohicolor(p, HI16);
}

void tograyscale(picturerec& p) {
    if (isempty(p) || (p.ptype != CMAP && p.ptype != RGB)) {
        showmessage("Can't convert image in this format to Grayscale.");
        return;
    }
    uint8_t t30[256], t59[256], t11[256];
    // Each share is rounded on its own, and the sum of three still fits a byte: at 255 they are 76
    // (76.5 to the even side), 150 and 28, together 254.
    for (int i = 0; i < 256; ++i) {
        t30[i] = static_cast<uint8_t>(roundhalfeven(i * 0.30));
        t59[i] = static_cast<uint8_t>(roundhalfeven(i * 0.59));
        t11[i] = static_cast<uint8_t>(roundhalfeven(i * 0.11));
    }
    // Both types have one byte per pixel and a table of 256 entries, so the layout fits and the
    // change is made in place. The levels must be worked out before the table is overwritten with
    // the grey ramp, since they are read from it.
    if (p.ptype == CMAP) {
        uint8_t level[256];
        for (int i = 0; i < 256; ++i) {
            const uint8_t* e = p.palette + 4 * i;
            level[i] = static_cast<uint8_t>(t30[e[2]] + t59[e[1]] + t11[e[0]]);
        }
        for (int32_t y = 0; y < p.height; ++y) {
            uint8_t* q = p.rows[y];
            for (int32_t x = 0; x < p.width; ++x) q[x] = level[q[x]];
        }
        p.ptype = GRAY;
        for (int i = 0; i < 256; ++i) {
            std::memset(p.palette + 4 * i, i, 3);
            p.palette[4 * i + 3] = 0;
        }
        return;
    }
    picturerec r;
    allocpicture(r, p.width, p.height, GRAY);
    if (isempty(r)) return;
    for (int32_t y = 0; y < p.height; ++y) {
        const uint8_t* s = p.rows[y];
        uint8_t* d = r.rows[y];
        for (int32_t x = 0; x < p.width; ++x, s += 3)
            d[x] = static_cast<uint8_t>(t30[s[2]] + t59[s[1]] + t11[s[0]]);
    }
    movepicture(p, r);
}

// The weights add up to 1000 and the 500 rounds to nearest, so equal channels come back unchanged.
// With finer weights and a single rounding, results can differ from tograyscale's: white gives 255
// here and 254 there.
uint8_t luma(uint32_t red, uint32_t green, uint32_t blue) {
    return static_cast<uint8_t>((299 * red + 587 * green + 114 * blue + 500) / 1000);
}

// The largest sum, 65535 * 1000 + 500 = 65535500, is well inside 32 bits.
uint16_t luma16(uint32_t red, uint32_t green, uint32_t blue) {
    return static_cast<uint16_t>((299 * red + 587 * green + 114 * blue + 500) / 1000);
}

// The list matches the cases of convertfrom and the branches of convertrows; a new target type has
// to be added in all three. CMAP, HI15 and HI16 can be read but not written.
bool convertibleto(uint8_t type) {
    switch (type) {
    case BW:
    case GRAY:
    case RGB:
    case RGBA:
    case GRAY16:
    case RGB16:
    case RGBA16:
        return true;
    default:
        return false;
    }
}

namespace {

// One pixel as red, green, blue and alpha: 0 ... 255 from 8-bit types, 0 ... 65535 from the
// 16-bit ones.
struct sample {
    uint32_t r, g, b, a;
};

constexpr bool widetype(uint8_t type) {
    return type == GRAY16 || type == RGB16 || type == RGBA16;
}

// S is settled at compile time, so no type test runs per pixel. 8-bit colour is stored blue first
// and 16-bit colour red first; both come out as red, green, blue, with full alpha on the source's
// own scale where the type has none. The last branch is RGBA16.
template <uint8_t S> sample fetch(const picturerec& p, const uint8_t* s, int32_t x) {
    if constexpr (S == RGB) {
        s += 3 * x;
        return {s[2], s[1], s[0], 255};
    } else if constexpr (S == RGBA) {
        s += 4 * x;
        return {s[2], s[1], s[0], s[3]};
    } else if constexpr (S == GRAY) {
        return {s[x], s[x], s[x], 255}; // the level itself, as totruecolor takes it
    } else if constexpr (S == CMAP || S == BW) {
        const uint8_t* e = p.palette + 4 * (S == BW ? (bwbit(s, x) ? 1 : 0) : s[x]);
        return {e[2], e[1], e[0], 255};
    } else if constexpr (S == HI15) {
        const unsigned w = le16(s + 2 * x);
        return {expand5((w >> 10) & 0x1F), expand5((w >> 5) & 0x1F), expand5(w & 0x1F), 255};
    } else if constexpr (S == HI16) {
        const unsigned w = le16(s + 2 * x);
        return {expand5((w >> 11) & 0x1F), expand6((w >> 5) & 0x3F), expand5(w & 0x1F), 255};
    } else if constexpr (S == GRAY16) {
        const uint32_t v = le16(s + 2 * x);
        return {v, v, v, 65535};
    } else if constexpr (S == RGB16) {
        s += 6 * x;
        return {le16(s), le16(s + 2), le16(s + 4), 65535};
    } else {
        s += 8 * x;
        return {le16(s), le16(s + 2), le16(s + 4), le16(s + 6)};
    }
}

// The 8-bit grey level of a sample: 16-bit samples through their high byte first, as every
// other narrowing of them takes it.
template <bool W> uint8_t level8(const sample& c) {
    if constexpr (W) return luma(c.r >> 8, c.g >> 8, c.b >> 8);
    return luma(c.r, c.g, c.b);
}

template <uint8_t S, uint8_t T> void convertrows(const picturerec& src, picturerec& dst) {
    constexpr bool W = widetype(S);
    // Narrowing keeps the high byte and widening repeats the byte in both halves, 0x80 to 0x8080,
    // so 255 reaches 65535 and widening followed by narrowing gives the old value back.
    auto narrow = [](uint32_t v) { return static_cast<uint8_t>(W ? v >> 8 : v); };
    auto widen = [](uint32_t v) { return W ? v : v * 257; };
    const int32_t width = src.width;
    for (int32_t y = 0; y < src.height; ++y) {
        const uint8_t* s = src.rows[y];
        uint8_t* d = dst.rows[y];
        if constexpr (T == BW) {
            // A byte at a time and without a branch per pixel, which noise would mispredict
            // half of the time; the bits past the last pixel stay clear.
            for (int32_t x0 = 0; x0 < width; x0 += 8) {
                // The last group may be short: at width 10 the second pass has n = 2 and fills
                // bits 7 and 6 of d[1]. Levels from 128 up set the bit, which is white in the
                // table placepicture makes.
                const int32_t n = std::min(8, width - x0);
                unsigned byte = 0;
                for (int32_t k = 0; k < n; ++k)
                    byte |= unsigned(level8<W>(fetch<S>(src, s, x0 + k)) >= 128) << (7 - k);
                d[x0 >> 3] = static_cast<uint8_t>(byte);
            }
        } else {
            for (int32_t x = 0; x < width; ++x) {
                const sample c = fetch<S>(src, s, x);
                if constexpr (T == GRAY) {
                    d[x] = level8<W>(c);
                } else if constexpr (T == GRAY16) {
                    // Wide sources are weighed at full precision; 8-bit ones are weighed first and
                    // then widened, so pure red gives 76 * 257 = 19532.
                    putle16(d + 2 * x, W ? luma16(c.r, c.g, c.b) : luma(c.r, c.g, c.b) * 257u);
                } else if constexpr (T == RGB || T == RGBA) {
                    uint8_t* q = d + static_cast<size_t>(x) * (T == RGB ? 3 : 4);
                    q[0] = narrow(c.b);
                    q[1] = narrow(c.g);
                    q[2] = narrow(c.r);
                    if constexpr (T == RGBA) q[3] = narrow(c.a);
                } else {
                    uint8_t* q = d + static_cast<size_t>(x) * (T == RGB16 ? 6 : 8);
                    putle16(q, widen(c.r));
                    putle16(q + 2, widen(c.g));
                    putle16(q + 4, widen(c.b));
                    if constexpr (T == RGBA16) putle16(q + 6, widen(c.a));
                }
            }
        }
    }
}

// Second half of the dispatch: convertpixels has fixed S, and the run-time type of dst picks T
// here, so each pair of types gets its own loop.
template <uint8_t S> bool convertfrom(const picturerec& src, picturerec& dst) {
    switch (dst.ptype) {
    case BW:
        convertrows<S, BW>(src, dst);
        return true;
    case GRAY:
        convertrows<S, GRAY>(src, dst);
        return true;
    case RGB:
        convertrows<S, RGB>(src, dst);
        return true;
    case RGBA:
        convertrows<S, RGBA>(src, dst);
        return true;
    case GRAY16:
        convertrows<S, GRAY16>(src, dst);
        return true;
    case RGB16:
        convertrows<S, RGB16>(src, dst);
        return true;
    case RGBA16:
        convertrows<S, RGBA16>(src, dst);
        return true;
    default:
        return false;
    }
}

} // namespace

// dest must be allocated beforehand with the wanted type and the same size; a false return means
// that no pixel was written. Its colour table is not touched, so BW and GRAY targets rely on the
// one from placepicture.
bool convertpixels(const picturerec& source, picturerec& dest) {
    if (isempty(source) || isempty(dest) || source.width != dest.width ||
        source.height != dest.height || !convertibleto(dest.ptype))
        return false;
    switch (source.ptype) {
    case BW:
        return convertfrom<BW>(source, dest);
    case CMAP:
        return convertfrom<CMAP>(source, dest);
    case GRAY:
        return convertfrom<GRAY>(source, dest);
    case HI15:
        return convertfrom<HI15>(source, dest);
    case HI16:
        return convertfrom<HI16>(source, dest);
    case RGB:
        return convertfrom<RGB>(source, dest);
    case RGBA:
        return convertfrom<RGBA>(source, dest);
    case RGB16:
        return convertfrom<RGB16>(source, dest);
    case RGBA16:
        return convertfrom<RGBA16>(source, dest);
    case GRAY16:
        return convertfrom<GRAY16>(source, dest);
    default:
        return false;
    }
}

// An EMPTY picture or a target that convertibleto refuses is passed over without a message, so
// p.ptype is what tells whether the type was reached. p is replaced only after r is filled, and a
// failed allocation leaves it as it was.
void topicturetype(picturerec& p, uint8_t type) {
    if (isempty(p) || p.ptype == type || !convertibleto(type)) return;
    picturerec r;
    allocpicture(r, p.width, p.height, type);
    if (isempty(r)) return;
    convertpixels(p, r);
    movepicture(p, r);
}

} // namespace orx
