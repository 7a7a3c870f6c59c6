// Whole builds on several cores: 100 frames of 640x480 from a sequence of 100 different
// background pictures (PNG files with every row Paeth-filtered, as image tools write them)
// and a moving, growing RGBA sprite, written as PNG files and as one colour-mapped FLIC.
// The orx binary builds each job with -j 1 and -j 8, and FFmpeg builds the PNG job with its
// own threading, all pinned to the same cores in the same run. Wall time is what counts
// here; each figure is the best of a few runs, since other work on a shared machine only
// ever adds time. Peak memory is the largest resident size of the child.
//
//   build/parallel_bench [--runs N] [--cpus 0,1,2,...] [--keep]
// --keep leaves the job's folder (its scripts build with orx build as they are) for profiling.
// While the orx binary has no -j, the builds with workers run in a child of this benchmark
// that calls the build driver with that many jobs (`--child SCRIPT JOBS`), and the single-
// core builds are timed both ways.
#include "ffmpegpeer.h"
#include "image/host.h"
#include "image/names.h"
#include "script/build.h"
#include "script/buildstate.h"
#include "script/options.h"

#include <libdeflate.h>
#include <png.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace orx;
using orxbench::childcost;
using orxbench::haveffmpeg;
using orxbench::runchild;
namespace fs = std::filesystem;

namespace {

constexpr int width = 640, height = 480, frames = 100;

// Red first, packed rows; every row Paeth-filtered at libpng's default compression.
void writepaethpng(const fs::path& path, const std::vector<uint8_t>& pixels, int w, int h,
                   int channels) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::perror(path.c_str());
        std::exit(2);
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), 8,
                 channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_PAETH);
    png_write_info(png, info);
    for (int y = 0; y < h; ++y)
        png_write_row(png, &pixels[size_t(y) * size_t(w) * size_t(channels)]);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

// Background k: photograph-like (gradients, edges, noise), drifting from picture to picture.
std::vector<uint8_t> backgroundpixels(int k) {
    std::vector<uint8_t> pixels(size_t(width) * height * 3);
    std::mt19937 rng(unsigned(1000 + k));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &pixels[(size_t(y) * width + x) * 3];
            const int sx = x + 3 * k, sy = y + k;
            const int edge = (sx / 80 + sy / 60) % 2 * 40;
            p[0] =
                uint8_t(std::clamp(sx % width * 200 / width + edge + int(rng() % 13) - 6, 0, 255));
            p[1] = uint8_t(
                std::clamp(sy % height * 200 / height + edge + int(rng() % 13) - 6, 0, 255));
            p[2] = uint8_t(std::clamp((sx + sy) / 8 % 256 + int(rng() % 13) - 6, 0, 255));
        }
    return pixels;
}

void writebackground(const fs::path& path, int k) {
    writepaethpng(path, backgroundpixels(k), width, height, 3);
}

// What the machine gives a job that shares nothing between cores: one copy per core of
// libdeflate at level 6 over a background's bytes (the PNG job's main cost), started
// together. A core that slows down when its neighbours work (shared caches, memory, a
// host's sibling threads) shows here, in a job no orx code touches. Returns the copies'
// throughput over that of one copy alone, the most any build can scale on these cores.
double machineceiling(const std::vector<int>& cpus, double& alone) {
    const std::vector<uint8_t> input = backgroundpixels(7);
    auto run = [&](int cpu) -> double {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(cpu, &set);
        sched_setaffinity(0, sizeof set, &set);
        libdeflate_compressor* c = libdeflate_alloc_compressor(6);
        std::vector<uint8_t> out(libdeflate_zlib_compress_bound(c, input.size()));
        timespec t0, t1;
        clock_gettime(CLOCK_MONOTONIC, &t0);
        size_t total = 0;
        for (int r = 0; r < 25; ++r)
            total +=
                libdeflate_zlib_compress(c, input.data(), input.size(), out.data(), out.size());
        clock_gettime(CLOCK_MONOTONIC, &t1);
        libdeflate_free_compressor(c);
        return total == 0 ? 0
                          : double(t1.tv_sec - t0.tv_sec) + double(t1.tv_nsec - t0.tv_nsec) * 1e-9;
    };
    // Each copy in a child of its own, reporting its time through a pipe.
    auto together = [&](const std::vector<int>& cores) {
        std::vector<std::pair<pid_t, int>> children;
        for (int cpu : cores) {
            int fd[2];
            if (pipe(fd) != 0) continue;
            const pid_t pid = fork();
            if (pid == 0) {
                close(fd[0]);
                const double t = run(cpu);
                (void)!write(fd[1], &t, sizeof t);
                _exit(0);
            }
            close(fd[1]);
            if (pid < 0) {
                close(fd[0]);
                continue;
            }
            children.push_back({pid, fd[0]});
        }
        std::vector<double> times;
        for (auto [pid, fd] : children) {
            double t = 0;
            if (read(fd, &t, sizeof t) == sizeof t && t > 0) times.push_back(t);
            close(fd);
            waitpid(pid, nullptr, 0);
        }
        return times;
    };
    alone = 1e30;
    double best = 0;
    for (int r = 0; r < 2; ++r) {
        for (double t : together({cpus.front()})) alone = std::min(alone, t);
        double rate = 0;
        for (double t : together(cpus)) rate += 1 / t;
        best = std::max(best, rate);
    }
    return best * alone;
}

