// AVI files checked against FFmpeg on both sides: files the ffmpeg command writes are read
// frame by frame through our reader, and files we write are read back by libavformat and
// libavcodec directly. Pictures are made in code.
#include "anim/avi.h"
#include "formats/png.h"
#include "image/errors.h"
#include "image/host.h"
#include "image/names.h"
#include "image/stream.h"
#include "script/build.h"
#include "script/buildstate.h"
#include "script/options.h"
#include "support/ffmpegavi.h"
#include "support/filelimit.h"
#include "support/pictures.h"
#include "support/scriptbuild.h"
#include "support/spawn.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

using namespace orx;
using orxtest::tempdir;

namespace {

// The frame numbers asked for in the tests lean on this value: 11 is the last frame and 40 lies
// beyond the end.
constexpr int N = 12; // frames per test file

// Frame k: smooth gradients with a bright square that moves 4 pixels a frame, so a frame
// read at the wrong index is far from the expected one.
uint8_t framebyte(int k, int x, int y, int i, int w) {
    // At width 64 the square starts at 4 * k, up to 44 in frame 11, and does not wrap. At width 16
    // the divisor would be 0; max makes it 1 and the square stays at the left edge.
    const int sx = 4 * k % std::max(1, w - 16);
    // Byte 0 is blue, so the square is yellow. It covers rows 16 to 31, and a picture 16 rows high
    // has none of it.
    if (x >= sx && x < sx + 16 && y >= 16 && y < 32) return i == 0 ? 40 : 250;
    switch (i) {
    case 0:
        // Blue rises by 3 a frame, from 128 to 161 in frame 11, so the background too tells the
        // frames apart.
        return static_cast<uint8_t>(128 + (k * 3) % 64);
    case 1:
        // At 64 x 48 neither gradient wraps: green ends at 47 * 4 = 188 and red at 63 * 3 = 189.
        return static_cast<uint8_t>(y * 4);
    default:
        return static_cast<uint8_t>(x * 3);
    }
}

picturerec rgbframe(int k, int w = 64, int h = 48) {
    return orxtest::makepicture(
        RGB, w, h, [&](int32_t x, int32_t y, int i) { return framebyte(k, x, y, i, w); });
}

// A colour-mapped frame: blocks of indices shifted by the frame, over a fixed palette.
picturerec cmapframe(int k, int w = 64, int h = 48) {
    // The same block has an index 5 higher in the next frame. At 64 x 48 the highest is 7 + 40 +
    // 55 = 102 in frame 11, well below the wrap at 256.
    picturerec p = orxtest::makepicture(CMAP, w, h, [&](int32_t x, int32_t y, int) {
        return static_cast<uint8_t>((x / 8 + (y / 8) * 8 + 5 * k) % 256);
    });
    for (int i = 0; i < 256; ++i) {
        p.palette[4 * i] = static_cast<uint8_t>(i * 7);
        p.palette[4 * i + 1] = static_cast<uint8_t>(i * 13 + 5);
        // This byte differs for each of the 256 entries, so no two indices share a colour and a
        // wrong index shows up as a wrong colour in compare.
        p.palette[4 * i + 2] = static_cast<uint8_t>(255 - i);
    }
    return p;
}

// Serves both as the frame to write and as the picture expected back, so the loss of going down to
// 5-5-5 is in both and does not count as an error. The caller frees the picture.
picturerec frameoftype(uint8_t type, int k, int w, int h) {
    if (type == CMAP) return cmapframe(k, w, h);
    picturerec p = rgbframe(k, w, h);
    if (type == RGBA) toalpha(p);
    if (type == HI15) tohicolor15(p);
    return p;
}

// Over the colour bytes: the average difference and the worst one. The mean catches a wrong frame
// or colour, the maximum a few pixels that are far off.
struct errors {
    double mean = 0;
    int max = 0;
};

// Differences of blue, green and red between two pictures of the same size (any types
// totruecolor takes).
errors compare(const picturerec& a, const picturerec& b) {
    // The conversion to true colour works in place, so it is done on copies and the caller's
    // pictures keep their type.
    picturerec x, y;
    copypicture(x, a);
    copypicture(y, b);
    totruecolor(x);
    totruecolor(y);
    errors e;
    if (x.width != y.width || x.height != y.height) {
        // Pictures of different sizes have no common rows to walk; 255 is above each limit used in
        // this file, so the mismatch fails the check.
        e.mean = e.max = 255;
    } else {
        int64_t sum = 0;
        for (int32_t r = 0; r < x.height; ++r)
            for (int32_t i = 0; i < 3 * x.width; ++i) {
                const int d = std::abs(x.rows[r][i] - y.rows[r][i]);
                sum += d;
                e.max = std::max(e.max, d);
            }
        // Three bytes a pixel: at 64 x 48 the sum is divided by 9216.
        e.mean = static_cast<double>(sum) / (3.0 * x.width * x.height);
    }
    freepicture(x);
    freepicture(y);
    return e;
}

// ---- The ffmpeg command ----------------------------------------------------------------

const std::string& ffmpegencoders() {
    // The command runs once and its answer is kept for the tests that follow. Where ffmpeg is
    // missing or fails the list is empty, and each encoder then counts as missing.
    static const std::string list = [] {
        tempdir d;
        if (orxtest::runprogram({"ffmpeg", "-hide_banner", "-encoders"}, d / "list") != 0)
            return std::string();
        return d.read("list");
    }();
    return list;
}

bool commandhasencoder(const std::string& name) {
    // The blanks on both sides make it a whole word: "mjpeg" must not be found in "mjpeg_vaapi".
    return ffmpegencoders().find(" " + name + " ") != std::string::npos;
}

// Writes the frames as raw video in FFmpeg's layout (top row first; a colour-mapped
// frame is followed by its palette) and has the ffmpeg command turn them into an AVI.
bool ffmpegavi(const tempdir& dir, const std::string& out, uint8_t type,
               const std::vector<std::string>& codecargs, int w = 64, int h = 48) {
    std::string raw;
    for (int k = 0; k < N; ++k) {
        picturerec p = frameoftype(type, k, w, h);
        const int bpp = p.bytesperpixel;
        // Row by row, and just the pixels: anything a row holds beyond its width stays out of the
        // raw file.
        for (int y = 0; y < h; ++y)
            raw.append(reinterpret_cast<const char*>(p.rows[y]), static_cast<size_t>(w * bpp));
        // The pal8 layout wants 256 entries of four bytes behind the pixels, so a 64 x 48 frame
        // takes 3072 + 1024 = 4096 bytes. The fourth byte of an entry is its opacity.
        if (type == CMAP)
            for (int i = 0; i < 256; ++i) {
                const char e[4] = {static_cast<char>(p.palette[4 * i]),
                                   static_cast<char>(p.palette[4 * i + 1]),
                                   static_cast<char>(p.palette[4 * i + 2]), '\xff'};
                raw.append(e, 4);
            }
        freepicture(p);
    }
    dir.write("frames.raw", raw);
    // Has to name the layout written above. An RGBA frame would be announced as bgr24 and misread;
    // the callers pass RGB, CMAP and HI15.
    const char* format = type == CMAP ? "pal8" : type == HI15 ? "rgb555le" : "bgr24";
    return orxtest::ffmpegrawtoavi(dir / "frames.raw", format, w, h, codecargs, dir / out);
}

// Writes N frames through our writer, as the build driver does: a frame that fails ends
// the writing, and the writer is finished all the same.
void writeframes(const std::string& name, uint8_t type, uint32_t code, int w, int h) {
    // Stays null until createavi returns, so when the first frame throws, finishavi is called with
    // null. The name is given without its extension: "out" becomes out.avi.
    tWAviRec* writer = nullptr;
    for (int k = 0; k < N; ++k) {
        picturerec p = frameoftype(type, k, w, h);
        try {
            if (k == 0)
                writer = createavi(name, p, code, 7500, 4, 300);
            else
                addaviframe(writer, p, k);
        } catch (...) {
            // The frame is freed and the writer finished before the exception goes on, so a test
            // that expects the error can look at the folder as the writer left it.
            freepicture(p);
            finishavi(writer);
            throw;
        }
        freepicture(p);
    }
    finishavi(writer);
}

constexpr uint32_t tag(const char (&s)[5]) {
    // The parameter is an array of five: four characters and the closing zero. The first character
    // goes into the lowest byte, as AVI stores its codes.
    return MKTAG(s[0], s[1], s[2], s[3]);
}

} // namespace

