// The orx program run as a person would run it, on scripts in a temporary folder.
#include "support/shell.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

using orxtest::quoted;
using orxtest::slurp;

namespace {

// What one run left behind. The status stays -1 when the program did not exit by itself, for
// instance when a signal ended it, so it cannot be mistaken for an exit status, which is 0 or
// more.
struct result {
    int status = -1;
    std::string out, err;
};

class Cli : public ::testing::Test {
  protected:
    // The process id and the test's name make the folder's name, so tests running at the same time
    // in separate processes do not share one. What an earlier run with the same name left is
    // removed first, since several tests compare the complete list of files in the work folder.
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("orx_cli_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir / "work");
    }
    // This runs after a failed ASSERT too, so a test has to print the output it wants seen in its
    // failure message; the files are gone afterwards.
    void TearDown() override { fs::remove_all(dir); }

    // Binary mode keeps "\r\n" and the zero bytes of pictures as given. A file of the same name is
    // replaced, which lets a table of cases reuse one script name.
    void write(const std::string& name, const std::string& text) {
        std::ofstream(dir / "work" / name, std::ios::binary) << text;
    }

    // Runs orx through the shell from inside the work folder, so scripts can be named without a
    // path. Each argument is quoted by itself and reaches orx as one word, whatever spaces or
    // signs it holds. Standard input is empty, so a command that tried to read it would meet the
    // end at once instead of waiting.
    result run(const std::vector<std::string>& args) {
        // Without a display: the commands must never need one.
        std::string cmd = "cd " + quoted((dir / "work").string()) +
                          " && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " +
                          quoted(ORX_BINARY);
        for (const auto& a : args) cmd += " " + quoted(a);
        cmd += " >" + quoted((dir / "out").string()) + " 2>" + quoted((dir / "err").string()) +
               " </dev/null";
        int raw = std::system(cmd.c_str());
        result r;
        // system() returns a wait status, not the exit status: an exit with 2 has to be unpacked
        // by WEXITSTATUS, which has a meaning only if WIFEXITED holds.
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        r.out = slurp(dir / "out");
        r.err = slurp(dir / "err");
        return r;
    }

    // A directory iterator gives names in no set order; sorting them lets a test compare the
    // result with a fixed list.
    std::vector<std::string> workfiles() {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir / "work"))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Only "work" holds what the commands read and write. The captured output lies beside it, so
    // workfiles() does not count it.
    fs::path dir;
};

} // namespace

// Status 1 goes with a script that was read but names no pictures, status 2 with one that could
// not be read or has a bad line. In both cases the message goes to standard error and standard
// output stays empty.
TEST_F(Cli, ScriptsThatBuildNothing) {
    struct row {
        std::string command, script; // script empty: no file is written
        bool makefile;
        int status;
        std::string err;
    };
    // The first script has options but no picture, so it counts as empty just like the one of no
    // bytes. In the third, pictures stand around the bad line, and the message must still give its
    // number, 2.
    const row rows[] = {
        {"build", "/OutputFormat PNG\n/OutputColor RGB\r\n", true, 1,
         "Error: Empty script file.\n"},
        {"build", "", true, 1, "Error: Empty script file.\n"},
        {"build", "A.TGA\n/JPGQuality x\nB.TGA\n", true, 2,
         "Line 2: '/JPGQuality x': 'x' is not a valid integer value\n"},
        {"build", "", false, 2,
         "Cannot open file \"" + (dir / "work" / "s.scr").string() +
             "\". No such file or directory\n"},
        {"parse", "", true, 1, "Error: Empty script file.\n"},
        {"parse", "/Resolution Preset 640, 480\n", true, 2,
         "Line 1: '/Resolution Preset 640, 480': '' is not a valid integer value\n"},
        {"parse", "", false, 2,
         "Cannot open file \"" + (dir / "work" / "s.scr").string() +
             "\". No such file or directory\n"},
    };
    for (const auto& r : rows) {
        // The rows share one script name, so a row that wants the file missing would otherwise
        // find the script of the row before it.
        fs::remove(dir / "work" / "s.scr");
        if (r.makefile) write("s.scr", r.script);
        result got = run({r.command, "s.scr"});
        EXPECT_EQ(got.status, r.status) << r.command << " " << r.script;
        EXPECT_EQ(got.err, r.err) << r.command << " " << r.script;
        EXPECT_EQ(got.out, "") << r.command << " " << r.script;
        // Nothing is written beside the script.
        EXPECT_EQ(workfiles(),
                  r.makefile ? std::vector<std::string>{"s.scr"} : std::vector<std::string>{});
    }
}

