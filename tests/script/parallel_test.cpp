// Builds with several workers: a stop or an error leaves what the serial build leaves, the
// frames in flight stay within their bound, a still sequence that keeps the size of the
// frame before comes out as the serial one does, and an animation read by every worker is
// decoded once.
#include "formats/tga.h"
#include "image/errors.h"
#include "image/host.h"
#include "image/picture.h"
#include "image/status.h"
#include "quantize/octree.h"
#include "script/build.h"
#include "script/buildstate.h"
#include "script/options.h"
#include "support/scriptbuild.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

using namespace orx;

namespace {

// A host that can stop the build when it hears of a given frame, and counts what it heard.
class tstophost : public trecordinghost {
  public:
    void framebuilt(const picturerec&, int32_t index, int32_t, int32_t) override {
        built.fetch_add(1);
        indices.push_back(index);
        if (index == stopat) stopflag = true;
    }
    int32_t stopat = -1;
    std::atomic<int32_t> built{0};
    std::vector<int32_t> indices;
};

// Fakes that may be called from every worker at once: the frame's pixels tell its number,
// and the picture writer makes a real file of the frame in the folder.
struct fakes {
    orxtest::tempdir dir;
    int32_t frames = 30;
    int32_t failat = -1;        // the writer throws for this frame
    int32_t composefailat = -1; // the composition throws for this frame
    // A still sequence: frames in this set have a bottom picture that fixes no size.
    std::set<int32_t> nosize;
    std::atomic<int32_t>* built = nullptr; // frames the host was told of
    // Exit pressed while this frame is composed, on whichever worker composes it.
    int32_t exitat = -1;
    std::atomic<uint8_t>* exitflag = nullptr;
    std::vector<uint32_t>* clockreads = nullptr; // for a build of one frame
    std::atomic<int32_t> maxahead{0};
    std::mutex lock;
    std::vector<std::string> written; // under lock
    uint8_t format = fmtpng;
    // FLIC output: per frame added after the first, the frame its work done ahead was done
    // against (-1: none), and the frame the writer was given before it.
    struct added {
        int32_t frame, aheadof, before;
    };
    std::vector<added> flicframes;

    // The frame a picture of the fakes shows.
    static int32_t frameof(const picturerec& p) { return p.rows[0][0] / 7; }

    struct ahead : tframeahead {
        int32_t previous = -1;
        uint32_t sum = 0;
    };
    class flicwriter : public tanimationwriter {
      public:
        flicwriter(fakes& f, const picturerec& first) : fk(f), last(frameof(first)) {}
        void addframe(picturerec& pic, int32_t frame) override { addahead(pic, frame, nullptr); }
        void addahead(picturerec& pic, int32_t frame, const tframeahead* a) override {
            const auto* made = dynamic_cast<const ahead*>(a);
            fk.flicframes.push_back({frame, made ? made->previous : -1, last});
            last = frameof(pic);
        }
        void finish() override {}

      private:
        fakes& fk;
        int32_t last;
    };

