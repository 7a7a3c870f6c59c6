// Decoding speed of a 100-frame 640 x 480 FLC with small changes from frame to frame, ours
// against FFmpeg's FLIC demuxer and decoder on the same file in the same run. Ours twice:
// the decoder alone, every frame into the reader's own picture as FFmpeg decodes into its
// own frame, and whole requests as a build makes them (the worker's handshake and a copy
// of each frame for the caller included). The paced pair does some work of the caller's own
// after every frame, as a build composes between requests, which the reader's worker can
// overlap. The "ratio" counter of ours is our time over theirs, measured once side by side.
// The pair of two layers asks every frame of two files in turn, against the same file
// twice; its ratio is the two files' time over the one's (two decodes a frame against one,
// where a build that started a file afresh at every switch took 4.3 times as long).
// The frame count of the longest file a header can describe tells what checking a
// header against the frames there costs the parse.
#include "../tests/support/flicbytes.h"
#include "anim/flicread.h"
#include "timing.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

using namespace orx;
using namespace orxtest::flic;

namespace {

constexpr int width = 640, height = 480, frames = 100;

// The file: a palette and a byte run first, then word deltas of a few moving blocks and
// scattered dots, and the ring frame back to the first picture.
struct fixture {
    std::string folder, path, other; // other: a copy of the file under another name
    std::string longest;             // 65535 small frames, as long as a header can count
    fixture() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "orxbenchXXXXXX").string();
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        folder = ::mkdtemp(buf.data()) ? buf.data() : ".";
        path = folder + "/BENCH.FLC";
        other = folder + "/OTHER.FLC";
        longest = folder + "/LONGEST.FLC";

        picturerec first, before, after;
        allocpicture(first, width, height, CMAP);
        for (int i = 0; i < 256; ++i)
            for (int c = 0; c < 3; ++c)
                first.palette[4 * i + c] = static_cast<uint8_t>(i * (c + 1));
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                first.rows[y][x] = static_cast<uint8_t>(y < height / 2 ? 17 : (x / 16 + y / 8));
        copypicture(before, first);
        copypicture(after, first);
        file f{0xAF12, width, height, 8, {}};
        f.frames.push_back(frame({palette(first, 4), run(first, 1)}));
        std::mt19937 rng(3);
        for (int k = 1; k < frames; ++k) {
            for (int b = 0; b < 4; ++b) {
                int bx = (k * 5 + b * 150) % (width - 40), by = (k * 3 + b * 100) % (height - 30);
                for (int y = by; y < by + 30; ++y)
                    for (int x = bx; x < bx + 40; ++x)
                        after.rows[y][x] = static_cast<uint8_t>(k + b);
            }
            for (int d = 0; d < 200; ++d)
                after.rows[rng() % height][rng() % width] = static_cast<uint8_t>(rng());
            f.frames.push_back(frame({linedelta(before, after, 7)}));
            copypicture(before, after);
        }
        f.frames.push_back(frame({linedelta(before, first, 7)}));
        bytes b = build(f);
        for (const auto& name : {path, other})
            std::ofstream(name, std::ios::binary)
                .write(reinterpret_cast<const char*>(b.data()),
                       static_cast<std::streamsize>(b.size()));
        freepicture(first);
        freepicture(before);
        freepicture(after);

        file g{0xAF12, 64, 64, 8, std::vector<bytes>(65536, frame({chunk(13, {})}))};
        bytes c = build(g);
        std::ofstream(longest, std::ios::binary)
            .write(reinterpret_cast<const char*>(c.data()), static_cast<std::streamsize>(c.size()));
    }
    ~fixture() {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
};

const fixture& file() {
    static fixture f;
    return f;
}

// What a build does between two requests: work of its own, here summing a megabyte.
void callerwork() {
    static const std::vector<uint8_t> buffer(size_t(1) << 20, 1);
    uint64_t sum = 0;
    for (uint8_t b : buffer) sum += b;
    benchmark::DoNotOptimize(sum);
}

void oursdecode() {
    tFlic reader;
    if (!reader.openflic(file().path) || !reader.primeflic()) std::abort();
    for (int k = 1; k < frames; ++k)
        if (!reader.decodenextframe()) std::abort();
    reader.closeflic();
}

