// AVI reading and writing on libavformat, libavcodec and libswscale. We never parse or
// build the RIFF structure ourselves; this layer only decides which file FFmpeg may open,
// which frame a request means and how its pixels land in a picture record.
//
// Files named by a script may come from anyone, so every input is opened with the AVI
// demuxer forced and FFmpeg confined to the file protocol and the AVI format: a file
// cannot make it open another path, a network address or a playlist. Decoded frames are
// limited to the largest picture we can hold.
#include "anim/avi.h"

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
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <unistd.h>

namespace orx {

namespace {

constexpr uint32_t dibcode = MKTAG('D', 'I', 'B', ' ');
constexpr int64_t maxframepixels = static_cast<int64_t>(maxpictureside) * maxpictureside;

// FFmpeg's own log lines would only repeat, less clearly, what our messages say.
void preparelibraries() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

std::string codetext(uint32_t code) {
    std::string s;
    for (int i = 0; i < 4; ++i) {
        const char c = static_cast<char>((code >> (8 * i)) & 0xFF);
        s += (c >= 32 && c < 127) ? c : '?';
    }
    return s;
}

uint32_t uppercasecode(uint32_t code) {
    uint32_t up = 0;
    for (int i = 0; i < 4; ++i) {
        uint32_t c = (code >> (8 * i)) & 0xFF;
        if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
        up |= c << (8 * i);
    }
    return up;
}

// The opening messages; `query` selects the texts of the count and size queries.
std::string openerror(int err, bool query) {
    const std::string head = query ? "AVIFileOpen error1" : "AVIFileOpen error";
    const char* text = nullptr;
    if (err == AVERROR_INVALIDDATA || err == AVERROR_EOF)
        text = "The file couldn't be read.  This indicates a corrupt file or an unrecognized "
               "format.";
    else if (err == AVERROR(ENOMEM))
        text = "The file could not be opened because of insufficient memory.";
    else if (err == AVERROR(EIO))
        text = "A disk error occurred while reading the file.";
    else if (err == AVERROR(ENOENT) || err == AVERROR(EACCES) || err == AVERROR(EPERM) ||
             err == AVERROR(EISDIR) || err == AVERROR(ENOTDIR) || err == AVERROR(ENAMETOOLONG) ||
             err == AVERROR(ELOOP))
        text = "A disk error occurred while opening the file.";
    else if (err == AVERROR_DECODER_NOT_FOUND)
        text = "According to the registry, the type of file specified does not have a handler "
               "to process it.";
    if (text) return head + ": " + text;
    return head + ", result=" + std::to_string(err);
}

const char* const nostreamtext = "AVIFileGetStream error: The file does not contain a stream "
                                 "corresponding to the values of fccType and lParam.";

// Opens a file for reading with the demuxer and protocol pinned down; 0 or an FFmpeg
// error code. Anything but a plain file is refused, since a pipe or a device would block.
int openinput(const std::string& filename, AVFormatContext*& fmt) {
    preparelibraries();
    fmt = nullptr;
    const std::string path = resolvepath(filename);
    std::error_code ec;
    const auto type = std::filesystem::status(path, ec).type();
    if (type == std::filesystem::file_type::not_found) return AVERROR(ENOENT);
    if (ec || type != std::filesystem::file_type::regular) return AVERROR(EACCES);
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    av_dict_set(&options, "format_whitelist", "avi", 0);
    // "file:" keeps a colon in the name from being taken for a protocol.
    const int r =
        avformat_open_input(&fmt, ("file:" + path).c_str(), av_find_input_format("avi"), &options);
    av_dict_free(&options);
    if (r < 0) fmt = nullptr;
    return r;
}

int firstvideostream(const AVFormatContext* fmt) {
    for (unsigned i = 0; i < fmt->nb_streams; ++i)
        if (fmt->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) return static_cast<int>(i);
    return -1;
}

struct tinputcloser {
    void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
using inputptr = std::unique_ptr<AVFormatContext, tinputcloser>;

// The first video stream of a file for the header queries, or none after a message.
AVStream* querystream(const std::string& filename, inputptr& holder) {
    AVFormatContext* fmt = nullptr;
    const int r = openinput(filename, fmt);
    if (r < 0) {
        showmessage(openerror(r, true));
        return nullptr;
    }
    holder.reset(fmt);
    const int s = firstvideostream(fmt);
    if (s < 0) {
        showmessage(nostreamtext);
        return nullptr;
    }
    return fmt->streams[s];
}

// The frame number a decoded frame stands at: AVI gives every video chunk one tick of the
// stream's time base, and chunks the file leaves empty still count.
int64_t framestamp(const AVFrame* f) {
    if (f->best_effort_timestamp != AV_NOPTS_VALUE) return f->best_effort_timestamp;
    return f->pts;
}

// ---- Reader ----------------------------------------------------------------------------

class tavireader : public topenreader {
  public:
    explicit tavireader(std::string name) : filename(std::move(name)) {}
    ~tavireader() override {
        sws_freeContext(sws);
        av_frame_free(&current);
        av_frame_free(&ahead);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
    }

