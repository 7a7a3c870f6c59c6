// FLIC files built byte by byte from the chunk layout, independently of the program's own
// writer: plain encoders that favour being obviously right over being small.
#pragma once

#include "image/picture.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace orxtest::flic {

using bytes = std::vector<uint8_t>;

// Keeps the low eight bits, so negative counts come out in two's complement: -3 is written as
// 0xFD.
inline void put8(bytes& b, int v) {
    b.push_back(static_cast<uint8_t>(v));
}
// Low byte first. Negative values work here too: -1000 is 0xFC18 and is written as 18 FC.
inline void put16(bytes& b, int v) {
    put8(b, v);
    put8(b, v >> 8);
}
inline void put32(bytes& b, uint32_t v) {
    put16(b, static_cast<int>(v & 0xFFFF));
    put16(b, static_cast<int>(v >> 16));
}
inline void append(bytes& b, const uint8_t* p, size_t n) {
    b.insert(b.end(), p, p + n);
}
inline void append(bytes& b, const bytes& more) {
    b.insert(b.end(), more.begin(), more.end());
}

// The size field counts its own six header bytes, so 10 bytes of data give 16. No padding is added
// after data of odd length.
inline bytes chunk(int type, const bytes& data) {
    bytes b;
    put32(b, static_cast<uint32_t>(data.size() + 6));
    put16(b, type);
    append(b, data);
    return b;
}

// A frame holding the chunks (each already with its header); count -1 counts them.
inline bytes frame(const std::vector<bytes>& chunks, int magic = 0xF1FA, int count = -1) {
    // The chunks are joined first because the size, which includes the 16-byte header, comes
    // before them. Passing a count lets a test write a header that disagrees with the chunks
    // present.
    bytes body;
    for (const auto& c : chunks) append(body, c);
    bytes b;
    put32(b, static_cast<uint32_t>(body.size() + 16));
    put16(b, magic);
    put16(b, count < 0 ? static_cast<int>(chunks.size()) : count);
    b.resize(16, 0);
    append(b, body);
    return b;
}

// The frames are complete byte blocks, as frame() returns them. The other fields go into the
// header unchecked, so a test can describe a file that contradicts its frames.
struct file {
    int magic = 0xAF12;
    int width = 0, height = 0, depth = 8;
    std::vector<bytes> frames; // the ring frame included, last
    int headerframes = -1;     // -1: frames.size() - 1
    bool offsets = true;       // false: both frame offsets 0, as in classic files
};

inline bytes build(const file& f) {
    // The total length is the header's first field, so it is summed before anything is written.
    size_t total = 128;
    for (const auto& fr : f.frames) total += fr.size();
    bytes b;
    put32(b, static_cast<uint32_t>(total));
    put16(b, f.magic);
    put16(b, f.headerframes >= 0 ? f.headerframes : static_cast<int>(f.frames.size()) - 1);
    put16(b, f.width);
    put16(b, f.height);
    put16(b, f.depth);
    put16(b, 0);
    put32(b, 5);
    // Zeros fill the gap up to byte 80, where the two frame offsets go. The first is 128, the end
    // of the header, and the second adds the size of frame 0: with 16 bytes there, it is 144.
    b.resize(80, 0);
    put32(b, f.offsets ? 128 : 0);
    put32(b, f.offsets && !f.frames.empty() ? static_cast<uint32_t>(128 + f.frames[0].size()) : 0);
    b.resize(128, 0);
    for (const auto& fr : f.frames) append(b, fr);
    return b;
}

inline std::string text(const bytes& b) {
    return {b.begin(), b.end()};
}

// Types 4 and 11: all 256 entries in one packet.
inline bytes palette(const orx::picturerec& p, int type) {
    bytes b;
    put16(b, 1);
    put8(b, 0);
    // A count byte of 0 stands for 256 entries, which a byte cannot hold.
    put8(b, 0);
    // The table holds blue, green, red and a spare byte per entry, and the file wants red first,
    // so c runs from 2 down to 0. Type 11 has six bits per value, so 255 becomes 63.
    for (int i = 0; i < 256; ++i)
        for (int c = 2; c >= 0; --c)
            put8(b, type == 11 ? p.palette[4 * i + c] >> 2 : p.palette[4 * i + c]);
    return chunk(type, b);
}

// Type 16 (or 26, its truecolour twin): raw rows.
inline bytes copy(const orx::picturerec& p, int type = 16) {
    bytes b;
    for (int y = 0; y < p.height; ++y)
        append(b, p.rows[y], static_cast<size_t>(orx::usedrowbytes(p)));
    return chunk(type, b);
}

