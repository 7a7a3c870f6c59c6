// The operations that fill the layer table while a script is parsed: layers and channel
// groups are created, given nodes and markers, and closed into resampled entry tables.
#pragma once

#include "script/buildstate.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace orx {

// No script text can justify more pictures than this: a group of a million entries is
// hours of animation, and each entry costs memory before a single frame is composed.
constexpr int64_t maxgroupentries = 1000000;
constexpr int64_t maxscriptentries = 2000000;

// The current channel group of the current layer.
channelrectype& currentchannelgroup(buildstate& bs);

// Makes layer bs.scene.layerindex with every start value and channel group 0 open.
void createlayer(buildstate& bs);

// /CH: closes the current group when it has entries and opens the next one, then sets its
// channel from the letter ("", "R", "G", "B" or "A"); line is the switch for the message.
void openchannelgroup(buildstate& bs, std::string_view letter, const std::string& line);

// How many further nodes the current group may take, and the message for a script that
// asks for more.
int64_t pictureroom(buildstate& bs);
void showpicturelimit(buildstate& bs);
// How many of wanted further nodes the current group may take; shows the limit's message
// when that is fewer than wanted.
int64_t reservepictures(buildstate& bs, int64_t wanted);

// Appends the current group's sublist to its files and counts the nodes.
void addnodes(buildstate& bs);

// /REP and /FADE: markers after the group's pictures; nothing when it has none yet.
void appendrepeat(buildstate& bs);
void appendfade(buildstate& bs, float level);

// Turns the group's nodes into its entry table, resampled by the time factor or the target
// count, and sets its frames and those of the layer.
void closechannelgroup(buildstate& bs, layertype& layer, channelrectype& group);

// Closes the current layer; false (with a message) when it has no frames.
bool closelayer(buildstate& bs);

// /L: closes the current layer and starts the next one when it had pictures.
void nextlayer(buildstate& bs);

} // namespace orx
