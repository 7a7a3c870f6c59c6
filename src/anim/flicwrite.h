// FLIC output: one writer per build, created with the first frame.
#pragma once

#include "image/picture.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace orx {

struct wflicrecord;

// name is without extension: the writer adds the one of the picture type (.FLI or .FLC for
// CMAP and GRAY, .FLB BW, .FLH HI15 and HI16, .FLT RGB, .FLA RGBA) and upper-cases the whole
// path. nullptr (after a message) for an empty picture or one of 16 bits per channel;
// throws fileerror when the file cannot be created.
wflicrecord* createflic(const std::string& name, picturerec& pic, uint8_t flcalways, uint8_t run,
                        int32_t speed, int32_t tolerance, int32_t fullframes);
void addflicframe(wflicrecord* writer, picturerec& pic);

// A frame after the first, encoded away from the writer (on any thread) against the frame
// before it: what the writer stores for it when that frame is the one it was given last.
// The file it fits is the one whose first picture had previous's type and size.
struct flicaheadframe {
    uint8_t ptype = EMPTY;
    int32_t width = 0;
    int32_t height = 0;
    bool classic = false;
    bool palette = false;             // a palette chunk of table comes first
    std::array<uint8_t, 768> table{}; // red, green, blue
    uint16_t type = 0;                // the data chunk; 0: none
    int32_t linecount = 0;
    std::vector<uint8_t> data;
};
// False when pic cannot be encoded ahead: previous or pic empty, of 16 bits per channel, or
// of another type or size than each other.
bool encodeflicahead(flicaheadframe& ahead, const picturerec& previous, const picturerec& pic,
                     uint8_t flcalways);
// addflicframe with the frame encoded ahead against the picture of the writer's last call;
// ahead is used only where it is exactly what the writer would store, else the frame is
// encoded here. Null: as addflicframe.
void addflicframe(wflicrecord* writer, picturerec& pic, const flicaheadframe* ahead);
// Writes the ring frame, completes the file and releases the writer. A writer whose file
// could not be written drops the file instead. Throws fileerror.
void finishflic(wflicrecord* writer);
// The file being written, its extension and upper case included.
std::string flicfilename(const wflicrecord* writer);

} // namespace orx
