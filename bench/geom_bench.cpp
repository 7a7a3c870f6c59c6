// Speed of scaling and rotation of layer pictures. Items are output pixels for the
// scalings and input pixels for the rotation; the source is copied afresh, untimed,
// before every run since both operations replace the picture they are given.
#include "compose/rotate.h"
#include "compose/scale.h"

#include <benchmark/benchmark.h>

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

template <void (*op)(picturerec&, int32_t, int32_t)>
void scalebench(benchmark::State& state, uint8_t type) {
    const auto a = static_cast<int32_t>(state.range(0));
    const auto b = static_cast<int32_t>(state.range(1));
    picturerec source = makesource(1920, 1080, type);
    picturerec work;
    for (auto _ : state) {
        state.PauseTiming();
        copypicture(work, source);
        state.ResumeTiming();
        op(work, a, b);
        benchmark::DoNotOptimize(work.rows);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(a) * b);
    state.SetLabel("Mpixel/s = items_per_second of output pixels / 1e6");
    freepicture(work);
    freepicture(source);
}

void BM_smoothscale_rgb(benchmark::State& s) {
    scalebench<smoothscale>(s, RGB);
}
void BM_smoothscale_rgba(benchmark::State& s) {
    scalebench<smoothscale>(s, RGBA);
}
void BM_fastscale_rgb(benchmark::State& s) {
    scalebench<fastscale>(s, RGB);
}

void BM_rotatepicture_rgb_30(benchmark::State& state) {
    picturerec source = makesource(1024, 768, RGB);
    picturerec work;
    for (auto _ : state) {
        state.PauseTiming();
        copypicture(work, source);
        state.ResumeTiming();
        rotatepicture(work, 30);
        benchmark::DoNotOptimize(work.rows);
    }
    state.SetItemsProcessed(state.iterations() * 1024 * 768);
    state.SetLabel("Mpixel/s = items_per_second of input pixels / 1e6");
    freepicture(work);
    freepicture(source);
}

} // namespace

// 1920 x 1080 to 1280 x 720 (area scaling) and to 960 x 540 (the exact half).
BENCHMARK(BM_smoothscale_rgb)->Args({1280, 720})->Args({960, 540})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_smoothscale_rgba)->Args({1280, 720})->Args({960, 540})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_fastscale_rgb)->Args({1280, 720})->Args({960, 540})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_rotatepicture_rgb_30)->Unit(benchmark::kMillisecond);
