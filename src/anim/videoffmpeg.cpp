// GIF, APNG, MP4 and WebM output on libavformat and libavcodec, as the AVI writer does it:
// we hand FFmpeg's encoders frames and its muxers packets, and build no container bytes
// ourselves.
//
// GIF and 8-bit APNG get every frame with the one palette of the build, so nothing flickers.
// FFmpeg's GIF encoder crops each frame to the rectangle that changed and makes the pixels
// that did not change transparent through an index the rectangle leaves unused; its APNG
// encoder crops too, and blends over the last frame only where the palette holds a clear
// entry (ours are opaque, and FFmpeg's own APNG decoder blends no colour-mapped frames).
// Both are lossless, so a file decodes to exactly the frames mapped.
//
// MP4 (libx264) and WebM (libvpx-vp9) take true colour, converted to 4:2:0 or 4:4:4 in
// BT.601 video range. Both need even sides: an odd side is padded with its last row or
// column, and the status box says so once.
#include "anim/ffmpegside.h"

#include "image/errors.h"
#include "image/host.h"
#include "image/names.h"
#include "image/status.h"
#include "image/stream.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <unistd.h>

namespace orx {

namespace {

// FFmpeg's own log lines would only repeat, less clearly, what our messages say.
void preparelibraries() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

struct tcontainer {
    const char* muxer;
    const char* encoder;
    const char* label; // as messages name the format
};

const tcontainer& containerof(videocontainer c) {
    static constexpr tcontainer table[] = {
        {"gif", "gif", "GIF"},
        {"apng", "apng", "APNG"},
        {"mp4", "libx264", "MP4"},
        {"webm", "libvpx-vp9", "WebM"},
    };
    return table[static_cast<size_t>(c)];
}

bool isvideo(videocontainer c) {
    return c == videocontainer::mp4 || c == videocontainer::webm;
}

// The encoder's pixel format for frames of a picture type; NONE when the container takes
// no such frames.
AVPixelFormat encoderformat(const videooptions& o, uint8_t type) {
    switch (o.container) {
    case videocontainer::gif:
        if (type == CMAP) return AV_PIX_FMT_PAL8;
        if (type == GRAY) return AV_PIX_FMT_GRAY8;
        return AV_PIX_FMT_NONE;
    case videocontainer::apng:
        if (type == CMAP) return AV_PIX_FMT_PAL8;
        if (type == GRAY) return AV_PIX_FMT_GRAY8;
        if (type == RGB) return AV_PIX_FMT_RGB24;
        if (type == RGBA) return AV_PIX_FMT_RGBA;
        return AV_PIX_FMT_NONE;
    case videocontainer::mp4:
    case videocontainer::webm:
        if (type != RGB && type != RGBA) return AV_PIX_FMT_NONE;
        return o.fullchroma ? AV_PIX_FMT_YUV444P : AV_PIX_FMT_YUV420P;
    }
    return AV_PIX_FMT_NONE;
}

struct toutputcloser {
    void operator()(AVFormatContext* f) const {
        if (f->pb) avio_closep(&f->pb);
        avformat_free_context(f);
    }
};

// A frame the writer cannot turn into the stream's pixel format.
constexpr int unconvertible = FFERRTAG('O', 'R', 'X', 'C');
// APNG stores one palette for all frames: a colour-mapped frame of another palette (kept
// as it was read, by /NM) would show in the wrong colours.
constexpr int otherpalette = FFERRTAG('O', 'R', 'X', 'P');

std::string failurereason(int err) {
    if (err == unconvertible) return "The frame cannot be converted to the stream's format.";
    if (err == otherpalette)
        return "The frames of a colour-mapped APNG file must share one palette.";
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, text, sizeof text);
    return text;
}

} // namespace

