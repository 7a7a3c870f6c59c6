/*
 * Runs the build driver mostly against fakes, so that what it composes, writes and reports can be
 * compared with plain lists. A test describes a layer with script, sets the output fields of bs
 * and calls runbuild with hooks(). The fake parser turns the description into a scene, the fake
 * composer fills frames and moves the clock, and the fake writers append to a log. Stops and
 * failures come from callbacks on the fixture, which run inside the hooks in the middle of a
 * build. Naming, automatic sizing and colour mapping are also called directly.
 */
#include "script/build.h"

#include "image/errors.h"
#include "image/host.h"
#include "image/status.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <unistd.h>

using namespace orx;

namespace {

// What the fakes saw, in order: "create NAME", "add i", "finish", "png NAME", ...
struct written {
    std::string what;
    std::string name;
    int32_t width = 0, height = 0;
    uint8_t ptype = EMPTY;
    // The first bytes of the top row, filled in by the still-picture writers alone; animation
    // entries leave them zero.
    std::array<uint8_t, 4> pixel{};
};

struct fakeentry {
    std::string name;
    uint8_t kind = kindtga;
};

class fakeanimation : public tanimationwriter {
  public:
    // Both are references into the fixture, so a callback set after the writer was made still
    // takes effect, and the writer must not outlive the fixture.
    fakeanimation(std::vector<written>& l, std::function<void(int32_t)>& f) : log(l), fail(f) {}
    void addframe(picturerec& pic, int32_t frame) override {
        // The callback runs before the entry is logged, so a frame whose write throws leaves no
        // trace in the log.
        if (fail) fail(frame);
        log.push_back({"add " + std::to_string(frame), "", pic.width, pic.height, pic.ptype, {}});
    }
    void finish() override { log.push_back({"finish", "", 0, 0, EMPTY, {}}); }

  private:
    std::vector<written>& log;
    std::function<void(int32_t)>& fail;
};

// A test may run several builds on one fixture. The settings in bs, the log and the counters carry
// over from one to the next, so a test clears what it compares. The hooks hold a pointer to the
// fixture and are valid only while it lives.
class BuildDriver : public ::testing::Test {
  protected:
    void SetUp() override {
        // Time moves only when the fake composer advances clock, which makes the reported
        // milliseconds exact.
        settickcounter([this] { return clock; });
    }
    // The counter set above refers to this fixture, so it has to be taken out before the fixture
    // goes.
    void TearDown() override { settickcounter(nullptr); }

    // One layer whose only channel group shows the entries in turn.
    void script(std::vector<fakeentry> entries) {
        layer = std::move(entries);
        // The fake parser ignores this text, but an empty editor would end the build before the
        // parser is called.
        bs.editor.lines = {"SOMETHING"};
    }
    // Gives P0.TGA, P1.TGA and so on, one entry per output frame, since the parse hook takes the
    // frame count from the number of entries.
    void script(int frames) {
        std::vector<fakeentry> e;
        for (int i = 0; i < frames; ++i) e.push_back({"P" + std::to_string(i) + ".TGA"});
        script(e);
    }

