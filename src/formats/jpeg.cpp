// JPEG pictures through libjpeg 6.2: our data source and destination over the buffered
// streams, an error handler that keeps the library silent and ends a decoding through a
// trap, and the transfer of scanlines to and from a picture.
//
// On disk (all numbers big-endian; the library does the parsing):
//   offset  size  field
//   0       2     SOI marker FF D8
//   2       ...   marker segments, each FF, a marker byte, a 2-byte length that counts
//                 itself, and the segment data: APPn (application data), DQT
//                 (quantisation tables), SOFn (frame: precision, height, width,
//                 components with sampling factors and table numbers; SOF0 baseline,
//                 SOF1 extended, SOF2 progressive), DHT (Huffman tables), DRI, SOS
//                 (scan header), each SOS followed by entropy-coded data in which a data
//                 byte FF is stuffed as FF 00 and restart markers FF D0..D7 may appear
//   end     2     EOI marker FF D9
//
// The library is C and knows nothing of C++ exceptions, so its fatal errors longjmp to a
// trap in a frame that owns nothing with a destructor, and exceptions from our streams
// are caught in the callbacks and carried past the library instead of through it.
#include "formats/jpeg.h"

#include "image/host.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <exception>
#include <vector>

#include <jpeglib.h>

#include <jerror.h>