    buildhooks hooks() {
        buildhooks h;
        h.parse = [this](buildstate& s) {
            s.clearlayers();
            s.scene.layers[0] = std::make_unique<layertype>();
            layertype& L = s.layer(0);
            auto& G = L.channels[0];
            for (int32_t i = 0; i < frames; ++i)
                G.entries.push_back({"", "P" + std::to_string(i), 0, kindtga, 0});
            G.count = G.frames = L.frames = L.period = frames;
            s.framecount = frames;
        };
        h.picturesize = [](uint8_t, const std::string&, int32_t& w, int32_t& hh) {
            w = 9;
            hh = 7;
            return true;
        };
        h.composeframe = [this](const tscene&, const framesettings& out, framecontext& ctx,
                                int32_t f) {
            if (built) {
                const int32_t ahead = f - built->load();
                int32_t m = maxahead.load();
                while (ahead > m && !maxahead.compare_exchange_weak(m, ahead)) {
                }
            }
            showmessage("composing " + std::to_string(f));
            if (f == exitat) *exitflag = 1;
            if (clockreads) clockreads->push_back(tickcount());
            if (f == composefailat) throw fileerror("Cannot open file P" + std::to_string(f));
            int32_t w = out.width, hh = out.height;
            if (out.followpicture && !nosize.count(f)) {
                w = 3 + f % 5;
                hh = 2 + f % 3;
                ctx.sizefixed = true;
            }
            ctx.pool.give(ctx.workpicture);
            ctx.pool.take(ctx.workpicture, w, hh, RGB);
            for (int32_t y = 0; y < hh; ++y)
                for (int32_t x = 0; x < 3 * w; ++x)
                    ctx.workpicture.rows[y][x] = static_cast<uint8_t>(f * 7 + x + y);
            ctx.size = {w, hh};
        };
        h.writepng = [this](buildstate&, framecontext&, const std::string& name, picturerec& pic) {
            const int32_t f = std::stoi(name.substr(name.size() - 5));
            if (f == failat) throw fileerror("Cannot create file " + name);
            std::string bytes = std::to_string(pic.width) + "x" + std::to_string(pic.height);
            for (int32_t y = 0; y < pic.height; ++y)
                bytes.append(reinterpret_cast<const char*>(pic.rows[y]),
                             static_cast<size_t>(usedrowbytes(pic)));
            if (pic.ptype == CMAP) bytes.append(reinterpret_cast<const char*>(pic.palette), 1024);
            dir.write(name, bytes);
            std::lock_guard<std::mutex> hold(lock);
            written.push_back(name);
            return name;
        };
        h.createflic = [this](buildstate&, const std::string&,
                              picturerec& first) -> std::unique_ptr<tanimationwriter> {
            return std::make_unique<flicwriter>(*this, first);
        };
        // Reads every pixel of the frame before, as the real encoder does.
        h.flicahead = [](const buildstate&, const picturerec& previous,
                         const picturerec&) -> std::unique_ptr<tframeahead> {
            auto a = std::make_unique<ahead>();
            a->previous = frameof(previous);
            for (int32_t y = 0; y < previous.height; ++y)
                for (int32_t x = 0; x < usedrowbytes(previous); ++x) a->sum += previous.rows[y][x];
            return a;
        };
        return h;
    }

