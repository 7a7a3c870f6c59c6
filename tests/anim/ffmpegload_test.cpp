// The animation floor answers what needs no FFmpeg without loading its FFmpeg side: every
// build ends by closing its AVI readers, and a build that had none must not load FFmpeg for
// that. Once loaded, the calls reach the library's readers.
#include "anim/avi.h"
#include "anim/ffmpegload.h"
#include "anim/videowrite.h"
#include "image/errors.h"
#include "image/host.h"
#include "support/spawn.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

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

// This test binary again, alone in a folder without the library, runs the test below.
TEST(FFmpegSide, WithoutTheLibraryTheCallsFailAsFileErrors) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    ASSERT_FALSE(ec);
    // A folder in the build tree, so that the binary can be linked rather than copied.
    std::string tmpl = (fs::path(ORX_BUILD_DIR) / "lonetestXXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    const fs::path lone = fs::path(tmpl) / "bin" / "orx_tests";
    fs::create_directories(lone.parent_path());
    fs::create_hard_link(self, lone, ec);
    if (ec) fs::copy_file(self, lone, ec);
    ASSERT_FALSE(ec) << ec.message();
    ::setenv("ORX_TEST_WITHOUT_FFMPEG", "1", 1);
    const int status = orxtest::runprogram(
        {lone.string(), "--gtest_filter=FFmpegSide.AloneTheCallsFailAsFileErrors"}, tmpl + "/out");
    ::unsetenv("ORX_TEST_WITHOUT_FFMPEG");
    std::ifstream in(tmpl + "/out");
    std::stringstream out;
    out << in.rdbuf();
    fs::remove_all(tmpl, ec);
    EXPECT_EQ(status, 0) << out.str();
    EXPECT_NE(out.str().find("[  PASSED  ] 1 test"), std::string::npos) << out.str();
}

TEST(FFmpegSide, AloneTheCallsFailAsFileErrors) {
    if (!std::getenv("ORX_TEST_WITHOUT_FFMPEG")) GTEST_SKIP() << "run by the test above";
    orx::trecordinghost rec;
    orx::thostscope scope(rec);
    orx::animreaders readers;
    orx::picturerec p;
    EXPECT_THROW(orx::readaviframe(readers, p, "a.avi", 0), orx::fileerror);
    EXPECT_THROW(orx::aviframecount("a.avi"), orx::fileerror);
    try {
        orx::createvideo("v", p, orx::videooptions{});
        ADD_FAILURE() << "no fileerror";
    } catch (const orx::fileerror& e) {
        EXPECT_NE(std::string(e.what()).find("liborx-ffmpeg.so"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(orx::avireaderopen(readers));
    // The dialog asks without a build around it: it hears why and is offered nothing.
    EXPECT_TRUE(orx::avicompressors().empty());
    ASSERT_EQ(rec.messages.size(), 1u);
    EXPECT_NE(rec.messages[0].find("Cannot load file"), std::string::npos) << rec.messages[0];
    EXPECT_FALSE(librarymapped());
}
