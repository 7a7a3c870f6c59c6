// TGA pictures: colour-mapped, truecolor and grayscale files, plain or run-length coded,
// read into a picture record and written from one.
//
// File layout (multi-byte fields little-endian):
//   offset size  field
//   0      1     ID length: bytes of the ID field that follows the header (skipped)
//   1      1     colour map type: 1 = a colour map follows the ID field
//   2      1     image type: 1 colour-mapped, 2 truecolor, 3 grayscale; 9, 10, 11 the same
//                run-length coded
//   3      2     first colour map entry: table index of the first stored entry
//   5      2     colour map length: number of stored entries
//   7      1     colour map entry size in bits (15, 16, 24 and 32 are decoded)
//   8      2     x origin (ignored)
//   10     2     y origin (ignored)
//   12     2     width   } both 0 means 320 x 200
//   14     2     height  }
//   16     1     pixel depth in bits: 8, 16, 24 or 32
//   17     1     image descriptor: bit 5 set = top row first; bits 0-3 alpha bits
//   18     ...   ID field, colour map, pixel rows
// Colour map entries: 24 bits blue, green, red; 32 bits blue, green, red, alpha; 15 and 16
// bits one word with blue in bits 0-4, green in 5-9, red in 10-14. Pixels by image type:
//   colour-mapped  8 bits: one index byte
//   truecolor      16 bits: a word like a colour map word; 24: blue, green, red; 32: blue,
//                  green, red, alpha
//   grayscale      8 bits: one grey byte; 16 bits: a grey byte, then an alpha byte
// Other depths are refused.
// Run-length packets: header h; top bit set: (h and 127) + 1 copies of the one pixel that
// follows; clear: h + 1 pixels follow. Packets may run on from one row into the next.
#include "formats/tga.h"

#include "image/bytes.h"
#include "image/host.h"
#include "image/names.h"
#include "image/status.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace orx {

