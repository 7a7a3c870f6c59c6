// PCX pictures: 1-bit, 16-colour (four 1-bit planes), 256-colour and 24-bit files read into
// a picture record, and pictures written as 1-bit, 256-colour or 24-bit files.
//
// File layout (multi-byte fields little-endian):
//   offset size  field
//   0      1     manufacturer, 10 (ignored)
//   1      1     version: 5, or 2 for 1-bit files (ignored)
//   2      1     encoding, 1 = run-length (ignored: always assumed)
//   3      1     bits per pixel of one plane: 1 or 8
//   4      2     x min  } width  = x max - x min + 1
//   6      2     y min  } height = y max - y min + 1
//   8      2     x max
//   10     2     y max
//   12     2     horizontal resolution (ignored)
//   14     2     vertical resolution (ignored)
//   16     48    16-colour palette, 16 x (red, green, blue), for four-plane files
//   64     1     reserved
//   65     1     number of planes: 1, 3 or 4
//   66     2     bytes per line of one plane (every encoded plane line decodes to this many)
//   68     2     palette info (ignored)
//   70     58    filler
//   128    ...   for every row from the top, one encoded line per plane, in plane order
//   end-769 769  8-bit files only: the byte 12, then 256 x (red, green, blue)
// Run-length code: a byte of 192 or more holds a count in its low six bits and is followed
// by the value to repeat; any other byte is itself. Runs may carry over into the next line.
#include "formats/pcx.h"

#include "image/bytes.h"
#include "image/host.h"
#include "image/names.h"
#include "image/status.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace orx {

namespace {

constexpr int headerbytes = 128;
constexpr int64_t palettebytes = 769;

struct pcxheader {
    int bits = 0;
    int planes = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t bytesperline = 0;
    uint8_t palette16[48] = {};
    uint8_t ptype = EMPTY;
};

bool readheader(tinputfile& f, pcxheader& h) {
    uint8_t b[headerbytes];
    if (f.read(b, headerbytes) != headerbytes) return false;
    h.bits = b[3];
    // Signed: an extent that runs backwards gives a side below 1, which is refused.
    h.width = int32_t(le16(b + 8)) - int32_t(le16(b + 4)) + 1;
    h.height = int32_t(le16(b + 10)) - int32_t(le16(b + 6)) + 1;
    std::memcpy(h.palette16, b + 16, 48);
    h.planes = b[65];
    h.bytesperline = le16(b + 66);
    return true;
}

// Everything that decides whether the file can be read, before anything is allocated.
// Returns the refusal text; empty when the picture can be read.
std::string checkheader(pcxheader& h, int64_t filesize, const std::string& name) {
    if (h.bits == 1 && (h.planes == 1 || h.planes == 4))
        h.ptype = CMAP;
    else if (h.bits == 8 && h.planes == 1)
        h.ptype = CMAP;
    else if (h.bits == 8 && h.planes == 3)
        h.ptype = RGB;
    else
        return "Error: Only 1-, 4-, 8-, and 24-bit PCX files are supported.";
    if (h.width < 1 || h.height < 1 || h.width > maxpictureside || h.height > maxpictureside)
        return "Error: " + name + " is " + std::to_string(h.width) + " x " +
               std::to_string(h.height) + " pixels; pictures must be 1 to " +
               std::to_string(maxpictureside) + " pixels on each side.";
    // Lines shorter than a row would let a few bytes stand for a picture of any size.
    int32_t rowneeds = h.bits == 1 ? (h.width + 7) / 8 : h.width;
    if (h.bytesperline < rowneeds)
        return "Error: " + name + " has " + std::to_string(h.bytesperline) +
               " bytes per line, too few for its width of " + std::to_string(h.width) + ".";
    // A short file is read as far as it goes, but a header may not make us allocate a
    // picture far larger than the bytes behind it could ever fill: a run of 63 bytes is
    // the most two bytes of the file can give.
    int64_t decoded = static_cast<int64_t>(h.bytesperline) * h.planes * h.height;
    int64_t needed = (decoded + 62) / 63 * 2;
    int64_t available = std::max<int64_t>(0, filesize - headerbytes);
    if (static_cast<int64_t>(h.width) * h.height > 65536 && needed > 2 * available)
        return "Error: " + name + " is too short for the " + std::to_string(h.width) + " x " +
               std::to_string(h.height) + " picture its header announces.";
    return {};
}

// Runs carry over from one plane line into the next, so the state outlives a line.
struct rledecoder {
    tinputfile& f;
    int runleft = 0;
    uint8_t runvalue = 0;

