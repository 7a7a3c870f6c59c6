// orx starts without FFmpeg: the program does not link it, a still-picture build never loads
// it, and an AVI build loads liborx-ffmpeg.so from beside the program or from the folder an
// install puts it in. Without it, the build says which file it could not load and why.
#include "support/ffmpegavi.h"
#include "support/shell.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

using orxtest::quoted;
using orxtest::slurp;

namespace {

// An uncompressed 24-bit TGA of a gradient.
std::string tga(int w, int h) {
    std::string t(18, '\0');
    t[2] = 2;
    t[12] = static_cast<char>(w);
    t[14] = static_cast<char>(h);
    t[16] = 24;
    for (int i = 0; i < w * h * 3; ++i) t += static_cast<char>((i * 7) & 0xFF);
    return t;
}

const std::string pngscript = "/OutputFormat PNG\n/OutputColor RGB\n/OutputFilePath OUT\n"
                              "/OutputFileName F\n/Resolution Manual 16,8\nA.TGA\n";
const std::string aviscript = "/OutputFormat AVI\n/OutputColor RGB\n/AVIFccHandler \"DIB \"\n"
                              "/OutputFileName V\n/Resolution Manual 16,8\nA.TGA\n/REP 3\n";

struct runresult {
    int status = -1; // the exit status, -1 when the program did not end by itself
    std::string out, err;
};

class FFmpegLoad : public ::testing::Test {
  protected:
    void SetUp() override {
        dir.write("work/A.TGA", tga(16, 8));
        dir.write("work/png.scr", pngscript);
        dir.write("work/avi.scr", aviscript);
        fs::create_directories(dir.path / "work" / "OUT");
    }

    // Runs the program in the work folder with the environment settings given.
    runresult run(const std::string& program, const std::string& args,
                  const std::string& env = "") {
        const std::string cmd = "cd " + quoted((dir.path / "work").string()) + " && " + env + " " +
                                quoted(program) + " " + args + " >" +
                                quoted((dir.path / "out").string()) + " 2>" +
                                quoted((dir.path / "err").string()) + " </dev/null";
        const int raw = std::system(cmd.c_str());
        runresult r;
        if (WIFEXITED(raw)) r.status = WEXITSTATUS(raw);
        r.out = slurp(dir.path / "out");
        r.err = slurp(dir.path / "err");
        return r;
    }

    // The AVI the script wrote: 4 frames of 16 x 8, each the picture.
    void expectavi() {
        orxtest::ffmpegavi avi;
        orxtest::ffmpegdecodeavi((dir.path / "work" / "V.avi").string(), avi);
        ASSERT_TRUE(avi.opened);
        EXPECT_EQ(avi.width, 16);
        EXPECT_EQ(avi.height, 8);
        ASSERT_EQ(avi.pictures.size(), 4u);
        const std::string pixels = tga(16, 8).substr(18);
        for (const auto& p : avi.pictures)
            for (int y = 0; y < 8; ++y) {
                // TGA rows are stored bottom first.
                const std::string row = pixels.substr(static_cast<size_t>(7 - y) * 48, 48);
                ASSERT_EQ(std::string(reinterpret_cast<const char*>(p.rows[y]), 48), row) << y;
            }
    }

    orxtest::tempdir dir;
};

// The shared libraries a file names as needed (DT_NEEDED).
std::vector<std::string> needed(const std::string& file, const fs::path& scratch) {
    const std::string cmd = "readelf -d " + quoted(file) + " >" + quoted(scratch.string());
    std::vector<std::string> names;
    if (std::system(cmd.c_str()) != 0) return names;
    std::istringstream in(slurp(scratch));
    for (std::string line; std::getline(in, line);) {
        const auto open = line.find("(NEEDED)");
        const auto from = line.find('[', open);
        const auto to = line.find(']', from);
        if (open != std::string::npos && from != std::string::npos && to != std::string::npos)
            names.push_back(line.substr(from + 1, to - from - 1));
    }
    return names;
}

bool ffmpegname(const std::string& name) {
    return name.rfind("libav", 0) == 0 || name.rfind("libsw", 0) == 0 ||
           name.find("orx-ffmpeg") != std::string::npos;
}

// What the dynamic loader says it loaded, from LD_DEBUG=files: "file=NAME [0];  needed by"
// or "dynamically loaded by".
std::vector<std::string> loadedfiles(const std::string& trace) {
    std::vector<std::string> files;
    std::istringstream in(trace);
    for (std::string line; std::getline(in, line);) {
        const auto at = line.find("file=");
        if (at == std::string::npos) continue;
        const auto end = line.find_first_of(" \t", at);
        files.push_back(line.substr(at + 5, end == std::string::npos ? end : end - at - 5));
    }
    return files;
}

bool anyffmpeg(const std::vector<std::string>& files) {
    for (const auto& f : files)
        if (ffmpegname(fs::path(f).filename().string())) return true;
    return false;
}

} // namespace

