// AVI reading and writing on libavformat, libavcodec and libswscale. We never parse or
// build the RIFF structure ourselves (beyond checking that the header's chunks fit in the
// file); this layer only decides which file FFmpeg may open, which frame a request means
// and how its pixels land in a picture record.
//
// Files named by a script may come from anyone, so every input is opened with the AVI
// demuxer forced and FFmpeg confined to the file protocol and the AVI format: a file
// cannot make it open another path, a network address or a playlist. Decoded frames are
// limited to the largest picture we can hold and to what the file's size can fill.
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
#include <libavutil/intreadwrite.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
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

// libavformat allocates what a header chunk claims before reading it (a stream name of
// 1.6 GB in a file of 212 bytes), so every chunk of the lists before the frames must claim
// no more than the rest of the file. Only the chunk headers are read; the lists are
// walked as deep as a header nests them, and a header of more chunks than any real file
// has is refused too. Whatever else is wrong with the file is left to FFmpeg.
class theaderwalk {
  public:
    explicit theaderwalk(std::FILE* f, int64_t size) : file(f), filesize(size) {}

    bool fits() {
        uint32_t riff = 0, length = 0, form = 0;
        if (!chunkat(0, riff, length) || riff != MKTAG('R', 'I', 'F', 'F') || !fourccat(8, form) ||
            form != MKTAG('A', 'V', 'I', ' '))
            return true;
        for (int64_t at = 12; at + 8 <= filesize;) {
            uint32_t id = 0;
            if (!chunkat(at, id, length)) return true;
            if (id == MKTAG('L', 'I', 'S', 'T')) {
                uint32_t type = 0;
                if (length < 4 || !fourccat(at + 8, type)) return true;
                if (type == MKTAG('m', 'o', 'v', 'i')) return true;
                if (length > filesize - at - 8 || !listfits(at + 12, at + 8 + length, 0))
                    return false;
            }
            at += 8 + int64_t{length} + (length & 1);
            if (++chunks > maxchunks) return false;
        }
        return true;
    }

  private:
    static constexpr int maxchunks = 10000;
    static constexpr int maxdepth = 4;

    bool chunkat(int64_t at, uint32_t& id, uint32_t& length) {
        uint8_t b[8];
        if (fseeko(file, at, SEEK_SET) != 0 || std::fread(b, 1, 8, file) != 8) return false;
        id = AV_RL32(b);
        length = AV_RL32(b + 4);
        return true;
    }

    bool fourccat(int64_t at, uint32_t& code) {
        uint8_t b[4];
        if (fseeko(file, at, SEEK_SET) != 0 || std::fread(b, 1, 4, file) != 4) return false;
        code = AV_RL32(b);
        return true;
    }

    bool listfits(int64_t from, int64_t to, int depth) {
        to = std::min(to, filesize);
        for (int64_t at = from; at + 8 <= to;) {
            uint32_t id = 0, length = 0;
            if (!chunkat(at, id, length)) return true;
            if (length > filesize - at - 8 || ++chunks > maxchunks) return false;
            if (id == MKTAG('L', 'I', 'S', 'T') && length >= 4 && depth < maxdepth &&
                !listfits(at + 12, at + 8 + length, depth + 1))
                return false;
            at += 8 + int64_t{length} + (length & 1);
        }
        return true;
    }

    std::FILE* file;
    int64_t filesize;
    int chunks = 0;
};

bool headerchunksfit(const std::string& path) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!f || fseeko(f.get(), 0, SEEK_END) != 0) return true; // FFmpeg says what is wrong
    const int64_t size = ftello(f.get());
    return size < 0 || theaderwalk(f.get(), size).fits();
}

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
    if (!headerchunksfit(path)) return AVERROR_INVALIDDATA;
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

// The largest frame a file of `filesize` bytes is believed to hold, in pixels. Uncompressed
// frames must fit in the file whole. Compressed ones are given a floor that any real file
// may use and above it a ratio no codec reaches on a picture worth keeping, so a header
// that claims 20000 x 20000 in a few kilobytes is refused before a decoder allocates it.
constexpr int64_t floorpixels = int64_t{2048} * 2048;
constexpr int64_t pixelsperbyte = 4096;

