// The FLIC writer: FFmpeg's decoder must give back, frame by frame, every picture handed
// to the writer (the ring frame as the first once more), for each picture type, size and
// kind of change; and the file's own structure holds the headers, chunk types and palettes
// each variant is made of.
#include "anim/flicread.h"
#include "anim/flicwrite.h"
#include "compose/compose.h"
#include "formats/png.h"
#include "image/bytes.h"
#include "image/errors.h"
#include "image/host.h"
#include "image/names.h"
#include "image/stream.h"
#include "script/build.h"
#include "script/buildstate.h"
#include "script/options.h"
#include "support/ffmpegflic.h"
#include "support/pictures.h"
#include "support/scriptbuild.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

using namespace orx;

namespace {

// Chunks and frames of a file, walked by the layout alone.
struct chunk {
    // Counts the 6-byte chunk header too, so data holds size - 6 bytes; the 778-byte palette
    // chunks checked below hold 772.
    uint32_t size = 0;
    uint16_t type = 0;
    std::vector<uint8_t> data; // without its 6-byte header
};
struct frame {
    // Counts the 16-byte frame header and the chunks after it, so a frame without chunks has size
    // 16 and adding size to a frame's offset gives the next frame.
    uint32_t size = 0;
    uint16_t magic = 0;
    std::vector<chunk> chunks;
};
struct flicfile {
    // The whole file as read. The chunks in frames hold copies of their data, so a test may patch
    // bytes after the walk and still look at the frames as they were.
    std::vector<uint8_t> bytes;
    // Neither h32 nor h16 checks its offset: the file must have been read and be longer than the
    // header field asked for.
    uint32_t h32(int at) const { return le32(bytes.data() + at); }
    uint16_t h16(int at) const { return static_cast<uint16_t>(le16(bytes.data() + at)); }
    std::vector<frame> frames;
};

// Frames are followed by their stored sizes from byte 128 on, and chunks inside a frame by theirs.
// Nothing is reported on a missing or cut file: the walk ends early, so callers check the frame
// and chunk counts before indexing.
flicfile walk(const std::string& path) {
    flicfile f;
    std::ifstream in(path, std::ios::binary);
    f.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    size_t at = 128;
    // A file shorter than its 128-byte header gives no frames, and a frame is read only if its 16
    // header bytes are all there.
    while (f.bytes.size() >= 128 && at + 16 <= f.bytes.size()) {
        frame fr;
        fr.size = le32(&f.bytes[at]);
        // Stored without being checked, so that a test can state which magic it expects.
        fr.magic = static_cast<uint16_t>(le16(&f.bytes[at + 4]));
        const unsigned n = le16(&f.bytes[at + 6]);
        size_t c = at + 16;
        for (unsigned i = 0; i < n && c + 6 <= f.bytes.size(); ++i) {
            chunk ch;
            ch.size = le32(&f.bytes[c]);
            ch.type = static_cast<uint16_t>(le16(&f.bytes[c + 4]));
            // A size under 6 would put the end of the data before its start, and one past the end
            // of the file would read outside bytes. The chunks read before this one stay in the
            // frame.
            if (ch.size < 6 || c + ch.size > f.bytes.size()) break;
            ch.data.assign(f.bytes.begin() + static_cast<long>(c + 6),
                           f.bytes.begin() + static_cast<long>(c + ch.size));
            fr.chunks.push_back(std::move(ch));
            // The size comes from the stored chunk because ch has been moved from by now.
            c += fr.chunks.back().size;
        }
        // With a size of 0 the offset would never advance and the loop would not end; a frame
        // smaller than its own header is dropped and ends the walk.
        if (fr.size < 16) break;
        f.frames.push_back(std::move(fr));
        at += f.frames.back().size;
    }
    return f;
}

// Callers fill this by position, {1} for flcalways and {0, 70} for a speed of 70, so the order of
// the fields matters.
struct options {
    uint8_t flcalways = 0;
    int32_t speed = 0;
};

// Writes the pictures as one FLIC named base in the folder; the file the writer made.
std::string writeall(const std::string& base, std::vector<picturerec>& pics, options o = {}) {
    // The first picture goes in with the creation of the file, which is why the loop below starts
    // at 1. A refused picture gives a null writer and an empty name.
    wflicrecord* w = createflic(base, pics[0], o.flcalways, 0, o.speed, 0, 0);
    if (!w) return {};
    // Taken while the writer is still open; w is not touched again after finishflic. The name
    // comes back as the writer spells it, so callers pass it through resolvepath before opening
    // the file directly.
    const std::string name = flicfilename(w);
    for (size_t i = 1; i < pics.size(); ++i) addflicframe(w, pics[i]);
    finishflic(w);
    return name;
}

void freeall(std::vector<picturerec>& pics) {
    for (picturerec& p : pics) freepicture(p);
}

// ---- Picture sequences ----------------------------------------------------------------

enum class motion {
    boxes,   // a few small rectangles change from frame to frame
    noise,   // every byte anew: no delta or run is smaller than the raw frame
    still,   // the same picture again
    palette, // CMAP: the colour table alone changes
    bands,   // long runs and wide changes: runs of more than 127, gaps of more than 255
    pairs,   // every pixel changes, in runs of two: a run is smaller than a delta
};

// Fills the used bytes of each row with values from 0 to bound - 1 and leaves whatever lies beyond
// them in the row alone. The bound must be above 0, as it is the divisor.
void fillbytes(picturerec& p, std::mt19937& rng, int bound) {
    const int32_t row = usedrowbytes(p);
    for (int32_t y = 0; y < p.height; ++y)
        for (int32_t x = 0; x < row; ++x)
            p.rows[y][x] = static_cast<uint8_t>(rng() % static_cast<unsigned>(bound));
}

// The same arguments give the same pictures again, since all chance comes from one generator
// started with seed. The pictures belong to the caller, who releases them with freeall.
std::vector<picturerec> sequence(uint8_t type, int32_t w, int32_t h, int n, motion m,
                                 unsigned seed = 1) {
    std::mt19937 rng(seed);
    std::vector<picturerec> pics(static_cast<size_t>(n));
    allocpicture(pics[0], w, h, type);
    picturerec& p0 = pics[0];
    // At least 1, because the patterns below divide by it and a picture with less than a byte per
    // pixel may have 0 here. Such rows are then patterned byte by byte.
    const int32_t bpp = std::max(p0.bytesperpixel, 1);
    const int32_t row = usedrowbytes(p0);
    if (m == motion::noise) {
        fillbytes(p0, rng, 256);
    } else {
        // A gradient with flat stretches of five pixels, so runs and literals both occur.
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < row; ++x)
                p0.rows[y][x] =
                    static_cast<uint8_t>(((x / bpp / 5) * 7 + (y / 3) * 13 + x % bpp * 50) % 251);
    }
    // Colour tables have four bytes an entry, and the fourth is kept at 0. Other types keep the
    // table allocpicture gave them, which the grey palette test relies on.
    if (type == CMAP)
        for (int i = 0; i < 1024; ++i) p0.palette[i] = i % 4 == 3 ? 0 : static_cast<uint8_t>(rng());
    for (int k = 1; k < n; ++k) {
        picturerec& p = pics[static_cast<size_t>(k)];
        // Each picture starts as the one before and is then changed in place, so changes add up
        // over the sequence and a delta has unchanged parts to skip.
        copypicture(p, pics[static_cast<size_t>(k - 1)]);
        switch (m) {
        case motion::noise:
            fillbytes(p, rng, 256);
            break;
        case motion::still:
            break;
        case motion::palette:
            // XOR with 0x55 also flips bits among the upper six, so a changed channel still
            // differs after a classic file has dropped the lowest two. Only bytes 0 to 2 of an
            // entry are touched.
            for (int i = 0; i < 16; ++i) p.palette[4 * (rng() % 256) + rng() % 3] ^= 0x55;
            break;
        case motion::boxes:
            for (int b = 0; b < 4; ++b) {
                // Boxes are measured in bytes, not pixels, so they may begin or end inside a
                // pixel. With a row of 320 bytes the width is 1 to 80; the inner max keeps the
                // divisor at 1 where row / 4 is 0, as in a row of 3 bytes.
                const int32_t bw = 1 + static_cast<int32_t>(rng() % std::max(1, row / 4));
                const int32_t bh = 1 + static_cast<int32_t>(rng() % std::max(1, h / 3));
                const int32_t x0 = static_cast<int32_t>(rng() % static_cast<unsigned>(row));
                const int32_t y0 = static_cast<int32_t>(rng() % static_cast<unsigned>(h));
                const bool flat = rng() % 2;
                const auto v = static_cast<uint8_t>(rng());
                // A box may start near the right or bottom edge, so both loops are cut off at the
                // picture's bounds.
                for (int32_t y = y0; y < std::min(h, y0 + bh); ++y)
                    for (int32_t x = x0; x < std::min(row, x0 + bw); ++x)
                        p.rows[y][x] = flat ? v : static_cast<uint8_t>(rng());
            }
            break;
        case motion::pairs:
            // Pairs of pixels alternate between y and 100 + y, and k swaps the two. On row 3 of
            // picture 1, pixels 0 and 1 get 103 and pixels 2 and 3 get 3; in picture 2 it is the
            // other way round.
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < row; ++x)
                    p.rows[y][x] = static_cast<uint8_t>((x / bpp / 2 + k) % 2 * 100 + y);
            break;
        case motion::bands:
            // Every second row stays as it was, so a delta has to skip rows between the changed
            // ones.
            for (int32_t y = 0; y < h; y += 2) {
                const int32_t x0 = static_cast<int32_t>(rng() % static_cast<unsigned>(row));
                const auto v = static_cast<uint8_t>(rng());
                // The step is usually 1 and sometimes 2, which leaves single old bytes standing
                // inside the band and breaks it into runs of varying length.
                for (int32_t x = x0; x < row; x += 1 + static_cast<int32_t>(rng() % 3 == 0))
                    p.rows[y][x] = v;
                // Now and then the last byte of the row is made to differ from its neighbours,
                // which tests the end of a row, above all where the row has an odd number of
                // bytes.
                if (rng() % 3 == 0) p.rows[y][row - 1] ^= 1;
            }
            break;
        }
    }
    return pics;
}

