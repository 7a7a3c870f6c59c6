// Pixel-format conversions in Mpixel/s, and the buffered streams against plain stdio on
// the same file in the same run.
#include "image/picture.h"
#include "image/stream.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

using namespace orx;

namespace {

constexpr int W = 1920, H = 1080;

// Fills whole rows by rowbytes instead of by pixel, so one loop serves every pixel type. The fixed
// seed gives the same bytes in each run, which keeps runs comparable.
void fillnoise(picturerec& p) {
    std::mt19937 rng(7);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.rowbytes; ++x) p.rows[y][x] = static_cast<uint8_t>(rng());
}

// The conversion replaces the picture it is given, so each iteration works on a new copy of src.
// The source type comes in as the benchmark's argument, the conversion as a template argument.
template <void (*convert)(picturerec&)> void conversion(benchmark::State& state) {
    const auto from = static_cast<uint8_t>(state.range(0));
    picturerec src;
    allocpicture(src, W, H, from);
    fillnoise(src);
    for (auto _ : state) {
        // Copying here and freeing below happen with the clock stopped, so only convert is
        // measured.
        state.PauseTiming();
        picturerec p;
        copypicture(p, src);
        state.ResumeTiming();
        convert(p);
        benchmark::DoNotOptimize(p.rows);
        state.PauseTiming();
        freepicture(p);
        state.ResumeTiming();
    }
    // kIsRate divides by the elapsed time, so the value passed is the total of Mpixels over all
    // iterations.
    state.counters["Mpixel/s"] =
        benchmark::Counter(double(W) * H * state.iterations() / 1e6, benchmark::Counter::kIsRate);
    freepicture(src);
}

BENCHMARK(conversion<totruecolor>)->Name("totruecolor/RGBA")->Arg(RGBA);
BENCHMARK(conversion<totruecolor>)->Name("totruecolor/HI16")->Arg(HI16);
BENCHMARK(conversion<totruecolor>)->Name("totruecolor/CMAP")->Arg(CMAP);
BENCHMARK(conversion<toalpha>)->Name("toalpha/RGB")->Arg(RGB);
BENCHMARK(conversion<tohicolor16>)->Name("tohicolor16/RGB")->Arg(RGB);
BENCHMARK(conversion<tograyscale>)->Name("tograyscale/RGB")->Arg(RGB);

// Binds the target type at compile time, since conversion accepts only functions that take the
// picture alone.
template <uint8_t T> void totype(picturerec& p) {
    topicturetype(p, T);
}
BENCHMARK(conversion<totype<GRAY>>)->Name("topicturetype GRAY/RGB")->Arg(RGB);
BENCHMARK(conversion<totype<BW>>)->Name("topicturetype BW/RGBA")->Arg(RGBA);
BENCHMARK(conversion<totype<RGBA>>)->Name("topicturetype RGBA/RGB")->Arg(RGB);
BENCHMARK(conversion<totype<RGBA16>>)->Name("topicturetype RGBA16/RGBA")->Arg(RGBA);
BENCHMARK(conversion<totype<GRAY16>>)->Name("topicturetype GRAY16/RGB16")->Arg(RGB16);

// The static's initialiser runs once, on the first call: it writes 32 MiB of seeded noise and
// keeps the path. Later calls only return that path, so calling this inside a timed loop costs
// next to nothing.
const std::string& testfile() {
    static std::string path = [] {
        std::string p = (std::filesystem::temp_directory_path() / "orx_stream_bench.bin").string();
        std::vector<char> data(32 << 20);
        std::mt19937 rng(1);
        for (auto& c : data) c = static_cast<char>(rng());
        FILE* f = std::fopen(p.c_str(), "wb");
        std::fwrite(data.data(), 1, data.size(), f);
        std::fclose(f);
        return p;
    }();
    return path;
}

// Readers pull a few bytes at a time; the chunk size is the argument.
void streamread(benchmark::State& state) {
    testfile(); // made before the clock runs
    const int chunk = static_cast<int>(state.range(0));
    std::vector<char> buf(static_cast<size_t>(chunk));
    int64_t total = 0;
    for (auto _ : state) {
        // Opened anew in each iteration to start from the first byte, so opening is timed too. The
        // loop ends at the first short read; chunks of 4 and 4096 both divide 32 MiB, so no tail
        // goes uncounted.
        tinputfilestream f(testfile());
        while (f.read(buf.data(), chunk) == chunk) total += chunk;
    }
    state.SetBytesProcessed(total);
}

