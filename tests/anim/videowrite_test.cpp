// The GIF, APNG, MP4, WebM and animated WebP writers, held against independent decoders:
// FFmpeg for the first four, libwebp's animation decoder for WebP. Lossless files must give
// back exactly the frames written; lossy ones must stay within the PSNR stated per case.
#include "anim/decoded.h"
#include "anim/videowrite.h"
#include "anim/webpwrite.h"
#include "image/errors.h"
#include "image/host.h"
#include "image/picture.h"
#include "support/filelimit.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace orx;
using orxtest::decodedanimation;
using orxtest::decodedframe;

namespace {

constexpr int framecount = 6;

// The square that moves over the background: frame i covers columns 3i ... 3i + 7 and rows
// 2i ... 2i + 5.
bool insquare(int32_t x, int32_t y, int i) {
    return x >= 3 * i && x < 3 * i + 8 && y >= 2 * i && y < 2 * i + 6;
}

// Frame i of a sequence: a background that never changes and a square that moves. The
// colour-mapped frames share one palette of 256 distinct colours, as a build's do.
void drawframe(picturerec& p, uint8_t type, int32_t w, int32_t h, int i) {
    allocpicture(p, w, h, type);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint8_t* q = p.rows[y] + x * p.bytesperpixel;
            const bool sq = insquare(x, y, i);
            if (type == CMAP || type == GRAY) {
                q[0] = static_cast<uint8_t>(sq ? 200 + i : (x + 2 * y) & 127);
                continue;
            }
            q[0] = static_cast<uint8_t>(sq ? 30 : 4 * x + 20);
            q[1] = static_cast<uint8_t>(sq ? 220 : 5 * y + 10);
            q[2] = static_cast<uint8_t>(sq ? 40 + 20 * i : 2 * (x + y) + 40);
            if (type == RGBA) q[3] = static_cast<uint8_t>(sq ? 255 : 96 + ((x + y) & 127));
        }
    if (type == CMAP)
        for (int k = 0; k < 256; ++k) {
            p.palette[4 * k] = static_cast<uint8_t>(k);
            p.palette[4 * k + 1] = static_cast<uint8_t>(255 - k);
            p.palette[4 * k + 2] = static_cast<uint8_t>((k * 37) & 255);
        }
}

// The pixel a lossless file must give back.
std::array<uint8_t, 4> expected(const picturerec& p, int32_t x, int32_t y) {
    const uint8_t* q = p.rows[y] + x * p.bytesperpixel;
    switch (p.ptype) {
    case CMAP:
        return {p.palette[4 * q[0]], p.palette[4 * q[0] + 1], p.palette[4 * q[0] + 2], 255};
    case GRAY:
        return {q[0], q[0], q[0], 255};
    case RGB:
        return {q[0], q[1], q[2], 255};
    default:
        return {q[0], q[1], q[2], q[3]};
    }
}

enum class kind { gif, apng, mp4, webm, webp };

struct writecase {
    const char* name;
    kind format;
    uint8_t type;
    int32_t width, height;
    // 0: the decoded frames must be exactly those written; else the least PSNR in dB.
    double minpsnr;
    bool option = false; // MP4/WebM: 4:4:4; WebP: lossless
};

const char* demuxer(kind k) {
    switch (k) {
    case kind::gif:
        return "gif";
    case kind::apng:
        return "apng";
    case kind::mp4:
        return "mov";
    default:
        return "matroska";
    }
}

videocontainer containerof(kind k) {
    switch (k) {
    case kind::gif:
        return videocontainer::gif;
    case kind::apng:
        return videocontainer::apng;
    case kind::mp4:
        return videocontainer::mp4;
    default:
        return videocontainer::webm;
    }
}