    // Shows the reader's messages; false when no frame can come from this file.
    bool open() {
        AVFormatContext* fmt = nullptr;
        int r = openinput(filename, fmt);
        if (r < 0) {
            showmessage(openerror(r, false));
            return false;
        }
        input.reset(fmt);
        streamindex = firstvideostream(fmt);
        if (streamindex < 0) {
            showmessage(nostreamtext);
            return false;
        }
        for (unsigned i = 0; i < fmt->nb_streams; ++i)
            if (static_cast<int>(i) != streamindex) fmt->streams[i]->discard = AVDISCARD_ALL;
        stream = fmt->streams[streamindex];
        const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
        if (!decoder) {
            showmessage(openerror(AVERROR_DECODER_NOT_FOUND, false));
            return false;
        }
        codec = avcodec_alloc_context3(decoder);
        current = av_frame_alloc();
        ahead = av_frame_alloc();
        packet = av_packet_alloc();
        if (!codec || !current || !ahead || !packet) {
            showmessage(openerror(AVERROR(ENOMEM), false));
            return false;
        }
        if (avcodec_parameters_to_context(codec, stream->codecpar) < 0) {
            showmessage("Warning: pgf is nil.");
            return false;
        }
        codec->pkt_timebase = stream->time_base;
        codec->max_pixels = maxframepixels;
        codec->thread_count = 1;
        r = avcodec_open2(codec, decoder, nullptr);
        if (r < 0) {
            showmessage(r == AVERROR(ENOMEM) ? openerror(r, false) : "Warning: pgf is nil.");
            return false;
        }
        usable = true;
        return true;
    }

    // The decoded frame at index i, or none when the file has no such frame.
    const AVFrame* frameat(int64_t i) {
        if (!usable || i < 0) return nullptr;
        if (havecurrent && currentindex == i) return current;
        // Frames the file leaves empty repeat the one before them.
        if (havecurrent && haveahead && currentindex < i && i < aheadindex) return current;
        bool forward = (havecurrent || fresh) && i > currentindex;
        if (forward && atend) return nullptr;
        if (forward) {
            // A key frame past where we are is quicker to reach by seeking to it.
            const int k = av_index_search_timestamp(stream, i, AVSEEK_FLAG_BACKWARD);
            const AVIndexEntry* e = k >= 0 ? avformat_index_get_entry(stream, k) : nullptr;
            const int64_t reached = haveahead ? aheadindex : currentindex;
            if (e && (e->flags & AVINDEX_KEYFRAME) && e->timestamp > reached + 1) forward = false;
        }
        if (!forward && !seekto(i)) return nullptr;
        fresh = false;
        for (;;) {
            int64_t stamp;
            if (haveahead) {
                haveahead = false;
                stamp = aheadindex;
            } else {
                if (!decodenext(ahead)) {
                    atend = true;
                    return nullptr;
                }
                stamp = framestamp(ahead);
                if (stamp == AV_NOPTS_VALUE) stamp = currentindex + 1;
            }
            if (stamp <= i || !havecurrent) {
                std::swap(current, ahead);
                av_frame_unref(ahead);
                currentindex = stamp;
                havecurrent = true;
                if (stamp >= i) return current;
            } else {
                haveahead = true;
                aheadindex = stamp;
                return current;
            }
        }
    }

    const std::string filename;
    SwsContext* sws = nullptr; // converts frames the picture types cannot hold as they are
    bool usable = false;

  private:
    // Next frame out of the decoder; false at the end of the stream or on a read error.
    // Damaged packets are passed over, so one bad frame does not end the file.
    bool decodenext(AVFrame* f) {
        for (;;) {
            const int r = avcodec_receive_frame(codec, f);
            if (r == 0) return true;
            if (r != AVERROR(EAGAIN) || flushed) return false;
            if (av_read_frame(input.get(), packet) < 0) {
                avcodec_send_packet(codec, nullptr);
                flushed = true;
                continue;
            }
            if (packet->stream_index == streamindex) avcodec_send_packet(codec, packet);
            av_packet_unref(packet);
        }
    }

