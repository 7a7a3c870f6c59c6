// Composition speed: two full-HD RGBA layers, the upper one pasted normally or additively
// over the lower one. The readers copy prepared pictures, so the figure is composition
// alone (plus one picture copy per layer).
#include "compose/acquire.h"
#include "compose/compose.h"
#include "image/picture.h"
#include "script/buildstate.h"

#include <benchmark/benchmark.h>

#include <memory>

using namespace orx;

namespace {

constexpr int32_t W = 1920, H = 1080;

// A picture whose alpha runs through every value, so all paste paths are taken.
void prepare(picturerec& p, bool ramp) {
    allocpicture(p, W, H, RGBA);
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
            uint8_t* q = p.rows[y] + 4 * x;
            q[0] = static_cast<uint8_t>(x);
            q[1] = static_cast<uint8_t>(y);
            q[2] = static_cast<uint8_t>(x + y);
            q[3] = ramp ? static_cast<uint8_t>(x * 7 + y) : 255;
        }
}

void composetwo(benchmark::State& state, uint8_t pastemode) {
    static picturerec below, above;
    if (isempty(below)) {
        prepare(below, false);
        prepare(above, true);
    }
    picturereaders()[kindpng] = [](buildstate&, const filerec& e, picturerec& pic) {
        copypicture(pic, e.name == "below" ? below : above);
    };
    buildstate bs;
    bs.resolutionmode = 2;
    bs.outputformat = fmtpng;
    bs.outputcolor = RGBA;
    bs.outputwidth = W;
    bs.outputheight = H;
    for (int i = 0; i < 2; ++i) {
        bs.layers[i] = std::make_unique<layertype>();
        layertype& L = bs.layer(i);
        L.frames = L.period = 1;
        L.valign = L.halign = 2;
        L.pastemode = i == 1 ? pastemode : 0;
        filerec e;
        e.name = i == 0 ? "below" : "above";
        e.kind = kindpng;
        L.channels[0].entries = {e};
        L.channels[0].count = 1;
    }
    bs.layerindex = 1;
    for (auto _ : state) {
        composeframe(bs, 0);
        benchmark::DoNotOptimize(bs.workpicture.rows);
        freepicture(bs.workpicture);
    }
    state.counters["Mpixel/s"] = benchmark::Counter(
        static_cast<double>(W) * H * static_cast<double>(state.iterations()) / 1e6,
        benchmark::Counter::kIsRate);
    resetpicturereaders();
}

void BM_ComposeNormal(benchmark::State& state) {
    composetwo(state, 0);
}
void BM_ComposeAdditive(benchmark::State& state) {
    composetwo(state, 1);
}

} // namespace

BENCHMARK(BM_ComposeNormal)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ComposeAdditive)->Unit(benchmark::kMillisecond);
