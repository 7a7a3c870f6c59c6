// Whole builds against FFmpeg doing the same job in the same run: 100 frames of 640x480
// from a moving, growing background and a moving, growing RGBA sprite, written as a PNG
// sequence, and the same composition with nothing written. Both sides are timed by their
// CPU time on one thread; FFmpeg runs its filters and coders with one thread each. A third
// benchmark checks that a build's peak memory does not grow with the number of frames.
#include "ffmpegpeer.h"
#include "formats/png.h"
#include "image/host.h"
#include "image/names.h"
#include "image/picture.h"
#include "image/stream.h"
#include "pictures.h"
#include "script/build.h"
#include "script/buildstate.h"
#include "script/options.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

using namespace orx;
namespace fs = std::filesystem;

namespace {

fs::path self() {
    return fs::read_symlink("/proc/self/exe").parent_path();
}

// The job's script for `frames` frames of W x H.
std::string script(int frames, int W, int H) {
    const std::string rep = std::to_string(frames - 1);
    const std::string size = std::to_string(W) + "," + std::to_string(H);
    return "bg.png\n/REP " + rep + "\n/LOC 0,0,0\n/LOC -50,0,100\n/SC " + size + ",0\n/SC " +
           std::to_string(W * 5 / 4) + "," + std::to_string(H * 5 / 4) +
           ",100\n/L\nsprite.png\n/REP " + rep +
           "\n/LOC -200,-150,0\n/LOC 200,150,100\n/SC 64,64,0\n/SC 256,256,100\n"
           "/OutputFormat PNG\n/OutputColor RGB\n/Resolution Manual " +
           size + "\n/OutputFilePath out\n/OutputFileName f\n";
}

const fs::path& workdir() {
    static fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("orx_wholebuild_" + std::to_string(::getpid()));
        fs::create_directories(d / "out");
        fs::create_directories(d / "ffout");
        static const fs::path* keep = new fs::path(d);
        std::atexit([] { fs::remove_all(*keep); });
        orxbench::writetestpng((d / "bg.png").string(), 640, 480, false);
        orxbench::writetestpng((d / "sprite.png").string(), 128, 128, true);
        std::ofstream(d / "job.scr") << script(100, 640, 480);
        std::ofstream(d / "ten.scr") << script(10, 160, 120);
        std::ofstream(d / "thousand.scr") << script(1000, 160, 120);
        return d;
    }();
    return dir;
}

std::string orxcommand(const std::string& scr) {
    return (self() / "orx").string() + " build " + (workdir() / scr).string() + " >/dev/null";
}

// The same job for FFmpeg, into PNG files or into nothing.
std::string ffmpegcommand(bool write) {
    const fs::path& d = workdir();
    const std::string one = "-threads 1 ";
    return orxbench::ffmpeg() + "-y " + one + "-loop 1 -i " + (d / "bg.png").string() + " " + one +
           "-loop 1 -i " + (d / "sprite.png").string() +
           " -filter_complex "
           "\"color=c=black:s=640x480:r=25[base];"
           "[0:v]scale=w='trunc(640+160*n/99)':h='trunc(480+120*n/99)':eval=frame[b];"
           "[1:v]scale=w='trunc(64+192*n/99)':h='trunc(64+192*n/99)':eval=frame[s];"
           "[base][b]overlay=x='(W-w)/2-50*n/99':y='(H-h)/2':eval=frame[t];"
           "[t][s]overlay=x='(W-w)/2-200+400*n/99':y='(H-h)/2-150+300*n/"
           "99':eval=frame,format=rgb24\" " +
           one + "-frames:v 100 " +
           (write ? (d / "ffout" / "f%05d.png").string() : std::string("-f null -")) +
           " 2>/dev/null";
}

double cputime() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

void ratio(benchmark::State& state, double ours, double theirs) {
    const auto n = static_cast<double>(state.iterations());
    state.counters["orx_s"] = ours / n;
    if (theirs > 0) {
        state.counters["ffmpeg_s"] = theirs / n;
        state.counters["time_vs_ffmpeg"] = ours / theirs;
    } else {
        state.SetLabel("ffmpeg not installed: orx alone");
    }
}

void wholebuild(benchmark::State& state) {
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        const orxbench::childcost a = orxbench::runchild(orxcommand("job.scr"));
        if (!a.ok) {
            state.SkipWithError("orx build failed");
            return;
        }
        ours += a.cpu;
        if (orxbench::haveffmpeg()) theirs += orxbench::runchild(ffmpegcommand(true)).cpu;
    }
    ratio(state, ours, theirs);
}

// The build in this process with a writer that takes the frame and does nothing.
void compositiononly(benchmark::State& state) {
    trecordinghost host;
    thostscope scope(host);
    buildhooks hooks = realbuildhooks();
    hooks.writepng = [](buildstate&, framecontext&, const std::string& name, picturerec&) {
        return name;
    };
    const std::string file = (workdir() / "job.scr").string();
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        buildstate bs;
        setdefaults(bs);
        ReadScriptFile(bs, file);
        setbasefolder(workdir().string() + "/");
        const double t0 = cputime();
        const buildsummary s = runbuild(bs, hooks);
        ours += cputime() - t0;
        if (s.result != buildresult::done || s.frameswritten != 100) {
            state.SkipWithError("orx build failed");
            return;
        }
        host.status.clear();
        if (orxbench::haveffmpeg()) theirs += orxbench::runchild(ffmpegcommand(false)).cpu;
    }
    ratio(state, ours, theirs);
}

// Peak resident memory of a build of 1000 frames against one of 10, as a ratio.
void peakmemory(benchmark::State& state) {
    long ten = 0, thousand = 0;
    for (auto _ : state) {
        const orxbench::childcost a = orxbench::runchild(orxcommand("ten.scr"));
        const orxbench::childcost b = orxbench::runchild(orxcommand("thousand.scr"));
        if (!a.ok || !b.ok) {
            state.SkipWithError("orx build failed");
            return;
        }
        ten = a.maxrsskb;
        thousand = b.maxrsskb;
    }
    state.counters["peak_kb_10_frames"] = static_cast<double>(ten);
    state.counters["peak_kb_1000_frames"] = static_cast<double>(thousand);
    state.counters["peak_1000_vs_10"] = static_cast<double>(thousand) / static_cast<double>(ten);
}

BENCHMARK(wholebuild)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(compositiononly)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(peakmemory)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
