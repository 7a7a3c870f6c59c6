// The palette pass and the build pass of one build: each starts from the same state, so
// frame i is composed alike in both, and alike in a build without a palette pass.
#include "formats/png.h"
#include "image/host.h"
#include "image/stream.h"
#include "script/build.h"
#include "script/buildstate.h"
#include "support/scriptbuild.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>
#include <png.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

using namespace orx;

namespace {

void solidpng(const std::string& path, int w, int h) {
    picturerec p;
    allocpicture(p, w, h, RGB);
    toutputfilestream f(path);
    writepng(f, path, p);
    f.close();
    freepicture(p);
}

std::pair<int, int> pngsize(const std::string& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return {0, 0};
    std::pair<int, int> size{static_cast<int>(image.width), static_cast<int>(image.height)};
    png_image_free(&image);
    return size;
}

using framesizes = std::vector<std::pair<int32_t, int32_t>>;

} // namespace

TEST(BuildPasses, EveryPassComposesFrameIAlike) {
    // A still sequence in automatic size: frame 0's picture has no reader and fixes no size,
    // so it keeps the size the pass starts from; the last frame is the smaller picture.
    const char* script = "X.BMP\nBIG.PNG\nSMALL.PNG\n/OutputFormat PNG\n/Resolution Auto\n";
    std::vector<framesizes> passes[2];
    std::pair<int, int> first[2];
    const uint8_t colours[2] = {CMAP, RGB};
    for (int c = 0; c < 2; ++c) {
        orxtest::tempdir dir;
        solidpng(dir / "big.png", 8, 6);
        solidpng(dir / "small.png", 4, 4);
        std::ofstream(dir / "x.bmp") << "BM";
        dir.write("job.scr", std::string(script) + "/OutputColor " +
                                 (colours[c] == CMAP ? "CMAP" : "RGB") + "\n");
        trecordinghost host;
        thostscope scope(host);
        buildstate bs;
        buildhooks hooks = realbuildhooks();
        auto compose = hooks.composeframe;
        hooks.composeframe = [&, compose](const tscene& scene, const framesettings& out,
                                          framecontext& ctx, int32_t i) {
            compose(scene, out, ctx, i);
            if (i == 0) passes[c].emplace_back();
            passes[c].back().emplace_back(ctx.workpicture.width, ctx.workpicture.height);
        };
        const buildsummary sum =
            orxtest::buildscriptfile(bs, dir / "job.scr", dir.path.string(), hooks);
        ASSERT_EQ(sum.result, buildresult::done) << int(colours[c]);
        first[c] = pngsize(dir / "out00000.png");
    }
    const framesizes expect = {{8, 6}, {8, 6}, {4, 4}};
    ASSERT_EQ(passes[0].size(), 2u); // palette pass and build pass
    EXPECT_EQ(passes[0][0], expect);
    EXPECT_EQ(passes[0][1], expect);
    ASSERT_EQ(passes[1].size(), 1u);
    EXPECT_EQ(passes[1][0], expect);
    EXPECT_EQ(first[0], std::make_pair(8, 6));
    EXPECT_EQ(first[1], std::make_pair(8, 6));
}
