// Every colour type the options dialog offers for each output format, through a real build
// of a small script, with the written file read back by an independent decoder (libpng,
// FFmpeg) where there is one and by our own FLIC reader for the depths FFmpeg has not.
#include "anim/flicread.h"
#include "formats/png.h"
#include "image/bytes.h"
#include "image/host.h"
#include "image/picture.h"
#include "image/stream.h"
#include "script/build.h"
#include "script/buildstate.h"
#include "support/ffmpegflic.h"
#include "support/scriptbuild.h"
#include "support/tempdir.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

using namespace orx;

namespace {

// A pixel as the file holds it: 1-bit pixels as 0 or 1 in every channel, grey levels as three
// equal channels, 5- and 6-bit fields as they are, samples of 8 or 16 bits.
struct px {
    uint32_t r = 0, g = 0, b = 0, a = 0;
};

struct decoded {
    std::string kind; // what the file says it holds
    int w = 0, h = 0;
    bool alpha = false;
    std::vector<px> pixels; // top row first
    std::string error;
    const px& at(int x, int y) const { return pixels[static_cast<size_t>(y) * w + x]; }
};

// ---- The input ------------------------------------------------------------------------

struct colour {
    uint8_t r, g, b, a;
};

// Red, green and blue give luma 76, 150 and 29; 127 and 128 sit on either side of the
// black-and-white threshold; white stays 255 (a rounded-table grey would give 254).
const colour colours[10] = {
    {255, 0, 0, 255},     {0, 255, 0, 128},     {0, 0, 255, 0},    {127, 127, 127, 255},
    {128, 128, 128, 255}, {255, 255, 255, 255}, {10, 200, 30, 77}, {0, 0, 0, 255},
    {200, 120, 40, 255},  {60, 70, 250, 200},
};

constexpr int W = 83, H = 11;

// Blocks of 8 x 8 on top, where even JPEG keeps a colour; below them a colour per pixel, so
// that bit order, row order and the short last byte of a 1-bit row all show.
int colourat(int x, int y) {
    return y < 8 ? std::min(x / 8, 9) : (x * 7 + y * 3) % 10;
}

bool widetype(uint8_t t) {
    return t == RGB16 || t == RGBA16 || t == GRAY16;
}

// 16-bit samples whose high byte is the colour's and whose low byte varies, so a conversion
// that takes the wrong byte or drops the low one shows.
uint32_t sample16(uint8_t v, int salt) {
    return uint32_t(v) << 8 | ((v ^ 0xA5 ^ (salt * 29)) & 0xFF);
}

// The pixel of the input picture of a type, in that type's precision.
px sourcepixel(uint8_t type, int x, int y) {
    const colour& c = colours[colourat(x, y)];
    const bool alpha = type == RGBA || type == RGBA16;
    if (type == GRAY16) {
        const uint32_t v = uint32_t(c.r) << 8 | c.g;
        return {v, v, v, 65535};
    }
    if (widetype(type))
        return {sample16(c.r, 1), sample16(c.g, 2), sample16(c.b, 3),
                alpha ? sample16(c.a, 4) : 65535};
    return {c.r, c.g, c.b, alpha ? c.a : 255u};
}

void writeinput(const std::string& path, uint8_t type) {
    picturerec p;
    allocpicture(p, W, H, type);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const px s = sourcepixel(type, x, y);
            uint8_t* q = p.rows[y] + x * p.bytesperpixel;
            switch (type) {
            case RGB:
            case RGBA:
                q[0] = uint8_t(s.b);
                q[1] = uint8_t(s.g);
                q[2] = uint8_t(s.r);
                if (type == RGBA) q[3] = uint8_t(s.a);
                break;
            case GRAY16:
                putle16(q, s.r);
                break;
            default: // RGB16, RGBA16: red, green, blue, alpha
                putle16(q, s.r);
                putle16(q + 2, s.g);
                putle16(q + 4, s.b);
                if (type == RGBA16) putle16(q + 6, s.a);
                break;
            }
        }
    toutputfilestream f(path);
    writepng(f, path, p);
    f.close();
    freepicture(p);
}

