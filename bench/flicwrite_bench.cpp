// The FLIC writer on 100 frames of 640 x 480 with small changes from frame to frame, against
// FFmpeg's encoders of the same kind run on the same frames in the same iteration: its GIF
// encoder for the colour-mapped frames, its QuickTime animation (frame-delta run-length)
// encoder for the truecolour ones (fed our blue-green-red bytes as they are: the order does
// not change what a run-length coder finds). Counters: our Mpixel/s, speed ours/theirs, and the
// size of our file over the size of their packets.
#include "anim/flicwrite.h"
#include "image/host.h"
#include "image/names.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <unistd.h>
#include <vector>

using namespace orx;

namespace {

constexpr int32_t width = 640, height = 480, frames = 100;

// Bands of colour with a textured strip, a square moving across and a few specks changing
// from frame to frame: a cartoon's worth of change.
std::vector<picturerec> makeframes(uint8_t type) {
    std::vector<picturerec> v(frames);
    std::mt19937 rng(5);
    picturerec base;
    allocpicture(base, width, height, CMAP);
    for (int i = 0; i < 256; ++i) {
        base.palette[4 * i] = static_cast<uint8_t>(i * 3);
        base.palette[4 * i + 1] = static_cast<uint8_t>(255 - i);
        base.palette[4 * i + 2] = static_cast<uint8_t>(i * 7);
    }
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            base.rows[y][x] = y > 200 && y < 260 ? static_cast<uint8_t>(rng() % 16)
                                                 : static_cast<uint8_t>(y / 16 + x / 80);
    for (int k = 0; k < frames; ++k) {
        picturerec& p = v[static_cast<size_t>(k)];
        copypicture(p, base);
        for (int32_t y = 300; y < 340; ++y) std::memset(p.rows[y] + 5 * k, 200, 40);
        for (int s = 0; s < 20; ++s) p.rows[rng() % height][rng() % width] = 255;
        if (type == RGB) totruecolor(p);
    }
    freepicture(base);
    return v;
}

const std::vector<picturerec>& cmapframes() {
    static std::vector<picturerec> v = makeframes(CMAP);
    return v;
}
const std::vector<picturerec>& rgbframes() {
    static std::vector<picturerec> v = makeframes(RGB);
    return v;
}

std::string tempname() {
    return (std::filesystem::temp_directory_path() /
            ("orxbench" + std::to_string(::getpid()) + "anim"))
        .string();
}

// Our writer on all frames; the size of the file.
int64_t writeflic(const std::vector<picturerec>& v) {
    trecordinghost host; // the writer's status lines stay here
    thostscope scope(host);
    std::vector<picturerec>& pics = const_cast<std::vector<picturerec>&>(v);
    wflicrecord* w = createflic(tempname(), pics[0], 0, 0, 0, 0, 0);
    const std::string name = resolvepath(flicfilename(w));
    for (size_t i = 1; i < pics.size(); ++i) addflicframe(w, pics[i]);
    finishflic(w);
    const auto size = static_cast<int64_t>(std::filesystem::file_size(name));
    std::filesystem::remove(name);
    return size;
}

// FFmpeg's encoder on all frames; the bytes of its packets.
int64_t ffmpegencode(const std::vector<picturerec>& v, AVCodecID id, AVPixelFormat format) {
    av_log_set_level(AV_LOG_QUIET);
    const AVCodec* codec = avcodec_find_encoder(id);
    AVCodecContext* c = avcodec_alloc_context3(codec);
    c->width = width;
    c->height = height;
    c->pix_fmt = format;
    c->time_base = AVRational{1, 25};
    if (avcodec_open2(c, codec, nullptr) < 0) {
        avcodec_free_context(&c);
        return 0;
    }
    AVFrame* f = av_frame_alloc();
    f->width = width;
    f->height = height;
    f->format = format;
    av_frame_get_buffer(f, 0);
    AVPacket* pkt = av_packet_alloc();
    int64_t bytes = 0;
    auto drain = [&] {
        while (avcodec_receive_packet(c, pkt) == 0) {
            bytes += pkt->size;
            av_packet_unref(pkt);
        }
    };
    const int rowbytes = format == AV_PIX_FMT_PAL8 ? width : 3 * width;
    for (size_t k = 0; k < v.size(); ++k) {
        av_frame_make_writable(f);
        for (int32_t y = 0; y < height; ++y)
            std::memcpy(f->data[0] + y * f->linesize[0], v[k].rows[y],
                        static_cast<size_t>(rowbytes));
        if (format == AV_PIX_FMT_PAL8) {
            // Blue, green, red, alpha bytes: the picture's table with an opaque alpha.
            std::memcpy(f->data[1], v[k].palette, 1024);
            for (int i = 0; i < 256; ++i) f->data[1][4 * i + 3] = 255;
        }
        f->pts = static_cast<int64_t>(k);
        avcodec_send_frame(c, f);
        drain();
    }
    avcodec_send_frame(c, nullptr);
    drain();
    av_packet_free(&pkt);
    av_frame_free(&f);
    avcodec_free_context(&c);
    return bytes;
}

void compare(benchmark::State& state, const std::vector<picturerec>& v, AVCodecID id,
             AVPixelFormat format) {
    double ours = 0, theirs = 0;
    int64_t flicbytes = 0, peerbytes = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        flicbytes = writeflic(v);
        const auto t1 = std::chrono::steady_clock::now();
        peerbytes = ffmpegencode(v, id, format);
        const auto t2 = std::chrono::steady_clock::now();
        ours += std::chrono::duration<double>(t1 - t0).count();
        theirs += std::chrono::duration<double>(t2 - t1).count();
    }
    const double pixels = double(width) * height * frames * double(state.iterations());
    state.counters["Mpixel/s"] = pixels / 1e6 / ours;
    state.counters["speed_vs_ffmpeg"] = theirs / ours;
    state.counters["flic_bytes"] = static_cast<double>(flicbytes);
    state.counters["size_vs_ffmpeg"] =
        peerbytes > 0 ? static_cast<double>(flicbytes) / static_cast<double>(peerbytes) : 0;
}

void FlicCmapVsGif(benchmark::State& state) {
    compare(state, cmapframes(), AV_CODEC_ID_GIF, AV_PIX_FMT_PAL8);
}

void FlicRgbVsQtrle(benchmark::State& state) {
    compare(state, rgbframes(), AV_CODEC_ID_QTRLE, AV_PIX_FMT_RGB24);
}

} // namespace

BENCHMARK(FlicCmapVsGif)->Unit(benchmark::kMillisecond);
BENCHMARK(FlicRgbVsQtrle)->Unit(benchmark::kMillisecond);
