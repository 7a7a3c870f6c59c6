// The quality palette against FFmpeg's palettegen + paletteuse on the same 100 frames of
// 640 x 480 anti-aliased moving shapes over gradients, in the same run, both on one core.
// Both sides end in a GIF of 255 colours and a transparent index, each frame cropped to the
// rectangle that changed and unchanged pixels in it transparent (FFmpeg's GIF encoder does
// that by default; ours is written with giflib here), and both GIFs are decoded by FFmpeg
// to measure them. "psnr" is the PSNR in dB of all decoded frames against the originals
// (one mean squared error over every sample), "kb" the GIF's size; "kb_ffgif" and
// "psnr_ffgif" are the same for our mapped frames through FFmpeg's own GIF encoder. "ratio"
// is our CPU time (histogram, palette, mapping) over FFmpeg's (its filter run less a run
// that only reads the frames). The arguments of the quality runs are the scene, the
// palette's colours and whether still pixels weigh more; a GIF build of orx makes the one
// of 200 colours with still pixels weighted.
#include "image/picture.h"
#include "quantize/palette.h"

#include "ffmpegpeer.h"

#include <benchmark/benchmark.h>
#include <gif_lib.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

using namespace orx;
namespace fs = std::filesystem;

namespace {

constexpr int W = 640, H = 480, framecount = 100;

double cpuseconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// A sky that shifts with time, a shaded ground, five lit discs and a turning bar, all edges
// anti-aliased by their coverage of the pixel.
// With a still sky only the discs and the bar move, as over a painted background; otherwise
// the sky's waves move too, so that most of every frame changes.
void drawframe(picturerec& p, int t, bool stillsky) {
    allocpicture(p, W, H, RGB);
    struct disc {
        double x, y, r, cr, cg, cb;
    };
    const disc discs[5] = {
        {100 + 4.0 * t, 200 + 60 * std::sin(t * 0.11), 70, 220, 60, 40},
        {540 - 3.0 * t, 260 + 40 * std::cos(t * 0.07), 55, 50, 180, 90},
        {320 + 150 * std::sin(t * 0.05), 120, 40, 240, 220, 60},
        {200 + 2.0 * t, 380 - 1.0 * t, 30, 120, 40, 200},
        {450, 360 + 50 * std::sin(t * 0.09), 65, 240, 240, 250},
    };
    const double angle = t * 0.03, cx = 320, cy = 240, len = 180, half = 6;
    const double ux = std::cos(angle), uy = std::sin(angle);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            double r, g, b;
            if (y < 300) {
                const double s = y / 300.0,
                             wave = 14 * std::sin(x * 0.012 + (stillsky ? 0 : t) * 0.06);
                r = 70 + 100 * s + wave;
                g = 120 + 80 * s + 0.5 * wave;
                b = 235 - 60 * s;
            } else {
                const double s = (y - 300) / 180.0;
                r = 90 + 40 * s + 20 * std::sin(x * 0.02);
                g = 130 - 30 * s;
                b = 50 + 10 * s;
            }
            const auto blend = [&](double a, double cr, double cg, double cb) {
                r += (cr - r) * a;
                g += (cg - g) * a;
                b += (cb - b) * a;
            };
            for (const disc& o : discs) {
                const double dx = x + 0.5 - o.x, dy = y + 0.5 - o.y;
                const double d = std::sqrt(dx * dx + dy * dy);
                const double a = std::clamp(o.r - d + 0.5, 0.0, 1.0);
                if (a <= 0) continue;
                const double nx = dx / o.r, ny = dy / o.r;
                const double lit =
                    0.3 +
                    0.7 * std::max(0.0, -0.5 * nx - 0.6 * ny +
                                            0.62 * std::sqrt(std::max(0.0, 1 - nx * nx - ny * ny)));
                blend(a, o.cr * lit, o.cg * lit, o.cb * lit);
            }
            const double px = x + 0.5 - cx, py = y + 0.5 - cy;
            const double along = std::clamp(px * ux + py * uy, -len, len);
            const double ex = px - along * ux, ey = py - along * uy;
            const double a = std::clamp(half - std::sqrt(ex * ex + ey * ey) + 0.5, 0.0, 1.0);
            if (a > 0) blend(a, 30 + 0.5 * (along + len), 30, 60);
            uint8_t* q = p.rows[y] + 3 * x;
            q[0] = static_cast<uint8_t>(std::clamp(b, 0.0, 255.0) + 0.5);
            q[1] = static_cast<uint8_t>(std::clamp(g, 0.0, 255.0) + 0.5);
            q[2] = static_cast<uint8_t>(std::clamp(r, 0.0, 255.0) + 0.5);
        }
}

