// The in-memory picture: sizes, a type code, a top-down row table and one zero-filled
// block that starts with a 40-byte bitmap information header and the colour table, followed
// by the pixel rows stored bottom row first. All pixel access goes through `rows`.
#pragma once

#include <cstdint>
#include <type_traits>

namespace orx {

enum picturetype : uint8_t {
    BW = 0,
    CMAP = 1,
    GRAY = 2,
    HI15 = 3,
    HI16 = 4,
    RGB = 5,    // bytes blue, green, red
    RGBA = 6,   // bytes blue, green, red, alpha (255 opaque)
    RGB16 = 7,  // 16-bit red, green, blue, each low byte first
    RGBA16 = 8, // 16-bit red, green, blue, alpha
    GRAY16 = 9, // 16-bit unsigned, low byte first
    EMPTY = 10,
};

// Largest side we allocate; anything beyond is refused before memory is asked for.
// (Rows are also counted in 16 bits, so the height may not pass 65535 anyway.)
constexpr int32_t maxpictureside = 32768;

struct picturerec {
    int32_t width = 0;
    int32_t height = 0;
    int32_t bytesperpixel = 0;
    int32_t rowbytes = 0;
    int32_t padbytes = 0;
    int64_t blocksize = 0; // 64 bits: a 32768 x 32768 RGBA block passes 2 GiB
    uint8_t allocated = 0;
    uint8_t ptype = EMPTY;
    uint8_t** rows = nullptr; // rows[0] is the top row
    uint8_t* hdib = nullptr;  // the block
    uint8_t* header = nullptr;
    int32_t headersize = 0;
    uint8_t* pixels = nullptr; // the bottom row
    uint8_t* palette = nullptr;
};

// Bytes per pixel of a type (0 for BW and EMPTY).
int32_t typebytesperpixel(uint8_t type);
// Bytes in front of the pixel rows for a type.
int32_t typeheadersize(uint8_t type);
// Entries of the colour table a type carries (256, 2 or 0).
int typepaletteentries(uint8_t type);
// Bytes of one row's pixels, without padding.
int32_t usedrowbytes(const picturerec& p);

// Calls f(std::integral_constant<int, N>{}) for a whole-byte pixel size N (1, 2, 3, 4, 6
// or 8), so loops over pixels can be compiled for each size; false, without calling f, for
// BW and anything else.
template <class F> bool withpixelsize(int32_t bytesperpixel, F&& f) {
    switch (bytesperpixel) {
    case 1:
        f(std::integral_constant<int, 1>{});
        return true;
    case 2:
        f(std::integral_constant<int, 2>{});
        return true;
    case 3:
        f(std::integral_constant<int, 3>{});
        return true;
    case 4:
        f(std::integral_constant<int, 4>{});
        return true;
    case 6:
        f(std::integral_constant<int, 6>{});
        return true;
    case 8:
        f(std::integral_constant<int, 8>{});
        return true;
    default:
        return false;
    }
}

inline bool isempty(const picturerec& p) {
    return p.ptype == EMPTY || p.rows == nullptr || !p.allocated;
}

void resetpicture(picturerec& p);
// Leaves the record EMPTY (after a message) when the size is out of range or the block
// cannot be had.
void allocpicture(picturerec& p, int32_t width, int32_t height, uint8_t type);
// The two halves of allocpicture, for whoever keeps blocks to reuse: layoutpicture fills in
// the sizes (false, after the same message, when they are out of range), placepicture
// takes a zero-filled block of at least `blocksize` bytes and a table of `height` rows,
// both from malloc, and writes the header and colour table.
bool layoutpicture(picturerec& p, int32_t width, int32_t height, uint8_t type);
void placepicture(picturerec& p, uint8_t* block, uint8_t** rows);
void freepicture(picturerec& p);
void clearpicture(picturerec& p);
// Zeroes the pixels of a whole-byte picture outside columns x0 ... x1 - 1 of rows
// y0 ... y1 - 1, for a caller that writes that rectangle itself; an empty rectangle clears
// every pixel. The row padding is left alone.
void clearoutside(picturerec& p, int64_t x0, int64_t y0, int64_t x1, int64_t y1);
void movepicture(picturerec& dest, picturerec& source);
void copypicture(picturerec& dest, const picturerec& source);
// Inclusive rectangle; the part outside the picture is cut away first, and an empty
// remainder leaves the picture EMPTY.
void croppicture(picturerec& p, int32_t left, int32_t top, int32_t right, int32_t bottom);
void swapredblue(picturerec& p);

// GRAY16, RGB16 and RGBA16 to GRAY, RGB and RGBA through the high byte of each sample;
// other types are left alone.
void tohighbytes(picturerec& p);
void totruecolor(picturerec& p);
void toalpha(picturerec& p);
void tohicolor15(picturerec& p);
void tohicolor16(picturerec& p);
void tograyscale(picturerec& p);

// The grey level of a colour by integer luma, (299 red + 587 green + 114 blue + 500) / 1000:
// white stays 255 and a grey colour keeps its level.
uint8_t luma(uint32_t red, uint32_t green, uint32_t blue);
uint16_t luma16(uint32_t red, uint32_t green, uint32_t blue);
// The types convertpixels writes: BW, GRAY, RGB, RGBA, GRAY16, RGB16 and RGBA16.
bool convertibleto(uint8_t type);
// Writes the pixels of source, of any type, into dest, a picture of the same size of a type
// convertibleto accepts: grey by luma, black and white by a luma of 128 or more, alpha opaque
// where source has none, 8-bit samples widened to v * 257 and 16-bit ones narrowed to their
// high byte (a 16-bit source keeps every bit in a 16-bit dest). Every pixel byte is written,
// so dest may come unfilled from a pool. False, with dest untouched, for anything else.
bool convertpixels(const picturerec& source, picturerec& dest);
// convertpixels in place: the picture becomes one of that type (unchanged when it already
// is one, or when the type is not one convertpixels writes).
void topicturetype(picturerec& p, uint8_t type);

} // namespace orx
