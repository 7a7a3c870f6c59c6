// Byte identity of whole builds: a table of scripts (every output format with every colour
// type the options offer, FLIC and AVI inputs, channel groups, fades, ping-pong, averaging,
// additive layers) built from pictures made here, each build's files and messages reduced
// to one checksum and held against the checksums below. Work on the structure of a build
// must leave every one of them as it is.
//
// The table is built serially and with several workers; every worker count must write the
// same bytes and show the person the same thing in the same order as the serial build.
//
// After a change that is meant to alter output, ORX_PRINT_IDENTITY=1 prints the table anew.
#include "formats/pcx.h"
#include "formats/png.h"
#include "formats/tga.h"
#include "image/host.h"
#include "image/picture.h"
#include "image/status.h"
#include "image/stream.h"
#include "script/buildstate.h"
#include "script/options.h"
#include "support/scriptbuild.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

using namespace orx;

namespace {

const std::map<std::string, uint64_t> expected = {
#include "identity_sums.inc"
};

uint64_t fnv(uint64_t h, const std::string& bytes) {
    for (unsigned char c : bytes) h = (h ^ c) * 0x100000001b3ull;
    return h;
}

// A picture whose every pixel depends on x, y and a seed, with alpha from fully clear to
// opaque, so that scaling, rotation, pasting and fades all have something to get wrong.
void drawpicture(picturerec& p, uint8_t type, int32_t w, int32_t h, int seed) {
    allocpicture(p, w, h, type);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint8_t* q = p.rows[y] + x * p.bytesperpixel;
            const auto v = [&](int k) {
                return static_cast<uint8_t>((x * (3 + k) + y * (5 + seed) + seed * 40 + k * 71) &
                                            0xFF);
            };
            switch (type) {
            case GRAY:
                q[0] = v(seed);
                break;
            case CMAP:
                q[0] = static_cast<uint8_t>((x / 2 + y / 3 + seed) & 0x0F);
                break;
            default:
                q[0] = v(0);
                q[1] = v(1);
                q[2] = v(2);
                if (type == RGBA) {
                    const int dx = 2 * x - w, dy = 2 * y - h;
                    const int r2 = dx * dx + dy * dy, edge = w * w / 2;
                    q[3] = r2 >= edge ? 0 : static_cast<uint8_t>(255 - 255 * r2 / edge);
                }
            }
        }
    if (type == CMAP)
        for (int i = 0; i < 16; ++i) {
            p.palette[4 * i] = static_cast<uint8_t>(i * 16);
            p.palette[4 * i + 1] = static_cast<uint8_t>(255 - i * 12);
            p.palette[4 * i + 2] = static_cast<uint8_t>(i * 7 + 30);
        }
}

// Keeps, besides the messages and the status box, every call the build made of them in
// order, and the frames the build said were finished.
class tcallhost : public trecordinghost {
  public:
    void messagebox(const std::string& text) override {
        calls.push_back("message " + text);
        trecordinghost::messagebox(text);
    }
    void statusadd(const std::string& line) override {
        calls.push_back("add " + line);
        trecordinghost::statusadd(line);
    }
    void statusreplacelast(const std::string& line) override {
        calls.push_back("replace " + line);
        trecordinghost::statusreplacelast(line);
    }
    void statusdeletelast() override {
        calls.push_back("delete");
        trecordinghost::statusdeletelast();
    }
    void framebuilt(const picturerec& frame, int32_t index, int32_t done, int32_t total) override {
        calls.push_back("built " + std::to_string(index) + " " + std::to_string(done) + "/" +
                        std::to_string(total) + " " + std::to_string(frame.width) + "x" +
                        std::to_string(frame.height));
    }
    std::vector<std::string> calls;
};

struct fixture {
    orxtest::tempdir dir;
    tcallhost host;
    thostscope scope{host};