struct tvideowriter {
    ~tvideowriter() {
        // A muxer frees what it holds (GIF: the frame it keeps back) only in its trailer,
        // so a file given up still gets one, into the temporary about to go.
        if (output && output->pb && headerwritten && !trailerwritten)
            av_write_trailer(output.get());
        sws_freeContext(sws);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&encoder);
        output.reset();
        av_freep(&padded[0]);
        if (!temppath.empty()) ::unlink(temppath.c_str());
    }

    videooptions options;
    std::string filename; // as the status lines show it
    std::string finalpath;
    std::string temppath; // written here, renamed over the target when finished
    std::unique_ptr<AVFormatContext, toutputcloser> output;
    AVStream* stream = nullptr;
    AVCodecContext* encoder = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    SwsContext* sws = nullptr;
    uint8_t sourcetype = EMPTY;      // the picture type every frame must have
    uint32_t firstpalette[256] = {}; // APNG: the palette of every colour-mapped frame
    int32_t width = 0, height = 0;
    // MP4 and WebM: the frame in its padded size, blue-green-red(-alpha), before conversion.
    uint8_t* padded[4] = {};
    int paddedlines[4] = {};
    int64_t nextpts = 0;
    bool headerwritten = false;
    bool trailerwritten = false;
    bool broken = false; // a write failed: the file ends with the frames before it
};