// A round sprite with a soft edge, so its alpha takes every value on the way out.
void writesprite(const fs::path& path) {
    constexpr int s = 128;
    std::vector<uint8_t> pixels(size_t(s) * s * 4);
    for (int y = 0; y < s; ++y)
        for (int x = 0; x < s; ++x) {
            uint8_t* p = &pixels[(size_t(y) * s + x) * 4];
            const double r = std::hypot(x - s / 2.0 + 0.5, y - s / 2.0 + 0.5);
            p[0] = uint8_t(x * 2);
            p[1] = uint8_t(255 - y * 2);
            p[2] = uint8_t((x ^ y) * 2);
            p[3] = uint8_t(std::clamp((s / 2.0 - r) * 16.0, 0.0, 255.0));
        }
    writepaethpng(path, pixels, s, s, 4);
}

// The job's script: the background sequence and the sprite over it.
std::string script(const std::string& format, const std::string& colour, const std::string& out) {
    return "BG*.PNG\n/L\nSPRITE.PNG\n/REP " + std::to_string(frames - 1) +
           "\n/LOC -200,-150,0\n/LOC 200,150,100\n/SC 64,64,0\n/SC 256,256,100\n"
           "/OutputFormat " +
           format + "\n/OutputColor " + colour + "\n/Resolution Manual " + std::to_string(width) +
           "," + std::to_string(height) + "\n/OutputFilePath " + out + "\n/OutputFileName F\n";
}

std::string shellword(const fs::path& p) {
    return "'" + p.string() + "'";
}

std::string orxbinary() {
    return (fs::read_symlink("/proc/self/exe").parent_path() / "orx").string();
}

bool orxhasjobs() {
    std::FILE* p = popen((orxbinary() + " --help 2>/dev/null").c_str(), "r");
    if (!p) return false;
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    pclose(p);
    return text.find("-j N") != std::string::npos;
}

// The build of one script in this process with the given jobs, as orx build runs it; the
// exit status says whether every frame was written.
int childbuild(const std::string& script, int jobs) {
    trecordinghost host;
    thostscope scope(host);
    buildstate bs;
    setdefaults(bs);
    ReadScriptFile(bs, script);
    setbasefolder(fs::path(script).parent_path().string() + "/");
    buildoptions options;
    options.jobs = jobs;
    const buildsummary s = runbuild(bs, realbuildhooks(), options);
    return s.result == buildresult::done && s.frameswritten == frames ? 0 : 1;
}

std::string childcommand(const fs::path& dir, const std::string& scr, int jobs) {
    return shellword(fs::read_symlink("/proc/self/exe")) + " --child " + shellword(dir / scr) +
           " " + std::to_string(jobs) + " >/dev/null 2>&1";
}

// jobs 0: the orx at hand, without a -j flag.
std::string orxcommand(const fs::path& dir, const std::string& scr, int jobs) {
    return shellword(orxbinary()) + " build " +
           (jobs > 0 ? "-j " + std::to_string(jobs) + " " : "") + shellword(dir / scr) +
           " >/dev/null 2>&1";
}

// FFmpeg on the given number of cores: one thread everywhere for one core, else its own
// threading (-threads 0 lets every decoder and encoder pick its count) with the filter graph
// on as many threads as there are cores.
std::string ffmpegcommand(const fs::path& dir, size_t cores) {
    const std::string t = cores == 1 ? "-threads 1 " : "-threads 0 ";
    const std::string ft = cores == 1 ? "-filter_threads 1 -filter_complex_threads 1 "
                                      : "-filter_complex_threads " + std::to_string(cores) + " ";
    return "ffmpeg -hide_banner -nostdin -v error -y " + ft + t + "-framerate 25 -i " +
           shellword(dir / "bg%03d.png") + " " + t + "-loop 1 -i " + shellword(dir / "sprite.png") +
           " -filter_complex \"[1:v]scale=w='trunc(64+192*n/99)':h='trunc(64+192*n/99)'"
           ":eval=frame[s];[0:v][s]overlay=x='(W-w)/2-200+400*n/99':y='(H-h)/2-150+300*n/99'"
           ":eval=frame,format=rgb24\" " +
           t + "-frames:v " + std::to_string(frames) + " " +
           shellword(dir / "ffout" / "f%05d.png") + " 2>/dev/null";
}