// ---- Reading files the ffmpeg command wrote --------------------------------------------

TEST(AviRead, FramesOfFilesFfmpegWrote) {
    // One case: the encoder and its arguments, the type of frame fed to it, the type our reader
    // must deliver, and the largest errors allowed against the frame that went in.
    struct row {
        const char* encoder;
        uint8_t type;
        std::vector<std::string> args;
        uint8_t readtype;
        double meanerror;
        int maxerror;
    };
    // Raw video must come back exactly, so its limits are 0; the lossy codecs get some room. The
    // arguments with 4 ask for key frames close together, so that twelve frames hold several of
    // them.
    const row rows[] = {
        {"rawvideo", RGB, {"-c:v", "rawvideo", "-pix_fmt", "bgr24"}, RGB, 0, 0},
        {"rawvideo", CMAP, {"-c:v", "rawvideo", "-pix_fmt", "pal8"}, CMAP, 0, 0},
        // 16-bit frames are 5-5-5 and keep it; 32-bit ones lose only their fourth byte.
        {"rawvideo", HI15, {"-c:v", "rawvideo", "-pix_fmt", "rgb555le"}, HI15, 0, 0},
        {"rawvideo", RGB, {"-c:v", "rawvideo", "-pix_fmt", "bgra"}, RGB, 0, 0},
        {"msvideo1", RGB, {"-c:v", "msvideo1", "-keyint_min", "4", "-g", "4"}, HI15, 7, 80},
        {"cinepak", RGB, {"-c:v", "cinepak", "-keyint_min", "4", "-g", "4"}, RGB, 6, 120},
        {"mjpeg", RGB, {"-c:v", "mjpeg", "-q:v", "2", "-g", "4"}, RGB, 4, 80},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.encoder + std::string(r.type == CMAP ? " pal8" : ""));
        // A missing encoder skips its own row and the others still run.
        if (!commandhasencoder(r.encoder)) {
            std::printf("skipped: the ffmpeg command has no %s encoder\n", r.encoder);
            continue;
        }
        tempdir dir;
        ASSERT_TRUE(ffmpegavi(dir, "in.avi", r.type, r.args));
        trecordinghost host;
        thostscope scope(host);
        const std::string name = dir / "in.avi";
        EXPECT_EQ(aviframecount(name), N);
        // Starting at -1 shows a size that was not filled in.
        int32_t w = -1, h = -1;
        avidimensions(name, w, h);
        EXPECT_EQ(w, 64);
        EXPECT_EQ(h, 48);
        animreaders readers;
        // In order, then jumping back and forth across key frames.
        std::vector<int> order;
        for (int k = 0; k < N; ++k) order.push_back(k);
        // 7 to 2 goes back past a key frame, 11 is the last frame, and 5 twice asks again for the
        // frame just read, which must not yield the next one.
        for (int k : {7, 2, 11, 0, 5, 5, 9}) order.push_back(k);
        for (int k : order) {
            picturerec got;
            readaviframe(readers, got, name, k);
            ASSERT_EQ(got.ptype, r.readtype) << "frame " << k;
            // Made from the type that was written, not the one read: msvideo1 gives HI15 for RGB
            // input, and compare brings both to true colour.
            picturerec want = frameoftype(r.type, k, 64, 48);
            const errors e = compare(got, want);
            EXPECT_LE(e.mean, r.meanerror) << "frame " << k;
            EXPECT_LE(e.max, r.maxerror) << "frame " << k;
            freepicture(got);
            freepicture(want);
        }
        // The reader stays open from one frame to the next, which is what makes reading in order
        // cheap; it ends with closeavireader.
        EXPECT_TRUE(avireaderopen(readers));
        closeavireader(readers);
        EXPECT_FALSE(avireaderopen(readers));
        // The text behind << is evaluated only when the check fails, so front() is not reached on
        // an empty list.
        EXPECT_TRUE(host.messages.empty()) << host.messages.front();
    }
}