    // Each call makes a fresh set, so a test can replace one hook for a single build. The folder
    // check is not set here, which is why output paths such as C:\OUT need not exist.
    buildhooks hooks() {
        buildhooks h;
        h.parse = [this](buildstate& s) {
            ++parses;
            // The scene is made anew for each build, because the driver drops the layers at the
            // end of one.
            s.clearlayers();
            s.scene.layers[0] = std::make_unique<layertype>();
            layertype& L = s.layer(0);
            auto& G = L.channels[0];
            for (const auto& e : layer) G.entries.push_back({"DIR\\", e.name, 0, e.kind, 0});
            G.count = static_cast<int32_t>(layer.size());
            G.frames = G.count;
            L.frames = G.count;
            L.period = G.count;
            L.valign = L.halign = 2;
            // Comes after the defaults above, so that a test's shape can override them.
            if (shape) shape(L);
            s.framecount = G.count;
        };
        h.composeframe = [this](const tscene&, const framesettings& out, framecontext& ctx,
                                int32_t f) {
            picturerec& work = ctx.workpicture;
            // The driver must hand over an empty picture for each frame. It is allocated below,
            // and a leftover from the frame before would show here.
            EXPECT_TRUE(isempty(work));
            // The frame's line, counted from 1, must already be in the status box when its
            // composition starts.
            EXPECT_EQ(status.status.back(), " Frame " + std::to_string(f + 1) + " of " +
                                                std::to_string(bs.framecount) + ":");
            composed.push_back(f);
            allocpicture(work, out.width, out.height, composetype);
            // Each byte tells its frame and channel: frame 0 gets 1, 2, 3 and, with alpha, 4,
            // while frame 2 starts at 21. The colour conversion test relies on these values.
            for (int32_t y = 0; y < work.height; ++y)
                for (int32_t x = 0; x < work.width; ++x)
                    for (int32_t b = 0; b < work.bytesperpixel; ++b)
                        work.rows[y][x * work.bytesperpixel + b] =
                            static_cast<uint8_t>(10 * f + b + 1);
            // Ten milliseconds a frame, so a pass over 3 frames is reported as 30 ms.
            clock += 10;
            // Called once the frame is filled and counted, so a stop or an exception raised here
            // belongs to this very frame. The number starts at 1 after composed is cleared and
            // runs on through both passes of a colour-mapped build.
            if (oncompose) oncompose(bs, static_cast<int>(composed.size()));
        };
        h.predictsize = [this](const layertype& L, int32_t f, int32_t W, int32_t H, int32_t& w,
                               int32_t& hh) {
            // Recorded before the crop is applied, so the entry shows the size the driver passed
            // in and not the result.
            predicted.push_back({f, W, H, w, hh});
            if (L.croprect[2] > 0 && L.croprect[3] > 0) {
                w = L.croprect[2];
                hh = L.croprect[3];
            }
        };
        h.picturesize = [this](uint8_t, const std::string& n, int32_t& w, int32_t& hh) {
            // The name is noted before the lookup, so an attempt to read a header shows even when
            // no size is known.
            probes.push_back(n);
            auto it = sizes.find(n);
            if (it == sizes.end()) return false;
            w = it->second.first;
            hh = it->second.second;
            return true;
        };
        h.flicdimensions = [this](const std::string& n, int32_t& w, int32_t& hh) {
            probes.push_back("flic " + n);
            w = 320;
            hh = 200;
        };
        h.avidimensions = [this](const std::string& n, int32_t& w, int32_t& hh) {
            probes.push_back("avi " + n);
            w = hh = -1;
        };
        auto anim = [this](const char* kind) {
            return [this, kind](buildstate&, const std::string& name,
                                picturerec& pic) -> std::unique_ptr<tanimationwriter> {
                // The first picture goes in with the creation, which is why the adds in the
                // expected logs start at 1. The entry is made before nowriter is looked at, so a
                // refused creation is still visible.
                log.push_back(
                    {std::string("create ") + kind, name, pic.width, pic.height, pic.ptype, {}});
                if (nowriter) return nullptr;
                return std::make_unique<fakeanimation>(log, failframe);
            };
        };
        h.createflic = anim("flic");
        h.createavi = anim("avi");
        auto still = [this](const char* kind) {
            return
                [this, kind](buildstate&, framecontext&, const std::string& name, picturerec& pic) {
                    written w{kind, name, pic.width, pic.height, pic.ptype, {}};
                    // A narrow picture can have fewer than four bytes in a row; the rest of pixel
                    // then stays zero.
                    if (!isempty(pic))
                        for (int b = 0; b < 4 && b < pic.rowbytes; ++b) w.pixel[b] = pic.rows[0][b];
                    // Still writers pass the number of entries logged so far, where the animation
                    // writer passes its frame number. With a log cleared before the build, 2 means
                    // the third frame in both cases.
                    if (failframe) failframe(static_cast<int32_t>(log.size()));
                    log.push_back(w);
                    // The driver reports this string as the first or last file of the build, so
                    // the prefix tells which writer ran.
                    return std::string(kind) + ":" + name;
                };
        };
        h.writepng = still("png");
        h.writejpeg = still("jpg");
        h.writetga = still("tga");
        h.writepcx = still("pcx");
        h.closereaders = [this](buildstate&) { ++readercloses; };
        return h;
    }

    std::vector<std::string> names() const {
        std::vector<std::string> n;
        for (const auto& w : log) n.push_back(w.what + (w.name.empty() ? "" : " " + w.name));
        return n;
    }

    // W and H are the output size given to the prediction, w and h the picture's own size as it
    // came in.
    struct prediction {
        int32_t f, W, H, w, h;
    };

