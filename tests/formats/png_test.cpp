// The PNG coder against libpng: every type we write must decode with libpng to the same
// samples, every file libpng writes that we accept must decode with ours to the same
// pixels, and the refusals, truncations and lying headers must stay safe.
#include "formats/png.h"
#include "image/host.h"

#include <gtest/gtest.h>
#include <hwy/targets.h>
#include <png.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace orx;

namespace {

using bytes = std::vector<uint8_t>;

// Emits the value most significant byte first, the order PNG uses for its lengths, sizes and
// checksums. The shift runs 24, 16, 8, 0, so 0x12345678 is appended as 12 34 56 78.
void put32(bytes& b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}

// Appends one chunk: length, four-letter type, data, CRC. The length counts the data alone, while
// the CRC covers type and data, so start is noted after the length has been written. An empty
// chunk such as IEND therefore takes 12 bytes. Nothing about the type or its content is checked,
// which lets the tests build files that break the rules while their checksums stay right.
void addchunk(bytes& b, const char* type, const bytes& data) {
    put32(b, uint32_t(data.size()));
    size_t start = b.size();
    b.insert(b.end(), type, type + 4);
    b.insert(b.end(), data.begin(), data.end());
    put32(b, uint32_t(crc32(0, b.data() + start, uInt(b.size() - start))));
}

// Builds the 13 bytes of IHDR data: two 4-byte sizes, then depth, colour type, compression method,
// filter method and interlace flag. The two methods are 0, the only values PNG defines. The other
// values go in unchecked, since the refusal tests need a depth of 3, a colour type of 5 or a
// height of 0.
bytes ihdr(uint32_t w, uint32_t h, uint8_t depth, uint8_t ct, uint8_t interlace = 0) {
    bytes d;
    put32(d, w);
    put32(d, h);
    d.insert(d.end(), {depth, ct, 0, 0, interlace});
    return d;
}

// Makes one complete zlib stream of the rows. n goes into compress as the capacity of out and
// comes back as the length used, so out has to be cut to n afterwards or the IDAT chunk would
// carry trailing zeros.
bytes zip(const bytes& raw) {
    uLongf n = compressBound(uLong(raw.size()));
    bytes out(n);
    compress(out.data(), &n, raw.data(), uLong(raw.size()));
    out.resize(n);
    return out;
}

const bytes signature = {137, 80, 78, 71, 13, 10, 26, 10};

// A whole file from the chunks before the image data and the raw (filtered) rows.
bytes pngfile(const bytes& header, const std::vector<std::pair<const char*, bytes>>& before,
              const bytes& raw) {
    bytes b = signature;
    addchunk(b, "IHDR", header);
    for (const auto& [type, data] : before) addchunk(b, type, data);
    // The compressed rows go into a single IDAT chunk however long they are; files with several
    // IDAT chunks come from the writer under test or from libpng.
    addchunk(b, "IDAT", zip(raw));
    addchunk(b, "IEND", {});
    return b;
}

struct readresult {
    picturerec pic;
    std::vector<std::string> messages;
};

// Runs our reader over bytes in memory with a recording host in force, so that what the reader
// reports can be compared. The messages are copied out because the host ends with this call. The
// name T.PNG is fixed here and reappears in the message texts the tests expect. Callers release
// the picture with freepicture, also when the file was refused.
readresult readbytes(const bytes& b) {
    trecordinghost h;
    thostscope scope(h);
    readresult r;
    tinputmemory in(b.data(), b.size());
    readpng(r.pic, in, "T.PNG");
    r.messages = h.messages;
    return r;
}

// A file-order row (one byte per pixel for packed depths, 16-bit samples big-endian) in
// the byte order of our picture type.
bytes ourrow(uint8_t type, const uint8_t* raw, size_t len) {
    // Turns a row as libpng delivers it into our layout so the two can be compared byte by byte.
    // Eight-bit colour swaps red and blue; 16-bit types swap the two bytes of each sample but keep
    // red first, so a sample 12 34 becomes 34 12. Other types pass through unchanged.
    bytes o(raw, raw + len);
    if (type == RGB)
        for (size_t i = 0; i + 2 < len; i += 3) std::swap(o[i], o[i + 2]);
    if (type == RGBA)
        for (size_t i = 0; i + 3 < len; i += 4) std::swap(o[i], o[i + 2]);
    if (type == GRAY16 || type == RGB16 || type == RGBA16)
        for (size_t i = 0; i + 1 < len; i += 2) std::swap(o[i], o[i + 1]);
    return o;
}

// The read position libpng's callback keeps between calls. It only points at the file bytes, so
// they must outlive the decoding.
struct memreader {
    const bytes* b;
    size_t pos = 0;
};

void readfn(png_structp p, png_bytep out, png_size_t n) {
    auto* m = static_cast<memreader*>(png_get_io_ptr(p));
    // png_error does not return: it jumps back to the setjmp of the decoding function, so the copy
    // below never runs past the end of the file. A short file thus shows up as a false result from
    // the decoder.
    if (m->pos + n > m->b->size()) png_error(p, "short");
    std::memcpy(out, m->b->data() + m->pos, n);
    m->pos += n;
}

// Appends to the vector that was handed to png_set_write_fn as the io pointer, so the file grows
// in the order libpng produces it.
void writefn(png_structp p, png_bytep data, png_size_t n) {
    auto* b = static_cast<bytes*>(png_get_io_ptr(p));
    b->insert(b->end(), data, data + n);
}

// What libpng reads from a file. depth and colortype are the values stored in the header, taken
// before unpacking is switched on, so a 1-bit file still reports depth 1 although its rows hold a
// byte per pixel.
struct decoded {
    png_uint_32 width = 0, height = 0;
    int depth = 0, colortype = 0;
    std::vector<bytes> rows; // packed depths unpacked to a byte per pixel
    std::vector<png_color> palette;
};

// Decodes with libpng and asks for no colour conversion, so rows keep the file's order: red first
// and 16-bit samples high byte first. ourrow bridges the difference to our pictures. An error
// inside libpng gives false, and d may then be partly filled.
bool libpngdecode(const bytes& file, decoded& d) {
    png_structp p = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(p);
    memreader m{&file};
    // libpng reports an error by jumping here, so this has to be set before the first call that
    // reads. The return through the branch frees the structs, which the jump itself would leave
    // allocated.
    if (setjmp(png_jmpbuf(p))) {
        png_destroy_read_struct(&p, &info, nullptr);
        return false;
    }
    png_set_read_fn(p, &m, readfn);
    png_read_info(p, info);
    int interlace = 0;
    png_get_IHDR(p, info, &d.width, &d.height, &d.depth, &d.colortype, &interlace, nullptr,
                 nullptr);
    // Unpacking spreads 1-, 2- and 4-bit samples over a byte each without scaling them: a set bit
    // arrives as 1, not 255. It must be requested before png_read_update_info, because the row
    // size asked for next has to include it.
    if (d.depth < 8) png_set_packing(p);
    png_set_interlace_handling(p);
    png_read_update_info(p, info);
    size_t rb = png_get_rowbytes(p, info);
    d.rows.assign(d.height, bytes(rb));
    std::vector<png_bytep> ptrs;
    for (auto& r : d.rows) ptrs.push_back(r.data());
    png_read_image(p, ptrs.data());
    png_colorp pal = nullptr;
    int n = 0;
    // The palette belongs to the info struct, which the next call destroys, so its entries are
    // copied out first.
    if (png_get_PLTE(p, info, &pal, &n)) d.palette.assign(pal, pal + n);
    png_destroy_read_struct(&p, &info, nullptr);
    return true;
}

// Allocates a picture and fills it from a seeded generator, so a failing case gives the same
// pixels on each run. Only the used bytes of a row are set, not any padding after them. The caller
// frees the picture.
picturerec noisepicture(uint8_t type, int32_t w, int32_t h, uint32_t seed) {
    picturerec p;
    allocpicture(p, w, h, type);
    std::mt19937 rng(seed);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t i = 0; i < usedrowbytes(p); ++i)
            p.rows[y][i] = uint8_t(rng() >> ((y / 4) % 8)); // noise, some rows smoother
    // Palette entries take four bytes with blue first and red third; the loop sets three of them
    // and leaves the fourth as allocpicture made it.
    if (type == CMAP)
        for (int i = 0; i < 256; ++i)
            for (int c = 0; c < 3; ++c) p.palette[4 * i + c] = uint8_t(rng());
    return p;
}