TEST(AviRead, SwitchingFilesReadsEachFromItsOwn) {
    tempdir dir;
    trecordinghost host;
    thostscope scope(host);
    // Code 0 has to store frames without loss, since the comparison below allows no difference.
    writeframes(dir / "a", RGB, 0, 64, 48);
    writeframes(dir / "b", CMAP, 0, 64, 48);
    animreaders readers;
    // One set of readers serves both files. Frame 3 is asked of a and then of b: a reader that
    // went by the frame number alone would hand out the picture of the wrong file.
    for (auto [file, k] : std::vector<std::pair<std::string, int>>{
             {"a.avi", 3}, {"b.avi", 3}, {"a.avi", 4}, {"b.avi", 1}}) {
        picturerec got;
        readaviframe(readers, got, dir / file, k);
        picturerec want = frameoftype(file == "a.avi" ? RGB : CMAP, k, 64, 48);
        EXPECT_EQ(compare(got, want).max, 0) << file << " " << k;
        freepicture(got);
        freepicture(want);
    }
    EXPECT_TRUE(host.messages.empty());
}

TEST(AviRead, RefusalsGiveTheirMessagesAndNoPicture) {
    tempdir dir;
    dir.write("text.avi", "This is not a video file at all, only words.\n");
    bool audio = commandhasencoder("pcm_s16le");
    if (audio) {
        // 16000 bytes are 8000 samples of 16 bits, one second at the rate given below. The result
        // is a valid AVI with sound and no video stream.
        dir.write("tone.pcm", std::string(16000, '\x10'));
        audio = orxtest::runprogram({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-f",
                                     "s16le", "-ar", "8000", "-ac", "1", "-i", dir / "tone.pcm",
                                     "-c:a", "pcm_s16le", dir / "tone.avi"}) == 0;
    }
    const std::string badformat = "The file couldn't be read.  This indicates a corrupt file or "
                                  "an unrecognized format.";
    const std::string noopen = "A disk error occurred while opening the file.";
    const std::string nostream = "AVIFileGetStream error: The file does not contain a stream "
                                 "corresponding to the values of fccType and lParam.";
    // query is the message of the frame count and of the dimensions, reader the one of reading a
    // frame. For a file that cannot be opened they differ in "error1" and "error".
    struct row {
        std::string file, query, reader;
    };
    std::vector<row> rows = {
        {"missing.avi", "AVIFileOpen error1: " + noopen, "AVIFileOpen error: " + noopen},
        {"text.avi", "AVIFileOpen error1: " + badformat, "AVIFileOpen error: " + badformat},
        {"", "AVIFileOpen error1: " + noopen, "AVIFileOpen error: " + noopen}, // a folder
    };
    if (audio) rows.push_back({"tone.avi", nostream, nostream});
    for (const auto& r : rows) {
        trecordinghost host;
        thostscope scope(host);
        // The empty name stands for the temporary folder itself, a path that exists but is not a
        // file.
        const std::string name = r.file.empty() ? dir.path.string() : dir / r.file;
        EXPECT_EQ(aviframecount(name), 0) << r.file;
        // The size must be left alone on a refusal, so the value put in has to come back out.
        int32_t w = -7, h = -7;
        avidimensions(name, w, h);
        EXPECT_EQ(w, -7);
        animreaders readers;
        picturerec p;
        readaviframe(readers, p, name, 0);
        EXPECT_EQ(p.ptype, EMPTY);
        // Later frames of a refused file stay empty without a message each.
        readaviframe(readers, p, name, 1);
        EXPECT_EQ(p.ptype, EMPTY);
        // Four calls, three messages: the count, the dimensions and the first frame read speak up,
        // the second frame read does not.
        EXPECT_EQ(host.messages, (std::vector<std::string>{r.query, r.query, r.reader})) << r.file;
    }
}