    // The files in the folder, by name, with their bytes.
    std::map<std::string, std::string> files() const {
        std::map<std::string, std::string> m;
        for (const auto& e : std::filesystem::directory_iterator(dir.path))
            m[e.path().filename().string()] = dir.read(e.path().filename().string());
        return m;
    }
};

struct outcome {
    buildsummary summary;
    std::vector<std::string> messages, status;
    std::vector<int32_t> built;
    std::map<std::string, std::string> files;
};

// One build of the fakes to PNG, each in a folder of its own.
outcome build(fakes& fk, int32_t jobs, uint8_t color = RGB, int32_t stopat = -1,
              int32_t resolution = 1, int64_t budget = 0) {
    tstophost host;
    host.stopat = stopat;
    thostscope scope(host);
    fk.built = &host.built;
    buildstate bs;
    fk.exitflag = &bs.stopflag;
    bs.editor.lines = {"SOMETHING"};
    bs.outputformat = fk.format;
    bs.outputcolor = color;
    bs.resolutionmode = resolution;
    bs.outputwidth = resolution ? 6 : -1;
    bs.outputheight = resolution ? 4 : -1;
    bs.context.clock = [] { return uint32_t{0}; };
    setbasefolder(fk.dir.path.string());
    buildoptions o;
    o.jobs = jobs;
    o.pixelbudget = budget;
    outcome r;
    r.summary = runbuild(bs, fk.hooks(), o);
    setbasefolder("");
    fk.built = nullptr;
    r.messages = host.messages;
    r.status = host.status;
    r.built = host.indices;
    r.files = fk.files();
    return r;
}

void expectsame(const outcome& a, const outcome& b) {
    EXPECT_EQ(a.summary.result, b.summary.result);
    EXPECT_EQ(a.summary.frameswritten, b.summary.frameswritten);
    EXPECT_EQ(a.summary.firstname, b.summary.firstname);
    EXPECT_EQ(a.summary.lastname, b.summary.lastname);
    EXPECT_EQ(a.summary.writefailed, b.summary.writefailed);
    EXPECT_EQ(a.messages, b.messages);
    EXPECT_EQ(a.status, b.status);
    EXPECT_EQ(a.built, b.built);
    EXPECT_EQ(a.files, b.files);
}

std::set<std::string> names(const outcome& o) {
    std::set<std::string> n;
    for (const auto& [name, bytes] : o.files) n.insert(name);
    return n;
}

std::set<std::string> firstframes(int32_t n) {
    std::set<std::string> s;
    for (int32_t i = 0; i < n; ++i) s.insert(outputname(fmtpng, "", "", i));
    return s;
}

TEST(ParallelBuild, AStopLeavesTheFramesBeforeItAndNoneAfter) {
    for (const int32_t jobs : {0, 2, 4, 8}) { // 0: every core
        SCOPED_TRACE(jobs);
        fakes fk;
        const outcome o = build(fk, jobs, RGB, 6);
        EXPECT_EQ(o.summary.result, buildresult::stopped);
        EXPECT_EQ(o.summary.frameswritten, 7);
        EXPECT_EQ(names(o), firstframes(7));
        // Messages of frames composed ahead of the stop are not shown.
        ASSERT_EQ(o.messages.size(), 7u);
        EXPECT_EQ(o.messages.back(), "composing 6");
    }
}

TEST(ParallelBuild, ExitDuringAFrameLeavesAPrefix) {
    for (const int32_t jobs : {1, 3, 8}) {
        SCOPED_TRACE(jobs);
        fakes fk;
        fk.exitat = 12;
        const outcome o = build(fk, jobs);
        EXPECT_EQ(o.summary.result, buildresult::stopped);
        // Frame 12 and those before it may or may not have been made when the workers saw
        // the flag; whatever was written is every frame up to the last one.
        const int32_t n = o.summary.frameswritten;
        EXPECT_LE(n, 13);
        EXPECT_EQ(names(o), firstframes(n));
        EXPECT_EQ(static_cast<int32_t>(o.built.size()), n);
        EXPECT_EQ(static_cast<int32_t>(o.messages.size()), n);
        if (jobs == 1) {
            EXPECT_EQ(n, 13);
        }
    }
}

TEST(ParallelBuild, AnErrorEndsTheBuildAsTheSerialOneDoes) {
    struct row {
        const char* name;
        int32_t failat, composefailat;
        uint8_t color;
    };
    const row rows[] = {
        {"writer", 9, -1, RGB},
        {"composition", -1, 9, RGB},
        {"composition, palette pass", -1, 9, CMAP},
        {"first frame", 0, -1, RGB},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        fakes serial, parallel;
        serial.failat = parallel.failat = r.failat;
        serial.composefailat = parallel.composefailat = r.composefailat;
        const outcome a = build(serial, 1, r.color);
        EXPECT_EQ(a.summary.result, buildresult::failed);
        for (const int32_t jobs : {3, 8}) {
            SCOPED_TRACE(jobs);
            fakes fk;
            fk.failat = r.failat;
            fk.composefailat = r.composefailat;
            expectsame(build(fk, jobs, r.color), a);
        }
    }
}

TEST(ParallelBuild, FramesInFlightStayWithinTheBound) {
    for (const int32_t jobs : {1, 2, 5}) {
        SCOPED_TRACE(jobs);
        fakes fk;
        fk.frames = 60;
        const outcome o = build(fk, jobs);
        EXPECT_EQ(o.summary.frameswritten, 60);
        EXPECT_GE(fk.maxahead.load(), 0);
        EXPECT_LE(fk.maxahead.load(), jobs == 1 ? 0 : jobs * framesperworker);
    }
    // Frames that do not fit in the budget together wait for the ones before them: only
    // the frame due next is made, and every frame is still written as the serial build does.
    fakes serial;
    const outcome a = build(serial, 1);
    for (const int64_t budget : {int64_t{1}, int64_t{6 * 4 * 4 * 2}}) {
        SCOPED_TRACE(budget);
        fakes fk;
        expectsame(build(fk, 5, RGB, -1, 1, budget), a);
        EXPECT_LE(fk.maxahead.load(), budget == 1 ? 1 : 3);
    }
}

TEST(ParallelBuild, AStillSequenceKeepsTheSizeOfTheFrameBefore) {
    const std::set<int32_t> nosize[] = {{}, {0}, {2, 3, 7}, {1, 2, 3, 4, 5, 10, 11, 12, 29}};
    for (const uint8_t color : {RGB, CMAP})
        for (const auto& n : nosize) {
            SCOPED_TRACE(color);
            fakes serial;
            serial.nosize = n;
            const outcome a = build(serial, 1, color, -1, 0);
            EXPECT_EQ(a.summary.frameswritten, 30);
            for (const int32_t jobs : {2, 6}) {
                SCOPED_TRACE(jobs);
                fakes fk;
                fk.nosize = n;
                expectsame(build(fk, jobs, color, -1, 0), a);
            }
        }
    // The oracle itself: a frame that fixes no size has the one before's.
    fakes fk;
    fk.nosize = {2, 3};
    const outcome o = build(fk, 1, RGB, -1, 0);
    const std::string second = o.files.at(outputname(fmtpng, "", "", 1));
    EXPECT_EQ(o.files.at(outputname(fmtpng, "", "", 3)).substr(0, 3), second.substr(0, 3));
}

TEST(ParallelBuild, OnlyTheFramesAskedForAreWritten) {
    framerange range;
    range.first = 3;
    range.last = 20;
    range.step = 4;
    std::map<std::string, std::string> serial;
    for (const int32_t jobs : {1, 4}) {
        SCOPED_TRACE(jobs);
        fakes fk;
        fk.nosize = {3, 4, 8};
        tstophost host;
        thostscope scope(host);
        buildstate bs;
        bs.editor.lines = {"SOMETHING"};
        bs.outputformat = fmtpng;
        bs.outputcolor = RGB;
        bs.resolutionmode = 0;
        setbasefolder(fk.dir.path.string());
        buildoptions o;
        o.jobs = jobs;
        o.frames = range;
        const buildsummary s = runbuild(bs, fk.hooks(), o);
        setbasefolder("");
        EXPECT_EQ(s.frameswritten, 5);
        EXPECT_EQ(host.indices, (std::vector<int32_t>{3, 7, 11, 15, 19}));
        if (jobs == 1)
            serial = fk.files();
        else
            EXPECT_EQ(fk.files(), serial);
    }
    EXPECT_EQ(serial.size(), 5u);
}

// Real files: an animation built by orx (true colour, so a .FLT) read by every worker, and a still
// sequence of automatic size with a picture no reader accepts.
struct realfixture {
    orxtest::tempdir dir;
    trecordinghost host;
    thostscope scope{host};

