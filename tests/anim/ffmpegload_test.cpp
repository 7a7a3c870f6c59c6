// The animation floor answers what needs no FFmpeg without loading its FFmpeg side: every
// build ends by closing its AVI readers, and a build that had none must not load FFmpeg for
// that. Once loaded, the calls reach the library's readers.
#include "anim/avi.h"
#include "anim/ffmpegload.h"
#include "anim/videowrite.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

bool librarymapped() {
    std::ifstream in("/proc/self/maps");
    std::stringstream s;
    s << in.rdbuf();
    return s.str().find("liborx-ffmpeg") != std::string::npos;
}

} // namespace

TEST(FFmpegSide, WhatNeedsNoFFmpegDoesNotLoadIt) {
    // Another test of this process may have loaded it already.
    if (librarymapped()) GTEST_SKIP() << "loaded before the test";
    orx::animreaders readers;
    EXPECT_FALSE(orx::avireaderopen(readers));
    orx::closeavireader(readers);
    orx::finishavi(nullptr);
    orx::finishvideo(nullptr);
    EXPECT_EQ(orx::avifilename(nullptr), "");
    EXPECT_EQ(orx::videofilename(nullptr), "");
    EXPECT_STREQ(orx::videoextension(orx::videocontainer::webm), ".webm");
    EXPECT_FALSE(librarymapped());
    EXPECT_EQ(orx::loadedffmpegcalls(), nullptr);
}

TEST(FFmpegSide, ReadersOpenedThroughTheLibraryAreClosedThroughIt) {
    orxtest::tempdir dir;
    dir.write("a.avi", "RIFF");
    orx::animreaders readers;
    orx::picturerec p;
    orx::readaviframe(readers, p, dir / "a.avi", 0);
    EXPECT_TRUE(orx::isempty(p));
    EXPECT_TRUE(librarymapped());
    ASSERT_NE(orx::loadedffmpegcalls(), nullptr);
    EXPECT_TRUE(orx::avireaderopen(readers));
    orx::closeavireader(readers);
    EXPECT_FALSE(orx::avireaderopen(readers));
    EXPECT_EQ(readers.size(), 0u);
}
