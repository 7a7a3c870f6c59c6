// The format registry: one row per picture format the program reads or writes. The reader
// dispatch, the size probes, the build driver, the command line, the options file and the
// options dialog all take a format's names, codes and functions from its row.
//
// A row holds data and the functions of this floor only. The FLIC and AVI rows name their
// reader kind `animation`: those readers keep files open across frames in the build's
// readers (src/anim, beside this floor), so the composition binds them. The writers take
// the build's per-format settings, so the build driver binds them; a row says what kind
// of writer it has and how its files are named.
#pragma once

#include "formats/bil.h"
#include "formats/dem.h"
#include "formats/jpeg.h"
#include "formats/pcx.h"
#include "formats/png.h"
#include "formats/tga.h"
#include "image/picture.h"
#include "image/stream.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace orx {

// How the frames of an output format reach the disk.
enum class writerkind : uint8_t {
    none,      // a code the /F switch can set: every frame is composed, nothing written
    perframe,  // one numbered file per frame
    animation, // one file holding every frame
};

// How a picture of an input kind is read.
enum class readerkind : uint8_t {
    openonly,  // no reader: the file is only opened, so a vanished file is still reported
    stream,    // `read` on the opened file
    withpath,  // `readwithpath`, which also finds side files next to the picture
    animation, // a frame of a multi-frame file, through the build's open readers
};

using streamreaderfn = void (*)(picturerec& pic, tinputfile& f, const std::string& name);
using pathreaderfn = void (*)(picturerec& pic, tinputfile& f, const std::string& name,
                              const std::string& path);
using sizeprobefn = bool (*)(tinputfile& f, int32_t& width, int32_t& height);
using outputfilenamefn = std::string (*)(const std::string& basename);

// A set of picture types, one bit per type code.
constexpr uint16_t colourset(std::initializer_list<picturetype> types) {
    uint16_t set = 0;
    for (picturetype t : types) set = static_cast<uint16_t>(set | 1u << t);
    return set;
}

struct formatrow {
    // ---- Reading
    // The picture kind of the row's extensions; -1: they have none of their own and are
    // read as `defaultkind`.
    int16_t kind = -1;
    // Upper case, with the dot; a trailing '*' stands for any rest. A file found by a
    // pattern is taken only when some row names its extension.
    std::array<std::string_view, 3> extensions{};
    readerkind reader = readerkind::openonly;
    streamreaderfn read = nullptr;
    pathreaderfn readwithpath = nullptr;
    // The size from the header alone; null: no size is read for the automatic size.
    sizeprobefn probe = nullptr;

    // ---- Writing
    int16_t code = -1;            // the `outputformat` value; -1: not an output format
    std::string_view fswitch{};   // what follows "/F" in the script switch that selects it
    std::string_view keyword{};   // /OutputFormat word as saved (loads compare upper case); the
                                  // command line names an animation by it
    std::string_view label{};     // the dialog's item
    std::string_view described{}; // the options box shows it followed by " format"
    writerkind writer = writerkind::none;
    // Of the files written. Empty for an animation whose writer picks it from its first
    // picture.
    std::string_view extension{};
    // The file the writer makes of a base name; null: the base name plus `extension`.
    outputfilenamefn filename = nullptr;
    bool announced = false;        // each file gets the status line "  Writing <file>..." first
    uint16_t colours = 0;          // the colour types the dialog offers
    uint8_t fallback = RGB;        // what the dialog selects instead of a type it does not offer
    std::string_view optionstab{}; // title of the dialog's tab of its own options
};

// Extensions no row names, ".TGA" among them, are read as TGA pictures.
constexpr int16_t defaultkind = 0;

