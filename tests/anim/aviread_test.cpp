// AVI files that other tools write, read frame by frame in every order and held against
// FFmpeg's own decode of the same file from the first frame to the last. The files are
// written by the ffmpeg command from frames made in code, at small and odd sizes, so that
// rows whose width is no multiple of 16 and decoders that reorder frames are covered.
#include "anim/avi.h"
#include "image/host.h"
#include "script/build.h"
#include "script/buildstate.h"
#include "support/ffmpegavi.h"
#include "support/scriptbuild.h"
#include "support/spawn.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

using namespace orx;
using orxtest::tempdir;

namespace {

constexpr int N = 10; // frames per file: enough for two groups of pictures and B-frames

// Frame k of a source: gradients and a bright square that moves 3 pixels a frame, so a
// frame read at the wrong index, or a row shifted or cut, is far from the right one.
uint8_t sourcebyte(int k, int x, int y, int i, int w) {
    const int sx = 3 * k % std::max(1, w - 8);
    if (x >= sx && x < sx + 8 && y >= 4 && y < 12) return i == 0 ? 30 : 240;
    switch (i) {
    case 0:
        return static_cast<uint8_t>(100 + 9 * k);
    case 1:
        return static_cast<uint8_t>(y * 6 + k);
    default:
        return static_cast<uint8_t>(x * 5);
    }
}

enum class source { bgr24, gray, pal8 };

// The frames as the rawvideo input of the ffmpeg command: top row first; a pal8 frame is
// followed by its own palette, which changes at every frame.
std::string sourceframes(source s, int w, int h) {
    std::string raw;
    for (int k = 0; k < N; ++k) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                if (s == source::bgr24)
                    for (int i = 0; i < 3; ++i) raw += static_cast<char>(sourcebyte(k, x, y, i, w));
                else if (s == source::gray) // every level from black to white
                    raw += static_cast<char>((x * 8 + y * 5 + k * 3) & 255);
                else
                    raw += static_cast<char>((x / 3 + y / 2 * 7 + k) % 64);
            }
        if (s == source::pal8)
            for (int i = 0; i < 256; ++i) {
                const char e[4] = {static_cast<char>(i * 4 + 17 * k), static_cast<char>(i * 7 + k),
                                   static_cast<char>(255 - i * 3 - 29 * k), '\xff'};
                raw.append(e, 4);
            }
    }
    return raw;
}

bool ffmpegwrote(const tempdir& dir, source s, int w, int h,
                 const std::vector<std::string>& codec) {
    dir.write("frames.raw", sourceframes(s, w, h));
    const char* format = s == source::bgr24 ? "bgr24" : s == source::gray ? "gray" : "pal8";
    return orxtest::ffmpegrawtoavi(dir / "frames.raw", format, w, h, codec, dir / "in.avi");
}

// The largest difference of a blue, green or red byte; 256 when the sizes differ.
int maxdifference(const picturerec& got, const picturerec& want) {
    picturerec x;
    copypicture(x, got);
    totruecolor(x);
    int m = 0;
    if (x.ptype != RGB || x.width != want.width || x.height != want.height)
        m = 256;
    else
        for (int32_t y = 0; y < x.height; ++y)
            for (int32_t i = 0; i < 3 * x.width; ++i)
                m = std::max(m, std::abs(x.rows[y][i] - want.rows[y][i]));
    freepicture(x);
    return m;
}

// The encoders of the ffmpeg command, one per line.
std::string commandencoders() {
    tempdir d;
    if (orxtest::runprogram({"ffmpeg", "-hide_banner", "-encoders"}, d / "list") != 0) return {};
    return d.read("list");
}

// In order, backwards, each frame twice, the last ones, and jumps across key frames.
std::vector<int> requestorder() {
    std::vector<int> order;
    for (int k = 0; k < N; ++k) order.push_back(k);
    for (int k = N - 1; k >= 0; --k) order.push_back(k);
    for (int k : {3, 3, 8, 8, 1, 1, N - 1, N - 2, N - 1, 0, 6, 2, 9, 5, 4, 7}) order.push_back(k);
    return order;
}

} // namespace