    trecordinghost status;
    // Declared after status, so it is destroyed first and does not outlast the host it refers to.
    thostscope scope{status};
    uint32_t clock = 1000;
    buildstate bs;
    std::vector<fakeentry> layer;
    std::function<void(layertype&)> shape;
    std::function<void(buildstate&, int)> oncompose;
    std::function<void(int32_t)> failframe;
    uint8_t composetype = RGB;
    bool nowriter = false;
    int parses = 0;
    int readercloses = 0;
    // Frame numbers in the order they were composed, those of the palette pass included.
    std::vector<int32_t> composed;
    std::vector<written> log;
    std::vector<prediction> predicted;
    std::vector<std::string> probes;
    // Header sizes by full name; for a name that is not listed, picturesize reports failure.
    std::map<std::string, std::pair<int32_t, int32_t>> sizes;
};

} // namespace

TEST(BuildNames, FramesAreNamedByTheirRules) {
    struct row {
        uint8_t format;
        std::string path, name;
        int32_t frame;
        std::string expect;
    };
    // A numbered name loses everything from its first dot, keeps at most four letters and is
    // filled with zeros to eight characters: ab.cd.ef with frame 7 gives ab and 000007. From 1000
    // on the number is appended without zeros, so out with 1000 has seven characters. Animations
    // take no number and are not shortened. A path gets a backslash unless it ends in one or in a
    // colon.
    const row rows[] = {
        {fmtpng, "", "out", 0, "out00000"},
        {fmtpng, "", "out", 2, "out00002"},
        {fmtpng, "", "out", 999, "out00999"},
        {fmtpng, "", "out", 1000, "out1000"},
        {fmtpng, "", "out", 123456, "out123456"},
        {fmttga, "", "frames.tga", 0, "fram0000"},
        {fmttga, "", "frames.tga", 1, "fram0001"},
        {fmtjpg, "", "a", 0, "a0000000"},
        {fmtpcx, "", "", 0, "out00000"},
        {fmtpng, "", "ab.cd.ef", 7, "ab000007"},
        {fmtpng, "", "abcd", 1234, "abcd1234"},
        {fmtpng, "", "abcdefgh", 5, "abcd0005"},
        {fmtpng, "C:", "out", 0, "C:out00000"},
        {fmtpng, "C:\\OUT", "out", 0, "C:\\OUT\\out00000"},
        {fmtpng, "C:\\OUT\\", "out", 0, "C:\\OUT\\out00000"},
        {10, "", "", 3, "out00003"},
        {fmtflic, "", "", 5, "anim"},
        {fmtflic, "C:\\OUT", "movie.flc", 0, "C:\\OUT\\movie"},
        {fmtavi, "C:", "", 0, "C:anim"},
        {fmtavi, "", "longername", 9, "longername"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(outputname(r.format, r.path, r.name, r.frame), r.expect)
            << r.path << " " << r.name << " " << r.frame;
}

TEST_F(BuildDriver, StatusBoxKeepsOnlyThePassTimes) {
    struct row {
        uint8_t color;
        std::vector<std::string> expect;
    };
    // A colour-mapped build goes over its 3 frames twice, at 30 ms a pass, which makes 60 ms in
    // total; RGB needs one pass.
    const row rows[] = {
        {CMAP,
         {"Time to scan for palette: 30 ms.", "Time to build: 30 ms.", "Done, total time:60 ms."}},
        {RGB, {"Time to build: 30 ms.", "Done, total time:30 ms."}},
    };
    for (const auto& r : rows) {
        status.status = {"left from before"};
        composed.clear();
        log.clear();
        script(3);
        bs.outputformat = fmtpng;
        bs.outputcolor = r.color;
        bs.resolutionmode = 1;
        bs.outputwidth = 4;
        bs.outputheight = 2;
        std::vector<std::string> pass;
        // The first status line is sampled while a pass is running, because by the end of the
        // build only the times are left.
        oncompose = [&](buildstate&, int) { pass.push_back(status.status.front()); };
        auto s = runbuild(bs, hooks());
        EXPECT_EQ(s.result, buildresult::done);
        EXPECT_EQ(status.status, r.expect);
        EXPECT_TRUE(status.messages.empty());
        // The palette pass composes the frames but must not write them, so both rows expect the
        // same three files.
        EXPECT_EQ(names(),
                  (std::vector<std::string>{"png out00000", "png out00001", "png out00002"}));
        EXPECT_EQ(s.frameswritten, 3);
        EXPECT_EQ(s.firstname, "png:out00000");
        EXPECT_EQ(s.lastname, "png:out00002");
        const size_t passes = r.color == CMAP ? 2 : 1;
        ASSERT_EQ(composed.size(), 3 * passes);
        EXPECT_EQ(pass.front(), passes == 2 ? "Scanning for palette..." : "Building...");
        // During the second pass the first line already holds the time of the scan.
        EXPECT_EQ(pass.back(), passes == 2 ? "Time to scan for palette: 30 ms." : "Building...");
        // Layers and their tracks go at the end of every build.
        EXPECT_FALSE(bs.scene.layers[0]);
        EXPECT_TRUE(isempty(bs.frame.workpicture));
    }
}

TEST_F(BuildDriver, StopEndsAfterTheFrameInProgress) {
    struct row {
        uint8_t color;
        bool hostflag; // an interrupt on the command line, not Exit
        int stopat;    // stop during this composition call (from 1)
        std::vector<std::string> expect;
    };
    // A stop during the fifth composition still writes that frame: the creation takes frame 0, the
    // adds take 1 to 4, and the animation is finished as usual.
    const std::vector<std::string> fiveframes = {
        "create flic anim", "add 1", "add 2", "add 3", "add 4", "finish"};
    // With 10 frames and two passes, call 15 is the fifth frame of the build pass, while call 3
    // lies in the scan.
    const row rows[] = {
        {RGB, false, 5, fiveframes},
        {RGB, true, 5, fiveframes},
        {CMAP, false, 15, fiveframes},
        {CMAP, true, 3, {}}, // in the palette pass: no build pass at all
    };
    for (const auto& r : rows) {
        composed.clear();
        log.clear();
        status.status.clear();
        script(10);
        // The format is left at its default, which the expected log shows to be FLIC.
        bs.outputcolor = r.color;
        bs.resolutionmode = 2;
        bs.outputwidth = 8;
        bs.outputheight = 8;
        oncompose = [&](buildstate& s, int call) {
            if (call != r.stopat) return;
            // Either flag, the host's or the build's own, must end the build in the same way.
            if (r.hostflag)
                host().stopflag = true;
            else
                s.stopflag = 1;
        };
        auto s = runbuild(bs, hooks());
        EXPECT_EQ(s.result, buildresult::stopped) << r.stopat;
        EXPECT_EQ(names(), r.expect) << r.stopat;
        EXPECT_EQ(composed.size(), static_cast<size_t>(r.stopat));
        for (const auto& line : status.status) {
            // A finished palette pass keeps its line; the build adds none.
            EXPECT_EQ(line.find("Time to build"), std::string::npos) << line;
            EXPECT_EQ(line.find("Done"), std::string::npos) << line;
        }
        // The counter is not reset between rows. Each build closes the readers twice, even when
        // stopped, so the second row expects 4.
        EXPECT_EQ(readercloses, 2 * (&r - rows + 1));
        host().stopflag = false;
    }
    // The next build starts with the flags cleared.
    composed.clear();
    // The callback holds a reference to a row of the finished loop, so it must not run again.
    oncompose = nullptr;
    bs.stopflag = 1;
    status.stopflag = true;
    EXPECT_EQ(runbuild(bs, hooks()).result, buildresult::done);
    // The colour is still CMAP from the last row, so 10 frames take 20 compositions.
    EXPECT_EQ(composed.size(), 20u);
}

TEST_F(BuildDriver, FramesAreConvertedToTheOutputColour) {
    struct row {
        uint8_t composed, color, expect;
        std::array<uint8_t, 4> pixel;
    };
    // The pixel column is the first four bytes of the top row, with blue first in the composed
    // picture. In RGB the fourth byte is already the next pixel's blue, 1. A GRAY row is three
    // pixels of one byte, so the fourth stays 0.
    const row rows[] = {
        {RGB, HI15, HI15, {0, 0, 0, 0}},
        {RGB, HI16, HI16, {0, 0, 0, 0}},
        {RGBA, RGB, RGB, {1, 2, 3, 1}},
        {RGBA, RGBA, RGBA, {1, 2, 3, 4}}, // handed over as composed, alpha and all
        {RGB, RGBA, RGBA, {1, 2, 3, 255}},
        {RGB, GRAY, GRAY, {2, 2, 2, 0}}, // luma of red 3, green 2, blue 1
        {RGB, GRAY16, GRAY16, {2, 2, 2, 2}},
        {RGB, BW, BW, {0, 0, 0, 0}},
        {RGBA, RGB16, RGB16, {3, 3, 2, 2}}, // red first, 3 x 257
        {RGBA, RGBA16, RGBA16, {3, 3, 2, 2}},
        {RGB, CMAP, CMAP, {0, 0, 0, 0}},
    };
    for (const auto& r : rows) {
        log.clear();
        script(1);
        composetype = r.composed;
        bs.outputformat = fmttga;
        bs.outputcolor = r.color;
        bs.resolutionmode = 1;
        bs.outputwidth = 3;
        bs.outputheight = 2;
        runbuild(bs, hooks());
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].ptype, r.expect) << int(r.color);
        EXPECT_EQ(log[0].width, 3);
        // A zero first byte marks a row that checks the picture type alone. It cannot be mistaken
        // for a composed value, as frame 0 starts at 1.
        if (r.pixel[0] != 0) {
            EXPECT_EQ(log[0].pixel, r.pixel) << int(r.color);
        }
    }
}

