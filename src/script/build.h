// The build driver: one whole build from the script text to the last output file. It
// parses, settles the output size, runs the palette pass for colour-mapped output, then
// composes, converts and writes every frame, reporting progress in the status box.
//
// Everything the driver calls outside itself goes through buildhooks, so that tests can
// put fakes in the place of the parser, the composition, the size probes and the writers.
#pragma once

#include "quantize/octree.h"
#include "script/buildstate.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace orx {

// Work on an animation's frame that needs only that frame and the one before, done by a
// worker ahead of the writer (see buildhooks::flicahead); what it holds is the writer's.
struct tframeahead {
    virtual ~tframeahead() = default;
};

// An animation file being written: made with its first frame, given every later one,
// finished exactly once (also after a stop, so the frames so far form a valid file).
class tanimationwriter {
  public:
    virtual ~tanimationwriter() = default;
    virtual void addframe(picturerec& pic, int32_t frame) = 0;
    // addframe with the work done ahead for the frame against the picture of the call
    // before; a writer that has no use for it adds the frame as addframe does.
    virtual void addahead(picturerec& pic, int32_t frame, const tframeahead* ahead) {
        (void)ahead;
        addframe(pic, frame);
    }
    virtual void finish() = 0;
    // The file as the writer names it, extension included; empty when it does not say.
    // addframe and finish throw when the file cannot be written; it is not kept then.
    virtual std::string filename() const { return {}; }
};

// name is always folder + base name (+ frame number for pictures), without extension.
using animationfactory = std::function<std::unique_ptr<tanimationwriter>(
    buildstate& bs, const std::string& name, picturerec& first)>;
// Gives the file it wrote as the system names it, empty when it wrote none (no picture);
// throws when the file cannot be written, and leaves no file then. ctx is the frame context
// of the thread writing, whose coder scratch the writer may use.
using picturewriter = std::function<std::string(buildstate& bs, framecontext& ctx,
                                                const std::string& name, picturerec& pic)>;

struct buildhooks {
    std::function<void(buildstate&)> parse;
    // Composes frame f of the scene into ctx.workpicture and its size into ctx.size (which
    // comes in as the size the frame starts from).
    std::function<void(const tscene& scene, const framesettings& out, framecontext& ctx,
                       int32_t frame)>
        composeframe;
    // Size of a picture of the layer in frame f after crop, scale, clip and rotation; w and
    // h come in as the picture's own size.
    std::function<void(const layertype& L, int32_t f, int32_t W, int32_t H, int32_t& w, int32_t& h)>
        predictsize;
    // Header size of a still picture of the given kind; false when none can be read.
    std::function<bool(uint8_t kind, const std::string& filename, int32_t& w, int32_t& h)>
        picturesize;
    std::function<void(const std::string& filename, int32_t& w, int32_t& h)> flicdimensions;
    std::function<void(const std::string& filename, int32_t& w, int32_t& h)> avidimensions;
    animationfactory createflic;
    // The FLIC encoding of frame pic against previous, the frame before it, on any thread;
    // null when it cannot be done ahead. Empty: the writer encodes every frame itself.
    std::function<std::unique_ptr<tframeahead>(const buildstate& bs, const picturerec& previous,
                                               const picturerec& pic)>
        flicahead;
    animationfactory createavi;
    animationfactory creategif;
    animationfactory createapng;
    animationfactory createwebp;
    animationfactory createmp4;
    animationfactory createwebm;
    picturewriter writepng;  // adds ".png"
    picturewriter writejpeg; // adds ".jpg"
    picturewriter writetga;  // the writer picks its extension
    picturewriter writepcx;
    // Throws fileerror when the first frame's file could not be created for want of its
    // folder; runs before any frame is composed.
    std::function<void(const std::string& firstname, uint8_t format)> checkfolder;
    // Closes the FLIC and AVI input readers when a frame was read from them.
    std::function<void(buildstate&)> closereaders;
};

// The real parser, composition, probes and writers.
buildhooks realbuildhooks();