// What a frame composed of a pixel s (of a wide type or not) must look like in the file for
// an output colour type, written out from the rules as users read them.
px expected(uint8_t type, const px& s, bool wide) {
    auto narrow = [&](uint32_t v) { return wide ? v >> 8 : v; };
    auto widen = [&](uint32_t v) { return wide ? v : v * 257; };
    const uint32_t grey = (299 * narrow(s.r) + 587 * narrow(s.g) + 114 * narrow(s.b) + 500) / 1000;
    switch (type) {
    case BW: {
        const uint32_t bit = grey >= 128 ? 1 : 0;
        return {bit, bit, bit, 0};
    }
    case GRAY:
        return {grey, grey, grey, 255};
    case GRAY16: {
        const uint32_t g = wide ? (299 * s.r + 587 * s.g + 114 * s.b + 500) / 1000 : grey * 257;
        return {g, g, g, 65535};
    }
    case HI15:
        return {narrow(s.r) >> 3, narrow(s.g) >> 3, narrow(s.b) >> 3, 0};
    case HI16:
        return {narrow(s.r) >> 3, narrow(s.g) >> 2, narrow(s.b) >> 3, 0};
    case RGB16:
    case RGBA16:
        return {widen(s.r), widen(s.g), widen(s.b), widen(s.a)};
    default: // CMAP (every colour keeps a palette entry of its own), RGB, RGBA
        return {narrow(s.r), narrow(s.g), narrow(s.b), narrow(s.a)};
    }
}

// ---- Decoders ---------------------------------------------------------------------------

std::string filebytes(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    std::string s;
    if (!f) return s;
    char buf[65536];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
    std::fclose(f);
    return s;
}

decoded readwithlibpng(const std::string& path) {
    decoded d;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        d.error = "cannot open";
        return d;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        d.error = "libpng refuses the file";
        return d;
    }
    png_init_io(png, f);
    png_read_png(png, info, PNG_TRANSFORM_PACKING, nullptr); // 1-bit pixels to bytes of 0 or 1
    png_uint_32 w = 0, h = 0;
    int depth = 0, ct = 0;
    png_get_IHDR(png, info, &w, &h, &depth, &ct, nullptr, nullptr, nullptr);
    png_bytepp rows = png_get_rows(png, info);
    png_colorp plte = nullptr;
    int entries = 0;
    if (ct == PNG_COLOR_TYPE_PALETTE) png_get_PLTE(png, info, &plte, &entries);
    d.kind = "PNG colour type " + std::to_string(ct) + " depth " + std::to_string(depth);
    const std::string bytes = filebytes(path);
    if (bytes.size() >= 26) // libpng reports the depth after unpacking; the file's own
        d.kind = "PNG colour type " + std::to_string(uint8_t(bytes[25])) + " depth " +
                 std::to_string(uint8_t(bytes[24]));
    d.w = int(w);
    d.h = int(h);
    d.alpha = ct == PNG_COLOR_TYPE_RGBA;
    const int channels = ct == 2 ? 3 : ct == 6 ? 4 : 1;
    for (int y = 0; y < d.h; ++y)
        for (int x = 0; x < d.w; ++x) {
            uint32_t v[4] = {};
            for (int c = 0; c < channels; ++c) {
                const png_bytep s = rows[y] + (size_t(x) * channels + c) * (depth == 16 ? 2 : 1);
                v[c] = depth == 16 ? uint32_t(s[0]) << 8 | s[1] : s[0];
            }
            px p;
            if (ct == PNG_COLOR_TYPE_PALETTE) {
                if (int(v[0]) < entries) p = {plte[v[0]].red, plte[v[0]].green, plte[v[0]].blue};
            } else if (channels == 1) {
                p = {v[0], v[0], v[0], 0};
            } else {
                p = {v[0], v[1], v[2], v[3]};
            }
            d.pixels.push_back(p);
        }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return d;
}

