// File specifications: a script line naming pictures (a file, a wildcard pattern, a frame
// selector of a multi-frame file) expanded into the nodes of the current channel group.
#pragma once

#include "script/buildstate.h"

#include <cstdint>
#include <string>

namespace orx {

// The type code of a file name's extension.
picturekind kindofname(const std::string& name);
// Whether a file found by a pattern is taken, by its extension.
bool acceptedextension(const std::string& name);

// Pictures in one file: the frames of FLIC, AVI and the counted raw formats, 1 otherwise.
// Never fewer than 1 and never more than the file's size can hold. Throws fileerror when a
// file that must be looked into cannot be opened or read. Given the build's readers, a
// FLIC whose headers promise more than it holds is told once per build.
int64_t framesinfile(const std::string& filename, picturekind kind, animreaders* told = nullptr);

// Expands one normalised script line into nodes of the current channel group. Throws
// fileerror as framesinfile does.
void expandfilespec(buildstate& bs, const std::string& line);

} // namespace orx
