// PNG pictures, our own coder on zlib: the reader (all five row filters, Adam7, palettes
// of 1 to 8 bits, grey and truecolour of 8 and 16 bits, truecolour with alpha), the size
// probe and the writer (one filter per picture type, 64000-byte IDAT chunks).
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
// IDAT data: together one zlib stream holding, for each row of each interlace pass, a
//   filter-type byte (0 None, 1 Sub, 2 Up, 3 Average, 4 Paeth) and the filtered row;
//   samples of 16 bits are big-endian, packed indices start in the top bits.
// IEND: no data; the last chunk.
#include "formats/png.h"

#include "image/bytes.h"
#include "image/host.h"
#include "image/status.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace orx {

namespace {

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

// Everything the decoder needs to know, worked out from the header before allocating.
struct pnglayout {
    uint8_t ptype = EMPTY;
    int32_t channels = 1;
    int32_t bpp = 1;       // filter distance in bytes
    int64_t rawbytes = 0;  // filter bytes and rows of all passes
    int64_t maxrowlen = 0; // longest row of any pass
};

int64_t filerowlen(int64_t pixels, const pngheader& h, int32_t channels) {
    return (pixels * channels * h.depth + 7) / 8;
}

// Checks the header against what we read and what the file can hold; shows the refusal
// and returns false, or fills the layout.
bool checkheader(const pngheader& h, const std::string& name, int64_t remaining, pnglayout& out) {
    pnglayout l;
    switch (h.colortype) {
    case 3:
        if (h.depth == 1 || h.depth == 2 || h.depth == 4 || h.depth == 8) l.ptype = CMAP;
        break;
    case 0:
        l.ptype = h.depth == 8 ? GRAY : h.depth == 16 ? GRAY16 : EMPTY;
        break;
    case 2:
        l.channels = 3;
        l.ptype = h.depth == 8 ? RGB : h.depth == 16 ? RGB16 : EMPTY;
        break;
    case 6:
        l.channels = 4;
        l.ptype = h.depth == 8 ? RGBA : EMPTY;
        break;
    default:
        break;
    }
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

inline uint8_t paeth(int a, int b, int c) {
    int p = a + b - c;
    int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return uint8_t(a);
    if (pb <= pc) return uint8_t(b);
    return uint8_t(c);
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
        for (size_t i = 0; i < bpp && i < n; ++i) r[i] = uint8_t(r[i] + up[i]);
        for (size_t i = bpp; i < n; ++i)
            r[i] = uint8_t(r[i] + paeth(r[i - bpp], up[i], up[i - bpp]));
        break;
    default: // 0, and unknown types, which we take as None rather than refuse the rest
        break;
    }
}

// Unfilters rows as the inflater delivers them, straight into a row buffer, so no buffer
// ever holds more than one row and the stream can never write past the picture.
class rowdecoder {
  public:
    rowdecoder(picturerec& pic, const pngheader& h, const pnglayout& l)
        : pic(pic), h(h), l(l), cur(size_t(l.maxrowlen) + 1), prev(size_t(l.maxrowlen) + 1) {
        pass = h.interlace ? 1 : 0;
        lastpass = h.interlace ? 7 : 0;
        startpass();
    }

    bool finished() const { return done; }

    // Feeds compressed bytes; returns false once nothing more is wanted.
    bool feed(z_stream& zs, uint8_t* data, uint32_t n) {
        zs.next_in = data;
        zs.avail_in = n;
        while (zs.avail_in > 0 && !done) {
            size_t want = rowlen + 1;
            zs.next_out = cur.data() + fill;
            zs.avail_out = uInt(want - fill);
            uInt inbefore = zs.avail_in;
            int ret = inflate(&zs, Z_NO_FLUSH);
            size_t got = want - fill - zs.avail_out;
            fill += got;
            if (fill == want) {
                processrow();
                fill = 0;
            }
            if (ret == Z_STREAM_END || (ret != Z_OK && ret != Z_BUF_ERROR)) done = true;
            if (ret == Z_BUF_ERROR || (got == 0 && zs.avail_in == inbefore)) break;
        }
        return !done;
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
        std::fill(prev.begin(), prev.end(), 0);
    }

