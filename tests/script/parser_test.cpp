/*
 * Runs short scripts through the parser and checks the build state and the messages that result. A
 * fixture fills a temporary folder with small files, makes it the base folder and installs a
 * recording host, and its run() puts the lines in the editor and parses them. The larger tests are
 * tables of scripts with expected outcomes, each row parsed into a new build state. Others parse
 * twice into one state, to see which settings a new parse resets and which it keeps.
 */
#include "image/host.h"
#include "image/names.h"
#include "script/parser.h"

#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

using namespace orx;
namespace fs = std::filesystem;

namespace {

class Parser : public ::testing::Test {
  protected:
    orxtest::tempdir tmp;
    fs::path dir;
    // Declared before scope, which is built on it: members are destroyed in reverse order, so the
    // host outlives the scope even if TearDown does not run.
    trecordinghost h;
    std::unique_ptr<thostscope> scope;

    // Every file holds the single byte x, so the tests rest on file names and counts and never on
    // picture data.
    void SetUp() override {
        dir = tmp.path;
        // Ten pictures a0.tga ... a9.tga and 25 more b00.tga ... b24.tga.
        for (int i = 0; i < 10; ++i) std::ofstream(dir / ("a" + std::to_string(i) + ".tga")) << 'x';
        // The zero padding makes name order equal number order, and lets B0* pick out exactly ten
        // of the 25 files, b00 to b09.
        for (int i = 0; i < 25; ++i)
            std::ofstream(dir / ((i < 10 ? "b0" : "b") + std::to_string(i) + ".tga")) << 'x';
        // The scripts give bare names such as A0, so the folder has to be set before any parse
        // looks for files.
        setbasefolder(dir.string());
        scope = std::make_unique<thostscope>(h);
    }
    // Undoes SetUp in reverse order, so that neither the host nor the folder, which is about to go
    // with tmp, is left in place for the next test.
    void TearDown() override {
        scope.reset();
        setbasefolder("");
    }
    // Clears what the host recorded, so each call sees the messages and the terminate request of
    // its own parse only. It does not reset bs: a caller that passes the same state twice is
    // testing what the second parse does with the leftovers of the first.
    void run(buildstate& bs, const std::vector<std::string>& lines) {
        h.messages.clear();
        h.terminaterequested = false;
        bs.editor.lines = lines;
        parse(bs);
    }
};

// Lists a group's entries in order for comparison with a plain vector. A repeat entry shows as R,
// so it cannot be mistaken for a file entry of the same name.
std::vector<std::string> names(const channelrectype& g) {
    std::vector<std::string> v;
    for (const auto& e : g.entries) v.push_back(e.kind == kindrepeat ? "R" : e.name);
    return v;
}

using check = std::function<void(buildstate&)>;

} // namespace

