// The FLIC reader against files built byte by byte from the chunk layout, with FFmpeg's
// FLIC decoder reading the same files as the second opinion.
#include "anim/flicread.h"
#include "formats/tga.h"
#include "image/bytes.h"
#include "image/errors.h"
#include "image/host.h"
#include "image/names.h"
#include "image/stream.h"
#include "script/build.h"
#include "script/buildstate.h"
#include "script/options.h"
#include "support/ffmpegflic.h"
#include "support/flicbytes.h"
#include "support/scriptbuild.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sys/stat.h>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

using namespace orx;
using namespace orxtest::flic;

namespace {

// Empty when the pictures agree in size, type, the first `columns` pixels of every row
// (all when -1) and the colour table; otherwise where they first differ.
std::string differences(const picturerec& a, const picturerec& b, int columns = -1) {
    // An empty picture has no rows to compare. Two empty ones count as different as well, so a
    // read that failed can't pass as a match.
    if (isempty(a) || isempty(b)) return "empty picture";
    if (a.width != b.width || a.height != b.height || a.ptype != b.ptype) return "shape";
    // Whole rows are sized by usedrowbytes because one-bit rows are packed: 21 pixels take 3
    // bytes, which no product of a column count and a whole number of bytes per pixel gives.
    size_t n = columns < 0 ? static_cast<size_t>(usedrowbytes(a))
                           : static_cast<size_t>(columns * a.bytesperpixel);
    for (int y = 0; y < a.height; ++y)
        if (std::memcmp(a.rows[y], b.rows[y], n) != 0) return "row " + std::to_string(y);
    // Zero entries means a type without a colour table, and the comparison is skipped. Otherwise
    // all four bytes of each entry must agree.
    int entries = typepaletteentries(a.ptype);
    if (entries && std::memcmp(a.palette, b.palette, 4 * static_cast<size_t>(entries)) != 0)
        return "palette";
    return {};
}

// FFmpeg widens 64-level palette components to 0-255 (63 becomes 255) where this program
// multiplies them by 4: with sixbit only the top six bits of its components are compared.
std::string differences(const picturerec& ours, const orxtest::ffmpegframe& theirs,
                        int columns = -1, bool sixbit = false) {
    if (isempty(ours)) return "empty picture";
    if (ours.width != theirs.width || ours.height != theirs.height ||
        ours.bytesperpixel != theirs.bytesperpixel)
        return "shape";
    size_t row = static_cast<size_t>(ours.width * ours.bytesperpixel);
    size_t n = columns < 0 ? row : static_cast<size_t>(columns * ours.bytesperpixel);
    for (int y = 0; y < ours.height; ++y)
        if (std::memcmp(ours.rows[y], theirs.pixels.data() + y * row, n) != 0)
            return "row " + std::to_string(y);
    if (theirs.format != AV_PIX_FMT_PAL8) return {};
    const uint8_t mask = sixbit ? 0xFC : 0xFF;
    for (size_t i = 0; i < 256; ++i)
        for (size_t k = 0; k < 3; ++k)
            if (ours.palette[4 * i + k] != (theirs.palette[4 * i + k] & mask))
                return "palette entry " + std::to_string(i);
    return {};
}

// Frame k of a small animation: a gradient with a solid block that moves, so the encoders
// make runs, copies and skips. Palettes use multiples of 4 to survive 64-level chunks.
picturerec makeframe(uint8_t type, int w, int h, int k, int palettekind = 0) {
    // The caller owns the result and must release it with freepicture, or push it into a pictures,
    // which does so.
    picturerec p;
    allocpicture(p, w, h, type);
    // The seed depends on k and w alone, so calling again with the same arguments gives the same
    // noise, and expected pictures can be rebuilt at will.
    std::mt19937 rng(static_cast<unsigned>(k * 7 + w));
    const int bpp = std::max(1, p.bytesperpixel);
    const int used = usedrowbytes(p);
    for (int y = 0; y < h; ++y)
        for (int i = 0; i < used; ++i) {
            int x = i / bpp;
            // The block is 5 pixels wide and 3 high and is clipped at the right and bottom edges,
            // not wrapped. With w = 32, h = 20 and k = 4 it covers columns 12 to 16 and rows 4 to
            // 6.
            bool block = x >= (3 * k) % w && x < (3 * k) % w + 5 && y >= k % h && y < k % h + 3;
            // The gradient is held below 128 and the block starts at 200, so the block always
            // stands out from it. The x / 2 term makes neighbouring pixels equal in pairs, and the
            // random last row gives the encoders data with few runs.
            uint8_t v = block        ? static_cast<uint8_t>(200 + k)
                        : y == h - 1 ? static_cast<uint8_t>(rng())
                                     : static_cast<uint8_t>((x / 2 + y * 3 + i % bpp * 40) & 0x7F);
            // The odd byte is the high half of a 16-bit pixel. Its top bit has no meaning in HI15
            // and is kept at 0, so that byte comparisons don't hinge on it.
            if (type == HI15 && i % 2 == 1) v &= 0x7F;
            p.rows[y][i] = v;
        }
    if (type == CMAP)
        for (int i = 0; i < 256; ++i) {
            // palettekind shifts blue by 8 and red by 4 and leaves green alone, which is enough
            // for a missed palette change to show up.
            p.palette[4 * i] = static_cast<uint8_t>((i * 4 + palettekind * 8) & 0xFC);
            p.palette[4 * i + 1] = static_cast<uint8_t>((252 - i * 4) & 0xFC);
            p.palette[4 * i + 2] = static_cast<uint8_t>((i * 28 + palettekind * 4) & 0xFC);
        }
    return p;
}

// Owns its pictures: whatever is pushed into v is freed when the test ends, including when an
// ASSERT leaves it early.
struct pictures {
    std::vector<picturerec> v;
    ~pictures() {
        for (auto& p : v) freepicture(p);
    }
    picturerec& operator[](size_t i) { return v[i]; }
};

// An FLC of n frames: a palette and a byte run, then word deltas, and the ring frame.
bytes worddeltas(pictures& src, int w, int h, int n) {
    // src has to come in empty, since the code below takes src[0] to src[n - 1] to be the frames
    // pushed here. They stay in src as the expected pictures.
    for (int k = 0; k < n; ++k) src.v.push_back(makeframe(CMAP, w, h, k));
    file f{0xAF12, w, h, 8, {}};
    f.frames.push_back(frame({palette(src[0], 4), run(src[0], 1)}));
    for (int k = 1; k < n; ++k) f.frames.push_back(frame({linedelta(src[k - 1], src[k], 7)}));
    // The ring frame leads from the last picture back to the first, so a reader can loop without
    // decoding frame 0 again.
    f.frames.push_back(frame({linedelta(src[n - 1], src[0], 7)}));
    return build(f);
}

// One build's reader with a recording host around it.
struct reading {
    orxtest::tempdir dir;
    trecordinghost host;
    // Declared after host, so it is set up once host exists and is gone before host is destroyed.
    thostscope scope{host};
    animreaders readers;
    picturerec pic;