namespace {

[[noreturn]] void writefailure(const tvideowriter& w, const std::string& text, int err) {
    throw fileerror(text + " \"" + w.finalpath + "\". " + failurereason(err));
}

// 0, or the first error of the file: the output buffer keeps a failed write to itself
// until it is asked.
int fileerrorof(const tvideowriter& w, int r) {
    if (r < 0) return r;
    const AVIOContext* pb = w.output ? w.output->pb : nullptr;
    return pb && pb->error < 0 ? pb->error : 0;
}

int drain(tvideowriter& w) {
    for (;;) {
        int r = avcodec_receive_packet(w.encoder, w.packet);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return 0;
        if (r < 0) return r;
        if (w.packet->duration <= 0) w.packet->duration = 1;
        w.packet->stream_index = w.stream->index;
        av_packet_rescale_ts(w.packet, w.encoder->time_base, w.stream->time_base);
        r = av_interleaved_write_frame(w.output.get(), w.packet);
        // Each frame reaches the file before the next is made, so that a full disk is known
        // at the frame that met it and not only when the file is finished.
        if (r >= 0) avio_flush(w.output->pb);
        r = fileerrorof(w, r);
        if (r < 0) return r;
    }
}

// The palette of a colour-mapped picture as FFmpeg's 32-bit entries, opaque.
void framepalette(const picturerec& p, uint8_t* data) {
    auto* pal = reinterpret_cast<uint32_t*>(data);
    for (int k = 0; k < 256; ++k) {
        pal[k] = 0xFF000000u;
        if (p.palette && k < typepaletteentries(p.ptype))
            pal[k] |= static_cast<uint32_t>(p.palette[4 * k + 2]) << 16 |
                      static_cast<uint32_t>(p.palette[4 * k + 1]) << 8 | p.palette[4 * k];
    }
}

// GIF and APNG: the rows as they are, blue and red exchanged for true colour.
void filllossless(tvideowriter& w, const picturerec& p) {
    const int32_t n = p.bytesperpixel;
    for (int32_t y = 0; y < w.height; ++y) {
        const uint8_t* s = p.rows[y];
        uint8_t* d = w.frame->data[0] + static_cast<ptrdiff_t>(y) * w.frame->linesize[0];
        if (n == 1) {
            std::memcpy(d, s, static_cast<size_t>(w.width));
            continue;
        }
        for (int32_t x = 0; x < w.width; ++x, s += n, d += n) {
            d[0] = s[2];
            d[1] = s[1];
            d[2] = s[0];
            if (n == 4) d[3] = s[3];
        }
    }
    if (p.ptype == CMAP) framepalette(p, w.frame->data[1]);
}

// MP4 and WebM: the rows into the padded picture, the last column and row repeated into
// the padding, then converted.
bool fillvideo(tvideowriter& w, const picturerec& p) {
    const int32_t n = p.bytesperpixel;
    const int32_t fw = w.frame->width, fh = w.frame->height;
    for (int32_t y = 0; y < fh; ++y) {
        const uint8_t* s = p.rows[std::min(y, w.height - 1)];
        uint8_t* d = w.padded[0] + static_cast<ptrdiff_t>(y) * w.paddedlines[0];
        std::memcpy(d, s, static_cast<size_t>(w.width) * n);
        for (int32_t x = w.width; x < fw; ++x)
            std::memcpy(d + x * n, s + (w.width - 1) * n, static_cast<size_t>(n));
    }
    const AVPixelFormat source = n == 4 ? AV_PIX_FMT_BGRA : AV_PIX_FMT_BGR24;
    w.sws = sws_getCachedContext(w.sws, fw, fh, source, fw, fh, w.encoder->pix_fmt,
                                 SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr,
                                 nullptr, nullptr);
    if (!w.sws) return false;
    return sws_scale(w.sws, w.padded, w.paddedlines, 0, fh, w.frame->data, w.frame->linesize) == fh;
}

int encodeframe(tvideowriter& w, const picturerec& p) {
    if (isempty(p) || p.ptype != w.sourcetype || p.width != w.width || p.height != w.height)
        return unconvertible;
    int r = av_frame_make_writable(w.frame);
    if (r < 0) return r;
    if (isvideo(w.options.container)) {
        if (!fillvideo(w, p)) return unconvertible;
    } else {
        filllossless(w, p);
        if (p.ptype == CMAP && w.options.container == videocontainer::apng) {
            if (w.nextpts == 0)
                std::memcpy(w.firstpalette, w.frame->data[1], sizeof w.firstpalette);
            else if (std::memcmp(w.firstpalette, w.frame->data[1], sizeof w.firstpalette) != 0)
                return otherpalette;
        }
    }
    w.frame->pts = w.nextpts;
    r = avcodec_send_frame(w.encoder, w.frame);
    if (r < 0) return r;
    return drain(w);
}

// A frame that cannot be written ends the file: the frames after it could only be missing
// from it, and the build is told so that it stops.
void writeframe(tvideowriter& w, const picturerec& pic) {
    if (w.broken) return;
    const int r = encodeframe(w, pic);
    if (r < 0) {
        w.broken = true;
        writefailure(w, "Error: Cannot write frame to", r);
    }
    ++w.nextpts;
}

void setencoderoptions(tvideowriter& w) {
    AVCodecContext* c = w.encoder;
    const videooptions& o = w.options;
    // One thread: the same frames give the same file on every machine.
    c->thread_count = 1;
    if (o.container == videocontainer::mp4) {
        if (o.crf >= 0) av_opt_set_int(c->priv_data, "crf", o.crf, 0);
    } else if (o.container == videocontainer::webm) {
        // Constant quality: without a rate the CRF alone decides.
        c->bit_rate = 0;
        av_opt_set_int(c->priv_data, "crf", o.crf >= 0 ? o.crf : 31, 0);
        av_opt_set(c->priv_data, "deadline", "good", 0);
        av_opt_set_int(c->priv_data, "cpu-used", 4, 0);
    }
    if (isvideo(o.container)) {
        c->color_range = AVCOL_RANGE_MPEG;
        c->colorspace = AVCOL_SPC_SMPTE170M;
        c->color_primaries = AVCOL_PRI_SMPTE170M;
        c->color_trc = AVCOL_TRC_SMPTE170M;
        c->gop_size = std::max(1, o.rate) * 10;
    }
}

// Sets up the stream and its encoder and writes the file header; false after a message.
bool startvideo(tvideowriter& w, const picturerec& pic) {
    const tcontainer& k = containerof(w.options.container);
    const AVPixelFormat format = encoderformat(w.options, pic.ptype);
    if (format == AV_PIX_FMT_NONE) {
        showmessage("Error: " + std::string(k.label) +
                    " output cannot take frames of this color type.");
        return false;
    }
    const AVCodec* codec = avcodec_find_encoder_by_name(k.encoder);
    if (!codec) {
        showmessage("Error: No " + std::string(k.label) + " encoder (" + k.encoder +
                    ") is available.");
        return false;
    }
    if (FILE* made = createtempbeside(w.finalpath, w.temppath)) {
        std::fclose(made);
    } else {
        const int err = AVERROR(errno);
        writefailure(w, "Cannot create file", err);
    }

    AVFormatContext* out = nullptr;
    if (avformat_alloc_output_context2(&out, nullptr, k.muxer, nullptr) < 0 || !out)
        throw std::bad_alloc();
    w.output.reset(out);
    AVDictionary* dict = nullptr;
    av_dict_set(&dict, "protocol_whitelist", "file", 0);
    int r = avio_open2(&out->pb, ("file:" + w.temppath).c_str(), AVIO_FLAG_WRITE, nullptr, &dict);
    av_dict_free(&dict);
    if (r < 0) writefailure(w, "Cannot create file", r);

    w.stream = avformat_new_stream(out, nullptr);
    w.packet = av_packet_alloc();
    w.encoder = avcodec_alloc_context3(codec);
    w.frame = av_frame_alloc();
    if (!w.stream || !w.packet || !w.encoder || !w.frame) throw std::bad_alloc();

    w.width = pic.width;
    w.height = pic.height;
    w.sourcetype = pic.ptype;
    AVCodecContext* c = w.encoder;
    const int rate = std::max(1, w.options.rate);
    c->width = w.width;
    c->height = w.height;
    if (isvideo(w.options.container)) {
        c->width += w.width & 1;
        c->height += w.height & 1;
    }
    c->pix_fmt = format;
    c->time_base = AVRational{1, rate};
    c->framerate = AVRational{rate, 1};
    c->sample_aspect_ratio = AVRational{1, 1};
    w.stream->time_base = c->time_base;
    setencoderoptions(w);
    if (out->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(c, codec, nullptr) < 0 ||
        avcodec_parameters_from_context(w.stream->codecpar, c) < 0) {
        showmessage("Error: The " + std::string(k.label) + " encoder cannot take frames of " +
                    std::to_string(w.width) + " x " + std::to_string(w.height) + " pixels.");
        return false;
    }
    w.frame->format = c->pix_fmt;
    w.frame->width = c->width;
    w.frame->height = c->height;
    if (av_frame_get_buffer(w.frame, 0) < 0) throw std::bad_alloc();
    if (isvideo(w.options.container)) {
        const AVPixelFormat source = pic.bytesperpixel == 4 ? AV_PIX_FMT_BGRA : AV_PIX_FMT_BGR24;
        if (av_image_alloc(w.padded, w.paddedlines, c->width, c->height, source, 32) < 0)
            throw std::bad_alloc();
        if (c->width != w.width || c->height != w.height)
            statusline("  " + std::string(k.label) + " needs even sides: padded to " +
                       std::to_string(c->width) + " x " + std::to_string(c->height) +
                       " with the last column and row.");
    }

    dict = nullptr;
    const int plays = std::max(0, w.options.plays);
    if (w.options.container == videocontainer::gif)
        // The loop extension counts repeats after the first play; -1 leaves it out.
        av_dict_set_int(&dict, "loop", plays == 0 ? 0 : plays == 1 ? -1 : plays - 1, 0);
    else if (w.options.container == videocontainer::apng)
        av_dict_set_int(&dict, "plays", plays, 0);
    r = avformat_write_header(out, &dict);
    av_dict_free(&dict);
    w.headerwritten = r >= 0;
    if (fileerrorof(w, r) < 0) writefailure(w, "Cannot write file", fileerrorof(w, r));
    return true;
}

} // namespace

