// The build driver and the real collaborators it is normally given.
//
// A build runs on the caller's thread from start to end, with workers beside it composing
// the frames ahead when it is given more than one job. The status box shows one line per
// pass and, while a frame is made, the frame's own lines; those are removed again when the
// frame is done so that the box does not grow with the number of frames.
#include "script/build.h"

#include "anim/avi.h"
#include "anim/flicread.h"
#include "anim/flicwrite.h"
#include "anim/framewindow.h"
#include "anim/videowrite.h"
#include "anim/webpwrite.h"
#include "compose/compose.h"
#include "formats/jpeg.h"
#include "formats/pcx.h"
#include "formats/png.h"
#include "formats/registry.h"
#include "formats/tga.h"
#include "image/buildcontext.h"
#include "image/errors.h"
#include "image/host.h"
#include "image/names.h"
#include "image/numbers.h"
#include "image/status.h"
#include "image/stream.h"
#include "quantize/palette.h"
#include "script/framerecorder.h"
#include "script/parser.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <filesystem>
#include <mutex>
#include <new>
#include <optional>
#include <sched.h>
#include <sys/stat.h>
#include <thread>
#include <utility>
#include <vector>

namespace orx {

namespace {

// ---- Status box ----------------------------------------------------------------------

void addstatus(const buildstate& bs, const std::string& line) {
    if (bs.statuslevel == 2) host().statusadd(line);
}

// Deletes lines from the end until count remain. Bounded by the count seen at the start,
// so a host that cannot delete cannot hang the build.
void trimstatus(int count) {
    thost& h = host();
    for (int n = h.statuscount(); n > count; --n) h.statusdeletelast();
}

std::string framestatus(int32_t i, int32_t n) {
    return " Frame " + std::to_string(i + 1) + " of " + std::to_string(n) + ":";
}

// Exit sets the build's own flag; an interrupt on the command line sets the host's.
bool stopped(buildstate& bs) {
    if (host().stopflag) bs.stopflag = 1;
    return bs.stopflag != 0;
}

// ---- Layers ----------------------------------------------------------------------------

template <class F> void forlayers(buildstate& bs, F&& f) {
    for (int32_t i = 0; i <= bs.scene.lastlayer(); ++i)
        if (bs.scene.layers[static_cast<size_t>(i)]) f(bs.layer(i));
}

// The tracks are the last part of the scene the build works out; after this the frames
// only read it.
void calculatetracks(buildstate& bs) {
    forlayers(bs, [&](layertype& L) {
        L.location.calculate(bs.framecount);
        L.rotation.calculate(bs.framecount);
        L.scale.calculate(bs.framecount);
    });
}

// ---- Automatic size ------------------------------------------------------------------------

int32_t roundup(float v) {
    // Keys of any size reach here; only finite values in range may be converted.
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0f) return INT32_MAX;
    if (v <= -2147483648.0f) return INT32_MIN;
    auto n = roundhalfeven(v);
    if (static_cast<double>(n) < v) ++n;
    return static_cast<int32_t>(std::clamp<int64_t>(n, INT32_MIN, INT32_MAX));
}

// When the layer's settings fix both sides of its pictures in frame f, gives them (as a
// starting guess; the prediction settles them) and says true: no header is read then.
bool fixedsides(const layertype& L, int32_t f, int32_t W, int32_t H, int32_t& w, int32_t& h) {
    if (L.cliprect[2] != -1 && L.cliprect[3] != -1) {
        w = L.cliprect[2];
        h = L.cliprect[3];
        return true;
    }
    if (L.scalemode != 0) {
        float tx = static_cast<float>(W), ty = static_cast<float>(H);
        if (!L.scale.getkeys().empty()) L.scale.getpoint(f, tx, ty);
        int32_t sw = roundup(tx), sh = roundup(ty);
        if (sw > 0 && sh > 0) {
            w = sw;
            h = sh;
            return true;
        }
    }
    if (L.croprect[2] > 0 && L.croprect[3] > 0) {
        w = L.croprect[2];
        h = L.croprect[3];
        return true;
    }
    return false;
}

using dimensionsfn = std::function<void(const std::string&, int32_t&, int32_t&)>;

// What the automatic size remembers of the last multi-frame file it measured.
struct measuredfile {
    std::string dir;
    std::string name;
    int32_t width = -1;
    int32_t height = -1;
};

// The last FLIC and AVI file measured for one channel group.
struct measuredfiles {
    measuredfile flic;
    measuredfile avi;
};

// Size of a multi-frame file, measured once per file and channel group.
bool measuredsize(measuredfile& m, const filerec& e, const dimensionsfn& measure, int32_t& w,
                  int32_t& h) {
    if (m.name.empty() || m.dir != e.dir || m.name != e.name) {
        m.dir = e.dir;
        m.name = e.name;
        m.width = -1;
        m.height = -1;
        if (measure) measure(e.dir + e.name, m.width, m.height);
    }
    w = m.width;
    h = m.height;
    return w > 0 && h > 0;
}

bool picturesize(measuredfiles& m, const filerec& e, const buildhooks& hooks, int32_t& w,
                 int32_t& h) {
    switch (e.kind) {
    case kindflic:
        return measuredsize(m.flic, e, hooks.flicdimensions, w, h);
    case kindavi:
        return measuredsize(m.avi, e, hooks.avidimensions, w, h);
    default:
        return hooks.picturesize && hooks.picturesize(e.kind, e.dir + e.name, w, h) && w > 0 &&
               h > 0;
    }
}

// ---- Output names ----------------------------------------------------------------------

// The file the writer of the format makes of name; a FLIC file's extension follows the type
// of its first picture, so it has none here yet.
std::string writerfilename(const std::string& name, uint8_t format) {
    const formatrow* f = formatofcode(format);
    return f ? formatfilename(*f, name) : name;
}

// Fails before any frame is composed when the output folder is missing, so a long palette
// pass is not wasted and no writer is left half made.
void checkoutputfolder(const std::string& name, uint8_t format) {
    const std::string native = nativepath(name);
    const size_t slash = native.rfind('/');
    if (slash == std::string::npos || slash == 0) return;
    const std::string folder = native.substr(0, slash);
    if (folderexists(folder)) return;
    // The system's own reason: missing, or a file where a folder should be.
    struct stat st {};
    const int err = ::stat(resolvepath(folder).c_str(), &st) == 0 ? ENOTDIR : errno;
    throwfileerror("Cannot create file", resolvepath(writerfilename(name, format)), err);
}

// ---- The real collaborators -------------------------------------------------------------

// Header probes by input kind; kinds without one (BIL and those without a reader) give
// no size.
sizeprobefn probefor(uint8_t kind) {
    const formatrow* f = formatofkind(kind);
    return f ? f->probe : nullptr;
}

// The places of the writer hooks, where tests put their fakes; the registry says which
// kind of writer a format has, and these say which hook is its.
const picturewriter* picturehook(const buildhooks& h, uint8_t format) {
    if (!haspicturewriter(format)) return nullptr;
    switch (format) {
    case fmtpng:
        return &h.writepng;
    case fmtjpg:
        return &h.writejpeg;
    case fmttga:
        return &h.writetga;
    case fmtpcx:
        return &h.writepcx;
    default:
        return nullptr;
    }
}

const animationfactory* animationhook(const buildhooks& h, uint8_t format) {
    if (!hasanimationwriter(format)) return nullptr;
    switch (format) {
    case fmtflic:
        return &h.createflic;
    case fmtavi:
        return &h.createavi;
    case fmtgif:
        return &h.creategif;
    case fmtapng:
        return &h.createapng;
    case fmtwebp:
        return &h.createwebp;
    case fmtmp4:
        return &h.createmp4;
    case fmtwebm:
        return &h.createwebm;
    default:
        return nullptr;
    }
}

// A writer of the animation layer behind the driver's interface; finishing twice is
// harmless, and one that was never finished is finished when it goes.
template <class W> class trealanimation : public tanimationwriter {
  public:
    using addfn = void (*)(W*, picturerec&, int32_t);
    using finishfn = void (*)(W*);
    using aheadfn = void (*)(W*, picturerec&, const tframeahead*);
    trealanimation(W* w, addfn a, finishfn f, std::string name = {}, aheadfn ah = nullptr)
        : writer(w), add(a), end(f), name(std::move(name)), withahead(ah) {}
    ~trealanimation() override { finish(); }
    void addframe(picturerec& pic, int32_t frame) override {
        if (writer) add(writer, pic, frame);
    }
    void addahead(picturerec& pic, int32_t frame, const tframeahead* ahead) override {
        if (!withahead) return addframe(pic, frame);
        if (writer) withahead(writer, pic, ahead);
    }
    void finish() override {
        W* w = writer;
        writer = nullptr;
        if (w) end(w);
    }
    std::string filename() const override { return name; }

  private:
    W* writer;
    addfn add;
    finishfn end;
    std::string name;
    aheadfn withahead;
};

// A FLIC frame encoded on a worker.
struct tflicahead : tframeahead {
    flicaheadframe frame;
};

// A composed frame's rows, worked out on a worker for the octree's scan in frame order.
struct tscanahead : tframeahead {
    toctreerows rows;
};

} // namespace