int64_t pixelcap(int64_t filesize) {
    if (filesize < 0) return maxframepixels;
    return std::clamp(filesize > maxframepixels / pixelsperbyte ? maxframepixels
                                                                : filesize * pixelsperbyte,
                      floorpixels, maxframepixels);
}

// Empty when the stream's frame size can come from this file, else the message.
std::string sizerefusal(const AVStream* st, int64_t filesize) {
    const int64_t w = st->codecpar->width, h = st->codecpar->height;
    if (w <= 0 || h <= 0) return {};
    bool refused = w > maxpictureside || h > maxpictureside;
    if (!refused && st->codecpar->codec_id == AV_CODEC_ID_RAWVIDEO) {
        const int64_t bits = std::max(1, st->codecpar->bits_per_coded_sample);
        refused = filesize >= 0 && (w * bits + 7) / 8 * h > filesize;
    } else if (!refused) {
        refused = w * h > pixelcap(filesize);
    }
    if (!refused) return {};
    return "avi read error: frames of " + std::to_string(w) + " x " + std::to_string(h) +
           " pixels cannot come from a file of " + std::to_string(filesize) + " bytes";
}

int64_t filesizeof(const AVFormatContext* fmt) {
    return fmt->pb ? avio_size(fmt->pb) : -1;
}

// ---- Reader ----------------------------------------------------------------------------

// Frame i of a file is the i-th picture in the order it is shown. AVI stores no
// presentation times: every video chunk is one tick and chunks the file leaves empty still
// count (they repeat the frame before them). Each packet is tagged with its chunk number
// as its pts, which the decoder hands back on the picture the packet carried.
//
// For decoders that never reorder, the tag is the frame number. For those that may (B-
// frames), the k-th picture out of the decoder, counted from the start of the file, stands
// at the k-th chunk number; the reader learns which chunk each rank belongs to while it
// decodes forward, and after a seek recognises the pictures by their tags.
//
// Palette changes travel in chunks of their own before the frame they apply to, which a
// seek passes over, so the palette in force at each chunk is learned while reading forward
// and every palettised frame takes its palette from there.
class tavireader : public topenreader {
  public:
    explicit tavireader(std::string name) : filename(std::move(name)) {}
    ~tavireader() override {
        sws_freeContext(sws);
        av_freep(&rgb[0]);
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
        const std::string refusal = sizerefusal(stream, filesizeof(fmt));
        if (!refusal.empty()) {
            showmessage(refusal);
            return false;
        }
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
        // The frames themselves may claim another size than the header.
        codec->max_pixels = pixelcap(filesizeof(fmt));
        codec->thread_count = 1;
        r = avcodec_open2(codec, decoder, nullptr);
        if (r < 0) {
            showmessage(r == AVERROR(ENOMEM) ? openerror(r, false) : "Warning: pgf is nil.");
            return false;
        }
        const AVCodecDescriptor* d = avcodec_descriptor_get(codec->codec_id);
        reorders = d && (d->props & AV_CODEC_PROP_REORDER);
        const int bits = stream->codecpar->bits_per_coded_sample;
        palettised = (bits > 0 && bits <= 8) || stream->codecpar->format == AV_PIX_FMT_PAL8;
        usable = true;
        return true;
    }

    // The decoded frame shown at index i, or none when the file has no such frame.
    const AVFrame* frameat(int64_t i) {
        if (!usable || i < 0) return nullptr;
        if (havecurrent && (currentslot == i || (haveahead && currentslot < i && i < aheadslot)))
            return current;
        const AVFrame* f = findframe(i, true);
        // A decoder that drops pictures after a seek can make the count lose its way;
        // counting again from the first chunk cannot.
        if (!f && reorders && !fromstart) f = findframe(i, false);
        return f;
    }

    // The palette in force at the frame frameat gave last (1024 bytes, FFmpeg's order), or
    // null when the file never said: the frame's own then.
    const uint8_t* currentpalette() const {
        if (!havecurrent || current->pts == AV_NOPTS_VALUE || current->pts > paletteknown)
            return nullptr;
        auto it = palettes.upper_bound(current->pts);
        if (it == palettes.begin()) return nullptr;
        return std::prev(it)->second.data();
    }