    // To the key frame at or before index i; reopens the file when the demuxer cannot
    // seek, so decoding can always start again from the first frame.
    bool seekto(int64_t i) {
        avcodec_flush_buffers(codec);
        havecurrent = haveahead = atend = flushed = false;
        currentindex = -1;
        if (av_seek_frame(input.get(), streamindex, i, AVSEEK_FLAG_BACKWARD) >= 0) return true;
        AVFormatContext* fmt = nullptr;
        if (openinput(filename, fmt) < 0) return false;
        input.reset(fmt);
        if (streamindex >= static_cast<int>(fmt->nb_streams)) return false;
        for (unsigned s = 0; s < fmt->nb_streams; ++s)
            if (static_cast<int>(s) != streamindex) fmt->streams[s]->discard = AVDISCARD_ALL;
        stream = fmt->streams[streamindex];
        return true;
    }

    inputptr input;
    AVStream* stream = nullptr;
    int streamindex = -1;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* current = nullptr; // the frame last handed out, at currentindex
    AVFrame* ahead = nullptr;   // decoded past a request, at aheadindex
    int64_t currentindex = -1;
    int64_t aheadindex = -1;
    bool havecurrent = false;
    bool haveahead = false;
    bool fresh = true; // opened and not yet read: decoding starts at the first frame
    bool atend = false;
    bool flushed = false;
};

// Copies rows of `bytes` bytes into the picture; false when the frame's lines are shorter.
// Bottom-up frames come with a negative line step from their top row.
bool copyrows(picturerec& dest, const AVFrame* f, int32_t bytes) {
    if (!f->data[0] || std::abs(f->linesize[0]) < bytes) return false;
    for (int32_t y = 0; y < dest.height; ++y)
        std::memcpy(dest.rows[y], f->data[0] + static_cast<ptrdiff_t>(y) * f->linesize[0],
                    static_cast<size_t>(bytes));
    return true;
}

void deliverframe(tavireader& r, const AVFrame* f, picturerec& dest) {
    const int32_t w = f->width, h = f->height;
    if (w <= 0 || h <= 0 || !f->data[0]) {
        showmessage("Warning: lpbmih is nil.");
        return;
    }
    bool ok = false;
    switch (f->format) {
    case AV_PIX_FMT_PAL8:
        allocpicture(dest, w, h, CMAP);
        if (isempty(dest)) return;
        ok = copyrows(dest, f, w);
        if (ok && f->data[1])
            for (int k = 0; k < 256; ++k) {
                uint32_t v;
                std::memcpy(&v, f->data[1] + 4 * k, 4);
                dest.palette[4 * k] = static_cast<uint8_t>(v);
                dest.palette[4 * k + 1] = static_cast<uint8_t>(v >> 8);
                dest.palette[4 * k + 2] = static_cast<uint8_t>(v >> 16);
                dest.palette[4 * k + 3] = 0;
            }
        break;
    case AV_PIX_FMT_RGB555LE:
        // 16-bit AVI frames without colour masks are 5-5-5: as HI16 their colours would
        // come out wrong.
        allocpicture(dest, w, h, HI15);
        if (isempty(dest)) return;
        ok = copyrows(dest, f, 2 * w);
        break;
    case AV_PIX_FMT_RGB565LE:
        allocpicture(dest, w, h, HI16);
        if (isempty(dest)) return;
        ok = copyrows(dest, f, 2 * w);
        break;
    case AV_PIX_FMT_BGR24:
        allocpicture(dest, w, h, RGB);
        if (isempty(dest)) return;
        ok = copyrows(dest, f, 3 * w);
        break;
    default: {
        const auto format = static_cast<AVPixelFormat>(f->format);
        r.sws = sws_getCachedContext(r.sws, w, h, format, w, h, AV_PIX_FMT_BGR24, SWS_BILINEAR,
                                     nullptr, nullptr, nullptr);
        if (!r.sws) break;
        if (f->color_range == AVCOL_RANGE_JPEG) {
            const int* coefficients = sws_getCoefficients(SWS_CS_DEFAULT);
            sws_setColorspaceDetails(r.sws, coefficients, 1, coefficients, 0, 0, 1 << 16, 1 << 16);
        }
        allocpicture(dest, w, h, RGB);
        if (isempty(dest)) return;
        // The rows lie bottom-up in the block: from the top row, each next row is lower.
        uint8_t* dst[4] = {dest.rows[0], nullptr, nullptr, nullptr};
        const int dststride[4] = {-dest.rowbytes, 0, 0, 0};
        ok = sws_scale(r.sws, f->data, f->linesize, 0, h, dst, dststride) == h;
    }
    }
    if (!ok) {
        freepicture(dest);
        showmessage("avi read error 2");
    }
}

// ---- Writer helpers --------------------------------------------------------------------

// The pixel format a picture's rows are, as FFmpeg names it.
AVPixelFormat pictureformat(uint8_t type) {
    switch (type) {
    case BW:
        return AV_PIX_FMT_MONOBLACK;
    case CMAP:
        return AV_PIX_FMT_PAL8;
    case GRAY:
        return AV_PIX_FMT_GRAY8;
    case HI15:
        return AV_PIX_FMT_RGB555LE;
    case HI16:
        return AV_PIX_FMT_RGB565LE;
    case RGB:
        return AV_PIX_FMT_BGR24;
    case RGBA:
        return AV_PIX_FMT_BGRA;
    case RGB16:
        return AV_PIX_FMT_RGB48LE;
    case RGBA16:
        return AV_PIX_FMT_RGBA64LE;
    case GRAY16:
        return AV_PIX_FMT_GRAY16LE;
    default:
        return AV_PIX_FMT_NONE;
    }
}

// Uncompressed frames are stored as the picture record keeps them, bottom-up rows padded
// to four bytes, in one of these types; the others are widened to RGB first (16-bit
// frames without colour masks are read as 5-5-5, so HI16 cannot go as it is).
uint8_t rawtype(uint8_t type) {
    switch (type) {
    case BW:
    case CMAP:
    case GRAY:
        return CMAP;
    case HI15:
    case RGB:
    case RGBA:
        return type;
    case RGBA16:
        return RGBA;
    default:
        return RGB;
    }
}

// A codec that works on whole 4 x 4 blocks.
bool blockcodec(AVCodecID id) {
    return id == AV_CODEC_ID_MSVIDEO1 || id == AV_CODEC_ID_CINEPAK;
}

AVCodecID codecfor(uint32_t code) {
    switch (code) {
    case MKTAG('M', 'S', 'V', 'C'):
    case MKTAG('C', 'R', 'A', 'M'):
        return AV_CODEC_ID_MSVIDEO1;
    case MKTAG('C', 'V', 'I', 'D'):
        return AV_CODEC_ID_CINEPAK;
    case MKTAG('M', 'J', 'P', 'G'):
        return AV_CODEC_ID_MJPEG;
    default: {
        const AVCodecTag* const tags[] = {avformat_get_riff_video_tags(), nullptr};
        return av_codec_get_id(tags, code);
    }
    }
}

// A picture's palette as FFmpeg's 32-bit entries, opaque.
void ffmpegpalette(const picturerec& p, uint32_t (&pal)[256]) {
    for (int k = 0; k < 256; ++k) {
        pal[k] = 0xFF000000u;
        if (p.palette && k < typepaletteentries(p.ptype))
            pal[k] |= static_cast<uint32_t>(p.palette[4 * k + 2]) << 16 |
                      static_cast<uint32_t>(p.palette[4 * k + 1]) << 8 | p.palette[4 * k];
    }
}

struct toutputcloser {
    void operator()(AVFormatContext* f) const {
        if (f->pb) avio_closep(&f->pb);
        avformat_free_context(f);
    }
};

} // namespace

// ---- Writer ----------------------------------------------------------------------------

struct tWAviRec {
    ~tWAviRec() {
        sws_freeContext(sws);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&encoder);
        output.reset();
        freepicture(scratch);
        if (!temppath.empty()) ::unlink(temppath.c_str());
    }