// Types 15 (unit 1, over the row's bytes) and 25 (unit = bytes per pixel).
inline bytes run(const orx::picturerec& p, int unit) {
    // Unit 1 compresses single bytes whatever the depth; otherwise a whole pixel is compared and
    // repeated at a time.
    const int units = unit == 1 ? orx::usedrowbytes(p) : p.width;
    bytes b;
    for (int y = 0; y < p.height; ++y) {
        const uint8_t* row = p.rows[y];
        auto same = [&](int a, int c) {
            return std::memcmp(row + a * unit, row + c * unit, unit) == 0;
        };
        bytes line;
        int packets = 0;
        for (int x = 0; x < units; ++packets) {
            // In these chunks a positive count repeats one unit and a negative one copies, the
            // opposite of the delta chunks. 127 is the most a signed byte can hold.
            int r = 1;
            while (x + r < units && r < 127 && same(x, x + r)) ++r;
            if (r >= 2) {
                put8(line, r);
                append(line, row + x * unit, static_cast<size_t>(unit));
                x += r;
                continue;
            }
            // The copy ends just before two equal units, which start a run of their own. A A B C C
            // becomes 2 A, -1 B, 2 C.
            int n = 1;
            while (x + n < units && n < 127 && !(x + n + 1 < units && same(x + n, x + n + 1))) ++n;
            put8(line, -n);
            append(line, row + x * unit, static_cast<size_t>(n * unit));
            x += n;
        }
        // The packet count may not fit in its byte and is then written as 0, so a reader has to go
        // on until the row is full.
        put8(b, packets > 255 ? 0 : packets);
        append(b, line);
    }
    return chunk(unit == 1 ? 15 : 25, b);
}

// Packets of one row for the delta chunks: skip, signed count, data. Positive counts copy
// units, negative ones repeat one unit. skipscale turns units into the skip byte's unit.
inline int deltapackets(bytes& line, const uint8_t* before, const uint8_t* after, int units,
                        int unit, int skipscale, int maxskip) {
    auto differs = [&](int x) {
        return std::memcmp(before + x * unit, after + x * unit, unit) != 0;
    };
    int packets = 0;
    int x = 0;
    for (;;) {
        // Finds the next changed unit. Equal units at the end of a row need no packet, and a row
        // without changes returns 0.
        int d = x;
        while (d < units && !differs(d)) ++d;
        if (d == units) break;
        int gap = d - x;
        // With a limit of 255, a gap of 300 becomes a packet of skip 255 and count 0, then a skip
        // of 45 in the packet that carries data.
        while (gap > maxskip) { // a packet that only skips
            put8(line, maxskip * skipscale);
            put8(line, 0);
            gap -= maxskip;
            ++packets;
        }
        // The run looks at the new row alone and may cover unchanged units, which does no harm
        // since they receive the value they already have.
        int r = 1;
        while (d + r < units && r < 127 &&
               std::memcmp(after + d * unit, after + (d + r) * unit, unit) == 0)
            ++r;
        put8(line, gap * skipscale);
        // Shorter repeats go out as copies. With a row of zeros before and 0 5 5 5 0 7 after, the
        // byte form is 01 FD 05, then 01 01 07: two packets.
        if (r >= 3) {
            put8(line, -r);
            append(line, after + d * unit, static_cast<size_t>(unit));
            x = d + r;
        } else {
            int n = 1;
            while (d + n < units && n < 127 && differs(d + n)) ++n;
            put8(line, n);
            append(line, after + d * unit, static_cast<size_t>(n * unit));
            x = d + n;
        }
        ++packets;
    }
    return packets;
}

// Type 12: the byte delta over the changed rows.
inline bytes bytedelta(const orx::picturerec& before, const orx::picturerec& after) {
    // Height and row length come from the new picture, so the old one must be at least as large.
    const int length = orx::usedrowbytes(after);
    int first = -1, last = -1;
    for (int y = 0; y < after.height; ++y)
        if (std::memcmp(before.rows[y], after.rows[y], static_cast<size_t>(length)) != 0) {
            if (first < 0) first = y;
            last = y;
        }
    bytes b;
    // Equal pictures leave first at -1 and write a start and a count of 0, with no rows after
    // them.
    put16(b, first < 0 ? 0 : first);
    put16(b, first < 0 ? 0 : last - first + 1);
    for (int y = first; first >= 0 && y <= last; ++y) {
        bytes line;
        int packets = deltapackets(line, before.rows[y], after.rows[y], length, 1, 1, 255);
        // Unchanged rows between the first and the last changed one still need their byte, a
        // packet count of 0. If rows 3 and 5 change, the header says 3 and 3, and row 4 is that
        // single 0.
        put8(b, packets);
        append(b, line);
    }
    return chunk(12, b);
}

// Types 7 (words, skips in bytes) and 27 (pixels, skips in pixels).
inline bytes linedelta(const orx::picturerec& before, const orx::picturerec& after, int type) {
    const int unit = type == 7 ? 2 : after.bytesperpixel;
    const int units = type == 7 ? orx::usedrowbytes(after) / 2 : after.width;
    const int skipscale = type == 7 ? 2 : 1;
    // Skips are doubled for type 7, so 127 words give 254, which still fits in the skip byte.
    const int maxskip = type == 7 ? 127 : 255;
    bytes body;
    int records = 0, skipped = 0;
    for (int y = 0; y < after.height; ++y) {
        bytes line;
        int packets =
            deltapackets(line, before.rows[y], after.rows[y], units, unit, skipscale, maxskip);
        // Unchanged rows are only counted here. The count is written when a changed row follows,
        // so those at the bottom leave no trace.
        if (packets == 0) {
            ++skipped;
            continue;
        }
        // A negative word skips rows. The body runs before the step, so both see the same
        // remainder: 2300 rows become -1000, -1000 and -300.
        for (; skipped > 0; skipped -= std::min(skipped, 1000))
            put16(body, -std::min(skipped, 1000));
        put16(body, packets);
        append(body, line);
        ++records;
    }
    bytes b;
    // The count covers rows with packets, not the skip words, and is known only after the loop,
    // which is why body is built separately.
    put16(b, records);
    append(b, body);
    return chunk(type, b);
}

} // namespace orxtest::flic