    const std::string filename;
    SwsContext* sws = nullptr; // converts frames the picture types cannot hold as they are
    // The conversion's own rows: libswscale writes whole blocks of pixels, past the end of
    // a row whose width is no multiple of its block, so it never writes into a picture.
    uint8_t* rgb[4] = {};
    int rgblines[4] = {};
    int rgbwidth = 0, rgbheight = 0;
    bool usable = false;
    bool saidmissing = false; // "Warning: lpbmih is nil." once per file, not once per frame

  private:
    const AVFrame* findframe(int64_t i, bool mayseek) {
        if (!placefor(i, mayseek)) return nullptr;
        for (;;) {
            int64_t slot;
            if (haveahead) {
                haveahead = false;
                slot = aheadslot;
            } else if (!nextframe(ahead, slot)) {
                atend = true;
                return nullptr;
            }
            if (slot <= i || !havecurrent) {
                std::swap(current, ahead);
                av_frame_unref(ahead);
                currentslot = slot;
                havecurrent = true;
                if (slot >= i) return current;
            } else {
                haveahead = true;
                aheadslot = slot;
                return current;
            }
        }
    }

    // The key frame at or before chunk `at`, or AV_NOPTS_VALUE.
    int64_t keyat(int64_t at) const {
        if (at < 0) return AV_NOPTS_VALUE;
        const int k = av_index_search_timestamp(stream, at, AVSEEK_FLAG_BACKWARD);
        const AVIndexEntry* e = k >= 0 ? avformat_index_get_entry(stream, k) : nullptr;
        return e && (e->flags & AVINDEX_KEYFRAME) ? e->timestamp : AV_NOPTS_VALUE;
    }

    // Rank of the picture shown at index i among those decoded so far, or -1 when the
    // reader has not counted that far.
    int64_t rankfor(int64_t i) const {
        if (stamps.empty() || i > stamps.back()) return -1;
        const auto it = std::upper_bound(stamps.begin(), stamps.end(), i);
        const int64_t k = it == stamps.begin() ? 0 : (it - stamps.begin()) - 1;
        return k < static_cast<int64_t>(order.size()) ? k : -1;
    }

    int64_t rankoftag(int64_t tag) const {
        const auto it = ranks.find(tag);
        return it == ranks.end() ? -1 : it->second;
    }

    // Where decoding starts for index i: the key frame to seek to, AV_NOPTS_VALUE for the
    // start of the file.
    int64_t startfor(int64_t i) const {
        // Palettes are known only as far as the file has been read in order.
        if (!reorders) return keyat(palettised ? std::min(i, paletteknown) : i);
        const int64_t k = rankfor(i);
        if (k >= 0) {
            // The latest key frame that is not shown after the target: a picture shown
            // before its key frame needs the key frames before it.
            const int64_t tag = order[static_cast<size_t>(k)];
            for (int64_t key = keyat(tag); key != AV_NOPTS_VALUE; key = keyat(key - 1)) {
                const int64_t r = rankoftag(key);
                if (r >= 0 && r <= k) return key;
            }
            return AV_NOPTS_VALUE;
        }
        // Past what has been counted: counting goes on from a key frame whose picture
        // has been counted, since every picture shown before it has been too.
        if (stamps.empty()) return AV_NOPTS_VALUE;
        for (int64_t key = keyat(stamps.back()); key != AV_NOPTS_VALUE; key = keyat(key - 1))
            if (rankoftag(key) >= 0) return key;
        return AV_NOPTS_VALUE;
    }

    // True when the frames still to come out of the decoder reach index i.
    bool forwardreaches(int64_t i) const {
        if (!positioned) return false;
        if (havecurrent && i <= currentslot) return false;
        if (!reorders) return i >= runfrom;
        const int64_t k = rankfor(i);
        // The last picture decoded may be the one held back for a later index.
        const bool coming = lastrank < k || (haveahead && lastrank == k);
        if (k >= 0) return coming && (lastrank >= 0 || fromstart || pendingrank);
        return counting && (lastrank == static_cast<int64_t>(order.size()) - 1 || pendingrank);
    }

