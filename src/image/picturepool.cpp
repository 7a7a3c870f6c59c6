// Reuse of picture blocks within one build.
#include "image/picturepool.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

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

void picturepool::take(picturerec& p, int32_t width, int32_t height, uint8_t type) {
    if (!layoutpicture(p, width, height, type)) return;
    const auto bytes = static_cast<size_t>(p.blocksize);
    const auto rowcount = static_cast<size_t>(height);
    // The smallest kept block that holds the picture; a far larger one stays for a larger
    // picture, since zeroing it would cost as much as fresh pages.
    auto best = blocks.end();
    for (auto it = blocks.begin(); it != blocks.end(); ++it)
        if (it->bytes >= bytes && it->rowcount >= rowcount && it->bytes / 2 <= bytes &&
            (best == blocks.end() || it->bytes < best->bytes))
            best = it;
    if (best == blocks.end()) {
        allocpicture(p, width, height, type);
        return;
    }
    const block b = *best;
    blocks.erase(best);
    std::memset(b.memory, 0, bytes);
    placepicture(p, b.memory, b.rows);
}

void picturepool::give(picturerec& p) {
    if (isempty(p) || !p.hdib) {
        freepicture(p);
        return;
    }
    blocks.push_back(
        {p.hdib, static_cast<size_t>(p.blocksize), p.rows, static_cast<size_t>(p.height)});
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

} // namespace orx