// The option may stand before or after the script's name, or be left out. Only the outer braces
// and the final newline are checked here, not what the object holds.
TEST_F(Cli, ParsePrintsOneJsonObject) {
    write("s.scr", "/NM\n/OutputFormat PNG\n");
    for (const auto& args : {std::vector<std::string>{"parse", "s.scr"},
                             std::vector<std::string>{"parse", "s.scr", "--tracks"},
                             std::vector<std::string>{"parse", "--tracks", "s.scr"}}) {
        result got = run(args);
        // This has to end the test on empty output, because front() on an empty string is
        // undefined.
        ASSERT_FALSE(got.out.empty());
        EXPECT_EQ(got.out.front(), '{');
        EXPECT_EQ(got.out.substr(got.out.size() - 2), "}\n");
    }
}

// Wrong use ends with status 64, apart from the 1 and 2 that a script's own troubles give, so a
// caller can tell a mistyped command from a failed build.
TEST_F(Cli, UsageHelpAndVersion) {
    struct row {
        std::vector<std::string> args;
        int status;
        std::vector<std::string> outhas, errhas;
    };
    // Without a display the window cannot open; an orx built without its window says so
    // instead, as a wrong use.
#if ORX_BINARY_HAS_WINDOW
    const int nowindow = 2;
    // An orx built with its window gets as far as looking for a display and ends with 2; one built
    // without it treats the same call as wrong use. Both must point to the build command instead.
    const std::string nowindowsays = "no display to open the window on";
    const std::string buildinstead = "orx build SCRIPT.SCR";
#else
    const int nowindow = 64;
    const std::string nowindowsays = "this orx was built without its window";
    const std::string buildinstead = "orx build [-j N] [--frames A-B[:STEP]] SCRIPT.SCR";
#endif
    // The texts are fragments to be found in the output, while an empty list demands that the
    // stream be empty. The ranges refused are one that runs backwards (5-2), a step of zero
    // (1-2:0), a negative start (-1-2), a missing end (3), a missing step after the colon (1-2:)
    // and an end that is no number (1-x). 99999999999 is all digits but too large for 32 bits.
    const row rows[] = {
        {{"--help"},
         0,
         {"orx [SCRIPT.SCR]", "orx build [-j N] [--frames A-B[:STEP]] SCRIPT.SCR",
          "orx frames [--size | --kind | --files | --options] SCRIPT.SCR",
          "orx parse SCRIPT.SCR [--tracks]", "docs/parse-json.md", "docs/farm.md", "Exit status",
          "64", "Ctrl-C"},
         {}},
        {{"--version"}, 0, {std::string("orx ") + ORX_VERSION + "\n"}, {}},
        {{}, nowindow, {}, {nowindowsays, buildinstead}},
        {{"missing.scr"}, nowindow, {}, {nowindowsays}},
        {{"frobnicate"}, 64, {}, {"unknown command frobnicate", "usage:"}},
        {{"build"}, 64, {}, {"usage:"}},
        {{"build", "a.scr", "b.scr"}, 64, {}, {"usage:"}},
        {{"parse", "a.scr", "--bogus"}, 64, {}, {"unknown option --bogus"}},
        {{"build", "--bogus", "a.scr"}, 64, {}, {"unknown option --bogus"}},
        {{"build", "-j", "0", "a.scr"}, 64, {}, {"-j takes a number of workers, 1 or more: 0"}},
        {{"build", "-jx", "a.scr"}, 64, {}, {"-j takes a number of workers, 1 or more: x"}},
        {{"build", "a.scr", "-j"}, 64, {}, {"-j takes a number of workers"}},
        {{"build", "-j", "99999999999", "a.scr"}, 64, {}, {"-j takes"}},
        {{"build", "--frames", "5-2", "a.scr"}, 64, {}, {"--frames takes a range A-B[:STEP]"}},
        {{"build", "--frames", "1-2:0", "a.scr"}, 64, {}, {"--frames takes a range"}},
        {{"build", "--frames=-1-2", "a.scr"}, 64, {}, {"--frames takes a range"}},
        {{"build", "--frames", "3", "a.scr"}, 64, {}, {"--frames takes a range"}},
        {{"build", "--frames", "1-2:", "a.scr"}, 64, {}, {"--frames takes a range"}},
        {{"build", "--frames", "1-x", "a.scr"}, 64, {}, {"--frames takes a range"}},
        {{"build", "-j2", "--frames"}, 64, {}, {"--frames takes a range"}},
        {{"frames"}, 64, {}, {"frames takes one script file"}},
        {{"frames", "--size", "--kind", "a.scr"}, 64, {}, {"one question at a time"}},
        {{"frames", "--bogus", "a.scr"}, 64, {}, {"unknown option --bogus"}},
    };
    for (const auto& r : rows) {
        result got = run(r.args);
        // The row that runs orx without arguments has no first one to name in a failure message.
        const std::string what = r.args.empty() ? "(none)" : r.args[0];
        EXPECT_EQ(got.status, r.status) << what;
        for (const auto& s : r.outhas) EXPECT_NE(got.out.find(s), std::string::npos) << what << s;
        for (const auto& s : r.errhas) EXPECT_NE(got.err.find(s), std::string::npos) << what << s;
        if (r.outhas.empty()) {
            EXPECT_EQ(got.out, "") << what;
        }
        if (r.errhas.empty()) {
            EXPECT_EQ(got.err, "") << what;
        }
    }
    // The row above only finds this text somewhere in the output; here it must be the whole
    // output.
    EXPECT_EQ(run({"--version"}).out, std::string("orx ") + ORX_VERSION + "\n");
}