namespace {

constexpr int headerbytes = 18;

struct tgaheader {
    int idlength = 0;
    int maptype = 0;
    int imagetype = 0;
    int mapfirst = 0;
    int maplength = 0;
    int mapbits = 0;
    int32_t width = 0;
    int32_t height = 0;
    int depth = 0;
    int descriptor = 0;
    uint8_t ptype = EMPTY; // the picture the file gives
    int64_t mapbytes = 0;  // bytes of the stored colour map
};

// False when the file is shorter than a header.
bool readheader(tinputfile& f, tgaheader& h) {
    uint8_t b[headerbytes];
    if (f.read(b, headerbytes) != headerbytes) return false;
    h.idlength = b[0];
    h.maptype = b[1];
    h.imagetype = b[2];
    h.mapfirst = le16(b + 3);
    h.maplength = le16(b + 5);
    h.mapbits = b[7];
    h.width = le16(b + 12);
    h.height = le16(b + 14);
    h.depth = b[16];
    h.descriptor = b[17];
    if (h.width == 0 && h.height == 0) {
        h.width = 320;
        h.height = 200;
    }
    h.mapbytes = h.maptype == 1 ? static_cast<int64_t>(h.maplength) * ((h.mapbits + 7) / 8) : 0;
    return true;
}

bool iscompressed(int imagetype) {
    return imagetype >= 9;
}

// The picture a type and depth give, or EMPTY where the type has no pixels of that depth.
uint8_t picturetypefor(const tgaheader& h) {
    switch (h.imagetype & 7) {
    case 1: // colour-mapped: one index byte
        return h.depth == 8 ? CMAP : EMPTY;
    case 2: // truecolor
        // The 16-bit word has the HI15 layout; its top bit is dropped.
        return h.depth == 16 ? HI15 : h.depth == 24 ? RGB : h.depth == 32 ? RGBA : EMPTY;
    default: // grayscale: a grey byte, or a grey and an alpha byte
        return h.depth == 8 ? GRAY : h.depth == 16 ? RGBA : EMPTY;
    }
}

// The pixel depths each image type holds, for the refusal.
const char* depthsof(int imagetype) {
    switch (imagetype & 7) {
    case 1:
        return "8-bit";
    case 2:
        return "16-, 24- or 32-bit";
    default:
        return "8- or 16-bit";
    }
}

bool greyalpha(const tgaheader& h) {
    return (h.imagetype & 7) == 3 && h.depth == 16;
}

// Everything that decides whether the file can be read, before anything is allocated.
// Returns the refusal text; empty when the picture can be read.
std::string checkheader(tgaheader& h, int64_t filesize, const std::string& name) {
    switch (h.imagetype) {
    case 1:
    case 2:
    case 3:
    case 9:
    case 10:
    case 11:
        break;
    default:
        return "Error: " + name + " is a type " + std::to_string(h.imagetype) + " file.";
    }
    if (h.depth != 32 && h.depth != 24 && h.depth != 16 && h.depth != 8)
        return "Error: " + name + " is a " + std::to_string(h.depth) + "-bit file.";
    if (h.width < 1 || h.height < 1 || h.width > maxpictureside || h.height > maxpictureside)
        return "Error: " + name + " is " + std::to_string(h.width) + " x " +
               std::to_string(h.height) + " pixels; pictures must be 1 to " +
               std::to_string(maxpictureside) + " pixels on each side.";
    h.ptype = picturetypefor(h);
    if (h.ptype == EMPTY)
        return "Error: " + name + " is a " + std::to_string(h.depth) + "-bit file of type " +
               std::to_string(h.imagetype) + "; type " + std::to_string(h.imagetype) +
               " files hold " + depthsof(h.imagetype) + " pixels.";

    // A short file is read as far as it goes, but a header may not make us allocate a
    // picture far larger than the bytes behind it could ever fill.
    int64_t pixels = static_cast<int64_t>(h.width) * h.height;
    int64_t bpp = h.depth / 8;
    int64_t needed = iscompressed(h.imagetype) ? (pixels + 127) / 128 * (1 + bpp) : pixels * bpp;
    int64_t available = std::max<int64_t>(0, filesize - headerbytes - h.idlength - h.mapbytes);
    if (pixels > 65536 && needed > 2 * available)
        return "Error: " + name + " is too short for the " + std::to_string(h.width) + " x " +
               std::to_string(h.height) + " picture its header announces.";
    return {};
}

void readcolourmap(tinputfile& f, const tgaheader& h, picturerec& pic) {
    if (h.maptype != 1) return;
    int entrybytes = (h.mapbits + 7) / 8;
    bool decoded = h.mapbits == 15 || h.mapbits == 16 || h.mapbits == 24 || h.mapbits == 32;
    // Entries of a picture without a table, beyond entry 255, or of an unknown size are
    // passed over so the pixels are still found.
    if (!decoded || pic.ptype != CMAP || !pic.palette) {
        int64_t left = h.mapbytes;
        while (left > 0) {
            int32_t n = static_cast<int32_t>(std::min<int64_t>(left, 1 << 20));
            if (f.skip(n) != n) return;
            left -= n;
        }
        return;
    }
    for (int k = 0; k < h.maplength; ++k) {
        uint8_t e[4] = {0, 0, 0, 0};
        if (f.read(e, entrybytes) != entrybytes) return;
        int index = h.mapfirst + k;
        if (index > 255) continue;
        uint8_t* p = pic.palette + 4 * index;
        if (entrybytes == 2) {
            int w = le16(e);
            p[0] = static_cast<uint8_t>((w & 31) * 8);
            p[1] = static_cast<uint8_t>(((w >> 5) & 31) * 8);
            p[2] = static_cast<uint8_t>(((w >> 10) & 31) * 8);
        } else {
            p[0] = e[0];
            p[1] = e[1];
            p[2] = e[2];
        }
        p[3] = 0;
    }
}

// Run-length packets run on across rows, so the state outlives a row.
struct rledecoder {
    tinputfile& f;
    int bpp;
    int left = 0;
    bool run = false;
    uint8_t value[4] = {0, 0, 0, 0};

    // Fills n pixels at dst; false once the data ran out (the rest is left as it was).
    bool fill(uint8_t* dst, int n) {
        while (n > 0) {
            if (left == 0) {
                int h = f.readbyte();
                if (f.eof) return false;
                run = (h & 0x80) != 0;
                left = (h & 127) + 1;
                if (run && f.read(value, bpp) != bpp) return false;
            }
            int k = std::min(left, n);
            if (run) {
                for (int i = 0; i < k; ++i) std::memcpy(dst + i * bpp, value, bpp);
            } else if (f.read(dst, k * bpp) != k * bpp) {
                return false;
            }
            dst += k * bpp;
            n -= k;
            left -= k;
        }
        return true;
    }
};

// The encoder keeps one pending raw packet or one pending run per row.
class rleencoder {
  public:
    rleencoder(int bpp, std::vector<uint8_t>& out) : bpp(bpp), out(out) {}