struct best {
    double wall = 1e30, cpu = 0;
    long maxrsskb = 0;
    bool ok = true;
    void add(const childcost& c) {
        ok = ok && c.ok;
        if (c.wall < wall) {
            wall = c.wall;
            cpu = c.cpu;
        }
        maxrsskb = std::max(maxrsskb, c.maxrsskb);
    }
};

std::vector<int> allowedcpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
    for (int k = 0; k < CPU_SETSIZE; ++k)
        if (CPU_ISSET(k, &set)) cpus.push_back(k);
    return cpus;
}

std::string cpulist(const std::vector<int>& cpus) {
    std::string s;
    for (int k : cpus) s += (s.empty() ? "" : ",") + std::to_string(k);
    return s;
}

bool sameoutput(const fs::path& a, const fs::path& b) {
    std::vector<fs::path> fa, fb;
    for (const auto& e : fs::directory_iterator(a)) fa.push_back(e.path().filename());
    for (const auto& e : fs::directory_iterator(b)) fb.push_back(e.path().filename());
    std::sort(fa.begin(), fa.end());
    std::sort(fb.begin(), fb.end());
    if (fa != fb || fa.empty()) return false;
    for (const auto& n : fa) {
        std::ifstream x(a / n, std::ios::binary), y(b / n, std::ios::binary);
        std::stringstream sx, sy;
        sx << x.rdbuf();
        sy << y.rdbuf();
        if (sx.str() != sy.str()) return false;
    }
    return true;
}

