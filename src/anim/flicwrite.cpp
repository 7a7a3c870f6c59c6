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

// What shapes every frame of a file besides the two pictures: fixed by its first picture.
struct flicshape {
    uint8_t ptype = EMPTY; // every frame is written as one
    bool classic = false;
    int32_t width = 0;
    int32_t height = 0;
    int32_t pixelbytes = 0;
    int64_t fullsize = 0; // a raw frame: the threshold of every choice of chunk

    bool same(const flicshape& o) const {
        return ptype == o.ptype && classic == o.classic && width == o.width && height == o.height;
    }
};

int32_t pixelbytesof(uint8_t ptype) {
    switch (ptype) {
    case HI15:
    case HI16:
        return 2;
    case RGB:
        return 3;
    case RGBA:
        return 4;
    default: // BW, CMAP, GRAY
        return 1;
    }
}

flicshape shapeof(const picturerec& first, uint8_t flcalways) {
    flicshape s;
    s.ptype = first.ptype;
    s.classic = (first.ptype == CMAP || first.ptype == GRAY) && first.width == 320 &&
                first.height == 200 && !flcalways;
    s.width = first.width;
    s.height = first.height;
    s.pixelbytes = pixelbytesof(first.ptype);
    s.fullsize = static_cast<int64_t>(first.width) * s.pixelbytes * first.height;
    return s;
}

} // namespace