    void add(const uint8_t* p) {
        if (runcount > 0) {
            if (same(p, runvalue)) {
                if (++runcount == 128) writerun();
            } else {
                writerun();
                startraw(p);
            }
        } else if (rawcount == 0) {
            startraw(p);
        } else if (same(p, rawpixel(rawcount - 1))) {
            // The last raw pixel and this one become a run of two.
            --rawcount;
            if (rawcount > 0) writeraw();
            std::memcpy(runvalue, p, bpp);
            runcount = 2;
        } else {
            std::memcpy(rawpixel(rawcount), p, bpp);
            if (++rawcount == 128) writeraw();
        }
    }

    void flush() {
        if (runcount > 0) writerun();
        if (rawcount > 0) writeraw();
    }

  private:
    bool same(const uint8_t* a, const uint8_t* b) const { return std::memcmp(a, b, bpp) == 0; }
    uint8_t* rawpixel(int i) { return raw + i * bpp; }
    void startraw(const uint8_t* p) {
        std::memcpy(raw, p, bpp);
        rawcount = 1;
    }
    void writeraw() {
        out.push_back(static_cast<uint8_t>(rawcount - 1));
        out.insert(out.end(), raw, raw + rawcount * bpp);
        rawcount = 0;
    }
    void writerun() {
        out.push_back(static_cast<uint8_t>(128 + runcount - 1));
        out.insert(out.end(), runvalue, runvalue + bpp);
        runcount = 0;
    }

    int bpp;
    std::vector<uint8_t>& out;
    uint8_t raw[128 * 4];
    int rawcount = 0;
    uint8_t runvalue[4];
    int runcount = 0;
};

// How a picture type is stored: TGA image type (uncompressed), pixel depth in bits.
struct tgaform {
    int imagetype;
    int depth;
};

tgaform formfor(uint8_t ptype) {
    switch (ptype) {
    case CMAP:
        return {1, 8};
    case GRAY:
    case BW:     // as grey levels 0 and 255
    case GRAY16: // the high byte of each sample
        return {3, 8};
    case HI15:
    case HI16: // turned into the 5-5-5 word every TGA reader expects
        return {2, 16};
    case RGB:
    case RGB16: // the high byte of each sample
        return {2, 24};
    default: // RGBA, RGBA16
        return {2, 32};
    }
}

// One row in the file's pixel layout: the row itself when it already is, else tmp.
const uint8_t* filerow(const picturerec& pic, int32_t y, std::vector<uint8_t>& tmp) {
    const uint8_t* r = pic.rows[y];
    int32_t w = pic.width;
    switch (pic.ptype) {
    case BW:
        tmp.resize(static_cast<size_t>(w));
        for (int32_t x = 0; x < w; ++x) tmp[x] = ((r[x >> 3] >> (7 - (x & 7))) & 1) ? 255 : 0;
        return tmp.data();
    case GRAY16:
        tmp.resize(static_cast<size_t>(w));
        for (int32_t x = 0; x < w; ++x) tmp[x] = r[2 * x + 1];
        return tmp.data();
    case HI16:
        tmp.resize(static_cast<size_t>(w) * 2);
        for (int32_t x = 0; x < w; ++x) {
            int v = r[2 * x] | (r[2 * x + 1] << 8);
            int v15 = ((v >> 1) & 0x7FE0) | (v & 0x1F);
            tmp[2 * x] = static_cast<uint8_t>(v15);
            tmp[2 * x + 1] = static_cast<uint8_t>(v15 >> 8);
        }
        return tmp.data();
    case RGB16:
        tmp.resize(static_cast<size_t>(w) * 3);
        for (int32_t x = 0; x < w; ++x) {
            const uint8_t* s = r + 6 * x;
            tmp[3 * x] = s[5];
            tmp[3 * x + 1] = s[3];
            tmp[3 * x + 2] = s[1];
        }
        return tmp.data();
    case RGBA16:
        tmp.resize(static_cast<size_t>(w) * 4);
        for (int32_t x = 0; x < w; ++x) {
            const uint8_t* s = r + 8 * x;
            tmp[4 * x] = s[5];
            tmp[4 * x + 1] = s[3];
            tmp[4 * x + 2] = s[1];
            tmp[4 * x + 3] = s[7];
        }
        return tmp.data();
    default:
        return r;
    }
}

} // namespace

