// Whole builds through the real parser, composition and writers, with the frames read
// back by libpng: the numbers users see in their output files.
#include "formats/png.h"
#include "formats/tga.h"
#include "image/host.h"
#include "image/names.h"
#include "image/stream.h"
#include "script/build.h"
#include "script/buildstate.h"
#include "script/options.h"
#include "support/scriptbuild.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>
#include <png.h>

#include <filesystem>
#include <sstream>

using namespace orx;

namespace {

// The default of 0 by 0 with no bytes doubles as the sign of a failed read, so a size check
// reports a missing or broken file. Pixels lie row by row without padding: in a picture 8 wide,
// at(3, 2) points at byte 3 * (2 * 8 + 3) = 57. Nothing checks the bounds.
struct decoded {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb; // red, green, blue
    const uint8_t* at(int x, int y) const {
        return rgb.data() + 3 * (static_cast<size_t>(y) * w + x);
    }
};

decoded readback(const std::string& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    decoded d;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return d;
    // Set before the buffer is sized, because PNG_IMAGE_SIZE works from the format: here 3 bytes a
    // pixel, whatever the file itself stores.
    image.format = PNG_FORMAT_RGB;
    d.w = static_cast<int>(image.width);
    d.h = static_cast<int>(image.height);
    d.rgb.resize(PNG_IMAGE_SIZE(image));
    // A file that breaks off after its header drops back to the empty value, so no half-filled
    // picture is compared.
    if (!png_image_finish_read(&image, nullptr, d.rgb.data(), 0, nullptr)) d = {};
    return d;
}

// The rows of a picturerec hold blue first, while readback returns red first; hence the swapped
// indices.
void solidpng(const std::string& path, int w, int h, uint8_t r, uint8_t g, uint8_t b) {
    picturerec p;
    allocpicture(p, w, h, RGB);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            p.rows[y][3 * x] = b;
            p.rows[y][3 * x + 1] = g;
            p.rows[y][3 * x + 2] = r;
        }
    toutputfilestream f(path);
    writepng(f, path, p);
    f.close();
    freepicture(p);
}

// Member order matters: scope is built from host, so host must come first, and on destruction the
// scope ends while host still exists. The folder goes last, so files can be read back as long as
// the object lives.
struct build {
    orxtest::tempdir dir;
    trecordinghost host;
    thostscope scope{host};
    buildstate bs;
    buildsummary run(const std::string& script) {
        dir.write("job.scr", script);
        return orxtest::buildscriptfile(bs, dir / "job.scr", dir.path.string());
    }
};

// Goes after the picture lines of a script. PNG loses nothing and RGB needs no palette, so tests
// can compare exact colour values.
const char* pngrgb = "/OutputFormat PNG\n/OutputColor RGB\n";

} // namespace

TEST(EndToEnd, AutomaticSizeFollowsARotatedPicture) {
    build b;
    solidpng(b.dir / "wide.png", 640, 480, 200, 100, 50);
    auto s = b.run(std::string("WIDE.PNG\n/ROT 30\n") + pngrgb);
    ASSERT_EQ(s.result, buildresult::done) << (b.host.messages.empty() ? "" : b.host.messages[0]);
    decoded d = readback(b.dir / "out00000.png");
    // The box around the turned picture is 640 cos 30 + 480 sin 30 = 794.3 wide and 640 sin 30 +
    // 480 cos 30 = 735.7 high, before rounding to whole pixels.
    EXPECT_EQ(d.w, 795);
    EXPECT_EQ(d.h, 737);
    // The middle lies inside the turned picture (each of the three shears may take one level
    // off); the corners outside it stay black.
    EXPECT_NEAR(d.at(397, 368)[0], 200, 3);
    EXPECT_EQ(d.at(0, 0)[0], 0);

    // A quarter turn must swap the sides exactly, with no extra row or column from rounding.
    build quarter;
    solidpng(quarter.dir / "wide.png", 640, 480, 1, 2, 3);
    quarter.run(std::string("wide.png\n/ROT -90\n") + pngrgb);
    decoded q = readback(quarter.dir / "out00000.png");
    EXPECT_EQ(q.w, 480);
    EXPECT_EQ(q.h, 640);
}

