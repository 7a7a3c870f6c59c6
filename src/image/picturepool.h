// Memory blocks of pictures a build has finished with, kept for its next pictures so that
// a frame does not ask the system for fresh pages at every step. The pool belongs to the
// build that uses it; nothing is shared between builds.
#pragma once

#include "image/picture.h"

#include <cstddef>
#include <vector>

namespace orx {

class picturepool {
  public:
    picturepool() = default;
    ~picturepool();
    picturepool(const picturepool&) = delete;
    picturepool& operator=(const picturepool&) = delete;

    // allocpicture, from a kept block when one is large enough (made all zero again).
    void take(picturerec& p, int32_t width, int32_t height, uint8_t type);
    // take for a caller that writes every pixel itself: the header, colour table and row
    // padding are as take leaves them, the pixel bytes of a kept block are not cleared.
    void takeunfilled(picturerec& p, int32_t width, int32_t height, uint8_t type);
    // A copy of source, header, colour table and row padding included, in a kept block when
    // one is large enough; the block is not zeroed first, since the copy covers all of it.
    void takecopy(picturerec& p, const picturerec& source);
    // freepicture, keeping the block; the record is left EMPTY.
    void give(picturerec& p);
    // Frees every kept block.
    void clear();
    // A frame begins: blocks no picture has taken during the last two frames are freed. A
    // layer that grows leaves a trail of blocks too small for it, which would otherwise sit
    // in the pool until it is full.
    void newframe();

    size_t kept() const { return blocks.size(); }
    // The bytes of the kept blocks.
    int64_t keptbytes() const {
        int64_t n = 0;
        for (const block& b : blocks) n += static_cast<int64_t>(b.bytes);
        return n;
    }

    // A frame of two layers uses about eight blocks at once (each layer's picture as read,
    // widened and scaled, the frame as composed and as written); more than this are let go,
    // the smallest first, so the pool stays flat however many frames are built.
    static constexpr size_t keep = 12;

  private:
    // The block take would use, or false when none fits; the block leaves the pool.
    void roomy(picturerec& p, bool zeroed);
    // The block of a laid-out record: a kept one that fits, else a fresh one; all zero when
    // zeroed, else only its header and colour table.
    void obtain(picturerec& p, bool zeroed);
    bool fitting(size_t bytes, size_t rowcount, uint8_t*& memory, uint8_t**& rows);
    struct block {
        uint8_t* memory;
        size_t bytes;
        uint8_t** rows;
        size_t rowcount;
        uint32_t idle = 0; // frames begun since it was given
    };
    std::vector<block> blocks;
};

// toalpha for an RGB picture and the RGBA to RGB step of totruecolor, with the new picture
// taken from the pool and the old block given back to it; other types are left as they are.
void widenpooled(picturepool& pool, picturerec& p);
void narrowpooled(picturepool& pool, picturerec& p);
// topicturetype with the same exchange of blocks, so a frame of every output colour reuses
// the blocks the frames before it gave back.
void topicturetypepooled(picturepool& pool, picturerec& p, uint8_t type);

} // namespace orx