// Writes the picture with our writer into memory and returns the file. A message from the writer
// fails the test but the bytes are still returned, as EXPECT does not leave the function. Pass
// status to get the progress lines as well.
bytes writebytes(picturerec& p, std::vector<std::string>* status = nullptr) {
    trecordinghost h;
    thostscope scope(h);
    toutputmemory out;
    writepng(out, "OUT0001.PNG", p);
    if (status) *status = h.status;
    // The streamed part is evaluated only when the expectation fails, so messages[0] is not
    // touched while the list is empty. The same pattern is used in the tests below.
    EXPECT_TRUE(h.messages.empty()) << h.messages[0];
    return out.bytes();
}

// The chunks of a file, type and data, in order.
std::vector<std::pair<std::string, bytes>> chunks(const bytes& f) {
    std::vector<std::pair<std::string, bytes>> c;
    // Starts behind the 8-byte signature and goes on while a smallest chunk of 12 bytes fits. IHDR
    // with its 13 bytes of data takes 25, so the second chunk starts at 33. Lengths are taken at
    // their word and checksums are not looked at, so this is for complete files, not for cut ones.
    for (size_t pos = 8; pos + 12 <= f.size();) {
        uint32_t n = (uint32_t(f[pos]) << 24) | (f[pos + 1] << 16) | (f[pos + 2] << 8) | f[pos + 3];
        c.emplace_back(std::string(f.begin() + long(pos) + 4, f.begin() + long(pos) + 8),
                       bytes(f.begin() + long(pos) + 8, f.begin() + long(pos) + 8 + n));
        pos += 12 + n;
    }
    return c;
}

// Returns the filtered rows of a file. The IDAT chunks are joined first because they are slices of
// one zlib stream and cannot be unpacked singly. The output buffer of 1 << 24 bytes, 16 MiB, is
// the upper limit for a test picture; the largest one passed here, 300 x 400 in RGB, needs 901 *
// 400 = 360400 bytes.
bytes inflateall(const std::vector<std::pair<std::string, bytes>>& c) {
    bytes z;
    for (const auto& [t, d] : c)
        if (t == "IDAT") z.insert(z.end(), d.begin(), d.end());
    bytes raw(1 << 24);
    uLongf n = raw.size();
    EXPECT_EQ(uncompress(raw.data(), &n, z.data(), uLong(z.size())), Z_OK);
    raw.resize(n);
    return raw;
}

} // namespace

