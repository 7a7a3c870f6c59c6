// The palette of a colour-mapped build against FFmpeg's palettegen + paletteuse (no
// dithering) on the same 100 frames of 640 x 480 shaded shapes over gradients, in the same
// run. Ours is the octree scan of every frame, Fix and the mapping of every frame as the
// build does it; FFmpeg's time is its filter run less a run that only reads the frames,
// both on one thread as ours is. "ratio" is our time over FFmpeg's (0 when the ffmpeg
// command is missing); "psnr" and "ffmpeg_psnr" are the mean PSNR in dB of the mapped
// frames against the originals.
#include "image/picture.h"
#include "quantize/octree.h"
#include "script/build.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

using namespace orx;
namespace fs = std::filesystem;

namespace {

constexpr int W = 640, H = 480, framecount = 100;

uint8_t byte(double v) {
    return static_cast<uint8_t>(std::clamp(v, 0.0, 255.0) + 0.5);
}

// A sky over a textured ground, a sun, and three lit balls that move, with a little noise.
void drawframe(picturerec& p, int t) {
    allocpicture(p, W, H, RGB);
    uint32_t noise = 12345u + static_cast<uint32_t>(t) * 7919u;
    struct ball {
        double x, y, r, cr, cg, cb;
    };
    const ball balls[3] = {
        {120 + 4.0 * t, 200 + 60 * std::sin(t * 0.11), 70, 220, 60, 40},
        {520 - 3.0 * t, 260 + 40 * std::cos(t * 0.07), 55, 50, 180, 90},
        {320 + 150 * std::sin(t * 0.05), 120, 40, 240, 220, 60},
    };
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            double r, g, b;
            if (y < 330) {
                const double s = y / 330.0;
                const double wave = 18 * std::sin(x * 0.01 + t * 0.05);
                r = 60 + 110 * s + wave;
                g = 110 + 90 * s + wave * 0.5;
                b = 230 - 50 * s;
                const double d = std::hypot(x - (500 - t), y - 70.0);
                if (d < 45) r = g = 250 - d, b = 200 - 2 * d;
            } else {
                const double tex = std::sin(x * 0.09) * std::cos(y * 0.21 + t * 0.1);
                r = 70 + 25 * tex + (y - 330) * 0.3;
                g = 120 + 35 * tex;
                b = 40 + 10 * tex;
            }
            for (const ball& o : balls) {
                const double dx = (x - o.x) / o.r, dy = (y - o.y) / o.r;
                const double d2 = dx * dx + dy * dy;
                if (d2 >= 1) continue;
                const double lit =
                    0.25 + 0.75 * std::max(0.0, -0.5 * dx - 0.6 * dy + 0.62 * std::sqrt(1 - d2));
                r = o.cr * lit;
                g = o.cg * lit;
                b = o.cb * lit;
            }
            noise = noise * 1664525u + 1013904223u;
            const double n = static_cast<double>(noise >> 30) - 1.5; // -1.5 ... 1.5
            uint8_t* q = p.rows[y] + 3 * x;
            q[0] = byte(b + n);
            q[1] = byte(g + n);
            q[2] = byte(r + n);
        }
}

double psnr(const picturerec& original, const std::function<const uint8_t*(int, int)>& mapped) {
    double sq = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const uint8_t* a = original.rows[y] + 3 * x;
            const uint8_t* b = mapped(x, y);
            for (int i = 0; i < 3; ++i) sq += (a[i] - b[i]) * (a[i] - b[i]);
        }
    const double mse = sq / (3.0 * W * H);
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