// The dialog lists the formats with a writer in this order.
inline constexpr formatrow formatregistry[] = {
    {.kind = 6,
     .extensions = {".FL*"},
     .reader = readerkind::animation,
     .code = 2,
     .fswitch = "F",
     .keyword = "FLIC",
     .label = "Flic",
     .described = "Flic",
     .writer = writerkind::animation,
     .colours = colourset({BW, CMAP, GRAY, HI15, HI16, RGB, RGBA}),
     .fallback = CMAP,
     .optionstab = "Flic options"},
    {.kind = 7,
     .extensions = {".AVI"},
     .reader = readerkind::animation,
     .code = 3,
     .fswitch = "A",
     .keyword = "AVI",
     .label = "AVI",
     .described = "AVI",
     .writer = writerkind::animation,
     .extension = ".avi",
     .colours = colourset({RGB}),
     .optionstab = "AVI options"},
    {.kind = 1,
     .extensions = {".PNG"},
     .reader = readerkind::stream,
     .read = readpng,
     .probe = pngsize,
     .code = 7,
     .fswitch = "PNG",
     .keyword = "PNG",
     .label = "PNG",
     .described = "PNG",
     .writer = writerkind::perframe,
     .extension = ".png",
     .colours = colourset({BW, CMAP, GRAY, GRAY16, RGB, RGBA, RGB16, RGBA16}),
     .optionstab = "PNG options"},
    {.kind = 2,
     .extensions = {".JPG"},
     .reader = readerkind::stream,
     .read = readjpeg,
     .probe = jpegsize,
     .code = 8,
     .fswitch = "J",
     .keyword = "JPG",
     .label = "JPG",
     .described = "JPEG",
     .writer = writerkind::perframe,
     .extension = ".jpg",
     .announced = true,
     .colours = colourset({RGB}),
     .optionstab = "JPG options"},
    {.kind = 0,
     .extensions = {".TGA"},
     .reader = readerkind::stream,
     .read = readtga,
     .probe = tgasize,
     .code = 6,
     .fswitch = "T",
     .keyword = "TGA",
     .label = "TGA",
     .described = "TGA",
     .writer = writerkind::perframe,
     .extension = ".TGA",
     .filename = tgafilename,
     .colours = colourset({CMAP, GRAY, HI15, RGB, RGBA}),
     .optionstab = "TGA options"},
    {.kind = 3,
     .extensions = {".PCX"},
     .reader = readerkind::stream,
     .read = readpcx,
     .probe = pcxsize,
     .code = 5,
     .fswitch = "P",
     .keyword = "PCX",
     .label = "PCX",
     .described = "PCX",
     .writer = writerkind::perframe,
     .extension = ".PCX",
     .filename = pcxfilename,
     .colours = colourset({BW, CMAP, GRAY, RGB, RGBA}),
     .fallback = CMAP},
    // Animations for browsers and players, written only. Their /F letters are ones the
    // switch left free.
    {.code = 15,
     .fswitch = "G",
     .keyword = "GIF",
     .label = "GIF",
     .described = "GIF",
     .writer = writerkind::animation,
     .extension = ".gif",
     .colours = colourset({CMAP, GRAY}),
     .fallback = CMAP,
     .optionstab = "GIF options"},
    {.code = 16,
     .fswitch = "N",
     .keyword = "APNG",
     .label = "APNG",
     .described = "Animated PNG",
     .writer = writerkind::animation,
     .extension = ".png",
     .colours = colourset({CMAP, GRAY, RGB, RGBA}),
     .optionstab = "APNG options"},
    {.code = 17,
     .fswitch = "W",
     .keyword = "WEBP",
     .label = "WebP",
     .described = "Animated WebP",
     .writer = writerkind::animation,
     .extension = ".webp",
     .colours = colourset({RGB, RGBA}),
     .optionstab = "WebP options"},
    {.code = 18,
     .fswitch = "H",
     .keyword = "MP4",
     .label = "MP4",
     .described = "MP4 (H.264)",
     .writer = writerkind::animation,
     .extension = ".mp4",
     .colours = colourset({RGB}),
     .optionstab = "MP4 options"},
    {.code = 19,
     .fswitch = "WEBM",
     .keyword = "WEBM",
     .label = "WebM",
     .described = "WebM (VP9)",
     .writer = writerkind::animation,
     .extension = ".webm",
     .colours = colourset({RGB}),
     .optionstab = "WebM options"},
    // Read only.
    {.kind = 11,
     .extensions = {".DEM"},
     .reader = readerkind::stream,
     .read = readdem,
     .probe = demsize},
    {.kind = 12, .extensions = {".BIL"}, .reader = readerkind::withpath, .readwithpath = readbil},
    // Listed and counted, without a reader.
    {.kind = 4, .extensions = {".DIB"}},
    {.kind = 5, .extensions = {".BMP"}},
    {.kind = 8, .extensions = {".RAW"}},
    {.kind = 9, .extensions = {".VAN"}},
    {.kind = 10, .extensions = {".30S"}},
    {.kind = 16, .extensions = {".TIF"}},
    {.kind = 17, .extensions = {".PPM"}},
    {.kind = 18, .extensions = {".RLE"}},
    {.kind = 19, .extensions = {".IMG"}},
    {.kind = 20, .extensions = {".ANI"}},
    {.kind = 21, .extensions = {".TXT", ".SIG"}},
    {.kind = 22, .extensions = {".XRY"}},
    {.extensions = {".LBM", ".IFF", ".ILB"}},
    // Codes the /F switch sets that have no writer.
    {.code = 0, .fswitch = "C"},
    {.code = 1, .fswitch = "M"},
    {.code = 4, .fswitch = "V"},
    {.code = 9, .fswitch = "D"},
    {.code = 10, .fswitch = "B"},
    {.code = 11, .fswitch = "R"},
    {.code = 12, .fswitch = "PGM"},
    {.code = 14, .fswitch = "I"},
};

constexpr bool haswriter(const formatrow& f) {
    return f.writer != writerkind::none;
}

// The formats with a writer, in registry order: the dialog's list.
constexpr size_t writtenformats = [] {
    size_t n = 0;
    for (const formatrow& f : formatregistry) n += haswriter(f);
    return n;
}();

constexpr std::array<uint8_t, writtenformats> writtenformatcodes() {
    std::array<uint8_t, writtenformats> codes{};
    size_t i = 0;
    for (const formatrow& f : formatregistry)
        if (haswriter(f)) codes[i++] = static_cast<uint8_t>(f.code);
    return codes;
}

// The row of an `outputformat` code; null when the code names none.
const formatrow* formatofcode(int code);
// The row whose extensions name ext (upper case, with the dot); null when none does.
const formatrow* formatofextension(std::string_view ext);
// The picture kind of an extension (upper case, with the dot).
int16_t kindofextension(std::string_view ext);
// The row whose reader reads a picture kind; null when none does.
const formatrow* formatofkind(int kind);
// The code of the /F switch whose text after "/F" is rest (upper case); -1 when none.
int formatofswitch(std::string_view rest);
// The code of an /OutputFormat word (upper case); -1 when none.
int formatofkeyword(std::string_view word);

// The output file of base name for a format, as its writer names it; the base name itself
// for a format whose writer picks the extension or that has no writer.
std::string formatfilename(const formatrow& f, const std::string& basename);

} // namespace orx