enum class buildresult {
    done,              // every frame written
    stopped,           // the stop flag ended it early; what was written is valid
    emptyscript,       // "Error: Empty script file."
    noframes,          // the parse found nothing to build
    invaliddimensions, // "Error: Invalid dimensions."
    failed,            // a file or conversion error ended it (message shown)
};

// What the build left on disk: only files whose writers completed them.
struct buildsummary {
    buildresult result = buildresult::done;
    int32_t frameswritten = 0; // frames in the files written
    uint8_t format = 0;        // the output format the frames were written in
    // The first and last file written, as their writers named them (for an animation
    // writer that does not say: the name it was given, without extension).
    std::string firstname;
    std::string lastname;
    std::string animationfile; // the finished animation's file as its writer named it
    bool writefailed = false;  // a writer failed: the file it was writing was not kept
};

// The frames a build writes: first to last (-1: to the end) in steps of step, counted from 0
// as the output file numbers are. Only picture sequences can be built in part.
struct framerange {
    int32_t first = 0;
    int32_t last = -1;
    int32_t step = 1;
    bool whole() const { return first == 0 && last < 0 && step == 1; }
    bool contains(int32_t f) const {
        return f >= first && (last < 0 || f <= last) && step > 0 && (f - first) % step == 0;
    }
};

// The cores the process may run on (its affinity mask), at least 1.
int32_t availablecores();

// Frames a worker of a parallel build may have composed ahead of the frame the build writes
// next: what bounds the memory of a build, whatever its frame count.
constexpr int32_t framesperworker = 2;

// How a build runs, beside what the script says.
struct buildoptions {
    // The workers composing frames side by side; 0 for every core the process may use.
    int32_t jobs = 1;
    framerange frames;
    // The bytes the workers' frames may hold together, those being made and those waiting
    // to be written; 0 for the pixel budget of one picture (a quarter of physical memory).
    int64_t pixelbudget = 0;
};

// The whole build. Never throws for file or conversion errors: they are shown as messages,
// the writers are finished, the readers closed and the result says failed.
buildsummary runbuild(buildstate& bs, const buildhooks& hooks, const buildoptions& options);
inline buildsummary runbuild(buildstate& bs, const buildhooks& hooks) {
    return runbuild(bs, hooks, buildoptions{});
}
inline buildsummary runbuild(buildstate& bs) {
    return runbuild(bs, realbuildhooks());
}

// The first steps of a build, up to and including the parse: empties the status box,
// refuses an empty script with its message (false), clears the stop flags and parses.
bool parseforbuild(buildstate& bs, const buildhooks& hooks);

// What a frame of this build reads of its settings, the size being the build's.
framesettings framesettingsof(const buildstate& bs);

// Frame f of bs's scene with bs's settings, composed into bs.frame, for callers that look
// at single frames; a build carries the size of a still sequence from frame to frame.
void composeframe(buildstate& bs, int32_t f);

// The largest predicted size over all frames, layers and channel groups (0 when nothing
// was measured). Reads picture headers only where the layer settings leave a side open.
void automaticsize(buildstate& bs, const buildhooks& hooks, int32_t& width, int32_t& height);

// The output folder with its separator: a "\" is added unless it is empty or ends in "\"
// or ":".
std::string outputfolder(const std::string& path);
// The name of frame i (from 0) without extension, as the writers get it.
std::string outputname(uint8_t format, const std::string& path, const std::string& name,
                       int32_t frame);
// Where a build's output went, as its last line says it: the files as their writers named
// them, the first and the last.
std::string outputline(const buildsummary& s);
// Whether a build left output to name: after a failed writer nothing is claimed, since what
// it was writing is gone.
bool claimsoutput(const buildsummary& s);
bool hasanimationwriter(uint8_t format);
bool haspicturewriter(uint8_t format);

// Replaces an RGB or RGBA picture by its colour-mapped version through the tree, the new
// picture taken from the pool and the old one given back to it. Pictures of fewer than three
// bytes per pixel are left as they are.
void mapcolors(picturepool& pool, picturerec& work, picturerec& mapped, const tOctree& tree);

} // namespace orx