    fixture() {
        std::filesystem::create_directories(dir.path / "pics");
        picturerec p;
        const auto tga = [&](const char* name, uint8_t type, int w, int h, int seed) {
            drawpicture(p, type, w, h, seed);
            writetga(dir / ("pics/" + std::string(name)), p, true, false);
            freepicture(p);
        };
        tga("A", RGB, 64, 48, 1);
        tga("B", RGB, 64, 48, 2);
        tga("R", GRAY, 30, 20, 3);
        tga("G", GRAY, 30, 20, 4);
        tga("BL", GRAY, 30, 20, 5);
        drawpicture(p, RGBA, 24, 24, 6);
        {
            const std::string name = dir / "pics/STAR.png";
            toutputfilestream f(name);
            writepng(f, name, p);
            f.close();
        }
        freepicture(p);
        drawpicture(p, CMAP, 17, 13, 7);
        writepcx(dir / "pics/GLOW", p);
        freepicture(p);
        // The animated inputs are built by orx itself, from the pictures above.
        build("in.scr", "pics\\a.tga\n/FADE 2\npics\\b.tga\n",
              "/OutputFormat FLIC\n"
              "/OutputColor CMap\n"
              "/Resolution Auto\n"
              "/OutputFilePath pics\n"
              "/OutputFileName IN\n");
        build("inavi.scr", "pics\\b.tga\n/FADE 3\npics\\a.tga\n",
              "/OutputFormat AVI\n/OutputColor RGB\n/Resolution Auto\n/AVIFccHandler \"DIB \"\n"
              "/OutputFilePath pics\n/OutputFileName IN\n");
        host.messages.clear();
    }

    buildsummary build(const std::string& name, const std::string& body, const std::string& options,
                       int32_t jobs = 1) {
        dir.write(name, body + options);
        buildstate bs;
        setdefaults(bs);
        ReadScriptFile(bs, dir / name);
        setbasefolder(dir.path.string());
        // A clock that stands still, so that no line depends on how long a step took.
        bs.context.clock = [] { return uint32_t{0}; };
        buildoptions o;
        o.jobs = jobs;
        const buildsummary s = runbuild(bs, realbuildhooks(), o);
        setbasefolder("");
        return s;
    }

    // The files of the output folder and the messages, in one checksum; the folder's own
    // name is left out of the messages, as it differs from run to run.
    uint64_t checksum(const std::string& folder, std::string& listing) {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir.path / folder))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        uint64_t h = 0xcbf29ce484222325ull;
        for (const std::string& n : names) {
            h = fnv(fnv(h, n), dir.read(folder + "/" + n));
            listing += " " + n;
        }
        for (std::string m : host.messages) {
            for (size_t at; (at = m.find(dir.path.string())) != std::string::npos;)
                m.replace(at, dir.path.string().size(), "<dir>");
            h = fnv(h, m + "\n");
            listing += "\n  message: " + m;
        }
        return h;
    }
};

// Layers over every kind of step: a ping-ponging fade, a moving, turning, growing picture
// with alpha, an additive repeated picture, a channel-merged group and an averaged group.
const char* const scene = "pics\\a.tga\n/FADE 3\npics\\b.tga\n/P\n/L\n"
                          "pics\\star.png\n/LOC -10,-5,0\n/LOC 12,8,5\n/ROT 0,0\n/ROT 90,5\n"
                          "/SC 80,80,0\n/SC 140,120,5\n/L\n"
                          "pics\\glow.pcx\n/REP 6\n/CA\n/LL\n/L\n"
                          "/CHR\npics\\r.tga\n/CHG\npics\\g.tga\n/CHB\npics\\bl.tga\n/LR\n/LB\n/L\n"
                          "pics\\a.tga\npics\\b.tga\n/AA\n/LT\n/SC 50,50\n";

const char* const animated = "pics\\in.flc\n/L\npics\\in.avi\n/CA\n/LOC 5,5\n/SC 50,50\n";

struct row {
    std::string name;
    const char* body;
    std::string options;
};