// ---- FFmpeg as the oracle -------------------------------------------------------------

// Every decoded frame equals the picture handed in, and one more frame, the ring frame,
// equals the first.
void expectdecodes(const std::string& path, std::vector<picturerec>& pics, bool classic,
                   int32_t rowbytes = 0) {
    // Receives the decoder's own account of a failure, which is printed with the frame count
    // below.
    std::string error;
    const std::vector<orxtest::ffmpegframe> got = orxtest::ffmpegflicframes(path, &error);
    // The extra frame is the ring frame. This has to stop the function, because the loop indexes
    // pics by the number of decoded frames.
    ASSERT_EQ(got.size(), pics.size() + 1) << path << " " << error;
    for (size_t k = 0; k < got.size(); ++k) {
        const picturerec& want = pics[k == pics.size() ? 0 : k];
        const orxtest::ffmpegframe& f = got[k];
        // Given by the caller for packed BW rows, where width times bytes per pixel does not give
        // the row's length.
        const int32_t bytes = rowbytes ? rowbytes : want.width * want.bytesperpixel;
        ASSERT_EQ(f.height, want.height);
        ASSERT_EQ(f.width * f.bytesperpixel, bytes);
        // Holds the first differing row, or -1. A broken frame is then reported once, with its
        // row, and not once for each byte.
        int32_t bad = -1;
        for (int32_t y = 0; y < want.height && bad < 0; ++y)
            if (std::memcmp(f.row(y), want.rows[y], static_cast<size_t>(bytes)) != 0) bad = y;
        EXPECT_EQ(bad, -1) << path << ": frame " << k << " differs in row " << bad;
        // Only these two types are compared by colour table; for the others the pixels are the
        // whole picture.
        if (want.ptype != CMAP && want.ptype != GRAY) continue;
        for (int i = 0; i < 256; ++i) {
            for (int c = 0; c < 3; ++c) {
                const int have = f.palette[4 * i + c], was = want.palette[4 * i + c];
                // A classic file stores six bits a channel, so only those are compared and the
                // decoder may fill the low two as it likes: 201 and 203 both give 50 and count as
                // equal.
                if (classic ? (have >> 2) != (was >> 2) : have != was) {
                    ADD_FAILURE() << path << ": frame " << k << " palette entry " << i;
                    // Leaves the whole check at the first wrong entry, as one bad table would
                    // otherwise report up to 768 failures and repeat in later frames.
                    return;
                }
            }
        }
    }
}

