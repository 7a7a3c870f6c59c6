// PCX pictures: reader, size probe and writer.
#pragma once

#include "image/picture.h"
#include "image/stream.h"

#include <string>

namespace orx {

void readpcx(picturerec& pic, tinputfile& f, const std::string& name);
// False when the header gives no size (too short, or a file the reader would refuse).
bool pcxsize(tinputfile& f, int32_t& width, int32_t& height);
// Writes basename with its extension replaced by ".PCX", the whole name upper-cased.
void writepcx(const std::string& basename, picturerec& pic);
// The bytes of a PCX file of the picture, onto a stream its caller owns and closes.
void encodepcx(toutputfile& out, const picturerec& pic);

} // namespace orx
