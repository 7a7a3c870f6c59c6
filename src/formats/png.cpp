// PNG pictures, our own coder on libdeflate and zlib: the reader (every colour type and bit
// depth, all five row filters, Adam7, transparency from alpha samples or a tRNS chunk), the
// size probe and the writer (one filter per picture type, 64000-byte IDAT chunks). Whole
// pictures go through libdeflate in one call; zlib streams row by row where libdeflate
// refuses damaged data or memory for the whole picture cannot be had.
//
// On disk (all numbers big-endian):
//   offset  size  field
//   0       8     signature 137 80 78 71 13 10 26 10
//   8       ...   chunks, each:
//                   +0  4  data length n (at most 2^31 - 1)
//                   +4  4  type, four ASCII letters; bit 5 of the second letter clear
//                          marks a public chunk
//                   +8  n  data
//                   +8+n 4 CRC-32 of type and data
// IHDR data (13 bytes; the first chunk):
//   +0  4  width            +4  4  height
//   +8  1  bit depth        +9  1  colour type (0 grey, 2 truecolour, 3 palette,
//                                   4 grey with alpha, 6 truecolour with alpha)
//   +10 1  compression (0)  +11 1  filter method (0)  +12 1  interlace (0 none, 1 Adam7)
// PLTE data: 3 bytes red, green, blue per entry, at most 256 entries.
// tRNS data: palette files one alpha byte per entry from entry 0 (the rest opaque); grey
//   files a 2-byte key level, truecolour files 2-byte red, green, blue keys: pixels equal
//   to the key are transparent.
// Chunks whose first letter is lower case are ancillary: a reader may pass over them.
// IDAT data: together one zlib stream holding, for each row of each interlace pass, a
//   filter-type byte (0 None, 1 Sub, 2 Up, 3 Average, 4 Paeth) and the filtered row;
//   samples of 16 bits are big-endian, packed indices start in the top bits.
// IEND: no data; the last chunk.
#include "formats/png.h"

#include "image/bytes.h"
#include "image/host.h"
#include "image/status.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

// The Paeth unfilter below is compiled once for each instruction set Highway knows, and the
// best one the machine has is chosen when it runs.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "formats/png.cpp"
#include <hwy/foreach_target.h> // re-includes this file for every target

#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace orx {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// The Paeth predictor of left a, up b and upleft c, samples widened to 16 bits: the one
// nearest a + b - c, ties going to left, then up, as in the scalar predictor.
template <class V> HWY_INLINE V paethpredict(V a, V b, V c) {
    auto pa = hn::Abs(hn::Sub(b, c));
    const auto pb = hn::Abs(hn::Sub(a, c));
    const auto pc = hn::Abs(hn::Sub(hn::Add(a, b), hn::Add(c, c)));
    const auto nearb = hn::Lt(pb, pa);
    const auto pred = hn::IfThenElse(nearb, b, a);
    pa = hn::IfThenElse(nearb, pb, pa);
    return hn::IfThenElse(hn::Lt(pc, pa), c, pred);
}

// Paeth unfiltering. Each byte waits for the byte to its left, so the chain from pixel to
// pixel sets the pace, and every step of it is a full instruction's latency. Worked out in
// the left byte a, with up b and upleft c fixed, the predictor takes four runs along a:
//   b >= c: a up to 3c - 2b, then c below ceil((3c - b) / 2), then b below b, then a;
//   b <  c: a up to b, then b up to floor((3c - b) / 2), then c below 3c - 2b, then a.
// So three thresholds and the two middle results (filtered byte plus b or c) do not depend
// on a; they are worked out a wide vector at a time, and what is left on the chain is three
// compares and two selects for all bytes of a pixel at once. The chain holds bytes as
// signed values less 128, so the compares are plain signed byte compares and a threshold
// outside 0..255 saturates to one that every byte passes or fails alike.
constexpr size_t paethblock = 96; // whole pixels of 3, 4, 6 and 8 bytes

struct paethsteps {
    // Two blocks in turn: the next is worked out while the chain runs through this one.
    // Eight bytes behind each, for the chain's loads of a whole vector from a pixel's start.
    int8_t upto[2 * paethblock + 8];   // a is taken while a - 128 < upto
    int8_t middle[2 * paethblock + 8]; // the upper two runs while a - 128 > middle
    int8_t above[2 * paethblock + 8];  // a again while a - 128 > above
    int8_t lower[2 * paethblock + 8];  // result in the second run, less 128
    int8_t upper[2 * paethblock + 8];  // result in the third run, less 128
    uint8_t filtered[2 * paethblock + 8];
    int8_t out[paethblock + 8]; // the chain's results, less 128
};

template <class D>
HWY_INLINE void paeththresholds(D d, const uint8_t* up, const uint8_t* upleft, const uint8_t* r,
                                paethsteps& s, size_t j) {
    const hn::Rebind<uint8_t, D> d8;
    const hn::Rebind<int8_t, D> ds;
    const auto x8 = hn::LoadU(d8, r);
    const auto x = hn::PromoteTo(d, x8);
    const auto b = hn::PromoteTo(d, hn::LoadU(d8, up));
    const auto c = hn::PromoteTo(d, hn::LoadU(d8, upleft));
    const auto one = hn::Set(d, 1);
    const auto cb = hn::Sub(c, b);
    const auto far = hn::Add(c, hn::Add(cb, cb)); // 3c - 2b
    const auto mid = hn::Add(far, b);             // 3c - b
    const auto rising = hn::Not(hn::Lt(b, c));
    const auto t1 = hn::Add(hn::IfThenElse(rising, far, b), one);
    const auto t2 = hn::IfThenElse(rising, hn::ShiftRight<1>(hn::Add(mid, one)),
                                   hn::Add(hn::ShiftRight<1>(mid), one));
    const auto t3 = hn::IfThenElse(rising, b, far);
    // With b >= c and t2 <= 0 the run of c holds no byte, and a = 0 falls to the lower side
    // of the saturated middle threshold: it must find b there.
    const auto lowc = hn::And(rising, hn::Gt(t2, hn::Zero(d)));
    const auto low8 = hn::Set(d, 255), bias = hn::Set(d, 128), bias1 = hn::Set(d, 129);
    const auto xb = hn::Sub(hn::And(hn::Add(x, b), low8), bias);
    const auto xc = hn::Sub(hn::And(hn::Add(x, c), low8), bias);
    hn::StoreU(hn::DemoteTo(ds, hn::Sub(t1, bias)), ds, s.upto + j);
    hn::StoreU(hn::DemoteTo(ds, hn::Sub(t2, bias1)), ds, s.middle + j);
    hn::StoreU(hn::DemoteTo(ds, hn::Sub(t3, bias1)), ds, s.above + j);
    hn::StoreU(hn::DemoteTo(ds, hn::IfThenElse(lowc, xc, xb)), ds, s.lower + j);
    hn::StoreU(hn::DemoteTo(ds, hn::IfThenElse(rising, xb, xc)), ds, s.upper + j);
    hn::StoreU(x8, d8, s.filtered + j);
}

#if HWY_TARGET != HWY_SCALAR
// The state of one row's unfiltering: the steps of two blocks, and the upleft bytes of its
// first pixel, which are zeros.
struct paethrow {
    paethsteps s{};
    uint8_t firstup[8 + paethblock] = {};
    uint8_t* r;
    const uint8_t* up;
};

// Works out the steps of the block at byte at of a row of n bytes.
template <size_t B> HWY_INLINE void paethprepare(paethrow& w, size_t at, size_t n) {
    const hn::CappedTag<int16_t, 32> wide;
    const hn::CappedTag<int16_t, 8> half;
    const hn::CappedTag<int16_t, 1> one;
    if (at == 0) std::memcpy(w.firstup + 8, w.up, std::min(n, paethblock));
    const size_t len = std::min(paethblock, n - at), h = at / paethblock % 2 * paethblock;
    const uint8_t *up = w.up + at, *upleft = at == 0 ? w.firstup + 8 - B : up - B;
    uint8_t* r = w.r + at;
    size_t j = 0;
    for (; j + hn::Lanes(wide) <= len; j += hn::Lanes(wide))
        paeththresholds(wide, up + j, upleft + j, r + j, w.s, h + j);
    for (; j + hn::Lanes(half) <= len; j += hn::Lanes(half))
        paeththresholds(half, up + j, upleft + j, r + j, w.s, h + j);
    for (; j < len; ++j) paeththresholds(one, up + j, upleft + j, r + j, w.s, h + j);
}