// Our own reader gives back every picture handed to the writer, frame by frame.
void expectreadsback(const std::string& path, std::vector<picturerec>& pics, bool classic) {
    // The same readers serve every frame in rising order and are closed once at the end, so the
    // deltas are read as in playback.
    animreaders readers;
    // Covers the pictures handed in and not the ring frame, which expectdecodes checks.
    for (size_t k = 0; k < pics.size(); ++k) {
        const picturerec& want = pics[k];
        picturerec got;
        readflicframe(readers, got, path, static_cast<int32_t>(k));
        ASSERT_FALSE(isempty(got)) << path << ": frame " << k;
        ASSERT_EQ(got.width, want.width);
        ASSERT_EQ(got.height, want.height);
        ASSERT_EQ(got.bytesperpixel, want.bytesperpixel);
        // Unlike the width-based count in expectdecodes this also suits BW. For 21 pixels it
        // compares 3 whole bytes, including the 3 bits past the last pixel.
        const auto bytes = static_cast<size_t>(usedrowbytes(want));
        int32_t bad = -1;
        for (int32_t y = 0; y < want.height && bad < 0; ++y)
            if (std::memcmp(got.rows[y], want.rows[y], bytes) != 0) bad = y;
        EXPECT_EQ(bad, -1) << path << ": frame " << k << " differs in row " << bad;
        if (want.ptype == CMAP || want.ptype == GRAY) {
            for (int i = 0; i < 1024; ++i) {
                if (i % 4 == 3) continue;
                const int have = got.palette[i], was = want.palette[i];
                // Stricter than the check against FFmpeg: for a classic file our reader must
                // return the low two bits as 0, so a stored 201 has to come back as 200.
                if (classic ? have != (was >> 2 << 2) : have != was) {
                    ADD_FAILURE() << path << ": frame " << k << " palette byte " << i;
                    break;
                }
            }
        }
        freepicture(got);
    }
    closeflicreader(readers);
}

// One row of the tables below. The fields are filled by position, with flcalways last so that rows
// can leave it out.
struct oraclecase {
    const char* what;
    uint8_t type;
    int32_t w, h;
    motion m;
    int frames;
    uint8_t flcalways = 0;
};

} // namespace

TEST(FlicWrite, FFmpegDecodesEveryFrameOfEveryVariant) {
    orxtest::tempdir dir;
    trecordinghost host;
    thostscope scope(host);
    const oraclecase cases[] = {
        {"classic", CMAP, 320, 200, motion::boxes, 6},
        {"classic noise", CMAP, 320, 200, motion::noise, 3},
        {"classic still", CMAP, 320, 200, motion::still, 3},
        {"classic palette", CMAP, 320, 200, motion::palette, 4},
        {"classic grey", GRAY, 320, 200, motion::boxes, 3},
        {"forced flc", CMAP, 320, 200, motion::boxes, 5, 1},
        {"flc", CMAP, 100, 37, motion::boxes, 8},
        {"flc odd width", CMAP, 101, 30, motion::boxes, 8},
        {"flc odd bands", CMAP, 333, 40, motion::bands, 6},
        {"flc noise", CMAP, 64, 20, motion::noise, 3},
        {"flc palette", CMAP, 64, 20, motion::palette, 4},
        {"flc still", GRAY, 9, 9, motion::still, 3},
        {"flc narrow", CMAP, 4, 1, motion::boxes, 4},
        {"flc narrow column", CMAP, 4, 50, motion::boxes, 4},
        {"hi15", HI15, 61, 23, motion::boxes, 6},
        {"hi15 noise", HI15, 32, 8, motion::noise, 3},
        {"hi16", HI16, 77, 19, motion::bands, 6},
        {"hi16 still", HI16, 12, 5, motion::still, 3},
        {"hi16 pairs", HI16, 31, 5, motion::pairs, 3},
        {"rgb", RGB, 44, 27, motion::boxes, 6},
        {"rgb odd width", RGB, 45, 27, motion::bands, 6},
        {"rgb bands", RGB, 300, 30, motion::bands, 5},
        {"rgb noise", RGB, 40, 12, motion::noise, 3},
        {"rgb pairs", RGB, 17, 5, motion::pairs, 3},
        {"rgb one pixel", RGB, 1, 1, motion::boxes, 4},
    };
    int n = 0;
    for (const oraclecase& c : cases) {
        SCOPED_TRACE(c.what);
        // The counter is both the seed and the number in the file name, so each case has its own
        // random data and its own file. Putting a row in the middle of the table changes the
        // pictures of the rows after it.
        std::vector<picturerec> pics = sequence(c.type, c.w, c.h, c.frames, c.m, ++n);
        const std::string path = writeall(dir / ("a" + std::to_string(n)), pics, {c.flcalways});
        ASSERT_FALSE(path.empty());
        // A picture of 320 x 200 makes a classic file unless flcalways is set. The flag only
        // loosens the colour table checks.
        const bool classic = c.w == 320 && c.h == 200 && !c.flcalways;
        expectdecodes(resolvepath(path), pics, classic);
        expectreadsback(path, pics, classic);
        freeall(pics);
    }
    // The writer must have taken every case without a word to the host.
    EXPECT_TRUE(host.messages.empty());
}

