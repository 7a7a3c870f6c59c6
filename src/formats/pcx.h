// PCX pictures: reader, size probe and writer.
#pragma once

#include "image/picture.h"
#include "image/stream.h"

#include <string>

namespace orx {

void readpcx(picturerec& pic, tinputfile& f, const std::string& name);
// False when the header gives no size (too short, or a file the reader would refuse).
bool pcxsize(tinputfile& f, int32_t& width, int32_t& height);
// Writes basename with its extension replaced by ".PCX", the file's own name upper-cased,
// and gives the file it wrote, as the system names it (empty when there was no picture).
std::string writepcx(const std::string& basename, picturerec& pic);
// The name writepcx gives the file of basename.
std::string pcxfilename(const std::string& basename);
// The bytes of a PCX file of the picture, onto a stream its caller owns and closes.
void encodepcx(toutputfile& out, const picturerec& pic);

} // namespace orx