// Each row gives switches and a check on the resulting state. The rows run against the ten a
// files, so frame counts are to be read against 10: /A gives 5, /AA gives 1 and /A3 gives 3.
TEST_F(Parser, SwitchesSetTheirValues) {
    struct row {
        std::vector<std::string> lines;
        check expect;
    };
    // Takes the position first, although the switch gives it last: /LOC1;2;3 means first 1, second
    // 2, position 3. The size check comes before keys[0] is touched, and also shows that a second
    // /LOC replaces the key at position 0 instead of adding one. A failed ASSERT leaves only this
    // lambda, not the test.
    auto key = [](const tsplinedval& t, float p, float a, float b) {
        ASSERT_EQ(t.keys.size(), 1u);
        EXPECT_EQ(t.keys[0].position, p);
        EXPECT_EQ(t.keys[0].first, a);
        EXPECT_EQ(t.keys[0].second, b);
    };
    const row rows[] = {
        {{"-loc 10, 20, 50"}, [&](buildstate& b) { key(b.layer(0).location, 50, 10, 20); }},
        {{"/LOC5"}, [&](buildstate& b) { key(b.layer(0).location, 0, 5, 0); }},
        {{"/LOC5,,50"}, [&](buildstate& b) { key(b.layer(0).location, 50, 5, 0); }},
        {{"/LOC1;2;3"}, [&](buildstate& b) { key(b.layer(0).location, 3, 1, 2); }},
        {{"/LOC1.5e1,-2"}, [&](buildstate& b) { key(b.layer(0).location, 0, 15, -2); }},
        {{"/LOC30,40", "/LOC50,60"}, [&](buildstate& b) { key(b.layer(0).location, 0, 50, 60); }},
        {{"/ROT45"}, [&](buildstate& b) { key(b.layer(0).rotation, 0, 45, 0); }},
        {{"/rot45,30"}, [&](buildstate& b) { key(b.layer(0).rotation, 30, 45, 0); }},
        {{"/SC100,50"},
         [&](buildstate& b) {
             key(b.layer(0).scale, 0, 100, 50);
             // Plain /SC gives mode 1 and /SCF gives mode 2; the numbers are read the same way in
             // both.
             EXPECT_EQ(b.layer(0).scalemode, 1);
         }},
        {{"/SCF10,20,100"},
         [&](buildstate& b) {
             key(b.layer(0).scale, 100, 10, 20);
             EXPECT_EQ(b.layer(0).scalemode, 2);
         }},
        {{"/K"}, [](buildstate& b) { EXPECT_EQ(b.timefactor, 2.0f); }},
        {{"/K1.5"}, [](buildstate& b) { EXPECT_EQ(b.timefactor, 1.5f); }},
        {{"/NM"}, [](buildstate& b) { EXPECT_EQ(b.expandpalette, 0); }},
        {{"/LT", "/LL"},
         [](buildstate& b) {
             EXPECT_EQ(b.layer(0).valign, 1);
             EXPECT_EQ(b.layer(0).halign, 1);
         }},
        {{"/LB", "/LR", "/CA", "/P"},
         [](buildstate& b) {
             EXPECT_EQ(b.layer(0).valign, 3);
             EXPECT_EQ(b.layer(0).halign, 3);
             EXPECT_EQ(b.layer(0).pastemode, 1);
             EXPECT_EQ(b.layer(0).pingpong, 1);
             // Ten frames forward and then the eight between the two ends on the way back: 10 + 8
             // = 18, so neither end frame is shown twice in a row.
             EXPECT_EQ(b.layer(0).period, 18);
         }},
        {{"/CKF"},
         [](buildstate& b) {
             EXPECT_EQ(b.layer(0).channels[0].chromakey, 1);
             EXPECT_EQ(b.layer(0).channels[0].chromafirst, 1);
         }},
        {{"/CK255,0,7"},
         [](buildstate& b) {
             EXPECT_EQ(b.layer(0).channels[0].chromakey, 1);
             EXPECT_EQ(b.layer(0).channels[0].chromafirst, 0);
             // The colour is stored in the reverse of the typed order: 255,0,7 becomes 7, 0, 255.
             EXPECT_EQ(b.layer(0).channels[0].keycolor, (std::array<int32_t, 3>{7, 0, 255}));
         }},
        {{"/CC0,0,0,128"},
         [](buildstate& b) {
             EXPECT_EQ(b.layer(0).channels[0].fillcolor, (std::array<uint8_t, 4>{0, 0, 0, 128}));
         }},
        {{"/CC1,2,3"},
         [](buildstate& b) {
             // The first three numbers are reversed as for /CK, and a fourth that is left out
             // becomes 255. The row above gives it as 128, and it stays in the last place.
             EXPECT_EQ(b.layer(0).channels[0].fillcolor, (std::array<uint8_t, 4>{3, 2, 1, 255}));
         }},
        {{"/BLUE"}, [](buildstate& b) { EXPECT_EQ(b.layer(0).channels[0].sourcechannel, 3); }},
        {{"/GREEN"}, [](buildstate& b) { EXPECT_EQ(b.layer(0).channels[0].sourcechannel, 2); }},
        {{"/RED"}, [](buildstate& b) { EXPECT_EQ(b.layer(0).channels[0].sourcechannel, 1); }},
        {{"/ALPHA"}, [](buildstate& b) { EXPECT_EQ(b.layer(0).channels[0].sourcechannel, 4); }},
        {{"/A"}, [](buildstate& b) { EXPECT_EQ(b.layer(0).frames, 5); }},
        {{"/AA"}, [](buildstate& b) { EXPECT_EQ(b.layer(0).frames, 1); }},
        {{"/A3"}, [](buildstate& b) { EXPECT_EQ(b.layer(0).frames, 3); }},
        {{"/ALPHA2"}, [](buildstate& b) { EXPECT_EQ(b.layer(0).frames, 10); }},
        {{"/A-2"}, [](buildstate& b) { EXPECT_EQ(b.layer(0).frames, 10); }},
        {{"/CLP1,2,3,4"},
         [](buildstate& b) {
             EXPECT_EQ(b.layer(0).cliprect, (std::array<int32_t, 4>{1, 2, 3, 4}));
         }},
        {{"/CL,5,,7"},
         [](buildstate& b) {
             // An omitted number takes the default of its place, 0 for the first two and -1 for
             // the last two. So ",5,,7" gives 0, 5, -1, 7.
             EXPECT_EQ(b.layer(0).croprect, (std::array<int32_t, 4>{0, 5, -1, 7}));
         }},
        {{"/CL-3"},
         [](buildstate& b) {
             EXPECT_EQ(b.layer(0).croprect, (std::array<int32_t, 4>{-3, 0, -1, -1}));
         }},
        {{"/INV"},
         [](buildstate& b) {
             // Plain /INV sets the first three flags and leaves the fourth at 0; the fourth has
             // its own switch, /INVA, in the next row.
             EXPECT_EQ(b.layer(0).channels[0].invert, (std::array<uint8_t, 4>{1, 1, 1, 0}));
         }},
        {{"/INVA", "/INVX"},
         [](buildstate& b) {
             EXPECT_EQ(b.layer(0).channels[0].invert, (std::array<uint8_t, 4>{0, 0, 0, 1}));
         }},
        {{"/GA2.5"}, [](buildstate& b) { EXPECT_EQ(b.layer(0).channels[0].gamma, 2.5f); }},
        {{"/GA2", "/GAX"}, [](buildstate& b) { EXPECT_EQ(b.layer(0).channels[0].gamma, 1.0f); }},
        {{"/GA2", "/GA"}, [](buildstate& b) { EXPECT_EQ(b.layer(0).channels[0].gamma, 2.0f); }},
        {{"/I4"},
         [](buildstate& b) {
             // Ten files for a target of four give a factor of 10 / 4 = 2.5. The steps fall at 0,
             // 2.5, 5 and 7.5, and the files taken are 0, 2, 5 and 8, which fits halves going to
             // the even number.
             EXPECT_EQ(b.targetcount, 4);
             EXPECT_EQ(b.timefactor, 2.5f);
             EXPECT_EQ(names(b.layer(0).channels[0]),
                       (std::vector<std::string>{"a0.tga", "a2.tga", "a5.tga", "a8.tga"}));
         }},
        {{"/I0"}, [](buildstate& b) { EXPECT_EQ(b.layer(0).frames, 10); }},
        {{"/K2"},
         [](buildstate& b) {
             EXPECT_EQ(
                 names(b.layer(0).channels[0]),
                 (std::vector<std::string>{"a0.tga", "a2.tga", "a4.tga", "a6.tga", "a8.tga"}));
         }},
        {{"/-"},
         [](buildstate& b) {
             EXPECT_EQ(b.sortascending, 0);
             EXPECT_EQ(b.layer(0).channels[0].entries.front().name, "a9.tga");
         }},
        {{"/-", "/+"},
         [](buildstate& b) { EXPECT_EQ(b.layer(0).channels[0].entries.front().name, "a0.tga"); }},
        {{"/CHR"},
         [](buildstate& b) {
             // With no files read yet, /CHR sets the channel of the first group and opens no
             // second one, so lastgroup stays 0.
             EXPECT_EQ(b.layer(0).lastgroup, 0);
             EXPECT_EQ(b.layer(0).channels[0].channel, 1);
         }},
        // Accepted switches that change nothing.
        {{"/SFI NAME", "/UFI", "/FLD", "/FLDE", "/O ANY TEXT", "/M", "/Q", "/V", "/S5", "/SX", "/C",
          "/C5", "/C 5", "/REP", "/FADE", "/FADEX", "/FADE-2"},
         [](buildstate& b) {
             EXPECT_EQ(b.layer(0).frames, 10);
             EXPECT_EQ(b.outputformat, fmtflic);
         }},
    };
    // /- and /CHR must come before the files they act on, so for those rows A* goes last. For the
    // others it goes first, so that switches such as /REP and /FADE have entries before them.
    for (const auto& r : rows) {
        buildstate bs;
        std::vector<std::string> lines = r.lines;
        if (r.lines.front() == "/-" || r.lines.front() == "/CHR")
            lines.push_back("A*");
        else
            lines.insert(lines.begin(), "A*");
        run(bs, lines);
        // The streamed text is evaluated only when the check fails, so front() is not called on an
        // empty list.
        EXPECT_TRUE(h.messages.empty()) << r.lines.front() << ": " << h.messages.front();
        EXPECT_FALSE(h.terminaterequested) << r.lines.front();
        EXPECT_FALSE(bs.parsestopped);
        r.expect(bs);
        // HasFailure covers the whole test so far, so without the break every later row would be
        // reported as failing too.
        if (::testing::Test::HasFailure()) {
            ADD_FAILURE() << "in the row starting " << r.lines.front();
            break;
        }
    }
}

