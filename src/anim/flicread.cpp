// FLIC reading: the header queries, and the frame reader tFlic whose worker TPlayThread
// decodes frames forward on request.
//
// File layout (little-endian). File header, 128 bytes:
//   0  u32 file size        4  u16 magic: 0xAF11 classic 320 x 200, 0xAF12 any size,
//   6  u16 frames (without the ring frame)  0xAF43 / 0xAF44 other pixel depths
//   8  u16 width           10  u16 height        12  u16 depth: 1, 8, 15, 16, 24, 32
//  14  u16 flags           16  u32 speed         20  60 bytes reserved
//  80  u32 first frame offset (0 in classic files)   84  u32 second frame offset
//  88  40 bytes reserved
// Frame, from its offset: u32 size (header included), u16 magic 0xF1FA (or 0xF1FE),
//   u16 chunk count, 8 bytes reserved, then the chunks.
// Chunk: u32 size (header included), u16 type, then its data:
//   4 / 11  palette of 256 / 64 levels: u16 packets; each u8 skip, u8 count (0 = 256),
//           count x red, green, blue
//   7       word delta: u16 line records; each starts with s16 w: -1000 <= w < 0 skips -w
//           lines, w < -1000 is passed over, w >= 0 packets follow: u8 skip in bytes,
//           s8 c: c > 0 copies c words, c < 0 writes one word -c times
//   12      byte delta: u16 first line, u16 lines; per line u8 packets: u8 skip, s8 c:
//           c > 0 copies c bytes, c < 0 writes one byte -c times
//   13      black          15  byte run: per row u8 (unused), then s8 c until the row is
//                              full: c > 0 writes one byte c times, c < 0 copies -c bytes
//   16      raw rows       18  postage stamp (skipped)      0  empty (skipped)
//   25      pixel run: as 15 in pixels, c <= 0 copies -c pixels
//   26      raw pixel rows, as 16
//   27      pixel delta: as 7 with skips and counts in pixels
// The last frame of a file (not counted in the header) turns the last picture back into
// the first; play goes on after it with the second frame.
#include "anim/flicread.h"

#include "anim/flicformat.h"

#include "image/bytes.h"
#include "image/errors.h"
#include "image/host.h"
#include "image/names.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace orx {