// The script asks for A.TGA while the file on disk is a.tga, so this also relies on names being
// matched whatever their case. With RGB output the file ends in FLT, and without a file name in
// the script it is called ANIM.
TEST_F(Cli, AFlicBuildNamesItsFileWithTheExtensionOfItsPictureType) {
    // A 2 x 1 truecolour TGA: 18-byte header, then blue, green, red per pixel.
    std::string tga(18, '\0');
    // Byte 2 is the picture type, 2 for uncompressed truecolour; bytes 12 and 14 are the low bytes
    // of width and height, and byte 16 is the bits per pixel. The other header bytes may stay
    // zero.
    tga[2] = 2;
    tga[12] = 2;
    tga[14] = 1;
    tga[16] = 24;
    tga += std::string("\x10\x20\x30\x40\x50\x60", 6);
    write("a.tga", tga);
    write("s.scr", "A.TGA\nA.TGA\n/OutputFormat FLIC\n/OutputColor RGB\n");
    result got = run({"build", "s.scr"});
    EXPECT_EQ(got.status, 0) << got.err;
    const std::string line =
        "Output: " + (dir / "work" / "ANIM.FLT").string() + " (FLIC file of 2 frames)\n";
    EXPECT_NE(got.out.find(line), std::string::npos) << got.out;
    EXPECT_TRUE(fs::exists(dir / "work" / "ANIM.FLT"));
}

