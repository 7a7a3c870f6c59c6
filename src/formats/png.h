// PNG pictures, our own coder on zlib: reader, size probe and writer.
#pragma once

#include "image/picture.h"
#include "image/picturepool.h"
#include "image/stream.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace orx {

// What the PNG coder may keep from one picture to the next: libdeflate's compressor and
// decompressor and the buffers of a whole picture, so that a run of pictures of one size
// reuses its memory instead of asking the system for fresh pages at every picture (which
// threads coding side by side would also wait on each other for). One owner, one thread at
// a time; buffers beyond 64 MiB are not kept.
class pngscratch {
  public:
    pngscratch();
    ~pngscratch();
    pngscratch(const pngscratch&) = delete;
    pngscratch& operator=(const pngscratch&) = delete;

    // What it holds, known only to the coder.
    struct parts;
    parts& held() { return *p; }

  private:
    std::unique_ptr<parts> p;
};

void readpng(picturerec& pic, tinputfile& f, const std::string& name);
// With a pool, the picture is taken from it, so a run of pictures reuses the blocks the
// frames before gave back, and their pages stay warm in the cache.
void readpng(picturerec& pic, tinputfile& f, const std::string& name, pngscratch& scratch,
             picturepool* pool = nullptr);
bool pngsize(tinputfile& f, int32_t& width, int32_t& height);
// The caller creates and destroys f; name is only shown in the status line.
void writepng(toutputfile& f, const std::string& name, picturerec& pic);
void writepng(toutputfile& f, const std::string& name, picturerec& pic, pngscratch& scratch);

// Undoes the filter of one row in place, as readpng does: type is the row's filter byte,
// r its n filtered bytes, up the unfiltered row above (zeros for a pass's first row), bpp
// the bytes of one pixel (at least 1). Both rows need 8 readable bytes behind their n;
// nothing past r[n - 1] is written. Open for the tests and benchmarks of the filters.
void unfilterpngrow(uint8_t type, uint8_t* r, const uint8_t* up, size_t n, size_t bpp);
// Undoes the Paeth filter of two consecutive rows r0 and r1 of n bytes, r0 against up and r1
// against r0, as readpng does where two such rows follow each other.
void unpaethpngrows(uint8_t* r0, uint8_t* r1, const uint8_t* up, size_t n, size_t bpp);
// Copies n pixels of 3 or 4 bytes from s to d with the first and third bytes exchanged (a
// fourth byte as it is), as the reader and the writer turn the file's red-first pixels into
// the picture's blue-first ones and back. Open for the tests.
void swappngpixels(const uint8_t* s, uint8_t* d, size_t n, size_t channels);

} // namespace orx