// One pixel's step of the chain: a is the pixel to the left, less 128; k its block offset.
template <class V> HWY_INLINE V paethstep(V a, paethsteps& s, size_t h, size_t k) {
    const hn::DFromV<V> ds;
    const hn::RebindToUnsigned<decltype(ds)> du;
    const size_t m = h + k;
    const auto xa = hn::BitCast(ds, hn::Add(hn::BitCast(du, a), hn::LoadU(du, s.filtered + m)));
    const auto low =
        hn::IfThenElse(hn::Lt(a, hn::LoadU(ds, s.upto + m)), xa, hn::LoadU(ds, s.lower + m));
    const auto high =
        hn::IfThenElse(hn::Gt(a, hn::LoadU(ds, s.above + m)), xa, hn::LoadU(ds, s.upper + m));
    a = hn::IfThenElse(hn::Gt(a, hn::LoadU(ds, s.middle + m)), high, low);
    hn::StoreU(a, ds, s.out + k); // bytes past the pixel are rewritten by the next one
    return a;
}

// Puts the chain's results for the block at byte at into the row.
HWY_INLINE void paethfinish(paethrow& w, size_t at, size_t n) {
    const hn::FixedTag<uint8_t, 8> d8;
    const size_t len = std::min(paethblock, n - at);
    const auto* out = reinterpret_cast<const uint8_t*>(w.s.out);
    size_t j = 0;
    for (; j + 8 <= len; j += 8)
        hn::StoreU(hn::Xor(hn::LoadU(d8, out + j), hn::Set(d8, 0x80)), d8, w.r + at + j);
    for (; j < len; ++j) w.r[at + j] = uint8_t(out[j] ^ 0x80);
}
#endif

template <size_t B> void unpaethlanes(uint8_t* r, const uint8_t* up, size_t n) {
#if HWY_TARGET == HWY_SCALAR
    // A vector of one lane holds one byte, not a pixel: byte by byte, left to right.
    for (size_t i = 0; i < n; ++i) {
        const int a = i >= B ? r[i - B] : 0, b = up[i], c = i >= B ? up[i - B] : 0;
        const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
        r[i] = uint8_t(r[i] + (pa <= pb && pa <= pc ? a : pb <= pc ? b : c));
    }
#else
    n -= n % B; // rows hold whole pixels
    const hn::FixedTag<int8_t, 8> ds;
    paethrow w;
    w.r = r;
    w.up = up;
    auto a = hn::Set(ds, -128);
    if (n > 0) paethprepare<B>(w, 0, n);
    for (size_t at = 0; at < n; at += paethblock) {
        if (at + paethblock < n) paethprepare<B>(w, at + paethblock, n);
        const size_t len = std::min(paethblock, n - at), h = at / paethblock % 2 * paethblock;
        for (size_t k = 0; k < len; k += B) a = paethstep(a, w.s, h, k);
        paethfinish(w, at, n);
    }
#endif
}

// Two rows at once, the second against the first: its chain runs two blocks behind, in the
// same loop, so that two chains are under way side by side where one would wait.
template <size_t B> void unpaethpairlanes(uint8_t* r0, uint8_t* r1, const uint8_t* up, size_t n) {
#if HWY_TARGET == HWY_SCALAR
    unpaethlanes<B>(r0, up, n);
    unpaethlanes<B>(r1, r0, n);
#else
    n -= n % B;
    if (n == 0) return;
    const hn::FixedTag<int8_t, 8> ds;
    paethrow w0, w1;
    w0.r = r0;
    w0.up = up;
    w1.r = r1;
    w1.up = r0;
    auto a0 = hn::Set(ds, -128), a1 = a0;
    const size_t blocks = (n + paethblock - 1) / paethblock;
    paethprepare<B>(w0, 0, n);
    for (size_t m = 0; m < blocks + 2; ++m) {
        const size_t at0 = m * paethblock, at1 = (m - 2) * paethblock;
        if (m + 1 < blocks) paethprepare<B>(w0, at0 + paethblock, n);
        // The first row is complete up to block m - 1, all that block m - 1 of the second
        // row looks at.
        if (m >= 1 && m <= blocks) paethprepare<B>(w1, at0 - paethblock, n);
        const size_t len0 = m < blocks ? std::min(paethblock, n - at0) : 0;
        const size_t len1 = m >= 2 ? std::min(paethblock, n - at1) : 0;
        const size_t h = m % 2 * paethblock; // blocks m and m - 2 share a half
        size_t k = 0;
        for (; k < len0 && k < len1; k += B) {
            a0 = paethstep(a0, w0.s, h, k);
            a1 = paethstep(a1, w1.s, h, k);
        }
        for (; k < len0; k += B) a0 = paethstep(a0, w0.s, h, k);
        for (; k < len1; k += B) a1 = paethstep(a1, w1.s, h, k);
        if (len0 > 0) paethfinish(w0, at0, n);
        if (len1 > 0) paethfinish(w1, at1, n);
    }
#endif
}

void unpaeth3(uint8_t* r, const uint8_t* up, size_t n) {
    unpaethlanes<3>(r, up, n);
}
void unpaeth4(uint8_t* r, const uint8_t* up, size_t n) {
    unpaethlanes<4>(r, up, n);
}
void unpaeth6(uint8_t* r, const uint8_t* up, size_t n) {
    unpaethlanes<6>(r, up, n);
}
void unpaeth8(uint8_t* r, const uint8_t* up, size_t n) {
    unpaethlanes<8>(r, up, n);
}
void unpaethpair3(uint8_t* r0, uint8_t* r1, const uint8_t* up, size_t n) {
    unpaethpairlanes<3>(r0, r1, up, n);
}
void unpaethpair4(uint8_t* r0, uint8_t* r1, const uint8_t* up, size_t n) {
    unpaethpairlanes<4>(r0, r1, up, n);
}
void unpaethpair6(uint8_t* r0, uint8_t* r1, const uint8_t* up, size_t n) {
    unpaethpairlanes<6>(r0, r1, up, n);
}
void unpaethpair8(uint8_t* r0, uint8_t* r1, const uint8_t* up, size_t n) {
    unpaethpairlanes<8>(r0, r1, up, n);
}

// Paeth filtering for writing: every predictor comes from unfiltered bytes, so a whole
// vector of bytes is worked out at once. Returns how many bytes from bpp on it did; the
// caller finishes the rest.
size_t paethfilterlanes(const uint8_t* cur, const uint8_t* prev, uint8_t* out, size_t n,
                        size_t bpp) {
    const hn::ScalableTag<int16_t> d16;
    const hn::Rebind<uint8_t, decltype(d16)> d8;
    const size_t N = hn::Lanes(d16);
    size_t i = bpp;
    for (; i + N <= n; i += N) {
        const auto x = hn::LoadU(d8, cur + i);
        const auto a = hn::PromoteTo(d16, hn::LoadU(d8, cur + i - bpp));
        const auto b = hn::PromoteTo(d16, hn::LoadU(d8, prev + i));
        const auto c = hn::PromoteTo(d16, hn::LoadU(d8, prev + i - bpp));
        hn::StoreU(hn::Sub(x, hn::DemoteTo(d8, paethpredict(a, b, c))), d8, out + i);
    }
    return i - bpp;
}