TEST(FlicWrite, FFmpegDecodesBWFilesReadAsBytes) {
    // FFmpeg has no 1-bit FLIC: with the header saying 8 bits and the row's byte count as
    // width, its 8-bit decoder reads our BW chunks (byte run and line delta on the packed
    // rows) as they are.
    orxtest::tempdir dir;
    trecordinghost host;
    thostscope scope(host);
    // These widths pack into 1, 1, 3 and 38 bytes a row, so there are rows with unused bits at the
    // end as well as a row that fills its byte exactly.
    for (const int32_t w : {2, 8, 21, 300}) {
        std::vector<picturerec> pics = sequence(BW, w, 17, 5, motion::boxes, 7);
        const std::string path = resolvepath(writeall(dir / "bw", pics));
        ASSERT_EQ(extractfileext(path), ".FLB");
        expectreadsback(path, pics, false);
        // Walked before the header is patched below; the patch changes only f.bytes and leaves
        // every chunk as the writer stored it.
        flicfile f = walk(path);
        // Never raw rows, even where a byte run is larger than a byte per pixel.
        for (const frame& fr : f.frames)
            for (const chunk& ch : fr.chunks) EXPECT_TRUE(ch.type == 15 || ch.type == 12);
        EXPECT_EQ(f.h16(4), 0xAF44);
        EXPECT_EQ(f.h16(12), 1);
        // Rounded up to whole bytes: 21 pixels give 28 / 8 = 3.
        const int32_t bytes = (w + 7) / 8;
        // Three header fields change: the magic, the width and the depth. The height stays, as a
        // packed row is still one row.
        putle16(f.bytes.data() + 4, 0xAF12);
        putle16(f.bytes.data() + 8, static_cast<uint32_t>(bytes));
        putle16(f.bytes.data() + 12, 8);
        dir.write("bw8.flc", std::string(f.bytes.begin(), f.bytes.end()));
        // The byte count is passed along because the decoder now sees a picture of that many 8-bit
        // pixels, while pics still holds BW pictures.
        expectdecodes(dir / "bw8.flc", pics, false, bytes);
        freeall(pics);
    }
}

TEST(FlicWrite, AFileWiderThanFFmpegProbesStillDecodes) {
    orxtest::tempdir dir;
    trecordinghost host;
    thostscope scope(host);
    // The bands may start anywhere up to byte 4099, far more than the 255 bytes a single skip can
    // cover. Three rows keep the file small.
    std::vector<picturerec> pics = sequence(CMAP, 4100, 3, 3, motion::bands);
    expectdecodes(resolvepath(writeall(dir / "wide", pics)), pics, false);
    freeall(pics);
}

TEST(FlicWrite, ClassicAndForcedFLCFiles) {
    orxtest::tempdir dir;
    trecordinghost host;
    thostscope scope(host);
    std::vector<picturerec> pics = sequence(CMAP, 320, 200, 3, motion::boxes);
    // Both rounds use one base name; the extension alone keeps the two files apart.
    for (uint8_t forced : {0, 1}) {
        const std::string path = resolvepath(writeall(dir / "anim", pics, {forced}));
        EXPECT_EQ(extractfileext(path), forced ? ".FLC" : ".FLI");
        const flicfile f = walk(path);
        EXPECT_EQ(f.h16(4), forced ? 0xAF12 : 0xAF11);
        EXPECT_EQ(f.h32(0), f.bytes.size());
        // The header counts the pictures handed in. The ring frame is left out, so the walk finds
        // one frame more than this.
        EXPECT_EQ(f.h16(6), 3);
        EXPECT_EQ(f.h16(8), 320);
        EXPECT_EQ(f.h16(10), 200);
        EXPECT_EQ(f.h16(12), 8);
        // Bytes 80 and 84 hold the offsets of the first and second frame. The first follows the
        // 128-byte header directly; a classic file has 0 in both.
        EXPECT_EQ(f.h32(80), forced ? 128u : 0u);
        EXPECT_EQ(f.h32(84), forced ? 128 + f.frames[0].size : 0u);
        ASSERT_EQ(f.frames.size(), 4u);
        ASSERT_EQ(f.frames[0].chunks.size(), 2u);
        const chunk& pal = f.frames[0].chunks[0];
        EXPECT_EQ(pal.type, forced ? 4 : 11);
        // 778 is 6 bytes of chunk header, 4 bytes of packet data and 256 * 3 colour bytes.
        ASSERT_EQ(pal.size, 778u);
        // One packet, as a 16-bit count, then skip 0 entries, then a count byte of 0, which stands
        // for all 256.
        EXPECT_EQ(std::vector<uint8_t>(pal.data.begin(), pal.data.begin() + 4),
                  std::vector<uint8_t>({1, 0, 0, 0}));
        for (int i = 0; i < 256; ++i)
            for (int c = 0; c < 3; ++c) {
                // The file has red first and the picture blue first, so the channel index is
                // mirrored: file byte 0 is picture byte 2.
                const uint8_t v = pics[0].palette[4 * i + 2 - c];
                // A classic palette keeps the upper six bits, so 201 is stored as 50; the other
                // palette chunk keeps the byte whole.
                ASSERT_EQ(pal.data[4 + 3 * i + c], forced ? v : v >> 2);
            }
        EXPECT_EQ(f.frames[0].chunks[1].type, 15);
        // The colour table does not change between these pictures, so each later frame, the ring
        // frame included, has the pixel delta and no palette chunk.
        for (size_t k = 1; k < 4; ++k) {
            ASSERT_EQ(f.frames[k].chunks.size(), 1u);
            const chunk& d = f.frames[k].chunks[0];
            EXPECT_EQ(d.type, forced ? 7 : 12);
            EXPECT_EQ(f.frames[k].size, 16 + d.size);
        }
    }
    freeall(pics);
    EXPECT_TRUE(host.messages.empty());
}