TEST(AviRead, FilesOtherToolsWroteMatchFfmpegsOwnDecode) {
    // The reader converts YUV with the same libswscale call as the decode above, but into
    // rows of another alignment, for which libswscale may take another vector path with
    // its own rounding: a step or two, never a wrong pixel. Everything else is exact.
    constexpr int yuv = 2;
    struct row {
        const char* name;
        source src;
        int w, h;
        const char* args; // for the ffmpeg command, after its input
        uint8_t readtype;
        int tolerance;
    };
    const row rows[] = {
        {"bgr24", source::bgr24, 33, 17, "-c:v rawvideo -pix_fmt bgr24", RGB, 0},
        {"bgra", source::bgr24, 33, 17, "-c:v rawvideo -pix_fmt bgra", RGB, 0},
        {"rgb555", source::bgr24, 33, 17, "-c:v rawvideo -pix_fmt rgb555le", HI15, 0},
        {"pal8", source::pal8, 33, 17, "-c:v rawvideo -pix_fmt pal8", CMAP, 0},
        {"gray", source::gray, 33, 17, "-c:v rawvideo -pix_fmt gray", RGB, 0},
        {"i420", source::bgr24, 40, 24, "-c:v rawvideo -pix_fmt yuv420p", RGB, yuv},
        {"msvideo1", source::bgr24, 40, 24, "-c:v msvideo1 -g 4", HI15, 0},
        {"cinepak", source::bgr24, 40, 24, "-c:v cinepak -g 4", RGB, 0},
        {"mjpeg", source::bgr24, 46, 26, "-c:v mjpeg -q:v 3", RGB, yuv},
        {"huffyuv", source::bgr24, 46, 22, "-c:v huffyuv -pix_fmt yuv422p", RGB, yuv},
        {"ffvhuff", source::bgr24, 46, 22, "-c:v ffvhuff -pix_fmt yuv420p", RGB, yuv},
        {"utvideo", source::bgr24, 70, 38, "-c:v utvideo -pix_fmt yuv420p", RGB, yuv},
        {"magicyuv", source::bgr24, 46, 22, "-c:v magicyuv -pix_fmt yuv422p", RGB, yuv},
        {"ffv1", source::bgr24, 33, 17, "-c:v ffv1 -pix_fmt bgr0 -g 4", RGB, 0},
        {"png", source::bgr24, 33, 17, "-c:v png", RGB, 0},
        {"zmbv", source::bgr24, 33, 17, "-c:v zmbv -g 4", RGB, 0},
        {"mpeg4", source::bgr24, 46, 26, "-c:v mpeg4 -bf 0 -q:v 3 -g 4", RGB, yuv},
        {"mpeg4 B", source::bgr24, 48, 32, "-c:v mpeg4 -bf 2 -q:v 3 -g 4", RGB, yuv},
        {"msmpeg4v3", source::bgr24, 46, 26, "-c:v msmpeg4 -q:v 3 -g 4", RGB, yuv},
        {"h264", source::bgr24, 46, 26, "-c:v libx264 -pix_fmt yuv420p -bf 0 -crf 18 -g 4", RGB,
         yuv},
        // Fixed B-frames, so that the encoder does use them on so few frames.
        {"h264 B", source::bgr24, 48, 32,
         "-c:v libx264 -pix_fmt yuv420p -bf 2 -crf 18 -g 4 -x264-params b-adapt=0:scenecut=0", RGB,
         yuv},
    };
    const std::string encoders = commandencoders();
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.name) + " " + std::to_string(r.w) + "x" + std::to_string(r.h));
        std::vector<std::string> args;
        for (std::istringstream in(r.args); in;) {
            std::string word;
            if (in >> word) args.push_back(word);
        }
        if (encoders.find(" " + args[1] + " ") == std::string::npos) {
            std::printf("skipped: the ffmpeg command has no %s encoder\n", args[1].c_str());
            continue;
        }
        tempdir dir;
        ASSERT_TRUE(ffmpegwrote(dir, r.src, r.w, r.h, args));
        const std::string name = dir / "in.avi";
        orxtest::ffmpegavi ffmpeg;
        orxtest::ffmpegdecodeavi(name, ffmpeg);
        const std::vector<picturerec>& want = ffmpeg.pictures;
        ASSERT_EQ(want.size(), static_cast<size_t>(N));
        trecordinghost host;
        thostscope scope(host);
        EXPECT_EQ(aviframecount(name), N);
        int32_t w = -1, h = -1;
        avidimensions(name, w, h);
        EXPECT_EQ(w, r.w);
        EXPECT_EQ(h, r.h);
        animreaders readers;
        int wrong = 0;
        for (int k : requestorder()) {
            picturerec got;
            readaviframe(readers, got, name, k);
            const int d = maxdifference(got, want[static_cast<size_t>(k)]);
            if ((got.ptype != r.readtype || d > r.tolerance) && ++wrong <= 3)
                ADD_FAILURE() << "frame " << k << " of type " << int{got.ptype} << " differs by "
                              << d;
            freepicture(got);
        }
        EXPECT_EQ(wrong, 0);
        EXPECT_TRUE(host.messages.empty())
            << host.messages.size() << " messages, first " << host.messages.front();
    }
}