// Red and blue exchanged, whole pixels of 3 bytes or of 4 (whose fourth byte stays), from s
// into d: the picture's byte order to the file's and back. Returns the pixels it did; the
// caller does the rest.
size_t swapredbluelanes(const uint8_t* s, uint8_t* d, size_t pixels, size_t channels) {
    const hn::ScalableTag<uint8_t> d8;
    const size_t N = hn::Lanes(d8);
    size_t x = 0;
    if (channels == 3) {
        for (; x + N <= pixels; x += N) {
            hn::Vec<decltype(d8)> r, g, b;
            hn::LoadInterleaved3(d8, s + 3 * x, r, g, b);
            hn::StoreInterleaved3(b, g, r, d8, d + 3 * x);
        }
    } else {
        for (; x + N <= pixels; x += N) {
            hn::Vec<decltype(d8)> r, g, b, a;
            hn::LoadInterleaved4(d8, s + 4 * x, r, g, b, a);
            hn::StoreInterleaved4(b, g, r, a, d8, d + 4 * x);
        }
    }
    return x;
}

} // namespace HWY_NAMESPACE
} // namespace orx
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

namespace orx {

HWY_EXPORT(unpaeth3);
HWY_EXPORT(unpaeth4);
HWY_EXPORT(unpaeth6);
HWY_EXPORT(unpaeth8);
HWY_EXPORT(unpaethpair3);
HWY_EXPORT(unpaethpair4);
HWY_EXPORT(unpaethpair6);
HWY_EXPORT(unpaethpair8);
HWY_EXPORT(paethfilterlanes);
HWY_EXPORT(swapredbluelanes);

namespace {

// Buffers larger than this go back to the system after each picture rather than wait in a
// scratch for the next.
constexpr size_t keptbytes = size_t(64) << 20;

// Bytes left uninitialised, grown when a picture needs more and kept for the next.
class bytestore {
  public:
    // n bytes, or null when they cannot be had.
    uint8_t* take(size_t n) {
        if (n > size) {
            bytes.reset();
            size = 0;
            bytes.reset(new (std::nothrow) uint8_t[n]);
            if (!bytes) return nullptr;
            size = n;
        }
        return bytes.get();
    }
    void trim() {
        if (size > keptbytes) {
            bytes.reset();
            size = 0;
        }
    }

  private:
    std::unique_ptr<uint8_t[]> bytes;
    size_t size = 0;
};

struct compressorfree {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
struct decompressorfree {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

} // namespace

struct pngscratch::parts {
    // libdeflate starts every call afresh, so one compressor serves picture after picture
    // with the bytes a new one would give.
    std::unique_ptr<libdeflate_compressor, compressorfree> compressor;
    std::unique_ptr<libdeflate_decompressor, decompressorfree> decompressor;
    std::vector<uint8_t> packed; // reading: the image data of all IDAT chunks
    bytestore raw;               // the inflated rows, or the filtered rows to deflate
    bytestore deflated;          // writing: the compressed rows

    void trim() {
        raw.trim();
        deflated.trim();
        if (packed.capacity() > keptbytes)
            std::vector<uint8_t>().swap(packed);
        else
            packed.clear();
    }
};

pngscratch::pngscratch() : p(std::make_unique<parts>()) {}
pngscratch::~pngscratch() = default;

namespace {

// Gives the scratch back its size limit however the coding ends (a file error may throw).
struct scratchtrim {
    pngscratch::parts& s;
    ~scratchtrim() { s.trim(); }
};

// Bytes behind every buffer a row is unfiltered in: room for vector loads past a row's end.
constexpr size_t rowslack = 8;

// Pixels of 3 or 4 bytes from s to d with their first and third bytes exchanged.
void swaprbpixels(const uint8_t* s, uint8_t* d, size_t pixels, size_t channels) {
    size_t x = HWY_DYNAMIC_DISPATCH(swapredbluelanes)(s, d, pixels, channels);
    for (s += x * channels, d += x * channels; x < pixels; ++x, s += channels, d += channels) {
        const uint8_t first = s[0];
        d[0] = s[2];
        d[1] = s[1];
        d[2] = first;
        if (channels == 4) d[3] = s[3];
    }
}

constexpr uint8_t signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
constexpr uint32_t zbuffersize = 64000;

// Deflate never does better than 258 bytes for two bits; a file shorter than that ratio
// allows cannot hold the picture its header claims, so we do not allocate for it.
constexpr int64_t deflatemaxratio = 1032;
constexpr int64_t deflateslack = 4096;

bool istype(const uint8_t* t, const char* name) {
    return std::memcmp(t, name, 4) == 0;
}

// A fuzzed chunk type may hold any byte; messages show only printable ones.
std::string typetext(const uint8_t* t) {
    std::string s;
    for (int i = 0; i < 4; ++i) s += (t[i] >= 32 && t[i] < 127) ? char(t[i]) : '?';
    return s;
}

struct pngheader {
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t depth = 0;
    uint8_t colortype = 0;
    uint8_t interlace = 0;
};

// Where a pass starts and how it steps; entry 0 is the whole picture of a file without
// interlacing, entries 1 to 7 are the Adam7 passes.
struct passrec {
    int32_t row, col, rowstep, colstep;
};
constexpr passrec passes[8] = {{0, 0, 1, 1}, {0, 0, 8, 8}, {0, 4, 8, 8}, {4, 0, 8, 4},
                               {0, 2, 4, 4}, {2, 0, 4, 2}, {0, 1, 2, 2}, {1, 0, 2, 1}};

int32_t passcount(int32_t size, int32_t start, int32_t step) {
    return size > start ? (size - start + step - 1) / step : 0;
}

// A file that carries transparency (a tRNS chunk) or an alpha sample becomes RGBA; these
// are what its pixels are compared against and what they take their alpha from.
struct transparency {
    bool present = false;
    uint16_t key[3] = {0, 0, 0}; // grey, or red, green, blue, masked to the bit depth
    uint8_t alpha[256];          // palette entries; 255 beyond the chunk's table
};

// How the unfiltered rows of a file become picture pixels.
enum class rowshape : uint8_t {
    bytes,  // one byte a pixel as it is (8-bit grey, 8-bit palette indices)
    bgr,    // 8-bit truecolour (with alpha): red and blue exchanged
    swap16, // 16-bit samples, big-endian in the file, low byte first in the picture
    packed, // 1, 2 or 4 bits a pixel: indices, or grey levels scaled to 0...255
    rgba,   // anything that becomes RGBA through its alpha sample or a tRNS chunk
};

// Everything the decoder needs to know, worked out from the header before allocating.
struct pnglayout {
    uint8_t ptype = EMPTY;
    rowshape shape = rowshape::bytes;
    int32_t channels = 1;
    int32_t bpp = 1;       // filter distance in bytes
    uint8_t scale = 1;     // packed grey: 255 / the largest level
    int64_t rawbytes = 0;  // filter bytes and rows of all passes
    int64_t maxrowlen = 0; // longest row of any pass
};

int64_t filerowlen(int64_t pixels, const pngheader& h, int32_t channels) {
    return (pixels * channels * h.depth + 7) / 8;
}

bool lowdepth(uint8_t depth) {
    return depth == 1 || depth == 2 || depth == 4;
}

// The picture type a colour type and depth become, and how rows are stored into it;
// EMPTY for the combinations PNG does not define.
void picturefor(const pngheader& h, bool trns, pnglayout& l) {
    bool d8 = h.depth == 8, d16 = h.depth == 16;
    switch (h.colortype) {
    case 0:
        if (!lowdepth(h.depth) && !d8 && !d16) return;
        if (trns) {
            l.ptype = RGBA;
            l.shape = rowshape::rgba;
        } else {
            l.ptype = d16 ? GRAY16 : GRAY;
            l.shape = d16 ? rowshape::swap16 : d8 ? rowshape::bytes : rowshape::packed;
        }
        if (lowdepth(h.depth)) l.scale = uint8_t(255 / ((1 << h.depth) - 1));
        break;
    case 2:
        if (!d8 && !d16) return;
        l.channels = 3;
        if (trns) {
            l.ptype = RGBA;
            l.shape = rowshape::rgba;
        } else {
            l.ptype = d16 ? RGB16 : RGB;
            l.shape = d16 ? rowshape::swap16 : rowshape::bgr;
        }
        break;
    case 3:
        if (!lowdepth(h.depth) && !d8) return;
        l.ptype = trns ? RGBA : CMAP;
        l.shape = trns ? rowshape::rgba : d8 ? rowshape::bytes : rowshape::packed;
        break;
    case 4:
        if (!d8 && !d16) return;
        l.channels = 2;
        l.ptype = RGBA;
        l.shape = rowshape::rgba;
        break;
    case 6:
        if (!d8 && !d16) return;
        l.channels = 4;
        // 16-bit samples stay 16-bit, as they do for grey and truecolour without alpha:
        // the composition takes RGBA16 layers and the writer gives the same file back.
        l.ptype = d16 ? RGBA16 : RGBA;
        l.shape = d16 ? rowshape::swap16 : rowshape::bgr;
        break;
    default:
        break;
    }
}

// Checks the header against what we read and what the file can hold; shows the refusal
// and returns false, or fills the layout.
bool checkheader(const pngheader& h, bool trns, const std::string& name, int64_t remaining,
                 pnglayout& out) {
    pnglayout l;
    picturefor(h, trns, l);
    if (l.ptype == EMPTY) {
        showmessage("headerchunk.colortype=" + std::to_string(h.colortype) + " (bit depth " +
                    std::to_string(h.depth) + ") is not supported: " + name);
        return false;
    }
    if (h.width < 1 || h.height < 1 || h.width > uint32_t(maxpictureside) ||
        h.height > uint32_t(maxpictureside)) {
        showmessage("Error: " + name + " is " + std::to_string(h.width) + " x " +
                    std::to_string(h.height) + " pixels; pictures of 1 to " +
                    std::to_string(maxpictureside) + " pixels a side can be read.");
        return false;
    }
    l.bpp = h.depth < 8 ? 1 : l.channels * h.depth / 8;
    int first = h.interlace ? 1 : 0, last = h.interlace ? 7 : 0;
    for (int p = first; p <= last; ++p) {
        int64_t w = passcount(int32_t(h.width), passes[p].col, passes[p].colstep);
        int64_t rows = passcount(int32_t(h.height), passes[p].row, passes[p].rowstep);
        if (w == 0 || rows == 0) continue;
        int64_t len = filerowlen(w, h, l.channels);
        l.maxrowlen = std::max(l.maxrowlen, len);
        l.rawbytes += rows * (len + 1);
    }
    if (remaining >= 0 && l.rawbytes > remaining * deflatemaxratio + deflateslack) {
        showmessage("Error: " + name + " is too short to hold a " + std::to_string(h.width) +
                    " x " + std::to_string(h.height) + " picture.");
        return false;
    }
    out = l;
    return true;
}

// Reads through the stream and counts what it took, so the header check knows how many
// bytes are left for the image data.
struct chunkreader {
    tinputfile& f;
    int64_t consumed = 0;

