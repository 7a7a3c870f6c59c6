// The JPEG glue against libjpeg called directly: files libjpeg writes decode with ours to
// what libjpeg itself decodes, what we write decodes with libjpeg within the error of the
// quality, the writer's options change the file as they should, and bad files end safely.
#include "formats/jpeg.h"
#include "image/errors.h"
#include "image/host.h"

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <vector>

#include <jpeglib.h>

using namespace orx;

namespace {

using bytes = std::vector<uint8_t>;

// The libjpeg part must stay the first member: libjpeg hands back a pointer to pub, and testexit
// casts it to the whole struct to reach the jump buffer.
struct testerror {
    jpeg_error_mgr pub;
    std::jmp_buf trap;
};

// libjpeg does not expect error_exit to return, so this jumps back to the setjmp of the function
// that made the call. That function must still be running and must have filled the trap.
[[noreturn]] void testexit(j_common_ptr c) {
    std::longjmp(reinterpret_cast<testerror*>(c->err)->trap, 1);
}

// Rows follow each other without padding, so sample c of pixel (x, y) is at (y * w + x) *
// components + c.
struct image {
    int w = 0, h = 0, components = 0;
    bytes pixels; // rows top first, red first
};

// Plain libjpeg compression into memory; rgb holds red, green, blue (or grey, or CMYK).
bytes libjpegencode(const image& im, int quality, bool progressive, J_COLOR_SPACE space) {
    jpeg_compress_struct c;
    testerror e;
    // The error handler has to be in place before the compressor is created, because creating it
    // can already fail. jpeg_std_error fills in every handler, so our own exit is set after it.
    c.err = jpeg_std_error(&e.pub);
    e.pub.error_exit = testexit;
    // Starting from a null pointer and size 0 makes jpeg_mem_dest allocate the buffer itself; it
    // belongs to the caller and is released with free.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // A libjpeg error comes back here with a non-zero result, and the empty vector returned tells
    // the caller that there is no file.
    if (setjmp(e.trap)) {
        jpeg_destroy_compress(&c);
        std::free(out);
        return {};
    }
    jpeg_create_compress(&c);
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = JDIMENSION(im.w);
    c.image_height = JDIMENSION(im.h);
    c.input_components = im.components;
    c.in_color_space = space;
    // The defaults depend on in_color_space, which must be set by now. They also overwrite earlier
    // settings, so quality and progression follow them.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    if (progressive) jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    // jpeg_write_scanlines advances next_scanline, which makes it the loop counter and the index
    // of the source row.
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(im.pixels.data()) +
                       size_t(c.next_scanline) * size_t(im.w * im.components);
        jpeg_write_scanlines(&c, &row, 1);
    }
    // Finishing writes out what is still buffered and sets the final out and size, so the bytes
    // can be copied only after it.
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    bytes b(out, out + size);
    std::free(out);
    return b;
}

// Decodes with libjpeg's default output: one component for grey files, three with red first for
// ordinary colour files. On false, im may already hold a size and some of the rows. Data that
// merely stops early is a warning to libjpeg, not an error, and still returns true.
bool libjpegdecode(const bytes& file, image& im) {
    jpeg_decompress_struct d;
    testerror e;
    d.err = jpeg_std_error(&e.pub);
    e.pub.error_exit = testexit;
    if (setjmp(e.trap)) {
        jpeg_destroy_decompress(&d);
        return false;
    }
    jpeg_create_decompress(&d);
    // The source reads straight from the vector without copying it, so file must stay unchanged
    // until decoding is finished.
    jpeg_mem_src(&d, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&d, TRUE);
    jpeg_start_decompress(&d);
    // The output size and component count are settled by jpeg_start_decompress, so the pixel
    // buffer cannot be sized before it.
    im.w = int(d.output_width);
    im.h = int(d.output_height);
    im.components = d.output_components;
    im.pixels.assign(size_t(im.w) * im.h * im.components, 0);
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = im.pixels.data() + size_t(d.output_scanline) * size_t(im.w * im.components);
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return true;
}

// A smooth gradient with a little noise shared by the channels (chroma is subsampled, so
// colour noise would measure the subsampling rather than the quality), red first.
image testimage(int w, int h, int components, uint32_t seed) {
    image im{w, h, components, bytes(size_t(w) * h * components)};
    std::mt19937 rng(seed);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int noise = int(rng() % 6);
            // Sums past 255 wrap round: at x = 79, y = 59 of an 80 pixel wide picture, c = 2
            // without noise gives 200 + 177 = 377, stored as 121. The max(1, w - 1) keeps pictures
            // one pixel wide from dividing by zero.
            for (int c = 0; c < components; ++c)
                im.pixels[(size_t(y) * w + x) * components + c] =
                    uint8_t((x * 200 / std::max(1, w - 1) + y * (c + 1) + noise) % 256);
        }
    return im;
}