    realfixture() {
        picturerec p;
        const auto tga = [&](const char* name, int w, int h, int seed) {
            allocpicture(p, w, h, RGB);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < 3 * w; ++x)
                    p.rows[y][x] = static_cast<uint8_t>(x * 5 + y * 3 + seed * 40);
            writetga(dir / name, p, true, false);
            freepicture(p);
        };
        tga("A.TGA", 20, 10, 1);
        tga("B.TGA", 20, 10, 2);
        tga("C.TGA", 12, 16, 3);
        tga("D.TGA", 30, 8, 4);
        dir.write("BAD.TGA", std::string("\x00\x00\x02not a picture at all", 23));
        run("in.scr", "A.TGA\n/FADE 24\nB.TGA\n",
            "/OutputFormat FLIC\n/OutputColor RGB\n/Resolution Auto\n/OutputFileName IN\n", 1);
    }

    buildsummary run(const std::string& name, const std::string& body, const std::string& options,
                     int32_t jobs, const std::function<void(buildstate&)>& prepare = nullptr) {
        dir.write(name, body + options);
        buildstate bs;
        setdefaults(bs);
        ReadScriptFile(bs, dir / name);
        if (prepare) prepare(bs);
        setbasefolder(dir.path.string());
        buildoptions o;
        o.jobs = jobs;
        const buildsummary s = runbuild(bs, realbuildhooks(), o);
        setbasefolder("");
        return s;
    }

    std::map<std::string, std::string> folder(const std::string& name) const {
        std::map<std::string, std::string> m;
        for (const auto& e : std::filesystem::directory_iterator(dir.path / name))
            m[e.path().filename().string()] = dir.read(name + "/" + e.path().filename().string());
        return m;
    }
};

