// Two pictures made of arbitrary bytes go through every FLIC line encoder; decoding the
// chunk data by its layout must give the pictures back exactly (a word delta leaves an odd
// last byte alone), and no encoder may write outside its buffers.
#include "anim/flicencode.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace orx;

namespace {

// Reads d strictly forwards and aborts at the first read past its end, so a chunk that is too
// short fails here. It keeps a reference, so the vector must stay alive and unchanged meanwhile.
struct cursor {
    const std::vector<uint8_t>& d;
    size_t at = 0;
    int byte() {
        if (at >= d.size()) std::abort();
        return d[at++];
    }
    int s8() { return static_cast<int8_t>(byte()); }
    int le16() {
        // The low byte is read in a statement of its own because the operands of | have no fixed
        // order of evaluation.
        const int lo = byte();
        return lo | byte() << 8;
    }
    const uint8_t* take(size_t n) {
        if (at + n > d.size()) std::abort();
        at += n;
        return d.data() + at - n;
    }
};

int32_t rowbytes(const picturerec& p) {
    return p.ptype == BW ? (p.width + 7) / 8 : p.width * p.bytesperpixel;
}

// Writes count units of n bytes at x and moves x past them. The whole packet is checked against
// limit before a byte is copied, in 64 bits so the product cannot overflow.
void put(uint8_t* row, int32_t limit, int32_t& x, const uint8_t* unit, int n, int count,
         bool repeat) {
    if (x + static_cast<int64_t>(n) * count > limit) std::abort();
    for (int i = 0; i < count; ++i, x += n) std::memcpy(row + x, repeat ? unit : unit + i * n, n);
}

// Byte run (n 1) or pixel run (n pixel bytes) into pic.
void undorun(const std::vector<uint8_t>& data, picturerec& pic, int n) {
    cursor c{data};
    const int32_t L = rowbytes(pic);
    for (int32_t y = 0; y < pic.height; ++y) {
        // The row's leading byte is skipped unused; a row ends once L bytes are filled.
        c.byte();
        for (int32_t x = 0; x < L;) {
            // Here a positive count repeats one unit and a negative one copies literally; the
            // delta decoders read the signs the other way round.
            const int k = c.s8();
            if (k > 0)
                put(pic.rows[y], L, x, c.take(n), n, k, true);
            else if (k < 0)
                put(pic.rows[y], L, x, c.take(static_cast<size_t>(-k) * n), n, -k, false);
            else
                std::abort(); // a packet that writes nothing would hang a row-filling reader
        }
    }
    if (c.at != data.size()) std::abort();
}

// Changes pic in place, so it must already hold the earlier picture. At least one line is
// demanded, even for two equal pictures.
void undolinedelta(const std::vector<uint8_t>& data, picturerec& pic) {
    cursor c{data};
    const int32_t L = rowbytes(pic);
    const int first = c.le16(), lines = c.le16();
    if (first + lines > pic.height || lines < 1) std::abort();
    for (int y = first; y < first + lines; ++y) {
        const int packets = c.byte();
        int32_t x = 0;
        for (int p = 0; p < packets; ++p) {
            // The skip counts from the end of the previous packet, not from the row's start.
            x += c.byte();
            const int k = c.s8();
            if (k > 0) put(pic.rows[y], L, x, c.take(static_cast<size_t>(k)), 1, k, false);
            if (k < 0) put(pic.rows[y], L, x, c.take(1), 1, -k, true);
        }
    }
    if (c.at != data.size()) std::abort();
}

// Word delta (n 2, skips in bytes) or pixel delta (skips in pixels).
void undolines(const std::vector<uint8_t>& data, int32_t linecount, picturerec& pic, int n,
               bool words) {
    cursor c{data};
    const int32_t L = rowbytes(pic);
    int32_t y = 0;
    for (int32_t line = 0; line < linecount;) {
        // A negative word skips lines and does not count towards linecount: 0xFFFD is -3 and moves
        // y down by 3. Something like 0x8005 is -32763 and aborts below.
        const int w = static_cast<int16_t>(c.le16());
        if (w < 0) {
            if (w < -1000) std::abort();
            y -= w;
            continue;
        }
        if (y >= pic.height) std::abort();
        int32_t x = 0;
        for (int p = 0; p < w; ++p) {
            // With n 3, a pixel delta's skip of 2 moves x by 6 bytes; a word delta's moves it by
            // 2.
            x += c.byte() * (words ? 1 : n);
            const int k = c.s8();
            if (k > 0) put(pic.rows[y], L, x, c.take(static_cast<size_t>(k) * n), n, k, false);
            if (k < 0) put(pic.rows[y], L, x, c.take(n), n, -k, true);
        }
        ++y;
        ++line;
    }
    // Bytes left over are a failure too, which also catches a line skip after the last counted
    // line.
    if (c.at != data.size()) std::abort();
}

bool same(const picturerec& a, const picturerec& b, int32_t bytes) {
    for (int32_t y = 0; y < a.height; ++y)
        if (std::memcmp(a.rows[y], b.rows[y], static_cast<size_t>(bytes)) != 0) return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    static const uint8_t types[] = {BW, CMAP, HI16, RGB, RGBA};
    const uint8_t type = types[data[0] % 5];
    const int32_t w = 1 + data[1] % 200, h = 1 + data[2] % 12;
    // Few distinct values make runs; the fourth byte chooses how few.
    const int mask = data[3] | 1;
    picturerec a, b;
    allocpicture(a, w, h, type);
    allocpicture(b, w, h, type);
    const int32_t L = rowbytes(a);
    size_t at = 4;
    // The input offset runs on from a into b; once the input is used up, the remaining bytes are
    // 0.
    for (picturerec* p : {&a, &b})
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < L; ++x, ++at)
                p->rows[y][x] = at < size ? static_cast<uint8_t>(data[at] & mask) : 0;
    const int n = std::max(a.bytesperpixel, 1);

    flicencoder e;
    e.setup(w, h, n);
    picturerec back;
    allocpicture(back, w, h, type);
    if (n == 1)
        encodebyterun(e, a);
    else
        encodepixelrun(e, a);
    undorun(e.chunkbuffer, back, n);
    if (!same(back, a, L)) std::abort();

    // back now equals a, the base the deltas need. The buffer is emptied because the decoders must
    // consume all of it.
    e.chunkbuffer.clear();
    if (n == 1) {
        if (!encodelinedelta(e, a, b)) std::abort();
        undolinedelta(e.chunkbuffer, back);
        if (!same(back, b, L)) std::abort();
        if (type == CMAP) {
            // The line delta turned back into b, so it is reset to a; otherwise the word delta
            // would be checked against a finished picture.
            copypicture(back, a);
            e.chunkbuffer.clear();
            encodeworddelta(e, a, b);
            undolines(e.chunkbuffer, e.linecount, back, 2, true);
            // A width of 7 compares 6 bytes.
            if (!same(back, b, w / 2 * 2)) std::abort();
        }
    } else if (n < 4) {
        encodepixeldelta(e, a, b);
        undolines(e.chunkbuffer, e.linecount, back, n, false);
        if (!same(back, b, L)) std::abort();
    }
    freepicture(a);
    freepicture(b);
    freepicture(back);
    return 0;
}