// Noise everywhere: a file large enough to span many stream buffers.
image noiseimage(int w, int h, uint32_t seed) {
    image im{w, h, 3, bytes(size_t(w) * h * 3)};
    std::mt19937 rng(seed);
    for (auto& b : im.pixels) b = uint8_t(rng());
    return im;
}

// Builds a picture from an image, turning red first into the blue first order of picture rows.
// GRAY takes the first component alone; the other types need three. The caller frees the result
// with freepicture.
picturerec topicture(const image& im, uint8_t type) {
    picturerec p;
    allocpicture(p, im.w, im.h, type);
    int bpp = p.bytesperpixel;
    for (int y = 0; y < im.h; ++y)
        for (int x = 0; x < im.w; ++x) {
            const uint8_t* s = &im.pixels[(size_t(y) * im.w + x) * im.components];
            uint8_t* d = p.rows[y] + x * bpp;
            if (type == GRAY) {
                d[0] = s[0];
            } else {
                d[0] = s[2];
                d[1] = s[1];
                d[2] = s[0];
                // The written file has three components, so this value must leave no trace in the
                // comparison with the source.
                if (type == RGBA) d[3] = 77;
            }
        }
    return p;
}

struct readresult {
    picturerec pic;
    std::vector<std::string> messages;
};

// Messages are copied out before the host goes; the caller owns the picture, even after a failed
// read.
readresult readbytes(tinputfile& in) {
    trecordinghost h;
    thostscope scope(h);
    readresult r;
    readjpeg(r.pic, in, "T.JPG");
    r.messages = h.messages;
    return r;
}

readresult readbytes(const bytes& b) {
    tinputmemory in(b.data(), b.size());
    return readbytes(in);
}

// The picture is passed as non-const because writejpeg takes it so; the tests check afterwards
// that it is unchanged. An exception from the writer passes through, and messages is then left
// untouched.
bytes writebytes(picturerec& p, int quality, int dct = 0, bool optimize = false,
                 bool baseline = false, std::vector<std::string>* messages = nullptr) {
    trecordinghost h;
    thostscope scope(h);
    toutputmemory out;
    writejpeg(out, "OUT0001.JPG", p, quality, dct, optimize, baseline);
    if (messages) *messages = h.messages;
    return out.bytes();
}

// The markers of the header segments, up to the first scan.
std::set<int> markers(const bytes& f) {
    std::set<int> m;
    // Starts behind the two bytes of the start marker. A segment's length is stored high byte
    // first and counts its own two bytes but not the marker: a length of 0x0043 = 67 moves on by
    // 69.
    for (size_t pos = 2; pos + 4 <= f.size() && f[pos] == 0xFF;) {
        int code = f[pos + 1];
        m.insert(code);
        // Compressed data follows the scan header without a length of its own, so walking by
        // lengths has to end here.
        if (code == 0xDA) break;
        pos += 2 + ((size_t(f[pos + 2]) << 8) | f[pos + 3]);
    }
    return m;
}

// Mean absolute difference per sample. It runs over the samples of a, so b must hold at least as
// many, and a must not be empty.
double meanerror(const image& a, const image& b) {
    double sum = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i)
        sum += std::abs(int(a.pixels[i]) - int(b.pixels[i]));
    return sum / double(a.pixels.size());
}

// Serves the first bytes of a buffer, then fails like a disk that stops answering.
class failinginput : public tinputfile {
  public:
    failinginput(const bytes& b, size_t good) : b(b), good(good) {
        isbase = false;
        // Fills the buffer at once, so the first read finds data; with good = 0 the constructor
        // itself would throw.
        updateblock();
    }
    void updateblock() override {
        // Blocks are at most 100 bytes and stop at good: with good = 250 they are 100, 100 and 50
        // bytes, and the fourth call throws.
        if (pos >= good) throw fileerror("Read error in file T.JPG");
        size_t n = std::min<size_t>(good - pos, 100);
        std::memcpy(buffer, b.data() + pos, n);
        pos += n;
        bufpos = 0;
        bufcount = int32_t(n);
    }
    // Does nothing, so the class suits only readers that go forward from the start.
    void seek(int64_t) override {}
    // Reports the full length rather than the readable part, so a check of the picture size
    // against the file size sees a complete file and the failure comes only while reading.
    int64_t size() override { return int64_t(b.size()); }

