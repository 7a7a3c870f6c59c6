// Layers and channel groups while a script is parsed: creation, the node lists of open
// groups, and the close that resamples a group's pictures in time.
#include "script/layerops.h"

#include "image/host.h"
#include "image/numbers.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace orx {

namespace {

// Pictures held by every group of the table: nodes of open groups, entries of closed ones.
int64_t scriptpictures(buildstate& bs) {
    int64_t total = 0;
    for (int i = 0; i <= bs.scene.layerindex && i < maxlayers; ++i) {
        if (!bs.scene.layers[static_cast<size_t>(i)]) continue;
        const layertype& l = bs.layer(i);
        for (int g = 0; g <= l.lastgroup && g < maxchannelgroups; ++g)
            total += l.channels[static_cast<size_t>(g)].count;
    }
    return total;
}

void appendnode(channelrectype& g, std::unique_ptr<filenode> n) {
    filenode* raw = n.get();
    if (g.files)
        g.filestail->next = std::move(n);
    else
        g.files = std::move(n);
    g.filestail = raw;
    ++g.count;
}

} // namespace

channelrectype& currentchannelgroup(buildstate& bs) {
    layertype& l = bs.layer(bs.scene.layerindex);
    return l.channels[static_cast<size_t>(l.lastgroup)];
}

void createlayer(buildstate& bs) {
    bs.scene.layers[static_cast<size_t>(bs.scene.layerindex)] = std::make_unique<layertype>();
}

void openchannelgroup(buildstate& bs, std::string_view letter, const std::string& line) {
    layertype& l = bs.layer(bs.scene.layerindex);
    channelrectype* g = &l.channels[static_cast<size_t>(l.lastgroup)];
    if (g->count > 0) {
        if (l.lastgroup == maxchannelgroups - 1) {
            // The pictures that follow go on into the last group.
            showmessage("Error: No more than four channel groups per layer allowed.");
            return;
        }
        closechannelgroup(bs, l, *g);
        // A group that the resampling left empty is reused, like one that never had entries.
        if (g->count > 0) {
            ++l.lastgroup;
            g = &l.channels[static_cast<size_t>(l.lastgroup)];
        }
    }
    static constexpr std::string_view letters[] = {"", "R", "G", "B", "A"};
    for (size_t c = 0; c < std::size(letters); ++c)
        if (letter == letters[c]) {
            g->channel = static_cast<uint8_t>(c);
            return;
        }
    showmessage("Error: Invalid parameter: \"" + line + "\".");
}

int64_t pictureroom(buildstate& bs) {
    const int64_t ingroup = maxgroupentries - currentchannelgroup(bs).count;
    const int64_t inscript = maxscriptentries - scriptpictures(bs);
    return std::max<int64_t>(0, std::min(ingroup, inscript));
}

void showpicturelimit(buildstate& bs) {
    const int64_t ingroup = maxgroupentries - currentchannelgroup(bs).count;
    const int64_t inscript = maxscriptentries - scriptpictures(bs);
    if (ingroup <= inscript)
        showmessage("Error: No more than " + std::to_string(maxgroupentries) +
                    " pictures per channel group allowed.");
    else
        showmessage("Error: No more than " + std::to_string(maxscriptentries) +
                    " pictures per script allowed.");
}

int64_t reservepictures(buildstate& bs, int64_t wanted) {
    if (wanted <= 0) return 0;
    const int64_t room = pictureroom(bs);
    if (wanted <= room) return wanted;
    showpicturelimit(bs);
    return room;
}

void addnodes(buildstate& bs) {
    channelrectype& g = currentchannelgroup(bs);
    while (g.sublist) {
        std::unique_ptr<filenode> n = std::move(g.sublist);
        g.sublist = std::move(n->next);
        appendnode(g, std::move(n));
    }
}

void appendrepeat(buildstate& bs) {
    channelrectype& g = currentchannelgroup(bs);
    if (!g.files) return;
    auto n = std::make_unique<filenode>();
    n->kind = kindrepeat;
    appendnode(g, std::move(n));
}