    // Decodes n bytes into line (cleared by the caller); stops early at the end of the file.
    void decode(uint8_t* line, int32_t n) {
        int32_t pos = 0;
        while (pos < n) {
            if (runleft > 0) {
                int32_t k = std::min<int32_t>(runleft, n - pos);
                std::memset(line + pos, runvalue, static_cast<size_t>(k));
                pos += k;
                runleft -= k;
                continue;
            }
            int b = f.readbyte();
            if (f.eof) return;
            if (b >= 192) {
                int count = b & 63;
                if (count == 0) continue; // sets no run: the next byte is a new code
                int v = f.readbyte();
                if (f.eof) return;
                runleft = count;
                runvalue = static_cast<uint8_t>(v);
            } else {
                line[pos++] = static_cast<uint8_t>(b);
            }
        }
    }
};

void setentry(picturerec& pic, int i, int red, int green, int blue) {
    uint8_t* p = pic.palette + 4 * i;
    p[0] = static_cast<uint8_t>(blue);
    p[1] = static_cast<uint8_t>(green);
    p[2] = static_cast<uint8_t>(red);
    p[3] = 0;
}

uint8_t expand5(int v) {
    return static_cast<uint8_t>((v << 3) | (v >> 2));
}
uint8_t expand6(int v) {
    return static_cast<uint8_t>((v << 2) | (v >> 4));
}

// A row of a picture that is stored as three planes, as blue, green, red bytes.
const uint8_t* truecolorrow(const picturerec& pic, int32_t y, std::vector<uint8_t>& tmp) {
    const uint8_t* r = pic.rows[y];
    int32_t w = pic.width;
    if (pic.ptype == RGB) return r;
    tmp.resize(static_cast<size_t>(w) * 3);
    uint8_t* d = tmp.data();
    for (int32_t x = 0; x < w; ++x, d += 3) {
        switch (pic.ptype) {
        case HI15: {
            int v = r[2 * x] | (r[2 * x + 1] << 8);
            d[0] = expand5(v & 31);
            d[1] = expand5((v >> 5) & 31);
            d[2] = expand5((v >> 10) & 31);
            break;
        }
        case HI16: {
            int v = r[2 * x] | (r[2 * x + 1] << 8);
            d[0] = expand5(v & 31);
            d[1] = expand6((v >> 5) & 63);
            d[2] = expand5((v >> 11) & 31);
            break;
        }
        case RGBA:
            std::memcpy(d, r + 4 * x, 3);
            break;
        default: { // RGB16, RGBA16: the high byte of each sample
            const uint8_t* s = r + x * pic.bytesperpixel;
            d[0] = s[5];
            d[1] = s[3];
            d[2] = s[1];
            break;
        }
        }
    }
    return tmp.data();
}

// One plane line on its own: runs never cross lines in what we write.
void encodeline(const uint8_t* src, int32_t n, int step, std::vector<uint8_t>& out) {
    int32_t i = 0;
    while (i < n) {
        uint8_t v = src[static_cast<int64_t>(i) * step];
        int32_t count = 1;
        while (count < 63 && i + count < n && src[static_cast<int64_t>(i + count) * step] == v)
            ++count;
        if (count > 1 || v >= 192) out.push_back(static_cast<uint8_t>(192 + count));
        out.push_back(v);
        i += count;
    }
}

} // namespace

