// Whole builds to GIF, APNG, WebP, MP4 and WebM through the real parser, composition and
// writers, decoded by FFmpeg (libwebp for WebP) and held against the frames the build says
// it wrote; builds stopped part way; and the options of these formats in script files.
#include "anim/decoded.h"
#include "formats/png.h"
#include "image/errors.h"
#include "image/host.h"
#include "image/stream.h"
#include "quantize/octree.h"
#include "quantize/palette.h"
#include "script/build.h"
#include "script/buildstate.h"
#include "script/options.h"
#include "script/parser.h"
#include "support/scriptbuild.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

using namespace orx;

namespace {

// Pictures drawn by drawinputs, and so the frames a full build should write. The tests also use it
// as the expected frame count, so the two change together.
constexpr int inputs = 5;

// Keeps a copy of every frame as the driver wrote it (mapped to the palette for CMAP), and
// stops the build after frame `stopafter` when asked to.
class tframehost : public trecordinghost {
  public:
    // The picture is copied before the stop is asked for, so the frame that triggers it is kept
    // too: with stopafter 2, frames 0, 1 and 2 are recorded. The copy lets the tests compare
    // frames after the build has ended.
    void framebuilt(const picturerec& frame, int32_t index, int32_t, int32_t) override {
        frames.emplace_back();
        copypicture(frames.back(), frame);
        if (index == stopafter) stopflag = true;
    }
    // The vector holds plain picture records whose pixels come from copypicture, so each one is
    // released by hand here.
    ~tframehost() override {
        for (auto& p : frames) freepicture(p);
    }
    std::vector<picturerec> frames;
    // Counts from 0, like the frame index. The default -1 matches no frame, so the build runs to
    // its end.
    int stopafter = -1;
};

// Pictures of an odd size with a square moving over a gradient, as PNG files P0 ... P4.
void drawinputs(const orxtest::tempdir& dir) {
    for (int i = 0; i < inputs; ++i) {
        picturerec p;
        // At 37 pixels of 3 bytes a row has 111 bytes, which is not a multiple of four, and
        // neither side halves evenly for 4:2:0 chroma. Mistakes in row padding or in rounding a
        // size therefore show in the comparisons.
        allocpicture(p, 37, 23, RGB);
        for (int32_t y = 0; y < p.height; ++y)
            for (int32_t x = 0; x < p.width; ++x) {
                uint8_t* q = p.rows[y] + 3 * x;
                // A square of 9 by 7 pixels that moves 4 right and 3 down per picture. For i = 4
                // it covers x 16 to 24 and y 12 to 18, still inside the picture, so every frame
                // shows it whole and differs from the one before.
                const bool sq = x >= 4 * i && x < 4 * i + 9 && y >= 3 * i && y < 3 * i + 7;
                // The factors keep the gradient within a byte: at most 6 * 36 = 216, 10 * 22 = 220
                // and 3 * (36 + 22) + 30 = 204, and 60 * 4 = 240 in the square. A larger picture
                // or more inputs could wrap in these casts.
                q[0] = static_cast<uint8_t>(sq ? 20 : 6 * x);
                q[1] = static_cast<uint8_t>(sq ? 200 : 10 * y);
                q[2] = static_cast<uint8_t>(sq ? 60 * i : 3 * (x + y) + 30);
            }
        const std::string name = dir / ("P" + std::to_string(i) + ".png");
        toutputfilestream f(name);
        writepng(f, name, p);
        f.close();
        freepicture(p);
    }
}

// Gives the three colour bytes of a pixel in the order they lie in memory, which is the order the
// decoded BGRA pixels are compared in. Palette entries take 4 bytes, so index 5 reads bytes 20, 21
// and 22. Alpha of an RGBA picture is left out.
std::array<uint8_t, 3> written(const picturerec& p, int32_t x, int32_t y) {
    const uint8_t* q = p.rows[y] + x * p.bytesperpixel;
    if (p.ptype == CMAP)
        return {p.palette[4 * q[0]], p.palette[4 * q[0] + 1], p.palette[4 * q[0] + 2]};
    if (p.ptype == GRAY) return {q[0], q[0], q[0]};
    return {q[0], q[1], q[2]};
}

// One row of the format table: what the script asks for, and how the resulting file is decoded and
// judged.
struct formatcase {
    const char* keyword;
    const char* colour;
    // Checked against every recorded frame, so a build that quietly chose another colour type
    // fails even if its file decodes well.
    uint8_t type; // of the frames written
    const char* extension;
    const char* demuxer; // null: libwebp
    double minpsnr;      // 0: exact
};

// run makes the inputs and the script and does the build; expectframes then reads the file back
// and compares it with the copies the host kept. Both use the same directory and host, so run
// comes first.
class BuiltFormat : public testing::TestWithParam<formatcase> {
  protected:
    buildsummary run(int stopafter) {
        const formatcase& c = GetParam();
        drawinputs(dir);
        host.stopafter = stopafter;
        // The mask is in upper case while drawinputs writes names ending in .png, so finding the
        // inputs depends on names being matched in any case.
        dir.write("job.scr", std::string("P*.PNG\n/OutputFormat ") + c.keyword + "\n/OutputColor " +
                                 c.colour + "\n/OutputFileName MOVIE\n");
        return orxtest::buildscriptfile(bs, dir / "job.scr", dir.path.string());
    }