void oursrequest(bool paced) {
    animreaders readers;
    picturerec pic;
    for (int k = 0; k < frames; ++k) {
        readflicframe(readers, pic, file().path, k);
        benchmark::DoNotOptimize(pic.rows[0][0]);
        if (paced) callerwork();
    }
    closeflicreader(readers);
    freepicture(pic);
}

// Two layers, each showing every frame of a file, as a build asks for them.
void twolayers(const std::string& first, const std::string& second) {
    animreaders readers;
    picturerec a, b;
    for (int k = 0; k < frames; ++k) {
        readflicframe(readers, a, first, k);
        readflicframe(readers, b, second, k);
        benchmark::DoNotOptimize(a.rows[0][0] + b.rows[0][0]);
    }
    closeflicreader(readers);
    freepicture(a);
    freepicture(b);
}

void theirs(bool paced) {
    av_log_set_level(AV_LOG_QUIET);
    AVFormatContext* fc = nullptr;
    if (avformat_open_input(&fc, file().path.c_str(), av_find_input_format("flic"), nullptr) < 0)
        std::abort();
    const AVCodec* codec = avcodec_find_decoder(fc->streams[0]->codecpar->codec_id);
    AVCodecContext* cc = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(cc, fc->streams[0]->codecpar);
    if (avcodec_open2(cc, codec, nullptr) < 0) std::abort();
    AVPacket* pkt = av_packet_alloc();
    AVFrame* fr = av_frame_alloc();
    int decoded = 0;
    while (decoded < frames && av_read_frame(fc, pkt) >= 0) {
        if (avcodec_send_packet(cc, pkt) >= 0)
            while (avcodec_receive_frame(cc, fr) == 0) {
                benchmark::DoNotOptimize(fr->data[0][0]);
                av_frame_unref(fr);
                ++decoded;
                if (paced) callerwork();
            }
        av_packet_unref(pkt);
    }
    if (decoded != frames) std::abort();
    av_frame_free(&fr);
    av_packet_free(&pkt);
    avcodec_free_context(&cc);
    avformat_close_input(&fc);
}

double seconds(const std::function<void()>& f) {
    return orxbench::bestseconds(f, 20);
}

void report(benchmark::State& state, double ratio) {
    state.counters["ratio"] = ratio;
    state.SetItemsProcessed(state.iterations() * frames);
    state.counters["Mpixel/s"] = benchmark::Counter(
        double(state.iterations()) * frames * width * height / 1e6, benchmark::Counter::kIsRate);
}

void BM_FlicDecodeOurs(benchmark::State& state) {
    for (auto _ : state) oursdecode();
    report(state, seconds(oursdecode) / seconds([] { theirs(false); }));
}

void BM_FlicRequestOurs(benchmark::State& state) {
    for (auto _ : state) oursrequest(false);
    report(state, seconds([] { oursrequest(false); }) / seconds([] { theirs(false); }));
}

void BM_FlicDecodeFFmpeg(benchmark::State& state) {
    for (auto _ : state) theirs(false);
    report(state, 1);
}

void BM_FlicRequestPacedOurs(benchmark::State& state) {
    for (auto _ : state) oursrequest(true);
    report(state, seconds([] { oursrequest(true); }) / seconds([] { theirs(true); }));
}

void BM_FlicDecodePacedFFmpeg(benchmark::State& state) {
    for (auto _ : state) theirs(true);
    report(state, 1);
}

void BM_FlicTwoFilesInTurn(benchmark::State& state) {
    for (auto _ : state) twolayers(file().path, file().other);
    report(state, seconds([] { twolayers(file().path, file().other); }) /
                      seconds([] { twolayers(file().path, file().path); }));
}

void BM_FlicOneFileTwice(benchmark::State& state) {
    for (auto _ : state) twolayers(file().path, file().path);
    report(state, 1);
}

// Counting frames walks every frame header once, so a count the file cannot back is not
// believed: the cost of that for the longest file a header can describe.
void BM_FlicFrameCountOfTheLongest(benchmark::State& state) {
    for (auto _ : state)
        if (flicframecount(file().longest) != 65535) std::abort();
    state.SetItemsProcessed(state.iterations() * 65536);
}

} // namespace

BENCHMARK(BM_FlicDecodeOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlicRequestOurs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FlicDecodeFFmpeg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlicRequestPacedOurs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FlicDecodePacedFFmpeg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlicTwoFilesInTurn)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FlicOneFileTwice)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FlicFrameCountOfTheLongest)->Unit(benchmark::kMillisecond);