// ---- Files made byte by byte ----------------------------------------------------------------

namespace {

std::string le32(uint32_t v) {
    return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
            static_cast<char>(v >> 24)};
}

std::string le16(uint32_t v) {
    return {static_cast<char>(v), static_cast<char>(v >> 8)};
}

std::string riffchunk(const std::string& id, const std::string& data) {
    std::string c = id + le32(static_cast<uint32_t>(data.size())) + data;
    if (data.size() % 2) c += '\0';
    return c;
}

// An AVI of one video stream whose headers say w x h at `bits` per pixel with the given
// compression code, holding the chunks as they are ("00db" frames, "" for an empty one).
// The headers claim `claimed` frames, or as many as there are.
std::string handmadeavi(int32_t w, int32_t h, int bits, const std::string& compression,
                        const std::vector<std::string>& frames, int64_t claimed = -1) {
    const auto n = static_cast<uint32_t>(claimed >= 0 ? claimed : std::ssize(frames));
    std::string avih = le32(66667) + le32(0) + le32(0) + le32(0x10) + le32(n) + le32(0) + le32(1) +
                       le32(0) + le32(static_cast<uint32_t>(w)) + le32(static_cast<uint32_t>(h)) +
                       std::string(16, '\0');
    std::string strh = "vids" + compression + le32(0) + le32(0) + le32(0) + le32(1) + le32(15) +
                       le32(0) + le32(n) + le32(0) + le32(0xFFFFFFFF) + le32(0) + le16(0) +
                       le16(0) + le16(static_cast<uint32_t>(w)) + le16(static_cast<uint32_t>(h));
    const std::string code = compression == "DIB " ? std::string(4, '\0') : compression;
    std::string strf = le32(40) + le32(static_cast<uint32_t>(w)) + le32(static_cast<uint32_t>(h)) +
                       le16(1) + le16(static_cast<uint32_t>(bits)) + code + le32(0) + le32(0) +
                       le32(0) + le32(0) + le32(0);
    const std::string hdrl =
        "hdrl" + riffchunk("avih", avih) +
        riffchunk("LIST", "strl" + riffchunk("strh", strh) + riffchunk("strf", strf));
    std::string movi = "movi", idx1;
    for (const auto& f : frames) {
        idx1 += "00db" + le32(0x10) + le32(static_cast<uint32_t>(movi.size())) +
                le32(static_cast<uint32_t>(f.size()));
        movi += riffchunk("00db", f);
    }
    return riffchunk("RIFF", "AVI " + riffchunk("LIST", hdrl) + riffchunk("LIST", movi) +
                                 riffchunk("idx1", idx1));
}

} // namespace