    // Checks the summary first, then the file, then the pixels. It returns void because the ASSERT
    // macros leave the function by a plain return.
    void expectframes(const buildsummary& s, size_t count) {
        const formatcase& c = GetParam();
        // A build that succeeds but reports something on the way fails here.
        EXPECT_EQ(host.messages, std::vector<std::string>{});
        EXPECT_EQ(s.frameswritten, int32_t(count));
        EXPECT_EQ(s.animationfile, dir / (std::string("MOVIE") + c.extension));
        const orxtest::decodedanimation d = c.demuxer
                                                ? orxtest::ffmpegdecode(s.animationfile, c.demuxer)
                                                : orxtest::webpdecode(s.animationfile);
        ASSERT_TRUE(d.opened);
        // Both lists must have the expected length before the loop below indexes them side by
        // side.
        ASSERT_EQ(d.frames.size(), count);
        ASSERT_EQ(host.frames.size(), count);
        for (size_t i = 0; i < count; ++i) {
            SCOPED_TRACE("frame " + std::to_string(i));
            const picturerec& p = host.frames[i];
            ASSERT_EQ(p.ptype, c.type);
            ASSERT_EQ(p.width, 37);
            // Lossy formats are held to a lower bound on quality only; the byte comparison below
            // is for the rows with a bound of 0.
            if (c.minpsnr > 0) {
                EXPECT_GE(orxtest::psnr(d.frames[i], d.width, p), c.minpsnr);
                continue;
            }
            // Differing pixels are counted and checked once per frame, so a broken frame gives one
            // failure with a number instead of up to 851. Three bytes are compared, leaving
            // decoded alpha out, and the decoded width serves as the row length of the decoded
            // data.
            int wrong = 0;
            for (int32_t y = 0; y < p.height; ++y)
                for (int32_t x = 0; x < p.width; ++x)
                    wrong += std::memcmp(&d.frames[i].bgra[4 * (size_t(y) * d.width + x)],
                                         written(p, x, y).data(), 3) != 0;
            EXPECT_EQ(wrong, 0);
        }
    }