// ---- Public helpers ---------------------------------------------------------------------

std::string outputfolder(const std::string& path) {
    if (path.empty() || path.back() == '\\' || path.back() == ':') return path;
    return path + "\\";
}

bool hasanimationwriter(uint8_t format) {
    const formatrow* f = formatofcode(format);
    return f && f->writer == writerkind::animation;
}

bool haspicturewriter(uint8_t format) {
    const formatrow* f = formatofcode(format);
    return f && f->writer == writerkind::perframe;
}

std::string outputline(const buildsummary& s) {
    if (s.frameswritten == 0) {
        if (!hasanimationwriter(s.format) && !haspicturewriter(s.format))
            return "No output written: the output format has no writer.";
        return "No output written.";
    }
    const std::string frames =
        std::to_string(s.frameswritten) + (s.frameswritten == 1 ? " frame" : " frames");
    if (hasanimationwriter(s.format))
        return "Output: " + (s.animationfile.empty() ? s.firstname : s.animationfile) + " (" +
               std::string(formatofcode(s.format)->keyword) + " file of " + frames + ")";
    if (s.frameswritten == 1) return "Output: " + s.firstname;
    return "Output: " + s.firstname + " ... " + extractfilename(s.lastname) + " (" + frames + ")";
}

bool claimsoutput(const buildsummary& s) {
    return !s.writefailed && (s.result == buildresult::done || s.result == buildresult::stopped ||
                              (s.result == buildresult::failed && s.frameswritten > 0));
}

std::string outputname(uint8_t format, const std::string& path, const std::string& name,
                       int32_t frame) {
    std::string base = name.substr(0, name.find('.'));
    if (hasanimationwriter(format)) {
        if (base.empty()) base = "anim";
        return outputfolder(path) + base;
    }
    if (base.empty()) base = "out";
    if (base.size() > 4) base.resize(4);
    std::string number = std::to_string(frame);
    if (base.size() + number.size() < 8 && number.size() < 4)
        number.insert(0, 8 - base.size() - number.size(), '0');
    return outputfolder(path) + base + number;
}

// The mapped frame and the true-colour frame it replaces go through the build's pool, as the
// frames of every other output colour do.
void mapcolors(picturepool& pool, picturerec& work, picturerec& mapped, const tOctree& tree) {
    if (isempty(work) || work.bytesperpixel < 3) return;
    freepicture(mapped);
    pool.takeunfilled(mapped, work.width, work.height, CMAP); // every index is written
    if (isempty(mapped)) return;
    std::memcpy(mapped.palette, tree.palette.data(), tree.palette.size());
    const int32_t step = work.bytesperpixel;
    for (int32_t y = 0; y < work.height; ++y) {
        const uint8_t* s = work.rows[y];
        uint8_t* d = mapped.rows[y];
        for (int32_t x = 0; x < work.width; ++x, s += step)
            d[x] = tree.getcolor(static_cast<uint32_t>(s[2]) << 16 |
                                 static_cast<uint32_t>(s[1]) << 8 | s[0]);
    }
    pool.give(work);
    movepicture(work, mapped);
}

framesettings framesettingsof(const buildstate& bs) {
    framesettings s;
    s.width = bs.outputwidth;
    s.height = bs.outputheight;
    s.outputcolor = bs.outputcolor;
    s.expandpalette = bs.expandpalette != 0;
    // Animation formats keep one size for the whole build.
    s.followpicture =
        bs.resolutionmode == 0 && !hasanimationwriter(bs.outputformat) && bs.outputformat != 4;
    return s;
}

void composeframe(buildstate& bs, int32_t f) {
    tbuildscope scope(bs.context);
    orx::composeframe(bs.scene, framesettingsof(bs), bs.frame, f);
}

void automaticsize(buildstate& bs, const buildhooks& hooks, int32_t& width, int32_t& height) {
    tbuildscope scope(bs.context);
    width = 0;
    height = 0;
    std::vector<std::array<measuredfiles, maxchannelgroups>> measured(maxlayers);
    const int32_t W = bs.outputwidth, H = bs.outputheight;
    for (int32_t f = 0; f < bs.framecount; ++f) {
        for (int32_t li = 0; li <= bs.scene.lastlayer(); ++li) {
            if (!bs.scene.layers[static_cast<size_t>(li)]) continue;
            const layertype& L = bs.scene.layer(li);
            if (L.period <= 0) continue; // an empty last layer has nothing to show
            const int64_t t = layerframe(L, f);
            const int32_t groups = std::clamp(L.lastgroup, 0, maxchannelgroups - 1);
            for (int32_t g = 0; g <= groups; ++g) {
                const channelrectype& G = L.channels[static_cast<size_t>(g)];
                const int64_t i = groupentry(G, t);
                if (i < 0) continue;
                const filerec& e = G.entries[static_cast<size_t>(i)];
                if (e.kind == kindrepeat || e.kind == kindfade) continue;
                int32_t w = 0, h = 0;
                if (!fixedsides(L, f, W, H, w, h) &&
                    !picturesize(measured[static_cast<size_t>(li)][static_cast<size_t>(g)], e,
                                 hooks, w, h))
                    continue;
                if (hooks.predictsize) hooks.predictsize(L, f, W, H, w, h);
                width = std::max(width, w);
                height = std::max(height, h);
            }
        }
    }
}

