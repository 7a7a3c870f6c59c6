// Run-length coding speed of the TGA and PCX coders on a full-HD frame, in memory.
#include "formats/pcx.h"
#include "formats/tga.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

using namespace orx;

namespace {

// Times encoding and decoding of one generated frame for both formats, with memory buffers in
// place of files so that no disk access is measured. frame builds the picture once and the
// encoders read it from there. The decoders first get their input from encoded, outside the timed
// loop. All four benchmarks end in report, which turns iterations into pixel rates.
constexpr int32_t width = 1920, height = 1080;

// Flat areas, gradients and noise, the mix a composed frame has.
const picturerec& frame() {
    static picturerec p = [] {
        picturerec q;
        allocpicture(q, width, height, RGB);
        std::mt19937 rng(1);
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x) {
                uint8_t* px = q.rows[y] + 3 * x;
                // Rows 0 to 359 hold one colour, the best case for run-length coding.
                if (y < height / 3) {
                    px[0] = 40, px[1] = 90, px[2] = 200;
                } else if (y < 2 * height / 3) {
                    // Blue changes every 8 pixels, so rows 360 to 719 give short runs of equal
                    // pixels. x / 8 reaches 239 at most and fits a byte, while y wraps: row 360
                    // stores 104.
                    px[0] = static_cast<uint8_t>(x / 8), px[1] = static_cast<uint8_t>(y), px[2] = 7;
                } else {
                    // One random byte fills all three channels, so neighbouring pixels seldom
                    // match and long runs are rare.
                    px[0] = static_cast<uint8_t>(rng()), px[1] = px[0], px[2] = px[0];
                }
            }
        return q;
    }();
    return p;
}

void report(benchmark::State& state) {
    // Widened before multiplying, because 1036 iterations of 2,073,600 pixels already exceed a
    // signed 32-bit count.
    int64_t pixels = static_cast<int64_t>(state.iterations()) * width * height;
    state.SetItemsProcessed(pixels);
    state.counters["Mpixel/s"] =
        benchmark::Counter(static_cast<double>(pixels) / 1e6, benchmark::Counter::kIsRate);
}

std::vector<uint8_t> encoded(bool tga) {
    toutputmemory out;
    if (tga)
        encodetga(out, frame(), true, false);
    else
        encodepcx(out, frame());
    return out.bytes();
}

void TgaRleEncode(benchmark::State& state) {
    for (auto _ : state) {
        toutputmemory out;
        encodetga(out, frame(), true, false);
        benchmark::DoNotOptimize(out.bytes().data());
    }
    report(state);
}

void TgaRleDecode(benchmark::State& state) {
    std::vector<uint8_t> file = encoded(true);
    picturerec p;
    for (auto _ : state) {
        // A new input over the same bytes for each pass, so each decode starts at the beginning of
        // the file.
        tinputmemory in(file.data(), file.size());
        readtga(p, in, "bench.tga");
        benchmark::DoNotOptimize(p.rows[0][0]);
    }
    // The picture is declared outside the loop because its last decoded contents are released
    // here, after the timing.
    freepicture(p);
    report(state);
}

void PcxEncode(benchmark::State& state) {
    for (auto _ : state) {
        toutputmemory out;
        encodepcx(out, frame());
        benchmark::DoNotOptimize(out.bytes().data());
    }
    report(state);
}

void PcxDecode(benchmark::State& state) {
    std::vector<uint8_t> file = encoded(false);
    picturerec p;
    for (auto _ : state) {
        tinputmemory in(file.data(), file.size());
        readpcx(p, in, "bench.pcx");
        benchmark::DoNotOptimize(p.rows[0][0]);
    }
    freepicture(p);
    report(state);
}

} // namespace

BENCHMARK(TgaRleEncode)->Unit(benchmark::kMillisecond);
BENCHMARK(TgaRleDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(PcxEncode)->Unit(benchmark::kMillisecond);
BENCHMARK(PcxDecode)->Unit(benchmark::kMillisecond);