// The second run parses a script with no format switch into the same state, and the code must
// still be there. This is the exception to EveryParseStartsAfresh, where other settings return to
// their defaults.
TEST_F(Parser, OutputFormatLettersStayInTheSettings) {
    const std::pair<const char*, int> rows[] = {
        {"/FPGM", 12}, {"/FPNG", 7}, {"/FA", 3},  {"/FB", 10}, {"/FC", 0},
        {"/FD", 9},    {"/FF", 2},   {"/FI", 14}, {"/FJ", 8},  {"/FM", 1},
        {"/FP", 5},    {"/FR", 11},  {"/FT", 6},  {"/FV", 4},  {"/FAX", 3},
    };
    for (const auto& [line, code] : rows) {
        buildstate bs;
        run(bs, {"A0", line});
        EXPECT_EQ(bs.outputformat, code) << line;
        EXPECT_TRUE(h.messages.empty()) << line;
        run(bs, {"A0"});
        EXPECT_EQ(bs.outputformat, code) << line;
    }
}

// The leading /REP2 and /FADE2 have no file before them and must add nothing, without a message.
// After A1, /REP2 adds two more a1.tga, three in all, and /FADE3 adds three entries at quarter
// steps: 0.75, 0.50, 0.25.
TEST_F(Parser, RepeatsFadesAndLayers) {
    buildstate bs;
    run(bs, {"/REP2", "/FADE2", "A0", "A1", "/REP2", "A2", "/FADE3", "/L", "B*", "/CHA", "B0*"});
    ASSERT_TRUE(h.messages.empty()) << h.messages.front();
    const channelrectype& g = bs.layer(0).channels[0];
    std::vector<std::string> got;
    // to_string gives six decimals, so 0.75 becomes 0.750000 and the first four characters are
    // enough to compare.
    for (const auto& e : g.entries)
        got.push_back(e.kind == kindfade ? "F" + std::to_string(e.fade).substr(0, 4) : e.name);
    EXPECT_EQ(got, (std::vector<std::string>{"a0.tga", "a1.tga", "a1.tga", "a1.tga", "a2.tga",
                                             "F0.75", "F0.50", "F0.25"}));
    EXPECT_EQ(bs.scene.layerindex, 1);
    EXPECT_EQ(bs.layer(1).lastgroup, 1);
    EXPECT_EQ(bs.layer(1).channels[1].channel, 4);
    // The groups hold 25 and 10 files, and the layer is as long as the longer one. The build's 25
    // comes about the same way, from layers of 8 and 25.
    EXPECT_EQ(bs.layer(1).frames, 25);
    EXPECT_EQ(bs.framecount, 25);
}

