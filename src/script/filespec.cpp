// File specifications: frame selectors, folder and default extension, the directory
// search, frame counts of multi-frame files, and the sorted blocks of nodes.
//
// Headers looked into for frame counts (offsets in bytes):
//   .VAN  256-byte header: 24 s32le width, 28 s32le height; frames of width x height
//         bytes follow a 1024-byte preamble.
//   .RAW  34-byte header: 8 width, 12 height, 16 depth, each a 32-bit word whose two low
//         bytes are big-endian (byte 0 high, byte 1 low, bytes 2 and 3 above them);
//         depth 0 means 24. Depth 24: frames of 3 x width x height bytes after the header;
//         other depths: frames of width x height bytes after 802 bytes.
//   .ANI  26-byte header: 8 u16le frame count.
#include "script/filespec.h"

#include "anim/avi.h"
#include "anim/flicread.h"
#include "formats/registry.h"
#include "image/bytes.h"
#include "image/host.h"
#include "image/names.h"
#include "image/numbers.h"
#include "image/stream.h"
#include "script/layerops.h"

#include <algorithm>
#include <climits>
#include <filesystem>
#include <string_view>
#include <vector>

namespace orx {

namespace {

constexpr std::string_view selectors[] = {".FLI:", ".FLH:", ".FLT:", ".FLZ:", ".FLC:", ".FLB:",
                                          ".ANI:", ".AVI:", ".VAN:", ".RAW:", ".RW1:"};

// A word whose two low bytes are stored high byte first.
int32_t s32swapped(const uint8_t* p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[1]) | static_cast<uint32_t>(p[0]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 |
                                static_cast<uint32_t>(p[3]) << 24);
}

// Whole frames of framebytes each in the bytes after skip; a header that gives no sensible
// frame size (0 or negative sides) or a file without room counts as one picture.
int64_t framesafter(int64_t size, int64_t skip, int64_t width, int64_t height, int64_t depth) {
    if (width <= 0 || height <= 0 || size <= skip) return 1;
    // Dividing one side at a time: the product of two 31-bit sides and a depth could wrap.
    return std::max<int64_t>(1, (size - skip) / width / height / depth);
}

int64_t headerframes(const std::string& filename, picturekind kind) {
    tinputfilestream f(filename);
    const int64_t size = f.size();
    uint8_t h[256] = {};
    switch (kind) {
    case kindvan:
        if (f.read(h, 256) < 256) return 1;
        return framesafter(size, 1024, static_cast<int32_t>(le32(h + 24)),
                           static_cast<int32_t>(le32(h + 28)), 1);
    case kindraw: {
        if (f.read(h, 34) < 34) return 1;
        int32_t depth = s32swapped(h + 16);
        if (depth == 0) depth = 24;
        if (depth == 24) return framesafter(size, 34, s32swapped(h + 8), s32swapped(h + 12), 3);
        return framesafter(size, 802, s32swapped(h + 8), s32swapped(h + 12), 1);
    }
    case kindani: {
        if (f.read(h, 26) < 26) return 1;
        const int64_t c = h[8] | h[9] << 8;
        // Every frame takes at least a byte after the header.
        return std::clamp<int64_t>(c, 1, std::max<int64_t>(1, size - 26));
    }
    default:
        return 1;
    }
}

// The number at the start of text as far as it can be read (0 when nothing can).
int32_t partialinteger(std::string_view text, bool& ok) {
    int32_t v = 0;
    numberresult r = readinteger(text, v);
    ok = r.ok;
    if (r.ok) return v;
    v = 0;
    if (r.badpos > 1 && !readinteger(text.substr(0, static_cast<size_t>(r.badpos) - 1), v).ok)
        v = 0;
    return v;
}

struct block {
    std::string name;
    std::unique_ptr<filenode> head;
    filenode* tail = nullptr;
};

// Nodes for frames first ... first + count - 1 of one file.
block makeblock(const std::string& dir, const std::string& name, int64_t first, int64_t count) {
    block b;
    b.name = name;
    const uint8_t kind = kindofname(name);
    for (int64_t i = 0; i < count; ++i) {
        auto n = std::make_unique<filenode>();
        n->dir = dir;
        n->name = name;
        n->kind = kind;
        n->frame = static_cast<int32_t>(first + i);
        filenode* raw = n.get();
        if (b.tail)
            b.tail->next = std::move(n);
        else
            b.head = std::move(n);
        b.tail = raw;
    }
    return b;
}

} // namespace

picturekind kindofname(const std::string& name) {
    return static_cast<picturekind>(kindofextension(uppercase(extractfileext(name))));
}

bool acceptedextension(const std::string& name) {
    return formatofextension(uppercase(extractfileext(name))) != nullptr;
}