TEST(Png, EveryWrittenTypeDecodesWithLibpng) {
    // Once for every vector form the machine can run, since the filters have vector loops.
    for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
        // Limits Highway's dispatch to this one target, so the reader and writer calls in the loop
        // body run that form of the vector code. The trace names the target in a failure.
        hwy::SetSupportedTargetsForTest(target);
        SCOPED_TRACE(hwy::TargetName(target));
        struct row {
            uint8_t type;
            int colortype, depth;
        };
        // The PNG form expected for each of our types. BW becomes 1-bit grey. HI15 and HI16 have
        // no counterpart in PNG and are widened to 8-bit RGB.
        const row rows[] = {{GRAY, 0, 8}, {GRAY16, 0, 16}, {CMAP, 3, 8},    {RGB, 2, 8},
                            {RGBA, 6, 8}, {RGB16, 2, 16},  {RGBA16, 6, 16}, {BW, 0, 1},
                            {HI15, 2, 8}, {HI16, 2, 8}};
        for (const auto& r : rows) {
            // The sizes go from a single pixel to rows long enough for vector loops, with odd
            // widths that leave a remainder. A BW row of 37 pixels also ends inside a byte: five
            // bytes, with three bits of the last one unused.
            for (auto [w, h] : {std::pair{1, 1}, {5, 3}, {37, 21}, {301, 9}}) {
                SCOPED_TRACE(testing::Message() << int(r.type) << " " << w << "x" << h);
                picturerec p = noisepicture(r.type, w, h, uint32_t(w * 7 + r.type));
                picturerec before;
                // writepng gets the picture itself, not a copy, so its state is saved here to show
                // afterwards that no row was altered.
                copypicture(before, p);
                decoded d;
                bytes file = writebytes(p);
                ASSERT_TRUE(libpngdecode(file, d));
                // Our reader gives every type that has a PNG form of its own back unchanged: Paeth
                // on every row, for pixels of 1 to 8 bytes.
                if (r.type != BW && r.type != HI15 && r.type != HI16) {
                    // The three types left out would come back as another type, since the file no
                    // longer says what they were: 1-bit grey is read as GRAY, and a widened HI15
                    // or HI16 as RGB.
                    readresult back = readbytes(file);
                    ASSERT_EQ(back.pic.ptype, r.type);
                    for (int32_t y = 0; y < h; ++y)
                        ASSERT_EQ(std::memcmp(back.pic.rows[y], p.rows[y], size_t(usedrowbytes(p))),
                                  0)
                            << "read back, row " << y;
                    freepicture(back.pic);
                }
                EXPECT_EQ(d.colortype, r.colortype);
                EXPECT_EQ(d.depth, r.depth);
                ASSERT_EQ(d.width, png_uint_32(w));
                ASSERT_EQ(d.height, png_uint_32(h));
                for (int32_t y = 0; y < h; ++y) {
                    const uint8_t* s = p.rows[y];
                    if (r.type == BW) {
                        // The leftmost pixel sits in the highest bit. For x = 9 this takes byte 1
                        // and shifts by 6, the second bit from the top.
                        for (int32_t x = 0; x < w; ++x)
                            ASSERT_EQ(d.rows[y][x], (s[x / 8] >> (7 - x % 8)) & 1);
                    } else if (r.type == HI15 || r.type == HI16) {
                        for (int32_t x = 0; x < w; ++x) {
                            // These pixels are 16-bit words stored low byte first: 5-5-5 bits for
                            // HI15 and 5-6-5 for HI16. Widening repeats the top bits in the free
                            // low ones so that the full range is reached: red 31 gives 248 | 7 =
                            // 255, and a 6-bit green of 63 gives 252 | 3 = 255. A plain shift
                            // would stop at 248 or 252.
                            unsigned v = s[2 * x] | (s[2 * x + 1] << 8);
                            unsigned red = r.type == HI15 ? (v >> 10) & 31 : (v >> 11) & 31;
                            unsigned green = r.type == HI15 ? (v >> 5) & 31 : (v >> 5) & 63;
                            unsigned g8 = r.type == HI15 ? (green << 3) | (green >> 2)
                                                         : (green << 2) | (green >> 4);
                            ASSERT_EQ(d.rows[y][3 * x], (red << 3) | (red >> 2));
                            ASSERT_EQ(d.rows[y][3 * x + 1], g8);
                        }
                    } else {
                        // Here the libpng row is brought into our layout rather than the other way
                        // round, and the comparison covers the row length as well as its bytes.
                        ASSERT_EQ(ourrow(r.type, d.rows[y].data(), d.rows[y].size()),
                                  bytes(s, s + usedrowbytes(p)))
                            << "row " << y;
                    }
                    // The writer leaves the picture as it found it.
                    ASSERT_EQ(std::memcmp(s, before.rows[y], size_t(usedrowbytes(p))), 0);
                }
                if (r.type == CMAP) {
                    // The writer stores the full 256 entries whatever indices the picture uses.
                    // libpng names the colours while ours are by position, red at offset 2 and
                    // blue at 0, so an exchange of the two would show here.
                    ASSERT_EQ(d.palette.size(), 256u);
                    for (int i = 0; i < 256; ++i) {
                        EXPECT_EQ(d.palette[i].red, p.palette[4 * i + 2]);
                        EXPECT_EQ(d.palette[i].blue, p.palette[4 * i]);
                    }
                }
                freepicture(p);
                freepicture(before);
            }
        }
    }
    // Zero lifts the limit, so that later tests run with the normal choice of target again.
    hwy::SetSupportedTargetsForTest(0);
}