TEST(ParallelBuild, AnAnimationReadByEveryWorkerIsDecodedOnce) {
    realfixture fx;
    for (const int32_t jobs : {1, 4}) {
        SCOPED_TRACE(jobs);
        const std::string out = "OUT" + std::to_string(jobs);
        std::filesystem::create_directories(fx.dir.path / out);
        std::mutex lock;
        std::map<int32_t, int> reads;
        std::vector<int32_t> order;
        std::set<const framecontext*> contexts;
        const framecontext* own = nullptr;
        const buildsummary s = fx.run(
            out + ".scr", "IN.FLT\n",
            "/OutputFormat PNG\n/OutputColor RGB\n/Resolution Manual 20,10\n/OutputFilePath " +
                out + "\n",
            jobs, [&](buildstate& bs) {
                own = &bs.frame;
                readerfn original = bs.frame.kindreaders[kindflic];
                bs.frame.kindreaders[kindflic] = [&, original](framecontext& ctx, const filerec& e,
                                                               picturerec& pic) {
                    {
                        std::lock_guard<std::mutex> hold(lock);
                        ++reads[e.frame];
                        order.push_back(e.frame);
                        contexts.insert(&ctx);
                    }
                    original(ctx, e, pic);
                };
            });
        EXPECT_EQ(s.result, buildresult::done);
        EXPECT_EQ(s.frameswritten, 26);
        ASSERT_EQ(reads.size(), 26u);
        for (const auto& [frame, n] : reads) EXPECT_EQ(n, 1) << "frame " << frame;
        // One reader, the build's own, read the file from its start to its end.
        EXPECT_EQ(contexts, std::set<const framecontext*>{own});
        EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    }
    EXPECT_EQ(fx.folder("OUT1").size(), 26u);
    EXPECT_EQ(fx.folder("OUT1"), fx.folder("OUT4"));
}

// Photograph-like frames of every colour fold the palette's octree to a few levels within the
// first frame, from where the workers hand the scan their frames' rows instead of the frames.
TEST(ParallelBuild, ColourMappedFramesOfManyColoursComeOutAsTheSerialOnes) {
    realfixture fx;
    constexpr int w = 240, h = 90, frames = 30;
    picturerec p;
    for (int f = 0; f < frames; ++f) {
        allocpicture(p, w, h, RGB);
        uint32_t noise = 12345u + uint32_t(f);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                noise = noise * 1103515245u + 12345u;
                const int n = int(noise >> 16) % 13 - 6;
                const int edge = ((x + 3 * f) / 40 + y / 30) % 2 * 40;
                uint8_t* q = p.rows[y] + 3 * x;
                q[0] = uint8_t(std::clamp((x + y + 8 * f) % 256 + n, 0, 255));
                q[1] = uint8_t(std::clamp(y * 220 / h + edge - n, 0, 255));
                q[2] = uint8_t(std::clamp(x * 220 / w + edge + n, 0, 255));
            }
        if (f == 0) {
            tOctree tree;
            tree.ScanFrame(p);
            EXPECT_TRUE(tree.shallow()); // the fixture does fold the tree
        }
        writetga(fx.dir / ("P" + std::to_string(f) + ".TGA"), p, true, false);
        freepicture(p);
    }
    for (const std::string format : {"FLIC", "PNG"}) {
        SCOPED_TRACE(format);
        for (const int32_t jobs : {1, 3, 8}) {
            const std::string out = format + std::to_string(jobs);
            std::filesystem::create_directories(fx.dir.path / out);
            const buildsummary s = fx.run(out + ".scr", "P*.TGA\n",
                                          "/OutputFormat " + format +
                                              "\n/OutputColor CMap\n/Resolution Auto\n"
                                              "/OutputFilePath " +
                                              out + "\n",
                                          jobs);
            EXPECT_EQ(s.result, buildresult::done);
            EXPECT_EQ(fx.folder(out).size(), format == "PNG" ? size_t(frames) : 1u);
            if (jobs > 1) {
                EXPECT_EQ(fx.folder(out), fx.folder(format + "1")) << jobs;
            }
        }
    }
}

