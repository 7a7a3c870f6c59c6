// JPEG pictures through libjpeg 6.2: reader, size probe and writer.
#pragma once

#include "image/picture.h"
#include "image/stream.h"

#include <string>

namespace orx {

void readjpeg(picturerec& pic, tinputfile& f, const std::string& name);
bool jpegsize(tinputfile& f, int32_t& width, int32_t& height);
// dct: 0 integer, 1 fast integer, 2 floating point.
void writejpeg(toutputfile& f, const std::string& name, picturerec& pic, int32_t quality,
               int32_t dct, bool optimize, bool baseline);

} // namespace orx
