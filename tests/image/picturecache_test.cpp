/*
 * Checks that a picture cache gives back a kept picture only when path, frame, kind and file
 * identity all match, and that it stays small. Two helpers build patterned pictures and compare
 * them byte by byte; the tests keep one, ask for it again and compare. The identity is handed in
 * by the caller, so most tests need no real file. The last test runs threads against one cache,
 * where each miss must be answered with keep or release.
 */
#include "image/picturecache.h"

#include "image/names.h"

#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

using namespace orx;

namespace {

void filled(picturerec& p, int32_t w, int32_t h, uint8_t type, uint8_t seed) {
    allocpicture(p, w, h, type);
    // Only the used bytes of a row are written, so the padding stays as allocated. With seed 9,
    // byte 2 of row 1 becomes 9 + 7 + 26 = 42; larger sums wrap at 256.
    for (int32_t y = 0; y < h; ++y)
        for (int32_t i = 0; i < usedrowbytes(p); ++i)
            p.rows[y][i] = static_cast<uint8_t>(seed + 7 * y + 13 * i);
    if (p.palette)
        for (int i = 0; i < typepaletteentries(type) * 4; ++i) p.palette[i] ^= seed;
}

bool sameblock(const picturerec& a, const picturerec& b) {
    // Equal sizes and types come first, because the comparisons below take their lengths from a
    // alone.
    if (a.width != b.width || a.height != b.height || a.ptype != b.ptype ||
        a.blocksize != b.blocksize)
        return false;
    if (std::memcmp(a.header, b.header, static_cast<size_t>(a.headersize)) != 0) return false;
    for (int32_t y = 0; y < a.height; ++y)
        if (std::memcmp(a.rows[y], b.rows[y], static_cast<size_t>(a.rowbytes)) != 0) return false;
    return true;
}

const fileidentity one{1, 2, 300, 4000, 5000};

} // namespace

TEST(PictureCache, GivesTheKeptBytesForTheSameFileOnly) {
    picturecache cache;
    picturepool pool;
    picturerec p, got;
    filled(p, 5, 3, CMAP, 9);
    cache.keep("a.png", 1, 0, one, p);
    ASSERT_TRUE(cache.find("a.png", 1, 0, one, got, pool));
    EXPECT_TRUE(sameblock(p, got));
    freepicture(got);

    // Another frame, kind or path is another picture.
    EXPECT_FALSE(cache.find("a.png", 1, 1, one, got, pool));
    EXPECT_FALSE(cache.find("a.png", 2, 0, one, got, pool));
    EXPECT_FALSE(cache.find("b.png", 1, 0, one, got, pool));
    EXPECT_TRUE(isempty(got));

    // A file changed on disk lets its picture go.
    fileidentity later = one;
    later.modified += 1;
    // This lookup does two things: it misses, and it drops the outdated entry, so the count falls
    // to 0.
    EXPECT_FALSE(cache.find("a.png", 1, 0, later, got, pool));
    EXPECT_EQ(cache.kept(), 0u);
    freepicture(p);
}

TEST(PictureCache, KeepsTheLatestReadAndAFewFiles) {
    picturecache cache;
    picturepool pool;
    picturerec a, b, got;
    filled(a, 4, 4, RGB, 1);
    filled(b, 6, 2, RGBA, 2);
    cache.keep("x", 1, 0, one, a);
    cache.keep("x", 1, 0, one, b);
    EXPECT_EQ(cache.kept(), 1u);
    ASSERT_TRUE(cache.find("x", 1, 0, one, got, pool));
    EXPECT_TRUE(sameblock(b, got));
    // With "x" that makes 21 different paths, far over the limit of 8: the newest must survive and
    // file 0 must have gone.
    for (int k = 0; k < 20; ++k) cache.keep("file " + std::to_string(k), 1, 0, one, a);
    EXPECT_LE(cache.kept(), 8u);
    EXPECT_TRUE(cache.find("file 19", 1, 0, one, got, pool));
    EXPECT_FALSE(cache.find("file 0", 1, 0, one, got, pool));
    cache.clear();
    EXPECT_EQ(cache.kept(), 0u);
    freepicture(a);
    freepicture(b);
    freepicture(got);
}

TEST(PictureCache, FileIdentityFollowsTheFile) {
    orxtest::tempdir dir;
    fileidentity a, b;
    EXPECT_FALSE(identifyfile(dir / "missing", a));
    EXPECT_FALSE(identifyfile(dir.path.string(), a)); // a folder is no picture file
    dir.write("f", "12345");
    ASSERT_TRUE(identifyfile(dir / "f", a));
    EXPECT_EQ(a.size, 5);
    ASSERT_TRUE(identifyfile(dir / "f", b));
    EXPECT_EQ(a, b);
    // A relative name is the reader's: the file under the base folder.
    const std::string base = basefolder();
    setbasefolder(dir.path.string() + "/");
    EXPECT_TRUE(identifyfile("f", b));
    // The base folder outlives this test, so it is put back before the next check. An ASSERT
    // between the two calls would return early and leave it changed for later tests.
    setbasefolder(base);
    EXPECT_EQ(a, b);
    // The length goes from 5 to 6, so the identities differ even if both writes get the same time
    // stamp.
    dir.write("f", "123456");
    ASSERT_TRUE(identifyfile(dir / "f", b));
    EXPECT_NE(a, b);
}

// Frames composed side by side ask for the same file at once: one reads it, the others wait
// for its picture; when the reader keeps nothing, the next one waiting reads the file itself.
TEST(PictureCache, AFileAskedForAtOnceIsReadOnce) {
    constexpr int threads = 6;
    for (const bool keeps : {true, false}) {
        SCOPED_TRACE(keeps);
        picturecache cache;
        picturerec source;
        filled(source, 7, 5, RGB, 3);
        std::atomic<int> reads{0}, found{0};
        std::atomic<bool> late{false};
        // Without a limit, a cache that fails to make callers wait would hang the test instead of
        // failing it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t)
            pool.emplace_back([&] {
                picturepool own;
                picturerec got;
                // False means this thread now holds the claim; unless it calls keep or release,
                // the others go on waiting.
                if (cache.findorclaim("a.png", 1, 0, one, got, own)) {
                    EXPECT_TRUE(sameblock(source, got));
                    ++found;
                } else if (++reads == 1) {
                    // The first reader holds on until every other caller waits for it.
                    while (cache.waiting() < threads - 1)
                        if (std::chrono::steady_clock::now() > deadline) {
                            late = true;
                            break;
                        }
                    if (keeps)
                        cache.keep("a.png", 1, 0, one, source);
                    else
                        cache.release("a.png", 1, 0);
                } else {
                    // Later readers must not wait for five others, since fewer are left by then;
                    // they pass the claim on at once.
                    cache.release("a.png", 1, 0);
                }
                freepicture(got);
            });
        for (std::thread& t : pool) t.join();
        EXPECT_FALSE(late);
        // With six threads, keeping gives 1 read and 5 finds; releasing gives 6 reads and no find.
        EXPECT_EQ(reads.load(), keeps ? 1 : threads);
        EXPECT_EQ(found.load(), keeps ? threads - 1 : 0);
        freepicture(source);
    }
}
