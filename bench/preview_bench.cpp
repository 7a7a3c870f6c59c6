// What the preview pane costs a build: the same 60-frame build of 640x480 PNG frames with
// a host that hands every frame to a pane and with one that drops them, and the pane's own
// work on one frame. The pane's side runs as the window runs it: the build's thread samples
// each frame down to the pane's size, replacing one that still waits, and another thread
// takes the newest as the window thread would, painting it for a few milliseconds.
#include "formats/png.h"
#include "image/host.h"
#include "image/names.h"
#include "image/picture.h"
#include "image/stream.h"
#include "pictures.h"
#include "script/build.h"
#include "script/buildstate.h"
#include "script/options.h"
#include "timing.h"

// The bench targets link the core only; the pane's sampling is free of Qt, and compiled in.
#include "../src/ui/framesample.cpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

using namespace orx;
namespace fs = std::filesystem;

namespace {

const fs::path& workdir() {
    static fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("orx_preview_" + std::to_string(::getpid()));
        fs::create_directories(d / "out");
        static const fs::path* keep = new fs::path(d);
        std::atexit([] { fs::remove_all(*keep); });
        orxbench::writetestpng((d / "bg.png").string(), 640, 480, false);
        orxbench::writetestpng((d / "sprite.png").string(), 128, 128, true);
        std::ofstream(d / "job.scr")
            << "bg.png\n/REP 59\n/L\nsprite.png\n/REP 59\n/LOC -200,-150,0\n/LOC 200,150,59\n"
               "/OutputFormat PNG\n/OutputColor RGB\n/Resolution Manual 640,480\n"
               "/OutputFilePath out\n/OutputFileName f\n";
        return d;
    }();
    return dir;
}

// A host that drops the frames: the pane closed.
class tclosedhost : public trecordinghost {};

// A host that hands frames to a pane of 320x240, as the window's host does.
class topenhost : public trecordinghost {
  public:
    topenhost() : window([this] { run(); }) {}
    ~topenhost() override {
        {
            std::lock_guard<std::mutex> hold(lock);
            ending = true;
        }
        wake.notify_all();
        window.join();
        freepicture(offered);
    }

    void framebuilt(const picturerec& frame, int32_t, int32_t, int32_t) override {
        picturerec copy;
        sampleframe(frame, 320, 240, copy);
        {
            std::lock_guard<std::mutex> hold(lock);
            if (!isempty(offered)) ++dropped; // replaced before the window took it
            freepicture(offered);
            movepicture(offered, copy);
        }
        wake.notify_all();
    }

    std::atomic<int> shown{0}, dropped{0};

  private:
    // The window thread: takes the frame, paints it for a while, and is ready for the next.
    void run() {
        std::unique_lock<std::mutex> hold(lock);
        for (;;) {
            wake.wait(hold, [this] { return ending || !isempty(offered); });
            if (ending) return;
            picturerec taken;
            movepicture(taken, offered);
            hold.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(4));
            freepicture(taken);
            ++shown;
            hold.lock();
        }
    }

    std::mutex lock;
    std::condition_variable wake;
    picturerec offered;
    bool ending = false;
    std::thread window;
};

void build(thost& host) {
    thostscope scope(host);
    buildstate bs;
    ReadScriptFile(bs, (workdir() / "job.scr").string());
    setbasefolder(workdir().string() + "/");
    const buildsummary s = runbuild(bs);
    if (s.result != buildresult::done || s.frameswritten != 60) std::abort();
}

void BM_BuildPaneClosedVsOpen(benchmark::State& state) {
    for (auto _ : state) {
        int shown = 0, dropped = 0;
        const double closed = orxbench::bestseconds(
            [] {
                tclosedhost h;
                build(h);
            },
            5);
        const double open = orxbench::bestseconds(
            [&] {
                topenhost h;
                build(h);
                shown = h.shown;
                dropped = h.dropped;
            },
            5);
        state.counters["closed_ms"] = closed * 1000;
        state.counters["open_ms"] = open * 1000;
        state.counters["open/closed"] = open / closed;
        state.counters["shown"] = shown;
        state.counters["dropped"] = dropped;
    }
}
BENCHMARK(BM_BuildPaneClosedVsOpen)->Iterations(1)->Unit(benchmark::kMillisecond);

// The build thread's part of showing one frame: 640x480 RGB to the pane's 320x240.
void BM_SampleFrame(benchmark::State& state) {
    picturerec p;
    allocpicture(p, 640, 480, RGB);
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640 * 3; ++x) p.rows[y][x] = static_cast<uint8_t>(x ^ y);
    picturerec out;
    for (auto _ : state) {
        sampleframe(p, 320, 240, out);
        benchmark::DoNotOptimize(out.rows);
    }
    freepicture(out);
    freepicture(p);
}
BENCHMARK(BM_SampleFrame)->Unit(benchmark::kMicrosecond);

} // namespace
