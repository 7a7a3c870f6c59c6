// orx build --frames against the whole build: for every frame asked, the very file the whole
// build writes, byte for byte and under the same name, and no other file; and an animation
// built from lossless shards is the animation one machine builds.
#include "support/ffmpegavi.h"
#include "support/pictures.h"
#include "support/shell.h"
#include "support/spawn.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

using orxtest::slurp;

namespace {

int runorx(const std::vector<std::string>& args, const std::string& output = "") {
    std::vector<std::string> all{ORX_BINARY};
    all.insert(all.end(), args.begin(), args.end());
    return orxtest::runprogram(all, output);
}

// Every file under folder (relative name => bytes).
std::map<std::string, std::string> filesunder(const fs::path& folder) {
    std::map<std::string, std::string> files;
    if (!fs::exists(folder)) return files;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file()) files[fs::relative(e.path(), folder).string()] = slurp(e.path());
    return files;
}

// The inputs every script of the table may name, made once per test.
class Frames : public ::testing::Test {
  protected:
    void SetUp() override {
        for (int i = 0; i < 12; ++i)
            inputs.write("A" + std::to_string(i) + ".TGA", orxtest::tgafile(24, 16, 10 + i));
        inputs.write("B0.TGA", orxtest::tgafile(24, 16, 30));
        inputs.write("B1.TGA", orxtest::tgafile(24, 16, 31));
        inputs.write("S0.TGA", orxtest::tgafile(16, 10, 40));
        inputs.write("S1.TGA", orxtest::tgafile(30, 20, 41));
        // A FLIC input, written by orx itself from the noise pictures.
        inputs.write("flic/s.scr", "..\\A*.TGA\n/OutputFormat FLIC\n/OutputFileName IN\n");
        ASSERT_EQ(runorx({"build", inputs / "flic/s.scr"}), 0);
        for (const auto& e : fs::directory_iterator(inputs.path / "flic"))
            if (e.path().filename().string().rfind("IN.", 0) == 0)
                fs::rename(e.path(), inputs.path / "IN.FLC");
        ASSERT_TRUE(fs::exists(inputs.path / "IN.FLC"));
        fs::remove_all(inputs.path / "flic");
        // An AVI input of uncompressed frames, written by the ffmpeg command.
        std::string raw;
        for (int i = 0; i < 5; ++i) raw += orxtest::tgafile(20, 12, 50 + i).substr(18);
        inputs.write("in.raw", raw);
        haveavi =
            orxtest::ffmpegrawtoavi(inputs / "in.raw", "bgr24", 20, 12,
                                    {"-c:v", "rawvideo", "-pix_fmt", "bgr24"}, inputs / "IN.AVI");
        fs::remove(inputs.path / "in.raw");
    }

    // A fresh folder holding the inputs and the script.
    fs::path folder(const std::string& name, const std::string& script) {
        const fs::path f = work.path / name;
        fs::create_directories(f);
        fs::copy(inputs.path, f, fs::copy_options::recursive);
        std::ofstream(f / "s.scr", std::ios::binary) << script;
        return f;
    }

    orxtest::tempdir inputs, work;
    bool haveavi = false;
};

struct scriptcase {
    const char* what;
    std::string options; // the output options
    std::string lines;   // the script
    bool avi = false;
};

const std::string png = "/OutputFormat PNG\n/OutputColor RGB\n/OutputFilePath OUT\n"
                        "/OutputFileName F\n";
const std::string manual = "/Resolution Manual 32,24\n";