// Whether a palette of 256 blue, green, red entries is the grey ramp.
bool greyramp(const uint8_t* pal, int step) {
    for (int i = 0; i < 256; ++i)
        if (pal[step * i] != i || pal[step * i + 1] != i || pal[step * i + 2] != i) return false;
    return true;
}

// One FFmpeg frame's pixels. Paletted, grey, 1-bit and the 5-5-5, 5-6-5 and 8-bit RGB
// layouts are taken as they are; anything else (JPEG's YUV) through libswscale to RGB.
bool fromframe(const AVFrame* f, decoded& d) {
    d.w = f->width;
    d.h = f->height;
    const auto fmt = static_cast<AVPixelFormat>(f->format);
    std::vector<uint8_t> rgb;
    const uint8_t* base = f->data[0];
    int stride = f->linesize[0];
    bool converted = false;
    switch (fmt) {
    case AV_PIX_FMT_GRAY8:
    case AV_PIX_FMT_PAL8:
    case AV_PIX_FMT_MONOBLACK:
    case AV_PIX_FMT_MONOWHITE:
    case AV_PIX_FMT_RGB555LE:
    case AV_PIX_FMT_RGB565LE:
    case AV_PIX_FMT_BGR24:
    case AV_PIX_FMT_RGB24:
    case AV_PIX_FMT_BGRA:
        break;
    default: {
        SwsContext* sws = sws_getContext(d.w, d.h, fmt, d.w, d.h, AV_PIX_FMT_RGB24, SWS_POINT,
                                         nullptr, nullptr, nullptr);
        if (!sws) return false;
        rgb.resize(size_t(d.w) * d.h * 3);
        uint8_t* dst[4] = {rgb.data()};
        int dststride[4] = {d.w * 3};
        sws_scale(sws, f->data, f->linesize, 0, d.h, dst, dststride);
        sws_freeContext(sws);
        base = rgb.data();
        stride = d.w * 3;
        converted = true;
    }
    }
    d.kind += std::string(" ") + av_get_pix_fmt_name(fmt);
    if (fmt == AV_PIX_FMT_PAL8 && greyramp(f->data[1], 4)) d.kind += " grey ramp";
    d.alpha = fmt == AV_PIX_FMT_BGRA;
    for (int y = 0; y < d.h; ++y) {
        const uint8_t* r = base + static_cast<ptrdiff_t>(y) * stride;
        for (int x = 0; x < d.w; ++x) {
            px p;
            if (converted || fmt == AV_PIX_FMT_RGB24) {
                p = {r[3 * x], r[3 * x + 1], r[3 * x + 2], 0};
            } else if (fmt == AV_PIX_FMT_BGR24) {
                p = {r[3 * x + 2], r[3 * x + 1], r[3 * x], 0};
            } else if (fmt == AV_PIX_FMT_BGRA) {
                p = {r[4 * x + 2], r[4 * x + 1], r[4 * x], r[4 * x + 3]};
            } else if (fmt == AV_PIX_FMT_GRAY8) {
                p = {r[x], r[x], r[x], 0};
            } else if (fmt == AV_PIX_FMT_PAL8) {
                const uint8_t* e = f->data[1] + 4 * r[x];
                p = {e[2], e[1], e[0], 0};
            } else if (fmt == AV_PIX_FMT_MONOBLACK || fmt == AV_PIX_FMT_MONOWHITE) {
                uint32_t bit = (r[x >> 3] >> (7 - (x & 7))) & 1;
                if (fmt == AV_PIX_FMT_MONOWHITE) bit ^= 1;
                p = {bit, bit, bit, 0};
            } else {
                const uint32_t v = le16(r + 2 * x);
                if (fmt == AV_PIX_FMT_RGB555LE)
                    p = {(v >> 10) & 31, (v >> 5) & 31, v & 31, 0};
                else
                    p = {v >> 11, (v >> 5) & 63, v & 31, 0};
            }
            d.pixels.push_back(p);
        }
    }
    return true;
}

