// The FLIC writer: the first frame whole, every later frame as the difference to the one
// before (or whole again when that is not smaller), palette chunks when the colour table
// changes, the ring frame back to the first picture and, last, the file header.
//
// File layout (little-endian; sizes include their own header):
//   file header, 128 bytes:
//     0  u32 file size          4  u16 magic: 0xAF11 classic, 0xAF12 any size, 0xAF44 the
//                                   1-, 15-, 16- and 24-bit variants
//     6  u16 frames, not counting the ring frame
//     8  u16 width             10  u16 height        12  u16 depth: 1, 8, 15, 16, 24, 32
//    14  u16 flags (0)         16  u32 speed: 1/70 s for 0xAF11, else milliseconds
//    20  60 bytes 0            80  u32 first frame offset (0 in classic files)
//    84  u32 second frame offset (0 in classic files)          88  40 bytes 0
//   frame, 16 bytes then its chunks:
//     0  u32 size               4  u16 magic 0xF1FA   6  u16 chunks   8  8 bytes 0
//   chunk, 6 bytes then its data:
//     0  u32 size               4  u16 type
//   types written: 4 palette 0-255, 11 palette 0-63 (one packet: skip 0, count 0 = 256,
//   768 bytes red, green, blue); 7 word delta, 27 pixel delta (a 16-bit line count, then
//   the lines); 12 line delta; 15 byte run; 25 pixel run; 16 copy; 26 pixel copy.
#include "anim/flicwrite.h"

#include "anim/flicformat.h"

#include "anim/flicencode.h"
#include "image/bytes.h"
#include "image/host.h"
#include "image/names.h"
#include "image/status.h"
#include "image/stream.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

namespace orx {

namespace {

constexpr int32_t palettechunkbytes = 778;

// The header counts frames and bytes in 16 and 32 bits.
constexpr int32_t mostframes = 65535;
constexpr int64_t mostbytes = 0xFFFFFFFFLL;

} // namespace

struct wflicrecord : flicencoder {
    uint8_t flcforced = 0;
    int64_t fullsize = 0; // a raw frame: the threshold of every choice of chunk
    int32_t depth = 0;
    std::unique_ptr<toutputfilestream> filestream;
    picturerec previous; // the frame written last
    picturerec first;    // for the ring frame
    std::string filename;
    uint32_t secondframe = 0;
    int32_t framecount = 0;
    uint16_t speed = 0;
    std::array<uint8_t, 768> palette256{};
    std::array<uint8_t, 768> palette64{};
    uint8_t palettechanged = 0;

    uint8_t ptype = EMPTY; // the first picture's type; every frame is written as one
    bool classic = false;
    int64_t filesize = 0;
    bool failed = false;        // a write went wrong: the file is dropped, not finished
    bool mismatchshown = false; // messages said once per file
    bool fullshown = false;

