// A whole build against FFmpeg doing the same job in the same run: 100 frames of 640x480
// from two moving, scaling layers written as a PNG sequence. Both run as programs, so the
// comparison includes start-up, reading, composing and PNG encoding on each side.
#include "formats/png.h"
#include "image/picture.h"
#include "image/stream.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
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

void writepicture(const fs::path& path, int w, int h, bool alpha) {
    picturerec p;
    allocpicture(p, w, h, alpha ? RGBA : RGB);
    int bpp = p.bytesperpixel;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* q = p.rows[y] + bpp * x;
            q[0] = static_cast<uint8_t>(x * 255 / w);
            q[1] = static_cast<uint8_t>(y * 255 / h);
            q[2] = static_cast<uint8_t>((x ^ y) & 0xFF);
            if (alpha) q[3] = std::hypot(x - w / 2.0, y - h / 2.0) < w / 2.0 ? 255 : 0;
        }
    toutputfilestream f(path.string());
    writepng(f, path.string(), p);
    f.close();
    freepicture(p);
}

const fs::path& workdir() {
    static fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("orx_wholebuild_" + std::to_string(::getpid()));
        fs::create_directories(d / "out");
        fs::create_directories(d / "ffout");
        static const fs::path* keep = new fs::path(d);
        std::atexit([] { fs::remove_all(*keep); });
        writepicture(d / "bg.png", 640, 480, false);
        writepicture(d / "sprite.png", 128, 128, true);
        std::ofstream(d / "job.scr") << "bg.png\n/REP 99\n/LOC 0,0,0\n/LOC -50,0,100\n"
                                        "/SC 640,480,0\n/SC 800,600,100\n/L\n"
                                        "sprite.png\n/REP 99\n/LOC -200,-150,0\n/LOC 200,150,100\n"
                                        "/SC 64,64,0\n/SC 256,256,100\n"
                                        "/OutputFormat PNG\n/OutputColor RGB\n"
                                        "/Resolution Manual 640,480\n/OutputFilePath out\n"
                                        "/OutputFileName f\n";
        return d;
    }();
    return dir;
}

double timed(const std::string& command) {
    auto t0 = std::chrono::steady_clock::now();
    int rc = std::system(command.c_str());
    auto t1 = std::chrono::steady_clock::now();
    return rc == 0 ? std::chrono::duration<double>(t1 - t0).count() : -1;
}

std::string orxcommand() {
    return (self() / "orx").string() + " build " + (workdir() / "job.scr").string() + " >/dev/null";
}

std::string ffmpegcommand() {
    const fs::path& d = workdir();
    return "ffmpeg -v error -y -f lavfi -i color=c=black:s=640x480:r=25 -loop 1 -i " +
           (d / "bg.png").string() + " -loop 1 -i " + (d / "sprite.png").string() +
           " -filter_complex "
           "\"[1:v]scale=w='trunc(640+160*n/99)':h='trunc(480+120*n/99)':eval=frame[b];"
           "[2:v]scale=w='trunc(64+192*n/99)':h='trunc(64+192*n/99)':eval=frame[s];"
           "[0:v][b]overlay=x='(W-w)/2-50*n/99':y='(H-h)/2':eval=frame[t];"
           "[t][s]overlay=x='(W-w)/2-200+400*n/99':y='(H-h)/2-150+300*n/"
           "99':eval=frame,format=rgb24\" "
           "-frames:v 100 " +
           (d / "ffout" / "f%05d.png").string();
}

void wholebuild(benchmark::State& state) {
    bool haveffmpeg = std::system("ffmpeg -version >/dev/null 2>&1") == 0;
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        double a = timed(orxcommand());
        if (a < 0) {
            state.SkipWithError("orx build failed");
            return;
        }
        ours += a;
        if (haveffmpeg) theirs += timed(ffmpegcommand());
    }
    state.counters["orx_s"] = ours / state.iterations();
    if (haveffmpeg) {
        state.counters["ffmpeg_s"] = theirs / state.iterations();
        state.counters["orx_speed_vs_ffmpeg"] = theirs / ours;
    } else {
        state.SetLabel("ffmpeg not installed: orx alone");
    }
}

BENCHMARK(wholebuild)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