struct avfree {
    AVCodecContext* c = nullptr;
    AVPacket* pkt = nullptr;
    AVFrame* frame = nullptr;
    AVFormatContext* fmt = nullptr;
    ~avfree() {
        av_frame_free(&frame);
        av_packet_free(&pkt);
        avcodec_free_context(&c);
        if (fmt) avformat_close_input(&fmt);
    }
};

bool opendecoder(avfree& a, AVCodecID id, const AVCodecParameters* par = nullptr) {
    const AVCodec* codec = avcodec_find_decoder(id);
    if (!codec) return false;
    a.c = avcodec_alloc_context3(codec);
    if (par && avcodec_parameters_to_context(a.c, par) < 0) return false;
    a.pkt = av_packet_alloc();
    a.frame = av_frame_alloc();
    return avcodec_open2(a.c, codec, nullptr) >= 0;
}

// A still picture file decoded by FFmpeg's own decoder for its format, the whole file one
// packet, as FFmpeg's image reader hands it over.
decoded ffmpegstill(const std::string& path, AVCodecID id, std::string kind) {
    av_log_set_level(AV_LOG_QUIET);
    decoded d;
    d.kind = std::move(kind);
    const std::string bytes = filebytes(path);
    avfree a;
    if (bytes.empty() || !opendecoder(a, id) || av_new_packet(a.pkt, int(bytes.size())) < 0) {
        d.error = "FFmpeg cannot decode " + path;
        return d;
    }
    std::memcpy(a.pkt->data, bytes.data(), bytes.size());
    if (avcodec_send_packet(a.c, a.pkt) < 0 || avcodec_receive_frame(a.c, a.frame) < 0 ||
        !fromframe(a.frame, d))
        d.error = "FFmpeg cannot decode " + path;
    return d;
}

decoded ffmpegavi(const std::string& path) {
    av_log_set_level(AV_LOG_QUIET);
    decoded d;
    d.kind = "AVI";
    avfree a;
    if (avformat_open_input(&a.fmt, path.c_str(), nullptr, nullptr) < 0 ||
        avformat_find_stream_info(a.fmt, nullptr) < 0 || a.fmt->nb_streams < 1 ||
        !opendecoder(a, a.fmt->streams[0]->codecpar->codec_id, a.fmt->streams[0]->codecpar)) {
        d.error = "FFmpeg cannot open " + path;
        return d;
    }
    while (av_read_frame(a.fmt, a.pkt) >= 0) {
        const int sent = avcodec_send_packet(a.c, a.pkt);
        av_packet_unref(a.pkt);
        if (sent >= 0 && avcodec_receive_frame(a.c, a.frame) >= 0) {
            if (!fromframe(a.frame, d)) d.error = "no pixels";
            return d;
        }
    }
    d.error = "no frame in " + path;
    return d;
}