bool parseforbuild(buildstate& bs, const buildhooks& hooks) {
    tbuildscope scope(bs.context);
    trimstatus(0);
    if (bs.editor.lines.empty()) {
        showmessage("Error: Empty script file.");
        return false;
    }
    bs.stopflag = 0;
    host().stopflag = false;
    if (hooks.closereaders) hooks.closereaders(bs);
    if (hooks.parse) hooks.parse(bs);
    return true;
}

namespace {

// The octree scans and maps true colour only: a frame of one picture of 16-bit samples is
// brought to RGB first. A colour-mapped frame (kept so by /NM) keeps its own colour table.
void truecolorframe(picturepool& pool, picturerec& p) {
    if (p.ptype != RGB && p.ptype != RGBA && p.ptype != CMAP) topicturetypepooled(pool, p, RGB);
}

bool storeschanges(uint8_t format) {
    return format == fmtgif || format == fmtapng || format == fmtflic;
}

// The palette of a colour-mapped build and how its frames reach it: the octree as colour-
// mapped builds always had it, or the palette made for quality from the histogram of the
// same pass, each mapped with the dithering asked for. The octree undithered keeps its own
// lookup, so those builds stay byte for byte what they were.
class tbuildpalette {
  public:
    // Formats that store each frame as its changes from the last pay for the palette's
    // detail in moving colours in every frame: their quality palette leans to still areas.
    tbuildpalette(uint8_t method, uint8_t dither, int32_t most, bool changes)
        : colours(most), leanstill(changes) {
        quality = method == palettequality;
        mode = dither == ditherordered     ? dithermode::ordered
               : dither == ditherdiffusion ? dithermode::diffusion
                                           : dithermode::none;
    }

    // What a worker can work out of a composed frame for its scan: the octree's rows.
    std::unique_ptr<tframeahead> prepare(const picturerec& frame) const {
        if (quality) return nullptr;
        auto rows = std::make_unique<tscanahead>();
        rows->rows = tOctree::summarize(frame, tree.rowdepth());
        if (rows->rows.empty()) return nullptr;
        return rows;
    }

    void scan(const picturerec& frame, const tframeahead* ahead = nullptr) {
        if (quality) {
            if (!leanstill) return histogram.scan(frame);
            // Frames are scanned in frame order, so the pairs are those of the sequence
            // whatever the number of workers.
            histogram.scan(frame, isempty(previous) ? nullptr : &previous);
            copypicture(previous, frame);
            return;
        }
        const auto* rows = dynamic_cast<const tscanahead*>(ahead);
        if (rows && isempty(frame)) return tree.ScanRows(rows->rows);
        tree.ScanFrame(frame, rows ? &rows->rows : nullptr);
    }

    // Whether a frame prepared from now on scans from what prepare gave alone, so its
    // picture may go at once. Any thread may ask.
    bool needsnopicture() const { return !quality && tree.shallow(); }

    ~tbuildpalette() { freepicture(previous); }
    tbuildpalette(const tbuildpalette&) = delete;
    tbuildpalette& operator=(const tbuildpalette&) = delete;

    void fix() {
        freepicture(previous);
        if (quality) {
            int32_t entries = 0;
            const std::array<uint8_t, 1024> pal = qualitypalette(histogram, colours, &entries);
            map = std::make_unique<tpalettemap>(pal, std::max(entries, 1));
            return;
        }
        tree.Fix();
        if (mode != dithermode::none) map = std::make_unique<tpalettemap>(octreemap(tree));
    }

    // Only reads the palette, so workers of one build may map their frames at once.
    void mapframe(picturepool& pool, picturerec& work, picturerec& mapped) const {
        if (map) {
            if (isempty(work) || work.bytesperpixel < 3) return;
            freepicture(mapped);
            pool.takeunfilled(mapped, work.width, work.height, CMAP); // every index is written
            if (isempty(mapped)) return;
            mappicture(work, *map, mode, mapped);
            pool.give(work);
            movepicture(work, mapped);
            return;
        }
        mapcolors(pool, work, mapped, tree);
    }

  private:
    tOctree tree;
    bool quality = false;
    dithermode mode = dithermode::none;
    tcolorhistogram histogram;
    std::unique_ptr<tpalettemap> map; // none: the octree's own lookup
    int32_t colours = 256;
    bool leanstill = false;
    picturerec previous; // the frame scanned last, while the histogram leans to still areas
};

// A frame a worker of a parallel pass has made, waiting for its turn in frame order.
struct tslot {
    int32_t frame = -1;
    bool ready = false;    // made, not yet taken
    bool composed = false; // false: the worker found the build stopped and left it
    picturerec picture;    // as composed for the palette, or converted for writing
    // The size the frame started from and the one it ended with, and whether its bottom
    // picture fixed that alone.
    std::array<int32_t, 2> start{0, 0};
    std::array<int32_t, 2> size{0, 0};
    bool sizefixed = false;
    bool wrote = false;       // the worker ran the frame's picture writer
    std::string file;         // the file it wrote
    bool writefailed = false; // the writer threw
    std::exception_ptr error;
    thostrecord record;                 // what the frame showed, for the real host in frame order
    size_t owner = 0;                   // the worker whose pool the picture's block goes back to
    size_t index = 0;                   // its place in the order
    std::unique_ptr<tframeahead> ahead; // the animation's work done on the worker

    tslot() = default;
    tslot(const tslot&) = delete;
    tslot& operator=(const tslot&) = delete;
    ~tslot() { freepicture(picture); }

    void takefrom(tslot& o) {
        frame = o.frame;
        composed = o.composed;
        movepicture(picture, o.picture);
        start = o.start;
        size = o.size;
        sizefixed = o.sizefixed;
        wrote = o.wrote;
        file = std::move(o.file);
        writefailed = o.writefailed;
        error = std::move(o.error);
        record = std::move(o.record);
        owner = o.owner;
        index = o.index;
        ahead = std::move(o.ahead);
    }
};

int64_t heldbytes(const picturerec& p) {
    return isempty(p) ? 0 : p.blocksize;
}

// The workers of one parallel pass. Each composes in a frame context of its own; they claim
// the frames of the order one after another, never more than `window` ahead of the frame
// the calling thread takes next, and while the pictures waiting for it hold the pixel
// budget only that frame is made. Still pictures come from the build's one cache, and the
// frames of animation files from one reader per file through the decoded-frame window.
//
// Given a chain step, a worker that has made a frame also gives it the picture of the frame
// before in the order once that is made, so work that needs both is done on the workers
// too. That picture is kept until the frame after it has been made: a frame the calling
// thread gives back is freed only then.
class tpipeline {
  public:
    using workfn = std::function<void(framecontext& ctx, picturerec& mapped, tslot& s)>;
    using chainfn = std::function<void(const picturerec& previous, tslot& s)>;

