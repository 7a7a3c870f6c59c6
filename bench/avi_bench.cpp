// AVI through the FFmpeg libraries: decoding 300 frames of 640 x 480 Motion JPEG through
// readaviframe against the ffmpeg command decoding the same file to nothing and against
// bare libavcodec decoding, in the same run ("ratio_ffmpeg", "ratio_libavcodec": our time
// over theirs), and encoding the same frames with each compressor (pixels per second).
// FFmpeg's Cinepak encoder takes about two seconds a frame at this size, so it encodes only
// the first 20 frames.
#include "anim/avi.h"
#include "image/host.h"
#include "timing.h"

#include "../tests/support/spawn.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

using namespace orx;

namespace {

constexpr int width = 640, height = 480, frames = 300;

const std::string& folder() {
    static std::string dir = [] {
        char pattern[] = "/tmp/orx_avi_bench_XXXXXX";
        const char* d = mkdtemp(pattern);
        if (!d) std::abort();
        static const std::string* keep = new std::string(d);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(*keep, ec);
        });
        return std::string(d) + "/";
    }();
    return dir;
}

// Frame k: diagonal bands that move with k, over gradients, so every frame differs.
void drawframe(picturerec& p, int k) {
    for (int y = 0; y < height; ++y) {
        uint8_t* row = p.rows[y];
        for (int x = 0; x < width; ++x) {
            row[3 * x] = static_cast<uint8_t>(x / 3 + k);
            row[3 * x + 1] = static_cast<uint8_t>(y / 2);
            row[3 * x + 2] = ((x + y + 4 * k) / 40) % 2 ? 230 : 30;
        }
    }
}

// Writes the first `count` frames with one compressor; the file name.
std::string encode(uint32_t code, const std::string& base, int count = frames) {
    picturerec p;
    allocpicture(p, width, height, RGB);
    tWAviRec* w = nullptr;
    for (int k = 0; k < count; ++k) {
        drawframe(p, k);
        if (k == 0)
            w = createavi(folder() + base, p, code, 7500, 15, 300);
        else
            addaviframe(w, p, k);
    }
    finishavi(w);
    freepicture(p);
    return folder() + base + ".avi";
}

const std::string& clip() {
    static const std::string name = encode(MKTAG('M', 'J', 'P', 'G'), "clip");
    return name;
}

void ourdecode(const std::string& name) {
    animreaders readers;
    for (int k = 0; k < frames; ++k) {
        picturerec p;
        readaviframe(readers, p, name, k);
        benchmark::DoNotOptimize(p.pixels);
        freepicture(p);
    }
}

void ffmpegnull(const std::string& name) {
    orxtest::runprogram({"ffmpeg", "-nostdin", "-loglevel", "error", "-threads", "1", "-i", name,
                         "-f", "null", "-"});
}

// The frames decoded and nothing more: no pixel conversion, no picture records.
void libavcodecdecode(const std::string& name) {
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, name.c_str(), nullptr, nullptr) < 0) return;
    const AVCodec* dec = avcodec_find_decoder(fmt->streams[0]->codecpar->codec_id);
    AVCodecContext* c = avcodec_alloc_context3(dec);
    avcodec_parameters_to_context(c, fmt->streams[0]->codecpar);
    c->thread_count = 1;
    avcodec_open2(c, dec, nullptr);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* f = av_frame_alloc();
    while (av_read_frame(fmt, pkt) >= 0) {
        avcodec_send_packet(c, pkt);
        av_packet_unref(pkt);
        while (avcodec_receive_frame(c, f) == 0) benchmark::DoNotOptimize(f->data[0]);
    }
    av_frame_free(&f);
    av_packet_free(&pkt);
    avcodec_free_context(&c);
    avformat_close_input(&fmt);
}

void pixels(benchmark::State& state, int count = frames) {
    state.SetItemsProcessed(state.iterations() * int64_t(width) * height * count);
}

void BM_AviDecodeOurs(benchmark::State& state) {
    const std::string& name = clip();
    for (auto _ : state) ourdecode(name);
    const double ours = orxbench::bestseconds([&] { ourdecode(name); });
    state.counters["ratio_ffmpeg"] = ours / orxbench::bestseconds([&] { ffmpegnull(name); });
    state.counters["ratio_libavcodec"] =
        ours / orxbench::bestseconds([&] { libavcodecdecode(name); });
    pixels(state);
}

void BM_AviDecodeFfmpegNull(benchmark::State& state) {
    const std::string& name = clip();
    for (auto _ : state) ffmpegnull(name);
    pixels(state);
}

void BM_AviDecodeLibavcodec(benchmark::State& state) {
    const std::string& name = clip();
    for (auto _ : state) libavcodecdecode(name);
    pixels(state);
}

void BM_AviEncode(benchmark::State& state, const char* code) {
    const uint32_t c = MKTAG(code[0], code[1], code[2], code[3]);
    const int count = c == MKTAG('C', 'V', 'I', 'D') ? 20 : frames;
    std::string name;
    for (auto _ : state) name = encode(c, "enc", count);
    state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(name));
    state.counters["frames"] = count;
    pixels(state, count);
}

BENCHMARK(BM_AviDecodeOurs)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_AviDecodeFfmpegNull)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_AviDecodeLibavcodec)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_AviEncode, DIB, "DIB ")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_AviEncode, MSVC, "MSVC")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_AviEncode, CVID, "CVID")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_AviEncode, MJPG, "MJPG")->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
