/*
 * Exercises the input and output streams on files in a temporary folder, on memory and through
 * their base classes. Input is checked by reading known bytes back and looking at the returned
 * counts and eof, output by what stands in the folder before and after close or destruction. The
 * base classes report to the host instead of moving data, so their tests install a recording host
 * first.
 */
#include "image/errors.h"
#include "image/host.h"
#include "image/names.h"
#include "image/stream.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <numeric>
#include <sys/stat.h>

using namespace orx;

namespace {

std::string pattern(size_t n) {
    std::string s(n, '\0');
    // The i / 251 term keeps the data from repeating every 256 bytes: byte 0 is 0, byte 256 is 1
    // and byte 65536 is 5, so data taken from a wrong buffer shows.
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + i / 251);
    return s;
}

} // namespace

TEST(Stream, ReadsToTheEndAndSetsEofAsTheLastByteIsTaken) {
    orxtest::tempdir dir;
    const std::string bytes = pattern(65536);
    dir.write("exact.bin", bytes);
    tinputfilestream f(dir / "exact.bin");
    EXPECT_EQ(f.size(), 65536);
    std::string got(65536, '\0');
    EXPECT_EQ(f.read(got.data(), 65536), 65536);
    EXPECT_EQ(got, bytes);
    EXPECT_TRUE(f.eof);
    EXPECT_EQ(f.bufcount, 0);
}

TEST(Stream, ShortReadsLeaveTheRestOfTheDestination) {
    const std::string bytes = "0123456789ABCD";
    tinputmemory f(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    char buf[16];
    EXPECT_EQ(f.read(buf, 10), 10);
    EXPECT_FALSE(f.eof);
    // The refill shows that a read of four bytes leaves the other six asked for untouched.
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(f.read(buf, 10), 4);
    EXPECT_EQ(std::string(buf, 10), "ABCDxxxxxx");
    EXPECT_TRUE(f.eof);
}

TEST(Stream, ByteAccessSkipAndSeek) {
    orxtest::tempdir dir;
    const std::string bytes = pattern(200000); // spans several buffers
    dir.write("big.bin", bytes);
    tinputfilestream f(dir / "big.bin");
    EXPECT_EQ(f.peekbyte(), uint8_t(bytes[0]));
    EXPECT_EQ(f.readbyte(), uint8_t(bytes[0]));
    EXPECT_EQ(f.skip(70000), 70000);
    // One byte read and 70000 skipped put the position at 70001.
    EXPECT_EQ(f.readbyte(), uint8_t(bytes[70001]));
    f.seek(128);
    char b[4];
    ASSERT_EQ(f.read(b, 4), 4);
    EXPECT_EQ(std::string(b, 4), bytes.substr(128, 4));
    // The position is 132 after the seek and the read, so the skip is cut to the 199868 bytes that
    // remain and returns that count.
    EXPECT_EQ(f.skip(1 << 30), int32_t(bytes.size() - 132));
    EXPECT_TRUE(f.eof);

    const std::string one = "Z";
    tinputmemory m(reinterpret_cast<const uint8_t*>(one.data()), 1);
    EXPECT_EQ(m.readbyte(), 'Z');
    EXPECT_EQ(m.peekbyte(), 0);
    EXPECT_FALSE(m.eof) << "peeking at the end does not set eof";
    // Taking the last byte with readbyte left eof false; it is the call after it that returns 0
    // and sets eof, unlike read, which can set it with the last byte.
    EXPECT_EQ(m.readbyte(), 0);
    EXPECT_TRUE(m.eof);
}

TEST(Stream, WritesReachTheFileInCallOrder) {
    orxtest::tempdir dir;
    const std::string big = pattern(65536), mid = pattern(65535);
    {
        toutputfilestream f(dir / "out.bin");
        f.write("abc", 3);
        f.write(big.data(), 65536); // flushes "abc" first, then goes straight through
        f.write(mid.data(), 65535); // through the buffer, flushing when it fills
        // The 65535 bytes before leave room for one more, so these three straddle a flush.
        f.write("xyz", 3);
        EXPECT_FALSE(std::filesystem::exists(dir / "out.bin"))
            << "no file under the name before close";
        f.close();
    }
    EXPECT_EQ(dir.read("out.bin"), "abc" + big + mid + "xyz");
    for (const auto& e : std::filesystem::directory_iterator(dir.path))
        EXPECT_EQ(e.path().filename(), "out.bin") << "temporary left behind";

    toutputmemory m;
    m.write("ab", 2);
    EXPECT_EQ(m.bufpos, 2);
    EXPECT_EQ(m.bufspace, 65534);
    EXPECT_EQ(m.bytes().size(), 2u);
}

TEST(Stream, DestroyingFlushesWhatIsWaiting) {
    orxtest::tempdir dir;
    { toutputfilestream f(dir / "three.bin"); }
    EXPECT_EQ(dir.read("three.bin"), "");
    {
        toutputfilestream f(dir / "three.bin");
        f.write("123", 3);
    }
    EXPECT_EQ(dir.read("three.bin"), "123");
}

TEST(Stream, AFailedWriteLeavesTheOldFileAlone) {
    orxtest::tempdir dir;
    dir.write("keep.bin", "old");
    try {
        // The exception destroys the stream on its way out. Unlike the plain destruction in the
        // test above, that must not put the half-written data under the name.
        toutputfilestream f(dir / "keep.bin");
        f.write("new", 3);
        throw std::runtime_error("writer failed halfway");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(dir.read("keep.bin"), "old");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), {}), 1);
}