void stdioread(benchmark::State& state) {
    testfile(); // made before the clock runs
    const int chunk = static_cast<int>(state.range(0));
    std::vector<char> buf(static_cast<size_t>(chunk));
    int64_t total = 0;
    for (auto _ : state) {
        // Opening and closing stay inside the iteration, to match what streamread measures.
        FILE* f = std::fopen(testfile().c_str(), "rb");
        while (std::fread(buf.data(), 1, static_cast<size_t>(chunk), f) ==
               static_cast<size_t>(chunk))
            total += chunk;
        std::fclose(f);
    }
    state.SetBytesProcessed(total);
}

void streamwrite(benchmark::State& state) {
    testfile(); // made before the clock runs
    const int chunk = static_cast<int>(state.range(0));
    std::vector<char> buf(static_cast<size_t>(chunk), 'x');
    // Only the path is taken from testfile here; stdiowrite builds the same name, so both write to
    // the same place.
    const std::string out = testfile() + ".out";
    int64_t total = 0;
    for (auto _ : state) {
        toutputfilestream f(out);
        // 16 MiB takes 4194304 writes of 4 bytes or 4096 writes of 4096. The fixed amount added to
        // total is exact only while the chunk divides 16 MiB.
        for (int64_t n = 0; n < (16 << 20); n += chunk) f.write(buf.data(), chunk);
        // Closing is timed, as fclose is in stdiowrite, so both sides pay for finishing the file.
        f.close();
        total += 16 << 20;
    }
    state.SetBytesProcessed(total);
}

void stdiowrite(benchmark::State& state) {
    testfile(); // made before the clock runs
    const int chunk = static_cast<int>(state.range(0));
    std::vector<char> buf(static_cast<size_t>(chunk), 'x');
    const std::string out = testfile() + ".out";
    int64_t total = 0;
    for (auto _ : state) {
        FILE* f = std::fopen(out.c_str(), "wb");
        for (int64_t n = 0; n < (16 << 20); n += chunk)
            std::fwrite(buf.data(), 1, static_cast<size_t>(chunk), f);
        std::fclose(f);
        total += 16 << 20;
    }
    state.SetBytesProcessed(total);
}

// Both readers over the same file in one iteration; the counter is stream speed / stdio speed.
void readratio(benchmark::State& state) {
    testfile();
    const int chunk = static_cast<int>(state.range(0));
    std::vector<char> buf(static_cast<size_t>(chunk));
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        {
            // The inner scope destroys the stream before t1 is taken, so its clean-up counts
            // towards our time just as fclose counts towards stdio's.
            tinputfilestream f(testfile());
            while (f.read(buf.data(), chunk) == chunk) benchmark::DoNotOptimize(buf.data());
        }
        auto t1 = std::chrono::steady_clock::now();
        FILE* f = std::fopen(testfile().c_str(), "rb");
        while (std::fread(buf.data(), 1, static_cast<size_t>(chunk), f) ==
               static_cast<size_t>(chunk))
            benchmark::DoNotOptimize(buf.data());
        std::fclose(f);
        auto t2 = std::chrono::steady_clock::now();
        ours += std::chrono::duration<double>(t1 - t0).count();
        theirs += std::chrono::duration<double>(t2 - t1).count();
    }
    // A ratio of summed times: 0.5 s for the stream against 1 s for stdio gives 2, so above 1 the
    // stream is faster.
    state.counters["speed_vs_stdio"] = theirs / ours;
}

BENCHMARK(readratio)->Arg(4)->Arg(4096);
BENCHMARK(streamread)->Arg(4)->Arg(4096);
BENCHMARK(stdioread)->Arg(4)->Arg(4096);
BENCHMARK(streamwrite)->Arg(4)->Arg(4096);
BENCHMARK(stdiowrite)->Arg(4)->Arg(4096);

} // namespace