TEST(AviRead, DamagedFilesGiveAMessageOrAPictureNeverACrash) {
    tempdir dir;
    trecordinghost host;
    thostscope scope(host);
    writeframes(dir / "good", RGB, tag("MJPG"), 64, 48);
    const std::string good = dir.read("good.avi");
    // Makes sure that the cuts at fixed places and the changes in the first 600 bytes fall inside
    // the file.
    ASSERT_GT(good.size(), 1000u);
    std::vector<std::string> variants;
    // From an empty file through one cut after 12 bytes, the RIFF header with its form type, to
    // one that lacks its last 9 bytes.
    for (size_t cut : {size_t{0}, size_t{4}, size_t{12}, size_t{100}, size_t{300}, good.size() / 2,
                       good.size() - 9})
        variants.push_back(good.substr(0, cut));
    // A fixed seed gives the same damage on each run, so a failing variant can be made again from
    // its number.
    uint32_t seed = 12345;
    for (int v = 0; v < 24; ++v) {
        std::string bad = good;
        // One to six bytes are changed, depending on the variant.
        for (int n = 0; n < 1 + v % 6; ++n) {
            seed = seed * 1103515245u + 12345u;
            // The first twelve variants are hit near the start, where the headers are; the other
            // twelve anywhere in the file.
            const size_t at = (seed >> 8) % (v < 12 ? 600 : bad.size());
            // The value XORed in is between 1 and 255, so one hit does change the byte.
            bad[at] = static_cast<char>(bad[at] ^ (1 + (seed >> 3) % 255));
        }
        variants.push_back(bad);
    }
    for (size_t v = 0; v < variants.size(); ++v) {
        dir.write("bad.avi", variants[v]);
        host.messages.clear();
        const std::string name = dir / "bad.avi";
        const int32_t count = aviframecount(name);
        EXPECT_GE(count, 0);
        // A chunk in a RIFF file takes at least 8 bytes for its header, which bounds the frames a
        // file can hold: 100 bytes allow 12 at most. A count taken from a damaged header must not
        // go beyond that.
        EXPECT_LE(count, static_cast<int32_t>(variants[v].size() / 8));
        int32_t w = 0, h = 0;
        avidimensions(name, w, h);
        animreaders readers;
        // Starts at the front, jumps ahead, goes back, reads the last frame and then one past the
        // end, all with the same readers.
        for (int k : {0, 3, 1, 11, 40}) {
            const size_t before = host.messages.size();
            picturerec p;
            readaviframe(readers, p, name, k);
            // Two outcomes are allowed: an empty picture, with a message at least for frame 0, or
            // a picture with a real size. Later frames may be empty in silence, since the file was
            // already reported.
            if (isempty(p))
                EXPECT_TRUE(p.ptype == EMPTY && (host.messages.size() > before || k > 0))
                    << "variant " << v << " frame " << k;
            else
                EXPECT_TRUE(p.width > 0 && p.height > 0);
            freepicture(p);
        }
    }
    // A file cut inside its header is refused as unreadable.
    host.messages.clear();
    dir.write("bad.avi", good.substr(0, 12));
    EXPECT_EQ(aviframecount(dir / "bad.avi"), 0);
    // One call, one message.
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0], "AVIFileOpen error1: The file couldn't be read.  This indicates a "
                                "corrupt file or an unrecognized format.");
}

