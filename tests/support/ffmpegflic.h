// FLIC files decoded by FFmpeg's demuxer and decoder, frame by frame, as an independent
// reader to hold our files against. The FLIC demuxer is forced, since FFmpeg's probe passes
// over files wider or higher than 4096 pixels and files with a large speed field.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace orxtest {

struct ffmpegframe {
    int width = 0;
    int height = 0;
    int bytesperpixel = 0; // 1 PAL8, 2 RGB555 or RGB565, 3 BGR24
    AVPixelFormat format = AV_PIX_FMT_NONE;
    std::vector<uint8_t> pixels; // top row first, width x bytesperpixel bytes each
    // PAL8 only: blue, green, red, 0 per entry, in the order of a picture's colour table.
    std::array<uint8_t, 1024> palette{};

    const uint8_t* row(int y) const {
        return pixels.data() + static_cast<size_t>(y) * width * bytesperpixel;
    }
};

// Every frame FFmpeg yields, the ring frame included. An empty result with error set when
// FFmpeg cannot open or decode the file.
inline std::vector<ffmpegframe> ffmpegflicframes(const std::string& path,
                                                 std::string* error = nullptr) {
    std::vector<ffmpegframe> frames;
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        frames.clear();
        return frames;
    };
    av_log_set_level(AV_LOG_QUIET);
    const AVInputFormat* flic = av_find_input_format("flic");
    AVFormatContext* fmt = nullptr;
    if (!flic || avformat_open_input(&fmt, path.c_str(), flic, nullptr) < 0)
        return fail("FFmpeg cannot open " + path);
    struct closer {
        AVFormatContext*& f;
        AVCodecContext* c = nullptr;
        AVPacket* pkt = nullptr;
        AVFrame* frame = nullptr;
        ~closer() {
            av_frame_free(&frame);
            av_packet_free(&pkt);
            avcodec_free_context(&c);
            avformat_close_input(&f);
        }
    } res{fmt};
    if (fmt->nb_streams < 1) return fail("no stream");
    const AVCodec* codec = avcodec_find_decoder(fmt->streams[0]->codecpar->codec_id);
    if (!codec) return fail("no FLIC decoder");
    res.c = avcodec_alloc_context3(codec);
    if (avcodec_parameters_to_context(res.c, fmt->streams[0]->codecpar) < 0 ||
        avcodec_open2(res.c, codec, nullptr) < 0)
        return fail("FFmpeg's FLIC decoder refuses the header");
    res.pkt = av_packet_alloc();
    res.frame = av_frame_alloc();

    auto take = [&]() {
        while (avcodec_receive_frame(res.c, res.frame) == 0) {
            const AVFrame* f = res.frame;
            ffmpegframe out;
            out.width = f->width;
            out.height = f->height;
            out.format = static_cast<AVPixelFormat>(f->format);
            out.bytesperpixel = out.format == AV_PIX_FMT_PAL8    ? 1
                                : out.format == AV_PIX_FMT_BGR24 ? 3
                                                                 : 2;
            const size_t rowbytes = static_cast<size_t>(out.width) * out.bytesperpixel;
            out.pixels.resize(rowbytes * out.height);
            for (int y = 0; y < out.height; ++y)
                std::memcpy(out.pixels.data() + y * rowbytes, f->data[0] + y * f->linesize[0],
                            rowbytes);
            if (out.format == AV_PIX_FMT_PAL8) {
                // FFmpeg's palette words are 0xAARRGGBB: bytes blue, green, red, alpha.
                std::memcpy(out.palette.data(), f->data[1], 1024);
                for (int i = 0; i < 256; ++i) out.palette[4 * i + 3] = 0;
            }
            frames.push_back(std::move(out));
            av_frame_unref(res.frame);
        }
    };
    while (av_read_frame(fmt, res.pkt) >= 0) {
        const int sent = avcodec_send_packet(res.c, res.pkt);
        av_packet_unref(res.pkt);
        if (sent < 0)
            return fail("FFmpeg's FLIC decoder refuses frame " + std::to_string(frames.size()));
        take();
    }
    avcodec_send_packet(res.c, nullptr);
    take();
    return frames;
}

} // namespace orxtest