    std::string filename; // as the status lines show it
    std::string finalpath;
    std::string temppath; // written here, renamed over the target when finished
    std::unique_ptr<AVFormatContext, toutputcloser> output;
    AVStream* stream = nullptr;
    AVCodecContext* encoder = nullptr; // none for uncompressed frames
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    SwsContext* sws = nullptr;
    uint8_t storedtype = EMPTY; // the picture type of uncompressed frames
    int32_t width = 0, height = 0;
    int lambda = 0; // per-frame quality, 0 for the encoder's default
    int64_t nextpts = 0;
    bool headerwritten = false;
    bool broken = false; // a write failed: the file ends with the frames before it
    picturerec scratch;
};

namespace {

// Converts a picture into a frame of the writer's size and format, repeating the last
// column and row into the padding a block codec needs.
bool fillframe(tWAviRec& w, const picturerec& p, AVFrame* f) {
    const AVPixelFormat source = pictureformat(p.ptype);
    if (source == AV_PIX_FMT_NONE || isempty(p)) return false;
    w.sws = sws_getCachedContext(w.sws, p.width, p.height, source, w.width, w.height,
                                 static_cast<AVPixelFormat>(f->format), SWS_BICUBIC, nullptr,
                                 nullptr, nullptr);
    if (!w.sws) return false;
    uint32_t pal[256];
    ffmpegpalette(p, pal);
    const uint8_t* src[4] = {p.rows[0], reinterpret_cast<const uint8_t*>(pal), nullptr, nullptr};
    const int srcstride[4] = {p.height > 1 ? static_cast<int>(p.rows[1] - p.rows[0]) : 0, 0, 0, 0};
    if (sws_scale(w.sws, src, srcstride, 0, p.height, f->data, f->linesize) != w.height)
        return false;
    if (w.width == f->width && w.height == f->height) return true;
    // Block codecs only: their formats are packed, one plane.
    const int bpp =
        av_get_padded_bits_per_pixel(av_pix_fmt_desc_get(static_cast<AVPixelFormat>(f->format))) /
        8;
    if (bpp <= 0) return false;
    for (int32_t y = 0; y < f->height; ++y) {
        uint8_t* row = f->data[0] + static_cast<ptrdiff_t>(y) * f->linesize[0];
        if (y >= w.height)
            std::memcpy(row, f->data[0] + static_cast<ptrdiff_t>(w.height - 1) * f->linesize[0],
                        static_cast<size_t>(f->width) * bpp);
        else
            for (int32_t x = w.width; x < f->width; ++x)
                std::memcpy(row + x * bpp, row + (w.width - 1) * bpp, static_cast<size_t>(bpp));
    }
    return true;
}

// A frame the writer cannot turn into the stream's pixel format.
constexpr int unconvertible = FFERRTAG('O', 'R', 'X', 'C');

// Why a write failed, as the system or FFmpeg says it.
std::string failurereason(int err) {
    if (err == unconvertible) return "The frame cannot be converted to the stream's format.";
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, text, sizeof text);
    return text;
}

// The writer's message, the file and the reason, as the platform's file errors read.
[[noreturn]] void writefailure(const tWAviRec& w, const std::string& text, int err) {
    throw fileerror(text + " \"" + w.finalpath + "\". " + failurereason(err));
}

// 0, or the first error of the file: the output buffer keeps a failed write to itself
// until it is asked.
int fileerrorof(const tWAviRec& w, int r) {
    if (r < 0) return r;
    const AVIOContext* pb = w.output ? w.output->pb : nullptr;
    return pb && pb->error < 0 ? pb->error : 0;
}

int writepacket(tWAviRec& w, AVPacket* pkt, AVRational from) {
    pkt->stream_index = w.stream->index;
    av_packet_rescale_ts(pkt, from, w.stream->time_base);
    const int r = av_interleaved_write_frame(w.output.get(), pkt);
    // Each frame reaches the file before the next is made, so that a full disk is known at
    // the frame that met it and not only when the file is finished.
    if (r >= 0) avio_flush(w.output->pb);
    return fileerrorof(w, r);
}

// Hands what the encoder has ready to the file.
int drain(tWAviRec& w) {
    for (;;) {
        int r = avcodec_receive_packet(w.encoder, w.packet);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return 0;
        if (r < 0) return r;
        r = writepacket(w, w.packet, w.encoder->time_base);
        if (r < 0) return r;
    }
}

// The picture as the uncompressed stream stores it, converted into the writer's scratch
// picture when its type or size differs.
const picturerec* rawsource(tWAviRec& w, const picturerec& p) {
    if (isempty(p)) return nullptr;
    if (p.ptype == w.storedtype && p.width == w.width && p.height == w.height) return &p;
    if (p.ptype == GRAY && w.storedtype == CMAP && p.width == w.width && p.height == w.height)
        return &p;
    freepicture(w.scratch);
    if (w.storedtype == CMAP) {
        // Only a BW picture reaches here with one bit per pixel; others cannot be mapped.
        if (p.ptype != BW || p.width != w.width || p.height != w.height) return nullptr;
        allocpicture(w.scratch, w.width, w.height, CMAP);
        if (isempty(w.scratch)) return nullptr;
        std::memcpy(w.scratch.palette, p.palette, 8);
        for (int32_t y = 0; y < w.height; ++y)
            for (int32_t x = 0; x < w.width; ++x)
                w.scratch.rows[y][x] = (p.rows[y][x >> 3] >> (7 - (x & 7))) & 1;
        return &w.scratch;
    }
    allocpicture(w.scratch, w.width, w.height, w.storedtype);
    if (isempty(w.scratch)) return nullptr;
    AVFrame f{};
    f.width = w.width;
    f.height = w.height;
    f.format = pictureformat(w.storedtype);
    f.data[0] = w.scratch.rows[0];
    f.linesize[0] = w.height > 1 ? static_cast<int>(w.scratch.rows[1] - w.scratch.rows[0]) : 0;
    if (!fillframe(w, p, &f)) return nullptr;
    return &w.scratch;
}

int writeraw(tWAviRec& w, const picturerec& pic) {
    const picturerec* p = rawsource(w, pic);
    if (!p) return unconvertible;
    const int64_t size = static_cast<int64_t>(p->rowbytes) * p->height;
    if (size > INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE) return AVERROR(EFBIG);
    if (av_new_packet(w.packet, static_cast<int>(size)) < 0) return AVERROR(ENOMEM);
    std::memcpy(w.packet->data, p->pixels, static_cast<size_t>(size));
    if (w.storedtype == CMAP) {
        uint8_t* side = av_packet_new_side_data(w.packet, AV_PKT_DATA_PALETTE, AVPALETTE_SIZE);
        if (!side) {
            av_packet_unref(w.packet);
            return AVERROR(ENOMEM);
        }
        uint32_t pal[256];
        ffmpegpalette(*p, pal);
        std::memcpy(side, pal, AVPALETTE_SIZE);
    }
    w.packet->pts = w.packet->dts = w.nextpts;
    w.packet->duration = 1;
    w.packet->flags |= AV_PKT_FLAG_KEY;
    return writepacket(w, w.packet, AVRational{1, 15});
}

int writeencoded(tWAviRec& w, const picturerec& pic) {
    int r = av_frame_make_writable(w.frame);
    if (r < 0) return r;
    if (!fillframe(w, pic, w.frame)) return unconvertible;
    w.frame->pts = w.nextpts;
    w.frame->quality = w.lambda;
    r = avcodec_send_frame(w.encoder, w.frame);
    if (r < 0) return r;
    return drain(w);
}

// A frame that cannot be written ends the file: the frames after it could only be missing
// from it, and the build is told so that it stops.
void writeframe(tWAviRec& w, picturerec& pic) {
    if (w.broken) return;
    const int r = w.encoder ? writeencoded(w, pic) : writeraw(w, pic);
    if (r < 0) {
        w.broken = true;
        writefailure(w, "error 5", r);
    }
    ++w.nextpts;
}

// Sets up the stream and its encoder and writes the file header; false after a message.
bool startavi(tWAviRec& w, const picturerec& pic, uint32_t handler, int32_t quality,
              int32_t keyframes, int32_t rate) {
    const bool raw = handler == 0 || handler == dibcode;
    const AVCodec* codec = nullptr;
    if (!raw) {
        const AVCodecID id = codecfor(handler);
        codec = id == AV_CODEC_ID_NONE ? nullptr : avcodec_find_encoder(id);
        if (!codec || avformat_query_codec(av_guess_format("avi", nullptr, nullptr), id,
                                           FF_COMPLIANCE_NORMAL) != 1) {
            showmessage("Error: No AVI compressor for \"" + codetext(handler) + "\" is available.");
            return false;
        }
    }

    // The temporary takes the target's folder, so finishing is a rename on one file system.
    FILE* made = createtempbeside(w.finalpath, w.temppath);
    if (!made) {
        const int err = AVERROR(errno);
        writefailure(w, openerror(err, false), err);
    }
    std::fclose(made);

    AVFormatContext* out = nullptr;
    if (avformat_alloc_output_context2(&out, nullptr, "avi", nullptr) < 0 || !out) {
        showmessage(openerror(AVERROR(ENOMEM), false));
        return false;
    }
    w.output.reset(out);
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    int r =
        avio_open2(&out->pb, ("file:" + w.temppath).c_str(), AVIO_FLAG_WRITE, nullptr, &options);
    av_dict_free(&options);
    if (r < 0) writefailure(w, openerror(r, false), r);

    w.stream = avformat_new_stream(out, nullptr);
    w.packet = av_packet_alloc();
    if (!w.stream || !w.packet) {
        showmessage("error 2");
        return false;
    }
    w.stream->time_base = AVRational{1, 15};
    w.width = pic.width;
    w.height = pic.height;

    if (raw) {
        w.storedtype = rawtype(pic.ptype);
        AVCodecParameters* par = w.stream->codecpar;
        par->codec_type = AVMEDIA_TYPE_VIDEO;
        par->codec_id = AV_CODEC_ID_RAWVIDEO;
        par->codec_tag = 0;
        par->width = w.width;
        par->height = w.height;
        par->format = pictureformat(w.storedtype);
        par->bits_per_coded_sample = typebytesperpixel(w.storedtype) * 8;
    } else {
        w.encoder = avcodec_alloc_context3(codec);
        w.frame = av_frame_alloc();
        if (!w.encoder || !w.frame) {
            showmessage("error 3");
            return false;
        }
        AVCodecContext* c = w.encoder;
        const bool blocks = blockcodec(codec->id);
        c->width = blocks ? (w.width + 3) & ~3 : w.width;
        c->height = blocks ? (w.height + 3) & ~3 : w.height;
        c->time_base = AVRational{1, 15};
        c->framerate = AVRational{15, 1};
        c->sample_aspect_ratio = AVRational{1, 1};
        const AVPixelFormat source = pictureformat(pic.ptype);
        if (codec->id == AV_CODEC_ID_MJPEG)
            c->pix_fmt = AV_PIX_FMT_YUVJ422P; // the layout MJPEG players of AVI take
        else if (codec->pix_fmts)
            c->pix_fmt = avcodec_find_best_pix_fmt_of_list(codec->pix_fmts, source, 0, nullptr);
        else
            c->pix_fmt = source;
        if (keyframes > 0) {
            c->gop_size = keyframes;
            // The block codecs count their key frame interval here.
            if (blocks) c->keyint_min = keyframes;
        }
        if (quality >= 0) {
            // 10000 is the finest quantiser, 0 the coarsest; equal steps of quality are
            // equal ratios of the quantiser, as the eye sees them.
            const double q = std::pow(31.0, (10000 - std::min(quality, 10000)) / 10000.0);
            w.lambda = static_cast<int>(std::lround(q * FF_QP2LAMBDA));
            c->flags |= AV_CODEC_FLAG_QSCALE;
            c->global_quality = w.lambda;
        }
        // The rate arrives in kilobytes per second; FFmpeg counts bits.
        if (rate > 0) c->bit_rate = static_cast<int64_t>(rate) * 1024 * 8;
        c->thread_count = 1;
        if (avcodec_open2(c, codec, nullptr) < 0 ||
            avcodec_parameters_from_context(w.stream->codecpar, c) < 0) {
            showmessage("error 3");
            return false;
        }
        w.stream->codecpar->codec_tag = handler;
        w.frame->format = c->pix_fmt;
        w.frame->width = c->width;
        w.frame->height = c->height;
        if (av_frame_get_buffer(w.frame, 0) < 0) {
            showmessage("error 3");
            return false;
        }
    }

    options = nullptr;
    // Uncompressed rows go bottom-up, as players of plain DIB frames expect them.
    av_dict_set(&options, "flipped_raw_rgb", "1", 0);
    r = avformat_write_header(out, &options);
    av_dict_free(&options);
    if (fileerrorof(w, 0) < 0) writefailure(w, "error 4", fileerrorof(w, 0));
    if (r < 0) {
        showmessage("error 4");
        return false;
    }
    w.headerwritten = true;
    return true;
}

} // namespace