TEST(FlicWrite, GreyClassicPaletteIsTheRampInSixtyFourLevels) {
    orxtest::tempdir dir;
    trecordinghost host;
    thostscope scope(host);
    std::vector<picturerec> pics = sequence(GRAY, 320, 200, 1, motion::still);
    const flicfile f = walk(resolvepath(writeall(dir / "grey", pics)));
    ASSERT_EQ(f.frames.size(), 2u);
    const chunk& pal = f.frames[0].chunks[0];
    ASSERT_EQ(pal.type, 11);
    // The grey table runs from 0 to 255, so the upper six bits of entry i are i / 4, the same in
    // all three channels.
    for (int i = 0; i < 256; ++i)
        for (int c = 0; c < 3; ++c) ASSERT_EQ(pal.data[4 + 3 * i + c], i / 4);
    freeall(pics);
}

TEST(FlicWrite, UnchangedFramesAndPaletteChanges) {
    orxtest::tempdir dir;
    trecordinghost host;
    thostscope scope(host);
    // Classic and BW files spell out an unchanged picture as an empty line delta, while the other
    // variants write a frame with no chunk at all. A palette change adds its chunk in front
    // without altering that rule.
    struct row {
        uint8_t type;
        int32_t w, h;
        motion m;
        std::vector<uint16_t> second; // chunk types of the second frame
    } cases[] = {
        {CMAP, 320, 200, motion::still, {12}}, // line delta of one row, no packets
        {BW, 40, 10, motion::still, {12}},     {CMAP, 40, 10, motion::still, {}},
        {HI15, 40, 10, motion::still, {}},     {RGB, 40, 10, motion::still, {}},
        {RGBA, 40, 10, motion::still, {}},     {CMAP, 320, 200, motion::palette, {11, 12}},
        {CMAP, 40, 10, motion::palette, {4}},
    };
    for (const row& c : cases) {
        std::vector<picturerec> pics = sequence(c.type, c.w, c.h, 2, c.m);
        const flicfile f = walk(resolvepath(writeall(dir / "same", pics)));
        // Two pictures and the ring frame; the second frame is the one looked at.
        ASSERT_EQ(f.frames.size(), 3u);
        const frame& second = f.frames[1];
        std::vector<uint16_t> types;
        for (const chunk& ch : second.chunks) types.push_back(ch.type);
        EXPECT_EQ(types, c.second) << int(c.type) << " " << c.w;
        if (c.second.empty()) {
            // Nothing but the frame header.
            EXPECT_EQ(second.size, 16u);
        } else if (c.second == std::vector<uint16_t>{12}) {
            // Two 16-bit words and a byte: the first row, the number of rows, and that row's
            // packet count. With 200 rows this is 199, 0, 1, 0, 0, so the delta names only the
            // last row and changes nothing in it.
            EXPECT_EQ(second.chunks[0].data,
                      std::vector<uint8_t>({static_cast<uint8_t>(c.h - 1), 0, 1, 0, 0}));
        }
        freeall(pics);
    }
}

TEST(FlicWrite, NoiseIsWrittenAsRawRows) {
    orxtest::tempdir dir;
    trecordinghost host;
    thostscope scope(host);
    // The first frame of an RGB file stores its raw rows as type 26, while second frames use 16
    // whatever the picture type.
    struct row {
        uint8_t type;
        uint16_t first;
    } cases[] = {{CMAP, 16}, {HI16, 16}, {RGB, 26}, {RGBA, 16}};
    for (const row& c : cases) {
        std::vector<picturerec> pics = sequence(c.type, 32, 8, 2, motion::noise);
        const flicfile f = walk(resolvepath(writeall(dir / "noise", pics)));
        ASSERT_EQ(f.frames.size(), 3u);
        // Raw rows are stored without padding: 32 x 8 RGB pixels give 768 bytes and a chunk of
        // 774.
        const int64_t full = 32 * 8 * pics[0].bytesperpixel;
        // The last chunk holds the pixels; in the CMAP case a palette chunk comes before it.
        const chunk& first = f.frames[0].chunks.back();
        EXPECT_EQ(first.type, c.first);
        EXPECT_EQ(first.size, full + 6);
        // Compares the first row only, enough to show that the bytes stand in the file as they do
        // in the picture.
        EXPECT_EQ(std::memcmp(first.data.data(), pics[0].rows[0], 32 * pics[0].bytesperpixel), 0);
        const chunk& second = f.frames[1].chunks.back();
        EXPECT_EQ(second.type, 16);
        EXPECT_EQ(second.size, full + 6);
        freeall(pics);
    }
}

