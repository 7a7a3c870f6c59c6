// Playback of the animated outputs that have no reader of our own (GIF, APNG, MP4, WebM):
// the first video stream of the file through libavformat and libavcodec.
#pragma once

#include "ui/previewpane.h"

#include <memory>
#include <string>

namespace orx {

// The file's frames for the pane; null when libavformat cannot open it or it holds no
// video frame.
std::unique_ptr<tframesource> moviesource(const std::string& filename);

} // namespace orx
