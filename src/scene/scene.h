// The scene a parse builds: layers, their four channel groups, the list nodes made while
// a group is open and the picture entries of a closed group, and the selectors that say
// which entry a layer shows in an output frame.
//
// The parser fills a scene; once the build has calculated the tracks, nothing writes it
// again. What a frame changes while it is made lives in the composition's frame context.
#pragma once

#include "scene/spval.h"

#include <algorithm>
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
};

using channelarray = std::array<channelrectype, maxchannelgroups>;

struct layertype {
    int32_t frames = 0;
    int32_t period = 0;
    channelarray channels;
    uint8_t pastemode = 0;
    int32_t lastgroup = 0;
    int32_t currentgroup = 0; // the group the parse has open
    uint8_t valign = 0;       // 1 top, 2 centre, 3 bottom
    uint8_t halign = 0;       // 1 left, 2 centre, 3 right
    tsplinedval location;
    tsplinedval rotation;
    tsplinedval scale;
    uint8_t pingpong = 0;
    uint8_t scalemode = 0;                         // 1 smooth (/SC), 2 fast (/SCF)
    std::array<int32_t, 4> croprect{0, 0, -1, -1}; // x, y, width, height
    std::array<int32_t, 4> cliprect{0, 0, -1, -1};

    layertype() = default;
    layertype(const layertype&) = delete;
    layertype& operator=(const layertype&) = delete;
};

// Layers 0 ... layerindex exist after a parse; a slot may be empty when a script ended with
// /L or was stopped.
struct tscene {
    std::array<std::unique_ptr<layertype>, maxlayers> layers;
    int32_t layerindex = 0;

    layertype& layer(int i) { return *layers[static_cast<size_t>(i)]; }
    const layertype& layer(int i) const { return *layers[static_cast<size_t>(i)]; }
    // The highest layer slot in use, within the table.
    int32_t lastlayer() const { return std::clamp(layerindex, -1, maxlayers - 1); }
    void clear();
};

// A layer with nothing to show: the script ended with /L, or its pictures were missing.
bool showable(const tscene& scene, int32_t layer);

// The layer's own frame for output frame f: its period repeats, and a ping-pong layer runs
// back through its frames.
int64_t layerframe(const layertype& L, int32_t f);

// The entry of the group's table that the layer's frame t shows (the first of the pictures
// it averages), or -1 when the group has no entries.
int64_t groupentry(const channelrectype& G, int64_t t);

// How many entries of the group's table count: its count, within the table.
int32_t groupcount(const channelrectype& G);

} // namespace orx
