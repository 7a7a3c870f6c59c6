// PNG and JPEG coding of a 1920 x 1080 truecolour picture, ours against the reference
// libraries on the same picture in the same run: libpng's simplified API for PNG, plain
// libjpeg calls on memory buffers for JPEG. Each benchmark reports its own time; the
// "ratio" counter of ours is our time over theirs, measured once at start-up.
// Also the files everyday tools write: 640 x 480 RGB and RGBA written by libpng with the
// Paeth filter on every row, decoded by us and by libpng, and the Paeth unfilter alone
// against the plain byte-by-byte loop.
#include "formats/jpeg.h"
#include "formats/png.h"
#include "image/host.h"
#include "timing.h"

#include <benchmark/benchmark.h>
#include <png.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include <jpeglib.h>

using namespace orx;

namespace {

// Builds one synthetic frame and holds it twice, as a picturerec for our coders and as packed
// red-first bytes for the libraries, so both sides encode identical pixels. Encoding and decoding
// of PNG and JPEG each have a pair of functions, ours and theirs. The benchmark functions time one
// side in the state loop; those for our side then call ratio, which times the pair again through
// bestseconds. report turns the outcome into counters, with 1 as the ratio of the reference side.
constexpr int width = 1920, height = 1080;

struct fixture {
    picturerec pic;           // blue, green, red
    std::vector<uint8_t> rgb; // the same pixels red first, packed rows
    std::vector<uint8_t> ourpng, theirpng, ourjpeg, theirjpeg;

    fixture() {
        allocpicture(pic, width, height, RGB);
        rgb.resize(size_t(width) * height * 3);
        // A fixed seed gives the same noise, and so the same picture, in each run.
        std::mt19937 rng(7);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                // The remainder 0 to 8 less 4 gives noise from -4 to 4, one value shared by the
                // pixel's three channels. The clamps matter at the edges: at x = 1919 the red ramp
                // gives 254, and 254 + 4 = 258 would wrap to 2 in a byte.
                int noise = int(rng() % 9) - 4;
                uint8_t r = uint8_t(std::clamp(x * 255 / width + noise, 0, 255));
                uint8_t g = uint8_t(std::clamp(y * 255 / height + noise, 0, 255));
                uint8_t b = uint8_t(std::clamp((x + y) * 255 / (width + height) + noise, 0, 255));
                uint8_t* d = pic.rows[y] + 3 * x;
                d[0] = b;
                d[1] = g;
                d[2] = r;
                // Rows are packed without padding, so pixel (5, 2) starts at (2 * 1920 + 5) * 3 =
                // 11535.
                uint8_t* s = &rgb[(size_t(y) * width + x) * 3];
                s[0] = r;
                s[1] = g;
                s[2] = b;
            }
    }
};

// The fixture is built on the first call and the same one is returned from then on.
fixture& data() {
    static fixture f;
    return f;
}

std::vector<uint8_t> ourpngencode() {
    toutputmemory out;
    writepng(out, "BENCH.PNG", data().pic);
    return out.bytes();
}

std::vector<uint8_t> theirpngencode() {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    // With a null buffer libpng writes nothing and only reports the size needed, which the second
    // call then gets as its capacity. The row stride 0 means packed rows.
    png_image_write_to_memory(&image, nullptr, &size, 0, data().rgb.data(), 0, nullptr);
    std::vector<uint8_t> out(size);
    png_image_write_to_memory(&image, out.data(), &size, 0, data().rgb.data(), 0, nullptr);
    // The second call sets size to the bytes really written, so the buffer is cut to that.
    out.resize(size);
    return out;
}

void ourpngdecode(const std::vector<uint8_t>& file) {
    tinputmemory in(file.data(), file.size());
    picturerec p;
    readpng(p, in, "BENCH.PNG");
    benchmark::DoNotOptimize(p.rows);
    freepicture(p);
}

void theirpngdecode(const std::vector<uint8_t>& file) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    png_image_begin_read_from_memory(&image, file.data(), file.size());
    // Set after the header is read, because that step fills in the format, and before
    // PNG_IMAGE_SIZE, which depends on it. Blue first matches the byte order of a picturerec.
    image.format = PNG_FORMAT_BGR;
    std::vector<uint8_t> out(PNG_IMAGE_SIZE(image));
    png_image_finish_read(&image, nullptr, out.data(), 0, nullptr);
    benchmark::DoNotOptimize(out.data());
}

