// A build with every output setting at its default: an 8-bit FLIC, one octree palette for
// all frames, the size worked out from the pictures. FFmpeg's decoder must see the frames
// mapped through the palette that a tree scanning the same pictures makes.
#include "formats/tga.h"
#include "image/host.h"
#include "image/names.h"
#include "quantize/octree.h"
#include "script/build.h"
#include "script/buildstate.h"
#include "script/options.h"
#include "support/ffmpegflic.h"
#include "support/scriptbuild.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace orx;

namespace {

// Frame k: a gradient that drifts with k and a bright square that moves.
picturerec makeframe(int k, int32_t w, int32_t h) {
    picturerec p;
    allocpicture(p, w, h, RGB);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint8_t* q = p.rows[y] + 3 * x;
            q[0] = static_cast<uint8_t>(x * 4 + k * 9);
            q[1] = static_cast<uint8_t>(y * 5);
            q[2] = static_cast<uint8_t>((x + y) * 3 + k * 20);
            if (x >= 4 * k && x < 4 * k + 10 && y >= 8 && y < 18) q[0] = q[1] = q[2] = 250;
        }
    return p;
}

} // namespace

TEST(DefaultBuild, WritesAColourMappedFlicThatFFmpegDecodes) {
    orxtest::tempdir dir;
    trecordinghost host;
    thostscope scope(host);
    const int32_t w = 61, h = 37;
    const int frames = 5;
    std::vector<picturerec> pics;
    std::string script;
    for (int k = 0; k < frames; ++k) {
        pics.push_back(makeframe(k, w, h));
        const std::string name = "F" + std::to_string(k);
        writetga(dir / name, pics.back(), false, false);
        script += name + ".TGA\n";
    }
    dir.write("job.scr", script);

    buildstate bs;
    const buildsummary s = orxtest::buildscriptfile(bs, dir / "job.scr", dir.path.string());
    ASSERT_EQ(bs.outputformat, fmtflic);
    ASSERT_EQ(bs.outputcolor, CMAP);
    ASSERT_EQ(bs.resolutionmode, 0);
    ASSERT_EQ(s.result, buildresult::done) << (host.messages.empty() ? "" : host.messages[0]);
    EXPECT_TRUE(host.messages.empty());

    // The palette the build must have made, from the same pictures.
    tOctree tree;
    for (picturerec& p : pics) tree.ScanFrame(p);
    tree.Fix();

    std::string error;
    const auto got = orxtest::ffmpegflicframes(resolvepath(dir / "ANIM.FLC"), &error);
    ASSERT_EQ(got.size(), static_cast<size_t>(frames + 1)) << error; // and the ring frame
    for (size_t k = 0; k < got.size(); ++k) {
        const picturerec& want = pics[k % frames];
        const orxtest::ffmpegframe& f = got[k];
        ASSERT_EQ(f.width, w);
        ASSERT_EQ(f.height, h);
        ASSERT_EQ(f.bytesperpixel, 1);
        EXPECT_EQ(std::memcmp(f.palette.data(), tree.palette.data(), 1024), 0) << "frame " << k;
        int wrong = 0;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const uint8_t* q = want.rows[y] + 3 * x;
                const uint32_t colour = uint32_t{q[2]} << 16 | uint32_t{q[1]} << 8 | q[0];
                wrong += f.row(y)[x] != tree.getcolor(colour);
            }
        EXPECT_EQ(wrong, 0) << "frame " << k;
    }
    for (picturerec& p : pics) freepicture(p);
}