  private:
    // Held by reference: the buffer must outlive the stream.
    const bytes& b;
    size_t good, pos = 0;
};

class failingoutput : public toutputfile {
  public:
    failingoutput() {
        isbase = false;
        bufspace = 10; // the first flush comes after ten bytes
    }
    // Both ways of passing data on throw, so no byte ever leaves the buffer.
    void updateblock() override { throw fileerror("Write error in file OUT0001.JPG"); }
    void dumpblock(const void*, int32_t) override { updateblock(); }
};

} // namespace

TEST(Jpeg, FilesLibjpegWritesDecodeAsLibjpegDecodesThem) {
    struct row {
        int components;
        bool progressive;
        int w, h;
    };
    // 17 x 9 and 333 x 7 are not multiples of the 8 pixel block, so blocks at the right and bottom
    // edges are only partly used; 1 x 1 is the extreme case.
    const row rows[] = {{1, false, 1, 1},  {1, false, 17, 9}, {1, true, 64, 48}, {3, false, 1, 1},
                        {3, false, 17, 9}, {3, true, 64, 48}, {3, false, 333, 7}};
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message()
                     << r.components << " " << r.progressive << " " << r.w << "x" << r.h);
        image src = testimage(r.w, r.h, r.components, 3);
        bytes file =
            libjpegencode(src, 80, r.progressive, r.components == 1 ? JCS_GRAYSCALE : JCS_RGB);
        image theirs;
        ASSERT_TRUE(libjpegdecode(file, theirs));
        readresult ours = readbytes(file);
        // The streamed text is evaluated only when the assertion fails, so messages[0] is not
        // touched while the list is empty.
        ASSERT_TRUE(ours.messages.empty()) << ours.messages[0];
        ASSERT_EQ(ours.pic.ptype, r.components == 1 ? GRAY : RGB);
        ASSERT_EQ(ours.pic.width, r.w);
        ASSERT_EQ(ours.pic.height, r.h);
        // Converting libjpeg's result to a picture of the same type puts both in one byte order,
        // so whole rows can be compared.
        picturerec expect = topicture(theirs, ours.pic.ptype);
        for (int y = 0; y < r.h; ++y)
            ASSERT_EQ(std::memcmp(ours.pic.rows[y], expect.rows[y], size_t(usedrowbytes(expect))),
                      0)
                << "row " << y;
        freepicture(expect);
        freepicture(ours.pic);
    }
}

TEST(Jpeg, CmykFilesDecodeToTruecolour) {
    image src{2, 1, 4, {255, 255, 255, 255, 255, 0, 0, 255}}; // inverted: white, then cyan-free red
    bytes file = libjpegencode(src, 100, false, JCS_CMYK);
    readresult ours = readbytes(file);
    ASSERT_EQ(ours.pic.ptype, RGB);
    // Index 2 is red and index 0 blue, as picture rows store blue first.
    EXPECT_NEAR(ours.pic.rows[0][2], 255, 4); // red of the white pixel
    EXPECT_NEAR(ours.pic.rows[0][0], 255, 4);
    freepicture(ours.pic);
}

TEST(Jpeg, WrittenPicturesDecodeWithinTheErrorOfTheQuality) {
    struct row {
        uint8_t type;
        int quality;
        double maxmean;
    };
    const row rows[] = {{RGB, 100, 3}, {RGB, 90, 5},  {RGB, 50, 8}, {GRAY, 100, 1},
                        {GRAY, 75, 4}, {RGBA, 90, 5}, {CMAP, 90, 5}};
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << int(r.type) << " q" << r.quality);
        image src = testimage(80, 60, r.type == GRAY ? 1 : 3, 11);
        picturerec p;
        if (r.type == CMAP) {
            // A picture of 256 grey-ish colours in a colour table.
            allocpicture(p, 80, 60, CMAP);
            // Palette entries are 4 bytes apart, and entry i gets the value i in its first three
            // bytes. The index of a pixel is thus its grey level.
            for (int i = 0; i < 256; ++i) std::memset(p.palette + 4 * i, i, 3);
            for (int y = 0; y < 60; ++y)
                for (int x = 0; x < 80; ++x) p.rows[y][x] = src.pixels[(size_t(y) * 80 + x) * 3];
            // The source still has its own green and blue; they are set to the first component,
            // which is all the picture shows, so that meanerror compares like with like.
            for (size_t i = 0; i < src.pixels.size(); i += 3)
                src.pixels[i + 1] = src.pixels[i + 2] = src.pixels[i];
        } else {
            p = topicture(src, r.type);
        }
        std::vector<std::string> messages;
        // Baseline is forced because libjpegencode forces it too; the files could not be expected
        // to match byte for byte otherwise.
        bytes file = writebytes(p, r.quality, 0, false, true, &messages);
        // With the library's defaults our file is the one libjpeg itself writes.
        if (r.type == RGB || r.type == GRAY) {
            EXPECT_EQ(file, libjpegencode(src, r.quality, false,
                                          r.type == GRAY ? JCS_GRAYSCALE : JCS_RGB));
        }
        EXPECT_TRUE(messages.empty());
        EXPECT_EQ(p.ptype, r.type); // the caller's picture keeps its type
        image back;
        ASSERT_TRUE(libjpegdecode(file, back));
        ASSERT_EQ(back.components, r.type == GRAY ? 1 : 3);
        ASSERT_EQ(back.w, 80);
        EXPECT_LT(meanerror(src, back), r.maxmean);
        freepicture(p);
    }
}