const scriptcase cases[] = {
    {"fades and ping-pong", png + manual, "A0.TGA\n/FADE 3\nA1.TGA\n/REP 2\nA2.TGA\n/P\n"},
    {"channel groups", png + manual, "/CHR\nA*.TGA\n/CHG\nB*.TGA\n/CHB\nA0.TGA\nA3.TGA\n"},
    {"averaging", png + manual, "/A3\nA*.TGA\n/L\n/A2\nB*.TGA\n/CA\n"},
    {"/K time factor", png + manual, "/K1.5\nA*.TGA\n/L\n/K0.5\nB*.TGA\n/LR\n"},
    {"/I count", png + manual, "/I9\nA*.TGA\n/L\n/I4\nB*.TGA\n/LOC 5,3,0\n"},
    {"FLIC input, moving", png + manual,
     "IN.FLC\n/L\nA0.TGA\n/LOC -10,-5,0\n/LOC 10,5,100\n/ROT 0,0\n/ROT 90,100\n"},
    {"AVI input", png + manual, "IN.AVI\n/P\n/L\nB0.TGA\n/SC 50,50,0\n/SC 150,150,100\n", true},
    // Each picture of an automatic-size sequence gives its frame's size; frames before the
    // range still set it for the frames in it.
    {"automatic size", png + "/Resolution Auto\n", "S0.TGA\nA0.TGA\n/FADE 2\nS1.TGA\n/REP 2\n"},
    // One palette from every frame, also for a part of them.
    {"colour-mapped PNG", "/OutputFormat PNG\n/OutputColor CMap\n/OutputFilePath OUT\n" + manual,
     "A*.TGA\n/L\nB*.TGA\n/CA\n"},
    {"TGA", "/OutputFormat TGA\n/OutputColor RGB\n/OutputFilePath OUT\n" + manual,
     "A*.TGA\n/FADE 2\nB0.TGA\n"},
    {"JPEG", "/OutputFormat JPG\n/OutputColor RGB\n/OutputFilePath OUT\n" + manual, "A*.TGA\n/P\n"},
};

} // namespace

TEST_F(Frames, ARangeWritesExactlyTheFilesOfTheWholeBuildForItsFrames) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.avi && !haveavi) {
            ADD_FAILURE() << "the ffmpeg command made no AVI";
            continue;
        }
        const std::string script = c.options + c.lines;
        const fs::path whole = folder(std::string("whole ") + c.what, script);
        fs::create_directories(whole / "OUT");
        ASSERT_EQ(runorx({"build", (whole / "s.scr").string()}), 0);
        const auto all = filesunder(whole / "OUT");
        ASSERT_EQ(runorx({"frames", "--files", (whole / "s.scr").string()}, (work / "files")), 0);
        std::vector<std::string> names;
        {
            std::istringstream in(slurp(work / "files"));
            for (std::string line; std::getline(in, line);)
                names.push_back(fs::relative(line, whole / "OUT").string());
        }
        const int32_t n = static_cast<int32_t>(names.size());
        ASSERT_GE(n, 4);
        ASSERT_EQ(all.size(), names.size());
        struct range {
            int32_t first, last, step;
        };
        for (const range r :
             {range{1, n - 2, 1}, range{0, n - 1, 3}, range{n - 1, n - 1, 1}, range{2, 3, 2}}) {
            const std::string text = std::to_string(r.first) + "-" + std::to_string(r.last) + ":" +
                                     std::to_string(r.step);
            SCOPED_TRACE(text);
            const fs::path part = folder(std::string("part ") + c.what + " " + text, script);
            fs::create_directories(part / "OUT");
            ASSERT_EQ(runorx({"build", "--frames", text, (part / "s.scr").string()}), 0);
            std::map<std::string, std::string> expected;
            for (int32_t i = r.first; i <= r.last; i += r.step)
                expected[names[static_cast<size_t>(i)]] = all.at(names[static_cast<size_t>(i)]);
            const auto got = filesunder(part / "OUT");
            EXPECT_EQ(got.size(), expected.size());
            for (const auto& [name, bytes] : expected) {
                auto it = got.find(name);
                ASSERT_NE(it, got.end()) << name << " was not written";
                EXPECT_TRUE(it->second == bytes) << name << " differs from the whole build's";
            }
            fs::remove_all(part);
        }
        fs::remove_all(whole);
    }
}