    // The frame contexts are the build's, kept from one pass to the next: the blocks and
    // buffers the first pass made serve the second. In the last pass each worker frees its
    // own once it finds no frame left, so that the memory of all of them goes back side by
    // side rather than on one thread after the last frame.
    tpipeline(buildstate& bs, std::vector<std::unique_ptr<framecontext>>& contexts, size_t jobs,
              int64_t budget, std::vector<int32_t> order, workfn work, chainfn chain = nullptr,
              bool lastpass = false)
        : bs_(bs), contexts_(contexts), jobs_(jobs), lastpass_(lastpass), order_(std::move(order)),
          work_(std::move(work)), chain_(std::move(chain)),
          window_(jobs * static_cast<size_t>(framesperworker)), slots_(window_),
          views_(window_ + 1), viewof_(window_ + 1, SIZE_MAX), returned_(jobs),
          decoded_(window_ + jobs + 2), budget_(budget > 0 ? budget : picturebudget()),
          statusbox_(host().hasstatusbox()), lines_(host().statuscount()),
          basefolder_(currentbuildcontext().basefolder), clock_(currentbuildcontext().clock),
          realhost_(&host()) {
        contexts_.resize(std::max(contexts_.size(), jobs + 1));
        for (size_t w = 0; w <= jobs; ++w) {
            if (!contexts_[w]) contexts_[w] = std::make_unique<framecontext>();
            bind(*contexts_[w]);
        }
        threads_.reserve(jobs);
        try {
            for (size_t w = 0; w < jobs; ++w) threads_.emplace_back([this, w] { worker(w); });
        } catch (...) {
            finish(); // a thread the system would not start ends the build like an error
            throw;
        }
    }

    // Stops the workers (each ends within its frame), deletes the files they wrote for
    // frames that were never taken, and frees what they made.
    ~tpipeline() { finish(); }

    tpipeline(const tpipeline&) = delete;
    tpipeline& operator=(const tpipeline&) = delete;

    // The next frame of the order, once made; false when every frame was taken. While it
    // waits, the front end gets to hand over a stop.
    bool next(tslot& s) {
        std::unique_lock<std::mutex> hold(lock_);
        if (taken_ >= order_.size()) return false;
        tslot& made = slots_[taken_ % window_];
        while (!made.ready)
            if (!due_.wait_for(hold, std::chrono::milliseconds(20), [&] { return made.ready; })) {
                hold.unlock();
                host().processevents();
                hold.lock();
            }
        s.takefrom(made);
        made.ready = false;
        held_ -= heldbytes(s.picture);
        ++taken_;
        // The frame before this one was its chain step's last reader.
        for (auto k = kept_.begin(); k != kept_.end();)
            if (k->until < taken_) {
                returned_[k->owner].push_back(k->picture);
                k = kept_.erase(k);
            } else {
                ++k;
            }
        hold.unlock();
        // One more frame may be claimed: one worker is woken for it, not all of them.
        claimable_.notify_one();
        return true;
    }

    // The block of a frame taken goes back to the pool of the worker that made it.
    void giveback(tslot& s) {
        if (isempty(s.picture)) return;
        picturerec p;
        movepicture(p, s.picture);
        std::lock_guard<std::mutex> hold(lock_);
        if (chain_ && s.index + 1 < order_.size() && taken_ <= s.index + 1)
            kept_.push_back({p, s.owner, s.index + 1});
        else
            returned_[s.owner].push_back(p);
    }

    // The context of the calling thread, for a frame it must compose again itself.
    framecontext& inorder() { return *contexts_[jobs_]; }

  private:
    void finish() {
        {
            std::lock_guard<std::mutex> hold(lock_);
            abort_ = true;
        }
        claimable_.notify_all();
        due_.notify_all();
        viewed_.notify_all();
        for (std::thread& t : threads_)
            if (t.joinable()) t.join();
        for (kept& k : kept_) freepicture(k.picture);
        kept_.clear();
        for (tslot& s : slots_) {
            if (!s.ready) continue;
            if (s.wrote && !s.file.empty()) {
                std::error_code ec;
                std::filesystem::remove(resolvepath(s.file), ec);
            }
            freepicture(s.picture);
        }
        for (auto& pictures : returned_)
            for (picturerec& p : pictures) freepicture(p);
    }

    bool stoprequested() const {
        return bs_.stopflag.load() != 0 || realhost_->stopflag.load() ||
               (bs_.frame.stop && bs_.frame.stop->load() != 0);
    }

    // A context reading as the build's does: still pictures through its cache, frames of
    // animation files through this pass's window, decoded by the build's own readers.
    void bind(framecontext& c) {
        framecontext* ctx = &c;
        ctx->kindreaders = bs_.frame.kindreaders;
        ctx->sharedpictures = &bs_.frame.pictures;
        ctx->stop = bs_.frame.stop;
        for (const uint8_t kind : {kindflic, kindavi}) {
            readerfn original = bs_.frame.kindreaders[kind];
            if (!original) continue;
            ctx->kindreaders[kind] = [this, kind, original](framecontext& c, const filerec& e,
                                                            picturerec& pic) {
                const auto frame =
                    decoded_.get(std::to_string(kind) + ":" + e.dir + e.name, e.frame,
                                 [&](int32_t t, tdecodedframe& d) { decode(original, e, t, d); });
                if (frame->firsttaker() && frame->tell) frame->tell();
                freepicture(pic);
                c.pool.takecopy(pic, frame->picture);
            };
        }
    }

    // Frame t of the file of e, by the build's own reader. A frame decoded on the way to
    // another one may be another frame's to show, so what the decoding shows is kept with
    // the frame for whichever frame takes it first; what was shown before a throw is shown
    // at once, by the frame that meets the error.
    void decode(const readerfn& original, const filerec& e, int32_t t, tdecodedframe& d) {
        tframerecorder recorder(host().hasstatusbox(), host().statuscount());
        tbuildcontext context;
        context.host = &recorder;
        context.basefolder = currentbuildcontext().basefolder;
        context.clock = currentbuildcontext().clock;
        filerec at = e;
        at.frame = t;
        try {
            tbuildscope scope(context);
            original(bs_.frame, at, d.picture);
        } catch (...) {
            replay(recorder.take());
            throw;
        }
        thostrecord shown = recorder.take();
        if (!shown.empty()) d.tell = [shown = std::move(shown)] { replay(shown); };
    }