// ---- Writing files libavformat reads --------------------------------------------------------

TEST(AviWrite, EveryCompressorWritesWhatFfmpegReads) {
    // One case: the compressor code, type and size of the frames written, then the tag and size
    // the file must show to libavformat and the errors allowed. Uncompressed video has tag 0.
    struct row {
        const char* code;
        uint8_t type;
        int w, h;
        uint32_t expecttag;
        int expectw, expecth;
        double meanerror;
        int maxerror;
    };
    // The odd sizes test the row layout: a row of 5 RGB pixels has 15 bytes, which an uncompressed
    // AVI pads to 16. At 62 x 45 the 4 x 4 blocks round the frame up to 64 x 48.
    const row rows[] = {
        {"DIB ", RGB, 64, 48, 0, 64, 48, 0, 0},
        {"DIB ", CMAP, 64, 48, 0, 64, 48, 0, 0},
        {"DIB ", RGBA, 30, 7, 0, 30, 7, 0, 0},
        {"DIB ", HI15, 64, 48, 0, 64, 48, 0, 0},
        {"DIB ", RGB, 5, 3, 0, 5, 3, 0, 0},
        {"MSVC", RGB, 64, 48, tag("MSVC"), 64, 48, 7, 80},
        {"CRAM", CMAP, 64, 48, tag("CRAM"), 64, 48, 7, 80},
        {"MSVC", RGB, 62, 45, tag("MSVC"), 64, 48, 7, 80}, // blocks of 4 pad the frame
        {"CVID", RGB, 64, 48, tag("CVID"), 64, 48, 6, 120},
        // Chroma at half the width blurs the square's saturated edges.
        {"MJPG", RGB, 64, 48, tag("MJPG"), 64, 48, 4, 160},
        {"MJPG", CMAP, 64, 48, tag("MJPG"), 64, 48, 6, 160},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.code) + " " + std::to_string(r.type) + " " +
                     std::to_string(r.w) + "x" + std::to_string(r.h));
        // tag takes an array of five characters and the table holds pointers; the cast is sound
        // because each code is four characters and a closing zero.
        const uint32_t code = tag(*reinterpret_cast<const char(*)[5]>(r.code));
        if (code != tag("DIB ")) {
            // What is neither CVID nor MJPG is Microsoft Video 1 here: MSVC and CRAM are two tags
            // for the same encoder.
            int id = code == tag("CVID")   ? AV_CODEC_ID_CINEPAK
                     : code == tag("MJPG") ? AV_CODEC_ID_MJPEG
                                           : AV_CODEC_ID_MSVIDEO1;
            if (!avcodec_find_encoder(static_cast<AVCodecID>(id))) {
                std::printf("skipped: no encoder for %s\n", r.code);
                continue;
            }
        }
        tempdir dir;
        trecordinghost host;
        thostscope scope(host);
        writeframes(dir / "out", r.type, code, r.w, r.h);
        EXPECT_TRUE(host.messages.empty()) << host.messages.front();
        ASSERT_FALSE(host.status.empty());
        EXPECT_EQ(host.status.front(), "  Creating " + (dir / "out") + ".avi...");
        // One line a frame: the first says the file is created, the other eleven that a frame is
        // added.
        EXPECT_EQ(host.status.size(), static_cast<size_t>(N));
        EXPECT_EQ(host.status.back(), "  Adding frame to " + (dir / "out") + ".avi...");

        // Read back by FFmpeg's libraries and not by our reader, so a mistake made alike in our
        // writer and reader cannot hide.
        orxtest::ffmpegavi f;
        orxtest::ffmpegdecodeavi(dir / "out.avi", f);
        ASSERT_TRUE(f.opened);
        EXPECT_EQ(f.width, r.expectw);
        EXPECT_EQ(f.height, r.expecth);
        EXPECT_EQ(f.frames, N);
        EXPECT_EQ(f.rate.num, 15);
        EXPECT_EQ(f.rate.den, 1);
        EXPECT_EQ(f.tag, r.expecttag);
        ASSERT_EQ(f.pictures.size(), static_cast<size_t>(N));
        for (int k = 0; k < N; ++k) {
            picturerec want = frameoftype(r.type, k, r.w, r.h);
            picturerec got;
            copypicture(got, f.pictures[static_cast<size_t>(k)]);
            // Takes off the padding of a frame that was rounded up, so that the sizes match in
            // compare. The corners are inclusive, hence the - 1.
            if (got.width != r.w || got.height != r.h) croppicture(got, 0, 0, r.w - 1, r.h - 1);
            const errors e = compare(got, want);
            EXPECT_LE(e.mean, r.meanerror) << "frame " << k;
            EXPECT_LE(e.max, r.maxerror) << "frame " << k;
            freepicture(got);
            freepicture(want);
        }
    }
}

