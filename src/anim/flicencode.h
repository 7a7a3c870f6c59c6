// The FLIC line encoders: the byte run and pixel run of whole frames and the three line
// deltas between two frames. Each cuts a row into packets through two segments, one waiting
// to be written and one growing, and appends the encoded rows to a chunk's data.
#pragma once

#include "image/picture.h"

#include <cstdint>
#include <vector>

namespace orx {

// A stretch of units (bytes, words or pixels) of one row of the new picture.
struct flicsegment {
    int32_t skipcount = 0; // unchanged units in front of it (delta encoders only)
    int32_t length = 0;    // units in it; may be 0
    int32_t start = 0;     // its first unit
    int32_t skipstart = 0; // first unit of the unchanged gap in front of it
    uint8_t isrun = 0;     // all units equal: written as one unit and a count
};

// What the encoders share with the writer: the frame's geometry, the work buffer of one
// encoded row, the two segments and the chunk data being built.
struct flicencoder {
    int32_t width = 0;
    int32_t height = 0;
    int32_t pixelbytes = 0;           // 1 for BW, CMAP and GRAY; 2, 3 or 4 otherwise
    std::vector<uint8_t> linebuffer;  // one encoded row
    int32_t linelength = 0;           // bytes used in linebuffer
    int32_t packetcount = 0;          // packets of the row being encoded
    int32_t linecount = 0;            // line records of the last word or pixel delta
    flicsegment pending, current;     // the writer's two segments
    std::vector<uint8_t> chunkbuffer; // the data of the chunk being built

    // Sizes linebuffer for rows of this width and pixel size.
    void setup(int32_t w, int32_t h, int32_t bytes);
};

// Type 15: every row of a BW (ceil(width/8) bytes), CMAP or GRAY picture.
void encodebyterun(flicencoder& e, const picturerec& pic);
// Type 25: every row of a HI15, HI16, RGB or RGBA picture, in pixels of pixelbytes bytes.
void encodepixelrun(flicencoder& e, const picturerec& pic);
// Type 12: the rows from the first to the last that differ from previous. False when a row
// would need more than 255 packets, which the chunk cannot hold (rows of more than 32385
// bytes); the chunk data is then unusable.
bool encodelinedelta(flicencoder& e, const picturerec& previous, const picturerec& pic);
// Type 7: the changed rows of an 8-bit picture in words; an odd last byte is not encoded.
// Leaves chunkbuffer empty when no word changed; linecount counts the line records.
void encodeworddelta(flicencoder& e, const picturerec& previous, const picturerec& pic);
// Type 27: the changed rows of a HI15, HI16 or RGB picture in pixels.
void encodepixeldelta(flicencoder& e, const picturerec& previous, const picturerec& pic);

} // namespace orx
