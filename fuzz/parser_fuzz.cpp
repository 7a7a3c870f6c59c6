// Arbitrary bytes as a script: split into lines, parsed in a small folder of pictures and
// multi-frame files, and described as JSON. Nothing may crash, hang or read out of bounds.
#include "image/errors.h"
#include "image/host.h"
#include "image/names.h"
#include "script/parsejson.h"
#include "script/parser.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

void put(const std::filesystem::path& p, const std::vector<uint8_t>& bytes) {
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// The folder every input is parsed in, made once: a few pictures, a FLIC of three frames,
// and raw formats whose headers claim more than they hold.
struct fixture {
    std::filesystem::path dir;
    fixture() {
        char tmpl[] = "/tmp/orx_parser_fuzz_XXXXXX";
        if (!::mkdtemp(tmpl)) std::abort();
        dir = tmpl;
        for (const char* n : {"a.tga", "B.TGA", "c.Png", "d.jpg", "e.pcx", "f.lbm", "g.doc"})
            put(dir / n, {1, 2, 3});
        std::vector<uint8_t> flic(128, 0);
        flic[4] = 0x12, flic[5] = 0xAF, flic[6] = 3;
        put(dir / "anim.fli", flic);
        std::vector<uint8_t> van(1100, 0);
        van[24] = 4, van[28] = 4;
        put(dir / "v.van", van);
        std::vector<uint8_t> raw(200, 0);
        raw[9] = 2, raw[13] = 2, raw[17] = 8;
        put(dir / "r.raw", raw);
        std::vector<uint8_t> ani(40, 0);
        ani[8] = 0xFF, ani[9] = 0xFF;
        put(dir / "x.ani", ani);
        std::filesystem::create_directories(dir / "Sub");
        put(dir / "Sub" / "h.tga", {1});
        orx::setbasefolder(dir.string());
    }
    ~fixture() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fixture f;
    orx::buildstate bs;
    std::string line;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == '\n') {
            bs.editor.lines.push_back(line);
            line.clear();
        } else {
            line += static_cast<char>(data[i]);
        }
    }
    bs.editor.lines.push_back(line);
    try {
        orx::parse(bs);
    } catch (const orx::fileerror&) {
        return 0; // a file that cannot be read ends the build: that is allowed
    }
    std::string j = orx::parseresultjson(bs, false);
    if (bs.framecount > 0 && bs.framecount <= 2000) {
        for (int i = 0; i <= bs.scene.layerindex; ++i) {
            bs.layer(i).location.calculate(bs.framecount);
            bs.layer(i).rotation.calculate(bs.framecount);
            bs.layer(i).scale.calculate(bs.framecount);
        }
        j = orx::parseresultjson(bs, true);
    }
    (void)j;
    return 0;
}