    // Sets the decoder where the frames for index i come from; false when it cannot.
    // With `mayseek` false, only decoding on from where the reader is or from the first
    // chunk.
    bool placefor(int64_t i, bool mayseek) {
        const int64_t start = mayseek ? startfor(i) : AV_NOPTS_VALUE;
        if (forwardreaches(i)) {
            if (atend) return false;
            // A key frame past where we are is quicker to reach by seeking to it.
            if (start == AV_NOPTS_VALUE || start <= lastfed + 1) return true;
        }
        return start == AV_NOPTS_VALUE ? rewind() : seekto(start);
    }

    void resetrun() {
        avcodec_flush_buffers(codec);
        havecurrent = haveahead = atend = flushed = false;
        currentslot = -1;
        lastrank = -1;
        pendingrank = false;
        counting = true;
        positioned = true;
        learning = true;
    }

    // Back to the first chunk; reopens the file when the demuxer cannot seek there, or
    // when the first palette has not been read yet (a seek would pass over it).
    bool rewind() {
        if (untouched) return true;
        resetrun();
        fromstart = true;
        runfrom = -1;
        lastfed = -1;
        const int n = avformat_index_get_entries_count(stream);
        const AVIndexEntry* first = n > 0 ? avformat_index_get_entry(stream, 0) : nullptr;
        if (first && (first->flags & AVINDEX_KEYFRAME) && !(palettised && paletteknown < 0) &&
            av_seek_frame(input.get(), streamindex, first->timestamp, AVSEEK_FLAG_BACKWARD) >= 0) {
            afterseek = true;
            return true;
        }
        afterseek = false; // a fresh demuxer has nothing left over from before
        AVFormatContext* fmt = nullptr;
        if (openinput(filename, fmt) < 0) return positioned = false;
        input.reset(fmt);
        if (streamindex >= static_cast<int>(fmt->nb_streams)) return positioned = false;
        for (unsigned s = 0; s < fmt->nb_streams; ++s)
            if (static_cast<int>(s) != streamindex) fmt->streams[s]->discard = AVDISCARD_ALL;
        stream = fmt->streams[streamindex];
        untouched = true;
        return true;
    }

    bool seekto(int64_t key) {
        if (av_seek_frame(input.get(), streamindex, key, AVSEEK_FLAG_BACKWARD) < 0) return rewind();
        resetrun();
        untouched = false;
        fromstart = false;
        runfrom = key;
        lastfed = key - 1;
        afterseek = true;
        // Ranks go on from the first picture recognised by its tag.
        pendingrank = true;
        return true;
    }

    // What a packet read now says about the palette in force. The demuxer hands a palette
    // chunk to the next video packet it reads, which after a seek may be the wrong one, so
    // the first packet after a seek teaches nothing.
    void notepalette(const AVPacket* p) {
        const bool first = afterseek;
        afterseek = false;
        if (!learning || p->dts == AV_NOPTS_VALUE || p->dts <= paletteknown) return;
        if (first) {
            // Its palette chunk may lie before where the seek landed.
            learning = false;
            return;
        }
        size_t size = 0;
        const uint8_t* side = av_packet_get_side_data(p, AV_PKT_DATA_PALETTE, &size);
        if (side && size >= AVPALETTE_SIZE) {
            std::array<uint8_t, AVPALETTE_SIZE> pal;
            std::memcpy(pal.data(), side, AVPALETTE_SIZE);
            palettes[p->dts] = pal;
        }
        paletteknown = p->dts;
    }

    // The next picture out of the decoder and the index it stands at; false at the end of
    // the stream or on a read error. Damaged packets are passed over, so one bad frame
    // does not end the file; pictures that cannot be placed are passed over too.
    bool nextframe(AVFrame* f, int64_t& slot) {
        for (;;) {
            const int r = avcodec_receive_frame(codec, f);
            if (r == 0) {
                if (placed(f, slot)) return true;
                av_frame_unref(f);
                continue;
            }
            if (r != AVERROR(EAGAIN) || flushed) return false;
            untouched = false;
            if (av_read_frame(input.get(), packet) < 0) {
                // Drained, the decoder gives up the pictures it still holds back.
                avcodec_send_packet(codec, nullptr);
                flushed = true;
                continue;
            }
            if (packet->stream_index == streamindex) {
                if (packet->dts == AV_NOPTS_VALUE) packet->dts = lastfed + 1;
                packet->pts = packet->dts;
                if (palettised) notepalette(packet);
                if (packet->size > 0 && avcodec_send_packet(codec, packet) >= 0) {
                    lastfed = std::max(lastfed, packet->dts);
                    if (reorders && (stamps.empty() || packet->dts > stamps.back()))
                        stamps.push_back(packet->dts);
                }
            }
            av_packet_unref(packet);
        }
    }