    orxtest::tempdir dir;
    tframehost host;
    // Declared after host because it is bound to it: members are built in this order and destroyed
    // in reverse, so the scope ends while the host still exists.
    thostscope scope{host};
    buildstate bs;
};

TEST_P(BuiltFormat, DecodesToTheFramesBuilt) {
    const buildsummary s = run(-1);
    ASSERT_EQ(s.result, buildresult::done);
    expectframes(s, inputs);
}

TEST_P(BuiltFormat, AStoppedBuildLeavesTheFramesSoFar) {
    // Frame index 2 is the third frame, hence the count of 3 below. The file must still open and
    // decode, so a stopped build has to finish its container as a full one does.
    const buildsummary s = run(2);
    ASSERT_EQ(s.result, buildresult::stopped);
    expectframes(s, 3);
}

// The lossy bounds are about 2 dB below the worst frame these tiny sharp-edged frames give at
// the default settings (WebP 28.4, MP4 28.4, WebM 28.9 dB); a swapped channel or a shifted
// row falls far below them.
INSTANTIATE_TEST_SUITE_P(Formats, BuiltFormat,
                         testing::Values(formatcase{"GIF", "CMap", CMAP, ".gif", "gif", 0},
                                         formatcase{"GIF", "Gray", GRAY, ".gif", "gif", 0},
                                         formatcase{"APNG", "CMap", CMAP, ".png", "apng", 0},
                                         formatcase{"APNG", "RGB", RGB, ".png", "apng", 0},
                                         formatcase{"APNG", "RGBA", RGBA, ".png", "apng", 0},
                                         formatcase{"WEBP", "RGB", RGB, ".webp", nullptr, 26.5},
                                         formatcase{"WEBP", "RGBA", RGBA, ".webp", nullptr, 26.5},
                                         formatcase{"MP4", "RGB", RGB, ".mp4", "mov", 26.5},
                                         formatcase{"WEBM", "RGB", RGB, ".webm", "matroska", 27}),
                         [](const testing::TestParamInfo<formatcase>& i) {
                             // Test names must be unique within the suite. GIF and APNG occur with
                             // several colour types, so the colour is joined to the keyword, as in
                             // GIFCMap and GIFGray.
                             return std::string(i.param.keyword) + i.param.colour;
                         });

// The palette and dithering a build asks for reach its frames: every frame the build wrote
// is the quantizer's own mapping of the composed frame, with the palette made from all
// of them, and the GIF decodes to it.
struct palettecase {
    const char* name;
    // Pasted into the script straight before the next option, so it is either empty or ends in a
    // line break.
    const char* options;
    bool quality;
    uint8_t dither;  // as the build should take it
    // Matters only where quality is set; the octree rows compute a quality palette as well but
    // don't use it.
    int32_t colours; // of the quality palette, as the build should take it
};

// Found by googletest through the type's namespace; failures then show the case name instead of
// the raw bytes of the struct.
void PrintTo(const palettecase& c, std::ostream* os) {
    *os << c.name;
}

class BuiltPalette : public testing::TestWithParam<palettecase> {};

// Repeats the quantizing outside the build: reads the same PNG files, makes one palette from all
// of them, maps each picture, and expects the build's frames to match index by index. The inputs
// share one size and the script places nothing, so each file stands for a composed frame.
TEST_P(BuiltPalette, FramesAreMappedAsAsked) {
    const palettecase& c = GetParam();
    orxtest::tempdir dir;
    tframehost host;
    thostscope scope(host);
    drawinputs(dir);
    dir.write("job.scr", std::string("P*.PNG\n/OutputFormat GIF\n/OutputColor CMap\n") + c.options +
                             "/OutputFileName MOVIE\n");
    buildstate bs;
    const buildsummary s = orxtest::buildscriptfile(bs, dir / "job.scr", dir.path.string());
    ASSERT_EQ(s.result, buildresult::done);
    EXPECT_EQ(host.messages, std::vector<std::string>{});

    std::vector<picturerec> composed(inputs);
    tOctree tree;
    tcolorhistogram histogram;
    for (int i = 0; i < inputs; ++i) {
        tinputfilestream f(dir / ("P" + std::to_string(i) + ".png"));
        readpng(composed[size_t(i)], f, "P.PNG");
        tree.ScanFrame(composed[size_t(i)]);
        // A GIF stores its frames as changes, so its palette leans to what stays still.
        histogram.scan(composed[size_t(i)], i > 0 ? &composed[size_t(i - 1)] : nullptr);
    }
    // Comes after the last ScanFrame and before the tree is used for mapping, since the palette
    // has to account for the colours of all frames.
    tree.Fix();
    int32_t entries = 0;
    // entries receives the number of colours really made, which may be lower than the number asked
    // for.
    const auto pal = qualitypalette(histogram, c.colours, &entries);
    if (c.quality) {
        EXPECT_LE(entries, c.colours);
    }
    // The count is kept at 1 or more, so the map is never built with an empty palette.
    const tpalettemap map = c.quality ? tpalettemap(pal, std::max(entries, 1)) : octreemap(tree);
    const dithermode mode = c.dither == ditherordered     ? dithermode::ordered
                            : c.dither == ditherdiffusion ? dithermode::diffusion
                                                          : dithermode::none;
    const orxtest::decodedanimation d = orxtest::ffmpegdecode(s.animationfile, "gif");
    ASSERT_EQ(d.frames.size(), size_t(inputs));
    ASSERT_EQ(host.frames.size(), size_t(inputs));
    for (int i = 0; i < inputs; ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        picturerec expected;
        // The octree without dithering is expected to go through mapcolors; every other
        // combination goes through mappicture. Each branch has to follow the path the build takes,
        // or indices could differ where the colours look alike.
        if (c.quality || c.dither != dithernone) {
            mappicture(composed[size_t(i)], map, mode, expected);
        } else {
            picturepool pool;
            picturerec work;
            // mapcolors changes the picture it is given, so it works on a copy. The result then
            // moves to expected, which is the one picture freed at the end of the pass.
            copypicture(work, composed[size_t(i)]);
            picturerec scratch;
            mapcolors(pool, work, scratch, tree);
            movepicture(expected, work);
        }
        const picturerec& got = host.frames[size_t(i)];
        ASSERT_EQ(got.ptype, CMAP);
        int wrong = 0, undecoded = 0;
        for (int32_t y = 0; y < got.height; ++y)
            for (int32_t x = 0; x < got.width; ++x) {
                // Compares palette indices, not colours, so two entries with the same colour are
                // still told apart. The line below checks separately that the GIF shows the
                // colours of those indices.
                wrong += got.rows[y][x] != expected.rows[y][x];
                undecoded += std::memcmp(&d.frames[size_t(i)].bgra[4 * (size_t(y) * d.width + x)],
                                         written(got, x, y).data(), 3) != 0;
            }
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(undecoded, 0);
        // The whole palette of 256 entries of 4 bytes is compared, including entries no pixel
        // uses.
        EXPECT_EQ(std::memcmp(got.palette, expected.palette, 1024), 0);
        freepicture(expected);
    }
    for (auto& p : composed) freepicture(p);
}

INSTANTIATE_TEST_SUITE_P(
    Palettes, BuiltPalette,
    testing::Values(palettecase{"octree", "/Dither NONE\n", false, dithernone, 256},
                    palettecase{"octreeordered", "", false, ditherordered, 256},
                    // A GIF's quality palette holds 200 colours unless the script says otherwise.
                    palettecase{"quality", "/Palette QUALITY\n/Dither NONE\n", true, dithernone,
                                200},
                    palettecase{"qualityordered", "/Palette QUALITY\n", true, ditherordered, 200},
                    palettecase{"qualitydiffusion", "/Palette QUALITY\n/Dither DIFFUSION\n", true,
                                ditherdiffusion, 200},
                    palettecase{"quality12", "/Palette QUALITY\n/PaletteColors 12\n/Dither NONE\n",
                                true, dithernone, 12}),
    [](const testing::TestParamInfo<palettecase>& i) { return std::string(i.param.name); });

// Each format's options reach its writer: the frame rate the frames are timed by, the
// plays, the pixel format and lossless coding.
TEST(OutputFormatOptions, TheOptionsOfAFormatReachItsFile) {
    const struct {
        const char* options;
        const char* file;
        const char* demuxer;
        double rate;
        AVPixelFormat pixfmt; // NONE: not checked
        int loops;            // WebP's loop count; -2: not checked
        // Whether the decoded frames must equal the written ones. The YUV rows can't promise that,
        // as converting from RGB rounds, even with MP4CRF 0.
        bool exact;
    } rows[] = {
        {"/OutputFormat GIF\n/OutputColor CMap\n/GIFRate 5\n", "MOVIE.gif", "gif", 5,
         AV_PIX_FMT_NONE, -2, true},
        {"/OutputFormat APNG\n/APNGRate 20\n", "MOVIE.png", "apng", 20, AV_PIX_FMT_NONE, -2, true},
        {"/OutputFormat WEBP\n/WEBPRate 4\n/WEBPPlays 3\n/WEBPLossless\n", "MOVIE.webp", nullptr, 4,
         AV_PIX_FMT_NONE, 3, true},
        {"/OutputFormat MP4\n/MP4Rate 24\n/MP4PixelFormat YUV444P\n/MP4CRF 0\n", "MOVIE.mp4", "mov",
         24, AV_PIX_FMT_YUV444P, -2, false},
        {"/OutputFormat WEBM\n/WEBMRate 30\n/WEBMPixelFormat YUV444P\n", "MOVIE.webm", "matroska",
         30, AV_PIX_FMT_YUV444P, -2, false},
        {"/OutputFormat MP4\n", "MOVIE.mp4", "mov", 15, AV_PIX_FMT_YUV420P, -2, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.options);
        orxtest::tempdir dir;
        tframehost host;
        thostscope scope(host);
        drawinputs(dir);
        // The row's options come last so that they win: the GIF row's CMap replaces the RGB set
        // above it.
        dir.write("job.scr",
                  std::string("P*.PNG\n/OutputColor RGB\n/OutputFileName MOVIE\n") + r.options);
        buildstate bs;
        const buildsummary s = orxtest::buildscriptfile(bs, dir / "job.scr", dir.path.string());
        ASSERT_EQ(s.result, buildresult::done);
        const orxtest::decodedanimation d = r.demuxer
                                                ? orxtest::ffmpegdecode(dir / r.file, r.demuxer)
                                                : orxtest::webpdecode(dir / r.file);
        ASSERT_EQ(d.frames.size(), size_t(inputs));
        for (size_t i = 0; i < d.frames.size(); ++i) {
            // Frame i should start i / rate seconds in: at 24 frames a second frame 4 is due at
            // 0.167 s, while the default of 15 would put it at 0.267 s. The tolerance is just over
            // a hundredth of a second, the unit of GIF delays, and also covers containers that
            // round to milliseconds.
            EXPECT_NEAR(double(d.frames[i].pts) * d.timebase.num / d.timebase.den, i / r.rate,
                        0.0105)
                << i;
            if (r.exact) {
                // psnr gives 99 for pictures without any difference, where the formula itself has
                // no finite value.
                EXPECT_EQ(orxtest::psnr(d.frames[i], d.width, host.frames[i]), 99.0) << i;
            }
        }
        if (r.pixfmt != AV_PIX_FMT_NONE) {
            EXPECT_EQ(d.pixfmt, r.pixfmt);
        }
        if (r.loops != -2) {
            EXPECT_EQ(d.loops, r.loops);
        }
    }
}

// Sets every option to something other than its default, since an option left at its default gives
// no line. A new option needs a value here, a line in the list below and a higher count than 17.
TEST(OutputFormatOptions, EveryOptionIsSavedAndReadBack) {
    buildstate bs;
    setdefaults(bs);
    const std::vector<std::string> defaults = optionlines(bs);
    bs.outputformat = fmtwebm;
    bs.palettemethod = palettequality;
    bs.dither = ditherdiffusion;
    bs.palettecolors = 64;
    bs.gifrate = 25;
    bs.gifplays = 3;
    bs.apngrate = 30;
    bs.apngplays = 2;
    bs.webprate = 12;
    bs.webpplays = 1;
    bs.webpquality = 95;
    bs.webplossless = 1;
    bs.mp4rate = 24;
    bs.mp4crf = 18;
    bs.mp4pixelformat = yuv444p;
    bs.webmrate = 60;
    bs.webmcrf = 40;
    bs.webmpixelformat = yuv444p;
    const std::vector<std::string> lines = optionlines(bs);
    // Defaults are not written, so files of builds that never used them stay as they were.
    ASSERT_EQ(lines.size(), defaults.size() + 17);
    const std::vector<std::string> added(lines.end() - 17, lines.end());
    EXPECT_EQ(added, (std::vector<std::string>{
                         "/Palette QUALITY", "/Dither DIFFUSION", "/PaletteColors 64",
                         "/GIFRate 25", "/GIFPlays 3", "/APNGRate 30", "/APNGPlays 2",
                         "/WEBPRate 12", "/WEBPPlays 1", "/WEBPQuality 95", "/WEBPLossless",
                         "/MP4Rate 24", "/MP4CRF 18", "/MP4PixelFormat YUV444P", "/WEBMRate 60",
                         "/WEBMCRF 40", "/WEBMPixelFormat YUV444P"}));
    EXPECT_EQ(lines[0], "/OutputFormat WEBM");

    buildstate back;
    setdefaults(back);
    for (const std::string& l : lines) EXPECT_TRUE(readoptionline(back, l)) << l;
    // Comparing the written lines covers all the options at once: a value lost or changed in
    // reading would alter or drop its line.
    EXPECT_EQ(optionlines(back), lines);
    // Words are taken in any case.
    EXPECT_TRUE(readoptionline(back, "/dither ordered"));
    EXPECT_EQ(back.dither, ditherordered);
    EXPECT_TRUE(readoptionline(back, "/palette Octree"));
    EXPECT_EQ(back.palettemethod, paletteoctree);
    for (const char* keyword : {"GIF", "APNG", "WEBP", "MP4", "WEBM"}) {
        EXPECT_TRUE(readoptionline(back, std::string("/OutputFormat ") + keyword));
        EXPECT_EQ(optionlines(back)[0], std::string("/OutputFormat ") + keyword);
    }
}

// Most rows lie one step outside a range, so they pin the limits themselves; the two CRF ranges
// differ, ending at 51 and 63. The word 'fast' fails as a number before any range is looked at.
TEST(OutputFormatOptions, BadValuesStopTheLoadWithAMessage) {
    const struct {
        const char* line;
        const char* message;
    } rows[] = {
        {"/GIFRate 0", "'0' is not a valid frame rate (1 to 100)"},
        {"/MP4Rate 1001", "'1001' is not a valid frame rate (1 to 1000)"},
        {"/GIFPlays -1", "'-1' is not a valid play count (0 to 65535)"},
        {"/WEBPQuality 101", "'101' is not a valid quality (0 to 100)"},
        {"/MP4CRF 52", "'52' is not a valid constant rate factor (0 to 51)"},
        {"/WEBMCRF 64", "'64' is not a valid constant rate factor (0 to 63)"},
        {"/MP4CRF fast", "'fast' is not a valid integer value"},
        {"/Palette MEDIAN", "'MEDIAN' is not a valid palette method (OCTREE, QUALITY)"},
        {"/Dither", "'' is not a valid dither method (NONE, ORDERED, DIFFUSION)"},
        {"/Dither FS", "'FS' is not a valid dither method (NONE, ORDERED, DIFFUSION)"},
        {"/PaletteColors 257", "'257' is not a valid number of palette colours (0 to 256)"},
        {"/WEBMPixelFormat yuv422p", "'yuv422p' is not a valid pixel format (YUV420P, YUV444P)"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.line);
        buildstate bs;
        setdefaults(bs);
        orxtest::tempdir dir;
        dir.write("a.scr", std::string("A.TGA\n/GIFRate 9\n") + r.line + "\n/GIFPlays 7\n");
        try {
            ReadScriptFile(bs, dir / "a.scr");
            ADD_FAILURE() << "no error";
        } catch (const converterror& e) {
            EXPECT_EQ(std::string(e.what()), "Line 3: '" + std::string(r.line) + "': " + r.message);
        }
        // The lines before it are read, the ones after not.
        EXPECT_EQ(bs.gifrate, 9);
        // 0 is the default; it would be 7 if the line after the error had been read.
        EXPECT_EQ(bs.gifplays, 0);
    }
}

// W alone means WebP, so WebM has to be spelled out, and /FWEBP and /FWEBM must be told apart by
// their last letter.
TEST(OutputFormatOptions, TheSwitchSelectsTheNewFormatsByFreeLetters) {
    const struct {
        const char* line;
        uint8_t format;
    } rows[] = {
        {"/FG", fmtgif},     {"/FN", fmtapng}, {"/FW", fmtwebp}, {"/FWEBP", fmtwebp},
        {"/FWEBM", fmtwebm}, {"/FH", fmtmp4},  {"/FA", fmtavi},  {"/FF", fmtflic},
    };
    for (const auto& r : rows) {
        trecordinghost host;
        thostscope scope(host);
        buildstate bs;
        setdefaults(bs);
        // No row expects PNG, so a switch that is ignored can't pass by leaving the format as it
        // was.
        bs.outputformat = fmtpng;
        bs.editor.lines = {r.line};
        parse(bs);
        EXPECT_EQ(bs.outputformat, r.format) << r.line;
    }
}

// ditherbyformat is settled by the output format, while a method named in the script is kept
// whatever the format, as the last two checks show.
TEST(OutputFormatOptions, DitheringByDefaultIsOrderedForGifOnly) {
    EXPECT_EQ(effectivedither(ditherbyformat, fmtgif), ditherordered);
    for (uint8_t f : {fmtflic, fmtavi, fmtpng, fmttga, fmtpcx, fmtapng})
        EXPECT_EQ(effectivedither(ditherbyformat, f), dithernone) << int(f);
    EXPECT_EQ(effectivedither(dithernone, fmtgif), dithernone);
    EXPECT_EQ(effectivedither(ditherdiffusion, fmtflic), ditherdiffusion);
}

} // namespace
