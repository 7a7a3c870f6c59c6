// PCX pictures: reader, size probe and writer.
#pragma once

#include "image/picture.h"
#include "image/stream.h"

#include <string>

namespace orx {

void readpcx(picturerec& pic, tinputfile& f, const std::string& name);
bool pcxsize(tinputfile& f, int32_t& width, int32_t& height);
// Writes basename with its extension replaced by ".PCX", the whole name upper-cased.
void writepcx(const std::string& basename, picturerec& pic);

} // namespace orx