    void worker(size_t w) {
        tframerecorder recorder(statusbox_, lines_);
        tbuildcontext context;
        context.host = &recorder;
        context.basefolder = basefolder_;
        context.clock = clock_;
        tbuildscope scope(context);
        framecontext& ctx = *contexts_[w];
        picturerec mapped;
        // What a frame of this worker takes: the blocks its pool holds once the frame before
        // has given them back, and that frame; a frame of the output's size to begin with.
        int64_t need = int64_t{std::max(bs_.outputwidth, 1)} * std::max(bs_.outputheight, 1) * 4;
        for (;;) {
            size_t n = 0;
            {
                std::unique_lock<std::mutex> hold(lock_);
                // The frame due next is always made, so a frame that does not fit waits for
                // the frames before it and never fails for want of the others' memory.
                claimable_.wait(hold, [&] {
                    return abort_ || claimed_ >= order_.size() ||
                           (claimed_ < taken_ + window_ &&
                            (claimed_ == taken_ || held_ + reserved_ + need <= budget_));
                });
                if (abort_ || claimed_ >= order_.size()) break;
                n = claimed_++;
                reserved_ += need;
                for (picturerec& p : returned_[w]) ctx.pool.give(p);
                returned_[w].clear();
            }
            tslot s;
            s.frame = order_[n];
            s.owner = w;
            s.index = n;
            if (!stoprequested()) {
                s.composed = true;
                try {
                    work_(ctx, mapped, s);
                } catch (...) {
                    s.error = std::current_exception();
                }
            }
            // The frame after this one may take its chain step as soon as this picture is
            // made, not once this frame's own step is done, so the steps of a run of frames
            // overlap rather than queue one behind the other.
            bool viewers = false;
            {
                std::lock_guard<std::mutex> hold(lock_);
                views_[n % views_.size()] = s.picture; // the picture stays where it is
                viewof_[n % views_.size()] = n;
                viewers = viewwaiters_ > 0;
            }
            if (viewers) viewed_.notify_all();
            if (s.composed && chain_ && !s.error && !isempty(s.picture)) chain(n, s);
            s.record = recorder.take();
            const int64_t made = heldbytes(s.picture);
            bool due = false;
            {
                std::lock_guard<std::mutex> hold(lock_);
                tslot& slot = slots_[n % window_];
                slot.takefrom(s);
                slot.ready = true;
                held_ += made;
                reserved_ -= need;
                due = n == taken_;
            }
            // Only the calling thread waits for a frame, and only for the one due; what this
            // frame set aside and now holds may let one more frame into the budget.
            if (due) due_.notify_one();
            claimable_.notify_one();
            need = std::max<int64_t>(ctx.pool.keptbytes() + made, 1);
        }
        freepicture(mapped);
        if (lastpass_) contexts_[w].reset(); // nobody else touches a worker's context
    }

    // The chain step of frame n with the frame before it in the order, when that is the frame
    // before it in the scene too. The view of frame n - 1 stays in place until frame n has
    // been made (a frame claimed later needs frame n taken), and its pixels until then too.
    void chain(size_t n, tslot& s) {
        if (n == 0 || order_[n - 1] + 1 != order_[n]) return;
        const size_t at = (n - 1) % views_.size();
        picturerec previous;
        {
            std::unique_lock<std::mutex> hold(lock_);
            ++viewwaiters_;
            viewed_.wait(hold, [&] { return abort_ || viewof_[at] == n - 1; });
            --viewwaiters_;
            if (abort_) return;
            previous = views_[at];
        }
        if (isempty(previous)) return;
        try {
            chain_(previous, s);
        } catch (...) {
            s.ahead.reset(); // the calling thread does the work, and meets the error itself
        }
    }

    // A frame given back while the chain step of the frame after it may still read it.
    struct kept {
        picturerec picture;
        size_t owner = 0;
        size_t until = 0; // freed once frame order_[until] is taken
    };

    buildstate& bs_;
    std::vector<std::unique_ptr<framecontext>>& contexts_; // the workers', then this thread's
    const size_t jobs_;
    const bool lastpass_;
    const std::vector<int32_t> order_;
    const workfn work_;
    const chainfn chain_;
    const size_t window_;
    std::vector<tslot> slots_; // frame order_[n] in slots_[n % window_]
    // Where the picture of frame order_[n] lies, in views_[n % views_.size()], while a chain
    // step may read it: a shallow copy, which owns nothing; viewof_ says which n it is.
    std::vector<picturerec> views_;
    std::vector<size_t> viewof_;
    std::vector<kept> kept_;
    std::vector<std::vector<picturerec>> returned_;
    tframewindow decoded_;
    const int64_t budget_;
    const bool statusbox_;
    const int lines_;
    const std::optional<std::string> basefolder_;
    // The build's clock, if it was given one: it paces the workers' progress lines too, so
    // it must answer on any thread.
    const std::function<uint32_t()> clock_;
    thost* const realhost_;
    std::vector<std::thread> threads_;

    std::mutex lock_;
    // Workers wait to claim a frame, the calling thread for the frame due, and a worker's
    // chain step for the frame before its own.
    std::condition_variable claimable_, due_, viewed_;
    size_t viewwaiters_ = 0;
    size_t claimed_ = 0, taken_ = 0;
    int64_t held_ = 0;     // bytes of the frames made and not yet taken
    int64_t reserved_ = 0; // bytes set aside for the frames being made
    bool abort_ = false;
};

// One build, with the state that must be cleaned up whatever happens.
class tbuild {
  public:
    tbuild(buildstate& s, const buildhooks& h, const buildoptions& o)
        : bs(s), hooks(h), options(o) {}

    buildsummary run() {
        try {
            summary.result = body();
        } catch (const std::bad_alloc&) {
            showmessage("Error: Out of memory.");
            summary.result = buildresult::failed;
        } catch (const std::exception& e) {
            // File and conversion errors end the command with the system's message.
            showmessage(e.what());
            summary.result = buildresult::failed;
        }
        cleanup();
        if (summary.result == buildresult::done && !stopped(bs)) {
            trimstatus(buildlines);
            const uint32_t now = tickcount();
            addstatus(bs, "Time to build: " + std::to_string(now - buildstart) + " ms.");
            addstatus(bs, "Done, total time:" + std::to_string(now - totalstart) + " ms.");
        }
        return summary;
    }

  private:
    buildresult body() {
        if (!parseforbuild(bs, hooks)) return buildresult::emptyscript;
        parsed = true;
        if (bs.framecount <= 0) return buildresult::noframes;
        freepicture(bs.frame.workpicture);
        totalstart = tickcount();
        calculatetracks(bs);

        if (bs.resolutionmode == 0) {
            bs.outputwidth = -1;
            bs.outputheight = -1;
        }
        if (bs.outputwidth < 1 || bs.outputheight < 1) {
            int32_t w = 0, h = 0;
            automaticsize(bs, hooks, w, h);
            bs.outputwidth = w;
            bs.outputheight = h;
        }
        if (bs.outputwidth < 1 || bs.outputheight < 1) {
            showmessage("Error: Invalid dimensions.");
            return buildresult::invaliddimensions;
        }
        summary.format = bs.outputformat;
        if (hooks.checkfolder &&
            (hasanimationwriter(bs.outputformat) || haspicturewriter(bs.outputformat)))
            hooks.checkfolder(outputname(bs.outputformat, bs.outputfilepath, bs.outputfilename, 0),
                              bs.outputformat);

        jobs = options.jobs == 0 ? availablecores() : std::max(options.jobs, 1);
        std::unique_ptr<tbuildpalette> tree;
        if (bs.outputcolor == CMAP) tree = palettepass();
        if (stopped(bs)) return buildresult::stopped;
        buildpass(tree.get());
        return stopped(bs) ? buildresult::stopped : buildresult::done;
    }

