// FLIC output: one writer per build, created with the first frame.
#pragma once

#include "image/picture.h"

#include <cstdint>
#include <string>

namespace orx {

struct wflicrecord;

// name is without extension (the writer adds its own); nullptr when nothing could be made.
wflicrecord* createflic(const std::string& name, picturerec& pic, uint8_t flcalways, uint8_t run,
                        int32_t speed, int32_t tolerance, int32_t fullframes);
void addflicframe(wflicrecord* writer, picturerec& pic);
// Writes the ring frame, completes the file and releases the writer.
void finishflic(wflicrecord* writer);

} // namespace orx