TEST(FlicWrite, RGBAFramesAfterTheFirstAreWhole) {
    // FFmpeg reads no 32-bit files: the pixel runs and raw rows are decoded here as well as
    // by our reader. Flat pictures give runs, the gradient of the others raw rows.
    orxtest::tempdir dir;
    trecordinghost host;
    thostscope scope(host);
    for (const bool flat : {true, false}) {
        // The later pictures are derived from the gradient before the first one is flattened
        // below, so in the flat round only pictures[0], and with it the ring frame, is flat.
        std::vector<picturerec> pics = sequence(RGBA, 30, 6, 4, motion::boxes);
        if (flat)
            for (int32_t y = 0; y < 6; ++y) std::memset(pics[0].rows[y], y, 120);
        const std::string path = resolvepath(writeall(dir / "alpha", pics));
        EXPECT_EQ(extractfileext(path), ".FLA");
        expectreadsback(path, pics, false);
        const flicfile f = walk(path);
        EXPECT_EQ(f.h16(12), 32);
        EXPECT_EQ(f.h16(4), 0xAF12);
        ASSERT_EQ(f.frames.size(), 5u);
        for (size_t k = 0; k < 5; ++k) {
            // Frame 4 is the ring frame and is compared with picture 0 again.
            const picturerec& want = pics[k % 4];
            ASSERT_EQ(f.frames[k].chunks.size(), 1u);
            const chunk& ch = f.frames[k].chunks[0];
            ASSERT_TRUE(ch.type == 25 || ch.type == 16);
            // Rows of a single value must come out as runs. For the other frames either chunk type
            // is accepted.
            if (flat && k == 0) {
                EXPECT_EQ(ch.type, 25);
            }
            size_t at = 0;
            for (int32_t y = 0; y < want.height; ++y) {
                std::vector<uint8_t> row;
                if (ch.type == 16) {
                    // 30 pixels of 4 bytes make a row of 120 bytes.
                    row.assign(ch.data.begin() + static_cast<long>(at),
                               ch.data.begin() + static_cast<long>(at + 120));
                    at += 120;
                }
                // The packet count is stepped over and not used; a row is complete once 120 bytes
                // have been collected.
                if (ch.type == 25) ++at; // packet count
                while (ch.type == 25 && row.size() < 120 && at < ch.data.size()) {
                    // Counts are signed and in pixels. A positive one repeats the next pixel, so
                    // 30 followed by 4 bytes fills the row; a negative one is followed by that
                    // many pixels as they are, so -3 takes 12 bytes.
                    const auto c = static_cast<int8_t>(ch.data[at++]);
                    const auto from = ch.data.begin() + static_cast<long>(at);
                    if (c > 0) {
                        for (int i = 0; i < c; ++i) row.insert(row.end(), from, from + 4);
                        at += 4;
                    } else {
                        row.insert(row.end(), from, from - 4 * c);
                        at += static_cast<size_t>(-4 * c);
                    }
                }
                ASSERT_EQ(row, std::vector<uint8_t>(want.rows[y], want.rows[y] + 120))
                    << "frame " << k << " row " << y;
            }
            // The rows must use up the chunk exactly, with no byte left over.
            EXPECT_EQ(at, ch.data.size());
        }
        freeall(pics);
    }
}

TEST(FlicWrite, FrameCountsSpeedAndTheRingFrame) {
    orxtest::tempdir dir;
    trecordinghost host;
    thostscope scope(host);
    // A single picture gets a ring frame too, so the file then has two frames and a count of 1.
    for (const int n : {1, 3}) {
        std::vector<picturerec> pics = sequence(HI16, 20, 10, n, motion::boxes);
        const flicfile f = walk(resolvepath(writeall(dir / "count", pics, {0, 70})));
        EXPECT_EQ(f.h16(6), n);
        EXPECT_EQ(f.frames.size(), static_cast<size_t>(n + 1));
        // The speed stands at byte 16 exactly as it was given.
        EXPECT_EQ(f.h32(16), 70u);
        EXPECT_EQ(f.h32(0), f.bytes.size());
        for (const frame& fr : f.frames) EXPECT_EQ(fr.magic, 0xF1FA);
        freeall(pics);
    }
    std::vector<picturerec> pics = sequence(HI16, 20, 10, 1, motion::still);
    // A speed of 0 is stored as 0, with no default put in its place.
    EXPECT_EQ(walk(resolvepath(writeall(dir / "nospeed", pics))).h32(16), 0u);
    freeall(pics);
}

TEST(FlicWrite, TheWholePathIsUpperCasedAndExistingFoldersFound) {
    orxtest::tempdir dir;
    trecordinghost host;
    thostscope scope(host);
    std::filesystem::create_directories(dir.path / "out");
    std::vector<picturerec> pics = sequence(HI16, 8, 4, 2, motion::boxes);
    // The base name mixes the host's separators with a backslash, and the writer has to take both
    // as separators.
    const std::string name = writeall((dir.path / "out").string() + "\\anim", pics);
    EXPECT_EQ(extractfilename(name), "ANIM.FLH");
    // Looks for the folder under its lower-case name. Where case counts, this fails if the writer
    // made a second folder from the upper-cased path.
    EXPECT_TRUE(std::filesystem::exists(dir.path / "out" / "ANIM.FLH"));
    const flicfile f = walk((dir.path / "out" / "ANIM.FLH").string());
    EXPECT_EQ(f.h16(4), 0xAF44);
    EXPECT_EQ(f.h16(12), 16);
    freeall(pics);
    pics = sequence(HI15, 8, 4, 1, motion::boxes);
    const flicfile g = walk(resolvepath(writeall(dir / "out/hi15", pics)));
    EXPECT_EQ(g.h16(4), 0xAF44);
    // HI15 and HI16 files share the magic and are told apart by this depth field, 15 against 16.
    EXPECT_EQ(g.h16(12), 15);
    freeall(pics);
}

TEST(FlicWrite, TheFileTakesItsNameOnlyWhenFinished) {
    orxtest::tempdir dir;
    trecordinghost host;
    thostscope scope(host);
    std::vector<picturerec> pics = sequence(RGB, 8, 4, 3, motion::boxes);
    wflicrecord* w = createflic(dir / "late", pics[0], 0, 0, 0, 0, 0);
    ASSERT_NE(w, nullptr);
    addflicframe(w, pics[1]);
    // Checked with two pictures already given, so neither creating the file nor adding a frame may
    // make the final name appear. The third picture is never added.
    EXPECT_FALSE(std::filesystem::exists(dir / "LATE.FLT"));
    finishflic(w);
    EXPECT_TRUE(std::filesystem::exists(dir / "LATE.FLT"));
    // Nothing but the file is left in the folder.
    int entries = 0;
    // A working file left behind by the writer would make this count 2.
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path)) ++entries;
    EXPECT_EQ(entries, 1);
    freeall(pics);
}

TEST(FlicWrite, SixteenBitPicturesAreRefused) {
    orxtest::tempdir dir;
    trecordinghost host;
    thostscope scope(host);
    for (const uint8_t t : {RGB16, RGBA16, GRAY16}) {
        picturerec p;
        allocpicture(p, 4, 4, t);
        EXPECT_EQ(createflic(dir / "deep", p, 0, 0, 0, 0, 0), nullptr);
        freepicture(p);
    }
    // Each refusal sends exactly one message. This stops the test before messages[0] is read if
    // there are none.
    ASSERT_EQ(host.messages.size(), 3u);
    EXPECT_NE(host.messages[0].find("RGB16"), std::string::npos);
    // The refusal has to come before anything is created on disk.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path));
}