TEST(EndToEnd, FadesAndPingPongPlayInTheirOrder) {
    build b;
    solidpng(b.dir / "a.png", 8, 6, 0, 100, 255);
    solidpng(b.dir / "b.png", 8, 6, 255, 0, 101);
    auto s = b.run(std::string("a.png\n/FADE 1\nb.png\n/P\n") + pngrgb);
    ASSERT_EQ(s.result, buildresult::done);
    ASSERT_EQ(s.frameswritten, 4); // a, the mix, b, the mix again
    // The mix is half of both pictures, rounded: (0 + 255) / 2 = 127.5 gives 128, (100 + 0) / 2 =
    // 50, (255 + 101) / 2 = 178. The way back repeats neither end.
    const uint8_t expect[4][3] = {{0, 100, 255}, {128, 50, 178}, {255, 0, 101}, {128, 50, 178}};
    for (int i = 0; i < 4; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "out%05d.png", i);
        decoded d = readback(b.dir / name);
        ASSERT_EQ(d.w, 8) << name;
        for (int c = 0; c < 3; ++c) EXPECT_EQ(d.at(3, 2)[c], expect[i][c]) << name << " " << c;
    }
    // No " Frame " lines are left once the build is done; the timings close the box.
    for (const auto& line : b.host.status)
        EXPECT_EQ(line.find(" Frame "), std::string::npos) << line;
    // Must stop the test when it fails, since back() on an empty list is undefined.
    ASSERT_GE(b.host.status.size(), 2u);
    EXPECT_EQ(b.host.status.back().rfind("Done, total time:", 0), 0u);
}

TEST(EndToEnd, LayersPasteOverEachOtherAndAdd) {
    build b;
    solidpng(b.dir / "ground.png", 20, 10, 100, 100, 100);
    solidpng(b.dir / "top.png", 4, 4, 10, 20, 30);
    // The second layer sits at the top left; a third adds itself over the middle.
    auto s = b.run(std::string("ground.png\n/L\ntop.png\n/LT\n/LL\n/L\ntop.png\n/CA\n") + pngrgb);
    ASSERT_EQ(s.result, buildresult::done);
    decoded d = readback(b.dir / "out00000.png");
    ASSERT_EQ(d.w, 20);
    ASSERT_EQ(d.h, 10);
    EXPECT_EQ(std::vector<uint8_t>(d.at(0, 0), d.at(0, 0) + 3), (std::vector<uint8_t>{10, 20, 30}));
    // Centred on the 20 x 10 ground, the 4 x 4 layer covers x 8 to 11 and y 3 to 6, so this pixel
    // is 100 + 10, 100 + 20, 100 + 30.
    EXPECT_EQ(std::vector<uint8_t>(d.at(10, 5), d.at(10, 5) + 3),
              (std::vector<uint8_t>{110, 120, 130}));
    // The far corner lies outside both small layers and shows that the ground keeps its size and
    // colour.
    EXPECT_EQ(std::vector<uint8_t>(d.at(19, 9), d.at(19, 9) + 3),
              (std::vector<uint8_t>{100, 100, 100}));
}

TEST(EndToEnd, EveryStillFormatWritesItsSequence) {
    struct row {
        const char* format;
        std::vector<std::string> files;
    };
    // One picture with two repeats makes three files. The format's own extension replaces the .x
    // of the script, and the case of the names depends on the format: TGA raises the extension,
    // PCX the whole name.
    const row rows[] = {
        {"PNG", {"seq00000.png", "seq00001.png", "seq00002.png"}},
        {"JPG", {"seq00000.jpg", "seq00001.jpg", "seq00002.jpg"}},
        {"TGA", {"seq00000.TGA", "seq00001.TGA", "seq00002.TGA"}},
        {"PCX", {"SEQ00000.PCX", "SEQ00001.PCX", "SEQ00002.PCX"}},
    };
    for (const auto& r : rows) {
        build b;
        solidpng(b.dir / "p.png", 5, 3, 9, 9, 9);
        auto s = b.run(
            std::string("p.png\n/REP 2\n/OutputColor RGB\n/OutputFileName seq.x\n/OutputFormat ") +
            r.format + "\n");
        ASSERT_EQ(s.result, buildresult::done) << r.format;
        std::vector<std::string> found;
        // Listing the folder, rather than opening expected names, also catches surplus files and
        // names in the wrong case.
        for (const auto& e : std::filesystem::directory_iterator(b.dir.path)) {
            std::string n = e.path().filename().string();
            if (n.rfind("seq", 0) == 0 || n.rfind("SEQ", 0) == 0) found.push_back(n);
        }
        // A directory iterator gives no fixed order.
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, r.files) << r.format;
    }
}