// FLIC files: FFmpeg for the depths it decodes (8, 15, 16 and 24 bits), our reader for the
// 1- and 32-bit files FFmpeg has no decoder for.
decoded readflic(const std::string& path) {
    decoded d;
    const std::string bytes = filebytes(path);
    if (bytes.size() < 128) {
        d.error = "no FLIC header in " + path;
        return d;
    }
    const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
    const uint32_t depth = le16(b + 12);
    std::string ext = std::filesystem::path(path).extension().string();
    d.kind = "FLIC " + ext + " depth " + std::to_string(depth);
    if (depth != 1 && depth != 32) {
        std::string error;
        const auto frames = orxtest::ffmpegflicframes(path, &error);
        if (frames.empty()) {
            d.error = error;
            return d;
        }
        const orxtest::ffmpegframe& f = frames[0];
        d.w = f.width;
        d.h = f.height;
        if (f.format == AV_PIX_FMT_PAL8 && greyramp(f.palette.data(), 4)) d.kind += " grey ramp";
        for (int y = 0; y < d.h; ++y)
            for (int x = 0; x < d.w; ++x) {
                const uint8_t* s = f.row(y) + x * f.bytesperpixel;
                px p;
                if (f.format == AV_PIX_FMT_PAL8) {
                    const uint8_t* e = f.palette.data() + 4 * s[0];
                    p = {e[2], e[1], e[0], 0};
                } else if (f.format == AV_PIX_FMT_BGR24) {
                    p = {s[2], s[1], s[0], 0};
                } else {
                    const uint32_t v = le16(s);
                    if (f.format == AV_PIX_FMT_RGB565)
                        p = {v >> 11, (v >> 5) & 63, v & 31, 0};
                    else
                        p = {(v >> 10) & 31, (v >> 5) & 31, v & 31, 0};
                }
                d.pixels.push_back(p);
            }
        return d;
    }
    animreaders readers;
    picturerec pic;
    readflicframe(readers, pic, path, 0);
    closeflicreader(readers);
    if (isempty(pic) || (pic.ptype != BW && pic.ptype != RGBA)) {
        d.error = "our reader gives no BW or RGBA frame for " + path;
        freepicture(pic);
        return d;
    }
    d.w = pic.width;
    d.h = pic.height;
    d.alpha = pic.ptype == RGBA;
    for (int y = 0; y < d.h; ++y)
        for (int x = 0; x < d.w; ++x) {
            const uint8_t* s = pic.rows[y];
            if (pic.ptype == BW) {
                const uint32_t bit = (s[x >> 3] >> (7 - (x & 7))) & 1;
                d.pixels.push_back({bit, bit, bit, 0});
            } else {
                s += 4 * x;
                d.pixels.push_back({s[2], s[1], s[0], s[3]});
            }
        }
    freepicture(pic);
    return d;
}

decoded readoutput(const std::string& format, const std::string& path) {
    const std::string bytes = filebytes(path);
    const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
    if (format == "PNG") return readwithlibpng(path);
    if (format == "TGA" && bytes.size() >= 18)
        return ffmpegstill(path, AV_CODEC_ID_TARGA,
                           "TGA type " + std::to_string(b[2]) + " depth " + std::to_string(b[16]));
    if (format == "PCX" && bytes.size() >= 128) {
        decoded d =
            ffmpegstill(path, AV_CODEC_ID_PCX,
                        "PCX bits " + std::to_string(b[3]) + " planes " + std::to_string(b[65]));
        // FFmpeg gives a 1-bit file as palette indices of black and white.
        if (b[3] == 1)
            for (px& p : d.pixels) p.r = p.g = p.b = p.r == 255 && p.g == 255 && p.b == 255;
        return d;
    }
    if (format == "JPG") return ffmpegstill(path, AV_CODEC_ID_MJPEG, "JPG");
    if (format == "AVI") return ffmpegavi(path);
    if (format == "FLIC") return readflic(path);
    decoded d;
    d.error = "nothing reads " + path;
    return d;
}

// ---- The builds -----------------------------------------------------------------------------

const char* colourword(uint8_t type) {
    static const char* const words[] = {"BW",  "CMap", "Gray",  "Hi15",   "Hi16",
                                        "RGB", "RGBA", "RGB16", "RGBA16", "Gray16"};
    return type < 10 ? words[type] : "?";
}

struct outcome {
    buildsummary summary;
    std::vector<std::string> messages;
    std::string file; // the one file the build wrote
    decoded got;
};

outcome buildone(const std::string& format, uint8_t color, uint8_t input) {
    orxtest::tempdir dir;
    trecordinghost host;
    thostscope scope(host);
    writeinput(dir / "in.png", input);
    std::string script =
        "IN.PNG\n/OutputFormat " + format + "\n/OutputColor " + colourword(color) + "\n";
    if (format == "AVI") script += "/AVIFccHandler MPNG\n"; // lossless, so every pixel counts
    dir.write("job.scr", script);
    buildstate bs;
    outcome o;
    o.summary = orxtest::buildscriptfile(bs, dir / "job.scr", dir.path.string());
    o.messages = host.messages;
    for (const auto& e : std::filesystem::directory_iterator(dir.path)) {
        const std::string name = e.path().filename().string();
        if (name == "in.png" || name == "job.scr") continue;
        if (!o.file.empty()) o.messages.push_back("a second file " + name);
        o.file = e.path().string();
    }
    if (!o.file.empty()) o.got = readoutput(format, o.file);
    return o;
}