TEST_F(FFmpegLoad, TheProgramNeedsNoFFmpegLibraryAndItsLibraryDoes) {
    const auto own = needed(ORX_BINARY, dir.path / "elf");
    ASSERT_FALSE(own.empty());
    for (const auto& n : own) EXPECT_FALSE(ffmpegname(n)) << n;
    const auto lib = needed(ORX_FFMPEG_LIBRARY_FILE, dir.path / "elf");
    EXPECT_TRUE(std::any_of(lib.begin(), lib.end(),
                            [](const std::string& n) { return n.rfind("libavcodec", 0) == 0; }));
}

// The loader's own trace sees libraries opened later too: the AVI build shows it can.
TEST_F(FFmpegLoad, AStillPictureBuildLoadsNoFFmpegAndAnAviBuildLoadsIt) {
    const runresult png = run(ORX_BINARY, "build png.scr", "LD_DEBUG=files");
    ASSERT_EQ(png.status, 0) << png.err;
    EXPECT_TRUE(fs::exists(dir.path / "work" / "OUT" / "F0000000.png"));
    const auto pngfiles = loadedfiles(png.err);
    ASSERT_FALSE(pngfiles.empty()) << png.err;
    EXPECT_FALSE(anyffmpeg(pngfiles)) << png.err;

    const runresult avi = run(ORX_BINARY, "build avi.scr", "LD_DEBUG=files");
    ASSERT_EQ(avi.status, 0) << avi.err;
    const auto avifiles = loadedfiles(avi.err);
    EXPECT_TRUE(std::any_of(avifiles.begin(), avifiles.end(), [](const std::string& f) {
        return f == ORX_FFMPEG_LIBRARY_FILE;
    })) << avi.err;
    EXPECT_TRUE(anyffmpeg(avifiles));
    expectavi();
}

TEST_F(FFmpegLoad, AnInstalledOrxFindsItsLibraryInTheInstallFolder) {
    const fs::path prefix = dir.path / "prefix";
    const std::string cmd = quoted(ORX_CMAKE_COMMAND) + " --install " + quoted(ORX_BUILD_DIR) +
                            " --prefix " + quoted(prefix.string()) + " >" +
                            quoted((dir.path / "install").string()) + " 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << slurp(dir.path / "install");
    const fs::path lib =
        prefix / ORX_INSTALL_LIBDIR / "orx" / fs::path(ORX_FFMPEG_LIBRARY_FILE).filename();
    ASSERT_TRUE(fs::exists(lib));
    ASSERT_FALSE(fs::exists(prefix / "bin" / lib.filename()));
    const runresult r = run((prefix / "bin" / "orx").string(), "build avi.scr");
    ASSERT_EQ(r.status, 0) << r.err;
    expectavi();
}

// A render node with orx alone: still pictures build, and whatever needs FFmpeg ends the
// command with the file it could not load and the loader's reason, never a crash. A file
// that is there but does not load is the one named.
TEST_F(FFmpegLoad, WithoutItsLibraryABuildSaysWhichFileItCouldNotLoad) {
    const fs::path bin = dir.path / "lone" / "bin";
    fs::create_directories(bin);
    fs::copy_file(ORX_BINARY, bin / "orx");
    const std::string orx = (bin / "orx").string();
    const std::string libname = fs::path(ORX_FFMPEG_LIBRARY_FILE).filename().string();

    const runresult png = run(orx, "build png.scr");
    EXPECT_EQ(png.status, 0) << png.err;
    EXPECT_TRUE(fs::exists(dir.path / "work" / "OUT" / "F0000000.png"));

    dir.write("work/in.scr", "/OutputFormat PNG\n/OutputFilePath OUT\nV.AVI\n");
    dir.write("work/V.AVI", "RIFF");
    struct command {
        const char* what;
        std::string args;
    };
    for (const command& c :
         {command{"AVI output", "build avi.scr"}, command{"AVI input, build", "build in.scr"},
          command{"AVI input, parse", "parse in.scr"}}) {
        SCOPED_TRACE(c.what);
        const runresult r = run(orx, c.args);
        EXPECT_EQ(r.status, 2) << r.out << r.err;
        const std::string all = r.out + r.err;
        EXPECT_NE(all.find("Cannot load file \""), std::string::npos) << all;
        EXPECT_NE(all.find(libname + "\""), std::string::npos) << all;
        EXPECT_NE(all.find("cannot open shared object file"), std::string::npos) << all;
    }
    EXPECT_FALSE(fs::exists(dir.path / "work" / "V.avi"));

    std::ofstream(bin / libname) << "not a library";
    const runresult broken = run(orx, "build avi.scr");
    EXPECT_EQ(broken.status, 2);
    const std::string all = broken.out + broken.err;
    EXPECT_NE(all.find("Cannot load file \"" + (bin / libname).string() + "\""), std::string::npos)
        << all;
}