TEST_F(BuildDriver, WritersByFormat) {
    struct row {
        uint8_t format;
        std::string path, name;
        std::vector<std::string> expect;
    };
    const row rows[] = {
        {fmtjpg, "C:", "", {"jpg C:out00000", "jpg C:out00001"}},
        {fmtpcx, "C:\\OUT", "frames.pcx", {"pcx C:\\OUT\\fram0000", "pcx C:\\OUT\\fram0001"}},
        {fmtavi, "", "", {"create avi anim", "add 1", "finish"}},
        {fmtflic, "OUT\\", "x.flc", {"create flic OUT\\x", "add 1", "finish"}},
        {10, "", "", {}}, // a code without a writer composes and writes nothing
    };
    for (const auto& r : rows) {
        log.clear();
        composed.clear();
        std::vector<std::string> jpglines;
        // Emptied at each composition, so what remains after the build comes from the last frame
        // alone.
        oncompose = [&](buildstate&, int) { jpglines.clear(); };
        script(2);
        bs.outputformat = r.format;
        bs.outputfilepath = r.path;
        bs.outputfilename = r.name;
        bs.outputcolor = RGB;
        bs.resolutionmode = 1;
        bs.outputwidth = bs.outputheight = 2;
        auto h = hooks();
        // The replacement notes the status line shown while the file is being written, then passes
        // the call on so that the log stays complete.
        auto jpg = h.writejpeg;
        h.writejpeg = [&](buildstate& s, framecontext& c, const std::string& n, picturerec& p) {
            jpglines.push_back(status.status.back());
            return jpg(s, c, n, p);
        };
        auto s = runbuild(bs, h);
        EXPECT_EQ(s.result, buildresult::done);
        EXPECT_EQ(names(), r.expect);
        EXPECT_EQ(composed.size(), 2u);
        EXPECT_EQ(status.status.back().rfind("Done, total time:", 0), 0u);
        if (r.format == fmtjpg) {
            EXPECT_EQ(jpglines, std::vector<std::string>{"  Writing C:out00001.jpg..."});
        }
    }
    // An animation writer that cannot be made gets no frames.
    oncompose = nullptr;
    log.clear();
    nowriter = true;
    bs.outputformat = fmtflic;
    // Without a writer there is nothing to add to and nothing to finish, so the log ends with the
    // attempt. The name is anim because the last row left the file name empty.
    EXPECT_EQ(runbuild(bs, hooks()).frameswritten, 0);
    EXPECT_EQ(names(), std::vector<std::string>{"create flic anim"});
}