TEST(ParallelBuild, AnUnreadablePictureKeepsTheSizeBeforeIt) {
    realfixture fx;
    std::map<std::string, std::string> first;
    std::vector<std::string> firstmessages;
    int firstevents = 0;
    for (const int32_t jobs : {1, 3, 8}) {
        SCOPED_TRACE(jobs);
        const std::string out = "STILL" + std::to_string(jobs);
        std::filesystem::create_directories(fx.dir.path / out);
        fx.host.messages.clear();
        fx.host.eventspumped = 0;
        const buildsummary s = fx.run(
            out + ".scr", "C.TGA\nBAD.TGA\nD.TGA\nBAD.TGA\nBAD.TGA\nA.TGA\nBAD.TGA\n",
            "/OutputFormat PNG\n/OutputColor RGB\n/Resolution Auto\n/OutputFilePath " + out + "\n",
            jobs);
        EXPECT_EQ(s.result, buildresult::done);
        EXPECT_EQ(s.frameswritten, 7);
        std::vector<std::string> messages = fx.host.messages;
        for (std::string& m : messages)
            for (size_t at; (at = m.find(out)) != std::string::npos;)
                m.replace(at, out.size(), "OUT");
        if (jobs == 1) {
            first = fx.folder(out);
            firstmessages = messages;
            firstevents = fx.host.eventspumped;
            EXPECT_FALSE(messages.empty());
            EXPECT_GT(firstevents, 0);
        } else {
            EXPECT_EQ(fx.folder(out), first);
            EXPECT_EQ(messages, firstmessages);
            // Every chance the serial build gives the front end to hand over a stop, the
            // workers' frames give it too (and waiting for them gives more).
            EXPECT_GE(fx.host.eventspumped, firstevents);
        }
    }
}

// The progress lines a worker shows are paced by the build's clock, as the serial build's.
TEST(ParallelBuild, WorkersReadTheBuildsClock) {
    fakes fk;
    fk.frames = 1; // so that one worker composes it
    std::vector<uint32_t> reads;
    fk.clockreads = &reads;
    tstophost host;
    thostscope scope(host);
    buildstate bs;
    bs.editor.lines = {"SOMETHING"};
    bs.outputformat = fmtpng;
    bs.outputcolor = RGB;
    bs.resolutionmode = 1;
    bs.outputwidth = 6;
    bs.outputheight = 4;
    bs.context.clock = [] { return uint32_t{4242}; };
    setbasefolder(fk.dir.path.string());
    buildoptions o;
    o.jobs = 4;
    EXPECT_EQ(runbuild(bs, fk.hooks(), o).frameswritten, 1);
    setbasefolder("");
    EXPECT_EQ(reads, std::vector<uint32_t>{4242});
}

// Each FLIC frame is encoded on a worker against the frame before it, and the writer gets
// that work with the frame; also when a stop or an error ends the build early.
TEST(ParallelBuild, FlicFramesAreEncodedAheadAgainstTheFrameBefore) {
    struct row {
        const char* name;
        int32_t stopat, composefailat, frames;
    };
    const row rows[] = {{"whole", -1, -1, 30}, {"stopped", 6, -1, 7}, {"failed", -1, 9, 9}};
    for (const row& r : rows) {
        for (const int32_t jobs : {1, 3, 8}) {
            SCOPED_TRACE(std::string(r.name) + " jobs " + std::to_string(jobs));
            fakes fk;
            fk.format = fmtflic;
            fk.composefailat = r.composefailat;
            const outcome o = build(fk, jobs, RGB, r.stopat);
            EXPECT_EQ(o.summary.frameswritten, r.frames);
            ASSERT_EQ(fk.flicframes.size(), static_cast<size_t>(r.frames - 1));
            for (size_t k = 0; k < fk.flicframes.size(); ++k) {
                const fakes::added& a = fk.flicframes[k];
                EXPECT_EQ(a.frame, static_cast<int32_t>(k) + 1);
                EXPECT_EQ(a.before, a.frame - 1);
                EXPECT_EQ(a.aheadof, jobs == 1 ? -1 : a.frame - 1) << "frame " << a.frame;
            }
        }
    }
}

TEST(ParallelBuild, CoresAreCounted) {
    EXPECT_GE(availablecores(), 1);
}

} // namespace
