// PNG pictures, our own coder on zlib: reader, size probe and writer.
#pragma once

#include "image/picture.h"
#include "image/stream.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace orx {

void readpng(picturerec& pic, tinputfile& f, const std::string& name);
bool pngsize(tinputfile& f, int32_t& width, int32_t& height);
// The caller creates and destroys f; name is only shown in the status line.
void writepng(toutputfile& f, const std::string& name, picturerec& pic);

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