    bool take(void* dest, int32_t n) {
        int32_t got = f.read(dest, n);
        consumed += got;
        return got == n;
    }
    bool pass(uint64_t n) {
        while (n > 0) {
            auto piece = int32_t(std::min<uint64_t>(n, 1u << 30));
            int32_t got = f.skip(piece);
            consumed += got;
            if (got != piece) return false;
            n -= uint64_t(piece);
        }
        return true;
    }
};

// Frees the inflater however the reading ends (a file error may throw out of a read).
struct inflater {
    z_stream zs{};
    bool open = false;
    ~inflater() {
        if (open) inflateEnd(&zs);
    }
};

struct deflater {
    z_stream zs{};
    bool open = false;
    ~deflater() {
        if (open) deflateEnd(&zs);
    }
};

// The Paeth predictor: of left a, up b and upleft c, the one nearest a + b - c, ties going
// to a, then b. Written as two selects through masks rather than branches: on photographs
// the branches cannot be predicted, and the compiler keeps masks as they are.
inline uint8_t paeth(int a, int b, int c) {
    int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    int m = -int(pb < pa); // b is nearer than a
    a = (a & ~m) | (b & m);
    pa = (pa & ~m) | (pb & m);
    m = -int(pc < pa); // c is nearer than both
    return uint8_t((a & ~m) | (c & m));
}

// Paeth unfiltering for pixels of B bytes. Each byte depends on the one just unfiltered to
// its left; that byte and its upleft neighbour are carried in registers from pixel to
// pixel, so the chain does not wait on a store and a reload of the same byte.
template <int B> void unpaeth(uint8_t* r, const uint8_t* up, size_t n) {
    int a[B] = {}, c[B] = {};
    size_t i = 0;
    for (; i + B <= n; i += B)
#pragma GCC unroll 8
        for (int k = 0; k < B; ++k) {
            int b = up[i + k];
            a[k] = uint8_t(r[i + k] + paeth(a[k], b, c[k]));
            r[i + k] = uint8_t(a[k]);
            c[k] = b;
        }
    for (int k = 0; i < n; ++i, ++k) { // a row that ends inside a pixel (cannot happen)
        int b = up[i];
        r[i] = uint8_t(r[i] + paeth(a[k], b, c[k]));
    }
}

void unfilter(uint8_t type, uint8_t* r, const uint8_t* up, size_t n, size_t bpp) {
    switch (type) {
    case 1:
        for (size_t i = bpp; i < n; ++i) r[i] = uint8_t(r[i] + r[i - bpp]);
        break;
    case 2:
        for (size_t i = 0; i < n; ++i) r[i] = uint8_t(r[i] + up[i]);
        break;
    case 3:
        for (size_t i = 0; i < bpp && i < n; ++i) r[i] = uint8_t(r[i] + (up[i] >> 1));
        for (size_t i = bpp; i < n; ++i) r[i] = uint8_t(r[i] + ((r[i - bpp] + up[i]) >> 1));
        break;
    case 4:
        if (bpp == 3)
            HWY_DYNAMIC_DISPATCH(unpaeth3)(r, up, n);
        else if (bpp == 4)
            HWY_DYNAMIC_DISPATCH(unpaeth4)(r, up, n);
        else if (bpp == 6)
            HWY_DYNAMIC_DISPATCH(unpaeth6)(r, up, n);
        else if (bpp == 8)
            HWY_DYNAMIC_DISPATCH(unpaeth8)(r, up, n);
        else if (!withpixelsize(int32_t(bpp), [&](auto size) { unpaeth<size()>(r, up, n); })) {
            for (size_t i = 0; i < bpp && i < n; ++i) r[i] = uint8_t(r[i] + up[i]);
            for (size_t i = bpp; i < n; ++i)
                r[i] = uint8_t(r[i] + paeth(r[i - bpp], up[i], up[i - bpp]));
        }
        break;
    default: // 0, and unknown types, which we take as None rather than refuse the rest
        break;
    }
}

// Paeth-unfilters two rows at once, the second against the first; false where the pixel
// size has no form for it.
bool unpaethpair(uint8_t* r0, uint8_t* r1, const uint8_t* up, size_t n, size_t bpp) {
    if (bpp == 3)
        HWY_DYNAMIC_DISPATCH(unpaethpair3)(r0, r1, up, n);
    else if (bpp == 4)
        HWY_DYNAMIC_DISPATCH(unpaethpair4)(r0, r1, up, n);
    else if (bpp == 6)
        HWY_DYNAMIC_DISPATCH(unpaethpair6)(r0, r1, up, n);
    else if (bpp == 8)
        HWY_DYNAMIC_DISPATCH(unpaethpair8)(r0, r1, up, n);
    else
        return false;
    return true;
}

// Filters a row by Paeth: out = row - predictor, the predictor taken from the unfiltered
// row and the one above it, so every byte can be worked out on its own.
void paethfilter(const uint8_t* cur, const uint8_t* prev, uint8_t* out, size_t n, size_t bpp) {
    for (size_t i = 0; i < bpp && i < n; ++i) out[i] = uint8_t(cur[i] - prev[i]);
    if (n <= bpp) return;
    for (size_t i = bpp + HWY_DYNAMIC_DISPATCH(paethfilterlanes)(cur, prev, out, n, bpp); i < n;
         ++i)
        out[i] = uint8_t(cur[i] - paeth(cur[i - bpp], prev[i], prev[i - bpp]));
}

// Puts one unfiltered file row of n pixels into a picture row at columns col, col + step,
// and so on.
class rowstore {
  public:
    rowstore(const pngheader& h, const pnglayout& l, const uint8_t* colortable,
             const transparency& t)
        : h(h), l(l), colortable(colortable), t(t) {}

