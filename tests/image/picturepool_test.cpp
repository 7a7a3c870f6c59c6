#include "image/picturepool.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace orx;

TEST(PicturePool, GivenBlocksComeBackZeroedForTheNextPicture) {
    picturepool pool;
    picturerec a;
    pool.take(a, 7, 5, RGBA);
    ASSERT_FALSE(isempty(a));
    std::memset(a.rows[0], 0xAB, static_cast<size_t>(a.rowbytes));
    uint8_t* block = a.hdib;
    pool.give(a);
    EXPECT_TRUE(isempty(a));
    EXPECT_EQ(pool.kept(), 1u);

    // A picture of another type and a little smaller takes the same block, zeroed, with
    // its own header.
    picturerec b;
    // Rows are padded to four bytes, so 9 by 3 RGB needs 3 rows of 28, 84 pixel bytes, and fits
    // where 7 by 5 RGBA had 140.
    pool.take(b, 9, 3, RGB);
    EXPECT_EQ(b.hdib, block);
    EXPECT_EQ(pool.kept(), 0u);
    picturerec fresh;
    allocpicture(fresh, 9, 3, RGB);
    ASSERT_EQ(b.blocksize, fresh.blocksize);
    EXPECT_EQ(std::memcmp(b.hdib, fresh.hdib, static_cast<size_t>(b.blocksize)), 0);
    // Row pointers are absolute, so it is the offset within the block that has to agree.
    EXPECT_EQ(b.rows[0], fresh.rows[0] - fresh.hdib + b.hdib);
    freepicture(fresh);
    freepicture(b);
}

TEST(PicturePool, KeepsAFewBlocksAndOnlyFittingOnes) {
    picturepool pool;
    for (int k = 0; k < 20; ++k) {
        picturerec p;
        allocpicture(p, 10 + k, 10, RGB);
        pool.give(p);
    }
    EXPECT_LE(pool.kept(), picturepool::keep);
    picturerec big;
    pool.take(big, 100, 100, RGB); // larger than every kept block: a fresh one
    // The exact count shows that the gives filled the pool and that this take drew nothing from
    // it.
    EXPECT_EQ(pool.kept(), picturepool::keep);
    picturerec tiny;
    pool.take(tiny, 1, 1, RGB); // far smaller than every kept block: a fresh one too
    EXPECT_EQ(pool.kept(), picturepool::keep);
    freepicture(big);
    freepicture(tiny);
    pool.take(big, 40000, 1, RGB); // out of range: EMPTY, after the usual message
    EXPECT_TRUE(isempty(big));
}

TEST(PicturePool, ABlockNoFrameTookForTwoFramesIsFreed) {
    picturepool pool;
    picturerec small, large;
    pool.take(small, 10, 10, RGB);
    pool.take(large, 50, 50, RGB);
    pool.give(small);
    pool.give(large);
    pool.newframe();
    // Taken and given back again: as good as new.
    pool.take(large, 50, 50, RGB);
    pool.give(large);
    pool.newframe();
    EXPECT_EQ(pool.kept(), 2u);
    pool.newframe(); // the small block's third frame unused
    EXPECT_EQ(pool.kept(), 1u);
    pool.take(large, 50, 50, RGB);
    EXPECT_EQ(pool.kept(), 0u);
    freepicture(large);
}

TEST(PicturePool, ACopyIsTheWholeSourceBlockWhateverTheKeptBlockHeld) {
    picturepool pool;
    picturerec dirty;
    pool.take(dirty, 20, 20, RGBA);
    std::memset(dirty.hdib, 0xCD, static_cast<size_t>(dirty.blocksize));
    uint8_t* block = dirty.hdib;
    pool.give(dirty);
    for (uint8_t type : {CMAP, GRAY, RGB}) { // each no larger than the one before
        picturerec source, copy;
        allocpicture(source, 19, 19, type);
        // The pattern starts at a value that depends on the type, so bytes left from the previous
        // round would differ.
        for (int64_t i = 0; i < source.blocksize; ++i)
            source.hdib[i] = static_cast<uint8_t>(i * 29 + type);
        pool.takecopy(copy, source);
        ASSERT_FALSE(isempty(copy));
        EXPECT_EQ(copy.hdib, block);
        ASSERT_EQ(copy.blocksize, source.blocksize);
        EXPECT_EQ(std::memcmp(copy.hdib, source.hdib, static_cast<size_t>(copy.blocksize)), 0);
        EXPECT_EQ(copy.palette - copy.hdib, source.palette - source.hdib);
        pool.give(copy);
        freepicture(source);
    }
    picturerec none, copy;
    pool.takecopy(copy, none);
    EXPECT_TRUE(isempty(copy));
}

TEST(PicturePool, AnUnfilledPictureHasTheFreshHeaderAndZeroPadding) {
    picturepool pool;
    picturerec dirty;
    pool.take(dirty, 6, 6, RGBA);
    std::memset(dirty.hdib, 0xCD, static_cast<size_t>(dirty.blocksize));
    uint8_t* block = dirty.hdib;
    pool.give(dirty);
    picturerec p, fresh;
    pool.takeunfilled(p, 7, 5, RGB); // three bytes of padding a row
    allocpicture(fresh, 7, 5, RGB);
    ASSERT_EQ(p.hdib, block);
    ASSERT_EQ(p.blocksize, fresh.blocksize);
    EXPECT_EQ(std::memcmp(p.header, fresh.header, static_cast<size_t>(p.headersize)), 0);
    // A row uses 7 * 3 = 21 of its 24 bytes, so the loop looks at bytes 21 to 23.
    for (int32_t y = 0; y < p.height; ++y)
        for (int32_t i = usedrowbytes(p); i < p.rowbytes; ++i) EXPECT_EQ(p.rows[y][i], 0);
    EXPECT_EQ(p.rows[0][0], 0xCD); // the pixels are the caller's to write
    freepicture(p);
    freepicture(fresh);
}

TEST(PicturePool, APictureGrowingALittleEachTimeKeepsItsBlock) {
    // The first block is the picture's size; once the picture outgrows it, the next one
    // leaves room for the growth to come.
    picturepool pool;
    picturerec p;
    pool.take(p, 100, 80, RGBA);
    pool.give(p);
    pool.take(p, 101, 81, RGBA);
    uint8_t* block = p.hdib;
    for (int32_t k = 2; k <= 5; ++k) {
        pool.give(p);
        pool.take(p, 100 + k, 80 + k, RGBA);
        ASSERT_FALSE(isempty(p));
        EXPECT_EQ(p.hdib, block) << "step " << k;
        std::memset(p.rows[p.height - 1], 1, static_cast<size_t>(p.rowbytes)); // all in bounds
    }
    freepicture(p);
}