TEST_F(BuildDriver, NothingToBuild) {
    // An empty editor: the message and nothing else.
    bs.editor.lines.clear();
    status.status = {"old"};
    // The editor is looked at before the parse hook runs, yet the old status lines are cleared all
    // the same.
    EXPECT_EQ(runbuild(bs, hooks()).result, buildresult::emptyscript);
    EXPECT_EQ(status.messages, std::vector<std::string>{"Error: Empty script file."});
    EXPECT_TRUE(status.status.empty());
    EXPECT_EQ(parses, 0);

    // No frames: silent.
    status.messages.clear();
    script(0);
    EXPECT_EQ(runbuild(bs, hooks()).result, buildresult::noframes);
    EXPECT_TRUE(status.messages.empty());
    EXPECT_TRUE(composed.empty());

    // Nothing measurable: the size cannot be settled.
    script(2);
    // Mode 0 asks for the size to be measured, but sizes is empty, so both probes fail and no
    // picture gives one.
    bs.resolutionmode = 0;
    EXPECT_EQ(runbuild(bs, hooks()).result, buildresult::invaliddimensions);
    EXPECT_EQ(status.messages, std::vector<std::string>{"Error: Invalid dimensions."});
    EXPECT_TRUE(composed.empty());
    EXPECT_TRUE(log.empty());
}