namespace {

// What a file written by libpng holds besides its pixels.
struct extras {
    bool trns = false;
    int chunkset = 0; // 0 none, 1 sRGB cHRM iTXt eXIf, 2 iCCP zTXt-like iTXt sPLT tIME bKGD
    // The one grey level or colour that counts as transparent, in the sample depth of the file.
    // Used for grey and RGB files.
    png_color_16 key{};
    // Alpha for the palette entries from the first onwards. The list may be shorter than the
    // palette; entries beyond it are opaque.
    std::vector<png_byte> alphas;
    int filters = 0; // the row filters libpng may choose from; 0 leaves it its default
};

// The smallest ICC profile libpng takes: a 128-byte header and an empty tag table.
bytes iccprofile(bool colour) {
    bytes icc(132, 0);
    auto at = [&](size_t o, const char* four) { std::memcpy(icc.data() + o, four, 4); };
    // The profile starts with its own size as a big-endian 32-bit number. 132 fits in the lowest
    // byte, so the three before it stay zero.
    icc[3] = 132;
    at(12, "mntr");
    // The colour space has to match the image, as libpng rejects an RGB profile on a grey file and
    // the other way round.
    at(16, colour ? "RGB " : "GRAY");
    at(20, "XYZ ");
    at(36, "acsp");
    // The D50 illuminant, s15.16.
    const uint32_t d50[3] = {0xF6D6, 0x10000, 0xD32D};
    for (int i = 0; i < 3; ++i)
        for (int b = 0; b < 4; ++b) icc[68 + 4 * i + b] = uint8_t(d50[i] >> (24 - 8 * b));
    return icc;
}

// Rows of one byte per pixel for packed depths; libpng packs them.
bytes libpngencode(uint32_t w, uint32_t h, int depth, int ct, bool interlace,
                   const std::vector<bytes>& rows, const std::vector<png_color>& palette,
                   const extras& x) {
    // Writes a file with libpng as the independent source for our reader. Rows must be in file
    // order, 16-bit samples high byte first, since no swap is requested. An error in libpng ends
    // in an empty result, which the tests check before going on.
    bytes out;
    png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(p);
    if (setjmp(png_jmpbuf(p))) {
        png_destroy_write_struct(&p, &info);
        return {};
    }
    png_set_write_fn(p, &out, writefn, nullptr);
    png_set_IHDR(p, info, w, h, depth, ct, interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (ct == PNG_COLOR_TYPE_PALETTE) png_set_PLTE(p, info, palette.data(), int(palette.size()));
    // Narrows the row filters libpng may use. With both Paeth and Sub allowed it chooses between
    // them row by row.
    if (x.filters) png_set_filter(p, PNG_FILTER_TYPE_BASE, x.filters);
    png_color_16 key = x.key;
    // Both kinds of transparency are handed over, and libpng writes the one that suits the colour
    // type: the alpha list for a palette, the key for grey or RGB.
    if (x.trns) png_set_tRNS(p, info, x.alphas.data(), int(x.alphas.size()), &key);
    png_text text[2] = {};
    // These are arrays rather than literals because png_text holds pointers to non-const char. The
    // title text contains a two-byte UTF-8 character, which iTXt permits.
    char k1[] = "Title", t1[] = "Ein Bild \xc3\xbc", lang[] = "de", k2[] = "Comment";
    bytes exif = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0};
    // Bit 1 of the colour type marks colour: it is set in 2, 3 and 6 and clear in the grey types 0
    // and 4.
    bytes icc = iccprofile((ct & 2) != 0);
    png_sPLT_entry splt[2] = {{1, 2, 3, 4, 5}, {6, 7, 8, 9, 10}};
    char spltname[] = "few";
    png_sPLT_t suggested = {spltname, 8, splt, 2};
    png_time when = {2024, 5, 6, 7, 8, 9};
    png_color_16 background{};
    png_uint_16 hist[256] = {};
    // A private ancillary chunk that reuses the eXIf bytes as filler. The location flag places it
    // after IHDR and before any palette. The name field has a fifth byte for the terminating zero.
    png_unknown_chunk priv = {{'p', 'r', 'V', 't', 0}, exif.data(), exif.size(), PNG_HAVE_IHDR};
    if (x.chunkset == 1) {
        png_set_sRGB(p, info, PNG_sRGB_INTENT_PERCEPTUAL);
        png_set_cHRM(p, info, 0.3127, 0.3290, 0.64, 0.33, 0.30, 0.60, 0.15, 0.06);
        text[0] = {PNG_ITXT_COMPRESSION_NONE, k1, t1, 0, 0, lang, nullptr};
        png_set_text(p, info, text, 1);
        png_set_eXIf_1(p, info, png_uint_32(exif.size()), exif.data());
    } else if (x.chunkset == 2) {
        // The profile is in a different set from sRGB because PNG advises against having both in
        // one file.
        png_set_iCCP(p, info, "tiny", PNG_COMPRESSION_TYPE_BASE, icc.data(),
                     png_uint_32(icc.size()));
        text[0] = {PNG_ITXT_COMPRESSION_zTXt, k2, t1, 0, 0, lang, nullptr};
        png_set_text(p, info, text, 1);
        png_set_sPLT(p, info, &suggested, 1);
        png_set_tIME(p, info, &when);
        png_set_bKGD(p, info, &background);
        if (ct == PNG_COLOR_TYPE_PALETTE) png_set_hIST(p, info, hist);
        // Tells libpng to write unknown chunks whatever its default would be. The test looks for
        // prVt in the finished file and depends on this.
        png_set_keep_unknown_chunks(p, PNG_HANDLE_CHUNK_ALWAYS, nullptr, 0);
        png_set_unknown_chunks(p, info, &priv, 1);
    }
    png_write_info(p, info);
    // Lets libpng pack the byte-per-pixel rows down to the file's depth: five pixels of 2 bits
    // become two bytes. The rows are given whole even for interlaced files, as png_write_image
    // goes through the passes itself.
    if (depth < 8) png_set_packing(p);
    std::vector<png_bytep> ptrs;
    // png_write_image takes non-const row pointers but does not change the rows, so the cast
    // leaves the caller's data as it was.
    for (auto& r : rows) ptrs.push_back(const_cast<png_bytep>(r.data()));
    png_write_image(p, ptrs.data());
    png_write_end(p, info);
    png_destroy_write_struct(&p, &info);
    return out;
}

// Passed as the warning callback so that libpng prints none while it reads files full of extra
// chunks. Errors are not affected and still jump to the setjmp.
void quiet(png_structp, png_const_charp) {}

// libpng's pixels in the layout of our picture type: it does the expansions itself
// (palette and tRNS to alpha, low grey levels to 8 bits, 16-bit samples by their high
// byte, grey to three colours, blue first).
bool libpngours(const bytes& file, uint8_t type, std::vector<bytes>& rows) {
    // type is the picture type our reader is expected to choose; it decides which conversions
    // libpng is asked for. They are requested after the header is known and before
    // png_read_update_info, so that the row size reflects them.
    png_structp p = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, quiet);
    png_infop info = png_create_info_struct(p);
    memreader m{&file};
    if (setjmp(png_jmpbuf(p))) {
        png_destroy_read_struct(&p, &info, nullptr);
        return false;
    }
    png_set_read_fn(p, &m, readfn);
    png_read_info(p, info);
    int depth = png_get_bit_depth(p, info);
    switch (type) {
    case CMAP:
        // Indices are unpacked but not scaled: index 3 of a 2-bit file stays 3, as it must still
        // point into the palette.
        png_set_packing(p);
        break;
    case GRAY:
        // Unlike packing, this scales to the full range: 1 bit gives 0 or 255, and a 2-bit level
        // of 2 gives 170.
        png_set_expand_gray_1_2_4_to_8(p);
        break;
    case RGB:
        png_set_bgr(p);
        break;
    case RGBA:
        // Expansion turns a palette into colours, low grey levels into bytes and tRNS into alpha.
        // libpng does this before it drops the low bytes, so a 16-bit key is compared in full: of
        // 0x1234 and 0x1235 only the one equal to the key becomes transparent, although both end
        // as 0x12.
        png_set_expand(p);
        png_set_strip_16(p);
        png_set_gray_to_rgb(p);
        png_set_bgr(p);
        break;
    default: // the 16-bit types
        // Swaps the bytes within each sample only. There is no png_set_bgr here, so 16-bit colour
        // stays red first, in agreement with ourrow.
        if (depth == 16) png_set_swap(p);
        break;
    }
    png_set_interlace_handling(p);
    png_read_update_info(p, info);
    png_uint_32 h = png_get_image_height(p, info);
    rows.assign(h, bytes(png_get_rowbytes(p, info)));
    std::vector<png_bytep> ptrs;
    for (auto& r : rows) ptrs.push_back(r.data());
    png_read_image(p, ptrs.data());
    png_destroy_read_struct(&p, &info, nullptr);
    return true;
}

} // namespace