// Every pixel of the file against the rule, within tolerance (0 but for JPEG, which is
// checked in the middle of its blocks only, where its chroma subsampling leaves the least). Alpha
// is compared where the file has it.
void expectpixels(const outcome& o, uint8_t color, uint8_t input, uint32_t tolerance) {
    const decoded& d = o.got;
    ASSERT_EQ(d.w, W);
    ASSERT_EQ(d.h, H);
    ASSERT_EQ(d.pixels.size(), size_t(W) * H);
    int bad = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            if (tolerance && (y != 4 || x % 8 != 4 || x >= 80)) continue;
            const px want = expected(color, sourcepixel(input, x, y), widetype(input));
            const px& have = d.at(x, y);
            auto off = [&](uint32_t a, uint32_t b) { return (a > b ? a - b : b - a) > tolerance; };
            if (off(have.r, want.r) || off(have.g, want.g) || off(have.b, want.b) ||
                (d.alpha && off(have.a, want.a))) {
                if (++bad <= 3)
                    ADD_FAILURE() << o.file << " (" << d.kind << ") pixel " << x << "," << y << ": "
                                  << have.r << " " << have.g << " " << have.b << " " << have.a
                                  << ", want " << want.r << " " << want.g << " " << want.b << " "
                                  << want.a;
            }
        }
    EXPECT_EQ(bad, 0);
}

std::string pngkind(uint8_t color) {
    const int type = color == CMAP                      ? 3
                     : color == RGB || color == RGB16   ? 2
                     : color == RGBA || color == RGBA16 ? 6
                                                        : 0;
    const int depth = color == BW ? 1 : widetype(color) ? 16 : 8;
    return "PNG colour type " + std::to_string(type) + " depth " + std::to_string(depth);
}

} // namespace

TEST(OutputColor, LumaGreyAndTheBlackAndWhiteThreshold) {
    // The input's own numbers, so the tables below rest on the rule and not on the code.
    EXPECT_EQ(expected(GRAY, {255, 0, 0, 255}, false).r, 76u);
    EXPECT_EQ(expected(GRAY, {0, 255, 0, 255}, false).r, 150u);
    EXPECT_EQ(expected(GRAY, {0, 0, 255, 255}, false).r, 29u);
    EXPECT_EQ(expected(GRAY, {255, 255, 255, 255}, false).r, 255u);
    EXPECT_EQ(expected(BW, {127, 127, 127, 255}, false).r, 0u);
    EXPECT_EQ(expected(BW, {128, 128, 128, 255}, false).r, 1u);
    EXPECT_EQ(expected(GRAY16, {128, 128, 128, 255}, false).r, 128u * 257);
    EXPECT_EQ(luma(255, 0, 0), 76);
    EXPECT_EQ(luma(255, 255, 255), 255);
    EXPECT_EQ(luma16(65535, 65535, 65535), 65535);
}

