// AVI files decoded by FFmpeg's demuxer and decoder from the first frame to the last, with
// no seeking, as an independent reader to hold ours against: every frame as an RGB picture.
#pragma once

#include "image/picture.h"
#include "support/spawn.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace orxtest {

struct ffmpegavi {
    bool opened = false;
    int width = 0, height = 0;
    int64_t frames = 0; // the stream's length as its header gives it
    AVRational rate{0, 1};
    uint32_t tag = 0;
    // Every decoded frame as RGB (bytes blue, green, red): palettes looked up, grey
    // repeated, 5-5-5 words widened as totruecolor widens them, anything else converted by
    // libswscale into rows of its own, from which the pictures are copied.
    std::vector<orx::picturerec> pictures;

    ffmpegavi() = default;
    ffmpegavi(const ffmpegavi&) = delete;
    ffmpegavi& operator=(const ffmpegavi&) = delete;
    ~ffmpegavi() {
        for (auto& p : pictures) orx::freepicture(p);
    }
};

inline orx::picturerec ffmpegrgb(const AVFrame* fr, SwsContext*& sws) {
    const int w = fr->width, h = fr->height;
    const auto f = static_cast<AVPixelFormat>(fr->format);
    orx::picturerec p;
    orx::allocpicture(p, w, h, orx::RGB);
    if (f == AV_PIX_FMT_PAL8 || f == AV_PIX_FMT_GRAY8) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const uint8_t v = fr->data[0][y * fr->linesize[0] + x];
                for (int i = 0; i < 3; ++i)
                    p.rows[y][3 * x + i] = f == AV_PIX_FMT_GRAY8 ? v : fr->data[1][4 * v + i];
            }
    } else if (f == AV_PIX_FMT_RGB555LE) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const uint8_t* q = fr->data[0] + y * fr->linesize[0] + 2 * x;
                const int v = q[0] | q[1] << 8;
                const int b = v & 31, g = (v >> 5) & 31, r = (v >> 10) & 31;
                p.rows[y][3 * x] = static_cast<uint8_t>(b << 3 | b >> 2);
                p.rows[y][3 * x + 1] = static_cast<uint8_t>(g << 3 | g >> 2);
                p.rows[y][3 * x + 2] = static_cast<uint8_t>(r << 3 | r >> 2);
            }
    } else {
        sws = sws_getCachedContext(sws, w, h, f, w, h, AV_PIX_FMT_BGR24, SWS_BILINEAR, nullptr,
                                   nullptr, nullptr);
        uint8_t* data[4] = {};
        int lines[4] = {};
        if (sws && av_image_alloc(data, lines, w, h, AV_PIX_FMT_BGR24, 64) >= 0) {
            if (fr->color_range == AVCOL_RANGE_JPEG) {
                const int* k = sws_getCoefficients(SWS_CS_DEFAULT);
                sws_setColorspaceDetails(sws, k, 1, k, 0, 0, 1 << 16, 1 << 16);
            }
            sws_scale(sws, fr->data, fr->linesize, 0, h, data, lines);
            for (int y = 0; y < h; ++y)
                std::memcpy(p.rows[y], data[0] + y * lines[0], static_cast<size_t>(3 * w));
            av_freep(&data[0]);
        }
    }
    return p;
}

inline void ffmpegdecodeavi(const std::string& path, ffmpegavi& out) {
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), av_find_input_format("avi"), nullptr) < 0) return;
    avformat_find_stream_info(fmt, nullptr);
    const int s = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (s < 0) {
        avformat_close_input(&fmt);
        return;
    }
    const AVStream* st = fmt->streams[s];
    out.opened = true;
    out.width = st->codecpar->width;
    out.height = st->codecpar->height;
    out.frames = st->nb_frames;
    out.rate = st->r_frame_rate;
    out.tag = st->codecpar->codec_tag;
    const AVCodec* dec = avcodec_find_decoder(st->codecpar->codec_id);
    AVCodecContext* c = dec ? avcodec_alloc_context3(dec) : nullptr;
    AVPacket* pkt = av_packet_alloc();
    AVFrame* fr = av_frame_alloc();
    SwsContext* sws = nullptr;
    if (c && avcodec_parameters_to_context(c, st->codecpar) >= 0 &&
        avcodec_open2(c, dec, nullptr) >= 0) {
        auto take = [&] {
            while (avcodec_receive_frame(c, fr) == 0) out.pictures.push_back(ffmpegrgb(fr, sws));
        };
        while (av_read_frame(fmt, pkt) >= 0) {
            if (pkt->stream_index == s) avcodec_send_packet(c, pkt);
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
}

// Has the ffmpeg command turn frames of raw video (top row first, in FFmpeg's layout of
// `pixfmt`) into the AVI `out`, with the codec arguments given; false when it fails.
inline bool ffmpegrawtoavi(const std::string& raw, const std::string& pixfmt, int w, int h,
                           const std::vector<std::string>& codecargs, const std::string& out) {
    std::vector<std::string> args = {"ffmpeg",
                                     "-nostdin",
                                     "-y",
                                     "-loglevel",
                                     "error",
                                     "-f",
                                     "rawvideo",
                                     "-pix_fmt",
                                     pixfmt,
                                     "-s",
                                     std::to_string(w) + "x" + std::to_string(h),
                                     "-r",
                                     "15",
                                     "-i",
                                     raw};
    args.insert(args.end(), codecargs.begin(), codecargs.end());
    args.push_back(out);
    return runprogram(args) == 0;
}

} // namespace orxtest