TEST(Png, FilesLibpngWritesDecodeToTheSamePixels) {
    struct row {
        int colortype, depth;
        uint8_t type, withtrns; // without and with a tRNS chunk (EMPTY: none allowed)
    };
    const row rows[] = {{3, 1, CMAP, RGBA},   {3, 2, CMAP, RGBA},   {3, 4, CMAP, RGBA},
                        {3, 8, CMAP, RGBA},   {0, 1, GRAY, RGBA},   {0, 2, GRAY, RGBA},
                        {0, 4, GRAY, RGBA},   {0, 8, GRAY, RGBA},   {0, 16, GRAY16, RGBA},
                        {2, 8, RGB, RGBA},    {2, 16, RGB16, RGBA}, {4, 8, RGBA, EMPTY},
                        {4, 16, RGBA, EMPTY}, {6, 8, RGBA, EMPTY},  {6, 16, RGBA16, EMPTY}};
    // Counts the files so that the extra-chunk sets rotate. There are five sizes and three sets,
    // so the first group gets sets 0, 1, 2, 0, 1 and the next one starts at 2; a given size
    // thereby meets different sets.
    int files = 0;
    for (const auto& r : rows)
        for (bool trns : {false, true})
            for (bool interlace : {false, true})
                for (auto [w, h] : {std::pair{1, 1}, {3, 3}, {8, 8}, {13, 7}, {33, 17}}) {
                    // PNG forbids tRNS where the pixels carry alpha already. Skipping comes before
                    // the counter moves, so the rotation has no gaps.
                    if (trns && r.withtrns == EMPTY) continue;
                    const uint8_t type = trns ? r.withtrns : r.type;
                    extras x;
                    x.trns = trns;
                    x.chunkset = files++ % 3;
                    SCOPED_TRACE(testing::Message()
                                 << "ct " << r.colortype << " depth " << r.depth << " tRNS " << trns
                                 << " interlace " << interlace << " " << w << "x" << h << " chunks "
                                 << x.chunkset);
                    std::mt19937 rng(uint32_t(w * 31 + h + r.depth + 7 * r.colortype));
                    int channels = r.colortype == 2   ? 3
                                   : r.colortype == 6 ? 4
                                   : r.colortype == 4 ? 2
                                                      : 1;
                    // Length of a row as libpngencode wants it, with a whole byte per pixel for
                    // packed depths. 13 pixels of 16-bit RGB take 13 * 3 * 2 = 78 bytes. Dividing
                    // by the width gives back the bytes of one pixel, which the copying below
                    // steps by.
                    size_t len = size_t(w) * channels * (r.depth == 16 ? 2 : 1);
                    // The largest value a byte may take. Depth 2 allows 0 to 3, while 16-bit
                    // samples are made of two free bytes and so use 255 too.
                    int maxvalue = r.depth < 8 ? (1 << r.depth) - 1 : 255;
                    std::vector<bytes> raw(size_t(h), bytes(len, 0));
                    for (auto& line : raw)
                        for (auto& b : line) b = uint8_t(rng() % (maxvalue + 1));
                    // Some pixels repeat the first one, which is the transparent key.
                    for (auto& line : raw)
                        for (size_t i = 0; i + len / size_t(w) <= len; i += len / size_t(w))
                            if (rng() % 3 == 0)
                                std::copy(raw[0].begin(), raw[0].begin() + long(len / size_t(w)),
                                          line.begin() + long(i));
                    // Sample c of the first pixel in the file's own depth, high byte first for 16
                    // bits. As the key is made from it, at least that pixel is transparent, along
                    // with the copies spread over the rows.
                    auto sample = [&](int c) {
                        return r.depth == 16 ? png_uint_16((raw[0][2 * c] << 8) | raw[0][2 * c + 1])
                                             : png_uint_16(raw[0][c]);
                    };
                    std::vector<png_color> palette;
                    if (r.colortype == 3) {
                        // One entry for each index the depth can express, 4 for depth 2, so no
                        // random pixel points beyond the palette.
                        for (int i = 0; i <= maxvalue; ++i)
                            palette.push_back({uint8_t(rng()), uint8_t(rng()), uint8_t(rng())});
                        // Between one alpha and one per entry. Short lists are wanted, as the
                        // reader then has to treat the remaining entries as opaque.
                        x.alphas.resize(1 + rng() % palette.size());
                        for (auto& a : x.alphas) a = png_byte(rng());
                    } else if (r.colortype == 0) {
                        x.key.gray = sample(0);
                    } else if (r.colortype == 2) {
                        x.key.red = sample(0);
                        x.key.green = sample(1);
                        x.key.blue = sample(2);
                    }
                    bytes file = libpngencode(uint32_t(w), uint32_t(h), r.depth, r.colortype,
                                              interlace, raw, palette, x);
                    ASSERT_FALSE(file.empty());
                    // Makes sure libpng did write the extra chunks. If it dropped them, the pixels
                    // would still agree and the test would no longer show that the reader passes
                    // over them.
                    std::string types;
                    for (const auto& c : chunks(file)) types += c.first + " ";
                    if (x.chunkset == 1) {
                        EXPECT_NE(types.find("sRGB cHRM"), std::string::npos) << types;
                        EXPECT_NE(types.find("eXIf"), std::string::npos) << types;
                        EXPECT_NE(types.find("iTXt"), std::string::npos) << types;
                    }
                    if (x.chunkset == 2) {
                        EXPECT_NE(types.find("iCCP"), std::string::npos) << types;
                        EXPECT_NE(types.find("prVt"), std::string::npos) << types;
                    }
                    std::vector<bytes> expect;
                    // The expected pixels come from libpng reading the same file, not from raw,
                    // because the conversion to our type is part of what is compared.
                    ASSERT_TRUE(libpngours(file, type, expect));
                    readresult got = readbytes(file);
                    ASSERT_TRUE(got.messages.empty()) << got.messages[0];
                    ASSERT_EQ(got.pic.ptype, type);
                    ASSERT_EQ(got.pic.width, w);
                    ASSERT_EQ(got.pic.height, h);
                    size_t used = size_t(usedrowbytes(got.pic));
                    for (int32_t y = 0; y < h; ++y) {
                        ASSERT_EQ(expect[size_t(y)].size(), used);
                        ASSERT_EQ(bytes(got.pic.rows[y], got.pic.rows[y] + used), expect[size_t(y)])
                            << "row " << y;
                    }
                    // Entries past the palette stored in the file are not compared; a 1-bit file
                    // has two.
                    if (type == CMAP)
                        for (size_t i = 0; i < palette.size(); ++i) {
                            EXPECT_EQ(got.pic.palette[4 * i + 0], palette[i].blue);
                            EXPECT_EQ(got.pic.palette[4 * i + 1], palette[i].green);
                            EXPECT_EQ(got.pic.palette[4 * i + 2], palette[i].red);
                        }
                    freepicture(got.pic);
                }
}