namespace {

// An uncompressed 24-bit TGA of w x h with its bytes counting up from seed.
std::string tgapicture(int w, int h, int seed) {
    // Only the low byte of each side is filled in, so w and h must stay below 256. The pixel bytes
    // wrap after 255. For example, 3 x 2 from seed 7 gives 18 bytes, 7 to 24, after the header.
    std::string t(18, '\0');
    t[2] = 2;
    t[12] = static_cast<char>(w);
    t[14] = static_cast<char>(h);
    t[16] = 24;
    for (int i = 0; i < w * h * 3; ++i) t += static_cast<char>(seed + i);
    return t;
}

} // namespace

// Each script lists A, B and A again: three frames from two files, of 2 x 1, 3 x 2 and 2 x 1
// pixels. The expected answers are bare text without labels, so a job script can use them as they
// come.
TEST_F(Cli, FramesAnswersWhatAJobScriptAsks) {
    write("a.tga", tgapicture(2, 1, 0));
    write("b.tga", tgapicture(3, 2, 7));
    struct row {
        std::string options;
        std::vector<std::string> args;
        int status;
        std::string out, errhas;
    };
    const std::string seq = "/OutputFormat PNG\n/OutputColor RGB\n/OutputFilePath OUT\n";
    // File names are expected with their full path, although the script gives the folder only as
    // OUT.
    const std::string out = (dir / "work" / "OUT").string() + "/";
    fs::create_directories(dir / "work" / "OUT");
    const row rows[] = {
        {seq, {"frames"}, 0, "3\n", ""},
        {seq, {"frames", "--kind"}, 0, "sequence\n", ""},
        // Each picture of an automatic-size sequence keeps its own size.
        {seq, {"frames", "--size"}, 0, "0 0\n", ""},
        {seq + "/Resolution Manual 5,4\n", {"frames", "--size"}, 0, "5 4\n", ""},
        {seq,
         {"frames", "--files"},
         0,
         out + "out00000.png\n" + out + "out00001.png\n" + out + "out00002.png\n",
         ""},
        {"/OutputFormat FLIC\n", {"frames", "--kind"}, 0, "animation\n", ""},
        // An animation is as large as its largest frame.
        {"/OutputFormat FLIC\n", {"frames", "--size"}, 0, "3 2\n", ""},
        {"/OutputFormat FLIC\n", {"frames", "--files"}, 2, "", "the output is one FLIC animation"},
        // The format a script line picks is the one saved.
        {seq + "/JPGQuality 90\n/FF\n",
         {"frames", "--options"},
         0,
         "/OutputFormat FLIC\n/OutputColor RGB\n/Resolution Auto\n/OutputFilePath OUT\n"
         "/OutputFileName \n/JPGQuality 90\n/AVIKey 15\n/AVIRate 300\n",
         ""},
    };
    for (const auto& r : rows) {
        // The pictures come first and the options after them, so the options must hold for
        // pictures named earlier in the script.
        write("s.scr", "A.TGA\nB.TGA\nA.TGA\n" + r.options);
        std::vector<std::string> args = r.args;
        // The script's name is added before the messages below use args[1]; the row with "frames"
        // alone would have no second element otherwise.
        args.push_back("s.scr");
        result got = run(args);
        EXPECT_EQ(got.status, r.status) << r.options << args[1];
        EXPECT_EQ(got.out, r.out) << r.options << args[1];
        if (r.errhas.empty())
            EXPECT_EQ(got.err, "") << r.options << args[1];
        else
            EXPECT_NE(got.err.find(r.errhas), std::string::npos) << got.err;
    }
    // An empty script must fail with status 1 and print nothing on standard output, so that a job
    // script does not take some number for its frame count.
    write("e.scr", "");
    result empty = run({"frames", "e.scr"});
    EXPECT_EQ(empty.status, 1);
    EXPECT_EQ(empty.out, "");
    EXPECT_EQ(empty.err, "Error: Empty script file.\n");
}