// Writes frames first ... last - 1 of the sequence with a rate of 10 fps; the file's name.
std::string writeframes(const writecase& c, const std::string& base, int last, int plays = 0) {
    std::vector<picturerec> frames(static_cast<size_t>(last));
    for (int i = 0; i < last; ++i) drawframe(frames[size_t(i)], c.type, c.width, c.height, i);
    std::string file;
    if (c.format == kind::webp) {
        twebpwriter* w =
            createwebp(base, frames[0], {.rate = 10, .plays = plays, .lossless = c.option});
        EXPECT_NE(w, nullptr);
        for (int i = 1; i < last; ++i) addwebpframe(w, frames[size_t(i)], i);
        file = webpfilename(w);
        finishwebp(w);
    } else {
        tvideowriter* w = createvideo(base, frames[0],
                                      {.container = containerof(c.format),
                                       .rate = 10,
                                       .plays = plays,
                                       .fullchroma = c.option});
        EXPECT_NE(w, nullptr);
        for (int i = 1; i < last; ++i) addvideoframe(w, frames[size_t(i)], i);
        file = videofilename(w);
        finishvideo(w);
    }
    for (auto& p : frames) freepicture(p);
    return file;
}

decodedanimation decode(const writecase& c, const std::string& file) {
    return c.format == kind::webp ? orxtest::webpdecode(file)
                                  : orxtest::ffmpegdecode(file, demuxer(c.format));
}

class WriterCase : public testing::TestWithParam<writecase> {};

TEST_P(WriterCase, DecodesToTheFramesWritten) {
    const writecase& c = GetParam();
    orxtest::tempdir dir;
    trecordinghost host;
    thostscope scope(host);
    const std::string file = writeframes(c, dir / "OUT", framecount);
    EXPECT_EQ(host.messages, std::vector<std::string>{});
    ASSERT_TRUE(std::filesystem::exists(file)) << file;
    // Nothing but the file is left in the folder: the temporary took its name.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path),
                            std::filesystem::directory_iterator()),
              1);
    const decodedanimation d = decode(c, file);
    ASSERT_TRUE(d.opened);
    // MP4 and WebM frames have even sides.
    const bool padded = c.format == kind::mp4 || c.format == kind::webm;
    EXPECT_EQ(d.width, padded ? (c.width + 1) & ~1 : c.width);
    EXPECT_EQ(d.height, padded ? (c.height + 1) & ~1 : c.height);
    ASSERT_EQ(d.frames.size(), size_t(framecount));
    for (int i = 0; i < framecount; ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        const decodedframe& f = d.frames[size_t(i)];
        // 10 frames per second, to the millisecond.
        EXPECT_NEAR(double(f.pts) * d.timebase.num / d.timebase.den, i / 10.0, 0.0105);
        picturerec p;
        drawframe(p, c.type, c.width, c.height, i);
        if (c.minpsnr == 0) {
            int wrong = 0;
            for (int32_t y = 0; y < c.height; ++y)
                for (int32_t x = 0; x < c.width; ++x) {
                    const auto e = expected(p, x, y);
                    wrong += std::memcmp(&f.bgra[4 * (size_t(y) * d.width + x)], e.data(), 4) != 0;
                }
            EXPECT_EQ(wrong, 0);
        } else {
            EXPECT_GE(orxtest::psnr(f, d.width, p), c.minpsnr);
        }
        if (padded && c.width % 2) {
            // The padding repeats the last column, so nothing dark bleeds into the picture.
            const int32_t x = c.width - 1, y = c.height / 2;
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(f.bgra[4 * (size_t(y) * d.width + x + 1) + k],
                            f.bgra[4 * (size_t(y) * d.width + x) + k], 24);
        }
        freepicture(p);
    }
}

// A build that stops after some frames finishes its writer: the frames so far must form a
// file that decodes.
TEST_P(WriterCase, AFileOfFewerFramesDecodes) {
    const writecase& c = GetParam();
    orxtest::tempdir dir;
    trecordinghost host;
    thostscope scope(host);
    const std::string file = writeframes(c, dir / "OUT", 2);
    const decodedanimation d = decode(c, file);
    ASSERT_TRUE(d.opened);
    EXPECT_EQ(d.frames.size(), 2u);
}