TEST(Png, PaethFilesFromLibpngDecodeToTheSamePixelsOnEveryTarget) {
    // Image tools write the Paeth filter on nearly every row; pairs of such rows take their
    // own way through the reader, also inside the passes of interlaced files.
    struct row {
        int colortype, depth;
        uint8_t type;
    };
    // The pixel sizes in the files are 3, 4, 4, 6, 8 and 1 bytes. Grey with 16-bit alpha is
    // filtered as 4-byte pixels but delivered as 8-bit RGBA, so undoing the filter and converting
    // are tested together.
    const row rows[] = {{2, 8, RGB},    {6, 8, RGBA},    {4, 16, RGBA},
                        {2, 16, RGB16}, {6, 16, RGBA16}, {0, 8, GRAY}};
    for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
        hwy::SetSupportedTargetsForTest(target);
        // The filter sets give files with Paeth alone and files where Sub rows may break up the
        // pairs. Heights of 1, 5 and 9 leave a last row without a partner, and 12 does not.
        // Interlacing adds passes with few and short rows.
        for (const auto& r : rows)
            for (int filters : {PNG_FILTER_PAETH, PNG_FILTER_PAETH | PNG_FILTER_SUB})
                for (bool interlace : {false, true})
                    for (auto [w, h] : {std::pair{1, 1}, {2, 5}, {37, 9}, {130, 12}}) {
                        SCOPED_TRACE(testing::Message()
                                     << hwy::TargetName(target) << " ct " << r.colortype
                                     << " depth " << r.depth << " filters " << filters
                                     << " interlace " << interlace << " " << w << "x" << h);
                        const int channels = r.colortype == 2   ? 3
                                             : r.colortype == 6 ? 4
                                             : r.colortype == 4 ? 2
                                                                : 1;
                        const size_t len = size_t(w) * channels * size_t(r.depth / 8);
                        std::mt19937 rng(uint32_t(w * 7 + h + r.depth + r.colortype));
                        std::vector<bytes> raw(size_t(h), bytes(len, 0));
                        // A slow ramp with noise of 0 to 23 on top keeps neighbouring bytes close,
                        // where Paeth's choice between left, above and upper left changes often.
                        // The sum exceeds 255 in long rows and wraps through the cast.
                        for (size_t y = 0; y < raw.size(); ++y)
                            for (size_t i = 0; i < len; ++i)
                                raw[y][i] = uint8_t((i * 3 + y * 5) / 4 + rng() % 24);
                        extras x;
                        x.filters = filters;
                        bytes file = libpngencode(uint32_t(w), uint32_t(h), r.depth, r.colortype,
                                                  interlace, raw, {}, x);
                        ASSERT_FALSE(file.empty());
                        std::vector<bytes> expect;
                        ASSERT_TRUE(libpngours(file, r.type, expect));
                        readresult got = readbytes(file);
                        ASSERT_TRUE(got.messages.empty()) << got.messages[0];
                        ASSERT_EQ(got.pic.ptype, r.type);
                        const size_t used = size_t(usedrowbytes(got.pic));
                        for (int32_t y = 0; y < h; ++y)
                            ASSERT_EQ(bytes(got.pic.rows[y], got.pic.rows[y] + used),
                                      expect[size_t(y)])
                                << "row " << y;
                        freepicture(got.pic);
                    }
    }
    hwy::SetSupportedTargetsForTest(0);
}

TEST(Png, WrittenFilesUseTheFixedFilterAndChunkLayout) {
    struct row {
        uint8_t type;
        int32_t w, h;
        uint8_t filter;
    };
    // The last column is the filter byte expected at the start of each row: 0, no filter, for
    // palette indices and 4, Paeth, for the others. Two pictures are large enough to need several
    // IDAT chunks and one is tiny.
    const row rows[] = {{CMAP, 300, 400, 0}, {RGB, 300, 400, 4}, {GRAY, 17, 5, 4}};
    for (const auto& r : rows) {
        picturerec p = noisepicture(r.type, r.w, r.h, 5);
        std::vector<std::string> status;
        bytes f = writebytes(p, &status);
        auto c = chunks(f);
        ASSERT_GE(c.size(), 3u);
        EXPECT_EQ(c[0].first, "IHDR");
        EXPECT_EQ(c.back().first, "IEND");
        if (r.type == CMAP) {
            EXPECT_EQ(c[1].first, "PLTE");
            EXPECT_EQ(c[1].second.size(), 768u);
        }
        // Full IDAT chunks of 64000 bytes, then a shorter last one.
        std::vector<size_t> idat;
        for (const auto& [t, d] : c)
            if (t == "IDAT") idat.push_back(d.size());
        // Written as i + 1 < size so that the last chunk is left out, and so that an empty list
        // cannot wrap around below zero.
        for (size_t i = 0; i + 1 < idat.size(); ++i) EXPECT_EQ(idat[i], 64000u);
        EXPECT_LT(idat.back(), 64000u);
        // Noise hardly compresses, so the 120400 filtered bytes of the palette picture, 301 * 400,
        // still exceed one chunk of 64000. The 17 x 5 picture stays in one.
        if (r.w * r.h > 100000) {
            EXPECT_GT(idat.size(), 1u);
        }
        bytes raw = inflateall(c);
        // Each stored row is the pixels plus the filter byte in front: 901 bytes for 300 RGB
        // pixels. The filter of row y is therefore at y * stride.
        size_t stride = size_t(usedrowbytes(p)) + 1;
        ASSERT_EQ(raw.size(), stride * size_t(r.h));
        for (int32_t y = 0; y < r.h; ++y) EXPECT_EQ(raw[size_t(y) * stride], r.filter);
        ASSERT_FALSE(status.empty());
        EXPECT_EQ(status.back(), "  Writing OUT0001.PNG, 100%");
        // And our own reader takes it back unchanged.
        readresult back = readbytes(f);
        ASSERT_EQ(back.pic.ptype, r.type);
        for (int32_t y = 0; y < r.h; ++y)
            ASSERT_EQ(std::memcmp(back.pic.rows[y], p.rows[y], size_t(usedrowbytes(p))), 0);
        freepicture(back.pic);
        freepicture(p);
    }
}

TEST(Png, SixteenBitSamplesAreLowByteFirstInThePicture) {
    // One row: filter 0, then the grey sample 0x1234 in the file's high-byte-first order. The
    // picture must hold 34 12, and writing it again must restore 12 34.
    bytes raw = {0, 0x12, 0x34};
    readresult r = readbytes(pngfile(ihdr(1, 1, 16, 0), {}, raw));
    ASSERT_EQ(r.pic.ptype, GRAY16);
    EXPECT_EQ(r.pic.rows[0][0], 0x34);
    EXPECT_EQ(r.pic.rows[0][1], 0x12);
    bytes again = inflateall(chunks(writebytes(r.pic)));
    ASSERT_EQ(again.size(), 3u);
    // Paeth on the first pixel of the first row predicts 0, so the samples show through.
    EXPECT_EQ(again[1], 0x12);
    EXPECT_EQ(again[2], 0x34);
    freepicture(r.pic);
}