// Frames count from 0, so three pictures allow 0 to 2. The end of the range is checked as written:
// 1-7:2 is refused although its first frame, 1, exists.
TEST_F(Cli, ARangeOutsideTheFramesOrOfAnAnimationIsRefusedBeforeAnythingIsWritten) {
    write("a.tga", tgapicture(2, 1, 0));
    struct row {
        std::string options, range;
        std::string err;
    };
    const row rows[] = {
        {"/OutputFormat PNG\n", "0-3",
         "orx: --frames 0-3 is outside the script's 3 frames (0-2).\n"},
        {"/OutputFormat PNG\n", "3-3",
         "orx: --frames 3-3 is outside the script's 3 frames (0-2).\n"},
        {"/OutputFormat PNG\n", "1-7:2",
         "orx: --frames 1-7:2 is outside the script's 3 frames (0-2).\n"},
        {"/OutputFormat FLIC\n", "0-1",
         "orx: --frames cannot build part of an animation: FLIC output is one file of every "
         "frame. To split it, build the frames in parts as a lossless picture sequence "
         "(/OutputFormat PNG, /OutputColor RGB), then build the animation from that sequence "
         "in one last job; see docs/farm.md.\n"},
        // A script line that switches to an animation is heard too.
        {"/OutputFormat PNG\n/FF\n", "0-0", "orx: --frames cannot build part of an animation"},
    };
    for (const auto& r : rows) {
        write("s.scr", r.options + "A.TGA\nA.TGA\nA.TGA\n");
        result got = run({"build", "--frames", r.range, "s.scr"});
        EXPECT_EQ(got.status, 2) << r.range;
        // Only as much of the message as the row gives is compared, which lets the last row state
        // just the beginning of the long text about animations.
        EXPECT_EQ(got.err.substr(0, r.err.size()), r.err) << r.range;
        EXPECT_EQ(got.out, "");
        EXPECT_EQ(workfiles(), (std::vector<std::string>{"a.tga", "s.scr"})) << r.range;
    }
    // Within the frames: only the frames asked are written.
    write("s.scr", "/OutputFormat PNG\n/OutputColor RGB\nA.TGA\nA.TGA\nA.TGA\n");
    // From 1 in steps of 2 the next frame would be 3, past the end, so only frame 1 is built. Its
    // file keeps the number it has in the whole script, 00001, so parts built by separate jobs do
    // not take each other's names.
    result got = run({"build", "-j", "2", "--frames", "1-2:2", "s.scr"});
    EXPECT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(workfiles(), (std::vector<std::string>{"a.tga", "out00001.png", "s.scr"}));
}

// On a terminal the last status line tells how far the build has come and how fast.
TEST_F(Cli, ATerminalSeesTheFramesDoneAndTheRate) {
    // The test needs script(1) to give orx a terminal; run() sends the output to files, where orx
    // would see none.
    if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "no script(1)";
    write("a.tga", tgapicture(2, 1, 0));
    write("s.scr", "/OutputFormat PNG\n/OutputColor RGB\nA.TGA\nA.TGA\nA.TGA\nA.TGA\n");
    // The inner quotes are for the shell that script starts, the outer ones for the shell of
    // system(). With -e, script passes on the exit status of orx, without which the check for 0
    // below would not notice a failed build. The record that script itself keeps goes to
    // /dev/null.
    const std::string cmd = "cd " + quoted((dir / "work").string()) + " && script -qec " +
                            quoted(quoted(ORX_BINARY) + " build --frames 0-2 s.scr") +
                            " /dev/null >" + quoted((dir / "out").string()) + " 2>&1 </dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << slurp(dir / "out");
    const std::string out = slurp(dir / "out");
    // The script has four pictures but the range asks for three, so the total must count the
    // frames asked for, not those of the script.
    EXPECT_NE(out.find("[3 of 3 frames, "), std::string::npos) << out;
    EXPECT_NE(out.find(" frames/s]"), std::string::npos) << out;
}

