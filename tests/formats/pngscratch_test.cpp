// A PNG scratch kept from picture to picture codes every picture exactly as a fresh one does:
// the same file bytes written, the same pixels read, whatever size and type came before,
// damaged files included.
#include "formats/png.h"

#include "image/host.h"
#include "support/pictures.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

using namespace orx;

namespace {

std::vector<uint8_t> written(picturerec& p, pngscratch* scratch) {
    toutputmemory out;
    if (scratch)
        writepng(out, "T.PNG", p, *scratch);
    else
        writepng(out, "T.PNG", p);
    return out.bytes();
}

struct readback {
    picturerec pic;
    size_t messages = 0;
};

readback read(const std::vector<uint8_t>& file, pngscratch* scratch) {
    trecordinghost quiet;
    thostscope scope(quiet);
    readback r;
    tinputmemory in(file.data(), file.size());
    if (scratch)
        readpng(r.pic, in, "T.PNG", *scratch);
    else
        readpng(r.pic, in, "T.PNG");
    r.messages = quiet.messages.size();
    return r;
}

bool samepixels(const picturerec& a, const picturerec& b) {
    if (a.ptype != b.ptype || a.width != b.width || a.height != b.height) return false;
    if (isempty(a)) return true;
    const auto n = static_cast<size_t>(a.width) * static_cast<size_t>(a.bytesperpixel);
    for (int32_t y = 0; y < a.height; ++y)
        if (std::memcmp(a.rows[y], b.rows[y], n) != 0) return false;
    return true;
}

} // namespace

TEST(PngScratch, AKeptScratchWritesAndReadsWhatAFreshOneDoes) {
    trecordinghost quiet;
    thostscope scope(quiet);
    std::mt19937 rng(5);
    struct shape {
        uint8_t type;
        int32_t w, h;
    };
    // Large after small and small after large, every type the writer filters or not.
    const std::vector<shape> shapes = {{RGB, 640, 480}, {RGB, 3, 2},      {RGBA, 301, 77},
                                       {GRAY, 33, 900}, {CMAP, 640, 480}, {RGB, 640, 480},
                                       {GRAY16, 17, 5}, {RGBA, 1, 1},     {RGB, 1280, 720}};
    pngscratch writer, reader;
    std::vector<std::vector<uint8_t>> files;
    for (const shape& s : shapes) {
        picturerec p = orxtest::makepicture(s.type, s.w, s.h, [&](int32_t x, int32_t y, int i) {
            return uint8_t((x * 7 + y * 3 + i * 50) / 4 + rng() % 9);
        });
        if (s.type == CMAP)
            for (int k = 0; k < 1024; ++k) p.palette[k] = uint8_t(k * 13);
        const std::vector<uint8_t> fresh = written(p, nullptr);
        ASSERT_EQ(written(p, &writer), fresh) << int(s.type) << " " << s.w << "x" << s.h;
        files.push_back(fresh);
        freepicture(p);
    }
    // A damaged file after whole ones: a file cut short inside its image data gives the rows
    // it holds, and none of the bytes a picture before left in the scratch.
    files.push_back(std::vector<uint8_t>(files[0].begin(), files[0].begin() + 200000));
    files.push_back(std::vector<uint8_t>(files[5].begin(), files[5].begin() + 1000));
    files.push_back(std::vector<uint8_t>(files[8].begin(), files[8].begin() + 40));
    for (size_t k = 0; k < files.size(); ++k) {
        readback fresh = read(files[k], nullptr);
        readback kept = read(files[k], &reader);
        EXPECT_TRUE(samepixels(kept.pic, fresh.pic)) << "file " << k;
        EXPECT_EQ(kept.messages, fresh.messages) << "file " << k;
        freepicture(fresh.pic);
        freepicture(kept.pic);
    }
}