TEST(Jpeg, WriterOptionsChangeTheFile) {
    image src = testimage(96, 64, 3, 5);
    picturerec p = topicture(src, RGB);
    bytes plain = writebytes(p, 75);
    bytes optimized = writebytes(p, 75, 0, true);
    bytes fast = writebytes(p, 75, 1);
    bytes floating = writebytes(p, 75, 2);
    // Quality 10 scales libjpeg's standard tables to 5000 / 10 = 500 %, so an entry of 99 becomes
    // 495. Forced baseline cuts it to 255; without it the entry needs 16 bits.
    bytes lowbaseline = writebytes(p, 10, 0, false, true);
    bytes lowextended = writebytes(p, 10, 0, false, false);

    // Optimised Huffman tables cost nothing in quality and save bytes.
    EXPECT_LT(optimized.size(), plain.size());
    image a, b;
    ASSERT_TRUE(libjpegdecode(plain, a));
    ASSERT_TRUE(libjpegdecode(optimized, b));
    EXPECT_EQ(a.pixels, b.pixels);
    // Each DCT method gives its own coefficients.
    EXPECT_NE(fast, plain);
    EXPECT_NE(floating, plain);
    EXPECT_NE(fast, floating);
    // Forced baseline keeps tables of 8 bits; otherwise low qualities need an extended frame.
    EXPECT_TRUE(markers(plain).count(0xC0));
    EXPECT_TRUE(markers(lowbaseline).count(0xC0));
    EXPECT_TRUE(markers(lowextended).count(0xC1));
    for (const bytes* f : {&plain, &optimized, &fast, &floating, &lowbaseline, &lowextended}) {
        EXPECT_FALSE(markers(*f).count(0xC2)); // never progressive
        image d;
        EXPECT_TRUE(libjpegdecode(*f, d));
    }
    freepicture(p);
}

TEST(Jpeg, BadFilesEndWithTheirMessage) {
    image src = testimage(64, 64, 3, 2);
    bytes good = libjpegencode(src, 90, false, JCS_RGB);
    bytes progressive = libjpegencode(src, 90, true, JCS_RGB);
    bytes garbage(300);
    std::mt19937 rng(1);
    for (auto& g : garbage) g = uint8_t(rng());
    bytes lying = good;
    // The frame header's height and width (SOF0 +5, +7) claim 30000 x 30000.
    for (size_t i = 2; i + 9 < lying.size(); ++i)
        if (lying[i] == 0xFF && lying[i + 1] == 0xC0) {
            // 0x7530 is 30000, stored high byte first: the height in bytes 5 and 6 after the
            // marker's start, the width in 7 and 8.
            lying[i + 5] = lying[i + 7] = 0x75;
            lying[i + 6] = lying[i + 8] = 0x30;
            break;
        }
    // The field picture says whether a picture must be left. Once the header and tables are read,
    // a file that stops early keeps its full size and gives no message; a cut before that leaves
    // nothing.
    struct row {
        const char* what;
        bytes file;
        bool picture;
        std::string message;
    };
    const row rows[] = {
        {"empty", {}, false, "other error."},
        {"garbage", garbage, false, "other error."},
        {"cut in its tables", bytes(good.begin(), good.begin() + 200), false, "other error."},
        {"half", bytes(good.begin(), good.begin() + long(good.size() / 2)), true, ""},
        {"progressive, first scans",
         bytes(progressive.begin(), progressive.begin() + long(progressive.size() / 3)), true, ""},
        {"no end marker", bytes(good.begin(), good.end() - 2), true, ""},
        {"huge claim, short file", lying, false,
         "Error: T.JPG is too short to hold a 30000 x 30000 picture."},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        readresult got = readbytes(r.file);
        EXPECT_EQ(!isempty(got.pic), r.picture);
        if (r.picture) {
            EXPECT_EQ(got.pic.width, 64);
        }
        if (r.message.empty())
            EXPECT_TRUE(got.messages.empty()) << got.messages[0];
        else
            EXPECT_EQ(got.messages.empty() ? "" : got.messages[0], r.message);
        freepicture(got.pic);
    }
}

