// PNG pictures, our own coder on zlib: reader, size probe and writer.
#pragma once

#include "image/picture.h"
#include "image/stream.h"

#include <string>

namespace orx {

void readpng(picturerec& pic, tinputfile& f, const std::string& name);
bool pngsize(tinputfile& f, int32_t& width, int32_t& height);
// The caller creates and destroys f; name is only shown in the status line.
void writepng(toutputfile& f, const std::string& name, picturerec& pic);

} // namespace orx