std::vector<uint8_t> ourjpegencode() {
    toutputmemory out;
    writejpeg(out, "BENCH.JPG", data().pic, 75, 0, false, true);
    return out.bytes();
}

std::vector<uint8_t> theirjpegencode() {
    jpeg_compress_struct c;
    jpeg_error_mgr e;
    // The error manager must be in place before the create call, which can already report errors
    // through it. The standard one ends the process on a fatal error.
    c.err = jpeg_std_error(&e);
    jpeg_create_compress(&c);
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = width;
    c.image_height = height;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    // The defaults depend on in_color_space, so that is set first; they also reset the quality
    // tables, so jpeg_set_quality has to follow.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 75, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        // next_scanline is advanced by jpeg_write_scanlines, which also ends the loop. Row 2
        // starts at byte 2 * 1920 * 3 = 11520.
        JSAMPROW row = data().rgb.data() + size_t(c.next_scanline) * width * 3;
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    // mem and size are final only after jpeg_finish_compress, since the library may move to a
    // larger buffer as the file grows. That buffer belongs to the caller and outlives
    // jpeg_destroy_compress, hence the copy and the free.
    std::vector<uint8_t> out(mem, mem + size);
    std::free(mem);
    return out;
}

void ourjpegdecode(const std::vector<uint8_t>& file) {
    tinputmemory in(file.data(), file.size());
    picturerec p;
    readjpeg(p, in, "BENCH.JPG");
    benchmark::DoNotOptimize(p.rows);
    freepicture(p);
}

void theirjpegdecode(const std::vector<uint8_t>& file) {
    jpeg_decompress_struct d;
    jpeg_error_mgr e;
    d.err = jpeg_std_error(&e);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&d, TRUE);
    jpeg_start_decompress(&d);
    // The output size is settled by jpeg_start_decompress, so the buffer is made after it. Three
    // bytes per pixel fit because the files come from theirjpegencode, which writes colour.
    std::vector<uint8_t> out(size_t(d.output_width) * d.output_height * 3);
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = out.data() + size_t(d.output_scanline) * d.output_width * 3;
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    benchmark::DoNotOptimize(out.data());
}

// A photograph-like 640 x 480 picture (gradients, a few edges, noise) written by libpng with
// every row Paeth-filtered, as image tools write them.
constexpr int smallwidth = 640, smallheight = 480;

std::vector<uint8_t> paethfile(int channels) {
    std::vector<uint8_t> pixels(size_t(smallwidth) * smallheight * channels);
    std::mt19937 rng(11);
    for (int y = 0; y < smallheight; ++y)
        for (int x = 0; x < smallwidth; ++x) {
            uint8_t* p = &pixels[(size_t(y) * smallwidth + x) * channels];
            const int edge = (x / 80 + y / 60) % 2 * 40;
            for (int k = 0; k < channels; ++k) {
                const int ramp = k == 0   ? x * 200 / smallwidth
                                 : k == 1 ? y * 200 / smallheight
                                          : (x + y) / 6;
                p[k] = uint8_t(std::clamp(ramp + edge + int(rng() % 13) - 6, 0, 255));
            }
            if (channels == 4) p[3] = uint8_t(std::clamp(255 - x / 4 + int(rng() % 5), 0, 255));
        }
    std::vector<uint8_t> file;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(
        png, &file,
        [](png_structp p, png_bytep d, png_size_t n) {
            auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
            out->insert(out->end(), d, d + n);
        },
        nullptr);
    png_set_IHDR(png, info, smallwidth, smallheight, 8,
                 channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_PAETH);
    png_write_info(png, info);
    for (int y = 0; y < smallheight; ++y)
        png_write_row(png, &pixels[size_t(y) * smallwidth * channels]);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return file;
}

void theirpaethdecode(const std::vector<uint8_t>& file, int channels) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    png_image_begin_read_from_memory(&image, file.data(), file.size());
    image.format = channels == 4 ? PNG_FORMAT_BGRA : PNG_FORMAT_BGR;
    std::vector<uint8_t> out(PNG_IMAGE_SIZE(image));
    png_image_finish_read(&image, nullptr, out.data(), 0, nullptr);
    benchmark::DoNotOptimize(out.data());
}