// The PSNR bounds are about 2 dB below what these small frames with a sharp square reach at
// CRF 23 (x264), CRF 31 (VP9) and quality 80 (WebP): 30.1, 37.0, 29.1, 34.9 and 30.4 dB
// for the lossy rows in order. 4:2:0 loses most on the square's coloured edges.
INSTANTIATE_TEST_SUITE_P(
    Writers, WriterCase,
    testing::Values(writecase{"gifcmap", kind::gif, CMAP, 40, 30, 0},
                    writecase{"gifgray", kind::gif, GRAY, 33, 21, 0},
                    writecase{"apngcmap", kind::apng, CMAP, 40, 30, 0},
                    writecase{"apnggray", kind::apng, GRAY, 33, 21, 0},
                    writecase{"apngrgb", kind::apng, RGB, 41, 29, 0},
                    writecase{"apngrgba", kind::apng, RGBA, 40, 30, 0},
                    writecase{"mp4odd", kind::mp4, RGB, 41, 29, 28},
                    writecase{"mp4full", kind::mp4, RGB, 40, 30, 35, true},
                    writecase{"webmodd", kind::webm, RGB, 41, 29, 27},
                    writecase{"webmfull", kind::webm, RGB, 40, 31, 32, true},
                    writecase{"webplossy", kind::webp, RGB, 41, 29, 28},
                    writecase{"webplossless", kind::webp, RGBA, 40, 30, 0, true}),
    [](const testing::TestParamInfo<writecase>& i) { return std::string(i.param.name); });

// The GIF encoder gets the one palette in every frame: the file holds it once, and each
// later frame is only the rectangle that changed, its unchanged pixels transparent.
TEST(GifWriter, LaterFramesAreTheChangedRectangleOverTheOnePalette) {
    orxtest::tempdir dir;
    const writecase c{"gif", kind::gif, CMAP, 40, 30, 0};
    const std::string file = writeframes(c, dir / "OUT", framecount);
    const decodedanimation d = orxtest::ffmpegdecode(file, "gif");
    ASSERT_EQ(d.packets.size(), size_t(framecount));
    for (int i = 1; i < framecount; ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        const std::vector<uint8_t>& p = d.packets[size_t(i)];
        // Graphic control extension (8 bytes), then the image descriptor.
        ASSERT_GE(p.size(), 18u);
        ASSERT_EQ(p[0], 0x21);
        ASSERT_EQ(p[1], 0xF9);
        EXPECT_EQ(p[3] & 1, 1) << "no transparent index";
        ASSERT_EQ(p[8], 0x2C);
        const auto le16 = [&](size_t at) { return p[at] | p[at + 1] << 8; };
        // The old square and the new one.
        EXPECT_EQ(le16(9), 3 * (i - 1));
        EXPECT_EQ(le16(11), 2 * (i - 1));
        EXPECT_EQ(le16(13), 11);
        EXPECT_EQ(le16(15), 8);
        EXPECT_EQ(p[17] & 0x80, 0) << "a palette of its own";
    }
}

TEST(AnimationWriters, PlayCountsReachTheFile) {
    orxtest::tempdir dir;
    const writecase gif{"gif", kind::gif, CMAP, 8, 8, 0};
    const writecase webp{"webp", kind::webp, RGB, 8, 8, 0};
    // GIF counts the repeats after the first play.
    std::string bytes =
        dir.read(std::filesystem::path(writeframes(gif, dir / "G3", 2, 3)).filename().string());
    const size_t at = bytes.find("NETSCAPE2.0");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(uint8_t(bytes[at + 13]) | uint8_t(bytes[at + 14]) << 8, 2);
    // Played once: no loop extension at all.
    bytes = dir.read(std::filesystem::path(writeframes(gif, dir / "G1", 2, 1)).filename().string());
    EXPECT_EQ(bytes.find("NETSCAPE2.0"), std::string::npos);
    EXPECT_EQ(orxtest::webpdecode(writeframes(webp, dir / "W", 2, 4)).loops, 4);
}

TEST(AnimationWriters, FramesOfATypeTheFormatCannotHoldAreRefusedWithAMessage) {
    orxtest::tempdir dir;
    trecordinghost host;
    thostscope scope(host);
    picturerec p;
    drawframe(p, RGB, 8, 8, 0);
    EXPECT_EQ(createvideo(dir / "A", p, {.container = videocontainer::gif}), nullptr);
    EXPECT_EQ(host.messages,
              std::vector<std::string>{"Error: GIF output cannot take frames of this color type."});
    freepicture(p);
    drawframe(p, CMAP, 8, 8, 0);
    EXPECT_EQ(createwebp(dir / "B", p, {}), nullptr);
    EXPECT_EQ(createvideo(dir / "C", p, {.container = videocontainer::mp4}), nullptr);
    EXPECT_EQ(host.messages.size(), 3u);
    freepicture(p);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path));
}