TEST_F(BuildDriver, ErrorsEndTheBuildButCloseEverything) {
    struct row {
        uint8_t format;
        std::vector<std::string> expect;
    };
    // In both formats the third frame fails. Its own entry is missing, while the animation still
    // gets its finish.
    const row rows[] = {
        {fmtpng, {"png out00000", "png out00001"}},
        {fmtflic, {"create flic anim", "add 1", "finish"}},
    };
    for (const auto& r : rows) {
        log.clear();
        status.messages.clear();
        readercloses = 0;
        script(5);
        bs.outputformat = r.format;
        bs.outputcolor = RGB;
        bs.resolutionmode = 1;
        bs.outputwidth = bs.outputheight = 2;
        failframe = [](int32_t n) {
            if (n == 2) throw fileerror("Write error in file \"x\". No space left on device");
        };
        auto s = runbuild(bs, hooks());
        EXPECT_EQ(s.result, buildresult::failed);
        EXPECT_EQ(names(), r.expect);
        // The text of the exception reaches the user unchanged, and once.
        EXPECT_EQ(status.messages,
                  std::vector<std::string>{"Write error in file \"x\". No space left on device"});
        // A failed build closes the readers as often as a stopped one.
        EXPECT_EQ(readercloses, 2);
        EXPECT_FALSE(bs.scene.layers[0]);
        EXPECT_TRUE(isempty(bs.frame.workpicture));
        for (const auto& line : status.status) EXPECT_EQ(line.find("Done"), std::string::npos);
    }
}

// What the summary claims after a failure: nothing when a writer failed (its file is gone),
// the files written so far when something else ended the build (they are complete).
TEST_F(BuildDriver, AFailedWriterLeavesNothingToClaim) {
    // Accepts the frames and fails at the very end, when all of them have been handed over. Its
    // file name must not turn up in the summary.
    struct failingfinish : tanimationwriter {
        void addframe(picturerec&, int32_t) override {}
        void finish() override { throw fileerror("Cannot create file \"a\". File name too long"); }
        std::string filename() const override { return "/x/ANIM.FLT"; }
    };
    struct row {
        uint8_t format;
        int failat;       // composition call (from 1) whose write fails, 0: none
        int composefails; // composition call that throws a read error, 0: none
        bool finishfails;
        bool writefailed;
        int32_t frames;
        std::string first, last, animation;
    };
    // There are five frames. A failed write or finish takes back all frames counted so far, even
    // when the five were added. A read error in the third composition keeps the 2 frames already
    // written, and an animation cut short there is still finished and named.
    const row rows[] = {
        {fmtpng, 3, 0, false, true, 0, "", "", ""},
        {fmtflic, 3, 0, false, true, 0, "", "", ""},
        {fmtflic, 0, 0, true, true, 0, "", "", ""},
        {fmtpng, 0, 3, false, false, 2, "png:out00000", "png:out00001", ""},
        {fmtflic, 0, 3, false, false, 2, "anim", "anim", "anim"},
        {fmtflic, 0, 0, false, false, 5, "anim", "anim", "anim"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(&r - rows));
        log.clear();
        composed.clear();
        status.messages.clear();
        script(5);
        bs.outputformat = r.format;
        bs.outputcolor = RGB;
        bs.resolutionmode = 1;
        bs.outputwidth = bs.outputheight = 2;
        oncompose = [&](buildstate&, int call) {
            if (call == r.composefails) throw fileerror("Cannot open file \"p\". Gone");
        };
        failframe = [&](int32_t) {
            // The frame being written is already in composed, so its size is the number of the
            // current frame in either format. With failat at 0 it cannot match.
            if (static_cast<int>(composed.size()) == r.failat)
                throw fileerror("Write error in file \"x\". No space left on device");
        };
        auto h = hooks();
        if (r.finishfails)
            h.createflic = [](buildstate&, const std::string&, picturerec&) {
                return std::unique_ptr<tanimationwriter>(new failingfinish);
            };
        auto s = runbuild(bs, h);
        EXPECT_EQ(s.result, r.failat || r.composefails || r.finishfails ? buildresult::failed
                                                                        : buildresult::done);
        EXPECT_EQ(s.writefailed, r.writefailed);
        EXPECT_EQ(s.frameswritten, r.frames);
        EXPECT_EQ(s.firstname, r.first);
        EXPECT_EQ(s.lastname, r.last);
        EXPECT_EQ(s.animationfile, r.animation);
        // The build stopped at the frame that failed.
        if (r.failat) {
            EXPECT_EQ(composed.size(), static_cast<size_t>(r.failat));
        }
        EXPECT_EQ(status.messages.size(), r.failat || r.composefails || r.finishfails ? 1u : 0u);
    }
    failframe = nullptr;
}