    void store(const uint8_t* s, uint8_t* dest, int32_t n, int32_t col, int32_t step) const {
        switch (l.shape) {
        case rowshape::bytes:
            if (step == 1) {
                std::memcpy(dest, s, size_t(n));
            } else {
                for (int32_t x = 0; x < n; ++x) dest[col + int64_t(x) * step] = s[x];
            }
            break;
        case rowshape::bgr:
            if (l.channels == 3)
                storebgr<3>(s, dest, n, col, step);
            else
                storebgr<4>(s, dest, n, col, step);
            break;
        case rowshape::swap16: {
            size_t len = size_t(l.bpp);
            for (int32_t x = 0; x < n; ++x, s += len) {
                uint8_t* d = dest + (col + size_t(x) * step) * len;
                for (size_t i = 0; i < len; i += 2) {
                    d[i] = s[i + 1];
                    d[i + 1] = s[i];
                }
            }
            break;
        }
        case rowshape::packed:
            for (int32_t x = 0; x < n; ++x)
                dest[col + int64_t(x) * step] = uint8_t(sample(s, x, 0) * l.scale);
            break;
        case rowshape::rgba:
            for (int32_t x = 0; x < n; ++x) storergba(s, x, dest + (col + size_t(x) * step) * 4);
            break;
        }
    }

  private:
    template <int C>
    static void storebgr(const uint8_t* s, uint8_t* dest, int32_t n, int32_t col, int32_t step) {
        uint8_t* d = dest + size_t(col) * C;
        if (step == 1) return swaprbpixels(s, d, size_t(n), C);
        const size_t stride = size_t(step) * C;
        for (int32_t x = 0; x < n; ++x, s += C, d += stride) {
            d[0] = s[2];
            d[1] = s[1];
            d[2] = s[0];
            if constexpr (C == 4) d[3] = s[3];
        }
    }

    // Sample c of pixel x at the file's depth.
    unsigned sample(const uint8_t* s, int32_t x, int c) const {
        size_t i = size_t(x) * size_t(l.channels) + size_t(c);
        if (h.depth == 16) return (unsigned(s[2 * i]) << 8) | s[2 * i + 1];
        if (h.depth == 8) return s[i];
        size_t bit = i * h.depth;
        return (s[bit >> 3] >> (8 - h.depth - int(bit & 7))) & ((1u << h.depth) - 1);
    }

    // A sample as the 8-bit value it stands for: the high byte of a 16-bit one, low-depth
    // grey levels spread over 0...255.
    uint8_t level(unsigned v) const {
        if (h.depth == 16) return uint8_t(v >> 8);
        return uint8_t(v * l.scale);
    }

    void storergba(const uint8_t* s, int32_t x, uint8_t* d) const {
        switch (h.colortype) {
        case 3: {
            unsigned i = sample(s, x, 0);
            std::memcpy(d, colortable + 4 * i, 3);
            d[3] = t.alpha[i];
            break;
        }
        case 0: {
            unsigned v = sample(s, x, 0);
            d[0] = d[1] = d[2] = level(v);
            d[3] = v == t.key[0] ? 0 : 255;
            break;
        }
        case 4:
            d[0] = d[1] = d[2] = level(sample(s, x, 0));
            d[3] = level(sample(s, x, 1));
            break;
        default: { // 2
            unsigned r = sample(s, x, 0), g = sample(s, x, 1), b = sample(s, x, 2);
            d[0] = level(b);
            d[1] = level(g);
            d[2] = level(r);
            d[3] = r == t.key[0] && g == t.key[1] && b == t.key[2] ? 0 : 255;
            break;
        }
        }
    }

    const pngheader& h;
    const pnglayout& l;
    const uint8_t* colortable; // 256 entries blue, green, red, 0
    const transparency& t;
};

// Walks the rows of every pass in file order: unfilters each row against the one before
// it and stores it into the picture.
class rowwalker {
  public:
    rowwalker(picturerec& pic, const pngheader& h, const pnglayout& l, const rowstore& out)
        : pic(pic), h(h), l(l), out(out) {
        pass = h.interlace ? 1 : 0;
        lastpass = h.interlace ? 7 : 0;
        startpass();
    }

    bool finished() const { return done; }
    // Bytes of the next row, its filter byte included.
    size_t rowsize() const { return rowlen + 1; }
    // The first row of a pass is unfiltered against zeros.
    bool firstofpass() const { return y == passes[pass].row; }
    // The row to come is the last of its pass, so the one after it has another up row.
    bool lastofpass() const { return y + passes[pass].rowstep >= pic.height; }

    // Unfilters row (a filter byte, then the row) against up (the previous row of the
    // same pass, or zeros) and stores it.
    void process(uint8_t* row, const uint8_t* up) {
        unfilter(row[0], row + 1, up, rowlen, size_t(l.bpp));
        const passrec& p = passes[pass];
        out.store(row + 1, pic.rows[y], passwidth, p.col, p.colstep);
        bytesdone += int64_t(rowlen) + 1;
        y += p.rowstep;
        if (pass == 0)
            progress(y, pic.height);
        else
            progress(bytesdone, l.rawbytes);
        if (y >= pic.height) {
            ++pass;
            startpass();
        }
    }

  private:
    void startpass() {
        while (pass <= lastpass) {
            const passrec& p = passes[pass];
            passwidth = passcount(pic.width, p.col, p.colstep);
            if (passwidth > 0 && passcount(pic.height, p.row, p.rowstep) > 0) break;
            ++pass;
        }
        if (pass > lastpass) {
            done = true;
            return;
        }
        rowlen = size_t(filerowlen(passwidth, h, l.channels));
        y = passes[pass].row;
    }

    picturerec& pic;
    const pngheader& h;
    const pnglayout& l;
    const rowstore& out;
    int pass = 0, lastpass = 0;
    int32_t passwidth = 0;
    int32_t y = 0;
    size_t rowlen = 0;
    int64_t bytesdone = 0;
    bool done = false;
};

// Unfilters rows as the inflater delivers them, straight into a row buffer, so no buffer
// ever holds more than one row and the stream can never write past the picture.
class rowdecoder {
  public:
    rowdecoder(rowwalker& walk, const pnglayout& l)
        : walk(walk), cur(size_t(l.maxrowlen) + 1 + rowslack),
          prev(size_t(l.maxrowlen) + 1 + rowslack), zeros(size_t(l.maxrowlen) + 1 + rowslack) {}

    bool finished() const { return done || walk.finished(); }

    // Feeds compressed bytes; returns false once nothing more is wanted.
    bool feed(z_stream& zs, const uint8_t* data, uint32_t n) {
        zs.next_in = const_cast<Bytef*>(data); // zlib only reads through it
        zs.avail_in = n;
        while (zs.avail_in > 0 && !finished()) {
            size_t want = walk.rowsize();
            zs.next_out = cur.data() + fill;
            zs.avail_out = uInt(want - fill);
            uInt inbefore = zs.avail_in;
            int ret = inflate(&zs, Z_NO_FLUSH);
            size_t got = want - fill - zs.avail_out;
            fill += got;
            if (fill == want) {
                walk.process(cur.data(), walk.firstofpass() ? zeros.data() : prev.data() + 1);
                std::swap(cur, prev); // this row is the next one's previous row
                fill = 0;
            }
            if (ret == Z_STREAM_END || (ret != Z_OK && ret != Z_BUF_ERROR)) done = true;
            if (ret == Z_BUF_ERROR || (got == 0 && zs.avail_in == inbefore)) break;
        }
        return !finished();
    }

  private:
    rowwalker& walk;
    std::vector<uint8_t> cur, prev, zeros; // filter byte, then the row
    size_t fill = 0;
    bool done = false;
};

// The image data chunk by chunk: only IDAT chunks count, other chunks between them are
// passed over, and IEND or the end of the file ends it.
struct idatcursor {
    chunkreader& in;
    uint32_t left;    // bytes of the current chunk not yet read
    bool idat = true; // the current chunk is an IDAT chunk
    bool ended = false;