    // The index a decoded picture stands at; false when it cannot be told.
    bool placed(AVFrame* f, int64_t& slot) {
        int64_t tag = f->pts;
        if (tag == AV_NOPTS_VALUE) tag = f->best_effort_timestamp;
        if (!reorders) {
            slot = tag == AV_NOPTS_VALUE ? currentslot + 1 : tag;
            f->pts = slot;
            return true;
        }
        if (tag == AV_NOPTS_VALUE) return false;
        int64_t rank = rankoftag(tag);
        if (rank >= 0) {
            lastrank = rank;
            pendingrank = false;
        } else {
            const bool next =
                counting && !pendingrank && lastrank == static_cast<int64_t>(order.size()) - 1;
            if (!next) {
                counting = false;
                return false;
            }
            rank = lastrank + 1;
            order.push_back(tag);
            ranks[tag] = rank;
            lastrank = rank;
        }
        slot = rank < static_cast<int64_t>(stamps.size()) ? stamps[static_cast<size_t>(rank)] : tag;
        return true;
    }

    inputptr input;
    AVStream* stream = nullptr;
    int streamindex = -1;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* current = nullptr; // the frame last handed out, at currentslot
    AVFrame* ahead = nullptr;   // decoded past a request, at aheadslot
    int64_t currentslot = -1;
    int64_t aheadslot = -1;
    bool havecurrent = false;
    bool haveahead = false;
    bool atend = false;
    bool flushed = false;
    bool positioned = true; // opened: decoding starts at the first chunk
    bool untouched = true;  // and nothing has been read since
    bool fromstart = true;  // this run of decoding began at the first chunk
    int64_t runfrom = -1;   // the chunk it began at, -1 for the first
    int64_t lastfed = -1;   // chunk of the last packet handed to the decoder

    bool reorders = false;
    std::vector<int64_t> stamps;      // chunks that held a picture, in order
    std::vector<int64_t> order;       // the chunk of each rank counted so far
    std::map<int64_t, int64_t> ranks; // and the rank of each such chunk
    int64_t lastrank = -1;            // rank of the last picture of this run
    bool pendingrank = false;         // seeked: no picture recognised yet
    bool counting = true;             // this run may count ranks further

    bool palettised = false;
    bool afterseek = false; // the demuxer may hold a palette from before the seek
    bool learning = true;   // this run reads on from chunks whose palettes are known
    std::map<int64_t, std::array<uint8_t, AVPALETTE_SIZE>> palettes; // changes by chunk
    int64_t paletteknown = -1; // palettes are known up to this chunk
};

// Copies rows of `bytes` bytes into the picture; false when the frame's lines are shorter.
// Bottom-up frames come with a negative line step from their top row.
bool copyrows(picturerec& dest, const uint8_t* data, int line, int32_t bytes) {
    if (!data || std::abs(line) < bytes) return false;
    for (int32_t y = 0; y < dest.height; ++y)
        std::memcpy(dest.rows[y], data + static_cast<ptrdiff_t>(y) * line,
                    static_cast<size_t>(bytes));
    return true;
}

bool copyrows(picturerec& dest, const AVFrame* f, int32_t bytes) {
    return copyrows(dest, f->data[0], f->linesize[0], bytes);
}