tWAviRec* createavi(const std::string& name, picturerec& pic, uint32_t handler, int32_t quality,
                    int32_t keyframes, int32_t rate) {
    preparelibraries();
    auto w = std::make_unique<tWAviRec>();
    w->filename = name + ".avi";
    statusline("Creating " + w->filename);
    if (isempty(pic) || pictureformat(pic.ptype) == AV_PIX_FMT_NONE) {
        showmessage("error 2");
        return nullptr;
    }
    w->finalpath = resolvepath(w->filename);
    if (!startavi(*w, pic, handler, quality, keyframes, rate)) return nullptr;
    writeframe(*w, pic);
    return w.release();
}

void addaviframe(tWAviRec* writer, picturerec& pic, int32_t frame) {
    if (!writer) return;
    if (frame > 0) statusline("Adding frame to " + writer->filename);
    writeframe(*writer, pic);
}

void finishavi(tWAviRec* writer) {
    if (!writer) return;
    // The temporary goes with the writer unless it takes the final name.
    std::unique_ptr<tWAviRec> w(writer);
    // A failed frame has been reported already and its file is not to be kept.
    if (w->broken) return;
    int r = 0;
    if (w->encoder && avcodec_send_frame(w->encoder, nullptr) >= 0) r = drain(*w);
    if (r >= 0) r = fileerrorof(*w, av_write_trailer(w->output.get()));
    const int closed = avio_closep(&w->output->pb);
    if (r >= 0) r = closed;
    if (r < 0) writefailure(*w, "error 5", r);
    std::error_code ec;
    std::filesystem::rename(w->temppath, w->finalpath, ec);
    if (ec) writefailure(*w, openerror(AVERROR(ec.value()), false), AVERROR(ec.value()));
    w->temppath.clear();
}