    // Composes frame i into ctx. A still sequence in automatic size takes each frame's size
    // from its bottom picture, and a frame whose picture fixes none keeps the size of the
    // frame before; every pass starts from the build's size, so both passes compose frame i
    // alike.
    void composeframe(framecontext& ctx, framesettings& out, int32_t i) {
        ctx.size = {out.width, out.height};
        ctx.sizefixed = false;
        if (hooks.composeframe) hooks.composeframe(bs.scene, out, ctx, i);
        if (out.followpicture) {
            out.width = ctx.size[0];
            out.height = ctx.size[1];
        }
    }

    // A worker composes from the build's size: the size of the frame before is not known yet.
    void composeahead(framecontext& ctx, tslot& s) {
        framesettings out = framesettingsof(bs);
        s.start = {out.width, out.height};
        composeframe(ctx, out, s.frame);
        s.size = ctx.size;
        s.sizefixed = ctx.sizefixed;
    }

    // Whether a frame composed ahead is the one the serial build makes: its size did not
    // follow the frame before's, or it started from that size after all.
    static bool maderight(const framesettings& out, const tslot& s) {
        return !out.followpicture || s.sizefixed ||
               (s.start[0] == out.width && s.start[1] == out.height);
    }

    // The workers of a pass: none for a serial build.
    size_t workersfor(size_t frames) const {
        return jobs <= 1 ? 0 : std::min(static_cast<size_t>(jobs), frames);
    }

    std::unique_ptr<tbuildpalette> palettepass() {
        framesettings out = framesettingsof(bs);
        const int before = host().statuscount();
        addstatus(bs, "Scanning for palette...");
        const uint32_t start = tickcount();
        auto tree = std::make_unique<tbuildpalette>(
            bs.palettemethod, effectivedither(bs.dither, bs.outputformat),
            effectivepalettecolors(bs.palettecolors, bs.outputformat),
            storeschanges(bs.outputformat));
        std::vector<int32_t> order(static_cast<size_t>(bs.framecount));
        for (int32_t i = 0; i < bs.framecount; ++i) order[static_cast<size_t>(i)] = i;
        if (const size_t workers = workersfor(order.size()); workers > 0) {
            tpipeline frames(bs, contexts, workers, options.pixelbudget, std::move(order),
                             [this, &tree](framecontext& ctx, picturerec&, tslot& s) {
                                 addstatus(bs, framestatus(s.frame, bs.framecount));
                                 composeahead(ctx, s);
                                 truecolorframe(ctx.pool, ctx.workpicture);
                                 movepicture(s.picture, ctx.workpicture);
                                 s.ahead = tree->prepare(s.picture);
                                 // What waits for the scan is then a fraction of the frame.
                                 if (s.ahead && tree->needsnopicture()) ctx.pool.give(s.picture);
                             });
            tslot s;
            while (frames.next(s)) {
                if (!s.composed) {
                    bs.stopflag = 1;
                    break;
                }
                const int framelines = host().statuscount();
                if (maderight(out, s)) {
                    replay(s.record);
                    if (s.error) std::rethrow_exception(s.error);
                    if (out.followpicture) {
                        out.width = s.size[0];
                        out.height = s.size[1];
                    }
                    scanframe(*tree, s.picture, s.ahead.get());
                    frames.giveback(s);
                } else {
                    frames.giveback(s);
                    framecontext& ctx = frames.inorder();
                    addstatus(bs, framestatus(s.frame, bs.framecount));
                    composeframe(ctx, out, s.frame);
                    truecolorframe(ctx.pool, ctx.workpicture);
                    scanframe(*tree, ctx.workpicture);
                    ctx.pool.give(ctx.workpicture);
                }
                trimstatus(framelines);
                if (stopped(bs)) break;
            }
        } else {
            for (int32_t i = 0; i < bs.framecount; ++i) {
                const int framelines = host().statuscount();
                addstatus(bs, framestatus(i, bs.framecount));
                composeframe(bs.frame, out, i);
                truecolorframe(bs.frame.pool, bs.frame.workpicture);
                scanframe(*tree, bs.frame.workpicture);
                bs.frame.pool.give(bs.frame.workpicture);
                trimstatus(framelines);
                if (stopped(bs)) break;
            }
        }
        tree->fix();
        if (!stopped(bs)) {
            trimstatus(before);
            addstatus(bs,
                      "Time to scan for palette: " + std::to_string(tickcount() - start) + " ms.");
        }
        return tree;
    }

    // The palette pass's step for one frame, taken in frame order.
    static void scanframe(tbuildpalette& tree, const picturerec& frame,
                          const tframeahead* ahead = nullptr) {
        tree.scan(frame, ahead);
    }

    // The frames the build pass composes: those it writes and, in a still sequence, those
    // before the last of them, whose size the next frame may keep.
    std::vector<int32_t> buildorder(const framesettings& out) const {
        std::vector<int32_t> order;
        for (int32_t i = 0; i < bs.framecount; ++i) {
            if (!options.frames.contains(i)) {
                if (options.frames.last >= 0 && i > options.frames.last) break;
                if (!out.followpicture) continue;
            }
            order.push_back(i);
        }
        return order;
    }

    void buildpass(const tbuildpalette* tree) {
        framesettings out = framesettingsof(bs);
        buildlines = host().statuscount();
        addstatus(bs, "Building...");
        buildstart = tickcount();
        std::vector<int32_t> order = buildorder(out);
        if (const size_t workers = workersfor(order.size()); workers > 0)
            buildparallel(out, tree, std::move(order), workers);
        else
            buildserial(out, tree, order);
    }

    void buildserial(framesettings& out, const tbuildpalette* tree,
                     const std::vector<int32_t>& order) {
        int32_t done = 0;
        const int32_t total = framestobuild();
        for (const int32_t i : order) {
            if (!options.frames.contains(i)) {
                // A frame of a still sequence may keep the size of the one before it.
                composeframe(bs.frame, out, i);
                bs.frame.pool.give(bs.frame.workpicture);
                continue;
            }
            const int framelines = host().statuscount();
            addstatus(bs, framestatus(i, bs.framecount));
            composeframe(bs.frame, out, i);
            convert(bs.frame, mapped, tree);
            write(bs.frame, i, bs.frame.workpicture);
            ++done;
            if (!isempty(bs.frame.workpicture))
                host().framebuilt(bs.frame.workpicture, i, done, total);
            bs.frame.pool.give(bs.frame.workpicture);
            trimstatus(framelines);
            if (stopped(bs)) break;
        }
    }