// Converts the frame to BGR24 in the reader's own rows, then copies them.
bool converttorgb(tavireader& r, const AVFrame* f, picturerec& dest) {
    const int w = f->width, h = f->height;
    const auto format = static_cast<AVPixelFormat>(f->format);
    r.sws = sws_getCachedContext(r.sws, w, h, format, w, h, AV_PIX_FMT_BGR24, SWS_BILINEAR, nullptr,
                                 nullptr, nullptr);
    if (!r.sws) return false;
    if (f->color_range == AVCOL_RANGE_JPEG) {
        const int* coefficients = sws_getCoefficients(SWS_CS_DEFAULT);
        sws_setColorspaceDetails(r.sws, coefficients, 1, coefficients, 0, 0, 1 << 16, 1 << 16);
    }
    if (r.rgbwidth != w || r.rgbheight != h) {
        av_freep(&r.rgb[0]);
        r.rgbwidth = r.rgbheight = 0;
        // A whole block of 32 pixels more than the row needs, and a spare row.
        if (av_image_alloc(r.rgb, r.rgblines, FFALIGN(w, 32) + 32, h + 1, AV_PIX_FMT_BGR24, 64) < 0)
            return false;
        r.rgbwidth = w;
        r.rgbheight = h;
    }
    if (sws_scale(r.sws, f->data, f->linesize, 0, h, r.rgb, r.rgblines) != h) return false;
    return copyrows(dest, r.rgb[0], r.rgblines[0], 3 * w);
}

void deliverframe(tavireader& r, const AVFrame* f, picturerec& dest) {
    const int32_t w = f->width, h = f->height;
    if (w <= 0 || h <= 0 || !f->data[0]) {
        showmessage("Warning: lpbmih is nil.");
        return;
    }
    bool ok = false;
    switch (f->format) {
    case AV_PIX_FMT_PAL8: {
        allocpicture(dest, w, h, CMAP);
        if (isempty(dest)) return;
        ok = copyrows(dest, f, w);
        const uint8_t* pal = r.currentpalette();
        if (!pal) pal = f->data[1];
        if (ok && pal)
            for (int k = 0; k < 256; ++k) {
                uint32_t v;
                std::memcpy(&v, pal + 4 * k, 4);
                dest.palette[4 * k] = static_cast<uint8_t>(v);
                dest.palette[4 * k + 1] = static_cast<uint8_t>(v >> 8);
                dest.palette[4 * k + 2] = static_cast<uint8_t>(v >> 16);
                dest.palette[4 * k + 3] = 0;
            }
        break;
    }
    case AV_PIX_FMT_GRAY8:
        // Each level as it is: libswscale would treat it as video-range luma.
        allocpicture(dest, w, h, RGB);
        if (isempty(dest)) return;
        ok = std::abs(f->linesize[0]) >= w;
        for (int32_t y = 0; ok && y < h; ++y) {
            const uint8_t* s = f->data[0] + static_cast<ptrdiff_t>(y) * f->linesize[0];
            uint8_t* d = dest.rows[y];
            for (int32_t x = 0; x < w; ++x) d[3 * x] = d[3 * x + 1] = d[3 * x + 2] = s[x];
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
    default:
        allocpicture(dest, w, h, RGB);
        if (isempty(dest)) return;
        ok = converttorgb(r, f, dest);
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

namespace ffmpegside {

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
    // The index lists the chunks the file holds; the header's length is only a claim.
    const int entries = avformat_index_get_entries_count(st);
    const AVIndexEntry* last = entries > 0 ? avformat_index_get_entry(st, entries - 1) : nullptr;
    int64_t n = last ? last->timestamp + 1 : st->nb_frames;
    // Every frame takes at least a chunk header of 8 bytes, so a header that claims more
    // frames than that is not believed: the script would list millions of pictures.
    const int64_t size = filesizeof(holder.get());
    if (size >= 0) n = std::min(n, size / 8);
    return static_cast<int32_t>(std::clamp<int64_t>(n, 0, INT32_MAX));
}

// A size the file cannot fill is no size: the build's automatic size must not become a
// picture of gigabytes because a header says so. The message comes once per file and
// channel group, as the build measures each once.
void avidimensions(const std::string& filename, int32_t& width, int32_t& height) {
    inputptr holder;
    AVStream* st = querystream(filename, holder);
    if (!st) return;
    const std::string refusal = sizerefusal(st, filesizeof(holder.get()));
    if (!refusal.empty()) {
        showmessage(refusal);
        return;
    }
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
        // Once: a file that holds fewer frames than its header says would otherwise give
        // a message for every frame it lacks.
        if (!r->saidmissing) showmessage("Warning: lpbmih is nil.");
        r->saidmissing = true;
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

} // namespace ffmpegside

} // namespace orx