TEST_F(Parser, MessagesAndHowHardTheyHit) {
    // plain only reports, fatal also asks the host to terminate but reads on, and stopped ends the
    // reading without asking the host to terminate.
    enum hit { plain, fatal, stopped };
    struct row {
        std::vector<std::string> lines;
        std::vector<std::string> messages;
        hit how;
    };
    const std::string ill = "Error: Illegal parameter: \"";
    // The message quotes the line in its normalised form, which is why the rows are written in
    // capitals with a slash.
    auto illegal = [&](const std::string& l) { return ill + l + "\"."; };
    // Positions count from 1 and include the slash. In /K1.5X the X is the sixth character. When
    // the number reads well but its value is refused, the position is where the number starts: /K0
    // gives 3, and so does /I3000000000, which is above the 32-bit limit of 2147483647.
    const row rows[] = {
        {{"A0", "/KX", "/NM"}, {"Error: Invalid parameter, /KX at position 3."}, stopped},
        {{"A0", "/K1.5X"}, {"Error: Invalid parameter, /K1.5X at position 6."}, stopped},
        {{"A0", "/K 1X"}, {"Error: Invalid parameter, /K 1X at position 5."}, stopped},
        {{"A0", "/K0"}, {"Error: Invalid parameter, /K0 at position 3."}, stopped},
        {{"A0", "/K-2"}, {"Error: Invalid parameter, /K-2 at position 3."}, stopped},
        {{"A0", "/K1E-60"}, {"Error: Invalid parameter, /K1E-60 at position 3."}, stopped},
        {{"A0", "/X", "/NM"}, {"Invalid parameter: /X"}, stopped},
        {{"A0", "/LX"}, {"Invalid parameter: /LX"}, stopped},
        {{"A0", "/LOC"}, {illegal("/LOC")}, fatal},
        {{"A0", "/LOC10 ,20"}, {illegal("/LOC10 ,20")}, fatal},
        {{"A0", "/LOC1,2,3,4"}, {illegal("/LOC1,2,3,4")}, fatal},
        {{"A0", "/LOC1E39"}, {illegal("/LOC1E39")}, fatal},
        {{"A0", "/ROT"}, {illegal("/ROT")}, fatal},
        {{"A0", "/ROT45,"}, {illegal("/ROT45,")}, fatal},
        {{"A0", "/ROT,5"}, {illegal("/ROT,5")}, fatal},
        {{"A0", "/CK255,0"}, {illegal("/CK255,0")}, fatal},
        {{"A0", "/CK"}, {illegal("/CK")}, fatal},
        {{"A0", "/CC1,2,X"}, {illegal("/CC1,2,X")}, fatal},
        {{"A0", "/CC1,,3"}, {illegal("/CC1,,3")}, fatal},
        {{"A0", "/CC1,2,3,4,5"}, {illegal("/CC1,2,3,4,5")}, fatal},
        {{"A0", "/CLP"}, {illegal("/CLP")}, fatal},
        {{"A0", "/CL"}, {illegal("/CL")}, fatal},
        {{"A0", "/CLX"}, {illegal("/CLX")}, fatal},
        {{"A0", "/CL1,2,3,4,5"}, {illegal("/CL1,2,3,4,5")}, fatal},
        {{"A0", "/CLP1.5"}, {illegal("/CLP1.5")}, fatal},
        {{"A0", "/CX"}, {illegal("/CX")}, fatal},
        {{"A0", "/I"}, {"Error: You must supply a number with /I."}, fatal},
        {{"A0", "/IX"}, {"Error: Invalid parameter /IX at position 3."}, fatal},
        {{"A0", "/I4 5"}, {"Error: Invalid parameter /I4 5 at position 4."}, fatal},
        {{"A0", "/I3000000000"}, {"Error: Invalid parameter /I3000000000 at position 3."}, fatal},
        {{"A0", "/REPX"}, {"Error: Invalid parameter /REPX at position 5."}, fatal},
        {{"A0", "/REP1Y"}, {"Error: Invalid parameter /REP1Y at position 6."}, fatal},
        {{"A0", "/F"}, {illegal("/F")}, fatal},
        {{"A0", "/FX"}, {illegal("/FX")}, fatal},
        {{"A0", "/FLDX"}, {illegal("/FLDX")}, fatal},
        {{"A0", "/GA0"}, {"Error: Invalid gamma value: \"0\"."}, fatal},
        {{"A0", "/GA11"}, {"Error: Invalid gamma value: \"11\"."}, fatal},
        {{"A0", "/SC"}, {illegal("/SC")}, fatal},
        {{"A0", "/SCF"}, {illegal("/SCF")}, fatal},
        {{"A0", "/SC1,X"}, {illegal("/SC1,X")}, fatal},
        {{"A0", "/CHX"}, {"Error: Invalid parameter: \"/CHX\"."}, plain},
        {{"A0", ""}, {"Error: No Input File[s] Matching \".TGA\" found."}, plain},
        {{"A0", "C*"}, {"Error: No Input File[s] Matching \"C*.TGA\" found."}, plain},
        {{"A0", "/L", "/L"},
         {"Error: No files specified for layer 2.", "Error: No files specified for layer 2."},
         plain},
        {{}, {"Error: No files specified for layer 1."}, plain},
        {{"A0", "/L"}, {"Error: No files specified for layer 2."}, plain},
        {{"A0", "/CH", "A1", "/CH", "A2", "/CH", "A3", "/CH", "A4"},
         {"Error: No more than four channel groups per layer allowed."},
         plain},
    };
    for (const auto& r : rows) {
        buildstate bs;
        run(bs, r.lines);
        // Every row but the empty one starts with A0, so the second line is the one that tells the
        // rows apart.
        const std::string first = r.lines.size() > 1 ? r.lines[1] : "(empty script)";
        EXPECT_EQ(h.messages, r.messages) << first;
        EXPECT_EQ(h.terminaterequested.load(), r.how == fatal) << first;
        EXPECT_EQ(bs.parsestopped, r.how == stopped) << first;
        // A stop ignores the lines after it; the layer read so far still closes.
        if (r.how == stopped) {
            // 1 is the default, so this tells something only in the rows with /NM after the bad
            // line, /KX and /X: had /NM been read, the value would be 0.
            EXPECT_EQ(bs.expandpalette, 1) << first;
            EXPECT_EQ(bs.framecount, 1) << first;
        }
    }
}

