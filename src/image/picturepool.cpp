// Reuse of picture blocks within one build.
#include "image/picturepool.h"

#include "image/pixelrows.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <malloc.h>

namespace orx {

picturepool::~picturepool() {
    clear();
}

void picturepool::clear() {
    for (const block& b : blocks) {
        std::free(b.memory);
        std::free(b.rows);
    }
    blocks.clear();
}

void picturepool::newframe() {
    std::erase_if(blocks, [](block& b) {
        if (++b.idle <= 2) return false;
        std::free(b.memory);
        std::free(b.rows);
        return true;
    });
}

// A fresh block for a laid-out record; when the picture outgrew a kept block, an eighth
// larger than it needs, so that a layer growing a little at every frame finds the block of
// the frame before large enough, while pictures of one size take no more than they use. It
// is zeroed only when asked to be: a caller that stores every byte need not pay for it.
void picturepool::roomy(picturerec& p, bool zeroed) {
    const auto bytes = static_cast<size_t>(p.blocksize), rowcount = static_cast<size_t>(p.height);
    const bool growing = std::any_of(blocks.begin(), blocks.end(), [&](const block& b) {
        return (b.bytes < bytes || b.rowcount < rowcount) && b.bytes >= bytes / 2;
    });
    const size_t rowroom = growing ? rowcount + rowcount / 8 : rowcount;
    auto* rows =
        static_cast<uint8_t**>(std::malloc(sizeof(uint8_t*) * std::max<size_t>(rowroom, 1)));
    const size_t size = growing ? bytes + bytes / 8 : bytes;
    auto* memory = !rows    ? nullptr
                   : zeroed ? static_cast<uint8_t*>(std::calloc(size, 1))
                            : static_cast<uint8_t*>(std::malloc(size));
    if (!memory) {
        std::free(rows);
        allocpicture(p, p.width, p.height, p.ptype); // exactly the size, or the message
        return;
    }
    if (!zeroed) std::memset(memory, 0, static_cast<size_t>(p.headersize));
    placepicture(p, memory, rows);
}

bool picturepool::fitting(size_t bytes, size_t rowcount, uint8_t*& memory, uint8_t**& rows) {
    // The smallest kept block that holds the picture; a far larger one stays for a larger
    // picture, since zeroing it would cost as much as fresh pages.
    auto best = blocks.end();
    for (auto it = blocks.begin(); it != blocks.end(); ++it)
        if (it->bytes >= bytes && it->rowcount >= rowcount && it->bytes / 2 <= bytes &&
            (best == blocks.end() || it->bytes < best->bytes))
            best = it;
    if (best == blocks.end()) return false;
    memory = best->memory;
    rows = best->rows;
    blocks.erase(best);
    return true;
}

void picturepool::obtain(picturerec& p, bool zeroed) {
    uint8_t* memory;
    uint8_t** rows;
    if (!fitting(static_cast<size_t>(p.blocksize), static_cast<size_t>(p.height), memory, rows)) {
        roomy(p, zeroed);
        return;
    }
    // placepicture expects the header and colour table of a zero-filled block.
    std::memset(memory, 0, static_cast<size_t>(zeroed ? p.blocksize : p.headersize));
    placepicture(p, memory, rows);
}

void picturepool::take(picturerec& p, int32_t width, int32_t height, uint8_t type) {
    if (layoutpicture(p, width, height, type)) obtain(p, true);
}

void picturepool::takeunfilled(picturerec& p, int32_t width, int32_t height, uint8_t type) {
    if (!layoutpicture(p, width, height, type)) return;
    obtain(p, false);
    if (isempty(p) || p.padbytes == 0) return;
    for (int32_t y = 0; y < height; ++y)
        std::memset(p.rows[y] + usedrowbytes(p), 0, static_cast<size_t>(p.padbytes));
}

void picturepool::takecopy(picturerec& p, const picturerec& source) {
    if (isempty(source)) {
        freepicture(p);
        return;
    }
    if (!layoutpicture(p, source.width, source.height, source.ptype)) return;
    obtain(p, false);
    if (isempty(p)) return;
    std::memcpy(p.header, source.header, static_cast<size_t>(source.headersize));
    for (int32_t y = 0; y < source.height; ++y)
        std::memcpy(p.rows[y], source.rows[y], static_cast<size_t>(source.rowbytes));
}

void picturepool::give(picturerec& p) {
    if (isempty(p) || !p.hdib) {
        freepicture(p);
        return;
    }
    // What the allocator says the block and the row table hold, which is at least what the
    // picture uses; a block made by roomy holds more.
    blocks.push_back(
        {p.hdib, std::max(static_cast<size_t>(p.blocksize), malloc_usable_size(p.hdib)), p.rows,
         std::max(static_cast<size_t>(p.height), malloc_usable_size(p.rows) / sizeof(uint8_t*))});
    resetpicture(p);
    if (blocks.size() > keep) {
        auto smallest =
            std::min_element(blocks.begin(), blocks.end(),
                             [](const block& a, const block& b) { return a.bytes < b.bytes; });
        std::free(smallest->memory);
        std::free(smallest->rows);
        blocks.erase(smallest);
    }
}

namespace {

void convertpooled(picturepool& pool, picturerec& p, uint8_t from, uint8_t to,
                   void (*row)(const uint8_t*, uint8_t*, int64_t)) {
    if (isempty(p) || p.ptype != from) return;
    picturerec r;
    pool.takeunfilled(r, p.width, p.height, to);
    if (isempty(r)) return;
    for (int32_t y = 0; y < p.height; ++y) row(p.rows[y], r.rows[y], p.width);
    pool.give(p);
    movepicture(p, r);
}

} // namespace

void widenpooled(picturepool& pool, picturerec& p) {
    convertpooled(pool, p, RGB, RGBA, rgbtorgbarow);
}

void narrowpooled(picturepool& pool, picturerec& p) {
    convertpooled(pool, p, RGBA, RGB, rgbatorgbrow);
}

void topicturetypepooled(picturepool& pool, picturerec& p, uint8_t type) {
    if (isempty(p) || p.ptype == type || !convertibleto(type)) return;
    picturerec r;
    pool.takeunfilled(r, p.width, p.height, type); // convertpixels writes every pixel
    if (isempty(r)) return;
    if (!convertpixels(p, r)) {
        pool.give(r);
        return;
    }
    pool.give(p);
    movepicture(p, r);
}

} // namespace orx