TEST(Jpeg, StreamErrorsAreReportedAsInputOutputErrors) {
    image src = noiseimage(64, 64, 2);
    bytes good = libjpegencode(noiseimage(256, 256, 2), 90, false, JCS_RGB);
    // Makes sure that half of the file reaches well into the compressed data, so the failure
    // strikes while rows are being decoded and not in the header.
    ASSERT_GT(good.size(), 20000u);
    failinginput in(good, good.size() / 2);
    // The reader catches the stream's exception and turns it into a message, whereas the writer
    // further down lets it through to its caller.
    readresult got = readbytes(in);
    ASSERT_EQ(got.messages.size(), 1u);
    EXPECT_EQ(got.messages[0], "I/O error");
    // What was decoded before the failure is kept.
    EXPECT_EQ(got.pic.ptype, RGB);
    freepicture(got.pic);

    picturerec p = topicture(src, RGB);
    picturerec before;
    copypicture(before, p);
    failingoutput out;
    EXPECT_THROW(writejpeg(out, "OUT0001.JPG", p, 75, 0, false, false), fileerror);
    // Each row is 64 pixels of 3 bytes, 192 in all. A write that breaks off must leave the
    // caller's picture as it was.
    for (int y = 0; y < 64; ++y) ASSERT_EQ(std::memcmp(p.rows[y], before.rows[y], 192), 0);
    freepicture(p);
    freepicture(before);
}

TEST(Jpeg, SixteenBitGreyIsWrittenThroughItsHighByte) {
    picturerec p;
    allocpicture(p, 16, 8, GRAY16);
    // The high byte is the second of each pair, so every sample is 200 * 256 = 51200 and should
    // decode to about 200.
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 16; ++x) p.rows[y][2 * x + 1] = 200; // low bytes stay 0
    std::vector<std::string> messages;
    bytes file = writebytes(p, 95, 0, false, false, &messages);
    EXPECT_TRUE(messages.empty());
    image im;
    ASSERT_TRUE(libjpegdecode(file, im));
    // Unlike GRAY, which is written with one component, 16-bit grey goes out as a colour file with
    // three.
    EXPECT_EQ(im.components, 3);
    for (uint8_t v : im.pixels) EXPECT_NEAR(v, 200, 2);
    EXPECT_EQ(p.ptype, GRAY16) << "the caller's picture keeps its type";
    freepicture(p);
}

TEST(Jpeg, SizeProbeReadsNoScanline) {
    bytes colour = libjpegencode(testimage(320, 200, 3, 1), 75, true, JCS_RGB);
    bytes grey = libjpegencode(testimage(7, 3, 1, 1), 75, false, JCS_GRAYSCALE);
    // Up to a little of the first scan: enough for the header.
    size_t sos = 2;
    while (sos + 1 < colour.size() && !(colour[sos] == 0xFF && colour[sos + 1] == 0xDA)) ++sos;
    // The cut comes 40 bytes after the start of the scan marker, so almost all picture data is
    // gone and the size can come only from the header.
    bytes firstscan(colour.begin(), colour.begin() + long(sos) + 40);
    struct row {
        bytes file;
        bool ok;
        int32_t w, h;
        size_t messages;
    };
    const row rows[] = {{colour, true, 320, 200, 0},
                        {grey, true, 7, 3, 0},
                        {firstscan, true, 320, 200, 0},
                        {bytes{0xFF, 0xD8}, false, 0, 0, 1},
                        {bytes{}, false, 0, 0, 1}};
    for (const auto& r : rows) {
        trecordinghost h;
        thostscope scope(h);
        tinputmemory in(r.file.data(), r.file.size());
        int32_t w = 0, ht = 0;
        // On failure only the result and the message are checked; nothing is expected of w and ht.
        EXPECT_EQ(jpegsize(in, w, ht), r.ok);
        if (r.ok) {
            EXPECT_EQ(w, r.w);
            EXPECT_EQ(ht, r.h);
        }
        ASSERT_EQ(h.messages.size(), r.messages);
        if (r.messages) {
            EXPECT_EQ(h.messages[0], "other error.");
        }
    }
}