TEST(Stream, OpenErrorsNameTheFile) {
    orxtest::tempdir dir;
    try {
        tinputfilestream f(dir / "missing.tga");
        FAIL();
    } catch (const fileerror& e) {
        EXPECT_NE(std::string(e.what()).find("missing.tga"), std::string::npos);
    }
    EXPECT_THROW(toutputfilestream(dir / "nofolder/x.png"), fileerror);
}

TEST(Stream, BaseClassesComplain) {
    trecordinghost h;
    thostscope scope(h);
    {
        // The blocks end one object's life before the next begins, which puts the free message of
        // the input class ahead of the output class's messages.
        tinputfile in;
        in.updateblock();
        in.seek(3);
        in.size();
    }
    {
        toutputfile out;
        out.updateblock();
        out.dumpblock("x", 1);
    }
    const std::vector<std::string> expect = {
        "Error: You can't use the base tinputfile class's updateblock procedure.  Use a derived "
        "class instead.",
        "Error: You can't use the base tinputfile class's seek procedure.  Use a derived class "
        "instead.",
        "Error: You can't use the base tinputfile class's size function.  Use a derived class "
        "instead.",
        "Error: You can't use the base tinputfile class's free procedure.  Use a derived class "
        "instead.",
        "Error: You can't use the base toutputfile class's updateblock procedure.  Use a derived "
        "class instead.",
        "Error: You can't use the base toutputfile class's dumpblock procedure.  Use a derived "
        "class instead.",
        "Error: You can't use the base toutputfile class's free procedure.  Use a derived class "
        "instead.",
    };
    EXPECT_EQ(h.messages, expect);
}

TEST(Stream, ABaseOutputThatCannotEmptyItsBufferStillReturns) {
    trecordinghost h;
    thostscope scope(h);
    {
        toutputfile out;
        const std::string part(40000, 'x');
        out.write(part.data(), 40000);
        // After 25536 of these bytes the buffer's 65536 are full; write has to give up there
        // rather than wait for room the base class cannot make.
        out.write(part.data(), 40000); // fills the buffer, which the base cannot write out
        out.write(part.data(), 1);
    }
    ASSERT_GE(h.messages.size(), 2u);
    EXPECT_EQ(h.messages.front(), "Error: You can't use the base toutputfile class's updateblock "
                                  "procedure.  Use a derived class instead.");
    EXPECT_EQ(h.messages.back(), "Error: You can't use the base toutputfile class's free "
                                 "procedure.  Use a derived class instead.");
}

TEST(Stream, FilesAreFoundWhateverTheCaseOfTheirNames) {
    orxtest::tempdir dir;
    dir.write("Pics/Frame01.TGA", "lower");
    // Both the letter case and the backslash differ from the name on disk.
    tinputfilestream f(dir / "PICS\\FRAME01.tga");
    char b[5];
    EXPECT_EQ(f.read(b, 5), 5);
    EXPECT_EQ(std::string(b, 5), "lower");
}

namespace {

int openfiles() {
    // The folder iterator's own descriptor is counted too, the same in both calls, so it is the
    // difference that matters.
    return static_cast<int>(
        std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}));
}

} // namespace

TEST(Stream, AFolderIsRefusedWithoutKeepingItOpen) {
    orxtest::tempdir dir;
    std::filesystem::create_directory(dir.path / "Folder.tga");
    const int before = openfiles();
    for (int i = 0; i < 3; ++i) EXPECT_THROW(tinputfilestream(dir / "folder.TGA"), fileerror);
    EXPECT_EQ(openfiles(), before);
}

TEST(Stream, APipeWithoutWriterReadsAsEmptyInsteadOfWaiting) {
    orxtest::tempdir dir;
    const std::string fifo = dir / "pipe.tga";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening a pipe for reading normally waits for a writer, so a plain open would hang the test
    // here.
    tinputfilestream f(fifo);
    char b[4];
    EXPECT_EQ(f.read(b, 4), 0);
    EXPECT_TRUE(f.eof);
}

TEST(Stream, NamesNearTheLengthLimitCanBeWritten) {
    orxtest::tempdir dir;
    // Names are commonly limited to 255 bytes, so a temporary name that adds more than five to
    // this one could not be created.
    const std::string name(250, 'n');
    {
        toutputfilestream f(dir / name);
        f.write("ok", 2);
        f.close();
    }
    EXPECT_EQ(dir.read(name), "ok");
}
