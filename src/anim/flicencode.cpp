// The FLIC line encoders. All five walk a row unit by unit with the same step and keep their
// whole state in two segments: `pending` (P), complete and waiting to be written, and
// `current` (C), still growing. Closing C either merges it into P, where one packet header
// is saved that way, or writes P out and lets C take its place.
//
// Packets as written:
//   byte run (15), pixel run (25): count c, signed; c > 0 one unit follows, repeated c
//     times; c < 0 -c units follow. Each row starts with a packet count byte.
//   line delta (12): skip (bytes), count c, signed; c > 0 c bytes follow; c < 0 one byte,
//     repeated -c times. Data: first row, row count (16 bits each); per row a packet count
//     byte.
//   word delta (7), pixel delta (27): as the line delta with words (skip in bytes, two per
//     word) or pixels (skip in pixels). Per changed row a 16-bit packet count, unchanged
//     rows in front of it as one negative 16-bit word.
#include "anim/flicencode.h"

#include "image/bytes.h"

#include <algorithm>
#include <cstring>

namespace orx {

namespace {

enum class coding { byterun, pixelrun, linedelta, worddelta, pixeldelta };

// Our reader ignores a line skip word below -1000 and other readers take words from -16384
// down for other opcodes, so longer gaps are written as several skips.
constexpr int32_t largestlineskip = 1000;

template <int N> inline bool sameunit(const uint8_t* a, const uint8_t* b) {
    return std::memcmp(a, b, N) == 0;
}

// One row of one encoder. N is the unit size in bytes; old is the same row of the previous
// picture for the delta encoders.
template <coding K, int N> class rowcoder {
  public:
    static constexpr bool isdelta = K != coding::byterun && K != coding::pixelrun;

    rowcoder(flicencoder& e, const uint8_t* row, const uint8_t* old, int32_t units)
        : e(e), row(row), old(old), units(units), P(e.pending), C(e.current) {}

    // Run encoders: the whole row.
    void encoderun() {
        e.packetcount = 0;
        out = e.linebuffer.data();
        P = flicsegment{0, 1, 0, 0, 0};
        C = flicsegment{};
        for (int32_t i = 1; i < units; ++i) step(i);
        if (C.length > 0) close(true);
        emit(P);
        const int32_t limit = K == coding::byterun ? units + (units + 126) / 127 : (units + 1) * N;
        if (e.packetcount > 255 || length() > limit) {
            e.packetcount = 0;
            out = e.linebuffer.data();
            P = flicsegment{0, units, 0, 0, 0};
            emit(P);
        }
        e.linelength = length();
    }

    // Delta encoders: the differing stretches of the row and the gaps between them.
    void encodedelta() {
        e.packetcount = 0;
        out = e.linebuffer.data();
        int32_t d = 0;
        while (d < units && !differs(d)) ++d;
        if (d == units) {
            e.linelength = 0;
            return;
        }
        P = flicsegment{d, 1, d, 0, 0};
        C = flicsegment{};
        int32_t x = d + 1;
        for (;;) {
            int32_t n = x;
            while (n < units && differs(n)) ++n;
            for (int32_t i = x; i < n; ++i) step(i);
            if (C.length > 0) close(true);
            x = n;
            int32_t next = x;
            while (next < units && !differs(next)) ++next;
            if (next == units) break;
            C = flicsegment{next - x, 0, next, x, 0};
            x = next;
        }
        emit(P);
        if (K == coding::linedelta && e.packetcount > 255) {
            e.packetcount = 0;
            out = e.linebuffer.data();
            P = flicsegment{d, units - d, d, 0, 0};
            emit(P);
        }
        e.linelength = length();
    }

  private:
    const uint8_t* unit(int32_t i) const { return row + static_cast<size_t>(i) * N; }
    bool same(int32_t a, int32_t b) const { return sameunit<N>(unit(a), unit(b)); }
    bool differs(int32_t i) const {
        return !sameunit<N>(unit(i), old + static_cast<size_t>(i) * N);
    }
    int32_t length() const { return static_cast<int32_t>(out - e.linebuffer.data()); }

    // The unit step: C grows by unit i, or is closed and started again.
    void step(int32_t i) {
        if (C.length == 0) {
            C.length = 1;
            C.start = i;
            C.isrun = 0;
        } else if (C.length == 1 && same(i, C.start)) {
            C.isrun = 1;
            C.length = 2;
        } else if (C.isrun) {
            if (same(i, C.start)) {
                ++C.length;
                return;
            }
            close(false);
            C = flicsegment{0, 1, i, i, 0};
        } else if (!same(i, C.start + C.length - 1)) {
            ++C.length;
        } else {
            // The literal's last unit starts a run with this one.
            --C.length;
            close(false);
            C = flicsegment{0, 2, i - 1, i - 1, 1};
        }
    }

    void close(bool atend) {
        if (C.isrun)
            closerun(atend);
        else
            closeliteral();
    }

    void closerun(bool atend) {
        const int32_t skip = C.skipcount;
        bool merged = false;
        if constexpr (K == coding::byterun || K == coding::pixelrun) {
            if (P.length == 1 && same(P.start, C.start)) {
                P.isrun = 1;
                P.length += C.length;
                return;
            }
            if constexpr (K == coding::byterun)
                merged = !P.isrun && C.length == 2;
            else
                merged = atend && !P.isrun && C.length == 2 && N == 2;
            if (merged) P.length += 2;
        } else if constexpr (K == coding::linedelta) {
            if (!atend && P.length == 1 && skip == 0 && same(P.start, C.start)) {
                P.isrun = 1;
                P.length += C.length;
                return;
            }
            if (!P.isrun && skip + C.length < 4) {
                P.length += skip + C.length;
                merged = true;
            } else if (P.isrun && P.length == 2 && skip == 0 && C.length == 2) {
                P.isrun = 0;
                P.length = 4;
                merged = true;
            }
        } else {
            if (!P.isrun && skip == 0 && C.length == 2) {
                P.length += 2;
                merged = true;
            }
        }
        if (!merged) {
            emit(P);
            P = C;
        }
    }

    void closeliteral() {
        const int32_t skip = C.skipcount;
        bool merged = false;
        if constexpr (K == coding::byterun) {
            merged = !P.isrun || P.length == 2;
        } else if constexpr (K == coding::pixelrun) {
            merged = !P.isrun;
        } else if constexpr (K == coding::linedelta) {
            merged = (!P.isrun && skip < 3) || (P.isrun && P.length == 2 && skip + C.length < 4);
        } else {
            merged = (P.isrun && P.length == 2 && skip == 0) || (!P.isrun && skip < 2);
        }
        if (merged) {
            P.isrun = 0;
            P.length += skip + C.length;
        } else {
            emit(P);
            P = C;
        }
    }

    void put(int v) { *out++ = static_cast<uint8_t>(v); }
    void putunits(int32_t at, int32_t count) {
        const size_t bytes = static_cast<size_t>(count) * N;
        std::memcpy(out, unit(at), bytes);
        out += bytes;
    }

    void emit(flicsegment s) {
        if constexpr (isdelta)
            emitdelta(s);
        else
            emitrun(s);
    }

    void emitrun(const flicsegment& s) {
        int32_t left = s.length;
        if (s.isrun) {
            for (; left > 126; left -= 127, ++e.packetcount) {
                put(127);
                putunits(s.start, 1);
            }
            if (left > 0) {
                put(left);
                putunits(s.start, 1);
                ++e.packetcount;
            }
            return;
        }
        int32_t at = s.start;
        for (; left > 126; left -= 127, at += 127, ++e.packetcount) {
            put(-127);
            putunits(at, 127);
        }
        if (left > 0) {
            put(-left);
            putunits(at, left);
            ++e.packetcount;
        }
    }

    void emitdelta(flicsegment s) {
        constexpr int32_t largest = K == coding::worddelta ? 127 : 255;
        constexpr int scale = K == coding::worddelta ? 2 : 1;
        while (s.skipcount > largest) {
            put(largest * scale);
            put(1);
            putunits(s.skipstart + largest, 1);
            s.skipcount -= largest + 1;
            s.skipstart += largest + 1;
            ++e.packetcount;
        }
        int32_t skip = s.skipcount;
        if (s.isrun) {
            for (; s.length > 127; s.length -= 127, skip = 0, ++e.packetcount) {
                put(skip * scale);
                put(-127);
                putunits(s.start, 1);
            }
            put(skip * scale);
            put(-s.length);
            putunits(s.start, 1);
        } else {
            for (; s.length > 127; s.length -= 127, s.start += 127, skip = 0, ++e.packetcount) {
                put(skip * scale);
                put(127);
                putunits(s.start, 127);
            }
            put(skip * scale);
            put(s.length);
            putunits(s.start, s.length);
        }
        ++e.packetcount;
    }

    flicencoder& e;
    const uint8_t* row;
    const uint8_t* old;
    int32_t units;
    flicsegment& P;
    flicsegment& C;
    uint8_t* out = nullptr;
};

void append(std::vector<uint8_t>& v, const uint8_t* p, int32_t n) {
    v.insert(v.end(), p, p + n);
}

void append16(std::vector<uint8_t>& v, uint32_t x) {
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
}

template <coding K, int N> void runframe(flicencoder& e, const picturerec& pic, int32_t units) {
    for (int32_t y = 0; y < pic.height; ++y) {
        rowcoder<K, N>(e, pic.rows[y], nullptr, units).encoderun();
        // The count byte only tells a reader how many packets follow; the row is written
        // whenever it has packets, also when their count is a multiple of 256.
        e.chunkbuffer.push_back(static_cast<uint8_t>(e.packetcount));
        if (e.packetcount != 0) append(e.chunkbuffer, e.linebuffer.data(), e.linelength);
    }
}

template <coding K, int N>
void linesframe(flicencoder& e, const picturerec& previous, const picturerec& pic, int32_t units) {
    e.linecount = 0;
    const size_t bytes = static_cast<size_t>(units) * N;
    int32_t skipped = 0;
    for (int32_t y = 0; y < pic.height; ++y) {
        if (bytes == 0 || std::memcmp(pic.rows[y], previous.rows[y], bytes) == 0) {
            ++skipped;
            continue;
        }
        for (; skipped > 0; skipped -= std::min(skipped, largestlineskip))
            append16(e.chunkbuffer,
                     static_cast<uint32_t>(-std::min(skipped, largestlineskip)) & 0xFFFF);
        ++e.linecount;
        rowcoder<K, N>(e, pic.rows[y], previous.rows[y], units).encodedelta();
        append16(e.chunkbuffer, static_cast<uint32_t>(e.packetcount));
        append(e.chunkbuffer, e.linebuffer.data(), e.linelength);
    }
}

} // namespace

void flicencoder::setup(int32_t w, int32_t h, int32_t bytes) {
    width = w;
    height = h;
    pixelbytes = bytes;
    // Room for the worst row of any encoder: every unit in a packet of its own with its
    // header, plus the packets that carry long gaps.
    const size_t units = static_cast<size_t>(std::max(w, 1));
    linebuffer.assign((units + 2) * (static_cast<size_t>(std::max(bytes, 1)) + 4), 0);
    linelength = 0;
}

void encodebyterun(flicencoder& e, const picturerec& pic) {
    runframe<coding::byterun, 1>(e, pic, usedrowbytes(pic));
}

void encodepixelrun(flicencoder& e, const picturerec& pic) {
    const int32_t w = pic.width;
    switch (pic.bytesperpixel) {
    case 2:
        runframe<coding::pixelrun, 2>(e, pic, w);
        break;
    case 3:
        runframe<coding::pixelrun, 3>(e, pic, w);
        break;
    case 4:
        runframe<coding::pixelrun, 4>(e, pic, w);
        break;
    default:
        runframe<coding::pixelrun, 1>(e, pic, w);
        break;
    }
}

bool encodelinedelta(flicencoder& e, const picturerec& previous, const picturerec& pic) {
    const int32_t L = usedrowbytes(pic);
    const auto bytes = static_cast<size_t>(L);
    int32_t first = 0, last = pic.height - 1;
    while (first < pic.height && std::memcmp(pic.rows[first], previous.rows[first], bytes) == 0)
        ++first;
    if (first == pic.height) {
        first = last = pic.height - 1;
    } else {
        while (last > first && std::memcmp(pic.rows[last], previous.rows[last], bytes) == 0) --last;
    }
    append16(e.chunkbuffer, static_cast<uint32_t>(first));
    append16(e.chunkbuffer, static_cast<uint32_t>(last - first + 1));
    for (int32_t y = first; y <= last; ++y) {
        rowcoder<coding::linedelta, 1>(e, pic.rows[y], previous.rows[y], L).encodedelta();
        if (e.packetcount > 255) return false;
        e.chunkbuffer.push_back(static_cast<uint8_t>(e.packetcount));
        if (e.packetcount != 0) append(e.chunkbuffer, e.linebuffer.data(), e.linelength);
    }
    return true;
}

void encodeworddelta(flicencoder& e, const picturerec& previous, const picturerec& pic) {
    linesframe<coding::worddelta, 2>(e, previous, pic, pic.width / 2);
}

void encodepixeldelta(flicencoder& e, const picturerec& previous, const picturerec& pic) {
    switch (pic.bytesperpixel) {
    case 2:
        linesframe<coding::pixeldelta, 2>(e, previous, pic, pic.width);
        break;
    case 4:
        linesframe<coding::pixeldelta, 4>(e, previous, pic, pic.width);
        break;
    default:
        linesframe<coding::pixeldelta, 3>(e, previous, pic, pic.width);
        break;
    }
}

} // namespace orx
