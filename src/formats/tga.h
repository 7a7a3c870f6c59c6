// TGA pictures: reader, size probe and writer.
#pragma once

#include "image/picture.h"
#include "image/stream.h"

#include <string>

namespace orx {

void readtga(picturerec& pic, tinputfile& f, const std::string& name);
// False when the header gives no size (too short, or a file the reader would refuse).
bool tgasize(tinputfile& f, int32_t& width, int32_t& height);
// Writes basename with its extension replaced by ".TGA" and gives the file it wrote, as the
// system names it (empty when there was no picture to write).
std::string writetga(const std::string& basename, picturerec& pic, bool compress, bool bottomup);
// The name writetga gives the file of basename.
std::string tgafilename(const std::string& basename);
// The bytes of a TGA file of the picture, onto a stream its caller owns and closes.
void encodetga(toutputfile& out, const picturerec& pic, bool compress, bool bottomup);

} // namespace orx