TEST(AviWrite, ReplacesAnExistingFileAndRefusesUnknownCodes) {
    tempdir dir;
    trecordinghost host;
    thostscope scope(host);
    // The old file is no AVI at all, so a writer that added to it instead of replacing it would
    // fail the frame count below.
    dir.write("out.avi", "old contents");
    writeframes(dir / "out", RGB, 0, 16, 16);
    EXPECT_TRUE(host.messages.empty());
    EXPECT_NE(dir.read("out.avi"), "old contents");
    EXPECT_EQ(aviframecount(dir / "out.avi"), N);

    picturerec p = rgbframe(0, 16, 16);
    // A code without a compressor gives a null writer and a message rather than an exception, and
    // must be refused before a file is made.
    EXPECT_EQ(createavi(dir / "odd", p, tag("ZZZZ"), 7500, 15, 300), nullptr);
    EXPECT_EQ(host.messages, std::vector<std::string>{"Error: No AVI compressor for \"ZZZZ\" is "
                                                      "available."});
    EXPECT_FALSE(std::filesystem::exists(dir / "odd.avi"));
    // Nothing but the finished file is left in the folder.
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path))
        files += e.is_regular_file();
    // Just out.avi: neither the refused file nor a temporary one of the finished writer may
    // remain.
    EXPECT_EQ(files, 1);
    freepicture(p);
}

