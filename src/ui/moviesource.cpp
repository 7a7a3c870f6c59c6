// The frames are counted once by reading the stream's packets; a frame is then decoded
// going forward from the frame shown last, or from the start after a step back, and
// converted to 32-bit blue, green, red, alpha as the pane takes it.
#include "ui/moviesource.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <vector>

namespace orx {

namespace {

struct tformatcloser {
    void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
struct tcodeccloser {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct tframefreer {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct tpacketfreer {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct tscalerfreer {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};

class tmoviesource : public tframesource {
  public:
    bool open(const std::string& filename) {
        name = filename;
        if (!openfile()) return false;
        AVFormatContext* f = format.get();
        const AVCodec* decoder = nullptr;
        stream = av_find_best_stream(f, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
        if (stream < 0 || !decoder) return false;
        const AVStream* s = f->streams[stream];
        codec.reset(avcodec_alloc_context3(decoder));
        if (!codec || avcodec_parameters_to_context(codec.get(), s->codecpar) < 0 ||
            avcodec_open2(codec.get(), decoder, nullptr) < 0)
            return false;
        frame.reset(av_frame_alloc());
        packet.reset(av_packet_alloc());
        if (!frame || !packet) return false;
        AVRational rate = s->avg_frame_rate.num > 0 ? s->avg_frame_rate : s->r_frame_rate;
        if (rate.num > 0 && rate.den > 0) {
            const double ms = 1000.0 * rate.den / rate.num;
            if (ms >= 1 && ms < 60000) wait = static_cast<int>(std::lround(ms));
        }
        // Every packet of a video stream is one frame; headers do not always say how many.
        while (av_read_frame(f, packet.get()) >= 0) {
            if (packet->stream_index == stream) ++frames;
            av_packet_unref(packet.get());
        }
        return frames > 0 && rewind();
    }

    int32_t count() const override { return frames; }
    int interval() const override { return wait; }

    bool read(int32_t index, picturerec& dest) override {
        freepicture(dest);
        if (index < 0 || index >= frames) return false;
        if (index < next && !rewind()) return false;
        while (next <= index) {
            if (!decodeone()) return false;
            ++next;
        }
        return convert(dest);
    }

  private:
    bool openfile() {
        format.reset();
        AVFormatContext* f = nullptr;
        if (avformat_open_input(&f, ("file:" + name).c_str(), nullptr, nullptr) < 0) return false;
        format.reset(f);
        return avformat_find_stream_info(f, nullptr) >= 0;
    }

    // Not every demuxer can seek (GIF cannot, everywhere): the file is opened afresh.
    bool rewind() {
        if (!openfile() || stream >= static_cast<int>(format->nb_streams)) return false;
        avcodec_flush_buffers(codec.get());
        draining = false;
        next = 0;
        return true;
    }

    // The next frame the decoder gives into `frame`.
    bool decodeone() {
        for (;;) {
            const int r = avcodec_receive_frame(codec.get(), frame.get());
            if (r == 0) return true;
            if (r != AVERROR(EAGAIN) || draining) return false;
            if (av_read_frame(format.get(), packet.get()) < 0) {
                draining = true;
                avcodec_send_packet(codec.get(), nullptr);
                continue;
            }
            if (packet->stream_index == stream) avcodec_send_packet(codec.get(), packet.get());
            av_packet_unref(packet.get());
        }
    }

    bool convert(picturerec& dest) {
        const int w = frame->width, h = frame->height;
        if (w < 1 || h < 1 || w > maxpictureside || h > maxpictureside) return false;
        scaler.reset(sws_getCachedContext(scaler.release(), w, h,
                                          static_cast<AVPixelFormat>(frame->format), w, h,
                                          AV_PIX_FMT_BGRA, SWS_POINT, nullptr, nullptr, nullptr));
        if (!scaler) return false;
        allocpicture(dest, w, h, RGBA);
        if (isempty(dest)) return false;
        // Our rows: blue, green, red, alpha, the top row first through the row table, and
        // each row padded; one row at a time keeps to that layout whatever the padding.
        std::vector<uint8_t> buffer(static_cast<size_t>(w) * 4 * static_cast<size_t>(h));
        uint8_t* planes[4] = {buffer.data(), nullptr, nullptr, nullptr};
        int strides[4] = {4 * w, 0, 0, 0};
        if (sws_scale(scaler.get(), frame->data, frame->linesize, 0, h, planes, strides) != h) {
            freepicture(dest);
            return false;
        }
        for (int y = 0; y < h; ++y)
            std::copy_n(buffer.data() + static_cast<size_t>(y) * 4 * w, static_cast<size_t>(4 * w),
                        dest.rows[y]);
        return true;
    }

    std::string name;
    std::unique_ptr<AVFormatContext, tformatcloser> format;
    std::unique_ptr<AVCodecContext, tcodeccloser> codec;
    std::unique_ptr<AVFrame, tframefreer> frame;
    std::unique_ptr<AVPacket, tpacketfreer> packet;
    std::unique_ptr<SwsContext, tscalerfreer> scaler;
    int stream = -1;
    int32_t frames = 0;
    int32_t next = 0; // the frame the decoder gives next
    bool draining = false;
    int wait = defaultinterval;
};

} // namespace

std::unique_ptr<tframesource> moviesource(const std::string& filename) {
    auto source = std::make_unique<tmoviesource>();
    if (!source->open(filename)) return nullptr;
    return source;
}

} // namespace orx