namespace orx {

namespace {

constexpr size_t jpegbuffersize = 4096;

// Huffman coding needs at least one bit for each 8 x 8 block of the component with the
// finest sampling (a DC-only progressive scan), so a complete picture costs at least one
// byte for 512 pixels. Truncated files still decode, filled out by the library, up to the
// fixed allowance; beyond it the file must be long enough to have held the picture.
constexpr int64_t jpegpixelsperbyte = 512;
constexpr int64_t jpegfreepixels = int64_t(1) << 22;
// Real progressive files have a dozen scans; thousands only burn time.
constexpr int jpegmaxscans = 1000;

struct errortrap {
    jpeg_error_mgr pub;
    std::jmp_buf trap;
    bool ioerror = false;
    std::exception_ptr pending; // a stream's exception, rethrown once the library is gone
};

[[noreturn]] void trapexit(j_common_ptr c) {
    auto* e = reinterpret_cast<errortrap*>(c->err);
    std::longjmp(e->trap, 1);
}

void silentoutput(j_common_ptr c) {
    char text[JMSG_LENGTH_MAX];
    (*c->err->format_message)(c, text);
}

void scanlimit(j_common_ptr c) {
    if (c->is_decompressor &&
        reinterpret_cast<j_decompress_ptr>(c)->input_scan_number > jpegmaxscans) {
        c->err->msg_code = JERR_NOT_COMPILED;
        (*c->err->error_exit)(c);
    }
}

void seterrors(errortrap& e) {
    jpeg_std_error(&e.pub);
    e.pub.error_exit = trapexit;
    e.pub.output_message = silentoutput;
    e.pub.trace_level = 0;
}

// --- data source over a tinputfile

struct streamsource {
    jpeg_source_mgr pub;
    tinputfile* file;
    JOCTET buffer[jpegbuffersize];
    bool startoffile;
};

void initsource(j_decompress_ptr c) {
    reinterpret_cast<streamsource*>(c->src)->startoffile = true;
}

boolean fillsource(j_decompress_ptr c) {
    auto* s = reinterpret_cast<streamsource*>(c->src);
    int32_t n = 0;
    bool failed = false;
    try {
        n = s->file->read(s->buffer, int32_t(jpegbuffersize));
    } catch (...) {
        reinterpret_cast<errortrap*>(c->err)->pending = std::current_exception();
        failed = true;
    }
    if (failed) {
        reinterpret_cast<errortrap*>(c->err)->ioerror = true;
        ERREXIT(c, JERR_FILE_READ);
    }
    if (n <= 0) {
        if (s->startoffile) ERREXIT(c, JERR_INPUT_EMPTY);
        WARNMS(c, JWRN_JPEG_EOF);
        s->buffer[0] = 0xFF;
        s->buffer[1] = JPEG_EOI;
        n = 2;
    }
    s->pub.next_input_byte = s->buffer;
    s->pub.bytes_in_buffer = size_t(n);
    s->startoffile = false;
    return TRUE;
}

void skipsource(j_decompress_ptr c, long n) {
    if (n <= 0) return;
    auto* s = reinterpret_cast<streamsource*>(c->src);
    while (size_t(n) > s->pub.bytes_in_buffer) {
        n -= long(s->pub.bytes_in_buffer);
        fillsource(c);
    }
    s->pub.next_input_byte += n;
    s->pub.bytes_in_buffer -= size_t(n);
}

void termsource(j_decompress_ptr) {}

void attachsource(j_decompress_ptr c, tinputfile* f) {
    auto* s = static_cast<streamsource*>((*c->mem->alloc_small)(
        reinterpret_cast<j_common_ptr>(c), JPOOL_PERMANENT, sizeof(streamsource)));
    s->pub.init_source = initsource;
    s->pub.fill_input_buffer = fillsource;
    s->pub.skip_input_data = skipsource;
    s->pub.resync_to_restart = jpeg_resync_to_restart;
    s->pub.term_source = termsource;
    s->pub.bytes_in_buffer = 0;
    s->pub.next_input_byte = nullptr;
    s->file = f;
    s->startoffile = true;
    c->src = &s->pub;
}

// --- data destination over a toutputfile

struct streamdest {
    jpeg_destination_mgr pub;
    toutputfile* file;
    JOCTET* buffer;
};

void initdest(j_compress_ptr c) {
    auto* d = reinterpret_cast<streamdest*>(c->dest);
    d->buffer = static_cast<JOCTET*>(
        (*c->mem->alloc_small)(reinterpret_cast<j_common_ptr>(c), JPOOL_IMAGE, jpegbuffersize));
    d->pub.next_output_byte = d->buffer;
    d->pub.free_in_buffer = jpegbuffersize;
}

void writedest(j_compress_ptr c, size_t n) {
    auto* d = reinterpret_cast<streamdest*>(c->dest);
    bool failed = false;
    try {
        d->file->write(d->buffer, int32_t(n));
    } catch (...) {
        reinterpret_cast<errortrap*>(c->err)->pending = std::current_exception();
        failed = true;
    }
    if (failed) {
        reinterpret_cast<errortrap*>(c->err)->ioerror = true;
        ERREXIT(c, JERR_FILE_WRITE);
    }
}

boolean emptydest(j_compress_ptr c) {
    auto* d = reinterpret_cast<streamdest*>(c->dest);
    writedest(c, jpegbuffersize);
    d->pub.next_output_byte = d->buffer;
    d->pub.free_in_buffer = jpegbuffersize;
    return TRUE;
}

void termdest(j_compress_ptr c) {
    size_t used = jpegbuffersize - c->dest->free_in_buffer;
    if (used > 0) writedest(c, used);
}

void attachdest(j_compress_ptr c, toutputfile* f) {
    auto* d = static_cast<streamdest*>((*c->mem->alloc_small)(reinterpret_cast<j_common_ptr>(c),
                                                              JPOOL_PERMANENT, sizeof(streamdest)));
    d->pub.init_destination = initdest;
    d->pub.empty_output_buffer = emptydest;
    d->pub.term_destination = termdest;
    d->file = f;
    d->buffer = nullptr;
    c->dest = &d->pub;
}

// --- decoding

enum jpegresult {
    jpegdone,
    jpegioerror,
    jpegothererror,
    jpegcolorspace,
    jpegtoolarge,
    jpegtooshort,
    jpegnomemory,
};

struct decodesession {
    jpeg_decompress_struct cinfo;
    errortrap err;
    jpeg_progress_mgr monitor;
    int32_t width = 0, height = 0;
    bool bgr = false; // the library delivered our byte order itself
};

// The frame of the trap: nothing here has a destructor, so the longjmp from the
// library's error exit skips no C++ clean-up.
jpegresult decode(decodesession* s, tinputfile* f, picturerec* pic) {
    j_decompress_ptr c = &s->cinfo;
    seterrors(s->err);
    c->err = &s->err.pub;
    if (setjmp(s->err.trap)) {
        jpeg_destroy_decompress(c);
        return s->err.ioerror ? jpegioerror : jpegothererror;
    }
    jpeg_create_decompress(c);
    s->monitor.progress_monitor = scanlimit;
    c->progress = &s->monitor;
    attachsource(c, f);
    jpeg_read_header(c, TRUE);

    c->scale_num = 1;
    c->scale_denom = 1;
    c->dct_method = JDCT_ISLOW;
    c->dither_mode = JDITHER_NONE;
    c->two_pass_quantize = FALSE;
    // Quantising grey to 256 levels is the identity, so grey is taken as it comes.
    c->quantize_colors = FALSE;
    J_COLOR_SPACE space = c->out_color_space;
    if (space != JCS_GRAYSCALE && space != JCS_RGB && space != JCS_CMYK) {
        jpeg_destroy_decompress(c);
        return jpegcolorspace;
    }
#ifdef JCS_EXTENSIONS
    // Where the library can hand out blue first, it saves a pass over the picture.
    if (space == JCS_RGB) {
        c->out_color_space = JCS_EXT_BGR;
        s->bgr = true;
    }
#endif
    jpeg_calc_output_dimensions(c);
    s->width = int32_t(c->output_width);
    s->height = int32_t(c->output_height);
    if (!pic) {
        jpeg_destroy_decompress(c);
        return jpegdone;
    }
    if (s->width > maxpictureside || s->height > maxpictureside) {
        jpeg_destroy_decompress(c);
        return jpegtoolarge;
    }
    int64_t pixels = int64_t(s->width) * s->height;
    if (pixels > jpegfreepixels && pixels > f->size() * jpegpixelsperbyte) {
        jpeg_destroy_decompress(c);
        return jpegtooshort;
    }

    jpeg_start_decompress(c);
    allocpicture(*pic, s->width, s->height, space == JCS_GRAYSCALE ? GRAY : RGB);
    if (isempty(*pic)) {
        jpeg_destroy_decompress(c);
        return jpegnomemory;
    }
    JSAMPROW cmyk = nullptr;
    if (space == JCS_CMYK)
        cmyk = (*c->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(c), JPOOL_IMAGE,
                                       c->output_width * 4, 1)[0];
    while (c->output_scanline < c->output_height) {
        JDIMENSION y = c->output_scanline;
        JSAMPROW row = cmyk ? cmyk : pic->rows[y];
        if (jpeg_read_scanlines(c, &row, 1) != 1) break;
        if (cmyk) {
            // Stored inverted, as Adobe's writers do and the library passes through.
            uint8_t* out = pic->rows[y];
            for (JDIMENSION x = 0; x < c->output_width; ++x, out += 3) {
                const JSAMPLE* p = cmyk + 4 * x;
                out[0] = uint8_t(p[0] * p[3] / 255);
                out[1] = uint8_t(p[1] * p[3] / 255);
                out[2] = uint8_t(p[2] * p[3] / 255);
            }
        }
    }
    jpeg_finish_decompress(c);
    jpeg_destroy_decompress(c);
    return jpegdone;
}

void reportdecode(jpegresult r, const std::string& name, const decodesession& s) {
    switch (r) {
    case jpegioerror:
        showmessage("I/O error");
        break;
    case jpegothererror:
        showmessage("other error.");
        break;
    case jpegcolorspace:
        showmessage("Error: " + name + " is a JPEG of a colour space this program does not read.");
        break;
    case jpegtoolarge:
        showmessage("Error: " + name + " is " + std::to_string(s.width) + " x " +
                    std::to_string(s.height) + " pixels; pictures of 1 to " +
                    std::to_string(maxpictureside) + " pixels a side can be read.");
        break;
    case jpegtooshort:
        showmessage("Error: " + name + " is too short to hold a " + std::to_string(s.width) +
                    " x " + std::to_string(s.height) + " picture.");
        break;
    case jpegnomemory:
        showmessage("Error: There is not enough memory to read " + name + ".");
        break;
    case jpegdone:
        break;
    }
}

// --- encoding

struct encodesession {
    jpeg_compress_struct cinfo;
    errortrap err;
};

bool encode(encodesession* s, toutputfile* f, const picturerec* pic, int32_t quality, int32_t dct,
            bool optimize, bool baseline, JSAMPLE* line) {
    j_compress_ptr c = &s->cinfo;
    seterrors(s->err);
    c->err = &s->err.pub;
    if (setjmp(s->err.trap)) {
        jpeg_destroy_compress(c);
        return false;
    }
    jpeg_create_compress(c);
    attachdest(c, f);
    bool gray = pic->ptype == GRAY;
    c->image_width = JDIMENSION(pic->width);
    c->image_height = JDIMENSION(pic->height);
    c->input_components = gray ? 1 : 3;
#ifdef JCS_EXTENSIONS
    bool direct = true; // the library reads blue first itself
    c->in_color_space = gray ? JCS_GRAYSCALE : JCS_EXT_BGR;
#else
    bool direct = gray;
    c->in_color_space = gray ? JCS_GRAYSCALE : JCS_RGB;
#endif
    jpeg_set_defaults(c);
    jpeg_set_quality(c, quality < 0 ? 0 : quality > 100 ? 100 : quality, baseline ? TRUE : FALSE);
    c->dct_method = dct == 1 ? JDCT_IFAST : dct == 2 ? JDCT_FLOAT : JDCT_ISLOW;
    c->optimize_coding = optimize ? TRUE : FALSE;
    jpeg_start_compress(c, TRUE);
    while (c->next_scanline < c->image_height) {
        const uint8_t* src = pic->rows[c->next_scanline];
        JSAMPROW row = line;
        if (direct) {
            row = const_cast<JSAMPROW>(src); // the library only reads it
        } else {
            // The library wants red first; the picture itself is left untouched.
            for (int32_t x = 0; x < pic->width; ++x, src += 3) {
                line[3 * x + 0] = src[2];
                line[3 * x + 1] = src[1];
                line[3 * x + 2] = src[0];
            }
        }
        jpeg_write_scanlines(c, &row, 1);
    }
    jpeg_finish_compress(c);
    jpeg_destroy_compress(c);
    return true;
}

} // namespace

void readjpeg(picturerec& pic, tinputfile& f, const std::string& name) {
    freepicture(pic);
    decodesession s;
    jpegresult r = decode(&s, &f, &pic);
    // What was decoded before an error stays, in our byte order.
    if (!s.bgr) swapredblue(pic);
    reportdecode(r, name, s);
}

bool jpegsize(tinputfile& f, int32_t& width, int32_t& height) {
    decodesession s;
    jpegresult r = decode(&s, &f, nullptr);
    if (r != jpegdone) {
        reportdecode(r, "", s);
        return false;
    }
    if (s.width < 1 || s.height < 1 || s.width > maxpictureside || s.height > maxpictureside)
        return false;
    width = s.width;
    height = s.height;
    return true;
}

void writejpeg(toutputfile& f, const std::string& name, picturerec& pic, int32_t quality,
               int32_t dct, bool optimize, bool baseline) {
    if (isempty(pic)) {
        showmessage("Error: There is no picture to write to " + name + ".");
        return;
    }
    // Other types go through a converted copy, so the caller's picture keeps its type.
    picturerec converted;
    const picturerec* src = &pic;
    if (pic.ptype != GRAY && pic.ptype != RGB) {
        copypicture(converted, pic);
        totruecolor(converted);
        if (converted.ptype != RGB) { // the conversion has said why
            freepicture(converted);
            return;
        }
        src = &converted;
    }
    std::vector<JSAMPLE> line(size_t(src->width) * 3);
    encodesession s;
    bool ok = encode(&s, &f, src, quality, dct, optimize, baseline, line.data());
    freepicture(converted);
    if (s.err.pending) std::rethrow_exception(s.err.pending);
    if (!ok) showmessage("other error.");
}

} // namespace orx