void appendfade(buildstate& bs, float level) {
    channelrectype& g = currentchannelgroup(bs);
    if (!g.files) return;
    auto n = std::make_unique<filenode>();
    n->kind = kindfade;
    n->fade = level;
    appendnode(g, std::move(n));
}

void closechannelgroup(buildstate& bs, layertype& layer, channelrectype& g) {
    if (g.count <= 0) return;
    const int32_t nodecount = g.count;
    int32_t average = g.average == 0 ? nodecount : g.average;
    if (bs.targetcount > 0)
        bs.timefactor = static_cast<float>(static_cast<double>(nodecount) / bs.targetcount);
    // The factor is kept as a single; every product below starts from that stored value.
    double factor = bs.timefactor;
    if (!(factor > 0) || !std::isfinite(factor)) factor = 1; // the switches never let one in
    const double wanted = nodecount / factor;
    const int64_t others = scriptpictures(bs) - nodecount;
    const int64_t room = std::min(maxgroupentries, maxscriptentries - others);
    if (wanted > static_cast<double>(room)) {
        // Keeps the group usable: its pictures stay as they are, one entry each.
        showmessage("Error: Time factor too small, no more than " +
                    std::to_string(maxgroupentries) + " pictures per channel group allowed.");
        factor = 1;
    }
    const int32_t count = static_cast<int32_t>(roundhalfeven(nodecount / factor));

    std::vector<const filenode*> nodes;
    nodes.reserve(static_cast<size_t>(nodecount));
    for (const filenode* n = g.files.get(); n; n = n->next.get()) nodes.push_back(n);

    g.entries.clear();
    g.entries.resize(static_cast<size_t>(count));
    // Entry i shows node Nearest(i x factor). For factors of 1 and more that is the node
    // each step of a walk along the list reaches; below 1 several entries share a node,
    // and the last node holds on to the end of the table.
    for (int32_t i = 0; i < count; ++i) {
        int64_t k = roundhalfeven(static_cast<double>(i) * factor);
        k = std::clamp<int64_t>(k, 0, static_cast<int64_t>(nodes.size()) - 1);
        const filenode& n = *nodes[static_cast<size_t>(k)];
        filerec& e = g.entries[static_cast<size_t>(i)];
        if (n.kind == kindrepeat && i > 0) {
            e = g.entries[static_cast<size_t>(i) - 1];
        } else {
            e.dir = n.dir;
            e.name = n.name;
            e.fade = n.fade;
            e.kind = n.kind;
            e.frame = n.frame;
        }
    }
    nodes.clear();
    g.files.reset();
    g.filestail = nullptr;
    g.count = count;

    if (count == 0) {
        // Resampled away entirely (a factor far above the count): the group shows nothing
        // and keeps its averaging for pictures that may still follow.
        g.frames = 0;
        return;
    }
    if (count < average) average = count;
    g.average = average;
    g.frames = count / average;
    layer.frames = std::max(layer.frames, g.frames);
}

bool closelayer(buildstate& bs) {
    layertype& l = bs.layer(bs.scene.layerindex);
    closechannelgroup(bs, l, l.channels[static_cast<size_t>(l.lastgroup)]);
    if (l.frames == 0) {
        showmessage("Error: No files specified for layer " +
                    std::to_string(bs.scene.layerindex + 1) + ".");
        return false;
    }
    if (l.valign == 0) l.valign = 2;
    if (l.halign == 0) l.halign = 2;
    l.period = l.frames;
    if (l.pingpong && l.frames > 1) l.period = 2 * l.frames - 2;
    bs.framecount = std::max(bs.framecount, l.period);
    return true;
}

void nextlayer(buildstate& bs) {
    if (bs.scene.layerindex == maxlayers - 1) {
        // An empty last layer is reported as any empty layer: it would not close anyway.
        if (bs.layer(bs.scene.layerindex).frames == 0 && currentchannelgroup(bs).count == 0) {
            closelayer(bs);
            return;
        }
        // The table is full: the layer stays open and the lines that follow add to it.
        showmessage("Error: No more than " + std::to_string(maxlayers) + " layers allowed.");
        return;
    }
    if (!closelayer(bs)) return;
    ++bs.scene.layerindex;
    createlayer(bs);
}

} // namespace orx