// Each format with each colour type the options dialog offers for it (the lists of its
// format rules in ui/outform.cpp, which the core's tests do not link), the frame composed of
// one RGBA picture, so that alpha is there to keep or to drop.
TEST(OutputColor, EveryOfferedPairWritesTheTypeAskedFor) {
    struct pair {
        const char* format;
        uint8_t color;
        const char* kind;
        bool alpha;
        uint32_t tolerance;
    };
    const pair pairs[] = {
        {"FLIC", BW, "FLIC .FLB depth 1", false, 0},
        {"FLIC", CMAP, "FLIC .FLC depth 8", false, 0},
        {"FLIC", GRAY, "FLIC .FLC depth 8 grey ramp", false, 0},
        {"FLIC", HI15, "FLIC .FLH depth 15", false, 0},
        {"FLIC", HI16, "FLIC .FLH depth 16", false, 0},
        {"FLIC", RGB, "FLIC .FLT depth 24", false, 0},
        {"FLIC", RGBA, "FLIC .FLA depth 32", true, 0},
        {"AVI", RGB, "AVI rgb24", false, 0},
        {"PNG", BW, "PNG colour type 0 depth 1", false, 0},
        {"PNG", CMAP, "PNG colour type 3 depth 8", false, 0},
        {"PNG", GRAY, "PNG colour type 0 depth 8", false, 0},
        {"PNG", GRAY16, "PNG colour type 0 depth 16", false, 0},
        {"PNG", RGB, "PNG colour type 2 depth 8", false, 0},
        {"PNG", RGBA, "PNG colour type 6 depth 8", true, 0},
        {"PNG", RGB16, "PNG colour type 2 depth 16", false, 0},
        {"PNG", RGBA16, "PNG colour type 6 depth 16", true, 0},
        {"JPG", RGB, "JPG", false, 32},
        {"TGA", CMAP, "TGA type 9 depth 8 pal8", false, 0},
        {"TGA", GRAY, "TGA type 11 depth 8 gray", false, 0},
        {"TGA", HI15, "TGA type 10 depth 16 rgb555le", false, 0},
        {"TGA", RGB, "TGA type 10 depth 24 bgr24", false, 0},
        {"TGA", RGBA, "TGA type 10 depth 32 bgra", true, 0},
        {"PCX", BW, "PCX bits 1 planes 1 pal8", false, 0},
        {"PCX", CMAP, "PCX bits 8 planes 1 pal8", false, 0},
        {"PCX", GRAY, "PCX bits 8 planes 1 pal8 grey ramp", false, 0},
        {"PCX", RGB, "PCX bits 8 planes 3 rgb24", false, 0},
        {"PCX", RGBA, "PCX bits 8 planes 3 rgb24", false, 0},
    };
    for (const pair& p : pairs) {
        SCOPED_TRACE(std::string(p.format) + " " + colourword(p.color));
        const outcome o = buildone(p.format, p.color, RGBA);
        EXPECT_EQ(o.summary.result, buildresult::done);
        EXPECT_TRUE(o.messages.empty()) << o.messages.front();
        ASSERT_FALSE(o.file.empty());
        ASSERT_TRUE(o.got.error.empty()) << o.got.error;
        if (std::string(p.format) == "JPG")
            EXPECT_EQ(o.got.kind.rfind("JPG", 0), 0u);
        else
            EXPECT_EQ(o.got.kind, p.kind);
        EXPECT_EQ(o.got.alpha, p.alpha);
        expectpixels(o, p.color, RGBA, p.tolerance);
    }
}

// The composed frame comes in the type of its one picture: 8-bit types widen as v * 257,
// 16-bit ones keep every bit where the output is 16-bit and give their high byte where it
// is not.
TEST(OutputColor, EveryComposedTypeReachesEveryPNGType) {
    for (const uint8_t input : {RGB, RGBA, RGB16, RGBA16, GRAY16})
        for (const uint8_t color : {BW, CMAP, GRAY, GRAY16, RGB, RGBA, RGB16, RGBA16}) {
            SCOPED_TRACE(std::string(colourword(input)) + " to " + colourword(color));
            const outcome o = buildone("PNG", color, input);
            EXPECT_EQ(o.summary.result, buildresult::done);
            EXPECT_TRUE(o.messages.empty()) << o.messages.front();
            ASSERT_FALSE(o.file.empty());
            ASSERT_TRUE(o.got.error.empty()) << o.got.error;
            EXPECT_EQ(o.got.kind, pngkind(color));
            EXPECT_EQ(o.got.alpha, color == RGBA || color == RGBA16);
            expectpixels(o, color, input, 0);
        }
}