    // Moves past the current chunk's checksum to the next chunk; false at the end.
    bool next() {
        uint8_t c[8];
        if (!in.pass(4) || !in.take(c, 8) || istype(c + 4, "IEND")) {
            ended = true;
            return false;
        }
        left = be32(c);
        idat = istype(c + 4, "IDAT");
        return true;
    }

    // Up to n bytes of the current chunk; fewer only where the file ends.
    int64_t read(uint8_t* dest, uint32_t n) {
        int64_t done = 0;
        while (n > 0) {
            auto piece = int32_t(std::min<uint32_t>(n, 1u << 30));
            int32_t got = in.f.read(dest + done, piece);
            in.consumed += got;
            done += got;
            left -= uint32_t(got);
            if (got != piece) {
                ended = true;
                break;
            }
            n -= uint32_t(piece);
        }
        return done;
    }
};

// Pictures whose filtered rows take more than this are inflated row by row, so a reader
// never holds a second copy of a giant picture.
constexpr int64_t wholelimit = int64_t(1) << 29;

// Reads the data of all IDAT chunks into packed, until the file ends (data.ended) or the
// data passes what a stream inflating to rawbytes could reasonably hold (then the current
// chunk is left unread). remaining is the file's length behind the header, or -1.
void gatheridat(idatcursor& data, int64_t remaining, int64_t rawbytes,
                std::vector<uint8_t>& packed) {
    const int64_t most = rawbytes + rawbytes / 8 + 65536;
    try {
        if (remaining > 0) packed.reserve(size_t(std::min(remaining, most)));
        do {
            if (!data.idat) {
                if (!data.in.pass(data.left)) data.ended = true;
                data.left = 0;
                continue;
            }
            if (int64_t(packed.size()) + data.left > most) return;
            size_t at = packed.size();
            packed.resize(at + data.left);
            packed.resize(at + size_t(data.read(packed.data() + at, data.left)));
        } while (!data.ended && data.next());
    } catch (const std::bad_alloc&) {
        return; // the rows stream through zlib from what was read so far
    }
}

// Inflates the gathered data in one call and walks its rows; false when libdeflate refuses
// the data (truncated, corrupt, or longer than the picture), so that the zlib stream can
// still give every complete row it holds.
bool inflatewhole(pngscratch::parts& s, rowwalker& walk, const pnglayout& l) {
    if (!s.decompressor) s.decompressor.reset(libdeflate_alloc_decompressor());
    libdeflate_decompressor* d = s.decompressor.get();
    if (!d) return false;
    const std::vector<uint8_t>& packed = s.packed;
    // Left uninitialised: the inflater fills it, and only the bytes it wrote are read.
    uint8_t* const raw = s.raw.take(size_t(l.rawbytes) + rowslack);
    std::vector<uint8_t> zeros;
    try {
        zeros.resize(size_t(l.maxrowlen) + 1 + rowslack);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (!raw) return false;
    size_t out = 0;
    if (libdeflate_zlib_decompress_ex(d, packed.data(), packed.size(), raw, size_t(l.rawbytes),
                                      nullptr, &out) != LIBDEFLATE_SUCCESS)
        return false;
    std::memset(raw + out, 0, size_t(l.rawbytes) + rowslack - out);
    // A stream that ends early gives its complete rows, as it would through zlib.
    const uint8_t* up = zeros.data();
    for (size_t at = 0; !walk.finished() && at + walk.rowsize() <= out;) {
        uint8_t* row = raw + at;
        at += walk.rowsize();
        const uint8_t* rowup = walk.firstofpass() ? zeros.data() : up;
        // Two Paeth rows of one pass are unfiltered together, which takes less time than one
        // after the other, and are then walked as rows without a filter.
        uint8_t* next = raw + at;
        if (row[0] == 4 && !walk.lastofpass() && at + walk.rowsize() <= out && next[0] == 4 &&
            unpaethpair(row + 1, next + 1, rowup, walk.rowsize() - 1, size_t(l.bpp)))
            row[0] = next[0] = 0;
        walk.process(row, rowup);
        up = row + 1;
    }
    return true;
}

// Runs the gathered data and then the rest of the image data through zlib, unfiltering
// rows as they come; false when zlib cannot be started.
bool streamrows(idatcursor& data, const std::vector<uint8_t>& packed, rowwalker& walk,
                const pnglayout& l) {
    inflater z;
    if (inflateInit(&z.zs) != Z_OK) return false;
    z.open = true;
    rowdecoder rows(walk, l);
    for (size_t at = 0; at < packed.size() && !rows.finished(); at += 1u << 30) {
        auto n = uint32_t(std::min<size_t>(packed.size() - at, 1u << 30));
        rows.feed(z.zs, packed.data() + at, n);
    }
    // Anything after the picture is complete, or after the file ends, is not read at all.
    std::vector<uint8_t> input(zbuffersize);
    while (!data.ended && !rows.finished()) {
        while (data.left > 0 && !data.ended && !rows.finished()) {
            uint32_t n = std::min(data.left, zbuffersize);
            if (!data.idat) {
                if (!data.in.pass(n)) data.ended = true;
                data.left -= n;
                continue;
            }
            auto got = uint32_t(data.read(input.data(), n));
            if (got > 0) rows.feed(z.zs, input.data(), got);
        }
        if (data.ended || rows.finished() || !data.next()) break;
    }
    z.open = false;
    if (inflateEnd(&z.zs) == Z_STREAM_ERROR && z.zs.msg)
        showmessage(std::string("InflateEnd Error: ") + z.zs.msg);
    return true;
}

// Fills in the header from an IHDR chunk's data.
pngheader parseheader(const uint8_t* d) {
    pngheader h;
    h.width = be32(d);
    h.height = be32(d + 4);
    h.depth = d[8];
    h.colortype = d[9];
    h.interlace = d[12];
    return h;
}

// The public ancillary chunks of the PNG standard and its registered extensions: passed
// over without a word.
bool isregistered(const uint8_t* t) {
    static constexpr const char* known[] = {
        "bKGD", "cHRM", "cICP", "cLLI", "dSIG", "eXIf", "fRAc", "gAMA", "gIFg", "gIFt",
        "gIFx", "hIST", "iCCP", "iTXt", "mDCV", "oFFs", "pCAL", "pHYs", "sBIT", "sCAL",
        "sPLT", "sRGB", "sTER", "tEXt", "tIME", "tRNS", "zTXt", "acTL", "fcTL", "fdAT"};
    for (const char* k : known)
        if (istype(t, k)) return true;
    return false;
}

// A tRNS chunk of the length its colour type asks for; any other is passed over, as is one
// where the standard allows none (grey or truecolour with an alpha sample).
void readtransparency(const pngheader& h, const uint8_t* d, uint32_t n, transparency& t) {
    // Keys beyond the bit depth are taken by their low bits, as libpng does.
    unsigned mask = h.depth >= 16 ? 0xFFFFu : (1u << h.depth) - 1;
    if (h.colortype == 3) {
        std::memcpy(t.alpha, d, n);
        t.present = true;
    } else if (h.colortype == 0 && n == 2) {
        t.key[0] = uint16_t(((d[0] << 8) | d[1]) & mask);
        t.present = true;
    } else if (h.colortype == 2 && n == 6) {
        for (int c = 0; c < 3; ++c) t.key[c] = uint16_t(((d[2 * c] << 8) | d[2 * c + 1]) & mask);
        t.present = true;
    }
}

bool readsignature(tinputfile& f) {
    uint8_t sig[8];
    return f.read(sig, 8) == 8 && std::memcmp(sig, signature, 8) == 0;
}

} // namespace

void readpng(picturerec& pic, tinputfile& f, const std::string& name) {
    pngscratch scratch;
    readpng(pic, f, name, scratch);
}

void readpng(picturerec& pic, tinputfile& f, const std::string& name, pngscratch& scratch,
             picturepool* pool) {
    freepicture(pic);
    pngscratch::parts& s = scratch.held();
    const scratchtrim trim{s};
    s.packed.clear();
    chunkreader in{f};
    uint8_t sig[8];
    if (!in.take(sig, 8) || std::memcmp(sig, signature, 8) != 0) {
        showmessage(name + " is not a valid PNG file.");
        return;
    }

    pngheader header;
    bool haveheader = false;
    uint8_t colortable[1024] = {}; // held aside until the picture exists
    bool haveplte = false;
    transparency trns;
    std::fill(std::begin(trns.alpha), std::end(trns.alpha), uint8_t(255));
    uint8_t trnsdata[256];
    uint32_t trnslength = 0;
    uint8_t chunk[8];
    uint32_t length = 0;
    const std::string endsearly = "Error: " + name + " ends before its image data.";

    for (;;) {
        if (!in.take(chunk, 8)) {
            showmessage(endsearly);
            return;
        }
        length = be32(chunk);
        const uint8_t* type = chunk + 4;
        if (istype(type, "IHDR") || istype(type, "HEAD")) {
            if (length != 13) {
                showmessage("Error: IHDR chunksize is not 13.");
                return;
            }
            uint8_t d[13];
            if (!in.take(d, 13)) {
                showmessage(endsearly);
                return;
            }
            header = parseheader(d);
            haveheader = true;
            in.pass(4);
        } else if (istype(type, "IDAT")) {
            break;
        } else if (istype(type, "IEND")) {
            showmessage(endsearly);
            return;
        } else if (istype(type, "gAMA")) {
            if (length != 4) {
                showmessage("Error: gAMA chunksize is not 4.");
                return;
            }
            in.pass(8);
        } else if (istype(type, "PLTE")) {
            if (length > 768)
                showmessage("PLTE chunk is > 768-bytes long... it's " + std::to_string(length));
            uint32_t entries = std::min<uint32_t>(length / 3, 256);
            uint8_t rgb[768];
            if (!in.take(rgb, int32_t(entries * 3))) {
                showmessage(endsearly);
                return;
            }
            for (uint32_t i = 0; i < entries; ++i) {
                colortable[4 * i + 0] = rgb[3 * i + 2];
                colortable[4 * i + 1] = rgb[3 * i + 1];
                colortable[4 * i + 2] = rgb[3 * i + 0];
            }
            haveplte = true;
            in.pass(uint64_t(length) - entries * 3 + 4);
        } else if (istype(type, "tRNS")) {
            // What it means depends on the colour type, which a broken file may give only
            // later; the data is kept and read once the header is known.
            trnslength = std::min<uint32_t>(length, sizeof trnsdata);
            if (!in.take(trnsdata, int32_t(trnslength))) {
                showmessage(endsearly);
                return;
            }
            in.pass(uint64_t(length) - trnslength + 4);
        } else if ((type[0] & 0x20) == 0) {
            // A critical chunk we do not know changes what the image data means.
            bool ispublic = (type[1] & 0x20) == 0;
            showmessage(std::string("Unrecognized ") + (ispublic ? "public" : "private") +
                        " chunk: " + typetext(type) + " in " + name + ".");
            return;
        } else {
            // Ancillary chunks may be passed over; the registered ones silently.
            if ((type[1] & 0x20) != 0)
                std::fprintf(stderr, "Unrecognized private chunk: %s\n", typetext(type).c_str());
            else if (!isregistered(type))
                std::fprintf(stderr, "Unrecognized ancillary chunk: %s\n", typetext(type).c_str());
            if (!in.pass(uint64_t(length) + 4)) {
                showmessage(endsearly);
                return;
            }
        }
    }

    if (!haveheader) {
        showmessage("Error: " + name + " has no IHDR chunk before its image data.");
        return;
    }
    if (trnslength > 0) readtransparency(header, trnsdata, trnslength, trns);
    pnglayout layout;
    int64_t total = f.size();
    if (!checkheader(header, trns.present, name, total > 0 ? total - in.consumed : -1, layout))
        return;
    if (pool)
        pool->take(pic, int32_t(header.width), int32_t(header.height), layout.ptype);
    else
        allocpicture(pic, int32_t(header.width), int32_t(header.height), layout.ptype);
    if (isempty(pic)) {
        showmessage("Error: There is not enough memory to read " + name + ".");
        return;
    }

    rowstore store(header, layout, colortable, trns);
    rowwalker walk(pic, header, layout, store);
    idatcursor data{in, length};
    std::vector<uint8_t>& packed = s.packed;
    if (layout.rawbytes <= wholelimit) {
        gatheridat(data, total > 0 ? total - in.consumed : -1, layout.rawbytes, packed);
        if (data.ended && inflatewhole(s, walk, layout)) {
            if (haveplte && pic.ptype == CMAP)
                std::memcpy(pic.palette, colortable, sizeof colortable);
            return;
        }
    }
    if (!streamrows(data, packed, walk, layout)) {
        showmessage("Error: There is not enough memory to read " + name + ".");
        freepicture(pic);
        return;
    }
    if (haveplte && pic.ptype == CMAP) std::memcpy(pic.palette, colortable, sizeof colortable);
}

void unfilterpngrow(uint8_t type, uint8_t* r, const uint8_t* up, size_t n, size_t bpp) {
    unfilter(type, r, up, n, bpp);
}

void unpaethpngrows(uint8_t* r0, uint8_t* r1, const uint8_t* up, size_t n, size_t bpp) {
    if (unpaethpair(r0, r1, up, n, bpp)) return;
    unfilter(4, r0, up, n, bpp);
    unfilter(4, r1, r0, n, bpp);
}

void swappngpixels(const uint8_t* s, uint8_t* d, size_t n, size_t channels) {
    swaprbpixels(s, d, n, channels);
}

bool pngsize(tinputfile& f, int32_t& width, int32_t& height) {
    if (!readsignature(f)) {
        showmessage("This is not a valid PNG file.");
        return false;
    }
    chunkreader in{f};
    uint8_t chunk[8];
    while (in.take(chunk, 8)) {
        uint32_t length = be32(chunk);
        if (istype(chunk + 4, "IHDR") || istype(chunk + 4, "HEAD")) {
            uint8_t d[13];
            if (length != 13 || !in.take(d, 13)) return false;
            pngheader h = parseheader(d);
            if (h.width < 1 || h.height < 1 || h.width > uint32_t(maxpictureside) ||
                h.height > uint32_t(maxpictureside))
                return false;
            width = int32_t(h.width);
            height = int32_t(h.height);
            return true;
        }
        if (!in.pass(uint64_t(length) + 4)) return false;
    }
    return false;
}

namespace {

// How one picture type goes to the file.
struct pngtarget {
    uint8_t colortype;
    uint8_t depth;
    int32_t channels;
};

bool targetfor(uint8_t type, pngtarget& t) {
    switch (type) {
    case GRAY:
        t = {0, 8, 1};
        return true;
    case GRAY16:
        t = {0, 16, 1};
        return true;
    case BW:
        t = {0, 1, 1};
        return true;
    case CMAP:
        t = {3, 8, 1};
        return true;
    case RGB:
    case HI15:
    case HI16:
        t = {2, 8, 3};
        return true;
    case RGB16:
        t = {2, 16, 3};
        return true;
    case RGBA:
        t = {6, 8, 4};
        return true;
    case RGBA16:
        t = {6, 16, 4};
        return true;
    default:
        return false;
    }
}

uint8_t expand5(unsigned v) {
    return uint8_t((v << 3) | (v >> 2));
}
uint8_t expand6(unsigned v) {
    return uint8_t((v << 2) | (v >> 4));
}

// One picture row in the file's byte order, into out. The picture itself is never
// changed, so a write that fails half way leaves it as it was.
void filerow(const picturerec& pic, int32_t y, uint8_t* out, size_t len) {
    const uint8_t* s = pic.rows[y];
    int32_t w = pic.width;
    switch (pic.ptype) {
    case RGB:
        swaprbpixels(s, out, size_t(w), 3);
        break;
    case RGBA:
        swaprbpixels(s, out, size_t(w), 4);
        break;
    case GRAY16:
    case RGB16:
    case RGBA16:
        for (size_t i = 0; i + 1 < len; i += 2) {
            out[i] = s[i + 1];
            out[i + 1] = s[i];
        }
        break;
    case HI15:
    case HI16:
        for (int32_t x = 0; x < w; ++x, s += 2, out += 3) {
            unsigned v = unsigned(s[0] | (s[1] << 8));
            if (pic.ptype == HI15) {
                out[0] = expand5((v >> 10) & 31);
                out[1] = expand5((v >> 5) & 31);
            } else {
                out[0] = expand5((v >> 11) & 31);
                out[1] = expand6((v >> 5) & 63);
            }
            out[2] = expand5(v & 31);
        }
        break;
    default: // GRAY, CMAP, BW: the bytes as they are
        std::memcpy(out, s, len);
        break;
    }
}

class pngwriter {
  public:
    // The buffers of the zlib stream are made only when the picture streams through it.
    explicit pngwriter(toutputfile& f) : f(f) {}