double seconds(const std::function<void()>& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double best(int runs, const std::function<double()>& f) {
    double b = 1e30;
    for (int i = 0; i < runs; ++i) b = std::min(b, f());
    return b;
}

struct fixture {
    std::vector<picturerec> frames;
    fs::path dir;
    double ours = 0, theirs = 0, ourpsnr = 0, theirpsnr = 0;
    double scantime = 0, maptime = 0; // of the last run

    fixture() {
        frames.resize(framecount);
        for (int t = 0; t < framecount; ++t) drawframe(frames[size_t(t)], t);
        dir = fs::temp_directory_path() / ("orx_octree_" + std::to_string(::getpid()));
        fs::create_directories(dir);
        {
            std::ofstream raw(dir / "in.raw", std::ios::binary);
            for (const auto& f : frames)
                for (int y = 0; y < H; ++y)
                    raw.write(reinterpret_cast<const char*>(f.rows[y]), 3 * W);
        }
        ours = best(3, [this] { return run(nullptr); });
        run(&ourpsnr);
        const std::string in = "ffmpeg -hide_banner -loglevel error -nostdin -y -threads 1 "
                               "-f rawvideo -pix_fmt bgr24 -s 640x480 -framerate 25 -i " +
                               (dir / "in.raw").string();
        const std::string filter =
            " -filter_complex_threads 1 -filter_complex "
            "\"[0:v]split[a][b];[a]palettegen[p];[b][p]paletteuse=dither=none\"";
        const std::string out = (dir / "out.raw").string();
        const double reading = best(3, [&] { return shell(in + " -f null -"); });
        const double whole = best(3, [&] { return shell(in + filter + " -f null -"); });
        theirs = reading < 0 || whole < 0 ? 0 : std::max(whole - reading, 1e-6);
        if (shell(in + filter + " -f rawvideo -pix_fmt bgr24 " + out) > 0) {
            std::ifstream raw(out, std::ios::binary);
            std::vector<uint8_t> frame(size_t(3) * W * H);
            for (const auto& f : frames) {
                raw.read(reinterpret_cast<char*>(frame.data()), std::streamsize(frame.size()));
                if (!raw) break;
                theirpsnr += psnr(f, [&](int x, int y) { return &frame[size_t(3) * (y * W + x)]; });
            }
            theirpsnr /= framecount;
        }
    }
    ~fixture() {
        for (auto& f : frames) freepicture(f);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    static double shell(const std::string& command) {
        double rc = 0;
        const double s = seconds([&] { rc = std::system(command.c_str()); });
        return rc == 0 ? s : -1;
    }

    // Scan, Fix and map as the build does; only the copies of the frames are left out of
    // the time. With quality given, the mean PSNR of the mapped frames goes there.
    double run(double* quality) {
        double t = 0;
        tOctree tree;
        t += scantime = seconds([&] {
            for (const auto& f : frames) tree.ScanFrame(f);
            tree.Fix();
        });
        picturepool pool;
        picturerec work, mapped;
        double sum = 0;
        for (const auto& f : frames) {
            copypicture(work, f);
            t += seconds([&] { mapcolors(pool, work, mapped, tree); });
            if (quality)
                sum += psnr(f, [&](int x, int y) { return work.palette + 4 * work.rows[y][x]; });
            freepicture(work);
        }
        if (quality) *quality = sum / framecount;
        maptime = t - scantime;
        return t;
    }
};

fixture& data() {
    static fixture f;
    return f;
}

void BM_OctreeScanFixMap(benchmark::State& state) {
    fixture& d = data();
    for (auto _ : state) d.run(nullptr);
    state.counters["Mpixel/s"] = benchmark::Counter(
        double(W) * H * framecount / 1e6 * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["ratio"] = d.theirs > 0 ? d.ours / d.theirs : 0;
    state.counters["scan_ms"] = 1000 * d.scantime;
    state.counters["map_ms"] = 1000 * d.maptime;
    state.counters["psnr"] = d.ourpsnr;
    state.counters["ffmpeg_psnr"] = d.theirpsnr;
}

// The scan alone, the step of a colour-mapped build that runs in frame order whatever the
// number of workers, over frames like the parallel benchmark's: photograph-like gradients with
// edges and noise, composed as RGBA. Time is per frame.
void BM_OctreeScanNoisy(benchmark::State& state) {
    constexpr int frames = 20;
    static const std::vector<picturerec> pictures = [] {
        std::vector<picturerec> v(frames);
        uint32_t seed = 99;
        for (int k = 0; k < frames; ++k) {
            allocpicture(v[size_t(k)], W, H, RGBA);
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    uint8_t* q = v[size_t(k)].rows[y] + 4 * x;
                    const int sx = x + 3 * k, sy = y + k, edge = (sx / 80 + sy / 60) % 2 * 40;
                    auto noise = [&] {
                        seed = seed * 1664525u + 1013904223u;
                        return int(seed >> 24) % 13 - 6;
                    };
                    q[0] = byte((sx + sy) / 8 % 256 + noise());
                    q[1] = byte(sy % H * 200 / H + edge + noise());
                    q[2] = byte(sx % W * 200 / W + edge + noise());
                    q[3] = 255;
                }
        }
        return v;
    }();
    for (auto _ : state) {
        tOctree tree;
        for (const picturerec& p : pictures) tree.ScanFrame(p);
        benchmark::DoNotOptimize(tree.leaves());
    }
    state.SetItemsProcessed(state.iterations() * frames);
}

void BM_FfmpegPalettegenPaletteuse(benchmark::State& state) {
    fixture& d = data();
    for (auto _ : state) state.SetIterationTime(d.theirs);
    if (d.theirs <= 0) state.SkipWithError("the ffmpeg command did not run");
    state.counters["Mpixel/s"] = d.theirs > 0 ? double(W) * H * framecount / 1e6 / d.theirs : 0;
    state.counters["ratio"] = 1;
    state.counters["psnr"] = d.theirpsnr;
}

} // namespace

BENCHMARK(BM_OctreeScanFixMap)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OctreeScanNoisy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FfmpegPalettegenPaletteuse)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseManualTime();
