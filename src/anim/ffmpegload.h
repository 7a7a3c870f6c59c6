// The FFmpeg side of the animation files (anim/ffmpegside.h), loaded by the first call that
// needs it from the folder of the running program or the folder orx installs it in.
#pragma once

#include "anim/ffmpegside.h"

namespace orx {

// The library's entries, loading it on the first call. Throws fileerror (the file and the
// loader's reason) when it cannot be loaded; every later call then says the same.
const tffmpegcalls& ffmpegcalls();
// The entries when the library has been loaded, else null; never loads it.
const tffmpegcalls* loadedffmpegcalls();

} // namespace orx
