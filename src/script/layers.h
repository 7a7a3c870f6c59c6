// The records a parse builds: layers, their four channel groups, the list nodes made while
// a group is open and the picture entries of a closed group.
#pragma once

#include "compose/spval.h"
#include "image/picture.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orx {

constexpr int maxlayers = 50;
constexpr int maxchannelgroups = 4;

// Picture type codes of input entries, chosen by file extension.
enum picturekind : uint8_t {
    kindtga = 0,
    kindpng = 1,
    kindjpg = 2,
    kindpcx = 3,
    kinddib = 4,
    kindbmp = 5,
    kindflic = 6,
    kindavi = 7,
    kindraw = 8,
    kindvan = 9,
    kind30s = 10,
    kinddem = 11,
    kindbil = 12,
    kindrepeat = 13,
    kindfade = 14,
    kindtif = 16,
    kindppm = 17,
    kindrle = 18,
    kindimg = 19,
    kindani = 20,
    kindtxt = 21,
    kindxry = 22,
};

struct filenode {
    std::string dir; // ends in "\" unless empty
    std::string name;
    uint8_t kind = 0;
    float fade = 0;
    int32_t frame = 0;
    std::unique_ptr<filenode> next;

    filenode() = default;
    // Unlinks the chain one node at a time: a group of many frames must not recurse.
    ~filenode() {
        while (next) next = std::move(next->next);
    }
};

struct filerec {
    std::string dir;
    std::string name;
    float fade = 0;
    uint8_t kind = 0;
    int32_t frame = 0;
};

// What the automatic size remembers of the last multi-frame file it measured.
struct measuredfile {
    std::string dir;
    std::string name;
    int32_t width = -1;
    int32_t height = -1;
};

struct channelrectype {
    uint8_t channel = 0; // 0 all, 1 red, 2 green, 3 blue, 4 alpha
    int32_t count = 0;
    int32_t frames = 0;
    std::vector<filerec> entries;
    std::unique_ptr<filenode> sublist;
    std::unique_ptr<filenode> files;
    filenode* filestail = nullptr; // last node of files, so appending never walks the list
    uint8_t sourcechannel = 0;
    std::array<uint8_t, 4> invert{0, 0, 0, 0};
    int32_t average = 1;
    float gamma = 1.0f;
    uint8_t chromakey = 0;
    uint8_t chromafirst = 0;
    std::array<uint8_t, 4> fillcolor{0, 0, 0, 0}; // blue, green, red, alpha
    std::array<int32_t, 3> keycolor{0, 0, 0};     // blue, green, red

    // Working fields of composition and acquisition.
    picturerec grouppicture;
    std::string lastname; // the file read last, and its kind
    uint8_t lastkind = 0;
    // For every entry, the nearest picture entries before and after it, wrapping round the
    // table (-1 when the group holds none); made when the group's first fade is fetched.
    std::vector<std::array<int32_t, 2>> neighbours;

    // Working fields of the automatic size.
    measuredfile lastflic;
    measuredfile lastavi;
};

using channelarray = std::array<channelrectype, maxchannelgroups>;

struct layertype {
    int32_t frames = 0;
    int32_t period = 0;
    channelarray channels;
    uint8_t pastemode = 0;
    int32_t lastgroup = 0;
    int32_t currentgroup = 0;
    uint8_t valign = 0; // 1 top, 2 centre, 3 bottom
    uint8_t halign = 0; // 1 left, 2 centre, 3 right
    tsplinedval location;
    tsplinedval rotation;
    tsplinedval scale;
    picturerec picture;
    uint8_t pingpong = 0;
    uint8_t scalemode = 0; // 1 smooth (/SC), 2 fast (/SCF)
    std::array<int32_t, 4> croprect{0, 0, -1, -1}; // x, y, width, height
    std::array<int32_t, 4> cliprect{0, 0, -1, -1};

    // Working fields of composition.
    std::array<float, 2> scaletarget{0, 0};
    std::array<int32_t, 2> scalesize{0, 0};

    layertype() = default;
    layertype(const layertype&) = delete;
    layertype& operator=(const layertype&) = delete;
    ~layertype() {
        freepicture(picture);
        for (auto& g : channels) freepicture(g.grouppicture);
    }
};

} // namespace orx