// Both lines after the bad /LOC must still count: /NM turns expandpalette to 0, and A1 brings the
// frames to two.
TEST_F(Parser, AFatalMessageLetsTheParseRunOn) {
    buildstate bs;
    run(bs, {"A0", "/LOC", "/NM", "A1"});
    EXPECT_TRUE(h.terminaterequested);
    EXPECT_EQ(bs.expandpalette, 0);
    EXPECT_EQ(bs.framecount, 2);
}

// The first script moves each of these settings off its default and opens a second layer. Parsing
// A0 alone into the same state must then bring back the defaults and drop layer 1.
TEST_F(Parser, EveryParseStartsAfresh) {
    buildstate bs;
    run(bs, {"/K2", "/I3", "/-", "/NM", "A*", "/L", "B*"});
    EXPECT_EQ(bs.scene.layerindex, 1);
    run(bs, {"A0"});
    EXPECT_EQ(bs.scene.layerindex, 0);
    EXPECT_EQ(bs.timefactor, 1.0f);
    EXPECT_EQ(bs.targetcount, 0);
    EXPECT_EQ(bs.sortascending, 1);
    EXPECT_EQ(bs.expandpalette, 1);
    EXPECT_EQ(bs.framecount, 1);
    EXPECT_FALSE(bs.scene.layers[1]);
}