struct wflicrecord : flicencoder {
    uint8_t flcforced = 0;
    flicshape shape;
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
    // previous is a copy of the picture the last call gave, as it was given: a frame
    // encoded ahead against that picture is what this writer would store.
    bool previousasgiven = false;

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

void settable(std::array<uint8_t, 768>& table, const picturerec& pic) {
    for (int i = 0; i < 256; ++i) {
        const uint8_t* e = pic.palette + 4 * i;
        table[3 * i] = e[2];
        table[3 * i + 1] = e[1];
        table[3 * i + 2] = e[0];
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
void copyrows(flicencoder& e, const picturerec& pic) {
    e.chunkbuffer.clear();
    const auto bytes = static_cast<size_t>(e.width) * static_cast<size_t>(e.pixelbytes);
    for (int32_t y = 0; y < pic.height; ++y)
        e.chunkbuffer.insert(e.chunkbuffer.end(), pic.rows[y], pic.rows[y] + bytes);
}

void encoderun(flicencoder& e, const picturerec& pic) {
    if (e.pixelbytes == 1)
        encodebyterun(e, pic);
    else
        encodepixelrun(e, pic);
}

// A whole frame into chunkbuffer: the byte or pixel run when it is smaller than a raw
// frame, else the raw rows. A BW frame is always a byte run: its raw rows would need
// width bytes each for what ceil(width/8) bytes hold, and readers copy no BW rows.
uint16_t encodewhole(flicencoder& e, const flicshape& s, const picturerec& pic, uint16_t copytype) {
    e.chunkbuffer.clear();
    encoderun(e, pic);
    if (static_cast<int64_t>(e.chunkbuffer.size()) < s.fullsize || s.ptype == BW)
        return s.pixelbytes == 1 ? chunkbyterun : chunkpixelrun;
    copyrows(e, pic);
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

int64_t framebytes(bool palette, uint16_t type, const std::vector<uint8_t>& data) {
    int64_t size = frameheaderbytes + (palette ? palettechunkbytes : 0);
    if (type != 0) {
        size += chunkheaderbytes + static_cast<int64_t>(data.size());
        if (type == chunkworddelta || type == chunkpixeldelta) size += 2;
    }
    return size;
}

// One frame: its header, the palette chunk of the writer's table when asked for, then the
// data chunk of the given type with data's bytes (none for type 0).
void writeframe(wflicrecord& w, bool palette, uint16_t type, const std::vector<uint8_t>& data,
                int32_t linecount) {
    const int64_t size = framebytes(palette, type, data);
    std::array<uint8_t, frameheaderbytes + palettechunkbytes + chunkheaderbytes + 2> head{};
    uint8_t* p = head.data();
    putle32(p, static_cast<uint32_t>(size));
    putle16(p + 4, framemagic);
    putle16(p + 6, (palette ? 1 : 0) + (type != 0 ? 1 : 0));
    p += frameheaderbytes;
    if (palette) {
        putle32(p, palettechunkbytes);
        putle16(p + 4, w.shape.classic ? chunkpalette64 : chunkpalette256);
        putle16(p + 6, 1);
        p[8] = 0; // skip
        p[9] = 0; // 256 entries
        std::memcpy(p + 10, (w.shape.classic ? w.palette64 : w.palette256).data(), 768);
        p += palettechunkbytes;
    }
    if (type != 0) {
        const bool lines = type == chunkworddelta || type == chunkpixeldelta;
        putle32(p, static_cast<uint32_t>(chunkheaderbytes + (lines ? 2 : 0) +
                                         static_cast<int64_t>(data.size())));
        putle16(p + 4, type);
        p += chunkheaderbytes;
        if (lines) {
            putle16(p, static_cast<uint32_t>(linecount));
            p += 2;
        }
    }
    writebytes(w, head.data(), static_cast<size_t>(p - head.data()));
    if (type != 0) writebytes(w, data.data(), data.size());
    w.filesize += size;
}

// The largest frame the writer can make, with palette and headers: room kept for the ring
// frame so that the counts of the header still hold once it is written.
int64_t largestframe(const wflicrecord& w) {
    return frameheaderbytes + palettechunkbytes + chunkheaderbytes + 2 + w.shape.fullsize;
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
    const uint8_t ptype = w.shape.ptype;
    if (isempty(pic) || pic.width != w.width || pic.height != w.height) return nullptr;
    if (pic.ptype == ptype) return &pic;
    const bool eightbit = pic.ptype == CMAP || pic.ptype == GRAY;
    if (ptype == CMAP || ptype == GRAY) return eightbit ? &pic : nullptr;
    if (ptype == BW || pic.ptype == BW || pic.ptype == RGBA16 || pic.ptype == GRAY16)
        return nullptr;
    copypicture(scratch, pic);
    switch (ptype) {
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
    return !isempty(scratch) && scratch.ptype == ptype ? &scratch : nullptr;
}

// The difference from previous into chunkbuffer, with its chunk type; false when the frame
// must be stored whole instead. Sets palette when the colour table changed.
bool encodedifference(flicencoder& e, const flicshape& s, const picturerec& previous,
                      const picturerec& pic, uint16_t& type, bool& palette) {
    switch (s.ptype) {
    case BW:
        type = chunklinedelta;
        return encodelinedelta(e, previous, pic);
    case CMAP:
    case GRAY: {
        if (tableschanged(pic, previous)) palette = true;
        bool bytes = s.classic;
        // A word delta cannot carry the odd last byte of a row: a frame that changes it is
        // written as a line delta, which any 8-bit file may hold.
        if (!bytes && s.width % 2 != 0) {
            const int32_t last = s.width - 1;
            for (int32_t y = 0; y < s.height && !bytes; ++y)
                bytes = pic.rows[y][last] != previous.rows[y][last];
        }
        if (bytes) {
            type = chunklinedelta;
            return encodelinedelta(e, previous, pic);
        }
        type = chunkworddelta;
        encodeworddelta(e, previous, pic);
        return true;
    }
    case HI15:
    case HI16:
    case RGB:
        type = chunkpixeldelta;
        encodepixeldelta(e, previous, pic);
        return true;
    default:
        // No delta for 4-byte pixels: a changed frame is stored whole, an unchanged one
        // as a frame without chunks.
        return samepixels(pic, previous);
    }
}

// The frame after previous as its difference, or whole when that is not smaller, into
// chunkbuffer and linecount; gives its chunk type (0: none) and sets palette when pic's
// colour table is to be stored with it. A null previous (its copy found no memory) leaves
// only a whole frame and palette to say what this one holds.
uint16_t encodeafter(flicencoder& e, const flicshape& s, const picturerec* previous,
                     const picturerec& pic, bool& palette) {
    palette = false;
    e.chunkbuffer.clear();
    e.linecount = 0;
    uint16_t type = 0;
    bool whole = false;
    if (!previous) {
        whole = true;
        palette = s.ptype == CMAP || s.ptype == GRAY;
    } else {
        whole = !encodedifference(e, s, *previous, pic, type, palette);
    }
    if (whole || static_cast<int64_t>(e.chunkbuffer.size()) >= s.fullsize)
        return encodewhole(e, s, pic, chunkcopy);
    return e.chunkbuffer.empty() ? 0 : type;
}

void addframe(wflicrecord& w, const picturerec& pic) {
    bool palette = false;
    const uint16_t type =
        encodeafter(w, w.shape, isempty(w.previous) ? nullptr : &w.previous, pic, palette);
    if (palette) {
        settable(w.palette256, pic);
        refresh64(w);
    }
    writeframe(w, palette, type, w.chunkbuffer, w.linecount);
    if (&pic != &w.previous) copypicture(w.previous, pic);
    ++w.framecount;
}

// The frame encoded ahead, stored as addframe would have stored it.
void addahead(wflicrecord& w, const picturerec& pic, const flicaheadframe& a) {
    if (a.palette) {
        w.palette256 = a.table;
        refresh64(w);
    }
    writeframe(w, a.palette, a.type, a.data, a.linecount);
    copypicture(w.previous, pic);
    ++w.framecount;
}

bool sixteenbit(uint8_t ptype) {
    return ptype == RGB16 || ptype == RGBA16 || ptype == GRAY16;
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
    if (sixteenbit(pic.ptype)) {
        showmessage(std::string("Error: A FLIC file cannot hold ") + typename16(pic.ptype) +
                    " pictures of 16 bits per channel; choose an output colour of 8 bits per "
                    "channel or fewer.");
        return nullptr;
    }
    auto w = std::make_unique<wflicrecord>();
    w->filename = name;
    w->flcforced = flcalways;
    w->speed = static_cast<uint16_t>(speed);
    w->shape = shapeof(pic, flcalways);

    std::string ext;
    switch (pic.ptype) {
    case BW:
        ext = ".FLB";
        w->depth = 1;
        break;
    case CMAP:
    case GRAY:
        ext = w->shape.classic ? ".FLI" : ".FLC";
        w->depth = 8;
        if (pic.ptype == CMAP)
            settable(w->palette256, pic);
        else
            setgreyramp(*w);
        refresh64(*w);
        break;
    case HI15:
        ext = ".FLH";
        w->depth = 15;
        break;
    case HI16:
        ext = ".FLH";
        w->depth = 16;
        break;
    case RGB:
        ext = ".FLT";
        w->depth = 24;
        break;
    default: // RGBA
        ext = ".FLA";
        w->depth = 32;
        break;
    }
    w->filename = uppercase(changefileext(w->filename, ext));
    w->setup(pic.width, pic.height, w->shape.pixelbytes);
    if (fileheaderbytes + 2 * largestframe(*w) > mostbytes) {
        showmessage("Error: The picture is too large for the FLIC file " + shownname(*w) + ".");
        return nullptr;
    }

    w->filestream = std::make_unique<toutputfilestream>(w->filename);
    const std::array<uint8_t, fileheaderbytes> placeholder{};
    writebytes(*w, placeholder.data(), placeholder.size());
    w->filesize = fileheaderbytes;

    const bool palette = pic.ptype == CMAP || pic.ptype == GRAY;
    const uint16_t type =
        encodewhole(*w, w->shape, pic, pic.ptype == RGB ? chunkpixelcopy : chunkcopy);
    writeframe(*w, palette, type, w->chunkbuffer, w->linecount);
    copypicture(w->previous, pic);
    copypicture(w->first, pic);
    if (isempty(w->previous) || isempty(w->first)) {
        w->filestream->discard(); // no memory to go on with; the copy said so
        return nullptr;
    }
    w->secondframe = static_cast<uint32_t>(w->filesize);
    w->framecount = 1;
    w->previousasgiven = true;
    return w.release();
}

void addflicframe(wflicrecord* w, picturerec& pic) {
    addflicframe(w, pic, nullptr);
}

bool encodeflicahead(flicaheadframe& ahead, const picturerec& previous, const picturerec& pic,
                     uint8_t flcalways) {
    if (isempty(previous) || isempty(pic) || pic.ptype != previous.ptype ||
        pic.width != previous.width || pic.height != previous.height || sixteenbit(pic.ptype))
        return false;
    const flicshape s = shapeof(previous, flcalways);
    flicencoder e;
    e.setup(s.width, s.height, s.pixelbytes);
    bool palette = false;
    ahead.type = encodeafter(e, s, &previous, pic, palette);
    ahead.ptype = s.ptype;
    ahead.width = s.width;
    ahead.height = s.height;
    ahead.classic = s.classic;
    ahead.palette = palette;
    if (palette) settable(ahead.table, pic);
    ahead.linecount = e.linecount;
    ahead.data = std::move(e.chunkbuffer);
    return true;
}

void addflicframe(wflicrecord* w, picturerec& pic, const flicaheadframe* ahead) {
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
        writeframe(*w, false, 0, w->chunkbuffer, 0);
        ++w->framecount;
        w->previousasgiven = false;
        return;
    }
    try {
        flicshape fits;
        if (ahead) {
            fits.ptype = ahead->ptype;
            fits.classic = ahead->classic;
            fits.width = ahead->width;
            fits.height = ahead->height;
        }
        const bool asgiven = p == &pic;
        if (ahead && asgiven && w->previousasgiven && fits.same(w->shape))
            addahead(*w, pic, *ahead);
        else
            addframe(*w, *p);
        w->previousasgiven = asgiven && !isempty(w->previous);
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
        if (!w->shape.classic) {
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