namespace ffmpegside {

tvideowriter* createvideo(const std::string& filename, picturerec& pic,
                          const videooptions& options) {
    preparelibraries();
    auto w = std::make_unique<tvideowriter>();
    w->options = options;
    w->filename = filename;
    statusline("Creating " + w->filename);
    if (isempty(pic)) {
        showmessage("Error: Nothing to write to " + w->filename + ".");
        return nullptr;
    }
    w->finalpath = resolvepath(w->filename);
    if (!startvideo(*w, pic)) return nullptr;
    writeframe(*w, pic);
    return w.release();
}

void addvideoframe(tvideowriter* writer, picturerec& pic, int32_t frame) {
    if (!writer) return;
    if (frame > 0) statusline("Adding frame to " + writer->filename);
    writeframe(*writer, pic);
}

void finishvideo(tvideowriter* writer) {
    if (!writer) return;
    // The temporary goes with the writer unless it takes the final name.
    std::unique_ptr<tvideowriter> w(writer);
    // A failed frame has been reported already and its file is not to be kept.
    if (w->broken) return;
    int r = 0;
    if (avcodec_send_frame(w->encoder, nullptr) >= 0) r = drain(*w);
    const int trailer = av_write_trailer(w->output.get());
    w->trailerwritten = true;
    if (r >= 0) r = fileerrorof(*w, trailer);
    const int closed = avio_closep(&w->output->pb);
    if (r >= 0) r = closed;
    if (r < 0) writefailure(*w, "Cannot write file", r);
    std::error_code ec;
    std::filesystem::rename(w->temppath, w->finalpath, ec);
    if (ec) writefailure(*w, "Cannot create file", AVERROR(ec.value()));
    w->temppath.clear();
}

std::string videofilename(const tvideowriter* writer) {
    return writer ? writer->finalpath : std::string();
}

} // namespace ffmpegside

} // namespace orx