TEST_F(BuildDriver, MissingOutputFolderFailsBeforeAnyFrame) {
    // The process number keeps test runs side by side from sharing a folder.
    const auto dir =
        std::filesystem::temp_directory_path() / ("orx_build_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    script(2);
    bs.outputformat = fmtpng;
    // A colour-mapped build starts with the palette scan, so an empty composed shows that the
    // folder is checked before even that.
    bs.outputcolor = CMAP;
    bs.resolutionmode = 1;
    bs.outputwidth = bs.outputheight = 2;
    bs.outputfilepath = (dir / "nope").string();
    auto h = hooks();
    // The folder check is the real one while the writers are still fakes, so the error below comes
    // from the check and not from a failed write.
    h.checkfolder = realbuildhooks().checkfolder;
    EXPECT_EQ(runbuild(bs, h).result, buildresult::failed);
    ASSERT_EQ(status.messages.size(), 1u);
    EXPECT_EQ(status.messages[0], "Cannot create file \"" +
                                      (dir / "nope" / "out00000.png").string() +
                                      "\". No such file or directory");
    EXPECT_TRUE(composed.empty());

    // With the folder there, the real PNG writer puts its files into it.
    status.messages.clear();
    bs.outputfilepath = dir.string();
    auto real = realbuildhooks();
    h.writepng = real.writepng;
    EXPECT_EQ(runbuild(bs, h).result, buildresult::done);
    EXPECT_TRUE(std::filesystem::exists(dir / "out00000.png"));
    EXPECT_TRUE(std::filesystem::exists(dir / "out00001.png"));
    std::filesystem::remove_all(dir);
}

TEST_F(BuildDriver, AutomaticSizeIsTheLargestPicture) {
    // The largest width and the largest height are taken separately: 30 comes from P1 and 40 from
    // P0.
    sizes = {{"DIR\\P0.TGA", {10, 40}}, {"DIR\\P1.TGA", {30, 20}}, {"DIR\\P2.TGA", {5, 5}}};
    // The repeat entry names no file and is passed over. P9.BIL is not in sizes, so it is probed
    // but leads to no prediction, which leaves three.
    script(std::vector<fakeentry>{
        {"P0.TGA"}, {"P1.TGA"}, {"", kindrepeat}, {"P2.TGA"}, {"P9.BIL", kindbil}});
    bs.outputformat = fmtflic;
    bs.outputcolor = RGB;
    bs.resolutionmode = 0;
    bs.outputwidth = 640; // forgotten in automatic mode
    bs.outputheight = 480;
    auto s = runbuild(bs, hooks());
    EXPECT_EQ(s.result, buildresult::done);
    EXPECT_EQ(bs.outputwidth, 30);
    EXPECT_EQ(bs.outputheight, 40);
    EXPECT_EQ(probes, (std::vector<std::string>{"DIR\\P0.TGA", "DIR\\P1.TGA", "DIR\\P2.TGA",
                                                "DIR\\P9.BIL"}));
    ASSERT_EQ(predicted.size(), 3u);
    // P0 has been measured by now, yet the value is still -1: the largest size found so far is not
    // passed on.
    EXPECT_EQ(predicted[1].W, -1); // the current size, as the scale fallback
    EXPECT_EQ(predicted[1].w, 30);

    // A preset size is kept and nothing is measured.
    probes.clear();
    bs.resolutionmode = 1;
    bs.outputwidth = 64;
    bs.outputheight = 48;
    runbuild(bs, hooks());
    EXPECT_TRUE(probes.empty());
    EXPECT_EQ(log.back().what, "finish");
    // The log ends with finish, so the entry before it is the last frame added.
    EXPECT_EQ(log[log.size() - 2].width, 64);
}

TEST_F(BuildDriver, AutomaticSizeReadsOnlyWhatItNeeds) {
    struct row {
        std::function<void(layertype&)> shape;
        std::vector<fakeentry> entries;
        std::vector<std::string> probes;
        // A width of 0 means that the result is not compared, and that the size handed to the
        // prediction is checked instead.
        int32_t w, h;
    };
    const row rows[] = {
        // A crop that fixes both sides: no header is read.
        {[](layertype& L) {
             L.croprect = {5, 5, 12, 34};
         },
         {{"P0.TGA"}, {"P1.TGA"}},
         {},
         12,
         34},
        // A crop of one side only still needs the picture.
        {[](layertype& L) {
             L.croprect = {0, 0, 12, -1};
         },
         {{"P0.TGA"}},
         {"DIR\\P0.TGA"},
         10,
         40},
        // A clip rectangle fixes both sides.
        {[](layertype& L) {
             L.cliprect = {0, 0, 7, 9};
         },
         {{"P0.TGA"}},
         {},
         0,
         0},
        // A scale key fixes both sides.
        {[](layertype& L) {
             L.scalemode = 1;
             L.scale.addkey(0, 50, 25);
         },
         {{"P0.TGA"}},
         {},
         0,
         0},
        // Keys beyond any picture size are taken as the largest, not converted blindly.
        {[](layertype& L) {
             L.scalemode = 1;
             L.scale.addkey(0, std::numeric_limits<float>::infinity(), 1e30f);
         },
         {{"P0.TGA"}},
         {},
         0,
         0},
        {[](layertype& L) {
             L.scalemode = 2;
             L.scale.addkey(0, std::numeric_limits<float>::quiet_NaN(), 5);
         },
         {{"P0.TGA"}},
         {"DIR\\P0.TGA"},
         10,
         40},
        // One FLIC file is measured once per group, the next file again.
        {nullptr,
         {{"A.FLC", kindflic}, {"A.FLC", kindflic}, {"A.FLC", kindflic}, {"B.FLC", kindflic}},
         {"flic DIR\\A.FLC", "flic DIR\\B.FLC"},
         320,
         200},
        // An AVI that gives no size adds nothing.
        {nullptr, {{"A.AVI", kindavi}, {"P0.TGA"}}, {"avi DIR\\A.AVI", "DIR\\P0.TGA"}, 10, 40},
    };
    sizes = {{"DIR\\P0.TGA", {10, 40}}, {"DIR\\P1.TGA", {30, 20}}};
    for (const auto& r : rows) {
        probes.clear();
        predicted.clear();
        shape = r.shape;
        script(r.entries);
        // No size is set yet, as at the start of a build in automatic mode.
        bs.outputwidth = bs.outputheight = -1;
        // The sizing works on a parsed scene, and without runbuild the test has to do the parsing
        // itself.
        hooks().parse(bs);
        // Start values that no row expects, so a result left untouched is noticed.
        int32_t w = -5, h = -5;
        automaticsize(bs, hooks(), w, h);
        EXPECT_EQ(probes, r.probes);
        if (r.w) {
            EXPECT_EQ(w, r.w);
            EXPECT_EQ(h, r.h);
        } else {
            // Fixed by clip or scale: the prediction is handed the fixing size.
            ASSERT_FALSE(predicted.empty());
            EXPECT_GT(predicted[0].w, 0);
            EXPECT_GT(predicted[0].h, 0);
        }
        bs.clearlayers();
    }
}

TEST(BuildColourMap, PixelsBecomeTheTreesIndices) {
    trecordinghost quiet;
    thostscope scope(quiet);
    picturepool pool;
    picturerec work, mapped;
    allocpicture(work, 3, 2, RGBA);
    // The bytes are blue, green, red and alpha. Pixels 0 and 3 are the same red with different
    // alpha and must get the same index, since the tree is asked for a colour without its alpha.
    const uint8_t colours[6][4] = {{0, 0, 255, 255}, {0, 255, 0, 255}, {255, 0, 0, 0},
                                   {0, 0, 255, 9},   {9, 9, 9, 255},   {0, 255, 0, 255}};
    tOctree tree;
    // Pixel i lies in row i / 3 and column i % 3, so i = 4 is the middle of the second row.
    for (int i = 0; i < 6; ++i) std::memcpy(work.rows[i / 3] + 4 * (i % 3), colours[i], 4);
    tree.ScanFrame(work);
    // The scan comes first and Fix second; the indices and the palette are taken from the tree
    // after that.
    tree.Fix();
    mapcolors(pool, work, mapped, tree);
    ASSERT_EQ(work.ptype, CMAP);
    // The mapped picture ends up in work itself, and the helper picture comes back empty.
    EXPECT_TRUE(isempty(mapped));
    EXPECT_EQ(work.width, 3);
    EXPECT_EQ(work.height, 2);
    EXPECT_EQ(std::memcmp(work.palette, tree.palette.data(), 1024), 0);
    for (int i = 0; i < 6; ++i) {
        const uint8_t* c = colours[i];
        // The tree takes a colour with red in the highest byte, so the stored order is turned
        // round: 0, 0, 255 becomes 0xFF0000.
        EXPECT_EQ(work.rows[i / 3][i % 3], tree.getcolor(c[2] << 16 | c[1] << 8 | c[0])) << i;
    }
    freepicture(work);

    // Pictures with fewer than three bytes a pixel are never read as if they had three.
    allocpicture(work, 3, 1, GRAY);
    // A picture of one byte a pixel keeps its type, although the tree is ready for use.
    mapcolors(pool, work, mapped, tree);
    EXPECT_EQ(work.ptype, GRAY);
    freepicture(work);
}