TEST(FlicWrite, FramesOfAnotherTypeAreConvertedAndOfAnotherSizeRepeated) {
    orxtest::tempdir dir;
    trecordinghost host;
    thostscope scope(host);
    std::vector<picturerec> pics = sequence(RGB, 16, 8, 2, motion::boxes);
    picturerec alpha;
    copypicture(alpha, pics[1]);
    toalpha(alpha);
    picturerec small = orxtest::solid(RGB, 4, 4, {1, 2, 3});
    // An empty picture, which the writer has to answer with the frame before, just as it does for
    // the wrong size.
    picturerec none;
    wflicrecord* w = createflic(dir / "mixed", pics[0], 0, 0, 0, 0, 0);
    ASSERT_NE(w, nullptr);
    const std::string path = resolvepath(flicfilename(w));
    addflicframe(w, alpha); // stored as pics[1]
    addflicframe(w, small); // the frame before again
    addflicframe(w, none);
    finishflic(w);
    // The three unusual frames together cause a single message, not one each.
    EXPECT_EQ(host.messages.size(), 1u);
    // What the file should hold: the first picture, then the second three times, once converted
    // from RGBA and twice repeated. The ring frame is added by expectdecodes.
    std::vector<picturerec> want(4);
    copypicture(want[0], pics[0]);
    for (int i = 1; i < 4; ++i) copypicture(want[i], pics[1]);
    expectdecodes(path, want, false);
    freeall(want);
    freeall(pics);
    freepicture(alpha);
    freepicture(small);
}