    void processrow() {
        uint8_t* r = cur.data() + 1;
        unfilter(cur[0], r, prev.data() + 1, rowlen, size_t(l.bpp));
        std::swap(cur, prev); // this row is the next one's previous row
        const uint8_t* src = prev.data() + 1;
        const passrec& p = passes[pass];
        uint8_t* dest = pic.rows[y];
        if (h.depth == 16) {
            // Our 16-bit samples are low byte first; the file's are big-endian.
            auto* t = cur.data() + 1; // scratch: cur is free until the next row arrives
            for (size_t i = 0; i + 1 < rowlen; i += 2) {
                t[i] = src[i + 1];
                t[i + 1] = src[i];
            }
            src = t;
        }
        if (h.depth < 8) {
            int d = h.depth, mask = (1 << d) - 1;
            for (int32_t x = 0; x < passwidth; ++x) {
                int64_t bit = int64_t(x) * d;
                int shift = 8 - d - int(bit & 7);
                dest[p.col + int64_t(x) * p.colstep] = uint8_t((src[bit >> 3] >> shift) & mask);
            }
        } else if (p.colstep == 1) {
            std::memcpy(dest, src, rowlen);
        } else {
            size_t bpp = size_t(l.bpp);
            for (int32_t x = 0; x < passwidth; ++x)
                std::memcpy(dest + (p.col + size_t(x) * p.colstep) * bpp, src + size_t(x) * bpp,
                            bpp);
        }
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

    picturerec& pic;
    const pngheader& h;
    const pnglayout& l;
    std::vector<uint8_t> cur, prev; // filter byte, then the row
    int pass = 0, lastpass = 0;
    int32_t passwidth = 0;
    int32_t y = 0;
    size_t rowlen = 0;
    size_t fill = 0;
    int64_t bytesdone = 0;
    bool done = false;
};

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

bool readsignature(tinputfile& f) {
    uint8_t sig[8];
    return f.read(sig, 8) == 8 && std::memcmp(sig, signature, 8) == 0;
}

} // namespace

void readpng(picturerec& pic, tinputfile& f, const std::string& name) {
    freepicture(pic);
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
        } else if (istype(type, "tRNS") || istype(type, "tIME") || istype(type, "oFFs") ||
                   istype(type, "pHYs") || istype(type, "tEXt") || istype(type, "bKGD") ||
                   istype(type, "zTXt") || istype(type, "sBIT")) {
            in.pass(uint64_t(length) + 4);
        } else if ((type[1] & 0x20) == 0) {
            showmessage("Unrecognized public chunk: " + typetext(type));
            return;
        } else {
            std::fprintf(stderr, "Unrecognized private chunk: %s\n", typetext(type).c_str());
            in.pass(uint64_t(length) + 4);
        }
    }

    if (!haveheader) {
        showmessage("Error: " + name + " has no IHDR chunk before its image data.");
        return;
    }
    pnglayout layout;
    int64_t total = f.size();
    if (!checkheader(header, name, total > 0 ? total - in.consumed : -1, layout)) return;
    allocpicture(pic, int32_t(header.width), int32_t(header.height), layout.ptype);
    if (isempty(pic)) {
        showmessage("Error: There is not enough memory to read " + name + ".");
        return;
    }

    inflater z;
    if (inflateInit(&z.zs) != Z_OK) {
        showmessage("Error: There is not enough memory to read " + name + ".");
        freepicture(pic);
        return;
    }
    z.open = true;
    rowdecoder rows(pic, header, layout);
    std::vector<uint8_t> input(zbuffersize);
    // Only IDAT chunks carry image data; anything after the picture is complete, or after
    // the file ends, is not read at all.
    for (bool idat = true; !rows.finished();) {
        uint32_t left = length;
        while (left > 0) {
            uint32_t n = std::min(left, zbuffersize);
            int32_t got = f.read(input.data(), int32_t(n));
            in.consumed += got;
            if (idat && got > 0) rows.feed(z.zs, input.data(), uint32_t(got));
            if (uint32_t(got) != n || rows.finished()) goto finish;
            left -= n;
        }
        if (!in.pass(4) || !in.take(chunk, 8)) break;
        length = be32(chunk);
        if (istype(chunk + 4, "IEND")) break;
        idat = istype(chunk + 4, "IDAT");
    }
finish:
    z.open = false;
    if (inflateEnd(&z.zs) == Z_STREAM_ERROR && z.zs.msg)
        showmessage(std::string("InflateEnd Error: ") + z.zs.msg);

    swapredblue(pic);
    if (haveplte && pic.ptype == CMAP) std::memcpy(pic.palette, colortable, sizeof colortable);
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
        for (int32_t x = 0; x < w; ++x, s += 3, out += 3) {
            out[0] = s[2];
            out[1] = s[1];
            out[2] = s[0];
        }
        break;
    case RGBA:
        for (int32_t x = 0; x < w; ++x, s += 4, out += 4) {
            out[0] = s[2];
            out[1] = s[1];
            out[2] = s[0];
            out[3] = s[3];
        }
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
    explicit pngwriter(toutputfile& f) : f(f), input(zbuffersize), output(zbuffersize) {}

    void chunk(const char* type, const uint8_t* data, uint32_t n) {
        uint8_t head[8];
        putbe32(head, n);
        std::memcpy(head + 4, type, 4);
        uLong crc = crc32(0, head + 4, 4);
        if (n) crc = crc32(crc, data, n);
        f.write(head, 8);
        if (n) f.write(data, int32_t(n));
        uint8_t tail[4];
        putbe32(tail, uint32_t(crc));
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

void writepng(toutputfile& f, const std::string& name, picturerec& pic) {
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

    int ret = deflateInit(&w.z.zs, Z_DEFAULT_COMPRESSION);
    if (ret != Z_OK) {
        showmessage(" deflate init return = " + std::to_string(ret));
        progressend();
        return;
    }
    w.z.open = true;

    size_t len = size_t(filerowlen(pic.width, pngheader{0, 0, t.depth, 0, 0}, t.channels));
    size_t bpp = t.depth < 8 ? 1 : size_t(t.channels * t.depth / 8);
    uint8_t filter = pic.ptype == CMAP ? 0 : 4;
    std::vector<uint8_t> cur(len), prev(len, 0), out(len + 1);
    for (int32_t y = 0; y < pic.height; ++y) {
        filerow(pic, y, cur.data(), len);
        out[0] = filter;
        uint8_t* o = out.data() + 1;
        if (filter == 0) {
            std::memcpy(o, cur.data(), len);
        } else {
            for (size_t i = 0; i < bpp && i < len; ++i) o[i] = uint8_t(cur[i] - prev[i]);
            for (size_t i = bpp; i < len; ++i)
                o[i] = uint8_t(cur[i] - paeth(cur[i - bpp], prev[i], prev[i - bpp]));
        }
        w.add(out.data(), len + 1);
        std::swap(cur, prev);
        progress(y, pic.height);
    }
    w.run(Z_FINISH);
    w.flushlast();
    w.z.open = false;
    ret = deflateEnd(&w.z.zs);
    if (ret != Z_OK) showmessage(" deflateend return=" + std::to_string(ret));
    w.chunk("IEND", nullptr, 0);
    progressend();
}

} // namespace orx