TEST_F(Parser, LinesAreNormalisedBeforeTheyAreRead) {
    buildstate bs;
    // Covers leading blanks, a trailing carriage return, control bytes around a name, lower case
    // and a dash for the slash. The space after \x01 is needed: a hex escape takes in every hex
    // digit that follows, so it would swallow the a0.
    run(bs, {"  \t-nm\r", "\x01 a0 \x7f", "-+"});
    EXPECT_TRUE(h.messages.empty());
    EXPECT_EQ(bs.expandpalette, 0);
    EXPECT_EQ(bs.framecount, 1);
    EXPECT_EQ(bs.currentline, "/+");
}

// The s suffix keeps the whole literal, since a string built from a plain one would end at the
// first NUL itself and test nothing. The character after \0 must not be an octal digit, or it
// would become part of the escape.
TEST_F(Parser, ALineEndsAtANulByte) {
    using namespace std::string_literals;
    struct row {
        std::string line;
        std::vector<std::string> entries; // of the first group of layer 0
        std::vector<std::string> messages;
        std::string currentline;
    };
    const std::string nothing = "Error: No Input File[s] Matching \".TGA\" found.";
    // Follows the first message in rows that yield no file, because the layer is then still empty
    // when it closes.
    const std::string nolayer = "Error: No files specified for layer 1.";
    const row rows[] = {
        // Found by what comes before the byte, so the entry opens that same file.
        {"a0\0b1"s, {"a0.tga"}, {}, "A0"},
        {"a0.tga\0.tga"s, {"a0.tga"}, {}, "A0.TGA"},
        {"a*\0x"s,
         {"a0.tga", "a1.tga", "a2.tga", "a3.tga", "a4.tga", "a5.tga", "a6.tga", "a7.tga", "a8.tga",
          "a9.tga"},
         {},
         "A*"},
        {"\0a0"s, {}, {nothing, nolayer}, ""},
        {"/x\0y"s, {}, {"Invalid parameter: /X", nolayer}, "/X"},
    };
    for (const row& r : rows) {
        buildstate bs;
        run(bs, {r.line});
        EXPECT_EQ(h.messages, r.messages) << r.currentline;
        EXPECT_EQ(bs.currentline, r.currentline);
        EXPECT_EQ(names(bs.layer(0).channels[0]), r.entries) << r.currentline;
        for (const auto& e : bs.layer(0).channels[0].entries)
            EXPECT_EQ(e.name.find('\0'), std::string::npos);
    }
    // A switch reads no argument past the byte.
    buildstate bs;
    // The result must equal that of /LOC5 alone. If the text past the byte were read, second would
    // be 7 and not 0.
    run(bs, {"/LOC5\0,7"s, "a0"});
    ASSERT_EQ(bs.layer(0).location.keys.size(), 1u);
    EXPECT_EQ(bs.layer(0).location.keys[0].first, 5.0f);
    EXPECT_EQ(bs.layer(0).location.keys[0].second, 0.0f);
}