namespace {

// A file that cannot be opened gives an empty string, so a comparison of two files needs a check
// that at least one is not empty.
std::string filebytes(const std::string& path) {
    std::ifstream in(resolvepath(path), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The pictures written as one file, each frame after the first with the given frame encoded
// ahead (none where the entry is null); the file's bytes.
std::string writewithahead(const std::string& base, std::vector<picturerec>& pics,
                           const std::vector<const flicaheadframe*>& ahead, uint8_t flcalways) {
    // The list ahead needs an entry for each picture; entry 0 is never used because the first
    // picture goes in through createflic.
    wflicrecord* w = createflic(base, pics[0], flcalways, 0, 0, 0, 0);
    if (!w) return {};
    const std::string name = flicfilename(w);
    for (size_t i = 1; i < pics.size(); ++i) addflicframe(w, pics[i], ahead[i]);
    finishflic(w);
    return filebytes(name);
}

} // namespace

// A frame encoded ahead against the frame before is, byte for byte, what the writer stores
// when it encodes the frame itself: every variant, every kind of change.
TEST(FlicWrite, FramesEncodedAheadAreTheBytesTheWriterWrites) {
    orxtest::tempdir dir;
    trecordinghost host;
    thostscope scope(host);
    const oraclecase cases[] = {
        {"classic", CMAP, 320, 200, motion::boxes, 6},
        {"classic palette", CMAP, 320, 200, motion::palette, 4},
        {"classic grey", GRAY, 320, 200, motion::boxes, 3},
        {"forced flc", CMAP, 320, 200, motion::boxes, 5, 1},
        {"flc odd bands", CMAP, 333, 40, motion::bands, 6},
        {"flc noise", CMAP, 64, 20, motion::noise, 3},
        {"flc palette", CMAP, 64, 20, motion::palette, 4},
        {"flc still", GRAY, 9, 9, motion::still, 3},
        {"bw", BW, 37, 11, motion::boxes, 5},
        {"hi15", HI15, 61, 23, motion::boxes, 6},
        {"hi16 pairs", HI16, 31, 5, motion::pairs, 3},
        {"rgb bands", RGB, 300, 30, motion::bands, 5},
        {"rgb noise", RGB, 40, 12, motion::noise, 3},
        {"rgba", RGBA, 20, 9, motion::boxes, 4},
        {"rgba still", RGBA, 20, 9, motion::still, 3},
    };
    int n = 0;
    for (const oraclecase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<picturerec> pics = sequence(c.type, c.w, c.h, c.frames, c.m, ++n);
        // Sized in full before any address is taken, since a vector that grew would leave the
        // pointers in ahead dangling.
        std::vector<flicaheadframe> made(pics.size());
        std::vector<const flicaheadframe*> ahead(pics.size(), nullptr);
        for (size_t i = 1; i < pics.size(); ++i) {
            // The frame must be encoded with the file's own flcalways and against the picture
            // directly before it; the next test covers what happens otherwise.
            ASSERT_TRUE(encodeflicahead(made[i], pics[i - 1], pics[i], c.flcalways));
            ahead[i] = &made[i];
        }
        const std::string plain =
            filebytes(writeall(dir / ("p" + std::to_string(n)), pics, {c.flcalways}));
        // Without this, two files that both failed to appear would compare as equal.
        ASSERT_FALSE(plain.empty());
        EXPECT_EQ(writewithahead(dir / ("a" + std::to_string(n)), pics, ahead, c.flcalways), plain);
        freeall(pics);
    }
    EXPECT_TRUE(host.messages.empty());
}

// Where the frame before was not stored as it was given (converted, or repeated for another
// size) or the file is not the one the frame was encoded for, the writer encodes the frame
// itself, whatever the frame encoded ahead says.
TEST(FlicWrite, FramesEncodedAheadForAnotherFrameBeforeAreNotUsed) {
    orxtest::tempdir dir;
    trecordinghost host;
    thostscope scope(host);
    std::vector<picturerec> rgb = sequence(RGB, 16, 8, 5, motion::boxes, 3);
    // Frame 2 is given as RGBA (converted) and frame 3 of another size (repeated).
    picturerec alpha, small;
    copypicture(alpha, rgb[2]);
    toalpha(alpha);
    small = orxtest::solid(RGB, 4, 4, {1, 2, 3});
    // Copies throughout, so given and its sources are each released on their own at the end.
    std::vector<picturerec> given(6);
    copypicture(given[0], rgb[0]);
    copypicture(given[1], rgb[1]);
    copypicture(given[2], alpha);
    copypicture(given[3], rgb[3]);
    copypicture(given[4], small);
    copypicture(given[5], rgb[4]);
    // Frames 3 and 5 encoded against a frame before that the writer did not take as given.
    flicaheadframe wrong3, wrong5;
    // The writer stores the converted rgb[2] before frame 3, not rgb[1], and repeats rgb[3] before
    // frame 5, not rgb[0]. A delta taken from either of these would rebuild the wrong picture.
    ASSERT_TRUE(encodeflicahead(wrong3, rgb[1], rgb[3], 0));
    ASSERT_TRUE(encodeflicahead(wrong5, rgb[0], rgb[4], 0));
    const std::vector<const flicaheadframe*> ahead = {nullptr, nullptr, nullptr,
                                                      &wrong3, nullptr, &wrong5};
    const std::string plain = filebytes(writeall(dir / "plain", given));
    ASSERT_FALSE(plain.empty());
    EXPECT_EQ(writewithahead(dir / "ahead", given, ahead, 0), plain);

    // A 320 x 200 frame encoded for a file of FLC chunks, given to a classic file.
    std::vector<picturerec> cmap = sequence(CMAP, 320, 200, 3, motion::palette, 4);
    flicaheadframe forced;
    // With 1 for flcalways this frame carries the eight-bit palette chunk, which a classic file
    // must not contain. The picture before is the right one, so only the kind of file is wrong.
    ASSERT_TRUE(encodeflicahead(forced, cmap[0], cmap[1], 1));
    const std::string classic = filebytes(writeall(dir / "classic", cmap));
    EXPECT_EQ(writewithahead(dir / "classicahead", cmap, {nullptr, &forced, nullptr}, 0), classic);

    // Nothing is encoded ahead between pictures of different types or sizes, or of 16 bits.
    flicaheadframe none;
    EXPECT_FALSE(encodeflicahead(none, rgb[0], alpha, 0));
    EXPECT_FALSE(encodeflicahead(none, rgb[0], small, 0));
    // Passed as both pictures below, so type and size agree and the 16-bit depth alone is the
    // reason to refuse.
    picturerec deep = orxtest::solid(RGB16, 4, 4, {1, 2, 3, 4, 5, 6});
    EXPECT_FALSE(encodeflicahead(none, deep, deep, 0));
    EXPECT_FALSE(encodeflicahead(none, picturerec{}, rgb[0], 0));
    freepicture(deep);
    freeall(cmap);
    freeall(given);
    freeall(rgb);
    freepicture(alpha);
    freepicture(small);
}

// Whole builds through the real parser, composition and driver: PNG pictures in, a FLIC
// out that FFmpeg decodes to the same pixels, also when the build is stopped or fails
// part-way.
TEST(FlicWrite, BuildsWriteFlicsFFmpegDecodes) {
    orxtest::tempdir dir;
    trecordinghost host;
    thostscope scope(host);
    std::vector<picturerec> pics = sequence(RGB, 24, 16, 10, motion::boxes);
    std::string script;
    for (size_t i = 0; i < pics.size(); ++i) {
        const std::string name = dir / ("P" + std::to_string(i) + ".png");
        // The stream is closed before the script is built, so that the whole PNG is on disk when
        // the build reads it.
        toutputfilestream f(name);
        writepng(f, name, pics[i]);
        f.close();
        // Each line names one picture and makes one frame. The script says .PNG while the files
        // end in .png, so the build has to find them whatever the case.
        script += "P" + std::to_string(i) + ".PNG\n";
    }
    script += "/OutputFormat FLIC\n/OutputColor RGB\n/OutputFileName film\n";
    dir.write("job.scr", script);
    struct row {
        const char* what;
        int32_t last; // the last frame composed
        bool stop;    // stopped after it, or failed composing the next
        buildresult result;
    } cases[] = {
        {"whole", 9, false, buildresult::done},
        {"exit during frame 5 of 10", 4, true, buildresult::stopped},
        {"a file error in frame 4", 2, false, buildresult::failed},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.what);
        // The file of the previous case goes first, otherwise a build that wrote nothing could
        // pass on an old result.
        std::filesystem::remove(dir / "FILM.FLT");
        host.messages.clear();
        // New for each case, so the stop flag set in one does not end the next.
        buildstate bs;
        buildhooks hooks = realbuildhooks();
        // Only the composing step is replaced; the hook passes each frame on to the real
        // composeframe and adds the stop or the error around it.
        hooks.composeframe = [&](const tscene& scene, const framesettings& out, framecontext& ctx,
                                 int32_t f) {
            // Thrown in place of composing the frame after the last good one. With last at 2 it
            // strikes at index 3, the fourth frame, and frames 0 to 2 are already done.
            if (!c.stop && c.last < 9 && f == c.last + 1)
                throw fileerror("Read error in file \"P" + std::to_string(f) + ".PNG\".");
            composeframe(scene, out, ctx, f);
            // Set after the frame has been composed, so that frame still counts: with last at 4,
            // five frames are written.
            if (c.stop && f == c.last) bs.stopflag = 1;
        };
        const buildsummary s =
            orxtest::buildscriptfile(bs, dir / "job.scr", dir.path.string(), hooks);
        EXPECT_EQ(s.result, c.result);
        EXPECT_EQ(s.frameswritten, c.last + 1);
        EXPECT_EQ(extractfilename(s.animationfile), "FILM.FLT");
        // Being stopped is not an error and sends no message; a failure sends one.
        EXPECT_EQ(host.messages.size(), c.result == buildresult::failed ? 1u : 0u);
        std::vector<picturerec> want(pics.begin(), pics.begin() + c.last + 1);
        // A stopped or failed build must still leave a finished file: the frames made so far, a
        // ring frame back to the first, and the right count in the header.
        expectdecodes(dir / "FILM.FLT", want, false);
        EXPECT_EQ(walk(dir / "FILM.FLT").h16(6), c.last + 1);
    }
    freeall(pics);
}