namespace {

// A picture of up to this many pixels (2560 x 1440 among them) is allocated whatever the
// file holds: a black chunk of six bytes, or a first frame of deltas over the black a
// picture starts as, stands for any size. A larger one must be one the file's bytes can
// fill at the densest coding there is: a run of two bytes fills at most 127 bytes, a pixel
// run of 1 + n bytes 127 pixels of n bytes, a delta packet of 4 bytes 256, so no chunk
// fills more than 128 bytes of picture per byte of file. Every writer that starts with
// runs or copies passes at any size, while a few hostile bytes can claim no more than a
// build of about a hundred megabytes.
constexpr int64_t freepixels = int64_t(2048) * 2048;
constexpr int64_t densestfill = 128;
// Reading ahead doubles the picture; not for pictures larger than this.
constexpr int64_t aheadbytes = int64_t(64) << 20;

std::string notaflic(const std::string& name) {
    return "Error: Unable to read \"" + name +
           "\".  Either this is not a flic or the file has been corrupted.";
}

std::string hex4(uint32_t v) {
    static const char hex[] = "0123456789ABCDEF";
    std::string digits;
    for (int s = 12; s >= 0; s -= 4) digits += hex[(v >> s) & 15];
    return digits;
}

std::string magicmessage(int32_t frame, int32_t headerframes, uint32_t magic) {
    return "ERROR: Magic Number for frame " + std::to_string(frame) + " (of " +
           std::to_string(headerframes) + ") header is not $f1fa, but $" + hex4(magic) + ".";
}

std::string cutshortmessage(int32_t frame, const std::string& name) {
    return "Error: Frame " + std::to_string(frame) + " of \"" + name +
           "\" is cut short: the file ends inside it.";
}

// The picture type for a depth and magic, EMPTY for combinations no writer makes.
uint8_t flictype(uint32_t depth, uint32_t magic) {
    switch (depth) {
    case 1:
        return BW;
    case 8:
        return CMAP;
    case 15:
        return magic == magicdepths ? HI15 : EMPTY;
    case 16:
        // 0xAF12 files of depth 16 hold 15-bit pixels.
        if (magic == magicanysize || magic == magicdepthsold) return HI15;
        return magic == magicdepths ? HI16 : EMPTY;
    case 24:
        return RGB;
    case 32:
        // Our own writer's RGBA files: whole frames of 4-byte pixels in the run and copy
        // chunks, which decode like any other pixel size.
        return RGBA;
    default:
        return EMPTY;
    }
}

// Reads count bytes at pos; false when the file ends first or the read fails.
bool readat(int fd, int64_t pos, uint8_t* dest, size_t count) {
    while (count > 0) {
        ssize_t n = ::pread(fd, dest, count, pos);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        dest += n;
        pos += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

// An open file for reading and its size; throws fileerror when it cannot be opened.
struct openfile {
    int fd = -1;
    int64_t size = 0;

    explicit openfile(const std::string& name) {
        std::string path = resolvepath(name);
        // Without waiting, so a pipe nobody writes to is refused instead of holding the
        // build; reads of a plain file do not care.
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        struct stat st;
        int err = 0;
        if (fd < 0)
            err = errno;
        else if (::fstat(fd, &st) != 0)
            err = errno;
        else if (S_ISDIR(st.st_mode))
            err = EISDIR;
        if (err != 0) {
            close();
            throwfileerror("Cannot open file", name, err);
        }
        size = st.st_size;
    }
    ~openfile() { close(); }
    openfile(const openfile&) = delete;
    openfile& operator=(const openfile&) = delete;

    // Hands the descriptor over.
    int release() {
        int f = fd;
        fd = -1;
        return f;
    }
    void close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

// What a file's headers promise, checked against what the file holds, from its headers
// alone and before anything is allocated.
struct flicfacts {
    std::string refusal; // why the reader cannot read the file; empty when it can
    uint8_t type = EMPTY;
    int32_t width = 0, height = 0;
    int32_t headerframes = 0;
    int64_t firstframe = fileheaderbytes;
    int32_t whole = 0;     // whole frames from the first on, at most the header's count + 1
    std::string shortfall; // why whole is below the header's count

    int32_t frames() const { return std::min(headerframes, whole); }
    bool ring() const { return whole > headerframes; }
};

// Reads the header into h and walks the frame headers from the first frame on (only the
// first unless allframes), reading 16 bytes of each.
flicfacts inspectflic(int fd, int64_t filesize, const std::string& name, uint8_t (&h)[128],
                      bool allframes) {
    flicfacts f;
    std::memset(h, 0, sizeof h);
    const bool complete = readat(fd, 0, h, fileheaderbytes);
    const uint32_t magic = le16(h + 4);
    f.type = flictype(le16(h + 12), magic);
    if (!complete ||
        (magic != magicclassic && magic != magicanysize && magic != magicdepthsold &&
         magic != magicdepths) ||
        f.type == EMPTY) {
        f.type = EMPTY;
        f.refusal = notaflic(name);
        return f;
    }
    f.width = static_cast<int32_t>(le16(h + 8));
    f.height = static_cast<int32_t>(le16(h + 10));
    f.headerframes = static_cast<int32_t>(le16(h + 6));
    const std::string size = std::to_string(f.width) + " x " + std::to_string(f.height);
    const int64_t rowbytes =
        f.type == BW ? (f.width + 7) / 8 : int64_t(f.width) * typebytesperpixel(f.type);
    const int64_t picturebytes = rowbytes * f.height;
    if (f.width < 1 || f.height < 1 || f.width > maxpictureside || f.height > maxpictureside) {
        f.refusal = "Error: \"" + name + "\" is " + size + " pixels; pictures must be 1 to " +
                    std::to_string(maxpictureside) + " pixels on each side.";
    } else if (int64_t(f.width) * f.height > freepixels &&
               filesize < (picturebytes + densestfill - 1) / densestfill) {
        f.refusal = "Error: \"" + name + "\" is too short for the " + size +
                    " picture its header announces.";
    }

    // Offsets that point into the header (0 in classic files) can only mean "right after it".
    f.firstframe = magic == magicclassic ? fileheaderbytes : le32(h + 80);
    if (f.firstframe < fileheaderbytes) f.firstframe = fileheaderbytes;
    // A frame takes its header and the size it gives, as decoding reads it; one that the
    // file cannot hold ends the walk, so a count in the header costs nothing it lacks.
    const int32_t limit = allframes ? f.headerframes + 1 : 1;
    int64_t pos = f.firstframe;
    while (f.whole < limit) {
        uint8_t fh[frameheaderbytes];
        const bool ends = pos >= filesize;
        if (ends || filesize - pos < frameheaderbytes || !readat(fd, pos, fh, frameheaderbytes)) {
            if (f.whole == 0) {
                if (f.refusal.empty()) f.refusal = cutshortmessage(0, name);
            } else if (f.whole < f.headerframes) {
                f.shortfall = ends ? "the file ends after them"
                                   : "the next one is cut short by the end of the file";
            }
            break;
        }
        const uint32_t framemagicfound = le16(fh + 4);
        if (framemagicfound != framemagic && framemagicfound != framemagicalt) {
            if (f.whole == 0) {
                if (f.refusal.empty()) f.refusal = magicmessage(0, f.headerframes, framemagicfound);
            } else if (f.whole < f.headerframes) {
                f.shortfall = "the next one has the magic number $" + hex4(framemagicfound) +
                              " instead of $f1fa";
            }
            break;
        }
        const int64_t body = std::max<int64_t>(0, int64_t(le32(fh)) - frameheaderbytes);
        if (body > filesize - pos - frameheaderbytes) {
            if (f.whole == 0) {
                if (f.refusal.empty()) f.refusal = cutshortmessage(0, name);
            } else if (f.whole < f.headerframes) {
                f.shortfall = "the next one is cut short by the end of the file";
            }
            break;
        }
        pos += frameheaderbytes + body;
        ++f.whole;
    }
    if (!f.shortfall.empty())
        f.shortfall = "Error: \"" + name + "\" holds only " + std::to_string(f.whole) + " of the " +
                      std::to_string(f.headerframes) +
                      " frames its header announces: " + f.shortfall + ".";
    return f;
}

// The keys of what a build tells once per file.
std::string flicnote(const std::string& name, const char* kind) {
    return "flic\n" + name + "\n" + kind;
}
constexpr std::string_view flicnotes = "flic\n";

// A bounds-checked view of one chunk's data.
struct cursor {
    const uint8_t* p;
    const uint8_t* end;

    size_t left() const { return static_cast<size_t>(end - p); }
    bool has(size_t n) const { return left() >= n; }
    // Callers check has() first.
    uint8_t u8() { return *p++; }
    int8_t s8() { return static_cast<int8_t>(*p++); }
    uint32_t u16() {
        uint32_t v = le16(p);
        p += 2;
        return v;
    }
};

template <int N> inline void fillunits(uint8_t* d, const uint8_t* unit, int32_t count) {
    if constexpr (N == 1) {
        std::memset(d, *unit, static_cast<size_t>(count));
    } else {
        for (int32_t i = 0; i < count; ++i, d += N) std::memcpy(d, unit, N);
    }
}

// Types 4 and 11. Entries past the picture's colour table stop the chunk.
bool decodepalette(picturerec& pic, cursor& c, int shift) {
    if (!c.has(2)) return false;
    uint32_t packets = c.u16();
    const int entries = typepaletteentries(pic.ptype);
    if (entries > 0) std::memset(pic.palette, 0, 4);
    int index = 0;
    for (uint32_t k = 0; k < packets; ++k) {
        if (!c.has(2)) return false;
        index += c.u8();
        int count = c.u8();
        if (count == 0) count = 256;
        if (index + count > entries || !c.has(3 * static_cast<size_t>(count))) return false;
        for (int i = 0; i < count; ++i, ++index) {
            uint8_t* e = pic.palette + 4 * index;
            e[2] = static_cast<uint8_t>(c.u8() << shift);
            e[1] = static_cast<uint8_t>(c.u8() << shift);
            e[0] = static_cast<uint8_t>(c.u8() << shift);
            e[3] = 0;
        }
    }
    return true;
}

// Types 7 (N = 2, skips in bytes) and 27 (N = bytes per pixel, skips in pixels): packets of
// skip, signed count; positive counts copy units, negative ones repeat one unit.
template <int N> bool decodelinedelta(picturerec& pic, cursor& c, int skipunit) {
    if (!c.has(2)) return false;
    uint32_t records = c.u16();
    const int64_t rowlength = usedrowbytes(pic);
    int64_t y = 0;
    for (uint32_t r = 0; r < records; ++r) {
        int32_t w;
        for (;;) {
            if (!c.has(2)) return false;
            w = static_cast<int16_t>(c.u16());
            if (w >= 0) break;
            // Larger negative words are other opcodes this reader passes over.
            if (w >= -1000) y -= w;
        }
        if (w > 0 && y >= pic.height) return false;
        uint8_t* row = w > 0 ? pic.rows[y] : nullptr;
        int64_t x = 0;
        for (int32_t k = 0; k < w; ++k) {
            if (!c.has(2)) return false;
            x += int64_t(c.u8()) * skipunit;
            int32_t count = c.s8();
            if (count < 0) {
                count = -count;
                if (!c.has(N) || x + int64_t(count) * N > rowlength) return false;
                fillunits<N>(row + x, c.p, count);
                c.p += N;
            } else {
                size_t bytes = static_cast<size_t>(count) * N;
                if (!c.has(bytes) || x + int64_t(bytes) > rowlength) return false;
                std::memcpy(row + x, c.p, bytes);
                c.p += bytes;
            }
            x += int64_t(count) * N;
        }
        ++y;
    }
    return true;
}

// Type 12.
bool decodebytedelta(picturerec& pic, cursor& c) {
    if (!c.has(4)) return false;
    int64_t first = c.u16();
    int64_t lines = c.u16();
    const int64_t rowlength = usedrowbytes(pic);
    for (int64_t y = first; y < first + lines; ++y) {
        if (!c.has(1)) return false;
        int packets = c.u8();
        if (packets > 0 && y >= pic.height) return false;
        uint8_t* row = packets > 0 ? pic.rows[y] : nullptr;
        int64_t x = 0;
        for (int k = 0; k < packets; ++k) {
            if (!c.has(2)) return false;
            x += c.u8();
            int32_t count = c.s8();
            if (count < 0) {
                count = -count;
                if (!c.has(1) || x + count > rowlength) return false;
                std::memset(row + x, c.u8(), static_cast<size_t>(count));
            } else if (count > 0) {
                if (!c.has(static_cast<size_t>(count)) || x + count > rowlength) return false;
                std::memcpy(row + x, c.p, static_cast<size_t>(count));
                c.p += count;
            }
            x += count;
        }
    }
    return true;
}

// Types 15 (N = 1 over the row's bytes) and 25 (N = bytes per pixel): every row from the
// top, a packet count nobody needs, then runs and copies until the row is full.
template <int N> bool decoderun(picturerec& pic, cursor& c) {
    const int32_t rowunits = N == 1 ? usedrowbytes(pic) : pic.width;
    for (int32_t y = 0; y < pic.height; ++y) {
        if (!c.has(1)) return false;
        c.p += 1;
        uint8_t* row = pic.rows[y];
        int32_t x = 0;
        while (x < rowunits) {
            if (!c.has(1)) return false;
            int32_t count = c.s8();
            if (count > 0) {
                if (!c.has(N) || count > rowunits - x) return false;
                fillunits<N>(row + int64_t(x) * N, c.p, count);
                c.p += N;
                x += count;
            } else {
                count = -count;
                size_t bytes = static_cast<size_t>(count) * N;
                if (!c.has(bytes) || count > rowunits - x) return false;
                std::memcpy(row + int64_t(x) * N, c.p, bytes);
                c.p += bytes;
                x += count;
            }
        }
    }
    return true;
}

// Type 16: raw rows from the top. A 1-bit picture's rows come one byte per pixel, as the
// writer counts its pixels, or packed; the chunk's length tells which.
bool decodecopy(picturerec& pic, cursor& c) {
    const size_t used = static_cast<size_t>(usedrowbytes(pic));
    size_t stride = used;
    if (pic.ptype == BW && c.left() >= static_cast<size_t>(pic.width) * pic.height)
        stride = static_cast<size_t>(pic.width);
    for (int32_t y = 0; y < pic.height; ++y) {
        if (!c.has(stride)) return false;
        std::memcpy(pic.rows[y], c.p, used);
        c.p += stride;
    }
    return true;
}

// Decodes one chunk; false when its data ran out or would have gone outside the picture.
bool decodechunk(picturerec& pic, uint32_t type, cursor& c) {
    const int32_t bpp = pic.bytesperpixel;
    bool ok = true;
    switch (type) {
    case chunkempty:
    case chunkstamp:
        return true;
    case chunkpalette256:
        return decodepalette(pic, c, 0);
    case chunkpalette64:
        return decodepalette(pic, c, 2);
    case chunkworddelta:
        return decodelinedelta<2>(pic, c, 1);
    case chunklinedelta:
        return decodebytedelta(pic, c);
    case chunkblack:
        clearpicture(pic);
        return true;
    case chunkbyterun:
        return decoderun<1>(pic, c);
    case chunkcopy:
    case chunkpixelcopy: // the writer's first frame of a truecolour file when no run saves anything
        return decodecopy(pic, c);
    case chunkpixelrun:
        if (!withpixelsize(bpp, [&](auto n) { ok = decoderun<decltype(n)::value>(pic, c); }))
            return false;
        return ok;
    case chunkpixeldelta:
        if (!withpixelsize(bpp, [&](auto n) {
                constexpr int N = decltype(n)::value;
                ok = decodelinedelta<N>(pic, c, N);
            }))
            return false;
        return ok;
    default:
        return false;
    }
}

} // namespace

int32_t flicframecount(const std::string& filename, animreaders* told) {
    openfile file(filename);
    uint8_t h[128];
    const flicfacts f = inspectflic(file.fd, file.size, filename, h, true);
    if (told && !f.refusal.empty()) {
        if (told->addnote(flicnote(filename, "refused"))) showmessage(f.refusal);
    } else if (told && !f.shortfall.empty()) {
        if (told->addnote(flicnote(filename, "short"))) showmessage(f.shortfall);
    }
    return f.type == EMPTY ? 0 : f.frames();
}

void flicdimensions(const std::string& filename, int32_t& width, int32_t& height) {
    openfile file(filename);
    uint8_t h[128];
    const flicfacts f = inspectflic(file.fd, file.size, filename, h, false);
    // The size of what the reader gives: a refused file gives nothing to make room for.
    width = f.refusal.empty() ? f.width : 0;
    height = f.refusal.empty() ? f.height : 0;
}

// ---------------------------------------------------------------------------------------
// The worker

TPlayThread::TPlayThread(tFlic& reader) : owner(reader), thread([this] { Execute(); }) {}

TPlayThread::~TPlayThread() {
    if (thread.joinable()) thread.join();
}

void TPlayThread::Execute() {
    using mode = tFlic::playmode;
    tFlic& f = owner;
    // Each side changes the mode under the lock and wakes the other only after letting go
    // of it, so the woken thread does not at once block on the lock again.
    for (;;) {
        bool ahead = false;
        {
            std::unique_lock<std::mutex> l(f.lock);
            f.changed.wait(l, [&] { return f.stopflag || f.mode == mode::seeking || f.wantahead; });
            if (f.stopflag) break;
            if (f.mode != mode::seeking) {
                f.wantahead = false;
                ahead = f.aheadstatus == tFlic::aheadstate::none && !isempty(f.ahead) &&
                        f.canreadahead();
                f.aheadbusy = ahead;
            }
        }
        if (ahead) {
            f.readahead();
            {
                std::lock_guard<std::mutex> l(f.lock);
                f.aheadbusy = false;
            }
            f.changed.notify_all();
            continue;
        }
        if (f.mode != mode::seeking) continue;
        // While seeking the requester only waits, so the reader's state is ours.
        bool ok = true;
        while (ok && f.currentframe != f.targetframe) ok = f.decodenextframe();
        {
            std::lock_guard<std::mutex> l(f.lock);
            f.failed = !ok;
            f.mode = ok ? mode::paused : mode::stopped;
            f.wantahead = ok;
        }
        f.changed.notify_all();
        if (!ok) return; // the request is released; the reader is closed after it
    }
    {
        std::lock_guard<std::mutex> l(f.lock);
        f.mode = mode::stopped;
    }
    f.changed.notify_all();
}

// ---------------------------------------------------------------------------------------
// The reader

tFlic::tFlic() {
    resetpicture(picture);
}

tFlic::~tFlic() {
    closeflic();
}

void tFlic::closefile() {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

bool tFlic::openflic(const std::string& name) {
    closefile();
    filename = name;
    currentframe = -1;
    targetframe = 0;
    failed = false;
    mode = playmode::stopped;
    stopflag = false;

    try {
        openfile file(name);
        filesize = file.size;
        fd = file.release();
    } catch (...) {
        filename.clear();
        throw;
    }
    // Everything that decides whether the file can be read, before anything is allocated;
    // found once, not again whenever play starts afresh from the top.
    if (walked != name || walkedsize != filesize) {
        const flicfacts f = inspectflic(fd, filesize, name, header, true);
        if (!f.refusal.empty()) {
            tell({flicnote(name, "refused"), f.refusal});
            return false;
        }
        headerframes = f.headerframes;
        frames = f.frames();
        ring = f.ring();
        shortfall = f.shortfall;
        firstframe = f.firstframe;
        walked = name;
        walkedsize = filesize;
    }
    allocpicture(picture, static_cast<int32_t>(le16(header + 8)),
                 static_cast<int32_t>(le16(header + 10)),
                 flictype(le16(header + 12), le16(header + 4)));
    return !isempty(picture);
}

bool tFlic::primeflic() {
    const uint32_t magic = le16(header + 4);
    currentframe = -1;
    mode = playmode::stopped;
    stopflag = false;
    failed = false;
    if (!decodenextframe()) return false;
    secondframe = filepos;
    if (magic != magicclassic && le32(header + 84) != 0) secondframe = le32(header + 84);
    return true;
}

void tFlic::startflic() {
    // Reading ahead needs a second picture: not for a file whose requests all name its
    // first frame, nor for pictures so large that doubling them would matter.
    aheadstatus = aheadstate::none;
    aheadpending.clear();
    aheadlags = false;
    if (frames >= 2 && picture.blocksize <= aheadbytes)
        allocpicture(ahead, picture.width, picture.height, picture.ptype);
    wantahead = !isempty(ahead);
    aheadbusy = false;
    mode = playmode::paused;
    worker = std::make_unique<TPlayThread>(*this);
}

void tFlic::readahead() {
    // The requester may be copying the current picture meanwhile: it is only read here.
    // Right after a frame read ahead was taken over, ahead holds the frame before it and
    // the frame buffer that frame's data: decoding that again costs less than a copy, and
    // leaves the parts no frame changes alone in both pictures.
    if (aheadlags) {
        std::vector<message> shown; // already shown with the frame
        decodechunks(ahead, currentframe, shown, framebuffer.data(), framebuffer.size(),
                     framechunks);
    } else {
        copypicture(ahead, picture);
    }
    aheadlags = false;
    aheadframe = currentframe;
    aheadpending.clear();
    aheadstatus =
        decodeframe(ahead, aheadframe, aheadpending) ? aheadstate::ready : aheadstate::failed;
}

bool tFlic::seekflic(int32_t index) {
    {
        std::unique_lock<std::mutex> l(lock);
        changed.wait(l, [&] { return mode != playmode::seeking; });
        targetframe = index;
        // The picture already holds the frame; it is left alone by a read ahead running now.
        auto here = [&] {
            if (mode != playmode::stopped) mode = playmode::paused;
            const bool ok = !failed;
            if (mode == playmode::paused && !aheadbusy && aheadstatus == aheadstate::none &&
                !isempty(ahead)) {
                wantahead = true;
                l.unlock();
                changed.notify_all();
            }
            return ok;
        };
        if (index == currentframe) return here();
        changed.wait(l, [&] { return !aheadbusy; });
        if (aheadstatus != aheadstate::none) {
            // Every way forward starts with the frame read ahead, and the file is past it.
            pending.insert(pending.end(), aheadpending.begin(), aheadpending.end());
            aheadpending.clear();
            const bool ok = aheadstatus == aheadstate::ready;
            aheadstatus = aheadstate::none;
            if (!ok) {
                failed = true;
                return false;
            }
            std::swap(picture, ahead);
            currentframe = aheadframe;
            ++decodecount;
            aheadlags = true;
            if (index == currentframe) return here();
        }
        if (mode == playmode::stopped) return false; // no worker to ask
        wantahead = false;
        aheadlags = false; // the picture moves on without ahead
        mode = playmode::seeking;
    }
    changed.notify_all();
    std::unique_lock<std::mutex> l(lock);
    changed.wait(l, [&] { return mode != playmode::seeking; });
    return !failed && currentframe == index;
}

void tFlic::closeflic() {
    if (worker) {
        {
            std::lock_guard<std::mutex> l(lock);
            stopflag = true;
        }
        changed.notify_all();
        worker.reset(); // joins
    }
    mode = playmode::stopped;
    closefile();
    freepicture(picture);
    freepicture(ahead);
    aheadlags = false;
    aheadstatus = aheadstate::none;
    aheadpending.clear();
    wantahead = false;
    aheadbusy = false;
    filename.clear();
    framebuffer.clear();
    framebuffer.shrink_to_fit();
    currentframe = -1;
}

bool tFlic::decodenextframe() {
    if (!decodeframe(picture, currentframe, pending)) return false;
    ++decodecount;
    return true;
}

bool tFlic::decodeframe(picturerec& pic, int32_t& frame, std::vector<message>& messages) {
    ++frame;
    if (frame == 0) {
        filepos = firstframe;
    } else if (frame > frames) {
        // The ring frame has just been shown; play goes on with the second frame.
        frame = 1;
        filepos = secondframe;
    }
    // Decoding stops at such a frame, which would stop it again at every request.
    auto cutshort = [&] {
        std::string text = cutshortmessage(frame, filename);
        messages.push_back({flicnote(filename, text.c_str()), text});
        return false;
    };
    uint8_t fh[frameheaderbytes];
    if (fd < 0 || filepos < 0 || !readat(fd, filepos, fh, frameheaderbytes)) return cutshort();
    const int64_t size = le32(fh);
    const uint32_t magic = le16(fh + 4);
    const int chunks = static_cast<int>(le16(fh + 6));
    if (magic != framemagic && magic != framemagicalt) {
        std::string text = magicmessage(frame, headerframes, magic);
        messages.push_back({flicnote(filename, text.c_str()), text});
        return false;
    }
    // A frame size beyond the end of the file is refused before its buffer is allocated.
    const int64_t body = std::max<int64_t>(0, size - frameheaderbytes);
    if (body > filesize - (filepos + frameheaderbytes)) return cutshort();
    framebuffer.resize(static_cast<size_t>(body));
    framechunks = chunks;
    if (body > 0 &&
        !readat(fd, filepos + frameheaderbytes, framebuffer.data(), static_cast<size_t>(body)))
        return cutshort();
    filepos += frameheaderbytes + body;
    decodechunks(pic, frame, messages, framebuffer.data(), static_cast<size_t>(body), chunks);
    return true;
}

void tFlic::decodechunks(picturerec& pic, int32_t frame, std::vector<message>& messages,
                         const uint8_t* data, size_t size, int chunkcount) {
    // One message per chunk type and frame, however many chunks repeat the fault.
    std::vector<uint32_t> told;
    size_t pos = 0;
    for (int i = 0; i < chunkcount; ++i) {
        if (size - pos < chunkheaderbytes) {
            messages.push_back({{},
                                "Error: Frame " + std::to_string(frame) + " of \"" + filename +
                                    "\" ends after " + std::to_string(i) + " of its " +
                                    std::to_string(chunkcount) + " chunks."});
            return;
        }
        const uint32_t chunksize = le32(data + pos);
        const uint32_t type = le16(data + pos + 4);
        // A chunk reaching past its frame is read as far as the frame goes.
        const size_t span = chunksize < chunkheaderbytes ? chunkheaderbytes
                                                         : std::min<size_t>(chunksize, size - pos);
        cursor c{data + pos + chunkheaderbytes, data + pos + span};
        if (!decodechunk(pic, type, c) || chunksize < chunkheaderbytes) {
            if (std::find(told.begin(), told.end(), type) == told.end()) {
                told.push_back(type);
                messages.push_back({{}, "chunk=" + std::to_string(type)});
            }
            // Without a size the next chunk cannot be found.
            if (chunksize < chunkheaderbytes) return;
        }
        pos += span;
    }
}

void tFlic::tell(const message& m) {
    if (m.key.empty() || !told || told->addnote(m.key)) showmessage(m.text);
}

void tFlic::showpending() {
    std::vector<message> messages;
    {
        std::lock_guard<std::mutex> l(lock);
        messages.swap(pending);
    }
    for (const auto& m : messages) tell(m);
}

bool tFlic::startfile(const std::string& name) {
    bool opened = false, ok = false;
    try {
        opened = openflic(name);
        ok = opened && primeflic();
    } catch (...) {
        closeflic();
        throw;
    }
    showpending();
    if (!ok) {
        // A file whose headers cannot be believed stays refused; other failures may pass.
        if (!opened) refused = name;
        closeflic();
        return false;
    }
    startflic();
    return true;
}

void tFlic::readframe(picturerec& dest, const std::string& name, int32_t index,
                      animreaders* notes) {
    told = notes;
    if (!filename.empty() && filename != name) closeflic();
    if (refused == name) return freepicture(dest); // and was told so
    if (filename.empty() && !startfile(name)) return freepicture(dest);

    // Indices outside the file get its nearest frame, and the file is told once per build:
    // why it lacks them when its header promised them, else that they were asked for.
    const int32_t last = std::max(frames, 1) - 1;
    int32_t target = std::clamp(index, 0, last);
    if (target != index && index > 0 && index < headerframes && !shortfall.empty()) {
        tell({flicnote(name, "short"), shortfall});
    } else if (target != index) {
        const int32_t held = last + 1;
        const std::string text = "Error: \"" + name + "\" has " + std::to_string(held) +
                                 (held == 1 ? " frame" : " frames") + ", so frame " +
                                 std::to_string(int64_t(index) + 1) + " is read as its " +
                                 (index < 0 ? "first" : "last") + " frame.";
        tell({flicnote(name, "past end"), text});
    }
    // Forward decoding reaches an earlier frame only through the ring frame, whose picture
    // depends on the file being whole, and never the first: start again from the top
    // instead when the ring frame is missing or the first frame is asked for.
    if (target == 0 ? currentframe != 0 : target < currentframe && !ring) {
        closeflic();
        if (!startfile(name)) return freepicture(dest);
    }
    bool ok = seekflic(target);
    showpending();
    if (!ok) {
        // The worker has ended; the next request starts the file afresh.
        closeflic();
        return freepicture(dest);
    }
    // A destination of the same size and type is written over in place.
    copypicture(dest, picture);
}

// ---------------------------------------------------------------------------------------

void readflicframe(animreaders& readers, picturerec& dest, const std::string& filename,
                   int32_t frame) {
    tFlic* f = readers.find<tFlic>(filename);
    if (!f) f = &readers.add(filename, std::make_unique<tFlic>());
    f->readframe(dest, filename, frame, &readers);
}

void closeflicreader(animreaders& readers) {
    readers.closeall<tFlic>();
    readers.forgetnotes(flicnotes);
}

bool flicreaderopen(const animreaders& readers) {
    return readers.any<tFlic>() || readers.hasnotes(flicnotes);
}

} // namespace orx