// A chunk left empty is a frame that repeats the one before it.
TEST(AviRead, AnEmptyChunkRepeatsTheFrameBeforeIt) {
    tempdir dir;
    std::vector<std::string> frames;
    for (int k = 0; k < 4; ++k) frames.push_back(std::string(8, static_cast<char>(10 * k + 10)));
    frames[2].clear();
    dir.write("gap.avi", handmadeavi(2, 1, 24, "DIB ", frames));
    trecordinghost host;
    thostscope scope(host);
    const std::string name = dir / "gap.avi";
    EXPECT_EQ(aviframecount(name), 4);
    animreaders readers;
    for (int k : {0, 1, 2, 3, 2, 0, 3, 1, 2}) {
        picturerec p;
        readaviframe(readers, p, name, k);
        ASSERT_EQ(p.ptype, RGB) << k;
        EXPECT_EQ(p.rows[0][0], k == 2 ? 20 : 10 * k + 10) << k;
        freepicture(p);
    }
    EXPECT_TRUE(host.messages.empty());
}

namespace {

// Three frames of some kilobytes under a header that claims w x h.
std::string lyingavi(int32_t w, int32_t h, const std::string& compression) {
    std::vector<std::string> frames;
    for (int k = 0; k < 3; ++k) {
        std::string f(2200, '\0');
        for (size_t i = 0; i < f.size(); ++i) f[i] = static_cast<char>(i * 7 + k);
        frames.push_back(f);
    }
    return handmadeavi(w, h, 24, compression, frames);
}

std::string refusal(int32_t w, int32_t h, size_t filesize) {
    return "avi read error: frames of " + std::to_string(w) + " x " + std::to_string(h) +
           " pixels cannot come from a file of " + std::to_string(filesize) + " bytes";
}

} // namespace

// A header may claim any size; a picture that size is not made unless the file can fill
// it, and the file says so once, not once for every frame.
TEST(AviRead, AHeaderThatClaimsMoreThanTheFileHoldsIsRefusedOnce) {
    struct row {
        int32_t w, h;
        const char* compression;
    };
    for (const row& r :
         {row{20000, 20000, "DIB "}, row{32768, 32768, "DIB "}, row{20000, 20000, "MJPG"},
          row{32768, 32768, "H264"}, row{20000, 20000, "cvid"}, row{40000, 16, "MJPG"}}) {
        SCOPED_TRACE(std::string(r.compression) + " " + std::to_string(r.w));
        tempdir dir;
        const std::string bytes = lyingavi(r.w, r.h, r.compression);
        dir.write("lie.avi", bytes);
        const std::string name = dir / "lie.avi";
        trecordinghost host;
        thostscope scope(host);
        EXPECT_EQ(aviframecount(name), 3);
        int32_t w = -7, h = -7;
        avidimensions(name, w, h);
        EXPECT_EQ(w, -7);
        EXPECT_EQ(h, -7);
        animreaders readers;
        for (int k : {0, 1, 2, 0}) {
            picturerec p;
            readaviframe(readers, p, name, k);
            EXPECT_EQ(p.ptype, EMPTY);
            freepicture(p);
        }
        const std::string said = refusal(r.w, r.h, bytes.size());
        EXPECT_EQ(host.messages, (std::vector<std::string>{said, said}));
    }
}

// The size a whole build takes from its pictures: the lying file gives none, and the
// build ends at once instead of composing frames of gigabytes.
TEST(AviRead, ABuildNamingALyingFileEndsAtOnce) {
    tempdir dir;
    const std::string bytes = lyingavi(20000, 20000, "DIB ");
    dir.write("lie.avi", bytes);
    dir.write("job.scr", "LIE.AVI\n/OutputFormat PNG\n/OutputColor RGB\n");
    trecordinghost host;
    thostscope scope(host);
    buildstate bs;
    const auto s = orxtest::buildscriptfile(bs, dir / "job.scr", dir.path.string());
    EXPECT_EQ(s.result, buildresult::invaliddimensions);
    EXPECT_EQ(s.frameswritten, 0);
    EXPECT_LT(bs.outputwidth, 20000);
    EXPECT_EQ(host.messages, (std::vector<std::string>{refusal(20000, 20000, bytes.size()),
                                                       "Error: Invalid dimensions."}));

    // With the size given, its frames are composed without it, and it says so once.
    host.messages.clear();
    dir.write("job.scr",
              "LIE.AVI\n/OutputFormat PNG\n/OutputColor RGB\n/Resolution Manual 64,48\n");
    const auto given = orxtest::buildscriptfile(bs, dir / "job.scr", dir.path.string());
    EXPECT_EQ(given.result, buildresult::done);
    EXPECT_EQ(given.frameswritten, 3);
    EXPECT_EQ(host.messages, std::vector<std::string>{refusal(20000, 20000, bytes.size())});
}