    wflicrecord() = default;
    wflicrecord(const wflicrecord&) = delete;
    wflicrecord& operator=(const wflicrecord&) = delete;
    ~wflicrecord() {
        freepicture(previous);
        freepicture(first);
    }
};

namespace {

void settable(wflicrecord& w, const picturerec& pic) {
    for (int i = 0; i < 256; ++i) {
        const uint8_t* e = pic.palette + 4 * i;
        w.palette256[3 * i] = e[2];
        w.palette256[3 * i + 1] = e[1];
        w.palette256[3 * i + 2] = e[0];
    }
}

void setgreyramp(wflicrecord& w) {
    for (int i = 0; i < 256; ++i) std::memset(w.palette256.data() + 3 * i, i, 3);
}

void refresh64(wflicrecord& w) {
    for (size_t i = 0; i < w.palette256.size(); ++i)
        w.palette64[i] = static_cast<uint8_t>(w.palette256[i] >> 2);
}

bool tableschanged(const picturerec& a, const picturerec& b) {
    if (!a.palette || !b.palette) return false;
    for (int i = 0; i < 256; ++i)
        if (std::memcmp(a.palette + 4 * i, b.palette + 4 * i, 3) != 0) return true;
    return false;
}

bool samepixels(const picturerec& a, const picturerec& b) {
    const auto bytes = static_cast<size_t>(usedrowbytes(a));
    for (int32_t y = 0; y < a.height; ++y)
        if (std::memcmp(a.rows[y], b.rows[y], bytes) != 0) return false;
    return true;
}

// The raw rows, top row first, width x pixelbytes bytes each.
void copyrows(wflicrecord& w, const picturerec& pic) {
    w.chunkbuffer.clear();
    const auto bytes = static_cast<size_t>(w.width) * static_cast<size_t>(w.pixelbytes);
    for (int32_t y = 0; y < pic.height; ++y)
        w.chunkbuffer.insert(w.chunkbuffer.end(), pic.rows[y], pic.rows[y] + bytes);
}

void encoderun(wflicrecord& w, const picturerec& pic) {
    if (w.pixelbytes == 1)
        encodebyterun(w, pic);
    else
        encodepixelrun(w, pic);
}

// A whole frame into chunkbuffer: the byte or pixel run when it is smaller than a raw
// frame, else the raw rows. A BW frame is always a byte run: its raw rows would need
// width bytes each for what ceil(width/8) bytes hold, and readers copy no BW rows.
uint16_t encodewhole(wflicrecord& w, const picturerec& pic, uint16_t copytype) {
    w.chunkbuffer.clear();
    encoderun(w, pic);
    if (static_cast<int64_t>(w.chunkbuffer.size()) < w.fullsize || w.ptype == BW)
        return w.pixelbytes == 1 ? chunkbyterun : chunkpixelrun;
    copyrows(w, pic);
    return copytype;
}

void writebytes(wflicrecord& w, const void* data, size_t bytes) {
    const auto* p = static_cast<const uint8_t*>(data);
    try {
        while (bytes > 0) {
            const auto n = static_cast<int32_t>(std::min<size_t>(bytes, 1u << 30));
            w.filestream->write(p, n);
            p += n;
            bytes -= static_cast<size_t>(n);
        }
    } catch (...) {
        w.failed = true;
        throw;
    }
}

int64_t framebytes(const wflicrecord& w, bool palette, uint16_t type) {
    int64_t size = frameheaderbytes + (palette ? palettechunkbytes : 0);
    if (type != 0) {
        size += chunkheaderbytes + static_cast<int64_t>(w.chunkbuffer.size());
        if (type == chunkworddelta || type == chunkpixeldelta) size += 2;
    }
    return size;
}

// One frame: its header, the palette chunk when asked for, then the data chunk of the given
// type with chunkbuffer's bytes (none for type 0).
void writeframe(wflicrecord& w, bool palette, uint16_t type) {
    const int64_t size = framebytes(w, palette, type);
    std::array<uint8_t, frameheaderbytes + palettechunkbytes + chunkheaderbytes + 2> head{};
    uint8_t* p = head.data();
    putle32(p, static_cast<uint32_t>(size));
    putle16(p + 4, framemagic);
    putle16(p + 6, (palette ? 1 : 0) + (type != 0 ? 1 : 0));
    p += frameheaderbytes;
    if (palette) {
        putle32(p, palettechunkbytes);
        putle16(p + 4, w.classic ? chunkpalette64 : chunkpalette256);
        putle16(p + 6, 1);
        p[8] = 0; // skip
        p[9] = 0; // 256 entries
        std::memcpy(p + 10, (w.classic ? w.palette64 : w.palette256).data(), 768);
        p += palettechunkbytes;
    }
    if (type != 0) {
        const bool lines = type == chunkworddelta || type == chunkpixeldelta;
        putle32(p, static_cast<uint32_t>(chunkheaderbytes + (lines ? 2 : 0) +
                                         static_cast<int64_t>(w.chunkbuffer.size())));
        putle16(p + 4, type);
        p += chunkheaderbytes;
        if (lines) {
            putle16(p, static_cast<uint32_t>(w.linecount));
            p += 2;
        }
    }
    writebytes(w, head.data(), static_cast<size_t>(p - head.data()));
    if (type != 0) writebytes(w, w.chunkbuffer.data(), w.chunkbuffer.size());
    w.filesize += size;
}

// The largest frame the writer can make, with palette and headers: room kept for the ring
// frame so that the counts of the header still hold once it is written.
int64_t largestframe(const wflicrecord& w) {
    return frameheaderbytes + palettechunkbytes + chunkheaderbytes + 2 + w.fullsize;
}

// The file as messages name it: as the system has it, "/" between its folders.
std::string shownname(const wflicrecord& w) {
    return resolvepath(w.filename);
}

const char* typename16(uint8_t t) {
    switch (t) {
    case RGB16:
        return "RGB16";
    case RGBA16:
        return "RGBA16";
    default:
        return "GRAY16";
    }
}

// The picture as the file's type: the same picture, a converted copy in scratch, or nullptr
// when it cannot be made one (another size, an empty picture, no conversion).
const picturerec* fitted(const wflicrecord& w, const picturerec& pic, picturerec& scratch) {
    if (isempty(pic) || pic.width != w.width || pic.height != w.height) return nullptr;
    if (pic.ptype == w.ptype) return &pic;
    const bool eightbit = pic.ptype == CMAP || pic.ptype == GRAY;
    if (w.ptype == CMAP || w.ptype == GRAY) return eightbit ? &pic : nullptr;
    if (w.ptype == BW || pic.ptype == BW || pic.ptype == RGBA16 || pic.ptype == GRAY16)
        return nullptr;
    copypicture(scratch, pic);
    switch (w.ptype) {
    case RGB:
        totruecolor(scratch);
        break;
    case RGBA:
        totruecolor(scratch);
        if (scratch.ptype == RGB) toalpha(scratch);
        break;
    case HI15:
        tohicolor15(scratch);
        break;
    case HI16:
        tohicolor16(scratch);
        break;
    default:
        break;
    }
    return !isempty(scratch) && scratch.ptype == w.ptype ? &scratch : nullptr;
}

// The difference from previous into chunkbuffer, with its chunk type; false when the frame
// must be stored whole instead. Sets palettechanged when the colour table changed.
bool encodedifference(wflicrecord& w, const picturerec& pic, uint16_t& type) {
    switch (w.ptype) {
    case BW:
        type = chunklinedelta;
        return encodelinedelta(w, w.previous, pic);
    case CMAP:
    case GRAY: {
        if (tableschanged(pic, w.previous)) {
            w.palettechanged = 1;
            settable(w, pic);
            refresh64(w);
        }
        bool bytes = w.classic;
        // A word delta cannot carry the odd last byte of a row: a frame that changes it is
        // written as a line delta, which any 8-bit file may hold.
        if (!bytes && w.width % 2 != 0) {
            const int32_t last = w.width - 1;
            for (int32_t y = 0; y < w.height && !bytes; ++y)
                bytes = pic.rows[y][last] != w.previous.rows[y][last];
        }
        if (bytes) {
            type = chunklinedelta;
            return encodelinedelta(w, w.previous, pic);
        }
        type = chunkworddelta;
        encodeworddelta(w, w.previous, pic);
        return true;
    }
    case HI15:
    case HI16:
    case RGB:
        type = chunkpixeldelta;
        encodepixeldelta(w, w.previous, pic);
        return true;
    default:
        // No delta for 4-byte pixels: a changed frame is stored whole, an unchanged one
        // as a frame without chunks.
        return samepixels(pic, w.previous);
    }
}

// The frame after previous as its difference, or whole when that is not smaller.
void addframe(wflicrecord& w, const picturerec& pic) {
    w.palettechanged = 0;
    w.chunkbuffer.clear();
    w.linecount = 0;
    uint16_t type = 0;
    bool whole = false;
    if (isempty(w.previous)) {
        // The copy of the frame before found no memory: only a whole frame and palette say
        // what this one holds.
        whole = true;
        if (w.ptype == CMAP || w.ptype == GRAY) {
            w.palettechanged = 1;
            settable(w, pic);
            refresh64(w);
        }
    } else {
        whole = !encodedifference(w, pic, type);
    }
    const bool palette = w.palettechanged != 0;
    if (whole || static_cast<int64_t>(w.chunkbuffer.size()) >= w.fullsize)
        writeframe(w, palette, encodewhole(w, pic, chunkcopy));
    else
        writeframe(w, palette, w.chunkbuffer.empty() ? 0 : type);
    if (&pic != &w.previous) copypicture(w.previous, pic);
    ++w.framecount;
}

} // namespace

wflicrecord* createflic(const std::string& name, picturerec& pic, uint8_t flcalways, uint8_t run,
                        int32_t speed, int32_t tolerance, int32_t fullframes) {
    // The run, tolerance and full-frame settings are kept in the script but shape no
    // choice of chunk: every frame is stored exactly.
    (void)run;
    (void)tolerance;
    (void)fullframes;
    statusline("Creating " + name);
    if (isempty(pic)) {
        showmessage("Error: There is no picture to start " + name + " with.");
        return nullptr;
    }
    if (pic.ptype == RGB16 || pic.ptype == RGBA16 || pic.ptype == GRAY16) {
        showmessage(std::string("Error: A FLIC file cannot hold ") + typename16(pic.ptype) +
                    " pictures of 16 bits per channel; choose an output colour of 8 bits per "
                    "channel or fewer.");
        return nullptr;
    }
    auto w = std::make_unique<wflicrecord>();
    w->filename = name;
    w->flcforced = flcalways;
    w->speed = static_cast<uint16_t>(speed);
    w->ptype = pic.ptype;
    w->classic = (pic.ptype == CMAP || pic.ptype == GRAY) && pic.width == 320 &&
                 pic.height == 200 && !flcalways;

    std::string ext;
    switch (pic.ptype) {
    case BW:
        ext = ".FLB";
        w->depth = 1;
        w->pixelbytes = 1;
        break;
    case CMAP:
    case GRAY:
        ext = w->classic ? ".FLI" : ".FLC";
        w->depth = 8;
        w->pixelbytes = 1;
        if (pic.ptype == CMAP)
            settable(*w, pic);
        else
            setgreyramp(*w);
        refresh64(*w);
        break;
    case HI15:
        ext = ".FLH";
        w->depth = 15;
        w->pixelbytes = 2;
        break;
    case HI16:
        ext = ".FLH";
        w->depth = 16;
        w->pixelbytes = 2;
        break;
    case RGB:
        ext = ".FLT";
        w->depth = 24;
        w->pixelbytes = 3;
        break;
    default: // RGBA
        ext = ".FLA";
        w->depth = 32;
        w->pixelbytes = 4;
        break;
    }
    w->filename = uppercase(changefileext(w->filename, ext));
    w->setup(pic.width, pic.height, w->pixelbytes);
    w->fullsize = static_cast<int64_t>(pic.width) * w->pixelbytes * pic.height;
    if (fileheaderbytes + 2 * largestframe(*w) > mostbytes) {
        showmessage("Error: The picture is too large for the FLIC file " + shownname(*w) + ".");
        return nullptr;
    }

    w->filestream = std::make_unique<toutputfilestream>(w->filename);
    const std::array<uint8_t, fileheaderbytes> placeholder{};
    writebytes(*w, placeholder.data(), placeholder.size());
    w->filesize = fileheaderbytes;

    const bool palette = pic.ptype == CMAP || pic.ptype == GRAY;
    writeframe(*w, palette, encodewhole(*w, pic, pic.ptype == RGB ? chunkpixelcopy : chunkcopy));
    copypicture(w->previous, pic);
    copypicture(w->first, pic);
    if (isempty(w->previous) || isempty(w->first)) {
        w->filestream->discard(); // no memory to go on with; the copy said so
        return nullptr;
    }
    w->secondframe = static_cast<uint32_t>(w->filesize);
    w->framecount = 1;
    return w.release();
}

void addflicframe(wflicrecord* w, picturerec& pic) {
    if (!w || w->failed || w->framecount == 0) return;
    statusline("Adding frame to " + w->filename);
    if (w->framecount >= mostframes || w->filesize + 2 * largestframe(*w) > mostbytes) {
        if (!w->fullshown)
            showmessage("Error: " + shownname(*w) + " is full; it ends with frame " +
                        std::to_string(w->framecount) + ".");
        w->fullshown = true;
        return;
    }
    picturerec scratch;
    const picturerec* p = fitted(*w, pic, scratch);
    if (!p) {
        if (!w->mismatchshown)
            showmessage("Error: A frame for " + shownname(*w) +
                        " differs from the first in size or picture type; the frame before "
                        "it is shown in its place.");
        w->mismatchshown = true;
        // A frame without chunks changes nothing.
        w->chunkbuffer.clear();
        writeframe(*w, false, 0);
        ++w->framecount;
        return;
    }
    try {
        addframe(*w, *p);
    } catch (...) {
        freepicture(scratch);
        throw;
    }
    freepicture(scratch);
}

void finishflic(wflicrecord* writer) {
    std::unique_ptr<wflicrecord> w(writer);
    if (!w) return;
    if (w->failed || !w->filestream || w->framecount == 0) {
        if (w->filestream) w->filestream->discard();
        return;
    }
    try {
        statusline("Adding frame to " + w->filename);
        addframe(*w, w->first); // the ring frame
        --w->framecount;
        freepicture(w->previous);
        freepicture(w->first);

        std::array<uint8_t, fileheaderbytes> h{};
        uint16_t magic = magicanysize;
        if (w->depth == 1 || w->pixelbytes == 2 || w->pixelbytes == 3)
            magic = magicdepths;
        else if (w->width == 320 && w->height == 200 && !w->flcforced)
            magic = magicclassic;
        putle32(h.data(), static_cast<uint32_t>(w->filesize));
        putle16(h.data() + 4, magic);
        putle16(h.data() + 6, static_cast<uint32_t>(w->framecount));
        putle16(h.data() + 8, static_cast<uint32_t>(w->width));
        putle16(h.data() + 10, static_cast<uint32_t>(w->height));
        putle16(h.data() + 12, static_cast<uint32_t>(
                                   w->depth == 1 || w->depth == 15 ? w->depth : w->pixelbytes * 8));
        putle32(h.data() + 16, w->speed);
        if (!w->classic) {
            putle32(h.data() + 80, fileheaderbytes);
            putle32(h.data() + 84, w->secondframe);
        }
        w->filestream->writeat(0, h.data(), fileheaderbytes);
        w->filestream->close();
    } catch (...) {
        w->filestream->discard();
        throw;
    }
    w->framecount = 0;
}

std::string flicfilename(const wflicrecord* writer) {
    return writer ? writer->filename : std::string();
}

} // namespace orx
