// Animated WebP on libwebp's WebPAnimEncoder, which finds the changed rectangle of every
// frame, chooses how it is blended and disposed, and keeps the frames it has encoded until
// they are assembled into the file. Frame i is shown from round(i * 1000 / rate) ms.
//
// The file is assembled only when the writer finishes, into a temporary made beside the
// target when the writer starts (so a missing folder is known at the first frame) and
// renamed onto it when complete.
#include "anim/webpwrite.h"

#include "image/errors.h"
#include "image/host.h"
#include "image/names.h"
#include "image/status.h"
#include "image/stream.h"

#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <unistd.h>
#include <vector>

namespace orx {

struct twebpwriter {
    ~twebpwriter() {
        if (encoder) WebPAnimEncoderDelete(encoder);
        if (file) std::fclose(file);
        if (!temppath.empty()) ::unlink(temppath.c_str());
    }

    webpoptions options;
    std::string filename; // as the status lines show it
    std::string finalpath;
    std::string temppath;
    std::FILE* file = nullptr;
    WebPAnimEncoder* encoder = nullptr;
    WebPConfig config{};
    uint8_t sourcetype = EMPTY;
    int32_t width = 0, height = 0;
    int32_t frames = 0;
    std::vector<uint8_t> rows; // one frame, top row first, without padding
    bool broken = false;
};

namespace {

[[noreturn]] void writefailure(const twebpwriter& w, const std::string& text,
                               const std::string& reason) {
    throw fileerror(text + " \"" + w.finalpath + "\". " + reason);
}

int timestamp(const twebpwriter& w, int32_t frame) {
    const double ms = std::round(frame * 1000.0 / std::max(1, w.options.rate));
    return static_cast<int>(std::min(ms, 2147483647.0));
}

void writeframe(twebpwriter& w, const picturerec& p) {
    if (w.broken) return;
    const bool fits =
        !isempty(p) && p.ptype == w.sourcetype && p.width == w.width && p.height == w.height;
    WebPPicture pic;
    if (!fits || !WebPPictureInit(&pic)) {
        w.broken = true;
        writefailure(w, "Error: Cannot write frame to", "The frame does not match the first.");
    }
    const int32_t n = p.bytesperpixel;
    const size_t line = static_cast<size_t>(w.width) * n;
    for (int32_t y = 0; y < w.height; ++y) std::memcpy(w.rows.data() + y * line, p.rows[y], line);
    pic.use_argb = 1;
    pic.width = w.width;
    pic.height = w.height;
    const int imported = n == 4 ? WebPPictureImportBGRA(&pic, w.rows.data(), static_cast<int>(line))
                                : WebPPictureImportBGR(&pic, w.rows.data(), static_cast<int>(line));
    const int added =
        imported && WebPAnimEncoderAdd(w.encoder, &pic, timestamp(w, w.frames), &w.config);
    WebPPictureFree(&pic);
    if (!added) {
        w.broken = true;
        if (!imported) throw std::bad_alloc();
        writefailure(w, "Error: Cannot write frame to", WebPAnimEncoderGetError(w.encoder));
    }
    ++w.frames;
}

} // namespace

twebpwriter* createwebp(const std::string& name, picturerec& pic, const webpoptions& options) {
    auto w = std::make_unique<twebpwriter>();
    w->options = options;
    w->filename = name + ".webp";
    statusline("Creating " + w->filename);
    if (isempty(pic) || (pic.ptype != RGB && pic.ptype != RGBA)) {
        showmessage("Error: WebP output takes 24-bit or 32-bit truecolor frames.");
        return nullptr;
    }
    if (pic.width > WEBP_MAX_DIMENSION || pic.height > WEBP_MAX_DIMENSION) {
        showmessage("Error: WebP frames are at most " + std::to_string(WEBP_MAX_DIMENSION) +
                    " pixels wide and high.");
        return nullptr;
    }
    w->finalpath = resolvepath(w->filename);
    w->file = createtempbeside(w->finalpath, w->temppath);
    if (!w->file) throwfileerror("Cannot create file", w->finalpath, errno);
    w->width = pic.width;
    w->height = pic.height;
    w->sourcetype = pic.ptype;
    w->rows.resize(static_cast<size_t>(pic.width) * pic.bytesperpixel * pic.height);

    WebPAnimEncoderOptions eo;
    if (!WebPAnimEncoderOptionsInit(&eo) || !WebPConfigInit(&w->config))
        throw std::bad_alloc(); // only a library of another version refuses
    eo.anim_params.loop_count = std::clamp(options.plays, 0, 65535);
    w->config.lossless = options.lossless ? 1 : 0;
    w->config.quality = static_cast<float>(std::clamp(options.quality, 0, 100));
    // One thread: the same frames give the same file on every machine.
    w->config.thread_level = 0;
    w->encoder = WebPAnimEncoderNew(pic.width, pic.height, &eo);
    if (!w->encoder) throw std::bad_alloc();
    writeframe(*w, pic);
    return w.release();
}

void addwebpframe(twebpwriter* writer, picturerec& pic, int32_t frame) {
    if (!writer) return;
    if (frame > 0) statusline("Adding frame to " + writer->filename);
    writeframe(*writer, pic);
}

void finishwebp(twebpwriter* writer) {
    if (!writer) return;
    std::unique_ptr<twebpwriter> w(writer);
    if (w->broken) return;
    // The last frame is shown for as long as the others.
    WebPData data;
    WebPDataInit(&data);
    const bool assembled =
        WebPAnimEncoderAdd(w->encoder, nullptr, timestamp(*w, w->frames), nullptr) &&
        WebPAnimEncoderAssemble(w->encoder, &data);
    if (!assembled)
        writefailure(*w, "Error: Cannot write frame to", WebPAnimEncoderGetError(w->encoder));
    const bool written = std::fwrite(data.bytes, 1, data.size, w->file) == data.size;
    int err = errno;
    WebPDataClear(&data);
    const int closed = std::fclose(w->file);
    if (closed != 0 && written) err = errno;
    w->file = nullptr;
    if (!written || closed != 0) throwfileerror("Cannot write file", w->finalpath, err);
    std::error_code ec;
    std::filesystem::rename(w->temppath, w->finalpath, ec);
    if (ec) throwfileerror("Cannot create file", w->finalpath, ec.value());
    w->temppath.clear();
}

std::string webpfilename(const twebpwriter* writer) {
    return writer ? writer->finalpath : std::string();
}

} // namespace orx