// APNG keeps one palette for the whole file, so a frame of another palette cannot go in:
// the build is told, and no file is left with frames in the wrong colours.
TEST(AnimationWriters, AnApngFrameOfAnotherPaletteEndsTheFile) {
    orxtest::tempdir dir;
    picturerec a, b;
    drawframe(a, CMAP, 8, 8, 0);
    drawframe(b, CMAP, 8, 8, 1);
    b.palette[4 * 3] ^= 0xFF;
    tvideowriter* w = createvideo(dir / "A", a, {.container = videocontainer::apng});
    ASSERT_NE(w, nullptr);
    addvideoframe(w, a, 1); // the same palette goes in
    try {
        addvideoframe(w, b, 2);
        ADD_FAILURE() << "taken";
    } catch (const fileerror& e) {
        EXPECT_NE(std::string(e.what()).find("must share one palette"), std::string::npos)
            << e.what();
    }
    finishvideo(w);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path));
    // GIF gives such a frame a palette of its own.
    w = createvideo(dir / "G", a, {.container = videocontainer::gif});
    addvideoframe(w, b, 1);
    const std::string file = videofilename(w);
    finishvideo(w);
    const decodedanimation d = orxtest::ffmpegdecode(file, "gif");
    ASSERT_EQ(d.frames.size(), 2u);
    EXPECT_EQ(std::memcmp(&d.frames[1].bgra[4 * (1 * 8 + 1)], expected(b, 1, 1).data(), 4), 0);
    freepicture(a);
    freepicture(b);
}

// A file that cannot be written (the disk full, here a size limit) ends with the system's
// reason, and neither the file nor its temporary is left.
TEST(AnimationWriters, AFailedWriteLeavesNoFile) {
    for (const kind k : {kind::gif, kind::apng, kind::mp4, kind::webm, kind::webp}) {
        SCOPED_TRACE(int(k));
        orxtest::tempdir dir;
        trecordinghost host;
        thostscope scope(host);
        // Noise, which no encoder makes small: 12 frames of 128 x 96 far beyond 20000 bytes.
        std::vector<picturerec> frames(12);
        uint32_t seed = 1;
        for (auto& p : frames) {
            allocpicture(p, 128, 96, k == kind::gif ? CMAP : RGB);
            for (int32_t y = 0; y < p.height; ++y)
                for (int32_t x = 0; x < p.width * p.bytesperpixel; ++x) {
                    seed = seed * 1664525u + 1013904223u;
                    p.rows[y][x] = static_cast<uint8_t>(seed >> 24);
                }
        }
        std::string error;
        {
            orxtest::tfilelimit limit(20000);
            try {
                if (k == kind::webp) {
                    twebpwriter* w = createwebp(dir / "full", frames[0], {.lossless = true});
                    for (int i = 1; i < 12; ++i) addwebpframe(w, frames[size_t(i)], i);
                    finishwebp(w);
                } else {
                    tvideowriter* w = createvideo(dir / "full", frames[0],
                                                  {.container = containerof(k), .crf = 0});
                    try {
                        for (int i = 1; i < 12; ++i) addvideoframe(w, frames[size_t(i)], i);
                    } catch (...) {
                        finishvideo(w);
                        throw;
                    }
                    finishvideo(w);
                }
            } catch (const fileerror& e) {
                error = e.what();
            }
        }
        EXPECT_NE(error.find("File too large"), std::string::npos) << error;
        EXPECT_TRUE(host.messages.empty());
        EXPECT_TRUE(std::filesystem::is_empty(dir.path)); // no file, no temporary
        for (auto& p : frames) freepicture(p);
    }
}

TEST(AnimationWriters, AMissingFolderIsAFileError) {
    orxtest::tempdir dir;
    picturerec p;
    drawframe(p, RGB, 8, 8, 0);
    EXPECT_THROW(createvideo(dir / "none/A", p, {.container = videocontainer::mp4}), fileerror);
    EXPECT_THROW(createwebp(dir / "none/A", p, {}), fileerror);
    freepicture(p);
}

} // namespace