std::vector<row> rows() {
    const std::vector<std::pair<const char*, std::vector<const char*>>> offered = {
        {"FLIC", {"BW", "CMap", "Gray", "Hi15", "Hi16", "RGB", "RGBA"}},
        {"PNG", {"BW", "CMap", "Gray", "Gray16", "RGB", "RGBA", "RGB16", "RGBA16"}},
        {"JPG", {"RGB"}},
        {"TGA", {"CMap", "Gray", "Hi15", "RGB", "RGBA"}},
        {"PCX", {"BW", "CMap", "Gray", "RGB", "RGBA"}},
    };
    std::vector<row> r;
    for (const auto& [format, colours] : offered)
        for (const char* colour : colours)
            r.push_back({std::string(format) + " " + colour, scene,
                         std::string("/OutputFormat ") + format + "\n/OutputColor " + colour +
                             "\n/Resolution Manual 72,54\n"});
    // Codecs whose bytes cannot depend on the machine's vector unit.
    for (const char* code : {"DIB ", "MSVC"})
        r.push_back({std::string("AVI RGB ") + code, scene,
                     std::string("/OutputFormat AVI\n/OutputColor RGB\n/Resolution Manual 72,54\n"
                                 "/AVIFccHandler \"") +
                         code + "\"\n"});
    // The shared palette of the 8-bit animations, as each method and dithering makes it.
    for (const char* palette : {"OCTREE", "QUALITY"})
        for (const char* dither : {"NONE", "ORDERED", "DIFFUSION"})
            r.push_back({std::string("GIF CMap ") + palette + " " + dither, scene,
                         std::string("/OutputFormat GIF\n/OutputColor CMap\n/Resolution Manual "
                                     "72,54\n/Palette ") +
                             palette + "\n/Dither " + dither + "\n"});
    r.push_back({"APNG CMap QUALITY", scene,
                 "/OutputFormat APNG\n/OutputColor CMap\n/Resolution Manual 72,54\n/Palette "
                 "QUALITY\n"});
    r.push_back(
        {"APNG RGBA", scene, "/OutputFormat APNG\n/OutputColor RGBA\n/Resolution Manual 72,54\n"});
    r.push_back({"FLIC CMap QUALITY", scene,
                 "/OutputFormat FLIC\n/OutputColor CMap\n/Resolution Manual 72,54\n/Palette "
                 "QUALITY\n"});
    r.push_back({"FLIC CMap automatic size", scene,
                 "/OutputFormat FLIC\n/OutputColor CMap\n/Resolution Auto\n"});
    r.push_back({"PNG RGB automatic size", scene,
                 "/OutputFormat PNG\n/OutputColor RGB\n/Resolution Auto\n"});
    r.push_back({"FLIC and AVI inputs to PNG RGB", animated,
                 "/OutputFormat PNG\n/OutputColor RGB\n/Resolution Manual 64,48\n"});
    r.push_back({"FLIC and AVI inputs to FLIC CMap", animated,
                 "/OutputFormat FLIC\n/OutputColor CMap\n/Resolution Auto\n"});
    return r;
}

class BuildIdentity : public ::testing::TestWithParam<int32_t> {};

TEST_P(BuildIdentity, EveryBuildOfTheTableWritesTheBytesItWrote) {
    fixture fx;
    const int32_t jobs = GetParam();
    const bool print = std::getenv("ORX_PRINT_IDENTITY") != nullptr && jobs == 1;
    int k = 0;
    for (const row& r : rows()) {
        SCOPED_TRACE(r.name);
        const std::string folder = "out" + std::to_string(k++);
        const std::string options =
            r.options + "/OutputFilePath " + folder + "\n/OutputFileName OUT\n";
        std::vector<std::string> serialcalls;
        if (jobs != 1) {
            // The serial build of the row, for what it shows; its files are built anew.
            fx.host.status.clear();
            fx.host.calls.clear();
            std::filesystem::create_directories(fx.dir.path / "serial");
            fx.build("serial.scr", r.body,
                     r.options + "/OutputFilePath serial\n/OutputFileName OUT\n");
            serialcalls = fx.host.calls;
            std::filesystem::remove_all(fx.dir.path / "serial");
        }
        fx.host.messages.clear();
        fx.host.status.clear();
        fx.host.calls.clear();
        std::filesystem::create_directories(fx.dir.path / folder);
        const buildsummary s = fx.build(folder + ".scr", r.body, options, jobs);
        EXPECT_EQ(s.result, buildresult::done);
        EXPECT_GT(s.frameswritten, 1);
        if (jobs != 1) {
            // The output folder's name is the one difference the two may have.
            for (std::string& c : serialcalls)
                for (size_t at; (at = c.find("SERIAL")) != std::string::npos;)
                    c.replace(at, 6, "OUT" + std::to_string(k - 1));
            std::vector<std::string> calls = fx.host.calls;
            for (std::string& c : calls)
                for (size_t at; (at = c.find(folder)) != std::string::npos;)
                    c.replace(at, folder.size(), "OUT" + std::to_string(k - 1));
            for (std::string& c : serialcalls)
                for (size_t at; (at = c.find("serial")) != std::string::npos;)
                    c.replace(at, 6, "OUT" + std::to_string(k - 1));
            EXPECT_EQ(calls, serialcalls);
        }
        std::string listing;
        const uint64_t sum = fx.checksum(folder, listing);
        if (print) {
            std::printf("{\"%s\", 0x%016" PRIx64 "ull},\n", r.name.c_str(), sum);
            continue;
        }
        const auto it = expected.find(r.name);
        ASSERT_NE(it, expected.end()) << "no checksum for this row; it wrote" << listing;
        EXPECT_EQ(sum, it->second) << "it wrote" << listing;
    }
}

INSTANTIATE_TEST_SUITE_P(Jobs, BuildIdentity, ::testing::Values(1, 3, 8),
                         [](const auto& info) { return "jobs" + std::to_string(info.param); });

} // namespace