std::string avifilename(const tWAviRec* writer) {
    return writer ? writer->finalpath : std::string();
}

// ---- Reader entries ----------------------------------------------------------------------

int32_t aviframecount(const std::string& filename) {
    inputptr holder;
    AVStream* st = querystream(filename, holder);
    if (!st) return 0;
    int64_t n = st->nb_frames;
    if (n <= 0) {
        // No length in the header: the index knows where the last frame stands.
        const int entries = avformat_index_get_entries_count(st);
        const AVIndexEntry* last =
            entries > 0 ? avformat_index_get_entry(st, entries - 1) : nullptr;
        n = last ? last->timestamp + 1 : 0;
    }
    // Every frame takes at least a chunk header of 8 bytes, so a header that claims more
    // frames than that is not believed: the script would list millions of pictures.
    const int64_t size = holder->pb ? avio_size(holder->pb) : -1;
    if (size >= 0) n = std::min(n, size / 8);
    return static_cast<int32_t>(std::clamp<int64_t>(n, 0, INT32_MAX));
}

void avidimensions(const std::string& filename, int32_t& width, int32_t& height) {
    inputptr holder;
    AVStream* st = querystream(filename, holder);
    if (!st) return;
    width = st->codecpar->width;
    height = st->codecpar->height;
}