int64_t framesinfile(const std::string& filename, picturekind kind, animreaders* told) {
    if (kind == kindflic || kind == kindavi || kind == kindvan || kind == kindraw ||
        kind == kindani) {
        // A pipe or a device under a picture's name would block the parse on its first
        // read: such an entry is listed as one picture and never looked into here.
        std::error_code ec;
        const auto type = std::filesystem::status(resolvepath(filename), ec).type();
        if (!ec && type != std::filesystem::file_type::regular &&
            type != std::filesystem::file_type::not_found)
            return 1;
    }
    switch (kind) {
    case kindflic:
        return std::max<int64_t>(1, flicframecount(filename, told));
    case kindavi:
        return std::max<int64_t>(1, aviframecount(filename));
    case kindvan:
    case kindraw:
    case kindani:
        return headerframes(filename, kind);
    default:
        return 1;
    }
}

void expandfilespec(buildstate& bs, const std::string& line) {
    std::string pattern = line;
    bool selected = false;
    int64_t firstframe = 0, lastframe = 0; // counting from 0
    for (std::string_view s : selectors) {
        const size_t p = line.find(s);
        if (p == std::string::npos) continue;
        if (p + s.size() < line.size()) {
            const std::string_view text = std::string_view(line).substr(p + s.size());
            const std::string illegal = "Error: Illegal filename: \"" + line + "\".";
            const size_t comma = text.find(',');
            bool ok = false;
            if (comma == std::string_view::npos) {
                const int32_t n = partialinteger(text, ok);
                if (!ok) {
                    showmessage(illegal, strength::fatal);
                    return;
                }
                firstframe = lastframe = static_cast<int64_t>(n) - 1;
            } else {
                const int32_t a = partialinteger(text.substr(0, comma), ok);
                if (!ok) showmessage(illegal);
                const int32_t b = partialinteger(text.substr(comma + 1), ok);
                if (!ok) showmessage(illegal);
                firstframe = static_cast<int64_t>(a) - 1;
                lastframe = static_cast<int64_t>(b) - 1;
            }
            // Frame 0 of the script (index -1) passes; nothing below a 32-bit index does.
            firstframe = std::max<int64_t>(firstframe, INT32_MIN);
            selected = true;
            pattern = line.substr(0, p + 4);
        }
        break;
    }

    std::string dir = extractfilepath(pattern);
    std::string mask = pattern.substr(dir.size());
    // There are no drives: a folder part that ends in a colon is a folder of that name, so
    // the search and the entries' names look in the same place.
    if (!dir.empty() && dir.back() == ':') dir += '\\';
    if (pattern.find('.') == std::string::npos) {
        pattern += ".TGA";
        mask += ".TGA";
    }

    // Folders are no pictures, whatever their names.
    std::vector<foundfile> found = findfiles(dir + mask, faAnyFile & ~faDirectory);
    // A name without wildcards names one file, even where several differ only in case:
    // the exact spelling, else the first of them, as opening that name would pick.
    if (found.size() > 1 && mask.find_first_of("*?") == std::string::npos) {
        auto exact = std::find_if(found.begin(), found.end(),
                                  [&](const foundfile& f) { return f.name == mask; });
        found = {exact != found.end() ? *exact : found.front()};
    }
    if (found.empty()) {
        showmessage("Error: No Input File[s] Matching \"" + pattern + "\" found.");
        return;
    }

    channelrectype& g = currentchannelgroup(bs);
    g.sublist.reset();
    int64_t room = pictureroom(bs);
    bool full = false;
    std::vector<block> blocks;
    for (const foundfile& f : found) {
        if (!acceptedextension(f.name)) continue;
        int64_t first = 0, count = 1;
        if (selected) {
            first = firstframe;
            count = lastframe >= firstframe ? lastframe - firstframe + 1 : 0;
        } else {
            count = framesinfile(dir + f.name, kindofname(f.name), &bs.frame.readers);
        }
        if (count > room) {
            count = room;
            full = true;
        }
        room -= count;
        if (count > 0) blocks.push_back(makeblock(dir, f.name, first, count));
        if (full) break;
    }
    if (full) showpicturelimit(bs);

    // Inserting each block before the first greater (or, descending, smaller) name keeps
    // equal names in the order they came: that is a stable sort of the blocks.
    if (bs.sortascending)
        std::stable_sort(blocks.begin(), blocks.end(),
                         [](const block& a, const block& b) { return a.name < b.name; });
    else
        std::stable_sort(blocks.begin(), blocks.end(),
                         [](const block& a, const block& b) { return a.name > b.name; });

    filenode* tail = nullptr;
    for (block& b : blocks) {
        if (tail)
            tail->next = std::move(b.head);
        else
            g.sublist = std::move(b.head);
        tail = b.tail;
    }
    addnodes(bs);
}

} // namespace orx