TEST(Png, ChunksAndHeadersAreAcceptedOrRefusedWithTheirMessage) {
    bytes gray1x1 = {0, 200};
    // 1000 palette entries where 256 are possible. The reader reports the length, yet still
    // delivers the picture.
    bytes plte1000(3000, 7);
    struct row {
        const char* what;
        bytes file;
        uint8_t type;      // EMPTY when refused
        std::string first; // the first message, or "" for none
    };
    // An upper-case first letter marks a chunk as critical, so ABCD stops the reader while aBCD is
    // passed over. A tRNS chunk that does not fit is ignored and the picture keeps the type it
    // would have without it. The sizes are tested on both sides: outside 1 to 32768, and within it
    // but far beyond what the file could hold.
    const row rows[] = {
        {"plain grey", pngfile(ihdr(1, 1, 8, 0), {}, gray1x1), GRAY, ""},
        {"tEXt is passed over", pngfile(ihdr(1, 1, 8, 0), {{"tEXt", {'a', 0, 'b'}}}, gray1x1), GRAY,
         ""},
        {"gAMA of 4", pngfile(ihdr(1, 1, 8, 0), {{"gAMA", {0, 0, 0, 1}}}, gray1x1), GRAY, ""},
        {"private chunk", pngfile(ihdr(1, 1, 8, 0), {{"prIv", {1, 2}}}, gray1x1), GRAY, ""},
        {"sRGB", pngfile(ihdr(1, 1, 8, 0), {{"sRGB", {0}}}, gray1x1), GRAY, ""},
        {"cHRM", pngfile(ihdr(1, 1, 8, 0), {{"cHRM", bytes(32)}}, gray1x1), GRAY, ""},
        {"unknown public ancillary", pngfile(ihdr(1, 1, 8, 0), {{"aBCD", {1}}}, gray1x1), GRAY, ""},
        {"unknown critical", pngfile(ihdr(1, 1, 8, 0), {{"ABCD", {1}}}, gray1x1), EMPTY,
         "Unrecognized public chunk: ABCD in T.PNG."},
        {"private critical", pngfile(ihdr(1, 1, 8, 0), {{"CgBI", {1}}}, gray1x1), EMPTY,
         "Unrecognized private chunk: CgBI in T.PNG."},
        {"IEND before the data", pngfile(ihdr(1, 1, 8, 0), {{"IEND", {}}}, gray1x1), EMPTY,
         "Error: T.PNG ends before its image data."},
        {"grey tRNS of the wrong length",
         pngfile(ihdr(1, 1, 8, 0), {{"tRNS", {0, 200, 0}}}, gray1x1), GRAY, ""},
        {"tRNS where alpha is stored", pngfile(ihdr(1, 1, 8, 6), {{"tRNS", {0, 1}}}, bytes(5)),
         RGBA, ""},
        {"gAMA of 5", pngfile(ihdr(1, 1, 8, 0), {{"gAMA", bytes(5)}}, gray1x1), EMPTY,
         "Error: gAMA chunksize is not 4."},
        {"long PLTE", pngfile(ihdr(1, 1, 8, 3), {{"PLTE", plte1000}}, gray1x1), CMAP,
         "PLTE chunk is > 768-bytes long... it's 3000"},
        {"grey of 3 bits", pngfile(ihdr(1, 1, 3, 0), {}, {0, 0}), EMPTY,
         "headerchunk.colortype=0 (bit depth 3) is not supported: T.PNG"},
        {"colour type 5", pngfile(ihdr(1, 1, 8, 5), {}, {0, 0}), EMPTY,
         "headerchunk.colortype=5 (bit depth 8) is not supported: T.PNG"},
        {"palette of 16 bits", pngfile(ihdr(1, 1, 16, 3), {}, bytes(3)), EMPTY,
         "headerchunk.colortype=3 (bit depth 16) is not supported: T.PNG"},
        {"too wide", pngfile(ihdr(40000, 1, 8, 0), {}, gray1x1), EMPTY,
         "Error: T.PNG is 40000 x 1 pixels; pictures of 1 to 32768 pixels a side can be read."},
        {"zero high", pngfile(ihdr(5, 0, 8, 0), {}, gray1x1), EMPTY,
         "Error: T.PNG is 5 x 0 pixels; pictures of 1 to 32768 pixels a side can be read."},
        {"huge claim, tiny file", pngfile(ihdr(30000, 30000, 8, 6), {}, gray1x1), EMPTY,
         "Error: T.PNG is too short to hold a 30000 x 30000 picture."},
        {"bad signature", bytes{1, 2, 3, 4, 5, 6, 7, 8, 9}, EMPTY,
         "T.PNG is not a valid PNG file."},
        {"empty file", bytes{}, EMPTY, "T.PNG is not a valid PNG file."},
        {"signature only", signature, EMPTY, "Error: T.PNG ends before its image data."},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        readresult got = readbytes(r.file);
        EXPECT_EQ(got.pic.ptype, r.type);
        // Only the first message is compared. In the other branch a missing message is replaced by
        // an empty text, so the test fails with a readable difference instead of indexing an empty
        // list.
        if (r.first.empty())
            EXPECT_TRUE(got.messages.empty()) << got.messages[0];
        else
            EXPECT_EQ(got.messages.empty() ? "" : got.messages[0], r.first);
        // Refused files get here too, so freepicture has to accept an empty picture.
        freepicture(got.pic);
    }
}

TEST(Png, IHDRMustComeFirstAndBeThirteenBytes) {
    bytes noheader = signature;
    // The chunk is well formed and its checksum is right, so the missing IHDR is the only thing
    // left to complain about. The second file likewise differs only in a header of 14 bytes.
    addchunk(noheader, "IDAT", zip({0, 1}));
    bytes longheader = signature;
    addchunk(longheader, "IHDR", bytes(14));
    const std::pair<bytes, std::string> rows[] = {
        {noheader, "Error: T.PNG has no IHDR chunk before its image data."},
        {longheader, "Error: IHDR chunksize is not 13."}};
    for (const auto& [file, message] : rows) {
        readresult got = readbytes(file);
        EXPECT_EQ(got.pic.ptype, EMPTY);
        ASSERT_FALSE(got.messages.empty());
        EXPECT_EQ(got.messages[0], message);
    }
}