void print(const char* what, const best& b) {
    std::printf("  %-34s %7.3f s wall %7.3f s cpu %8ld KB peak%s\n", what, b.wall, b.cpu,
                b.maxrsskb, b.ok ? "" : "  (FAILED)");
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--child") == 0)
        return childbuild(argv[2], std::atoi(argv[3]));
    int runs = 3;
    std::vector<int> cpus = allowedcpus();
    bool keep = false;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--keep") == 0) keep = true;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--cpus") == 0) {
            cpus.clear();
            std::stringstream s(argv[i + 1]);
            for (std::string k; std::getline(s, k, ',');) cpus.push_back(std::atoi(k.c_str()));
        }
    }
    const size_t pinned = std::min<size_t>(8, cpus.size());
    const std::vector<int> eight(cpus.begin(), cpus.begin() + long(pinned));
    const std::vector<int> one(cpus.begin(), cpus.begin() + 1);
    // Where the machine has them, fifteen cores as well.
    const bool fifteen = cpus.size() >= 15;
    const std::vector<int> all(cpus.begin(), cpus.begin() + long(fifteen ? 15 : 0));

    const fs::path dir = fs::temp_directory_path() / ("orx_parallel_" + std::to_string(getpid()));
    for (const char* sub : {"png1", "png8", "png15", "flc1", "flc8", "flc15", "ffout"})
        fs::create_directories(dir / sub);
    std::printf("Making %d backgrounds of %dx%d in %s\n", frames, width, height, dir.c_str());
    for (int k = 0; k < frames; ++k) {
        char name[32];
        std::snprintf(name, sizeof name, "bg%03d.png", k);
        writebackground(dir / name, k);
    }
    writesprite(dir / "sprite.png");
    std::ofstream(dir / "png1.scr") << script("PNG", "RGB", "png1");
    std::ofstream(dir / "png8.scr") << script("PNG", "RGB", "png8");
    std::ofstream(dir / "flc1.scr") << script("FLIC", "CMap", "flc1");
    std::ofstream(dir / "flc8.scr") << script("FLIC", "CMap", "flc8");
    std::ofstream(dir / "png15.scr") << script("PNG", "RGB", "png15");
    std::ofstream(dir / "flc15.scr") << script("FLIC", "CMap", "flc15");

    double alone = 0;
    const double ceiling8 = machineceiling(eight, alone);
    const double ceiling15 = fifteen ? machineceiling(all, alone) : 0;

    const bool jobs = orxhasjobs();
    const bool ff = haveffmpeg();
    std::printf("orx: %s%s\n", orxbinary().c_str(),
                jobs ? "" : "  (orx has no -j: builds with jobs run in a child of this benchmark)");
    std::printf("cores: one is %s, eight are %s%s; best of %d runs\n", cpulist(one).c_str(),
                cpulist(eight).c_str(), pinned < 8 ? " (fewer than 8 to be had)" : "", runs);
    auto command = [&](const std::string& scr, int n) {
        return jobs ? orxcommand(dir, scr, n) : childcommand(dir, scr, n);
    };

    best png1, png8, png15, flc1, flc8, flc15, ff1, ff8, plainpng, plainflc;
    for (int r = 0; r < runs; ++r) {
        // Alternated, so a spell of load on the machine falls on every figure alike.
        png1.add(runchild(command("png1.scr", 1), one));
        png8.add(runchild(command("png8.scr", 8), eight));
        flc1.add(runchild(command("flc1.scr", 1), one));
        flc8.add(runchild(command("flc8.scr", 8), eight));
        if (fifteen) {
            png15.add(runchild(command("png15.scr", 15), all));
            flc15.add(runchild(command("flc15.scr", 15), all));
        }
        if (!jobs) {
            plainpng.add(runchild(orxcommand(dir, "png1.scr", 0), one));
            plainflc.add(runchild(orxcommand(dir, "flc1.scr", 0), one));
        }
        if (ff) {
            ff1.add(runchild(ffmpegcommand(dir, 1), one));
            ff8.add(runchild(ffmpegcommand(dir, eight.size()), eight));
        }
    }

    const char* j1 = jobs ? "orx -j 1, one core" : "driver, 1 job, one core";
    const char* j8 = jobs ? "orx -j 8, eight cores" : "driver, 8 jobs, eight cores";
    const char* j15 = jobs ? "orx -j 15, fifteen cores" : "driver, 15 jobs, fifteen cores";
    std::printf("\nPNG job (%d PNG files):\n", frames);
    if (!jobs) print("orx build, one core", plainpng);
    print(j1, png1);
    print(j8, png8);
    if (fifteen) print(j15, png15);
    if (ff) {
        print("ffmpeg one thread, one core", ff1);
        print("ffmpeg -threads 0, eight cores", ff8);
    }
    std::printf("Colour-mapped FLIC job:\n");
    if (!jobs) print("orx build, one core", plainflc);
    print(j1, flc1);
    print(j8, flc8);
    if (fifteen) print(j15, flc15);

    std::printf("Machine: one-core deflate (level 6, %.3f s alone), a copy on every core at once\n",
                alone);
    std::printf("  throughput of %zu copies over one alone   %6.2f  (the most -j %zu can give)\n",
                eight.size(), ceiling8, eight.size());
    if (fifteen)
        std::printf("  throughput of 15 copies over one alone  %6.2f  (the most -j 15 can give)\n",
                    ceiling15);

    std::printf("\nRatios:\n");
    // A ratio of two figures, or n/a where either build failed.
    auto ratio = [](const char* what, const best& a, const best& b, double x, double y,
                    const char* goal) {
        if (a.ok && b.ok)
            std::printf("  %-38s %6.2f%s%s\n", what, x / y, *goal ? "  " : "", goal);
        else
            std::printf("  %-38s    n/a  (a build failed)\n", what);
    };
    ratio("PNG  j1 / j8 time", png1, png8, png1.wall, png8.wall, "(goal >= 6.4)");
    ratio("FLIC j1 / j8 time", flc1, flc8, flc1.wall, flc8.wall, "(goal >= 6.4)");
    if (fifteen) {
        ratio("PNG  j1 / j15 time", png1, png15, png1.wall, png15.wall, "(goal >= 11)");
        ratio("FLIC j1 / j15 time", flc1, flc15, flc1.wall, flc15.wall, "(goal >= 11)");
    }
    ratio("PNG  j8 / j1 peak memory", png8, png1, double(png8.maxrsskb), double(png1.maxrsskb),
          "(goal <= 4)");
    ratio("FLIC j8 / j1 peak memory", flc8, flc1, double(flc8.maxrsskb), double(flc1.maxrsskb),
          "(goal <= 4)");
    if (ff) ratio("PNG  j8 / ffmpeg eight", png8, ff8, png8.wall, ff8.wall, "(goal <= 0.2)");
    std::printf("  outputs of j1, j8 (and j15) %s\n",
                sameoutput(dir / "png1", dir / "png8") && sameoutput(dir / "flc1", dir / "flc8") &&
                        (!fifteen || (sameoutput(dir / "png1", dir / "png15") &&
                                      sameoutput(dir / "flc1", dir / "flc15")))
                    ? "identical"
                    : "DIFFER");
    if (ff) {
        const best& single = jobs ? png1 : plainpng;
        ratio("PNG  orx one core / ffmpeg one thread", single, ff1, single.wall, ff1.wall, "");
        ratio("PNG  orx one core / ffmpeg eight", single, ff8, single.wall, ff8.wall, "");
        ratio("ffmpeg one / eight", ff1, ff8, ff1.wall, ff8.wall, "");
    } else {
        std::printf("  ffmpeg not installed: orx alone\n");
    }
    if (keep)
        std::printf("job folder kept: %s\n", dir.c_str());
    else
        fs::remove_all(dir);
    const bool ok = png1.ok && flc1.ok && png8.ok && flc8.ok &&
                    (!fifteen || (png15.ok && flc15.ok)) && (jobs || (plainpng.ok && plainflc.ok));
    return ok ? 0 : 1;
}