// A disk that fills up during a build: the writer says so once, with the file and the reason,
// not once for every frame still to come (each of which a person would have to answer in
// the window), and keeps nothing of the file.
TEST(AviWrite, AFailedWriteIsReportedOnce) {
    // Both ways of writing are tried. An uncompressed frame takes 128 * 96 * 3 = 36864 bytes, so
    // the first is already over the limit of 20000; the smaller MJPEG frames get there later.
    for (const char* code : {"DIB ", "MJPG"}) {
        SCOPED_TRACE(code);
        tempdir dir;
        trecordinghost host;
        thostscope scope(host);
        std::string error;
        {
            // 12 frames of 128 x 96 pixels, 36 KiB each uncompressed, some KiB as MJPEG.
            orxtest::tfilelimit limit(20000);
            try {
                writeframes(dir / "full", RGB, tag(*reinterpret_cast<const char(*)[5]>(code)), 128,
                            96);
            } catch (const fileerror& e) {
                // If nothing is thrown the text stays empty and the comparison below fails.
                error = e.what();
            }
        }
        // Checked once the limit is out of scope again, so it does not affect what the test itself
        // writes.
        EXPECT_EQ(error, "error 5 \"" + (dir / "full.avi") + "\". File too large");
        EXPECT_TRUE(host.messages.empty());
        EXPECT_TRUE(std::filesystem::is_empty(dir.path)); // no file, no temporary
    }
}

// A folder that cannot take the file: the opening message, the file and the reason, and no
// writer. A path under a plain file fails for every user, root too.
TEST(AviWrite, AFileThatCannotBeCreatedSaysWhy) {
    tempdir dir;
    trecordinghost host;
    thostscope scope(host);
    // A plain file that the path below uses as a folder.
    dir.write("plain", "not a folder");
    picturerec p = rgbframe(0, 16, 16);
    std::string error;
    try {
        EXPECT_EQ(createavi(dir / "plain/sub/anim", p, tag("DIB "), 7500, 15, 300), nullptr);
    } catch (const fileerror& e) {
        error = e.what();
    }
    freepicture(p);
    // This also demands that createavi throws: had it returned null quietly, the text would be
    // empty.
    EXPECT_EQ(error, "AVIFileOpen error: A disk error occurred while opening the file. \"" +
                         (dir / "plain/sub/anim.avi") + "\". Not a directory");
    EXPECT_TRUE(host.messages.empty());
}

TEST(AviWrite, CompressorListStartsUncompressedAndHoldsTheClassics) {
    // Uncompressed comes first and needs no encoder, so the list has an entry whatever FFmpeg was
    // built with.
    const auto list = avicompressors();
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list.front().code, tag("DIB "));
    auto has = [&](uint32_t code) {
        return std::any_of(list.begin(), list.end(),
                           [&](const avicompressor& c) { return c.code == code; });
    };
    // The codecs are demanded only where the libavcodec in use can encode them.
    if (avcodec_find_encoder(AV_CODEC_ID_MSVIDEO1)) {
        EXPECT_TRUE(has(tag("MSVC")));
    }
    if (avcodec_find_encoder(AV_CODEC_ID_CINEPAK)) {
        EXPECT_TRUE(has(tag("CVID")));
    }
    if (avcodec_find_encoder(AV_CODEC_ID_MJPEG)) {
        EXPECT_TRUE(has(tag("MJPG")));
    }
}

// ---- Whole builds -------------------------------------------------------------------------

namespace {

// A folder, a host and a build state for one test. The order of the members matters: scope is
// built from host, so it must come after it, and it ends before host does.
struct build {
    tempdir dir;
    trecordinghost host;
    thostscope scope{host};
    buildstate bs;
    // The script is written into the test's folder, which is also passed to the build, so scripts
    // can name files without a path.
    buildsummary run(const std::string& script) {
        dir.write("job.scr", script);
        return orxtest::buildscriptfile(bs, dir / "job.scr", dir.path.string());
    }
};

} // namespace

