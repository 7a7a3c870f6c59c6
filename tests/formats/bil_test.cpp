/*
 * Checks readbil on small rasters of big-endian 16-bit elevations, which come out as unsigned
 * samples 32768 higher. The fixture writes raster, header and statistics into a directory of its
 * own, reads them through a file stream and hands back the messages shown, while the caller checks
 * the picture and frees it. Refused contents end in a message and an empty picture, a missing
 * header file in an exception. The last test reads from memory, where the size of the raster alone
 * gives its sides.
 */
#include "formats/bil.h"
#include "image/errors.h"
#include "image/host.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <vector>

using namespace orx;

namespace {

using bytes = std::vector<uint8_t>;

class Bil : public ::testing::Test {
  protected:
    void SetUp() override {
        // Process id and test name keep the directories apart, so tests running at the same time
        // do not overwrite or remove each other's files.
        dir = std::filesystem::temp_directory_path() /
              ("orx_bil_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    void put(const std::string& name, const std::string& text) {
        // The unnamed stream is destroyed at the end of the statement, which flushes and closes
        // the file before anything reads it.
        std::ofstream(dir / name, std::ios::binary) << text;
    }
    void put(const std::string& name, const bytes& b) {
        std::ofstream(dir / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    }

    // Writes the three files of raster "r" and reads them; returns the messages shown.
    std::vector<std::string> read(const std::string& hdr, const std::string& stx,
                                  const bytes& raster, picturerec& p) {
        put("r.hdr", hdr);
        put("r.stx", stx);
        put("r.bil", raster);
        return readfile("r.bil", p);
    }

    // The name is what messages show, the path leads to the file on disk. The messages are
    // returned by value because the host that collected them ends with this call; an exception
    // from readbil passes through to the test.
    std::vector<std::string> readfile(const std::string& name, picturerec& p) {
        trecordinghost host;
        thostscope scope(host);
        std::string path = (dir / name).string();
        tinputfilestream in(path);
        readbil(p, in, name, path);
        return host.messages;
    }

    std::filesystem::path dir;
};

// Samples are stored low byte first, so the bytes 0x64 0x80 give 0x8064 = 32868. The row must hold
// at least 2 * x + 2 bytes.
int sample(const picturerec& p, int x, int y) {
    return p.rows[y][2 * x] | (p.rows[y][2 * x + 1] << 8);
}

// The fourth and fifth fields have fractions and the line is still accepted; the refused rows
// below fail on the second or third.
const std::string stx = "1 12.0 350.0 17.5 3.2\n";

} // namespace

TEST_F(Bil, ElevationsBecomeSamplesFromTheTopRow) {
    picturerec p;
    auto messages =
        read("NCOLS 3\nNROWS 2\nBYTEORDER M\n", stx,
             {0x00, 0x64, 0xFF, 0xFF, 0x80, 0x00, 0x7F, 0xFF, 0x00, 0x00, 0x12, 0x34}, p);
    EXPECT_TRUE(messages.empty());
    ASSERT_EQ(p.ptype, GRAY16);
    ASSERT_EQ(p.width, 3);
    ASSERT_EQ(p.height, 2);
    // Adding 32768 maps the signed range onto 0 to 65535: 0xFFFF is -1 and gives 32767, 0x8000 is
    // -32768 and gives 0, 0x7FFF gives 65535.
    const int expect[2][3] = {{32768 + 100, 32767, 0}, {65535, 32768, 32768 + 0x1234}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(sample(p, x, y), expect[y][x]) << x << "," << y;
    freepicture(p);
}

TEST_F(Bil, StatisticsFieldsMustBeIntegers) {
    struct row {
        std::string stx;
        std::string message; // empty: accepted
    };
    // A fraction of zero still counts as an integer, so 12.0 passes and 12.5 does not. A field
    // that is not there is reported as an empty one, and text after the first line does no harm.
    const row rows[] = {
        {"1 12.0 350.0", ""},
        {"  7   -3   20  \r\nnot read", ""},
        {"1 12.5 3", "Error in STX file: 12.5"},
        {"1 5 abc", "Error in STX file: abc"},
        {"1 12.0.0 3", "Error in STX file: 12.0.0"},
        {"1", "Error in STX file: "},
        {"", "Error in STX file: "},
    };
    for (const auto& r : rows) {
        picturerec p;
        auto messages = read("NCOLS 1\nNROWS 1\n", r.stx, {0, 1}, p);
        if (r.message.empty()) {
            EXPECT_TRUE(messages.empty()) << r.stx;
            EXPECT_EQ(p.ptype, GRAY16) << r.stx;
        } else {
            EXPECT_EQ(messages, std::vector<std::string>{r.message}) << r.stx;
            EXPECT_EQ(p.ptype, EMPTY) << r.stx;
        }
        freepicture(p);
    }
}

TEST_F(Bil, HeaderGivesColumnsAndRows) {
    struct row {
        std::string hdr;
        int32_t w, h;        // 0: refused
        std::string message; // when refused
    };
    // Keywords match in either case, and a repeated one replaces the earlier value: NCOLS 2
    // followed by NCOLS 1 gives width 1.
    const row rows[] = {
        {"ncols 2\nnrows 3\n", 2, 3, ""},
        {"\n\nLAYOUT BIL\r\n  NCols    4\r\r\nNROWS 1\r\n", 4, 1, ""},
        {"NCOLS 2\nNROWS 2\nNCOLS 1\n", 1, 2, ""},
        // The last line counts even without its line end.
        {"NCOLS 2\nNROWS 3", 2, 3, ""},
        {"NCOLS 2\n", 0, 0, "Error in HDR file: NROWS missing."},
        {"NROWS 2\n", 0, 0, "Error in HDR file: NCOLS missing."},
        // Tabs do not part a keyword from its value.
        {"NCOLS\t2\nNROWS 2\n", 0, 0, "Error in HDR file: NCOLS missing."},
        {"NCOLS 0\nNROWS 2\n", 0, 0, "Error in HDR file: NCOLS 0"},
        {"NCOLS 2\nnrows -4\n", 0, 0, "Error in HDR file: NROWS -4"},
        {"NCOLS 2.5\nNROWS 2\n", 0, 0, "Error in HDR file: NCOLS 2.5"},
        {"NCOLS\nNROWS 2\n", 0, 0, "Error in HDR file: NCOLS"},
        {"NCOLS 40000\nNROWS 2\n", 0, 0,
         "Error: r.bil is 40000 x 2 samples; pictures must be 1 to 32768 pixels on each side."},
        {"NCOLS 30000\nNROWS 30000\n", 0, 0,
         "Error: r.bil is too short for the 30000 x 30000 raster its header announces."},
    };
    for (const auto& r : rows) {
        picturerec p;
        // The largest raster accepted here, 2 x 3, needs 12 of these 24 bytes. They are too few
        // for 40000 x 2 as well, but there the limit on the sides is reported first.
        auto messages = read(r.hdr, stx, bytes(24, 0), p);
        if (r.w) {
            EXPECT_TRUE(messages.empty()) << r.hdr;
            EXPECT_EQ(p.width, r.w) << r.hdr;
            EXPECT_EQ(p.height, r.h) << r.hdr;
        } else {
            EXPECT_EQ(messages, std::vector<std::string>{r.message}) << r.hdr;
            EXPECT_EQ(p.ptype, EMPTY) << r.hdr;
        }
        freepicture(p);
    }
}

TEST_F(Bil, ShortRasterReadsMissingSamplesAsElevationZero) {
    picturerec p;
    // Four samples need 8 bytes and only 3 are there: the first sample is whole (-1), the second
    // has just its high byte, and the last two are absent.
    auto messages = read("NCOLS 2\nNROWS 2\n", stx, {0xFF, 0xFF, 0x00}, p);
    EXPECT_TRUE(messages.empty());
    ASSERT_EQ(p.ptype, GRAY16);
    EXPECT_EQ(sample(p, 0, 0), 32767);
    EXPECT_EQ(sample(p, 1, 0), 32768);
    EXPECT_EQ(sample(p, 0, 1), 32768);
    EXPECT_EQ(sample(p, 1, 1), 32768);
    freepicture(p);
}

TEST_F(Bil, SideFilesAreFoundWhateverTheirCase) {
    put("Dem.BIL", bytes{0x00, 0x01});
    put("DEM.HDR", std::string("NCOLS 1\nNROWS 1\n"));
    put("dem.Stx", stx);
    picturerec p;
    EXPECT_TRUE(readfile("Dem.BIL", p).empty());
    EXPECT_EQ(sample(p, 0, 0), 32769);
    freepicture(p);
}

TEST_F(Bil, MissingSideFileIsAFileError) {
    put("lone.bil", bytes{0, 0});
    put("lone.stx", stx);
    picturerec p;
    EXPECT_THROW(readfile("lone.bil", p), fileerror);
    EXPECT_EQ(p.ptype, EMPTY);
}

TEST(BilWithoutSideFiles, ASquareRasterIsTakenAsItIs) {
    struct row {
        bytes raster;
        int32_t side; // 0: refused
    };
    // The side is the square root of the sample count: 8 bytes are 4 samples and give 2 x 2, while
    // 6 bytes are 3 samples and fit no square.
    const row rows[] = {
        {{0x00, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x04}, 2},
        {{0x00, 0x05}, 1},
        {{0x00, 0x01, 0x00, 0x02, 0x00, 0x03}, 0},
        {{}, 0},
    };
    for (const auto& r : rows) {
        trecordinghost host;
        thostscope scope(host);
        tinputmemory in(r.raster.data(), r.raster.size());
        picturerec p;
        readbil(p, in, "tile.hgt", "");
        if (r.side) {
            ASSERT_EQ(p.width, r.side);
            EXPECT_EQ(p.height, r.side);
            EXPECT_EQ(sample(p, r.side - 1, r.side - 1), 32768 + r.raster.back());
            EXPECT_TRUE(host.messages.empty());
        } else {
            EXPECT_EQ(p.ptype, EMPTY);
            EXPECT_EQ(host.messages, std::vector<std::string>{
                                         "Error: tile.hgt has no header file giving its columns "
                                         "and rows."});
        }
        freepicture(p);
    }
}
