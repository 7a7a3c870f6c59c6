/*
 * Checks the JSON that parseresultjson writes for a build state against expected text. One test
 * parses a short script over two files in a temporary folder, calculates the tracks and compares
 * the whole output with and without them. The other fills a layer by hand with awkward characters
 * and numbers and looks for fragments of the output.
 */
#include "image/host.h"
#include "image/names.h"
#include "script/layerops.h"
#include "script/parsejson.h"
#include "script/parser.h"

#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

using namespace orx;
namespace fs = std::filesystem;

namespace {

// layerindex is the number of the last layer, hence the <=. Call this after parse, since the
// tracks are calculated over framecount.
void calculateall(buildstate& bs) {
    for (int i = 0; i <= bs.scene.layerindex; ++i) {
        bs.layer(i).location.calculate(bs.framecount);
        bs.layer(i).rotation.calculate(bs.framecount);
        bs.layer(i).scale.calculate(bs.framecount);
    }
}

} // namespace

TEST(ParseJson, DescribesTheLayerTable) {
    orxtest::tempdir tmp;
    const fs::path dir = tmp.path;
    std::ofstream(dir / "a0.tga") << 'x';
    std::ofstream(dir / "a1.tga") << 'x';
    setbasefolder(dir.string());
    trecordinghost h;
    thostscope scope(h);
    buildstate bs;
    bs.editor.lines = {"/LOC1,2", "/ROT0", "/ROT90,100", "/CHG", "A*", "/P"};
    parse(bs);
    calculateall(bs);
    setbasefolder("");
    // The layer's own closing brace is left off, so that the second check can put the tracks
    // before it.
    const std::string layer =
        R"({"frames":2,"period":2,"pingpong":1,"halign":2,"valign":2,"pastemode":0,"scalemode":0,)"
        R"("croprect":[0,0,-1,-1],"cliprect":[0,0,-1,-1],"location":[[0,1,2]],)"
        R"("rotation":[[0,0,0],[100,90,0]],"scale":[],"groups":[{"channel":2,"count":2,)"
        R"("frames":2,"average":1,"sourcechannel":0,"invert":[0,0,0,0],"gamma":1,"chromakey":0,)"
        R"("chromafirst":0,"fillcolor":[0,0,0,0],"keycolor":[0,0,0],"entries":[)"
        R"({"dir":"","name":"a0.tga","kind":0,"frame":0,"fade":0},)"
        R"({"dir":"","name":"a1.tga","kind":0,"frame":0,"fade":0}]}])";
    const std::string head = R"({"framecount":2,"outputformat":2,"timefactor":1,"targetcount":0,)"
                             R"("sortascending":1,"expandpalette":1,"layers":[)";
    EXPECT_EQ(parseresultjson(bs, false), head + layer + "}]}");
    // The lone location key holds for both frames; the rotation key at 100 falls on the last one,
    // so frame 1 has 90.
    EXPECT_EQ(parseresultjson(bs, true),
              head + layer +
                  R"(,"tracks":{"location":[[1,2],[1,2]],"rotation":[[0,0],[90,0]]}}]})");
}

TEST(ParseJson, NamesAndNumbersAreWrittenSafely) {
    buildstate bs;
    createlayer(bs);
    bs.timefactor = 0.1f;
    bs.framecount = 0;
    layertype& l = bs.layer(0);
    l.scale.addkey(12.5f, 1e-5f, -3e20f);
    l.channels[0].gamma = 2.2f;
    filerec e;
    e.dir = "D\\";
    // A NUL byte at the end too.
    e.name = std::string("q\"b\\s\n\t\x01\x1f\x7f\xff", 12);
    e.fade = 0.75f;
    e.kind = kindfade;
    e.frame = -1;
    l.channels[0].entries.push_back(e);
    l.channels[0].count = 1;
    const std::string j = parseresultjson(bs, true);
    // Floats come out in short form: 0.1f as 0.1, not 0.10000000149. Control bytes below 0x20 are
    // escaped, while 0x7f and 0xff pass through raw.
    const std::pair<const char*, std::string> rows[] = {
        {"timefactor", R"("timefactor":0.1,)"},
        {"gamma", R"("gamma":2.2,)"},
        {"key", R"("scale":[[12.5,0.00001,-3e+20]])"},
        {"dir", R"("dir":"D\\",)"},
        {"name", std::string(R"("name":"q\"b\\s\n\t\u0001\u001f)") + "\x7f\xff\\u0000\","},
        {"entry", R"("kind":14,"frame":-1,"fade":0.75})"},
        // No frames: the scale track lists none.
        {"tracks", R"("tracks":{"scale":[]})"},
    };
    for (const auto& [what, text] : rows)
        EXPECT_NE(j.find(text), std::string::npos) << what << "\n" << j;
}
