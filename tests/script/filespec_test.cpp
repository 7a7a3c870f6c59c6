/*
 * Checks how a picture line of a script becomes a chain of file nodes, and how the kind and frame
 * count of a file are found. The fixture fills a temporary folder, makes it the base folder and
 * creates a layer, whose channel group receives the nodes. Tests pass lines to expandfilespec,
 * then compare the group as text from nodes() and the messages the recording host collected. Small
 * byte builders make headers with just the fields the frame counting needs. Since expansion
 * appends to the current group, a test that wants an empty one must clear the layers and create a
 * layer again.
 */
#include "image/errors.h"
#include "image/host.h"
#include "image/names.h"
#include "script/filespec.h"
#include "script/layerops.h"

#include "support/tempdir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace orx;
namespace fs = std::filesystem;

namespace {

// Low byte first: 258 gives 2, 1, 0, 0.
std::vector<uint8_t> le32(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

// size bytes of zeros with the given bytes laid in at their offsets.
std::vector<uint8_t> header(size_t size,
                            std::initializer_list<std::pair<size_t, std::vector<uint8_t>>> at) {
    // The size is the exact length of the file; bytes that would reach beyond it are dropped
    // instead of making it longer, because the frame counts under test depend on that length.
    std::vector<uint8_t> b(size, 0);
    for (const auto& [offset, bytes] : at)
        for (size_t i = 0; i < bytes.size() && offset + i < size; ++i) b[offset + i] = bytes[i];
    return b;
}

// A 1 x 1 FLC whose header announces frames and that holds held empty frames (by default
// those and the ring frame).
std::vector<uint8_t> flic(uint16_t frames, int held = -1) {
    // The 128-byte header carries the type at 4, the frame count at 6, then width, height and
    // depth from 8. An empty frame is a 16-byte chunk giving its own length and type, so flic(3)
    // is 128 + 4 * 16 = 192 bytes.
    std::vector<uint8_t> b =
        header(128, {{4, {0x12, 0xAF}},
                     {6, {static_cast<uint8_t>(frames), static_cast<uint8_t>(frames >> 8)}},
                     {8, {1, 0, 1, 0, 8, 0}}});
    for (int i = 0; i < (held < 0 ? frames + 1 : held); ++i) {
        const std::vector<uint8_t> f = header(16, {{0, le32(16)}, {4, {0xFA, 0xF1}}});
        b.insert(b.end(), f.begin(), f.end());
    }
    return b;
}

// The word layout of the raw format: two low bytes high first.
std::vector<uint8_t> rawword(uint32_t v) {
    // 258 gives 1, 2, 0, 0; a reader taking it as plain low-first would see 513.
    return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

// The scope is held by pointer so that it can start in SetUp, once the files exist, and end in
// TearDown while the host it refers to is still alive.
class FileSpec : public ::testing::Test {
  protected:
    orxtest::tempdir tmp;
    fs::path dir;
    trecordinghost h;
    std::unique_ptr<thostscope> scope;
    buildstate bs;

    void SetUp() override {
        dir = tmp.path;
        // One byte is enough where only the name counts. The mixed case tests matching and
        // sorting, and notes.doc must be passed over by wildcards.
        for (const char* n : {"b.tga", "A.TGA", "C.Tga", "notes.doc", "pic.lbm", "readme"})
            put(n, {1});
        put("anim.fli", flic(3));
        // Frames of 2 * 3 = 6 bytes follow the first 1024, so this file holds four.
        put("Clip.van", header(1024 + 4 * 6, {{24, le32(2)}, {28, le32(3)}}));
        fs::create_directories(dir / "Sub");
        put("Sub/d.png", {1});
        fs::create_directories(dir / "Twins");
        // Each pair differs only in case, so these tests need a file system that keeps such names
        // apart.
        for (const char* n : {"TWIN.PNG", "Twin.png", "TWIN2.PNG", "twin2.png"})
            put(std::string("Twins/") + n, {1});
        fs::create_directories(dir / "FOLDER.TGA");
        setbasefolder(dir.string());
        scope = std::make_unique<thostscope>(h);
        // Nodes are added to the current channel group, so a layer has to exist before a line is
        // expanded.
        createlayer(bs);
    }
    void TearDown() override {
        scope.reset();
        setbasefolder("");
    }
    // Binary mode keeps the bytes as given, and the temporary stream closes at the end of the
    // statement, so the file is complete on return. A subfolder in the name must already exist.
    void put(const std::string& name, const std::vector<uint8_t>& bytes) {
        std::ofstream(dir / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }
    // The group's nodes as "dir|name:frame/kind".
    std::vector<std::string> nodes() {
        std::vector<std::string> v;
        // Follows the links from the head, so the text shows the order of the nodes as well as
        // their content.
        for (const filenode* n = currentchannelgroup(bs).files.get(); n; n = n->next.get())
            v.push_back(n->dir + "|" + n->name + ":" + std::to_string(n->frame) + "/" +
                        std::to_string(n->kind));
        return v;
    }
};

} // namespace

TEST_F(FileSpec, LinesExpandIntoSortedNodes) {
    const std::string nomatch = "Error: No Input File[s] Matching ";
    struct row {
        std::string line;
        uint8_t ascending;
        std::vector<std::string> expect;
        std::vector<std::string> messages;
    };
    // Selectors count from 1 and nodes from 0, so :2,3 gives frames 1 and 2. They are not held to
    // the file's length: :7 on a file of three frames gives 6. A backward range gives nothing,
    // silently. In a range, a bad number is reported but its leading digits still count: 2X is 2,
    // and X is 0, which becomes frame -1. A name without an extension is looked up, and reported,
    // with .TGA added.
    const row rows[] = {
        // Names compare byte by byte, so upper case sorts before lower case.
        {"*.TGA", 1, {"|A.TGA:0/0", "|C.Tga:0/0", "|b.tga:0/0"}, {}},
        {"*.TGA", 0, {"|b.tga:0/0", "|C.Tga:0/0", "|A.TGA:0/0"}, {}},
        {"A", 1, {"|A.TGA:0/0"}, {}},
        {"B*", 1, {"|b.tga:0/0"}, {}},
        // Unaccepted extensions are skipped; an accepted one without a code reads as TGA.
        {"*.*",
         1,
         {"|A.TGA:0/0", "|C.Tga:0/0", "|Clip.van:0/9", "|Clip.van:1/9", "|Clip.van:2/9",
          "|Clip.van:3/9", "|anim.fli:0/6", "|anim.fli:1/6", "|anim.fli:2/6", "|b.tga:0/0",
          "|pic.lbm:0/0"},
         {}},
        {"ANIM.FLI", 1, {"|anim.fli:0/6", "|anim.fli:1/6", "|anim.fli:2/6"}, {}},
        {"ANIM.FLI:2,3", 1, {"|anim.fli:1/6", "|anim.fli:2/6"}, {}},
        {"ANIM.FLI:7", 1, {"|anim.fli:6/6"}, {}},
        {"ANIM.FLI:5,3", 1, {}, {}},
        {"ANIM.FLI:", 1, {}, {nomatch + "\"ANIM.FLI:\" found."}},
        {"ANIM.FLI:2X,3",
         1,
         {"|anim.fli:1/6", "|anim.fli:2/6"},
         {"Error: Illegal filename: \"ANIM.FLI:2X,3\"."}},
        {"ANIM.FLI:X,Y",
         1,
         {"|anim.fli:-1/6"},
         {"Error: Illegal filename: \"ANIM.FLI:X,Y\".",
          "Error: Illegal filename: \"ANIM.FLI:X,Y\"."}},
        {"SUB\\*.PNG", 1, {"SUB\\|d.png:0/1"}, {}},
        {"SUB/D.PNG", 1, {"SUB/|d.png:0/1"}, {}},
        {"SUB\\*", 1, {}, {nomatch + "\"SUB\\*.TGA\" found."}},
        {"NOSUCH\\*.TGA", 1, {}, {nomatch + "\"NOSUCH\\*.TGA\" found."}},
        {"", 1, {}, {nomatch + "\".TGA\" found."}},
        // A folder is no picture, whatever its name.
        {"FOLDER.TGA", 1, {}, {nomatch + "\"FOLDER.TGA\" found."}},
        {"README", 1, {}, {nomatch + "\"README.TGA\" found."}},
        // A name without wildcards is one file: the exact spelling wins over other cases.
        {"TWINS\\TWIN.PNG", 1, {"TWINS\\|TWIN.PNG:0/1"}, {}},
        {"TWINS\\Twin.png", 1, {"TWINS\\|Twin.png:0/1"}, {}},
        {"TWINS\\TWIN2.PNG", 1, {"TWINS\\|TWIN2.PNG:0/1"}, {}},
        {"TWINS\\Twin2.png", 1, {"TWINS\\|TWIN2.PNG:0/1"}, {}},
        {"TWINS\\TWIN?.PNG", 1, {"TWINS\\|TWIN2.PNG:0/1", "TWINS\\|twin2.png:0/1"}, {}},
    };
    for (const auto& r : rows) {
        // Expansion appends, so without a fresh layer the nodes of earlier rows would show up in
        // this one.
        bs.clearlayers();
        createlayer(bs);
        h.messages.clear();
        bs.sortascending = r.ascending;
        expandfilespec(bs, r.line);
        EXPECT_EQ(nodes(), r.expect) << r.line;
        EXPECT_EQ(h.messages, r.messages) << r.line;
        // The count is stored apart from the chain and has to agree with it.
        EXPECT_EQ(currentchannelgroup(bs).count, static_cast<int32_t>(r.expect.size()));
        EXPECT_FALSE(currentchannelgroup(bs).sublist);
    }
    // The flag is not reset between rows, so one check here covers them all: none of these
    // messages stops the program.
    EXPECT_FALSE(h.terminaterequested);
}

TEST_F(FileSpec, AnAbsoluteNameStartsWithABackslash) {
    std::string abs = dir.string();
    for (char& c : abs)
        if (c == '/') c = '\\';
    // Upper case throughout makes the lookup ignore case in every folder of the path. The node
    // keeps the folder as the line spelt it but takes the file name as the disk spells it.
    const std::string line = uppercase(abs) + "\\C.TGA";
    expandfilespec(bs, line);
    EXPECT_EQ(nodes(), std::vector<std::string>{uppercase(abs) + "\\|C.Tga:0/0"});
}

TEST_F(FileSpec, EachLineAddsItsOwnSortedBlock) {
    expandfilespec(bs, "C.TGA");
    expandfilespec(bs, "*.TGA");
    // Changed between lines to show that the blocks already in the group are not sorted again.
    // C.Tga, matched by two lines, stays in twice.
    bs.sortascending = 0;
    expandfilespec(bs, "A*.TGA");
    EXPECT_EQ(nodes(), (std::vector<std::string>{"|C.Tga:0/0", "|A.TGA:0/0", "|C.Tga:0/0",
                                                 "|b.tga:0/0", "|A.TGA:0/0"}));
}

TEST_F(FileSpec, ANumberThatIsNoNumberIsFatal) {
    // Unlike the range X,Y, which is reported and still yields a node, a single bad number asks
    // for termination and adds nothing.
    expandfilespec(bs, "ANIM.FLI:X");
    EXPECT_EQ(h.messages, std::vector<std::string>{"Error: Illegal filename: \"ANIM.FLI:X\"."});
    EXPECT_TRUE(h.terminaterequested);
    EXPECT_TRUE(nodes().empty());
}

TEST_F(FileSpec, HeadersGiveFrameCountsTheFileSizeCanHold) {
    struct row {
        std::string name;
        std::vector<uint8_t> bytes;
        int64_t frames;
    };
    // The count is the room after the header divided by the frame size, and at least 1. For a.van
    // that is 29 / 6 = 4; for a.raw 36 / (2 * 2 * 3) = 3; c.raw, of depth 8, starts its frames at
    // 802 instead of 34. Sizes that are zero, cut off or too large give 1. In f.van both sides
    // read as -1 when signed, and their product 1 would wrongly give 976 frames.
    const row rows[] = {
        {"a.fli", flic(10), 10},
        {"b.fli", flic(0), 1},
        // A header that promises more frames than follow it gets the frames there are.
        {"c.fli", flic(65535, 3), 3},
        {"a.van", header(1024 + 6 * 4 + 5, {{24, le32(2)}, {28, le32(3)}}), 4},
        {"b.van", header(1024 + 6 * 4, {{24, le32(0)}, {28, le32(3)}}), 1},
        {"c.van", header(700, {{24, le32(2)}, {28, le32(3)}}), 1}, // smaller than 1024
        {"d.van", header(100, {{24, le32(2)}, {28, le32(3)}}), 1}, // smaller than its header
        {"e.van", header(2000, {{24, le32(0x7FFFFFFF)}, {28, le32(0x7FFFFFFF)}}), 1},
        {"f.van", header(2000, {{24, le32(0xFFFFFFFF)}, {28, le32(0xFFFFFFFF)}}), 1},
        {"g.van", header(1024 + 1000, {{24, le32(1)}, {28, le32(1)}}), 1000},
        // Depth 0 is 24: frames of 3 bytes a pixel after the header.
        {"a.raw", header(34 + 36, {{8, rawword(2)}, {12, rawword(2)}}), 3},
        {"b.raw",
         header(34 + 3 * 258 * 3 * 2, {{8, rawword(258)}, {12, rawword(3)}, {16, rawword(24)}}), 2},
        {"c.raw", header(802 + 4 * 5, {{8, rawword(2)}, {12, rawword(2)}, {16, rawword(8)}}), 5},
        {"d.raw", header(500, {{8, rawword(2)}, {12, rawword(2)}, {16, rawword(8)}}), 1},
        {"e.raw", header(20, {{8, rawword(2)}}), 1},
        {"f.raw", header(100, {{8, rawword(0)}, {12, rawword(2)}}), 1},
        {"a.ani", header(26 + 100, {{8, {5, 0}}}), 5},
        {"b.ani", header(30, {{8, {0xF4, 0x01}}}), 4}, // 500 claimed, room for 4
        {"c.ani", header(26, {{8, {0, 0}}}), 1},
        {"d.ani", header(12, {{8, {5, 0}}}), 1},
        {"a.tga", {}, 1},
    };
    for (const auto& r : rows) {
        put(r.name, r.bytes);
        EXPECT_EQ(framesinfile(r.name, kindofname(r.name)), r.frames) << r.name;
    }
    // A missing file is an error, unlike an empty or damaged one, which counts as a single frame.
    EXPECT_THROW(framesinfile("missing.van", kindvan), fileerror);
    // A pipe is never opened: its first read would wait for a writer that never comes.
    ASSERT_EQ(::mkfifo((dir / "pipe.fli").c_str(), 0600), 0);
    EXPECT_EQ(framesinfile("PIPE.FLI", kindflic), 1);
}

TEST_F(FileSpec, KindsAndAcceptedExtensions) {
    struct row {
        const char* name;
        int kind;
        bool accepted;
    };
    // Both functions go by the name alone; these files need not exist. Kind 0 is also the answer
    // for unknown extensions, so it cannot tell whether a file is accepted: a.lbm and a.gif share
    // it, yet only the first is taken.
    const row rows[] = {
        {"a.tga", 0, true},  {"a.png", 1, true},  {"a.jpg", 2, true},  {"a.pcx", 3, true},
        {"a.dib", 4, true},  {"a.bmp", 5, true},  {"a.fli", 6, true},  {"a.flx", 6, true},
        {"a.avi", 7, true},  {"a.raw", 8, true},  {"a.van", 9, true},  {"a.30s", 10, true},
        {"a.dem", 11, true}, {"a.bil", 12, true}, {"a.tif", 16, true}, {"a.ppm", 17, true},
        {"a.rle", 18, true}, {"a.img", 19, true}, {"a.ani", 20, true}, {"a.txt", 21, true},
        {"a.sig", 21, true}, {"a.xry", 22, true}, {"a.lbm", 0, true},  {"a.iff", 0, true},
        {"a.ilb", 0, true},  {"a.gif", 0, false}, {"a", 0, false},     {"a.jpeg", 0, false},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(kindofname(r.name), r.kind) << r.name;
        EXPECT_EQ(acceptedextension(r.name), r.accepted) << r.name;
    }
}

TEST_F(FileSpec, AHugeSelectorStopsAtTheGroupLimit) {
    // Two billion nodes are asked for; the group fills to its limit, keeps what it has and reports
    // once, not for each node left out.
    expandfilespec(bs, "ANIM.FLI:1,2000000000");
    EXPECT_EQ(currentchannelgroup(bs).count, maxgroupentries);
    EXPECT_EQ(h.messages, std::vector<std::string>{
                              "Error: No more than 1000000 pictures per channel group allowed."});
    h.messages.clear();
    // A full group turns away even a single file, again with one message.
    expandfilespec(bs, "A.TGA");
    EXPECT_EQ(currentchannelgroup(bs).count, maxgroupentries);
    EXPECT_EQ(h.messages.size(), 1u);
}