    void chunk(const char* type, const uint8_t* data, uint32_t n) {
        uint8_t head[8];
        putbe32(head, n);
        std::memcpy(head + 4, type, 4);
        uint32_t crc = libdeflate_crc32(0, head + 4, 4);
        if (n) crc = libdeflate_crc32(crc, data, n);
        f.write(head, 8);
        if (n) f.write(data, int32_t(n));
        uint8_t tail[4];
        putbe32(tail, crc);
        f.write(tail, 4);
    }

    void add(const uint8_t* data, size_t n) {
        while (n > 0) {
            size_t room = std::min<size_t>(n, zbuffersize - inlen);
            std::memcpy(input.data() + inlen, data, room);
            inlen += uint32_t(room);
            data += room;
            n -= room;
            if (inlen == zbuffersize) run(Z_NO_FLUSH);
        }
    }

    // Runs the waiting input through deflate; with Z_FINISH until the stream ends. A
    // full output buffer becomes one IDAT chunk.
    void run(int flush) {
        z.zs.next_in = input.data();
        z.zs.avail_in = inlen;
        for (;;) {
            z.zs.next_out = output.data() + outlen;
            z.zs.avail_out = zbuffersize - outlen;
            int ret = deflate(&z.zs, flush);
            outlen = zbuffersize - z.zs.avail_out;
            if (outlen == zbuffersize) {
                chunk("IDAT", output.data(), outlen);
                outlen = 0;
            }
            if (ret != Z_OK && ret != Z_STREAM_END) {
                showmessage((flush == Z_FINISH ? " deflate (2) return = " : " deflate return = ") +
                            std::to_string(ret));
                break;
            }
            if (flush == Z_FINISH ? ret == Z_STREAM_END : z.zs.avail_in == 0) break;
        }
        inlen = 0;
    }