void readaviframe(animreaders& readers, picturerec& dest, const std::string& filename,
                  int32_t frame) {
    freepicture(dest);
    auto* r = readers.find<tavireader>(filename);
    if (!r) {
        r = &readers.add(filename, std::make_unique<tavireader>(filename));
        // A file that cannot be opened says so once; its other frames stay empty quietly.
        if (!r->open()) return;
    }
    if (!r->usable) return;
    const AVFrame* f = r->frameat(frame);
    if (!f) {
        showmessage("Warning: lpbmih is nil.");
        return;
    }
    deliverframe(*r, f, dest);
}

void closeavireader(animreaders& readers) {
    readers.closeall<tavireader>();
}

bool avireaderopen(const animreaders& readers) {
    return readers.any<tavireader>();
}

std::vector<avicompressor> avicompressors() {
    preparelibraries();
    std::vector<avicompressor> list{{dibcode, "Uncompressed frames"}};
    const AVOutputFormat* avi = av_guess_format("avi", nullptr, nullptr);
    const AVCodecTag* const tags[] = {avformat_get_riff_video_tags(), nullptr};
    std::vector<avicompressor> found;
    void* it = nullptr;
    while (const AVCodec* c = av_codec_iterate(&it)) {
        if (!av_codec_is_encoder(c) || c->type != AVMEDIA_TYPE_VIDEO) continue;
        if (c->capabilities & (AV_CODEC_CAP_HARDWARE | AV_CODEC_CAP_EXPERIMENTAL)) continue;
        if (c->id == AV_CODEC_ID_RAWVIDEO || avcodec_find_encoder(c->id) != c) continue;
        if (!avi || avformat_query_codec(avi, c->id, FF_COMPLIANCE_NORMAL) != 1) continue;
        uint32_t code = c->id == AV_CODEC_ID_MSVIDEO1 ? MKTAG('M', 'S', 'V', 'C')
                                                      : av_codec_get_tag(tags, c->id);
        if (code == 0) continue;
        // Codes are shown and stored in capitals ("cvid" is "CVID"); FFmpeg matches them
        // without regard to case.
        code = uppercasecode(code);
        found.push_back({code, c->long_name ? c->long_name : c->name});
    }
    std::sort(found.begin(), found.end(), [](const avicompressor& a, const avicompressor& b) {
        return codetext(a.code) < codetext(b.code);
    });
    list.insert(list.end(), found.begin(), found.end());
    return list;
}

} // namespace orx