    ~reading() {
        closeflicreader(readers);
        freepicture(pic);
    }
    std::string put(const std::string& name, const bytes& b) {
        dir.write(name, text(b));
        return dir / name;
    }
    std::string last; // the file read most recently
    picturerec& read(const std::string& path, int32_t index) {
        last = path;
        readflicframe(readers, pic, path, index);
        return pic;
    }
    int64_t decoded() {
        auto* f = readers.find<tFlic>(last);
        return f ? f->framesdecoded() : 0;
    }
};

} // namespace

TEST(FlicRead, HeaderQueriesBelieveWhatTheFileHolds) {
    orxtest::tempdir dir;
    const bytes black = frame({chunk(13, {})});
    auto frames = [&](int n) { return std::vector<bytes>(static_cast<size_t>(n), black); };
    // A file past the size allowed for any file needs bytes enough to fill its picture.
    bytes padded = build(file{0xAF12, 2049, 2048, 8, frames(2)});
    padded.resize(2049 * 2048 / 128 + 1, 0);
    bytes tooshort = padded;
    tooshort.resize(tooshort.size() - 2);
    bytes firstmagic = build(file{0xAF12, 4, 2, 8, frames(3)});
    putle16(firstmagic.data() + 128 + 4, 0x4321);
    struct row {
        const char* name;
        bytes b;
        int32_t frames, width, height;
    };
    const row rows[] = {
        // The ring frame is not counted.
        {"whole", build(file{0xAF12, 4, 2, 8, frames(11)}), 10, 4, 2},
        {"without its ring frame", build(file{0xAF12, 4, 2, 8, frames(10), 10}), 10, 4, 2},
        {"ends early", build(file{0xAF12, 4, 2, 8, frames(3), 65535}), 3, 4, 2},
        {"cut short",
         [&] {
             bytes b = build(file{0xAF12, 4, 2, 8, frames(3), 10});
             b.pop_back();
             return b;
         }(),
         2, 4, 2},
        {"a foreign frame",
         build(file{0xAF12, 4, 2, 8, {black, black, frame({}, 0x1234), black}, 10}), 2, 4, 2},
        {"a foreign first frame", firstmagic, 0, 0, 0},
        {"no frames", build(file{0xAF12, 4, 2, 8, {}, 5}), 0, 0, 0},
        {"short and foreign", bytes{1, 2, 3, 4, 5, 6, 7}, 0, 0, 0},
        {"20000 x 20000 in a few bytes", build(file{0xAF12, 20000, 20000, 8, frames(3)}), 2, 0, 0},
        {"2048 x 2048 in a few bytes", build(file{0xAF12, 2048, 2048, 8, frames(3)}), 2, 2048,
         2048},
        {"2049 x 2048 in bytes enough", padded, 1, 2049, 2048},
        {"2049 x 2048 in too few", tooshort, 1, 0, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        dir.write("a.flc", text(r.b));
        EXPECT_EQ(flicframecount(dir / "a.flc"), r.frames);
        int32_t w = -1, h = -1;
        flicdimensions(dir / "a.flc", w, h);
        EXPECT_EQ(w, r.width);
        EXPECT_EQ(h, r.height);
    }
    EXPECT_THROW(flicframecount(dir / "missing.flc"), fileerror);
}

TEST(FlicRead, EightBitChunksMatchTheSourceAndFFmpeg) {
    // Width 32: copy chunks have rows FFmpeg reads unpadded.
    const int w = 32, h = 20;
    pictures src;
    for (int k = 0; k < 5; ++k) src.v.push_back(makeframe(CMAP, w, h, k, k == 4));
    picturerec black;
    allocpicture(black, w, h, CMAP);
    file f{0xAF12, w, h, 8, {}};
    f.frames.push_back(frame({palette(src[0], 4), run(src[0], 1)}));
    f.frames.push_back(frame({linedelta(src[0], src[1], 7)}));
    f.frames.push_back(frame({bytedelta(src[1], src[2])}));
    f.frames.push_back(frame({copy(src[3])}));
    f.frames.push_back(frame({palette(src[4], 11), chunk(13, {}), bytedelta(black, src[4])}));
    f.frames.push_back(frame({palette(src[0], 4), linedelta(src[4], src[0], 7)}));
    freepicture(black);

    reading r;
    std::string path = r.put("anim.flc", build(f));
    auto theirs = orxtest::ffmpegflicframes(path);
    ASSERT_EQ(theirs.size(), 6u); // FFmpeg shows the ring frame too
    for (int k = 0; k < 5; ++k) {
        picturerec& p = r.read(path, k);
        EXPECT_EQ(differences(p, src[k]), "") << "frame " << k;
        EXPECT_EQ(differences(p, theirs[k], -1, k == 4), "") << "frame " << k;
    }
    EXPECT_EQ(differences(src[0], theirs[5]), "");
    EXPECT_TRUE(r.host.messages.empty());
}

TEST(FlicRead, ClassicFilesStartAfterTheHeaderAndScaleTheirPalette) {
    const int w = 320, h = 200;
    pictures src;
    for (int k = 0; k < 3; ++k) src.v.push_back(makeframe(CMAP, w, h, k));
    // 63 in a 64-level palette is 252.
    bytes pal = palette(src[0], 11);
    pal[10] = 63;
    src[0].palette[2] = src[1].palette[2] = src[2].palette[2] = 252;
    file f{0xAF11, w, h, 8, {}};
    f.offsets = false;
    f.frames.push_back(frame({pal, run(src[0], 1)}));
    f.frames.push_back(frame({bytedelta(src[0], src[1])}));
    f.frames.push_back(frame({bytedelta(src[1], src[2])}));
    f.frames.push_back(frame({bytedelta(src[2], src[0])}));
    reading r;
    std::string path = r.put("old.fli", build(f));
    auto theirs = orxtest::ffmpegflicframes(path);
    ASSERT_EQ(theirs.size(), 4u);
    for (int k = 0; k < 3; ++k) {
        picturerec& p = r.read(path, k);
        EXPECT_EQ(differences(p, src[k]), "") << "frame " << k;
        EXPECT_EQ(differences(p, theirs[k], -1, true), "") << "frame " << k;
    }
}

TEST(FlicRead, DeeperPixelsMatchTheSourceAndFFmpeg) {
    struct row {
        int magic, depth;
        uint8_t type;
        bool ffmpeg; // FFmpeg reads 0xAF43 files of depth 16 as 16-bit, so it is no judge there
    };
    const row rows[] = {
        {0xAF44, 16, HI16, true}, {0xAF12, 16, HI15, true}, {0xAF43, 16, HI15, false},
        {0xAF44, 15, HI15, true}, {0xAF44, 24, RGB, true},
    };
    const int w = 24, h = 9;
    for (const auto& c : rows) {
        SCOPED_TRACE(std::to_string(c.magic) + " depth " + std::to_string(c.depth));
        pictures src;
        for (int k = 0; k < 4; ++k) src.v.push_back(makeframe(c.type, w, h, k));
        file f{c.magic, w, h, c.depth, {}};
        const int bpp = src[0].bytesperpixel;
        f.frames.push_back(frame({run(src[0], bpp)}));
        f.frames.push_back(frame({linedelta(src[0], src[1], 27)}));
        f.frames.push_back(frame({copy(src[2], c.type == RGB ? 26 : 16)}));
        f.frames.push_back(frame({run(src[3], 1)}));
        f.frames.push_back(frame({linedelta(src[3], src[0], 27)}));
        reading r;
        std::string path = r.put("deep.flh", build(f));
        auto theirs =
            c.ffmpeg ? orxtest::ffmpegflicframes(path) : std::vector<orxtest::ffmpegframe>{};
        if (c.ffmpeg) {
            ASSERT_EQ(theirs.size(), 5u);
        }
        for (int k = 0; k < 4; ++k) {
            picturerec& p = r.read(path, k);
            EXPECT_EQ(p.ptype, c.type);
            EXPECT_EQ(differences(p, src[k]), "") << "frame " << k;
            if (c.ffmpeg) {
                EXPECT_EQ(differences(p, theirs[k]), "") << "frame " << k;
            }
        }
        EXPECT_TRUE(r.host.messages.empty());
    }
}

TEST(FlicRead, OddWidthsAgreeWithFFmpegButForItsLastColumn) {
    const int w = 33, h = 6;
    pictures src;
    for (int k = 0; k < 3; ++k) src.v.push_back(makeframe(CMAP, w, h, k));
    // The word delta never carries a row's odd last byte; that column stays as it was.
    for (int k = 1; k < 3; ++k)
        for (int y = 0; y < h; ++y) src[k].rows[y][w - 1] = src[0].rows[y][w - 1];
    file f{0xAF12, w, h, 8, {}};
    f.frames.push_back(frame({palette(src[0], 4), run(src[0], 1)}));
    f.frames.push_back(frame({linedelta(src[0], src[1], 7)}));
    f.frames.push_back(frame({linedelta(src[1], src[2], 7)}));
    f.frames.push_back(frame({linedelta(src[2], src[0], 7)}));
    reading r;
    std::string path = r.put("odd.flc", build(f));
    auto theirs = orxtest::ffmpegflicframes(path);
    ASSERT_EQ(theirs.size(), 4u);
    for (int k = 0; k < 3; ++k) {
        picturerec& p = r.read(path, k);
        EXPECT_EQ(differences(p, src[k]), "") << "frame " << k;
        EXPECT_EQ(differences(p, theirs[k], w - 1), "") << "frame " << k;
    }
}

TEST(FlicRead, OneBitFilesUsePackedRows) {
    const int w = 21, h = 5;
    pictures src;
    for (int k = 0; k < 3; ++k) src.v.push_back(makeframe(BW, w, h, k));
    // makeframe fills whole bytes. 21 pixels are two bytes and five bits, so 0xF8 keeps the five
    // pixels of the third byte and clears the three bits behind them.
    for (auto& p : src.v)
        for (int y = 0; y < h; ++y) p.rows[y][2] &= 0xF8; // bits past the width stay clear
    file f{0xAF44, w, h, 1, {}};
    f.frames.push_back(frame({run(src[0], 1)}));
    f.frames.push_back(frame({bytedelta(src[0], src[1])}));
    f.frames.push_back(frame({copy(src[2])}));
    f.frames.push_back(frame({bytedelta(src[2], src[0])}));
    reading r;
    std::string path = r.put("mono.flb", build(f));
    for (int k = 0; k < 3; ++k) {
        picturerec& p = r.read(path, k);
        EXPECT_EQ(p.ptype, BW);
        EXPECT_EQ(differences(p, src[k]), "") << "frame " << k;
    }

    // A raw frame may also come one byte per pixel, as the writer counts 1-bit pixels.
    bytes raw;
    // Six bytes, three for each row, where packed rows of three pixels would take one each. The
    // second row must therefore be looked for at byte 3. Taken as packed it would be read from
    // byte 1 and come out as 0x40 instead of 0xA0.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) raw.push_back(y == 1 ? 0xA0 : 0x40);
    file g{0xAF44, 3, 2, 1, {frame({chunk(16, raw)}), frame({})}};
    std::string narrow = r.put("narrow.flb", build(g));
    picturerec& p = r.read(narrow, 0);
    EXPECT_EQ(p.rows[0][0], 0x40);
    EXPECT_EQ(p.rows[1][0], 0xA0);
}

TEST(FlicRead, FramesAreReachedInAndOutOfOrder) {
    pictures src;
    reading r;
    std::string path = r.put("loop.flc", worddeltas(src, 16, 8, 8));
    // Requests count from 0 and messages from 1, so index 9 is reported as frame 10.
    std::string pastend =
        "Error: \"" + path + "\" has 8 frames, so frame 10 is read as its last frame.";
    struct step {
        int index, shows, decodes; // frame requested, frame expected, frames decoded for it
        size_t messages;
    };
    // The steps share one reader and depend on their order. messages is the total so far, not the
    // number for the step. From 5 to 2 it is cheaper to go on through the ring frame (6, 7, ring,
    // 1, 2) than to restart, while index 0 restarts with one decode. A negative index reads frame
    // 0.
    const step steps[] = {
        {3, 3, 4, 0},                // the first frame, then forward
        {3, 3, 0, 0},                // nothing to do
        {5, 5, 2, 0},  {2, 2, 5, 0}, // 6, 7, the ring frame, 1, 2
        {0, 0, 1, 0},                // only reached by starting again
        {7, 7, 7, 0},  {9, 7, 0, 1}, // past the end: the last frame, said once
        {12, 7, 0, 1}, {-1, 0, 1, 1}, {1, 1, 1, 1},
    };
    for (const auto& s : steps) {
        int64_t before = r.decoded();
        picturerec& p = r.read(path, s.index);
        EXPECT_EQ(differences(p, src[s.shows]), "") << "index " << s.index;
        EXPECT_EQ(r.decoded() - before, s.decodes) << "index " << s.index;
        ASSERT_EQ(r.host.messages.size(), s.messages) << "index " << s.index;
    }
    EXPECT_EQ(r.host.messages[0], pastend);

    // Another file closes this one; coming back starts it afresh.
    file g{0xAF12, 4, 4, 8, {frame({chunk(13, {})}), frame({})}};
    std::string other = r.put("other.flc", build(g));
    EXPECT_EQ(r.read(other, 0).width, 4);
    // The file was closed by the read before, so this can't be continued from where the steps left
    // off and has to decode from the start.
    EXPECT_EQ(differences(r.read(path, 4), src[4]), "");
    closeflicreader(r.readers);
    EXPECT_FALSE(flicreaderopen(r.readers));
}

TEST(FlicRead, ReadersOfTwoBuildsShareNothing) {
    const int n = 12;
    pictures src;
    orxtest::tempdir dir;
    dir.write("a.flc", text(worddeltas(src, 40, 30, n)));
    std::string path = dir / "a.flc";
    // Each call has its own readers, picture and random order, and writes only to its own string.
    // The path and the expected pictures are shared but just read, so a wrong frame points to
    // state shared between the readers.
    auto play = [&](int seed, std::string& failures) {
        animreaders readers;
        picturerec pic;
        std::mt19937 rng(static_cast<unsigned>(seed));
        for (int i = 0; i < 40; ++i) {
            int k = static_cast<int>(rng() % n);
            readflicframe(readers, pic, path, k);
            if (!differences(pic, src[k]).empty()) failures += std::to_string(k) + " ";
        }
        closeflicreader(readers);
        freepicture(pic);
    };
    std::string fa, fb;
    std::thread a(play, 1, std::ref(fa)), b(play, 2, std::ref(fb));
    // Both threads must have ended before their strings are read, and before src and dir go away.
    a.join();
    b.join();
    EXPECT_EQ(fa, "");
    EXPECT_EQ(fb, "");
}

TEST(FlicRead, BadFilesStopWithAMessage) {
    const int w = 16, h = 6;
    pictures src;
    src.v.push_back(makeframe(CMAP, w, h, 0));
    picturerec black;
    allocpicture(black, w, h, CMAP);
    std::memcpy(black.palette, src[0].palette, 1024);
    src.v.push_back(black);
    const bytes first = frame({palette(src[0], 4), run(src[0], 1)});
    // A two-frame file whose second frame is the one given.
    auto withsecond = [&](const bytes& second) {
        file f{0xAF12, w, h, 8, {first, second, frame({})}};
        return build(f);
    };
    auto header = [&](int magic, int width, int height, int depth) {
        file f{magic, width, height, depth, {first, frame({})}};
        return build(f);
    };
    bytes huge = withsecond(frame({chunk(13, {})}));
    putle32(huge.data() + 128 + first.size(), 1000000000);
    bytes nosize = withsecond(frame({chunk(13, {})}));
    putle32(nosize.data() + 128 + first.size() + 16, 0);
    bytes firstmagic = withsecond(frame({}));
    putle16(firstmagic.data() + 128 + 4, 0x4321);
    bytes twelve;
    put16(twelve, 0), put16(twelve, 1), put8(twelve, 200), put8(twelve, 0), put8(twelve, 0);

    const std::string notflic = "\".  Either this is not a flic or the file has been corrupted.";
    enum outcome { nothing, unchanged, blackened };
    struct row {
        const char* name;
        bytes file;
        int index;
        outcome result;
        std::string message; // "@" stands for the file's path
    };
    std::vector<row> rows = {
        {"foreign magic", header(0x1234, w, h, 8), 0, nothing,
         "Error: Unable to read \"@" + notflic},
        {"depth 12", header(0xAF12, w, h, 12), 0, nothing, "Error: Unable to read \"@" + notflic},
        {"depth 15 in 0xAF12", header(0xAF12, w, h, 15), 0, nothing,
         "Error: Unable to read \"@" + notflic},
        {"shorter than a header", bytes(10, 0x12), 0, nothing,
         "Error: Unable to read \"@" + notflic},
        {"0 x 0", header(0xAF12, 0, 0, 8), 0, nothing,
         "Error: \"@\" is 0 x 0 pixels; pictures must be 1 to 32768 pixels on each side."},
        {"65535 x 65535", header(0xAF12, 65535, 65535, 8), 0, nothing,
         "Error: \"@\" is 65535 x 65535 pixels; pictures must be 1 to 32768 pixels on each side."},
        {"30000 x 30000 in a few bytes", header(0xAF44, 30000, 30000, 24), 0, nothing,
         "Error: \"@\" is too short for the 30000 x 30000 picture its header announces."},
        {"first frame magic", firstmagic, 0, nothing,
         "ERROR: Magic Number for frame 0 (of 2) header is not $f1fa, but $4321."},
        // Frames the file cannot hold are not read: the last whole one stands for them.
        {"frame magic", withsecond(frame({chunk(13, {})}, 0x1234)), 1, unchanged,
         "Error: \"@\" holds only 1 of the 2 frames its header announces: the next one has the "
         "magic number $1234 instead of $f1fa."},
        {"frame larger than the file", huge, 1, unchanged,
         "Error: \"@\" holds only 1 of the 2 frames its header announces: the next one is cut "
         "short by the end of the file."},
        {"65535 chunks", withsecond(frame({chunk(13, {})}, 0xF1FA, 65535)), 1, blackened,
         "Error: Frame 1 of \"@\" ends after 1 of its 65535 chunks."},
        {"chunk without a size", nosize, 1, blackened, "chunk=13"},
        {"unknown type, many times", withsecond(frame(std::vector<bytes>(300, chunk(99, {})))), 1,
         unchanged, "chunk=99"},
        {"lines past the picture", withsecond(frame({chunk(12, {6, 0, 1, 0, 1, 0, 1, 5})})), 1,
         unchanged, "chunk=12"},
        {"packets past the frame", withsecond(frame({chunk(12, twelve)})), 1, unchanged,
         "chunk=12"},
        {"line skips past the picture",
         withsecond(frame({chunk(7, {1, 0, 0xFA, 0xFF, 1, 0, 0, 1, 7, 7})})), 1, unchanged,
         "chunk=7"},
        {"run past the row", withsecond(frame({chunk(15, {1, 100, 9})})), 1, unchanged, "chunk=15"},
        {"copy past the row",
         withsecond(frame({chunk(12, {0, 0, 1,  0,  1,  10, 20, 1,  2,  3,  4,  5,  6, 7,
                                      8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20})})),
         1, unchanged, "chunk=12"},
    };
    // A palette has no place in a truecolour picture.
    {
        picturerec rgb = makeframe(RGB, w, h, 0);
        file f{0xAF44, w, h, 24, {frame({run(rgb, 3)}), frame({palette(src[0], 4)}), frame({})}};
        rows.push_back({"palette in truecolour", build(f), 1, unchanged, "chunk=4"});
        freepicture(rgb);
    }
    for (auto& c : rows) {
        SCOPED_TRACE(c.name);
        reading r;
        std::string path = r.put("bad.flc", c.file);
        std::string message = c.message;
        if (auto at = message.find('@'); at != std::string::npos) message.replace(at, 1, path);
        picturerec before;
        copypicture(before, r.read(path, 0));
        if (c.index == 0) {
            // A file refused is told once in a build, however often it is asked for.
            EXPECT_TRUE(isempty(r.read(path, 0)));
            EXPECT_EQ(r.host.messages, std::vector<std::string>{message});
            EXPECT_TRUE(isempty(before));
            freepicture(before);
            continue;
        }
        {
            // The bad frame after it may have been read ahead by now: asking for this one
            // again must neither fail nor tell what went wrong there.
            const size_t first = r.host.messages.size();
            EXPECT_EQ(differences(r.read(path, 0), before), "");
            EXPECT_EQ(r.host.messages.size(), first);
        }
        size_t told = r.host.messages.size();
        picturerec& p = r.read(path, c.index);
        ASSERT_EQ(r.host.messages.size(), told + 1);
        EXPECT_EQ(r.host.messages.back(), message);
        if (c.result == nothing) {
            EXPECT_TRUE(isempty(p));
        } else if (c.result == blackened) {
            EXPECT_EQ(differences(p, src[1]), "");
        } else {
            EXPECT_EQ(differences(p, before), "");
        }
        freepicture(before);
        // The reader stays usable: a later request starts the file afresh.
        EXPECT_FALSE(isempty(r.read(path, 0)));
    }
    {
        // A pipe with no writer is no FLIC, and no reason to wait.
        reading r;
        std::string pipe = r.dir / "pipe.flc";
        ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
        EXPECT_TRUE(isempty(r.read(pipe, 0)));
        EXPECT_EQ(r.host.messages,
                  std::vector<std::string>{"Error: Unable to read \"" + pipe + notflic});
    }
    EXPECT_THROW(
        {
            reading r;
            r.read(r.dir / "missing.flc", 0);
        },
        fileerror);
}

TEST(FlicRead, BuildsReadFlicFramesAsPictures) {
    const int w = 12, h = 6;
    pictures src;
    orxtest::tempdir dir;
    trecordinghost host;
    thostscope scope(host);
    dir.write("ANIM.FLC", text(worddeltas(src, w, h, 3)));
    dir.write("job.scr", "anim.flc:2,3\n/OutputFormat TGA\n/OutputColor RGB\n");
    buildstate bs;
    buildsummary s = orxtest::buildscriptfile(bs, dir / "job.scr", dir.path.string());
    ASSERT_EQ(s.result, buildresult::done) << (host.messages.empty() ? "" : host.messages[0]);
    ASSERT_EQ(s.frameswritten, 2);
    for (int k = 0; k < 2; ++k) {
        tinputfilestream in(dir / ("out0000" + std::to_string(k) + ".tga"));
        picturerec p;
        readtga(p, in, "out.tga");
        ASSERT_EQ(p.ptype, RGB);
        const picturerec& s1 = src[k + 1];
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                ASSERT_EQ(0, std::memcmp(p.rows[y] + 3 * x, s1.palette + 4 * s1.rows[y][x], 3))
                    << "frame " << k << " at " << x << "," << y;
        freepicture(p);
    }
    EXPECT_FALSE(flicreaderopen(bs.frame.readers));
}

TEST(FlicRead, ChunkRulesAtTheirEdges) {
    reading r;
    // A palette packet that skips leaves the entries it passes over, all but entry 0.
    picturerec base = makeframe(CMAP, 200, 4, 0);
    bytes pal;
    // One packet: skip 5 entries, set 1, to red 10, green 20, blue 30. In the picture that is
    // entry 5, bytes 20 to 23, stored blue first.
    put16(pal, 1), put8(pal, 5), put8(pal, 1), put8(pal, 10), put8(pal, 20), put8(pal, 30);
    // 200 packets in one line of a byte delta, each copying one byte.
    bytes many;
    put16(many, 2), put16(many, 1), put8(many, 200);
    // The commas keep all three calls in the loop body. Packet i skips nothing and copies one
    // byte, 255 - i, so pixel x ends up as 255 - x.
    for (int i = 0; i < 200; ++i) put8(many, 0), put8(many, 1), put8(many, 255 - i);
    file f{0xAF12, 200, 4, 8, {}};
    f.frames.push_back(frame({palette(base, 4), run(base, 1)}));
    f.frames.push_back(frame({chunk(4, pal), chunk(12, many)}));
    f.frames.push_back(frame({}));
    std::string path = r.put("edges.flc", build(f));
    picturerec& p = r.read(path, 1);
    // base has green 252 in entry 0, so zeros here show that the packet really cleared it.
    EXPECT_EQ(p.palette[0] | p.palette[1] | p.palette[2], 0);
    EXPECT_EQ(0, std::memcmp(p.palette + 4, base.palette + 4, 16));
    EXPECT_EQ(std::vector<uint8_t>(p.palette + 20, p.palette + 24),
              (std::vector<uint8_t>{30, 20, 10, 0}));
    for (int x = 0; x < 200; ++x) ASSERT_EQ(p.rows[2][x], 255 - x) << x;
    EXPECT_EQ(0, std::memcmp(p.rows[1], base.rows[1], 200));
    freepicture(base);

    // In word deltas -1000 skips 1000 lines; -1001 is passed over and counts for nothing.
    bytes words;
    // Two lines carry data. The first follows -1001 and must still land on row 0. Then -1000 moves
    // on from row 1 to row 1001, the last of 1002, where a packet skips two bytes and a count of
    // -1 repeats the word 0x0707 once.
    put16(words, 2);
    put16(words, -1001), put16(words, 1), put8(words, 0), put8(words, 1), put16(words, 0x0909);
    put16(words, -1000), put16(words, 1), put8(words, 2), put8(words, -1), put16(words, 0x0707);
    file g{0xAF12, 4, 1002, 8, {frame({chunk(13, {})}), frame({chunk(7, words)}), frame({})}};
    std::string tall = r.put("tall.flc", build(g));
    picturerec& q = r.read(tall, 1);
    EXPECT_EQ(std::vector<uint8_t>(q.rows[0], q.rows[0] + 4), (std::vector<uint8_t>{9, 9, 0, 0}));
    EXPECT_EQ(std::vector<uint8_t>(q.rows[1001], q.rows[1001] + 4),
              (std::vector<uint8_t>{0, 0, 7, 7}));
    // The 1000 rows passed over keep the black of frame 0, so data put on a wrong row would be
    // seen here.
    for (int y = 1; y < 1001; ++y) ASSERT_EQ(q.rows[y][0] | q.rows[y][2], 0) << y;
    EXPECT_TRUE(r.host.messages.empty());
}

TEST(FlicRead, BuildsEndAtOnceOnHeadersThatLie) {
    orxtest::tempdir dir;
    pictures src;
    dir.write("IN.FLC", text(worddeltas(src, 16, 8, 3)));
    const bytes black = frame({chunk(13, {})});
    // A few hundred bytes that announce a picture of 400 million pixels, and 65535 frames
    // where the file holds 3.
    dir.write("BIG.FLC", text(build(file{0xAF12, 20000, 20000, 8, {black, black, black}})));
    dir.write("COUNT.FLC", text(build(file{0xAF12, 16, 8, 8, {black, black, black}, 65535})));
    // Names as the script gives them, relative to its folder.
    const std::string big = "BIG.FLC", count = "COUNT.FLC";
    const std::string toobig =
        "Error: \"" + big + "\" is too short for the 20000 x 20000 picture its header announces.";
    const std::string fewer = "Error: \"" + count +
                              "\" holds only 3 of the 65535 frames its header announces: the "
                              "file ends after them.";
    struct row {
        const char* script;
        buildresult result;
        int32_t frames, width, height;
        std::vector<std::string> messages;
    };
    const row rows[] = {
        {"big.flc\n",
         buildresult::invaliddimensions,
         0,
         -1,
         -1,
         {toobig, "Error: Invalid dimensions."}},
        // The other layer sets the size; the file that cannot be read is told of once.
        {"in.flc\n/L\nbig.flc\n", buildresult::done, 3, 16, 8, {toobig}},
        {"count.flc\n", buildresult::done, 3, 16, 8, {fewer}},
        // Asked for by number, the frames missing are the last one, told once.
        {"count.flc:1,40\n", buildresult::done, 40, 16, 8, {fewer}},
        {"count.flc:2,40\ncount.flc\n", buildresult::done, 42, 16, 8, {fewer}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.script);
        trecordinghost host;
        thostscope scope(host);
        dir.write("job.scr", r.script);
        // Frames are composed only at sizes a whole file could fill, and never more than the
        // script can ask for: a header believed would make them cost gigabytes and minutes.
        buildhooks hooks = realbuildhooks();
        int64_t composed = 0, largest = 0;
        auto compose = hooks.composeframe;
        buildstate bs;
        hooks.composeframe = [&](const tscene& scene, const framesettings& out, framecontext& ctx,
                                 int32_t f) {
            largest = std::max(largest, int64_t(out.width) * out.height);
            if (largest <= 1000 * 1000 && ++composed <= 200)
                compose(scene, out, ctx, f);
            else
                bs.stopflag = 1;
        };
        buildsummary s = orxtest::buildscriptfile(bs, dir / "job.scr", dir.path.string(), hooks);
        EXPECT_EQ(s.result, r.result);
        EXPECT_EQ(s.frameswritten, r.frames);
        EXPECT_LE(largest, 16 * 8);
        if (r.width > 0) {
            int32_t w = 0, h = 0;
            flicdimensions(dir / s.animationfile, w, h);
            EXPECT_EQ(w, r.width);
            EXPECT_EQ(h, r.height);
        }
        EXPECT_EQ(host.messages, r.messages);
        EXPECT_FALSE(flicreaderopen(bs.frame.readers));
    }
}

TEST(FlicRead, WithoutARingFrameEarlierFramesStartAfresh) {
    pictures src;
    bytes b = worddeltas(src, 16, 8, 5);
    // The same frames without the ring frame, which the header never counts.
    size_t pos = 128, last = 128;
    for (; pos < b.size(); pos += le32(b.data() + pos)) last = pos;
    b.resize(last);
    reading r;
    std::string path = r.put("noring.flc", b);
    for (int index : {4, 1, 3, 2, 0, 4}) {
        EXPECT_EQ(differences(r.read(path, index), src[index]), "") << "index " << index;
    }
    EXPECT_TRUE(r.host.messages.empty());
}

TEST(FlicRead, EachFileKeepsItsOwnReader) {
    const int n = 6;
    pictures a, b;
    reading r;
    const std::string pa = r.put("a.flc", worddeltas(a, 16, 8, n));
    const std::string pb = r.put("b.flc", worddeltas(b, 24, 6, n));
    auto decoded = [&](const std::string& p) { return r.readers.find<tFlic>(p)->framesdecoded(); };
    // Two layers showing two files in turn: every frame of each is decoded once.
    for (int k = 0; k < n; ++k) {
        EXPECT_EQ(differences(r.read(pa, k), a[k]), "") << k;
        EXPECT_EQ(differences(r.read(pb, k), b[k]), "") << k;
        EXPECT_EQ(decoded(pa), k + 1);
        EXPECT_EQ(decoded(pb), k + 1);
    }
    EXPECT_EQ(r.readers.size(), 2u);
    EXPECT_TRUE(r.host.messages.empty());
    closeflicreader(r.readers);
    EXPECT_EQ(r.readers.size(), 0u);
    EXPECT_FALSE(flicreaderopen(r.readers));
}

TEST(FlicRead, TheLeastRecentlyUsedFileIsClosedFirst) {
    const size_t limit = animreaders::defaultlimit;
    std::vector<pictures> src(limit + 1);
    reading r;
    std::vector<std::string> paths;
    for (size_t i = 0; i <= limit; ++i)
        paths.push_back(r.put("f" + std::to_string(i) + ".flc", worddeltas(src[i], 8, 4, 4)));
    // Frame 10 of a file of 4 is its last, said once in the build.
    EXPECT_EQ(differences(r.read(paths[1], 9), src[1][3]), "");
    ASSERT_EQ(r.host.messages.size(), 1u);
    for (size_t i = 0; i < limit; ++i)
        if (i != 1) r.read(paths[i], 2);
    r.read(paths[1], 3); // the most recent again; file 0 is now the least
    r.read(paths[limit], 1);
    EXPECT_EQ(r.readers.size(), limit);
    EXPECT_EQ(r.readers.find<tFlic>(paths[0]), nullptr);
    for (size_t i = 1; i <= limit; ++i) {
        ASSERT_NE(r.readers.find<tFlic>(paths[i]), nullptr) << i;
        EXPECT_EQ(r.readers.find<tFlic>(paths[i])->currentframenumber(), i == 1       ? 3
                                                                         : i == limit ? 1
                                                                                      : 2)
            << i;
    }
    // Looking readers up counts as using them, so file 1 is now the least recently used:
    // file 0 opens afresh and closes it. File 1 closed and
    // opened again is not told a second time.
    EXPECT_EQ(differences(r.read(paths[0], 3), src[0][3]), "");
    EXPECT_EQ(r.readers.find<tFlic>(paths[0])->framesdecoded(), 4);
    EXPECT_EQ(r.readers.find<tFlic>(paths[1]), nullptr);
    EXPECT_EQ(differences(r.read(paths[1], 12), src[1][3]), "");
    EXPECT_EQ(r.host.messages.size(), 1u);
    EXPECT_EQ(r.readers.size(), limit);
}
