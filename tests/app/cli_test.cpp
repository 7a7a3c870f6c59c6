// The orx program run as a person would run it, on scripts in a temporary folder.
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

namespace {

std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct result {
    int status = -1;
    std::string out, err;
};

class Cli : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("orx_cli_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir / "work");
    }
    void TearDown() override { fs::remove_all(dir); }

    void write(const std::string& name, const std::string& text) {
        std::ofstream(dir / "work" / name, std::ios::binary) << text;
    }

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
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        r.out = slurp(dir / "out");
        r.err = slurp(dir / "err");
        return r;
    }

    std::vector<std::string> workfiles() {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir / "work"))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir;
};

} // namespace

TEST_F(Cli, ScriptsThatBuildNothing) {
    struct row {
        std::string command, script; // script empty: no file is written
        bool makefile;
        int status;
        std::string err;
    };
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

TEST_F(Cli, ParsePrintsOneJsonObject) {
    write("s.scr", "/NM\n/OutputFormat PNG\n");
    for (const auto& args : {std::vector<std::string>{"parse", "s.scr"},
                             std::vector<std::string>{"parse", "s.scr", "--tracks"},
                             std::vector<std::string>{"parse", "--tracks", "s.scr"}}) {
        result got = run(args);
        ASSERT_FALSE(got.out.empty());
        EXPECT_EQ(got.out.front(), '{');
        EXPECT_EQ(got.out.substr(got.out.size() - 2), "}\n");
    }
}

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
    const std::string nowindowsays = "no display to open the window on";
#else
    const int nowindow = 64;
    const std::string nowindowsays = "this orx was built without its window";
#endif
    const row rows[] = {
        {{"--help"},
         0,
         {"orx [SCRIPT.SCR]", "orx build SCRIPT.SCR", "orx parse SCRIPT.SCR [--tracks]",
          "docs/parse-json.md", "Exit status", "64", "Ctrl-C"},
         {}},
        {{"--version"}, 0, {std::string("orx ") + ORX_VERSION + "\n"}, {}},
        {{}, nowindow, {}, {nowindowsays, "orx build SCRIPT.SCR"}},
        {{"missing.scr"}, nowindow, {}, {nowindowsays}},
        {{"frobnicate"}, 64, {}, {"unknown command frobnicate", "usage:"}},
        {{"build"}, 64, {}, {"usage:"}},
        {{"build", "a.scr", "b.scr"}, 64, {}, {"usage:"}},
        {{"parse", "a.scr", "--bogus"}, 64, {}, {"unknown option --bogus"}},
    };
    for (const auto& r : rows) {
        result got = run(r.args);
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
    EXPECT_EQ(run({"--version"}).out, std::string("orx ") + ORX_VERSION + "\n");
}

TEST_F(Cli, AFlicBuildNamesItsFileWithTheExtensionOfItsPictureType) {
    // A 2 x 1 truecolour TGA: 18-byte header, then blue, green, red per pixel.
    std::string tga(18, '\0');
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
