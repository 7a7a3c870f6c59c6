// The animation files one build has open for reading. The build owns one of these and
// hands it to every frame request, so two builds (or two frames composed side by side,
// each with its own) never share an open file or a decoding thread.
#pragma once

#include <memory>

namespace orx {

// One open input file of some animation format; each format keeps its own subclass.
class topenreader {
  public:
    virtual ~topenreader() = default;
};

struct animreaders {
    std::unique_ptr<topenreader> flic; // made by the first FLIC frame request
    std::unique_ptr<topenreader> avi;  // made by the first AVI frame request
};

} // namespace orx