// Squared error of bgr24 bytes against a frame.
double squarederror(const picturerec& f, const uint8_t* bgr) {
    double sq = 0;
    for (int y = 0; y < H; ++y) {
        const uint8_t* a = f.rows[y];
        const uint8_t* b = bgr + size_t(3) * W * y;
        for (int i = 0; i < 3 * W; ++i) sq += (a[i] - b[i]) * (a[i] - b[i]);
    }
    return sq;
}

double todb(double sq, double samples) {
    return sq == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * samples / sq);
}

// An animated GIF of mapped frames that share the palette's first 255 entries; index 255 is
// the transparent one.
bool writegif(const std::string& name, const std::vector<picturerec>& mapped) {
    int error = 0;
    GifFileType* gif = EGifOpenFileName(name.c_str(), false, &error);
    if (!gif) return false;
    GifColorType colours[256] = {};
    for (int i = 0; i < 256; ++i)
        colours[i] = {mapped[0].palette[4 * i + 2], mapped[0].palette[4 * i + 1],
                      mapped[0].palette[4 * i]};
    ColorMapObject* map = GifMakeMapObject(256, colours);
    bool ok = EGifPutScreenDesc(gif, W, H, 8, 0, map) == GIF_OK;
    GifFreeMapObject(map);
    EGifSetGifVersion(gif, true);
    const uint8_t loop[3] = {1, 0, 0};
    ok = ok && EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_OK &&
         EGifPutExtensionBlock(gif, 11, "NETSCAPE2.0") == GIF_OK &&
         EGifPutExtensionBlock(gif, 3, loop) == GIF_OK && EGifPutExtensionTrailer(gif) == GIF_OK;
    std::vector<GifPixelType> line(W);
    for (size_t f = 0; ok && f < mapped.size(); ++f) {
        const picturerec& m = mapped[f];
        int x0 = 0, y0 = 0, x1 = W - 1, y1 = H - 1;
        if (f > 0) {
            const picturerec& before = mapped[f - 1];
            x0 = W, y0 = H, x1 = -1, y1 = -1;
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x)
                    if (m.rows[y][x] != before.rows[y][x]) {
                        x0 = std::min(x0, x), x1 = std::max(x1, x);
                        y0 = std::min(y0, y), y1 = std::max(y1, y);
                    }
            if (x1 < 0) x0 = y0 = x1 = y1 = 0; // nothing changed: one transparent pixel
        }
        GraphicsControlBlock gcb{};
        gcb.DisposalMode = DISPOSE_DO_NOT;
        gcb.DelayTime = 4;
        gcb.TransparentColor = f > 0 ? 255 : NO_TRANSPARENT_COLOR;
        GifByteType ext[4];
        EGifGCBToExtension(&gcb, ext);
        ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext) == GIF_OK &&
             EGifPutImageDesc(gif, x0, y0, x1 - x0 + 1, y1 - y0 + 1, false, nullptr) == GIF_OK;
        for (int y = y0; ok && y <= y1; ++y) {
            for (int x = x0; x <= x1; ++x)
                line[x - x0] =
                    f > 0 && m.rows[y][x] == mapped[f - 1].rows[y][x] ? 255 : m.rows[y][x];
            ok = EGifPutLine(gif, line.data(), x1 - x0 + 1) == GIF_OK;
        }
    }
    return EGifCloseFile(gif, &error) == GIF_OK && ok;
}