void readpcx(picturerec& pic, tinputfile& f, const std::string& name) {
    freepicture(pic);
    pcxheader h;
    if (!readheader(f, h)) {
        showmessage("Error: " + name + " is too short to be a PCX file.");
        return;
    }
    int64_t filesize = f.size();
    std::string refusal = checkheader(h, filesize, name);
    if (!refusal.empty()) {
        showmessage(refusal);
        return;
    }
    allocpicture(pic, h.width, h.height, h.ptype);
    if (isempty(pic)) return;

    if (h.bits == 1 && h.planes == 1) {
        for (int i = 0; i < 256; ++i) setentry(pic, i, i, i, i);
    } else if (h.bits == 1) {
        for (int i = 0; i < 16; ++i)
            setentry(pic, i, h.palette16[3 * i], h.palette16[3 * i + 1], h.palette16[3 * i + 2]);
    } else if (h.planes == 1 && filesize >= headerbytes + palettebytes) {
        f.seek(filesize - palettebytes);
        if (f.readbyte() == 12 && !f.eof) {
            uint8_t rgb[768] = {};
            f.read(rgb, 768);
            for (int i = 0; i < 256; ++i)
                setentry(pic, i, rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]);
        }
    }
    f.seek(headerbytes);
    // Reading the palette took the file to its end; the pixel data is still all there.
    f.eof = 0;

    std::vector<uint8_t> line(static_cast<size_t>(h.bytesperline));
    rledecoder rle{f};
    for (int32_t y = 0; y < h.height; ++y) {
        uint8_t* row = pic.rows[y];
        for (int plane = 0; plane < h.planes && !f.eof; ++plane) {
            std::fill(line.begin(), line.end(), 0);
            rle.decode(line.data(), h.bytesperline);
            if (h.bits == 1 && h.planes == 1) {
                for (int32_t x = 0; x < h.width; ++x)
                    row[x] = (line[x >> 3] >> (7 - (x & 7))) & 1 ? 255 : 0;
            } else if (h.bits == 1) {
                uint8_t bit = static_cast<uint8_t>(1 << plane);
                for (int32_t x = 0; x < h.width; ++x)
                    if ((line[x >> 3] >> (7 - (x & 7))) & 1) row[x] |= bit;
            } else if (h.planes == 1) {
                std::memcpy(row, line.data(), static_cast<size_t>(h.width));
            } else {
                uint8_t* d = row + (2 - plane);
                for (int32_t x = 0; x < h.width; ++x) d[3 * x] = line[x];
            }
        }
        progress(y, h.height);
    }
}

bool pcxsize(tinputfile& f, int32_t& width, int32_t& height) {
    pcxheader h;
    if (!readheader(f, h) || !checkheader(h, f.size(), {}).empty()) return false;
    width = h.width;
    height = h.height;
    return true;
}

void encodepcx(toutputfile& out, const picturerec& pic) {
    if (isempty(pic)) return;
    bool bw = pic.ptype == BW;
    bool onebyte = pic.ptype == CMAP || pic.ptype == GRAY || pic.ptype == GRAY16;
    int planes = bw || onebyte ? 1 : 3;
    int32_t bytesperline = bw ? (pic.width + 7) / 8 : pic.width;

    uint8_t hdr[headerbytes] = {};
    hdr[0] = 10;
    hdr[1] = bw ? 2 : 5;
    hdr[2] = 1;
    hdr[3] = bw ? 1 : 8;
    putle16(hdr + 8, pic.width - 1);
    putle16(hdr + 10, pic.height - 1);
    hdr[65] = static_cast<uint8_t>(planes);
    putle16(hdr + 66, bytesperline);
    out.write(hdr, headerbytes);

    std::vector<uint8_t> tmp, packed;
    for (int32_t y = 0; y < pic.height; ++y) {
        packed.clear();
        const uint8_t* row = pic.rows[y];
        if (pic.ptype == GRAY16) {
            encodeline(row + 1, bytesperline, 2, packed);
        } else if (planes == 1) {
            encodeline(row, bytesperline, 1, packed);
        } else {
            const uint8_t* bgr = truecolorrow(pic, y, tmp);
            for (int plane = 0; plane < 3; ++plane)
                encodeline(bgr + 2 - plane, pic.width, 3, packed);
        }
        out.write(packed.data(), static_cast<int32_t>(packed.size()));
        progress(y, pic.height);
    }

    if (onebyte) {
        uint8_t pal[palettebytes];
        pal[0] = 12;
        for (int i = 0; i < 256; ++i) {
            if (pic.ptype == GRAY16) {
                std::memset(pal + 1 + 3 * i, i, 3);
            } else {
                const uint8_t* e = pic.palette + 4 * i;
                pal[1 + 3 * i] = e[2];
                pal[2 + 3 * i] = e[1];
                pal[3 + 3 * i] = e[0];
            }
        }
        out.write(pal, palettebytes);
    }
}

std::string pcxfilename(const std::string& basename) {
    std::string named = changefileext(basename, ".PCX");
    // Only the file's own name is upper-cased: the folders above it already exist as they are.
    return extractfilepath(named) + uppercase(extractfilename(named));
}

std::string writepcx(const std::string& basename, picturerec& pic) {
    std::string filename = pcxfilename(basename);
    if (isempty(pic)) {
        showmessage("Error: There is no picture to write to " + filename + ".");
        return {};
    }
    progressbegin("Saving " + filename + "...");
    toutputfilestream out(filename);
    encodepcx(out, pic);
    out.close();
    progressend();
    return out.path();
}

} // namespace orx