// The plain Paeth unfilter, byte by byte with the predictor's branches, as the format's
// description gives it: the yardstick for ours.
void plainunpaeth(uint8_t* r, const uint8_t* up, size_t n, size_t bpp) {
    for (size_t i = 0; i < n; ++i) {
        const int a = i >= bpp ? r[i - bpp] : 0, b = up[i], c = i >= bpp ? up[i - bpp] : 0;
        const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
        r[i] = uint8_t(r[i] + (pa <= pb && pa <= pc ? a : pb <= pc ? b : c));
    }
}

// Rows of random bytes with 8 bytes of slack, unfiltered in place against the row above,
// over and over: the bytes stay random, and the work is the same each time.
struct unfilterrows {
    size_t n;
    std::vector<uint8_t> bytes;
    explicit unfilterrows(size_t bpp) : n(size_t(smallwidth) * bpp) {
        bytes.resize((n + 8) * smallheight);
        std::mt19937 rng(3);
        for (auto& b : bytes) b = uint8_t(rng());
    }
    template <class F> void run(F&& f) {
        for (int y = 1; y < smallheight; ++y) f(&bytes[(n + 8) * y], &bytes[(n + 8) * (y - 1)]);
    }
    // Two rows at a time, the first against the row above, the second against the first.
    template <class F> void runpairs(F&& f) {
        for (int y = 1; y + 1 < smallheight; y += 2)
            f(&bytes[(n + 8) * y], &bytes[(n + 8) * (y + 1)], &bytes[(n + 8) * (y - 1)]);
    }
};

// Our time over theirs for one operation, measured side by side once.
double ratio(const std::function<void()>& ours, const std::function<void()>& theirs) {
    // Each side runs three times and its fastest run counts. 30 ms against 20 ms gives 1.5, so a
    // value below 1 means ours is faster.
    return orxbench::bestseconds(ours) / orxbench::bestseconds(theirs);
}

void report(benchmark::State& state, double r, size_t bytes) {
    state.counters["ratio"] = r;
    state.counters["bytes"] = double(bytes);
    state.SetItemsProcessed(state.iterations() * int64_t(width) * height);
}

void BM_PngEncodeOurs(benchmark::State& state) {
    std::vector<uint8_t> f;
    for (auto _ : state) f = ourpngencode();
    // The ratio is taken after the state loop, so its six extra encodings stay out of the
    // benchmark's own time.
    report(state, ratio([] { ourpngencode(); }, [] { theirpngencode(); }), f.size());
}

void BM_PngEncodeLibpng(benchmark::State& state) {
    std::vector<uint8_t> f;
    for (auto _ : state) f = theirpngencode();
    report(state, 1, f.size());
}

void BM_PngDecodeOurs(benchmark::State& state) {
    auto file = ourpngencode();
    for (auto _ : state) ourpngdecode(file);
    report(state, ratio([&] { ourpngdecode(file); }, [&] { theirpngdecode(file); }), file.size());
}

void BM_PngDecodeLibpng(benchmark::State& state) {
    // Both PNG decoders get the file our encoder made, so they unpack the same bytes; the JPEG
    // pair shares a libjpeg file in the same way.
    auto file = ourpngencode();
    for (auto _ : state) theirpngdecode(file);
    report(state, 1, file.size());
}

void BM_JpegEncodeOurs(benchmark::State& state) {
    std::vector<uint8_t> f;
    for (auto _ : state) f = ourjpegencode();
    report(state, ratio([] { ourjpegencode(); }, [] { theirjpegencode(); }), f.size());
}

void BM_JpegEncodeLibjpeg(benchmark::State& state) {
    std::vector<uint8_t> f;
    for (auto _ : state) f = theirjpegencode();
    report(state, 1, f.size());
}

void BM_JpegDecodeOurs(benchmark::State& state) {
    auto file = theirjpegencode();
    for (auto _ : state) ourjpegdecode(file);
    report(state, ratio([&] { ourjpegdecode(file); }, [&] { theirjpegdecode(file); }), file.size());
}

void BM_JpegDecodeLibjpeg(benchmark::State& state) {
    auto file = theirjpegencode();
    for (auto _ : state) theirjpegdecode(file);
    report(state, 1, file.size());
}

void BM_PngDecodePaethOurs(benchmark::State& state) {
    const int channels = int(state.range(0));
    auto file = paethfile(channels);
    for (auto _ : state) ourpngdecode(file);
    state.counters["ratio"] =
        ratio([&] { ourpngdecode(file); }, [&] { theirpaethdecode(file, channels); });
    state.counters["bytes"] = double(file.size());
    state.SetItemsProcessed(state.iterations() * int64_t(smallwidth) * smallheight);
}