    // Workers compose, convert and write picture files; this thread shows what each frame
    // showed, feeds the animation writer and tells the host, in frame order. A frame of a
    // still sequence that may have followed the size of the frame before is written here,
    // composed again when it started from the wrong size.
    void buildparallel(framesettings& out, const tbuildpalette* tree, std::vector<int32_t> order,
                       size_t workers) {
        const bool animated = hasanimationwriter(bs.outputformat);
        // A FLIC frame is encoded against the frame before on the worker that made it.
        tpipeline::chainfn encodeahead;
        if (bs.outputformat == fmtflic && hooks.flicahead)
            encodeahead = [this](const picturerec& previous, tslot& made) {
                if (options.frames.contains(made.frame) && options.frames.contains(made.frame - 1))
                    made.ahead = hooks.flicahead(bs, previous, made.picture);
            };
        // Declared before the workers: a chain step may still read the frame it holds until
        // they are stopped.
        tslot s;
        tpipeline frames(
            bs, contexts, workers, options.pixelbudget, std::move(order),
            [this, tree, animated](framecontext& ctx, picturerec& scratch, tslot& made) {
                const bool wanted = options.frames.contains(made.frame);
                if (wanted) addstatus(bs, framestatus(made.frame, bs.framecount));
                composeahead(ctx, made);
                if (!wanted) {
                    ctx.pool.give(ctx.workpicture);
                    return;
                }
                convert(ctx, scratch, tree);
                movepicture(made.picture, ctx.workpicture);
                if (animated || (framesettingsof(bs).followpicture && !made.sizefixed)) return;
                made.wrote = true;
                try {
                    writepicturefile(ctx, made.frame, made.picture, made.file);
                } catch (...) {
                    made.writefailed = true;
                    throw;
                }
            },
            std::move(encodeahead), true);
        int32_t done = 0;
        const int32_t total = framestobuild();
        // The frame whose own picture was written last: the one a frame's work done ahead
        // was done against, when it is the frame before.
        int32_t fromslot = -1;
        while (frames.next(s)) {
            if (!s.composed) {
                bs.stopflag = 1;
                break;
            }
            const int32_t i = s.frame;
            const bool wanted = options.frames.contains(i);
            const int framelines = host().statuscount();
            framecontext& ctx = frames.inorder();
            const bool right = maderight(out, s);
            if (right) {
                replay(s.record);
                if (s.error) {
                    if (s.writefailed) writerfailed();
                    std::rethrow_exception(s.error);
                }
                if (out.followpicture) {
                    out.width = s.size[0];
                    out.height = s.size[1];
                }
            } else {
                frames.giveback(s);
                if (wanted) addstatus(bs, framestatus(i, bs.framecount));
                composeframe(ctx, out, i);
                if (wanted) convert(ctx, mapped, tree);
            }
            if (!wanted) {
                ctx.pool.give(ctx.workpicture);
                continue;
            }
            picturerec& pic = right ? s.picture : ctx.workpicture;
            if (s.wrote) {
                if (!s.file.empty()) written(s.file);
            } else {
                write(ctx, i, pic, right && fromslot == i - 1 ? s.ahead.get() : nullptr);
            }
            fromslot = right ? i : -1;
            ++done;
            if (!isempty(pic)) host().framebuilt(pic, i, done, total);
            frames.giveback(s);
            ctx.pool.give(ctx.workpicture);
            trimstatus(framelines);
            if (stopped(bs)) break;
        }
    }

    int32_t framestobuild() const {
        int32_t n = 0;
        for (int32_t i = 0; i < bs.framecount; ++i)
            if (options.frames.contains(i)) ++n;
        return n;
    }

    // Brings the frame in ctx to the output colour; scratch holds the colour-mapped frame
    // on its way.
    void convert(framecontext& ctx, picturerec& scratch, const tbuildpalette* tree) const {
        picturerec& work = ctx.workpicture;
        picturepool& pool = ctx.pool;
        switch (bs.outputcolor) {
        case HI15:
            tohicolor15(work);
            break;
        case HI16:
            tohicolor16(work);
            break;
        case RGB:
            narrowpooled(pool, work); // the usual case, without fresh pages
            totruecolor(work);
            break;
        case CMAP:
            truecolorframe(pool, work);
            if (tree) tree->mapframe(pool, work, scratch);
            break;
        case BW:
        case GRAY:
        case RGBA:
        case RGB16:
        case RGBA16:
        case GRAY16:
            topicturetypepooled(pool, work, bs.outputcolor);
            break;
        default:
            break; // a code without a picture type leaves the frame as composed
        }
    }

    void written(const std::string& file) {
        if (summary.frameswritten == 0) summary.firstname = file;
        summary.lastname = file;
        ++summary.frameswritten;
    }

    // A writer that fails keeps no file: nothing of this build's output is to be claimed.
    void writerfailed() {
        summary.writefailed = true;
        summary.frameswritten = 0;
        summary.firstname.clear();
        summary.lastname.clear();
        summary.animationfile.clear();
    }

    // Frame i in its file, or added to the animation; in frame order, on the thread of ctx.
    // ahead: the work done for it against the picture written for frame i - 1.
    void write(framecontext& ctx, int32_t i, picturerec& pic, const tframeahead* ahead = nullptr) {
        const uint8_t format = bs.outputformat;
        if (hasanimationwriter(format)) {
            const std::string name = outputname(format, bs.outputfilepath, bs.outputfilename, i);
            try {
                if (i == 0) {
                    const animationfactory* make = animationhook(hooks, format);
                    if (make && *make) animation = (*make)(bs, name, pic);
                    if (animation) written(name);
                } else if (animation) {
                    if (ahead)
                        animation->addahead(pic, i, ahead);
                    else
                        animation->addframe(pic, i);
                    written(name);
                }
            } catch (...) {
                writerfailed();
                throw;
            }
            return;
        }
        std::string file;
        try {
            writepicturefile(ctx, i, pic, file);
        } catch (...) {
            writerfailed();
            throw;
        }
        if (!file.empty()) written(file);
    }

    // The file of frame i of a picture sequence, in any order: file is what the writer
    // made, empty when it made none. Throws as the writer does.
    void writepicturefile(framecontext& ctx, int32_t i, picturerec& pic, std::string& file) const {
        const uint8_t format = bs.outputformat;
        const picturewriter* writer = picturehook(hooks, format);
        if (!writer) return; // a format without a writer composes and writes nothing
        const std::string name = outputname(format, bs.outputfilepath, bs.outputfilename, i);
        if (formatofcode(format)->announced)
            addstatus(bs, "  Writing " + writerfilename(name, format) + "...");
        if (*writer) file = (*writer)(bs, ctx, name, pic);
    }

    // Finishes the animation (also after a stop or an error, so the frames written form a
    // valid file), closes the input readers and releases the layers with their tracks.
    void cleanup() {
        if (animation) {
            try {
                animation->finish();
                if (!summary.writefailed) {
                    const std::string file = animation->filename();
                    summary.animationfile = file.empty() ? summary.firstname : file;
                }
            } catch (const std::exception& e) {
                showmessage(e.what());
                summary.result = buildresult::failed;
                writerfailed();
            }
            animation.reset();
        }
        if (parsed && hooks.closereaders) {
            try {
                hooks.closereaders(bs);
            } catch (const std::exception& e) {
                showmessage(e.what());
                summary.result = buildresult::failed;
            }
        }
        freepicture(bs.frame.workpicture);
        freepicture(bs.frame.layerpicture); // left over when a read failed mid-frame
        freepicture(bs.frame.grouppicture);
        freepicture(mapped);
        bs.frame.pool.clear();
        bs.frame.pictures.clear();
        bs.clearlayers();
    }

