// Speed of scaling and rotation of layer pictures. Items are output pixels for the
// scalings and input pixels for the rotation; the source is copied afresh, untimed,
// before every run since both operations replace the picture they are given. The peers:
// libswscale in this process for the scalings (area and nearest-pixel filters, the same
// sizes and byte orders), FFmpeg's rotate filter on one thread for the rotation.
#include "compose/rotate.h"
#include "compose/scale.h"
#include "ffmpegpeer.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <ctime>
#include <vector>

using namespace orx;

namespace {

picturerec makesource(int32_t w, int32_t h, uint8_t type) {
    picturerec p;
    allocpicture(p, w, h, type);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < p.width * p.bytesperpixel; ++x)
            p.rows[y][x] = static_cast<uint8_t>((x * 7 + y * 13 + (x * y >> 5)) & 255);
    return p;
}

double cputime() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

// CPU seconds of one libswscale run over the same picture and sizes, the best of a few.
double swscaleseconds(const picturerec& src, int32_t a, int32_t b, int flags) {
    const AVPixelFormat fmt = src.ptype == RGBA ? AV_PIX_FMT_BGRA : AV_PIX_FMT_BGR24;
    SwsContext* ctx =
        sws_getContext(src.width, src.height, fmt, a, b, fmt, flags, nullptr, nullptr, nullptr);
    if (!ctx) return -1;
    const int bpp = src.bytesperpixel;
    std::vector<uint8_t> out(static_cast<size_t>(a) * b * bpp + 64);
    const uint8_t* const srcrows[] = {src.rows[0]};
    // The picture is stored bottom row first, so the top row steps backwards.
    const int srcstride[] = {-src.rowbytes};
    uint8_t* const dst[] = {out.data()};
    const int dststride[] = {a * bpp};
    double best = -1;
    for (int k = 0; k < 5; ++k) {
        const double t0 = cputime();
        sws_scale(ctx, srcrows, srcstride, 0, src.height, dst, dststride);
        const double t = cputime() - t0;
        if (best < 0 || t < best) best = t;
    }
    sws_freeContext(ctx);
    return best;
}

void peerratio(benchmark::State& state, double ours, double peer) {
    if (peer > 0) {
        state.counters["ffmpeg_ms"] = peer * 1e3;
        state.counters["time_vs_ffmpeg"] = ours / static_cast<double>(state.iterations()) / peer;
    }
}

// The output size is arguments 0 and 1; the source is 1920 x 1080, or arguments 2 and 3
// where `sized` (the up-scaling cases, named source size first).
template <void (*op)(picturerec&, int32_t, int32_t)>
void scalebench(benchmark::State& state, uint8_t type, int flags, bool sized = false) {
    const auto a = static_cast<int32_t>(state.range(sized ? 2 : 0));
    const auto b = static_cast<int32_t>(state.range(sized ? 3 : 1));
    const auto w = sized ? static_cast<int32_t>(state.range(0)) : 1920;
    const auto h = sized ? static_cast<int32_t>(state.range(1)) : 1080;
    picturerec source = makesource(w, h, type);
    const double peer = swscaleseconds(source, a, b, flags);
    picturerec work;
    double ours = 0;
    for (auto _ : state) {
        state.PauseTiming();
        copypicture(work, source);
        state.ResumeTiming();
        const double t0 = cputime();
        op(work, a, b);
        ours += cputime() - t0;
        benchmark::DoNotOptimize(work.rows);
    }
    state.counters["Mpixel/s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * a * b / 1e6, benchmark::Counter::kIsRate);
    peerratio(state, ours, peer);
    freepicture(work);
    freepicture(source);
}

void BM_smoothscale_rgb(benchmark::State& s) {
    scalebench<smoothscale>(s, RGB, SWS_AREA);
}
void BM_smoothscale_rgba(benchmark::State& s) {
    scalebench<smoothscale>(s, RGBA, SWS_AREA);
}
void BM_smoothscale_up_rgb(benchmark::State& s) {
    scalebench<smoothscale>(s, RGB, SWS_AREA, true);
}
void BM_smoothscale_up_rgba(benchmark::State& s) {
    scalebench<smoothscale>(s, RGBA, SWS_AREA, true);
}
void BM_fastscale_rgb(benchmark::State& s) {
    scalebench<fastscale>(s, RGB, SWS_POINT);
}

// FFmpeg's rotate filter turning the same size in the same byte order (bgr24 or bgra).
double ffmpegrotate(const char* format) {
    const std::string src = std::string("testsrc2=s=1024x768:r=25,format=") + format;
    return orxbench::ffmpegfilterseconds(
        src + ",rotate=30*PI/180:ow=rotw(30*PI/180):oh=roth(30*PI/180)", src + ",null", 50);
}

void rotatebench(benchmark::State& state, uint8_t type, double peer) {
    picturerec source = makesource(1024, 768, type);
    picturerec work;
    double ours = 0;
    for (auto _ : state) {
        state.PauseTiming();
        copypicture(work, source);
        state.ResumeTiming();
        const double t0 = cputime();
        rotatepicture(work, 30);
        ours += cputime() - t0;
        benchmark::DoNotOptimize(work.rows);
    }
    state.counters["Mpixel/s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * 1024 * 768 / 1e6, benchmark::Counter::kIsRate);
    peerratio(state, ours, peer);
    freepicture(work);
    freepicture(source);
}

void BM_rotatepicture_rgb_30(benchmark::State& state) {
    static const double peer = ffmpegrotate("bgr24");
    rotatebench(state, RGB, peer);
}
// RGBA is the type of every layer of a multi-layer composition. The source's alpha bytes
// follow the colours' pattern, so nearly every pair of pixels is partly transparent and
// takes the mixer's division: its slowest case.
void BM_rotatepicture_rgba_30(benchmark::State& state) {
    static const double peer = ffmpegrotate("bgra");
    rotatebench(state, RGBA, peer);
}

} // namespace

// 1920 x 1080 to 1280 x 720 (area scaling) and to 960 x 540 (the exact half).
BENCHMARK(BM_smoothscale_rgb)->Args({1280, 720})->Args({960, 540})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_smoothscale_rgba)->Args({1280, 720})->Args({960, 540})->Unit(benchmark::kMillisecond);
// Up-scaling by the factors of the whole-build benchmark: its ground grows from 640 x 480
// by up to 1.25 times, its sprite from 128 x 128 to up to twice that.
BENCHMARK(BM_smoothscale_up_rgb)->Args({640, 480, 800, 600})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_smoothscale_up_rgba)->Args({128, 128, 256, 256})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_fastscale_rgb)->Args({1280, 720})->Args({960, 540})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_rotatepicture_rgb_30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_rotatepicture_rgba_30)->Unit(benchmark::kMillisecond);