void BM_PngDecodePaethLibpng(benchmark::State& state) {
    const int channels = int(state.range(0));
    auto file = paethfile(channels);
    for (auto _ : state) theirpaethdecode(file, channels);
    state.counters["ratio"] = 1;
    state.counters["bytes"] = double(file.size());
    state.SetItemsProcessed(state.iterations() * int64_t(smallwidth) * smallheight);
}

// The Paeth unfilter alone, in MB/s of unfiltered bytes; "ratio" is our time over the plain
// loop's.
void BM_PaethUnfilterOurs(benchmark::State& state) {
    const auto bpp = size_t(state.range(0));
    unfilterrows rows(bpp);
    auto ours = [&] {
        rows.run([&](uint8_t* r, const uint8_t* up) { unfilterpngrow(4, r, up, rows.n, bpp); });
    };
    for (auto _ : state) ours();
    state.counters["ratio"] = ratio(ours, [&] {
        rows.run([&](uint8_t* r, const uint8_t* up) { plainunpaeth(r, up, rows.n, bpp); });
    });
    state.SetBytesProcessed(state.iterations() * int64_t(rows.n) * (smallheight - 1));
}

// Two rows at once, as the reader unfilters two Paeth rows that follow each other.
void BM_PaethUnfilterPairsOurs(benchmark::State& state) {
    const auto bpp = size_t(state.range(0));
    unfilterrows rows(bpp);
    auto ours = [&] {
        rows.runpairs([&](uint8_t* r0, uint8_t* r1, const uint8_t* up) {
            unpaethpngrows(r0, r1, up, rows.n, bpp);
        });
    };
    for (auto _ : state) ours();
    state.counters["ratio"] = ratio(ours, [&] {
        rows.runpairs([&](uint8_t* r0, uint8_t* r1, const uint8_t* up) {
            plainunpaeth(r0, up, rows.n, bpp);
            plainunpaeth(r1, r0, rows.n, bpp);
        });
    });
    state.SetBytesProcessed(state.iterations() * int64_t(rows.n) * (smallheight - 1) / 2 * 2);
}

void BM_PaethUnfilterPlain(benchmark::State& state) {
    const auto bpp = size_t(state.range(0));
    unfilterrows rows(bpp);
    for (auto _ : state)
        rows.run([&](uint8_t* r, const uint8_t* up) { plainunpaeth(r, up, rows.n, bpp); });
    state.counters["ratio"] = 1;
    state.SetBytesProcessed(state.iterations() * int64_t(rows.n) * (smallheight - 1));
}

} // namespace

// A frame's PNG work as a build does it: the 640 x 480 Paeth file decoded and the picture
// written again, on one thread or several at once, each with a scratch of its own kept from
// frame to frame (range 1) or fresh at every call (range 0). Items are frames.
void BM_PngFrames(benchmark::State& state) {
    static const std::vector<uint8_t> file = paethfile(3);
    const bool kept = state.range(0) != 0;
    pngscratch scratch;
    for (auto _ : state) {
        tinputmemory in(file.data(), file.size());
        picturerec p;
        toutputmemory out;
        if (kept) {
            readpng(p, in, "BENCH.PNG", scratch);
            writepng(out, "BENCH.PNG", p, scratch);
        } else {
            readpng(p, in, "BENCH.PNG");
            writepng(out, "BENCH.PNG", p);
        }
        benchmark::DoNotOptimize(out.bytes().data());
        freepicture(p);
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_PngEncodeOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngEncodeLibpng)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngDecodeOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngDecodeLibpng)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegEncodeOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegEncodeLibjpeg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegDecodeOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegDecodeLibjpeg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngDecodePaethOurs)->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngDecodePaethLibpng)->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PaethUnfilterOurs)->Arg(3)->Arg(4)->Arg(6)->Arg(8);
BENCHMARK(BM_PaethUnfilterPairsOurs)->Arg(3)->Arg(4)->Arg(6)->Arg(8);
BENCHMARK(BM_PaethUnfilterPlain)->Arg(3)->Arg(4)->Arg(6)->Arg(8);
BENCHMARK(BM_PngFrames)
    ->Arg(0)
    ->Arg(1)
    ->Threads(1)
    ->Threads(8)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
