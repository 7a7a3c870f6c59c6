// FLIC output: one writer per build, created with the first frame.
#pragma once

#include "image/picture.h"

#include <cstdint>
#include <string>

namespace orx {

struct wflicrecord;

// name is without extension: the writer adds the one of the picture type (.FLI or .FLC for
// CMAP and GRAY, .FLB BW, .FLH HI15 and HI16, .FLT RGB, .FLA RGBA) and upper-cases the whole
// path. nullptr (after a message) for an empty picture or one of 16 bits per channel;
// throws fileerror when the file cannot be created.
wflicrecord* createflic(const std::string& name, picturerec& pic, uint8_t flcalways, uint8_t run,
                        int32_t speed, int32_t tolerance, int32_t fullframes);
void addflicframe(wflicrecord* writer, picturerec& pic);
// Writes the ring frame, completes the file and releases the writer. A writer whose file
// could not be written drops the file instead. Throws fileerror.
void finishflic(wflicrecord* writer);
// The file being written, its extension and upper case included.
std::string flicfilename(const wflicrecord* writer);

} // namespace orx