TEST(Png, LyingDataStaysInsideThePicture) {
    // More data than the picture needs, short data, indices beyond the palette, filter
    // types that do not exist: the picture keeps its size and nothing is written past it.
    bytes toomuch(4 * 1000, 0xAB);
    // A 3 x 2 grey picture needs 2 * (1 + 3) = 8 bytes and this has 6. Row 0 uses filter 1, Sub,
    // which adds the pixel to the left, so 5, 0, 0 becomes 5, 5, 5.
    bytes shortdata = {1, 5, 0, 0, 0, 9}; // the second row is cut short
    // PNG defines filters 0 to 4, so 9 and 7 mean nothing. The expected first pixel of 1 shows the
    // row taken as stored.
    bytes badfilter = {9, 1, 2, 3, 7, 4, 5, 6};
    struct row {
        bytes header, raw;
        std::vector<std::pair<const char*, bytes>> before;
        uint8_t firstpixel;
    };
    // firstpixel tells whether the leading data was still used. Index 200 is kept although the
    // palette has one entry, and the last row sends the surplus data through the interlaced path.
    const row rows[] = {
        {ihdr(3, 2, 8, 0), toomuch, {}, 0xAB},
        {ihdr(3, 2, 8, 0), shortdata, {}, 5},
        {ihdr(2, 1, 8, 3), {0, 200, 255}, {{"PLTE", {1, 2, 3}}}, 200},
        {ihdr(3, 2, 8, 0), badfilter, {}, 1},
        {ihdr(3, 3, 8, 0, 1), toomuch, {}, 0xAB},
    };
    for (const auto& r : rows) {
        readresult got = readbytes(pngfile(r.header, r.before, r.raw));
        ASSERT_FALSE(isempty(got.pic));
        EXPECT_EQ(got.pic.rows[0][0], r.firstpixel);
        EXPECT_TRUE(got.messages.empty());
        freepicture(got.pic);
    }
}

TEST(Png, TruncatedFilesEndSafely) {
    picturerec p = noisepicture(RGB, 61, 40, 9);
    bytes full = writebytes(p);
    // Cuts at steps of 97 bytes, from an empty file up to nearly the whole, so they fall in the
    // signature, the header and the image data. Either a picture of the full width comes back
    // without a message, or none does and the reason is reported.
    for (size_t cut = 0; cut < full.size(); cut += 97) {
        bytes part(full.begin(), full.begin() + long(cut));
        readresult got = readbytes(part);
        if (!isempty(got.pic)) {
            EXPECT_EQ(got.pic.width, 61);
            EXPECT_TRUE(got.messages.empty());
        } else {
            EXPECT_FALSE(got.messages.empty());
        }
        freepicture(got.pic);
    }
    // A file cut after its image data but before IEND has every pixel.
    bytes noend(full.begin(), full.end() - 12);
    readresult got = readbytes(noend);
    ASSERT_FALSE(isempty(got.pic));
    for (int32_t y = 0; y < 40; ++y) ASSERT_EQ(std::memcmp(got.pic.rows[y], p.rows[y], 183), 0);
    freepicture(got.pic);
    freepicture(p);
}

TEST(Png, DamagedDataGivesTheRowsItHolds) {
    picturerec p = noisepicture(RGB, 61, 40, 3);
    bytes full = writebytes(p);
    auto c = chunks(full);
    ASSERT_EQ(c[1].first, "IDAT");
    // This one chunk is the whole zlib stream: the raw rows are 184 * 40 = 7360 bytes, far below
    // the 64000 at which the writer starts another IDAT.
    const bytes& z = c[1].second;
    // start is the file offset of the first compressed byte: 8 for the signature, 25 for the IHDR
    // chunk and 8 for the length and type of IDAT, 41 in total. stride includes the filter byte.
    const size_t start = 8 + 25 + 8, stride = 61 * 3 + 1;
    // The rows zlib gets out of the first n bytes of the stream.
    auto rowsin = [&](size_t n) {
        z_stream zs{};
        inflateInit(&zs);
        bytes out(stride * 40);
        zs.next_in = const_cast<Bytef*>(z.data());
        zs.avail_in = uInt(n);
        zs.next_out = out.data();
        zs.avail_out = uInt(out.size());
        inflate(&zs, Z_SYNC_FLUSH);
        size_t rows = zs.total_out / stride;
        inflateEnd(&zs);
        return int32_t(rows);
    };
    struct row {
        const char* what;
        bytes file;
        int32_t rows; // complete rows the data holds
    };
    bytes badsum = full;
    // The checksum ends the stream, so the pixels before it are complete and 40 rows are expected.
    // The chunk's CRC no longer matches either, and that must not cost any rows.
    badsum[start + z.size() - 1] ^= 0x55; // the stream's Adler-32, which libdeflate checks
    std::vector<row> rows = {{"checksum", badsum, 40}};
    // Keeps n bytes of compressed data after the headers, so the chunk still announces its full
    // length. Cutting 9 bytes removes the 4-byte checksum and the last 5 bytes of deflate data.
    for (size_t n : {z.size() / 4, z.size() / 2, z.size() - 9})
        rows.push_back({"cut", bytes(full.begin(), full.begin() + long(start + n)), rowsin(n)});
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.what << " " << r.rows);
        ASSERT_GT(r.rows, 0);
        readresult got = readbytes(r.file);
        ASSERT_EQ(got.pic.ptype, RGB);
        for (int32_t y = 0; y < 40; ++y) {
            // Rows the data does not reach must be zero, including the one it reaches only in
            // part, so neither leftover memory nor half a row may appear in the picture.
            bytes expect = y < r.rows ? bytes(p.rows[y], p.rows[y] + 183) : bytes(183, 0);
            ASSERT_EQ(bytes(got.pic.rows[y], got.pic.rows[y] + 183), expect) << "row " << y;
        }
        freepicture(got.pic);
    }
    freepicture(p);
}

TEST(Png, SizeProbeReadsTheHeaderOnly) {
    // The rows are empty, so this file has no usable image; the probe must be content with the
    // header. The next one puts a text chunk before IHDR, which the probe has to step over.
    bytes withtext = pngfile(ihdr(640, 480, 8, 2), {}, {});
    bytes late = signature;
    addchunk(late, "tEXt", {'x', 0, 'y'});
    addchunk(late, "IHDR", ihdr(7, 9, 8, 0));
    struct row {
        bytes file;
        bool ok;
        int32_t w, h;
        size_t messages;
    };
    // A false result is mostly silent: the oversized picture and the bare signature give no
    // message, and only data with a wrong signature does.
    const row rows[] = {{withtext, true, 640, 480, 0},
                        {late, true, 7, 9, 0},
                        {pngfile(ihdr(40000, 5, 8, 0), {}, {}), false, 0, 0, 0},
                        {signature, false, 0, 0, 0},
                        {bytes{'G', 'I', 'F'}, false, 0, 0, 1}};
    for (const auto& r : rows) {
        // A new host for each row, so the message count belongs to that file alone.
        trecordinghost h;
        thostscope scope(h);
        tinputmemory in(r.file.data(), r.file.size());
        int32_t w = 0, ht = 0;
        EXPECT_EQ(pngsize(in, w, ht), r.ok);
        if (r.ok) {
            EXPECT_EQ(w, r.w);
            EXPECT_EQ(ht, r.h);
        }
        ASSERT_EQ(h.messages.size(), r.messages);
        if (r.messages) {
            // pngsize is not given a file name, so the text says "This" where readpng would name
            // the file.
            EXPECT_EQ(h.messages[0], "This is not a valid PNG file.");
        }
    }
}
