// Animation files decoded by independent code to hold our writers against: FFmpeg's
// demuxers and decoders for GIF, APNG, MP4 and WebM, libwebp's animation decoder for WebP
// (FFmpeg 5.1 decodes no animated WebP). Every frame comes back as rows of blue, green, red
// and alpha, the layout of our RGBA pictures.
#pragma once

#include "image/picture.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}
#include <webp/demux.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace orxtest {

struct decodedframe {
    std::vector<uint8_t> bgra; // top row first, 4 * width bytes a row
    int64_t pts = 0;           // in the stream's time base (WebP: ms)
};

struct decodedanimation {
    bool opened = false;
    int width = 0, height = 0;
    std::string codec;
    AVPixelFormat pixfmt = AV_PIX_FMT_NONE;
    AVRational timebase{0, 1};
    int loops = -2; // WebP: the loop count of the file
    std::vector<decodedframe> frames;
    // The packets as the demuxer gave them (GIF: graphic control and image descriptor).
    std::vector<std::vector<uint8_t>> packets;
};

inline void takeframe(const AVFrame* fr, SwsContext*& sws, decodedanimation& out) {
    const int w = fr->width, h = fr->height;
    decodedframe d;
    d.pts = fr->best_effort_timestamp;
    d.bgra.resize(static_cast<size_t>(4) * w * h);
    const auto f = static_cast<AVPixelFormat>(fr->format);
    if (f == AV_PIX_FMT_PAL8) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                std::memcpy(&d.bgra[4 * (static_cast<size_t>(y) * w + x)],
                            fr->data[1] + 4 * fr->data[0][y * fr->linesize[0] + x], 4);
    } else {
        sws = sws_getCachedContext(sws, w, h, f, w, h, AV_PIX_FMT_BGRA,
                                   SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr,
                                   nullptr, nullptr);
        uint8_t* data[4] = {d.bgra.data(), nullptr, nullptr, nullptr};
        int lines[4] = {4 * w, 0, 0, 0};
        sws_scale(sws, fr->data, fr->linesize, 0, h, data, lines);
    }
    out.frames.push_back(std::move(d));
}

// format: FFmpeg's demuxer name ("gif", "apng", "mov", "matroska").
inline decodedanimation ffmpegdecode(const std::string& path, const char* format) {
    decodedanimation out;
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), av_find_input_format(format), nullptr) < 0)
        return out;
    avformat_find_stream_info(fmt, nullptr);
    const int s = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const AVCodec* dec =
        s >= 0 ? avcodec_find_decoder(fmt->streams[s]->codecpar->codec_id) : nullptr;
    AVCodecContext* c = dec ? avcodec_alloc_context3(dec) : nullptr;
    AVPacket* pkt = av_packet_alloc();
    AVFrame* fr = av_frame_alloc();
    SwsContext* sws = nullptr;
    if (c && avcodec_parameters_to_context(c, fmt->streams[s]->codecpar) >= 0 &&
        avcodec_open2(c, dec, nullptr) >= 0) {
        out.opened = true;
        out.width = c->width;
        out.height = c->height;
        out.codec = dec->name;
        out.pixfmt = c->pix_fmt;
        out.timebase = fmt->streams[s]->time_base;
        auto take = [&] {
            while (avcodec_receive_frame(c, fr) == 0) takeframe(fr, sws, out);
        };
        while (av_read_frame(fmt, pkt) >= 0) {
            if (pkt->stream_index == s) {
                out.packets.emplace_back(pkt->data, pkt->data + pkt->size);
                avcodec_send_packet(c, pkt);
            }
            av_packet_unref(pkt);
            take();
        }
        avcodec_send_packet(c, nullptr);
        take();
    }
    sws_freeContext(sws);
    av_frame_free(&fr);
    av_packet_free(&pkt);
    avcodec_free_context(&c);
    avformat_close_input(&fmt);
    return out;
}

inline decodedanimation webpdecode(const std::string& path) {
    decodedanimation out;
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    WebPData data{bytes.data(), bytes.size()};
    WebPAnimDecoderOptions o;
    if (!WebPAnimDecoderOptionsInit(&o)) return out;
    o.color_mode = MODE_BGRA;
    o.use_threads = 0;
    WebPAnimDecoder* dec = WebPAnimDecoderNew(&data, &o);
    if (!dec) return out;
    WebPAnimInfo info;
    if (WebPAnimDecoderGetInfo(dec, &info)) {
        out.opened = true;
        out.width = static_cast<int>(info.canvas_width);
        out.height = static_cast<int>(info.canvas_height);
        out.loops = static_cast<int>(info.loop_count);
        out.codec = "webp";
        out.timebase = AVRational{1, 1000};
        uint8_t* buf = nullptr;
        int ts = 0;
        int64_t last = 0;
        while (WebPAnimDecoderHasMoreFrames(dec) && WebPAnimDecoderGetNext(dec, &buf, &ts)) {
            decodedframe d;
            d.bgra.assign(buf, buf + static_cast<size_t>(4) * out.width * out.height);
            // The decoder gives each frame's end; its start is the end of the one before.
            d.pts = last;
            last = ts;
            out.frames.push_back(std::move(d));
        }
    }
    WebPAnimDecoderDelete(dec);
    return out;
}

// PSNR of the blue, green and red samples of a decoded frame (of the decoder's, perhaps
// padded, width) against a picture, over the picture's size; 99 when they are the same.
// Colour-mapped pictures are looked up in their palette, grey ones repeated.
inline double psnr(const decodedframe& d, int decodedwidth, const orx::picturerec& p) {
    double sum = 0;
    for (int32_t y = 0; y < p.height; ++y)
        for (int32_t x = 0; x < p.width; ++x)
            for (int k = 0; k < 3; ++k) {
                const uint8_t* q = p.rows[y] + x * p.bytesperpixel;
                const uint8_t v = p.ptype == orx::CMAP   ? p.palette[4 * q[0] + k]
                                  : p.ptype == orx::GRAY ? q[0]
                                                         : q[k];
                const double e = static_cast<double>(v) -
                                 d.bgra[4 * (static_cast<size_t>(y) * decodedwidth + x) + k];
                sum += e * e;
            }
    const double mse = sum / (3.0 * p.width * p.height);
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

} // namespace orxtest