    buildstate& bs;
    const buildhooks& hooks;
    const buildoptions& options;
    buildsummary summary;
    std::unique_ptr<tanimationwriter> animation;
    picturerec mapped; // the colour-mapped frame of this thread, on its way
    // The frame contexts of the parallel passes, shared by both; freed with the build.
    std::vector<std::unique_ptr<framecontext>> contexts;
    bool parsed = false;
    int32_t jobs = 1;
    uint32_t totalstart = 0;
    uint32_t buildstart = 0;
    int buildlines = 0;
};

} // namespace

buildsummary runbuild(buildstate& bs, const buildhooks& hooks, const buildoptions& options) {
    tbuildscope scope(bs.context);
    return tbuild(bs, hooks, options).run();
}

int32_t availablecores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return std::max(1, CPU_COUNT(&set));
}

buildhooks realbuildhooks() {
    buildhooks h;
    h.parse = [](buildstate& bs) { orx::parse(bs); };
    h.composeframe = [](const tscene& scene, const framesettings& out, framecontext& ctx,
                        int32_t f) { orx::composeframe(scene, out, ctx, f); };
    h.predictsize = [](const layertype& L, int32_t f, int32_t W, int32_t H, int32_t& w,
                       int32_t& hh) { orx::predictsize(L, f, W, H, w, hh); };
    h.picturesize = [](uint8_t kind, const std::string& filename, int32_t& w, int32_t& hh) {
        sizeprobefn probe = probefor(kind);
        if (!probe) return false;
        tinputfilestream f(filename);
        return probe(f, w, hh);
    };
    h.flicdimensions = [](const std::string& n, int32_t& w, int32_t& hh) {
        orx::flicdimensions(n, w, hh);
    };
    h.avidimensions = [](const std::string& n, int32_t& w, int32_t& hh) {
        orx::avidimensions(n, w, hh);
    };
    h.createflic = [](buildstate& bs, const std::string& name,
                      picturerec& pic) -> std::unique_ptr<tanimationwriter> {
        wflicrecord* w = orx::createflic(name, pic, bs.flicflcalways, bs.flicrun, bs.flicspeed,
                                         bs.flictolerance, bs.flicfullframes);
        if (!w) return nullptr;
        // Resolved as the writer's stream resolved it, so the name is the one on disk.
        return std::make_unique<trealanimation<wflicrecord>>(
            w, [](wflicrecord* r, picturerec& p, int32_t) { addflicframe(r, p); }, finishflic,
            resolvepath(flicfilename(w)),
            [](wflicrecord* r, picturerec& p, const tframeahead* ahead) {
                const auto* a = dynamic_cast<const tflicahead*>(ahead);
                addflicframe(r, p, a ? &a->frame : nullptr);
            });
    };
    h.flicahead = [](const buildstate& bs, const picturerec& previous,
                     const picturerec& pic) -> std::unique_ptr<tframeahead> {
        auto a = std::make_unique<tflicahead>();
        if (!encodeflicahead(a->frame, previous, pic, bs.flicflcalways)) return nullptr;
        return a;
    };
    h.createavi = [](buildstate& bs, const std::string& name,
                     picturerec& pic) -> std::unique_ptr<tanimationwriter> {
        tWAviRec* w =
            orx::createavi(name, pic, bs.avifcchandler, bs.aviquality, bs.avikey, bs.avirate);
        if (!w) return nullptr;
        return std::make_unique<trealanimation<tWAviRec>>(w, addaviframe, finishavi,
                                                          avifilename(w));
    };
    const auto video = [](videooptions o) {
        return [o](buildstate&, const std::string& name,
                   picturerec& pic) -> std::unique_ptr<tanimationwriter> {
            tvideowriter* w = orx::createvideo(name, pic, o);
            if (!w) return nullptr;
            return std::make_unique<trealanimation<tvideowriter>>(w, addvideoframe, finishvideo,
                                                                  videofilename(w));
        };
    };
    h.creategif = [video](buildstate& bs, const std::string& name, picturerec& pic) {
        return video({.container = videocontainer::gif, .rate = bs.gifrate, .plays = bs.gifplays})(
            bs, name, pic);
    };
    h.createapng = [video](buildstate& bs, const std::string& name, picturerec& pic) {
        return video({.container = videocontainer::apng,
                      .rate = bs.apngrate,
                      .plays = bs.apngplays})(bs, name, pic);
    };
    h.createmp4 = [video](buildstate& bs, const std::string& name, picturerec& pic) {
        return video({.container = videocontainer::mp4,
                      .rate = bs.mp4rate,
                      .crf = bs.mp4crf,
                      .fullchroma = bs.mp4pixelformat == yuv444p})(bs, name, pic);
    };
    h.createwebm = [video](buildstate& bs, const std::string& name, picturerec& pic) {
        return video({.container = videocontainer::webm,
                      .rate = bs.webmrate,
                      .crf = bs.webmcrf,
                      .fullchroma = bs.webmpixelformat == yuv444p})(bs, name, pic);
    };
    h.createwebp = [](buildstate& bs, const std::string& name,
                      picturerec& pic) -> std::unique_ptr<tanimationwriter> {
        twebpwriter* w = orx::createwebp(name, pic,
                                         {.rate = bs.webprate,
                                          .plays = bs.webpplays,
                                          .quality = bs.webpquality,
                                          .lossless = bs.webplossless != 0});
        if (!w) return nullptr;
        return std::make_unique<trealanimation<twebpwriter>>(w, addwebpframe, finishwebp,
                                                             webpfilename(w));
    };
    h.writepng = [](buildstate&, framecontext& ctx, const std::string& name, picturerec& pic) {
        const std::string filename = writerfilename(name, fmtpng);
        toutputfilestream f(filename);
        orx::writepng(f, filename, pic, ctx.png);
        f.close();
        return f.path();
    };
    h.writejpeg = [](buildstate& bs, framecontext&, const std::string& name, picturerec& pic) {
        const std::string filename = writerfilename(name, fmtjpg);
        toutputfilestream f(filename);
        orx::writejpeg(f, filename, pic, bs.jpgquality, bs.jpgdct, bs.jpgopthuff != 0,
                       bs.jpgbaseline != 0);
        f.close();
        return f.path();
    };
    h.writetga = [](buildstate& bs, framecontext&, const std::string& name, picturerec& pic) {
        return orx::writetga(name, pic, bs.tgacompress != 0, bs.tgabottomup != 0);
    };
    h.writepcx = [](buildstate&, framecontext&, const std::string& name, picturerec& pic) {
        return orx::writepcx(name, pic);
    };
    h.checkfolder = checkoutputfolder;
    h.closereaders = [](buildstate& bs) {
        if (flicreaderopen(bs.frame.readers)) closeflicreader(bs.frame.readers);
        if (avireaderopen(bs.frame.readers)) closeavireader(bs.frame.readers);
    };
    return h;
}

} // namespace orx