void readtga(picturerec& pic, tinputfile& f, const std::string& name) {
    freepicture(pic);
    tgaheader h;
    if (!readheader(f, h)) {
        showmessage("Error: " + name + " is too short to be a TGA file.");
        return;
    }
    std::string refusal = checkheader(h, f.size(), name);
    if (!refusal.empty()) {
        showmessage(refusal);
        return;
    }
    if (f.skip(h.idlength) != h.idlength) return;
    bool bottomfirst = (h.descriptor & 0x20) == 0;
    allocpicture(pic, h.width, h.height, h.ptype);
    if (isempty(pic)) return;
    readcolourmap(f, h, pic);

    // Grey and alpha bytes are read into a row of their own and spread into RGBA pixels;
    // every other file pixel is a picture pixel as it is.
    int bpp = h.depth / 8;
    int32_t used = h.width * bpp;
    std::vector<uint8_t> pairs(greyalpha(h) ? size_t(used) : 0);
    rledecoder rle{f, bpp};
    bool more = true;
    for (int32_t k = 0; k < h.height; ++k) {
        uint8_t* row = pic.rows[bottomfirst ? h.height - 1 - k : k];
        uint8_t* target = pairs.empty() ? row : pairs.data();
        // Rows past the end of the data stay black.
        if (more) {
            if (!pairs.empty()) std::fill(pairs.begin(), pairs.end(), uint8_t(0));
            if (iscompressed(h.imagetype))
                more = rle.fill(target, h.width);
            else
                more = f.read(target, used) == used;
            if (pic.ptype == HI15)
                for (int32_t x = 0; x < h.width; ++x) row[2 * x + 1] &= 0x7F;
            if (!pairs.empty())
                for (int32_t x = 0; x < h.width; ++x) {
                    uint8_t* d = row + 4 * x;
                    d[0] = d[1] = d[2] = pairs[2 * size_t(x)];
                    d[3] = pairs[2 * size_t(x) + 1];
                }
        }
        progress(k, h.height);
    }
}

bool tgasize(tinputfile& f, int32_t& width, int32_t& height) {
    tgaheader h;
    if (!readheader(f, h) || !checkheader(h, f.size(), {}).empty()) return false;
    width = h.width;
    height = h.height;
    return true;
}

void encodetga(toutputfile& out, const picturerec& pic, bool compress, bool bottomup) {
    if (isempty(pic)) return;
    tgaform form = formfor(pic.ptype);
    int bpp = form.depth / 8;
    bool cmap = pic.ptype == CMAP;

    uint8_t hdr[headerbytes] = {};
    hdr[1] = cmap ? 1 : 0;
    hdr[2] = static_cast<uint8_t>(form.imagetype + (compress ? 8 : 0));
    putle16(hdr + 5, cmap ? 256 : 0);
    hdr[7] = cmap ? 24 : 0;
    putle16(hdr + 12, pic.width);
    putle16(hdr + 14, pic.height);
    hdr[16] = static_cast<uint8_t>(form.depth);
    hdr[17] = static_cast<uint8_t>((bottomup ? 0 : 0x20) | (bpp == 4 ? 8 : 0));
    out.write(hdr, headerbytes);

    if (cmap) {
        uint8_t map[256 * 3];
        for (int i = 0; i < 256; ++i) std::memcpy(map + 3 * i, pic.palette + 4 * i, 3);
        out.write(map, sizeof map);
    }

    std::vector<uint8_t> tmp, packed;
    packed.reserve(static_cast<size_t>(pic.width) * (bpp + 1) + 2);
    for (int32_t k = 0; k < pic.height; ++k) {
        const uint8_t* row = filerow(pic, bottomup ? pic.height - 1 - k : k, tmp);
        if (compress) {
            packed.clear();
            rleencoder enc(bpp, packed);
            for (int32_t x = 0; x < pic.width; ++x) enc.add(row + x * bpp);
            enc.flush();
            out.write(packed.data(), static_cast<int32_t>(packed.size()));
        } else {
            out.write(row, pic.width * bpp);
        }
        progress(k, pic.height);
    }
}

std::string tgafilename(const std::string& basename) {
    return changefileext(basename, ".TGA");
}

std::string writetga(const std::string& basename, picturerec& pic, bool compress, bool bottomup) {
    std::string filename = tgafilename(basename);
    if (isempty(pic)) {
        showmessage("Error: There is no picture to write to " + filename + ".");
        return {};
    }
    progressbegin("Writing " + filename);
    toutputfilestream out(filename);
    encodetga(out, pic, compress, bottomup);
    out.close();
    progressend();
    return out.path();
}

} // namespace orx