TEST(AviBuild, FramesOfAnAviBecomeASequence) {
    build b;
    writeframes(b.dir / "clip", RGB, 0, 64, 48);
    // One file line stands for all twelve frames. The script says CLIP.AVI and the file is
    // clip.avi, so the build must find it whatever the case.
    auto s = b.run("CLIP.AVI\n/OutputFormat PNG\n/OutputColor RGB\n/OutputFileName f\n");
    ASSERT_EQ(s.result, buildresult::done);
    EXPECT_EQ(s.frameswritten, N);
    for (int k = 0; k < N; ++k) {
        char file[32];
        // The numbers start at 0 and have seven digits: f0000000.png to f0000011.png.
        std::snprintf(file, sizeof file, "f%07d.png", k);
        tinputfilestream in(b.dir / file);
        picturerec got;
        readpng(got, in, file);
        picturerec want = rgbframe(k);
        // No loss is allowed, as both the AVI and the PNG files keep the pixels exactly.
        EXPECT_EQ(compare(got, want).max, 0) << file;
        freepicture(got);
        freepicture(want);
    }
    EXPECT_TRUE(b.host.messages.empty());
}

TEST(AviBuild, ABuildWritesAnAvi) {
    build b;
    for (int k = 0; k < 3; ++k) {
        picturerec p = rgbframe(k);
        toutputfilestream f(b.dir / ("p" + std::to_string(k) + ".png"));
        writepng(f, "p.png", p);
        // Closed before the build starts, so that the whole picture is in the file when the build
        // reads it.
        f.close();
        freepicture(p);
    }
    // No output name is given, so the build falls back on its own, and the result is looked for as
    // anim.avi.
    auto s = b.run("P*.PNG\n/OutputFormat AVI\n/OutputColor RGB\n/AVIFccHandler MJPG\n");
    ASSERT_EQ(s.result, buildresult::done);
    EXPECT_TRUE(b.host.messages.empty());
    orxtest::ffmpegavi f;
    orxtest::ffmpegdecodeavi(b.dir / "anim.avi", f);
    ASSERT_TRUE(f.opened);
    EXPECT_EQ(f.frames, 3);
    EXPECT_EQ(f.tag, tag("MJPG"));
    ASSERT_EQ(f.pictures.size(), 3u);
    for (int k = 0; k < 3; ++k) {
        picturerec want = rgbframe(k);
        // The k-th picture is compared with the k-th frame, which also checks that the pattern was
        // expanded in the order of the numbers.
        EXPECT_LE(compare(f.pictures[static_cast<size_t>(k)], want).mean, 4) << k;
        freepicture(want);
    }
}

TEST(AviBuild, AStoppedBuildLeavesAPlayableAvi) {
    // Exit is pressed while the third of five frames is being made.
    struct stoppinghost : trecordinghost {
        void statusadd(const std::string& line) override {
            trecordinghost::statusadd(line);
            // Frame 3 has been announced but not yet made when the flag goes up. The build must
            // finish it before it stops, so three frames are expected and not two.
            if (line == " Frame 3 of 5:") stopflag = true;
        }
    };
    tempdir dir;
    stoppinghost host;
    thostscope scope(host);
    picturerec p = rgbframe(0);
    toutputfilestream f(dir / "p.png");
    writepng(f, "p.png", p);
    f.close();
    freepicture(p);
    // The picture and its four repeats make the five frames that the host's line counts on.
    dir.write("job.scr",
              "P.PNG\n/REP 4\n/OutputFormat AVI\n/OutputColor RGB\n/AVIFccHandler MSVC\n");
    buildstate bs;
    const auto s = orxtest::buildscriptfile(bs, dir / "job.scr", dir.path.string());
    // The result must say stopped even though a usable file was written.
    EXPECT_EQ(s.result, buildresult::stopped);
    orxtest::ffmpegavi a;
    orxtest::ffmpegdecodeavi(dir / "anim.avi", a);
    ASSERT_TRUE(a.opened);
    // The frame count and the pictures decoded have to agree: the file was closed properly with
    // what it really holds, not with the five frames planned.
    EXPECT_EQ(a.frames, 3);
    EXPECT_EQ(a.pictures.size(), 3u);
}