// A palette PNG of a mapped frame whose entry 255 is transparent, so that FFmpeg's GIF
// encoder, given these, may use it for unchanged pixels as it does with its own frames.
bool writepalettepng(const std::string& name, const picturerec& m) {
    FILE* f = std::fopen(name.c_str(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_compression_level(png, 1);
    png_set_IHDR(png, info, W, H, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color colours[256];
    png_byte alpha[256];
    for (int i = 0; i < 256; ++i) {
        colours[i] = {m.palette[4 * i + 2], m.palette[4 * i + 1], m.palette[4 * i]};
        alpha[i] = i == 255 ? 0 : 255;
    }
    png_set_PLTE(png, info, colours, 256);
    png_set_tRNS(png, info, alpha, 256, nullptr);
    png_write_info(png, info);
    for (int y = 0; y < H; ++y) png_write_row(png, m.rows[y]);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return std::fclose(f) == 0;
}

struct result {
    double psnr = 0, kb = 0, seconds = 0, ratio = 0;
    double ffmpegkb = 0, ffmpegpsnr = 0; // ours through FFmpeg's GIF encoder
};

struct fixture {
    std::vector<picturerec> frames;
    fs::path dir;
    double ffmpegreading = -1;
    std::map<std::string, result> results;

    explicit fixture(bool stillsky) {
        frames.resize(framecount);
        for (int t = 0; t < framecount; ++t) drawframe(frames[size_t(t)], t, stillsky);
        dir = fs::temp_directory_path() /
              ("orx_palette_" + std::to_string(::getpid()) + (stillsky ? "_still" : ""));
        fs::create_directories(dir);
        std::ofstream raw(dir / "in.raw", std::ios::binary);
        for (const auto& f : frames)
            for (int y = 0; y < H; ++y) raw.write(reinterpret_cast<const char*>(f.rows[y]), 3 * W);
    }
    ~fixture() {
        for (auto& f : frames) freepicture(f);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    std::string input() const {
        return orxbench::ffmpeg() + "-f rawvideo -pix_fmt bgr24 -s 640x480 -framerate 25 -i " +
               (dir / "in.raw").string();
    }

    // PSNR of a GIF as FFmpeg decodes it; 0 when it gives other than the frames' count.
    double gifpsnr(const fs::path& gif) const {
        const fs::path out = dir / "decoded.raw";
        const std::string cmd = orxbench::ffmpeg() + "-i " + gif.string() +
                                " -fps_mode passthrough -f rawvideo -pix_fmt bgr24 -y " +
                                out.string();
        if (!orxbench::runchild(cmd).ok) return 0;
        std::ifstream raw(out, std::ios::binary);
        std::vector<uint8_t> frame(size_t(3) * W * H);
        double sq = 0;
        int n = 0;
        for (; raw.read(reinterpret_cast<char*>(frame.data()), std::streamsize(frame.size())); ++n)
            if (n < framecount) sq += squarederror(frames[size_t(n)], frame.data());
        return n == framecount ? todb(sq, 3.0 * W * H * framecount) : 0;
    }

    double kb(const fs::path& file) const {
        std::error_code ec;
        const auto size = fs::file_size(file, ec);
        return ec ? 0 : double(size) / 1024;
    }

    // FFmpeg's run with paletteuse's options, best of three.
    result theirs(const std::string& use) {
        result r;
        if (!orxbench::haveffmpeg()) return r;
        if (ffmpegreading < 0)
            for (int k = 0; k < 3; ++k) {
                const auto c = orxbench::runchild(input() + " -f null - 2>/dev/null");
                if (c.ok && (ffmpegreading < 0 || c.cpu < ffmpegreading)) ffmpegreading = c.cpu;
            }
        const std::string graph =
            " -filter_complex \"[0:v]split[a][b];[a]palettegen[p];[b][p]paletteuse" + use + "\"";
        double best = -1;
        for (int k = 0; k < 3; ++k) {
            const auto c = orxbench::runchild(input() + graph + " -f null - 2>/dev/null");
            if (c.ok && (best < 0 || c.cpu < best)) best = c.cpu;
        }
        r.seconds = std::max(best - ffmpegreading, 1e-6);
        const fs::path gif = dir / "theirs.gif";
        if (orxbench::runchild(input() + graph + " -y " + gif.string()).ok) {
            r.kb = kb(gif);
            r.psnr = gifpsnr(gif);
        }
        r.ratio = 1;
        return r;
    }

    // Ours: the histogram of every frame, the palette of 255 colours, the map and the mapping
    // of every frame, timed; then the GIF.
    result ours(dithermode d, int32_t colours, bool stillweighted, double ffmpegseconds) {
        result r;
        std::vector<picturerec> mapped(frames.size());
        double best = -1;
        for (int k = 0; k < 3; ++k) {
            for (auto& m : mapped) freepicture(m);
            const double t0 = cpuseconds();
            tcolorhistogram h;
            for (size_t i = 0; i < frames.size(); ++i)
                h.scan(frames[i], stillweighted && i > 0 ? &frames[i - 1] : nullptr);
            int32_t entries = 0;
            const auto pal = qualitypalette(h, colours, &entries);
            const tpalettemap map(pal, entries);
            for (size_t i = 0; i < frames.size(); ++i) mappicture(frames[i], map, d, mapped[i]);
            const double t = cpuseconds() - t0;
            if (best < 0 || t < best) best = t;
        }
        r.seconds = best;
        r.ratio = ffmpegseconds > 0 ? best / ffmpegseconds : 0;
        const fs::path gif = dir / "ours.gif";
        if (writegif(gif.string(), mapped)) {
            r.kb = kb(gif);
            r.psnr = gifpsnr(gif);
        }
        bool written = true;
        for (size_t i = 0; i < mapped.size() && written; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "ours%03zu.png", i);
            written = writepalettepng((dir / name).string(), mapped[i]);
        }
        const fs::path viaffmpeg = dir / "ours_ffmpeg.gif";
        if (written &&
            orxbench::runchild(orxbench::ffmpeg() + "-framerate 25 -i " +
                               (dir / "ours%03d.png").string() + " -y " + viaffmpeg.string())
                .ok) {
            r.ffmpegkb = kb(viaffmpeg);
            r.ffmpegpsnr = gifpsnr(viaffmpeg);
        }
        for (auto& m : mapped) freepicture(m);
        return r;
    }

    const result& get(const std::string& name, int32_t colours = 255, bool stillweighted = true) {
        const std::string key = name + std::to_string(colours) + (stillweighted ? "w" : "");
        auto found = results.find(key);
        if (found != results.end()) return found->second;
        result r;
        if (name == "ffmpeg_none")
            r = theirs("=dither=none");
        else if (name == "ffmpeg_sierra2_4a")
            r = theirs("");
        else if (name == "ours_none")
            r = ours(dithermode::none, colours, stillweighted, get("ffmpeg_none").seconds);
        else if (name == "ours_ordered")
            r = ours(dithermode::ordered, colours, stillweighted, get("ffmpeg_sierra2_4a").seconds);
        else
            r = ours(dithermode::diffusion, colours, stillweighted,
                     get("ffmpeg_sierra2_4a").seconds);
        return results[key] = r;
    }
};

// Scene 0: the sky moves; scene 1: the sky is still.
fixture& data(int64_t scene) {
    if (scene == 0) {
        static fixture moving(false);
        return moving;
    }
    static fixture still(true);
    return still;
}

void report(benchmark::State& state, const char* name, int32_t colours = 255,
            bool stillweighted = true) {
    const result& r = data(state.range(0)).get(name, colours, stillweighted);
    for (auto _ : state) state.SetIterationTime(std::max(r.seconds, 1e-9));
    if (r.psnr == 0) state.SkipWithError("the GIF was not made or not decoded");
    state.counters["psnr"] = r.psnr;
    state.counters["kb"] = r.kb;
    state.counters["ratio"] = r.ratio;
    if (r.ffmpegkb > 0) {
        state.counters["kb_ffgif"] = r.ffmpegkb;
        state.counters["psnr_ffgif"] = r.ffmpegpsnr;
    }
}

void BM_FfmpegPaletteuseNoDither(benchmark::State& s) {
    report(s, "ffmpeg_none");
}
// The arguments are the scene, the palette's size beside the transparent index (255 is what
// a GIF gets; fewer show what size and quality do with fewer colours) and whether pixels that
// kept their colour weigh more in the histogram, as a GIF build scans its frames.
void BM_QualityPaletteNoDither(benchmark::State& s) {
    report(s, "ours_none", static_cast<int32_t>(s.range(1)), s.range(2) != 0);
}
void BM_FfmpegPaletteuseSierra24a(benchmark::State& s) {
    report(s, "ffmpeg_sierra2_4a");
}
void BM_QualityPaletteOrdered(benchmark::State& s) {
    report(s, "ours_ordered");
}
void BM_QualityPaletteDiffusion(benchmark::State& s) {
    report(s, "ours_diffusion");
}

} // namespace

#define PALETTEBENCH(name)                                                                         \
    BENCHMARK(name)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime()

PALETTEBENCH(BM_FfmpegPaletteuseNoDither)->Arg(0)->Arg(1);
PALETTEBENCH(BM_QualityPaletteNoDither)
    ->Args({0, 255, 1})
    ->Args({0, 224, 1})
    ->Args({0, 200, 1})
    ->Args({0, 184, 1})
    ->Args({0, 255, 0})
    ->Args({0, 192, 0})
    ->Args({0, 176, 0})
    ->Args({0, 160, 0})
    ->Args({1, 255, 1})
    ->Args({1, 200, 1})
    ->Args({1, 255, 0});
PALETTEBENCH(BM_FfmpegPaletteuseSierra24a)->Arg(0)->Arg(1);
PALETTEBENCH(BM_QualityPaletteOrdered)->Arg(0)->Arg(1);
PALETTEBENCH(BM_QualityPaletteDiffusion)->Arg(0)->Arg(1);