    void flushlast() {
        if (outlen) chunk("IDAT", output.data(), outlen);
        outlen = 0;
    }

    toutputfile& f;
    deflater z;
    std::vector<uint8_t> input, output;
    uint32_t inlen = 0, outlen = 0;
};

} // namespace

namespace {

// Filters picture rows one after the other: each call gives the filter-type byte and the
// filtered row, predicted from the row before it (zeros above the first).
class rowfilter {
  public:
    rowfilter(const picturerec& pic, const pngtarget& t)
        : pic(pic), len(size_t(filerowlen(pic.width, pngheader{0, 0, t.depth, 0, 0}, t.channels))),
          bpp(t.depth < 8 ? 1 : size_t(t.channels * t.depth / 8)),
          filter(pic.ptype == CMAP ? 0 : 4), cur(len), prev(len, 0) {}

    size_t rowsize() const { return len + 1; }

    void next(int32_t y, uint8_t* out) {
        filerow(pic, y, cur.data(), len);
        out[0] = filter;
        uint8_t* o = out + 1;
        if (filter == 0)
            std::memcpy(o, cur.data(), len);
        else
            paethfilter(cur.data(), prev.data(), o, len, bpp);
        std::swap(cur, prev);
    }

  private:
    const picturerec& pic;
    size_t len, bpp;
    uint8_t filter;
    std::vector<uint8_t> cur, prev;
};

// The whole filtered picture compressed in one call; false, with nothing written, when
// the memory for it cannot be had, so the caller streams through zlib instead.
bool writewhole(pngwriter& w, const picturerec& pic, rowfilter& rows, pngscratch::parts& s) {
    const size_t stride = rows.rowsize();
    if (int64_t(stride) * pic.height > wholelimit) return false;
    if (!s.compressor) s.compressor.reset(libdeflate_alloc_compressor(6));
    libdeflate_compressor* c = s.compressor.get();
    if (!c) return false;
    // Left uninitialised: the rows fill every byte of raw, and only the bytes the compressor
    // wrote are read from packed.
    const size_t rawsize = stride * size_t(pic.height);
    const size_t bound = libdeflate_zlib_compress_bound(c, rawsize);
    uint8_t* const raw = s.raw.take(rawsize);
    uint8_t* const packed = raw ? s.deflated.take(bound) : nullptr;
    if (!packed) return false;
    for (int32_t y = 0; y < pic.height; ++y) {
        rows.next(y, raw + size_t(y) * stride);
        progress(y, pic.height);
    }
    size_t n = libdeflate_zlib_compress(c, raw, rawsize, packed, bound);
    if (n == 0) return false; // cannot happen within the bound; the rows are filtered anew
    for (size_t at = 0; at < n; at += zbuffersize)
        w.chunk("IDAT", packed + at, uint32_t(std::min<size_t>(zbuffersize, n - at)));
    return true;
}

} // namespace

void writepng(toutputfile& f, const std::string& name, picturerec& pic) {
    pngscratch scratch;
    writepng(f, name, pic, scratch);
}

void writepng(toutputfile& f, const std::string& name, picturerec& pic, pngscratch& scratch) {
    const scratchtrim trim{scratch.held()};
    pngtarget t{};
    if (isempty(pic) || !targetfor(pic.ptype, t)) {
        showmessage("Error: There is no picture to write to " + name + ".");
        return;
    }
    progressbegin("Writing " + name);
    pngwriter w(f);
    f.write(signature, 8);
    uint8_t ihdr[13];
    putbe32(ihdr, uint32_t(pic.width));
    putbe32(ihdr + 4, uint32_t(pic.height));
    ihdr[8] = t.depth;
    ihdr[9] = t.colortype;
    ihdr[10] = ihdr[11] = ihdr[12] = 0;
    w.chunk("IHDR", ihdr, 13);
    if (pic.ptype == CMAP) {
        uint8_t plte[768];
        for (int i = 0; i < 256; ++i) {
            plte[3 * i + 0] = pic.palette[4 * i + 2];
            plte[3 * i + 1] = pic.palette[4 * i + 1];
            plte[3 * i + 2] = pic.palette[4 * i + 0];
        }
        w.chunk("PLTE", plte, 768);
    }

    rowfilter whole(pic, t);
    if (!writewhole(w, pic, whole, scratch.held())) {
        // Streaming through zlib needs no more memory than a few rows.
        int ret = deflateInit(&w.z.zs, Z_DEFAULT_COMPRESSION);
        if (ret != Z_OK) {
            showmessage(" deflate init return = " + std::to_string(ret));
            progressend();
            return;
        }
        w.z.open = true;
        w.input.resize(zbuffersize);
        w.output.resize(zbuffersize);
        rowfilter rows(pic, t);
        std::vector<uint8_t> out(rows.rowsize());
        for (int32_t y = 0; y < pic.height; ++y) {
            rows.next(y, out.data());
            w.add(out.data(), out.size());
            progress(y, pic.height);
        }
        w.run(Z_FINISH);
        w.flushlast();
        w.z.open = false;
        ret = deflateEnd(&w.z.zs);
        if (ret != Z_OK) showmessage(" deflateend return=" + std::to_string(ret));
    }
    w.chunk("IEND", nullptr, 0);
    progressend();
}

} // namespace orx

#endif // HWY_ONCE
