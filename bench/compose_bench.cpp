// Composition speed: the paste step alone and whole frames of two full-HD RGBA layers, the
// upper one pasted normally or additively over the lower one. The readers copy prepared
// pictures, so a frame's figure is composition plus one picture copy per layer. The peer
// is FFmpeg's overlay filter on the same sizes, on one thread. Last, a long fade averaged
// into one frame, whose cost per entry must not grow with the length of the fade.
#include "compose/acquire.h"
#include "compose/compose.h"
#include "compose/pasterow.h"
#include "ffmpegpeer.h"
#include "image/picture.h"
#include "script/build.h"
#include "script/buildstate.h"
#include "timing.h"

#include <benchmark/benchmark.h>

#include <ctime>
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

const picturerec& below() {
    static picturerec p = [] {
        picturerec q;
        prepare(q, false);
        return q;
    }();
    return p;
}

const picturerec& above() {
    static picturerec p = [] {
        picturerec q;
        prepare(q, true);
        return q;
    }();
    return p;
}

double cputime() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

// FFmpeg's CPU seconds for one overlay of a half-transparent full-HD RGBA picture onto
// another, measured once per run.
double ffmpegoverlay() {
    static const double s = [] {
        const std::string sources = "color=c=gray:s=1920x1080:r=25,format=bgra[a];"
                                    "testsrc2=s=1920x1080:r=25,format=bgra,"
                                    "colorchannelmixer=aa=0.5[b]";
        return orxbench::ffmpegfilterseconds(sources + ";[a][b]overlay=format=rgb",
                                             sources + ";[a]null;[b]nullsink", 50);
    }();
    return s;
}

void report(benchmark::State& state, double ours) {
    state.counters["Mpixel/s"] = benchmark::Counter(
        static_cast<double>(W) * H * static_cast<double>(state.iterations()) / 1e6,
        benchmark::Counter::kIsRate);
    const double peer = ffmpegoverlay();
    if (peer > 0) {
        state.counters["ffmpeg_ms"] = peer * 1e3;
        state.counters["time_vs_ffmpeg"] = ours / static_cast<double>(state.iterations()) / peer;
    } else {
        state.SetLabel("ffmpeg not available: no ratio");
    }
}

void pastestep(benchmark::State& state, uint8_t pastemode) {
    picturerec work;
    copypicture(work, below());
    const picturerec& top = above();
    ffmpegoverlay();
    const double t0 = cputime();
    for (auto _ : state) {
        for (int32_t y = 0; y < H; ++y) {
            if (pastemode == 1)
                pasteadditiverow(top.rows[y], work.rows[y], W);
            else
                pastenormalrow(top.rows[y], work.rows[y], W);
        }
        benchmark::DoNotOptimize(work.rows[0][0]);
    }
    report(state, cputime() - t0);
    freepicture(work);
}

void composetwo(benchmark::State& state, uint8_t pastemode) {
    // As the file readers hand out a picture decoded at an earlier frame: a copy into a
    // block the build keeps.
    buildstate bs;
    picturereaders(bs.frame)[kindpng] = [](framecontext& ctx, const filerec& e, picturerec& pic) {
        ctx.pool.takecopy(pic, e.name == "below" ? below() : above());
    };
    bs.resolutionmode = 2;
    bs.outputformat = fmtpng;
    bs.outputcolor = RGBA;
    bs.outputwidth = W;
    bs.outputheight = H;
    for (int i = 0; i < 2; ++i) {
        bs.scene.layers[i] = std::make_unique<layertype>();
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
    bs.scene.layerindex = 1;
    ffmpegoverlay();
    const double t0 = cputime();
    for (auto _ : state) {
        composeframe(bs, 0);
        benchmark::DoNotOptimize(bs.frame.workpicture.rows);
        bs.frame.pool.give(bs.frame.workpicture); // as the build does after writing the frame
    }
    report(state, cputime() - t0);
}

// One frame of a picture, /FADE n, a second picture and /AA: every marker is mixed from
// the two pictures around it, read as tiny pictures made in memory.
double longfadeseconds(int32_t n) {
    buildstate bs;
    picturereaders(bs.frame)[kindpng] = [](framecontext&, const filerec& e, picturerec& pic) {
        allocpicture(pic, 2, 2, RGB);
        pic.rows[0][0] = static_cast<uint8_t>(e.name.size());
    };
    bs.resolutionmode = 2;
    bs.outputformat = fmtpng;
    bs.outputcolor = RGB;
    bs.outputwidth = bs.outputheight = 2;
    bs.scene.layers[0] = std::make_unique<layertype>();
    layertype& L = bs.layer(0);
    L.frames = L.period = 1;
    channelrectype& G = L.channels[0];
    filerec picture;
    picture.kind = kindpng;
    picture.name = "a";
    G.entries.push_back(picture);
    for (int32_t k = 1; k <= n; ++k) {
        filerec marker;
        marker.kind = kindfade;
        marker.fade = static_cast<float>(1.0 - static_cast<double>(k) / (n + 1.0));
        G.entries.push_back(marker);
    }
    picture.name = "bb";
    G.entries.push_back(picture);
    G.count = G.average = static_cast<int32_t>(G.entries.size());
    G.frames = 1;
    const double s = orxbench::bestseconds([&] {
        composeframe(bs, 0);
        benchmark::DoNotOptimize(bs.frame.workpicture.rows);
        bs.frame.pool.give(bs.frame.workpicture);
    });
    return s;
}

// "growth" is the time per entry of a fade of 8000 over that of a fade of 1000: 1 when
// each marker costs the same however long its fade is, well above 1 (5 here) when every
// marker searches along its fade for its two pictures.
void BM_LongFadeAveraged(benchmark::State& state) {
    double shorter = 0, longer = 0;
    for (auto _ : state) {
        shorter = longfadeseconds(1000);
        longer = longfadeseconds(8000);
    }
    state.counters["us_per_entry_1000"] = shorter / 1002 * 1e6;
    state.counters["us_per_entry_8000"] = longer / 8002 * 1e6;
    state.counters["growth"] = (longer / 8002) / (shorter / 1002);
}

void BM_PasteNormal(benchmark::State& state) {
    pastestep(state, 0);
}
void BM_PasteAdditive(benchmark::State& state) {
    pastestep(state, 1);
}
void BM_ComposeNormal(benchmark::State& state) {
    composetwo(state, 0);
}
void BM_ComposeAdditive(benchmark::State& state) {
    composetwo(state, 1);
}

} // namespace

BENCHMARK(BM_PasteNormal)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PasteAdditive)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ComposeNormal)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ComposeAdditive)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LongFadeAveraged)->Unit(benchmark::kMillisecond)->Iterations(1);