namespace {

// The shared libraries ldd lists for a program or library: name => path.
std::vector<std::pair<std::string, std::string>> libraries(const std::string& file,
                                                           const fs::path& scratch) {
    // The listing and the error text of ldd go to the same scratch file, so a caller that gets an
    // empty list back can print the file to show why.
    const std::string cmd = "ldd " + quoted(file) + " >" + quoted(scratch.string()) + " 2>&1";
    std::vector<std::pair<std::string, std::string>> libs;
    if (std::system(cmd.c_str()) != 0) return libs;
    std::istringstream in(slurp(scratch));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string name, arrow, path;
        words >> name >> arrow >> path;
        // A line such as "libm.so.6 => /lib/libm.so.6 (0x7f00)" splits into name, arrow and path.
        // Lines without the arrow in second place, such as the one for the dynamic loader, are
        // passed over.
        if (arrow == "=>") libs.emplace_back(name, path);
    }
    return libs;
}

// rfind with position 0 can match only at the very start, so each of these is a test for a prefix:
// "libX" takes in libX11 and libXext alike.
bool windowsystem(const std::string& name) {
    return name.rfind("libQt", 0) == 0 || name.rfind("libX", 0) == 0 ||
           name.rfind("libxcb", 0) == 0 || name.rfind("libGL", 0) == 0 ||
           name.rfind("libwayland", 0) == 0;
}

} // namespace

// A render node has no display and often no Qt: the commands load no window system. Debian's
// FFmpeg libraries would bring X client libraries with them (for hardware decoding), but orx
// loads those only for a build that needs them, so none may appear here.
TEST_F(Cli, TheCommandsLoadNoWindowSystem) {
    // ldd also lists the libraries that other libraries bring in, so an indirect link to a window
    // system shows up here too. An empty list must fail first, or the loop below would pass
    // without having looked at anything.
    const auto libs = libraries(ORX_BINARY, dir / "ldd");
    ASSERT_FALSE(libs.empty()) << slurp(dir / "ldd");
    for (const auto& [name, path] : libs) {
        EXPECT_NE(name.rfind("libQt", 0), 0u) << name;
        EXPECT_FALSE(windowsystem(name)) << name << " comes from orx itself";
        // FFmpeg's own libraries are looked for as well, so linking them directly fails here even
        // on a system where they bring no X libraries along.
        EXPECT_NE(name.rfind("libav", 0), 0u) << name;
    }
#if ORX_BINARY_HAS_WINDOW
    // The window lives beside it, and does load Qt: the look above would see it.
    const fs::path window = fs::path(ORX_BINARY).parent_path() / "orx-window";
    const auto wlibs = libraries(window.string(), dir / "ldd");
    EXPECT_TRUE(std::any_of(wlibs.begin(), wlibs.end(),
                            [](const auto& l) { return l.first.rfind("libQt6Widgets", 0) == 0; }));
#endif
}

#if ORX_BINARY_HAS_WINDOW
// The window is the program beside orx: an orx whose folder lacks it says which file it
// could not start, instead of failing somewhere inside.
TEST_F(Cli, AnOrxWithoutItsWindowProgramSaysWhatIsMissing) {
    // Only orx is copied, so its new folder surely has no window program, whatever lies beside the
    // one that was built.
    const fs::path lone = dir / "bin" / "orx";
    fs::create_directories(lone.parent_path());
    fs::copy_file(ORX_BINARY, lone);
    // run() would start the built orx and clear the platform setting. Here the offscreen platform
    // is set, so that the lack of a display is not what stops orx before it tries to start the
    // window.
    const std::string cmd = "QT_QPA_PLATFORM=offscreen " + quoted(lone.string()) + " >" +
                            quoted((dir / "out").string()) + " 2>" +
                            quoted((dir / "err").string()) + " </dev/null";
    const int raw = std::system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 2) << raw;
    // The message is compared in full: the path must be the one beside the copy, not beside the
    // built program, and the system's reason must follow it.
    EXPECT_EQ(slurp(dir / "err"), "orx: cannot start the window (" +
                                      (dir / "bin" / "orx-window").string() +
                                      "): No such file or directory\n");
}
#endif