// A header that claims 65535 frames where the file holds 3: the script lists 3, and asking
// for the missing ones says so once.
TEST(AviRead, AHeaderThatClaimsMoreFramesThanTheFileHoldsIsNotBelieved) {
    tempdir dir;
    std::vector<std::string> frames;
    for (int k = 0; k < 3; ++k) frames.push_back(std::string(8, static_cast<char>(k)));
    dir.write("long.avi", handmadeavi(2, 1, 24, "DIB ", frames, 65535));
    const std::string name = dir / "long.avi";
    trecordinghost host;
    thostscope scope(host);
    EXPECT_EQ(aviframecount(name), 3);
    animreaders readers;
    for (int k = 0; k < 40; ++k) {
        picturerec p;
        readaviframe(readers, p, name, k);
        EXPECT_EQ(p.ptype, k < 3 ? RGB : EMPTY) << k;
        freepicture(p);
    }
    EXPECT_EQ(host.messages, std::vector<std::string>{"Warning: lpbmih is nil."});
}

namespace {

// Lowers the address space the process may take to what it has and `spare` bytes more,
// for the life of the object; does nothing under the sanitizers.
struct taddressspace {
    rlimit old{};
    bool lowered = false;
    explicit taddressspace(uint64_t spare) {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        std::ifstream statm("/proc/self/statm");
        uint64_t pages = 0;
        if (!(statm >> pages) || getrlimit(RLIMIT_AS, &old) != 0) return;
        rlimit lower = old;
        lower.rlim_cur = pages * static_cast<uint64_t>(sysconf(_SC_PAGESIZE)) + spare;
        if (old.rlim_cur != RLIM_INFINITY && old.rlim_cur < lower.rlim_cur) return;
        lowered = setrlimit(RLIMIT_AS, &lower) == 0;
#else
        (void)spare;
#endif
    }
    ~taddressspace() {
        if (lowered) setrlimit(RLIMIT_AS, &old);
    }
};

} // namespace

// A chunk in the header that claims more than the file holds (a stream name of 1.6 GB in
// a file of some hundred bytes): the file is refused before FFmpeg allocates the claim.
TEST(AviRead, AHeaderChunkThatClaimsMoreThanTheFileIsRefused) {
    tempdir dir;
    std::string good = handmadeavi(2, 1, 24, "DIB ", {std::string(8, '\x40')});
    // A "strn" chunk of 1634562671 bytes goes in after the stream header.
    const size_t strf = good.find("strf");
    ASSERT_NE(strf, std::string::npos);
    std::string bad =
        good.substr(0, strf) + "strn" + le32(1634562671) + "normal" + good.substr(strf);
    dir.write("name.avi", bad);
    trecordinghost host;
    thostscope scope(host);
    int32_t n = -1;
    {
        // Half a gigabyte of address space more than the process has: FFmpeg's claim
        // would fail as "insufficient memory". The sanitizers reserve far more at start.
        taddressspace limit(512 << 20);
        n = aviframecount(dir / "name.avi");
    }
    EXPECT_EQ(n, 0);
    EXPECT_EQ(host.messages,
              std::vector<std::string>{"AVIFileOpen error1: The file couldn't be read.  This "
                                       "indicates a corrupt file or an unrecognized format."});
}
