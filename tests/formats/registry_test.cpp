// The format registry holds together: every code, kind, extension and name is one row's,
// every /F switch and option word leads back to its row, and every colour type the dialog
// offers for a format is one its writer writes.
#include "formats/registry.h"

#include "anim/avi.h"
#include "anim/decoded.h"
#include "anim/flicread.h"
#include "image/host.h"
#include "image/names.h"
#include "script/build.h"
#include "script/buildstate.h"
#include "script/filespec.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

using namespace orx;

namespace {

// Each present value goes into a set, and insert reports false in its second field when the value
// is already there, so a duplicate fails at the later of its two rows and prints the value. A
// negative code or kind and an empty string mean that the row has none, so they are skipped and
// many rows may share them.
TEST(FormatRegistry, CodesKindsExtensionsAndWordsBelongToOneRowEach) {
    std::set<int> codes, kinds;
    std::set<std::string_view> extensions, switches, keywords, labels;
    for (const formatrow& f : formatregistry) {
        EXPECT_TRUE(f.code >= 0 || f.kind >= 0 || !f.extensions[0].empty())
            << "a row that is neither read nor written";
        if (f.code >= 0) {
            EXPECT_TRUE(codes.insert(f.code).second) << f.code;
        }
        if (f.kind >= 0) {
            EXPECT_TRUE(kinds.insert(f.kind).second) << f.kind;
        }
        for (std::string_view e : f.extensions)
            if (!e.empty()) {
                EXPECT_TRUE(extensions.insert(e).second) << e;
            }
        if (!f.fswitch.empty()) {
            EXPECT_TRUE(switches.insert(f.fswitch).second) << f.fswitch;
        }
        if (!f.keyword.empty()) {
            EXPECT_TRUE(keywords.insert(f.keyword).second) << f.keyword;
        }
        if (!f.label.empty()) {
            EXPECT_TRUE(labels.insert(f.label).second) << f.label;
        }
        // Only an output format has a switch, and every one has one.
        EXPECT_EQ(f.code >= 0, !f.fswitch.empty()) << f.code;
        // A format with a writer has every name the program shows; one without has none.
        const bool written = f.writer != writerkind::none;
        EXPECT_EQ(written, !f.keyword.empty()) << f.code;
        EXPECT_EQ(written, !f.label.empty()) << f.code;
        EXPECT_EQ(written, !f.described.empty()) << f.code;
        EXPECT_EQ(written, f.colours != 0) << f.code;
        if (written) {
            // The shift binds tighter than the &, so this tests bit number fallback of the colours
            // mask: a fallback of 3 tests the value 8. The type fallen back on must itself be one
            // the writer offers. Rows without a writer have a mask of 0 and would fail, hence the
            // condition.
            EXPECT_NE(f.colours & 1u << f.fallback, 0) << f.code;
        }
        // A reader kind with nothing to call would leave the kind without any reader.
        EXPECT_EQ(f.reader == readerkind::stream, f.read != nullptr) << f.kind;
        EXPECT_EQ(f.reader == readerkind::withpath, f.readwithpath != nullptr) << f.kind;
        // A row without a picture kind may carry no reader at all, so openonly is the one value
        // left for it.
        EXPECT_TRUE(f.kind >= 0 || f.reader == readerkind::openonly);
    }
}

TEST(FormatRegistry, EverySwitchAndWordLeadsBackToItsRow) {
    for (const formatrow& f : formatregistry) {
        if (!f.fswitch.empty()) {
            EXPECT_EQ(formatofswitch(f.fswitch), f.code) << f.fswitch;
        }
        if (!f.keyword.empty()) {
            EXPECT_EQ(formatofkeyword(f.keyword), f.code) << f.keyword;
        }
        if (f.code >= 0) {
            // The lookup must return the address of the registry's own row, not an equal copy,
            // which is why the loop takes its rows by reference.
            EXPECT_EQ(formatofcode(f.code), &f);
        }
        if (f.kind >= 0) {
            EXPECT_EQ(formatofkind(f.kind), &f);
        }
        // An entry ending in * stands for a pattern rather than one extension, so it can't be
        // looked up as it is. The empty test has to come first, as back() on an empty view is
        // undefined.
        for (std::string_view e : f.extensions)
            if (!e.empty() && e.back() != '*') {
                EXPECT_EQ(formatofextension(e), &f) << e;
            }
    }
    // The script's /F switches, written out independently of the registry.
    const struct {
        const char* rest;
        int code;
    } switches[] = {
        {"PGM", 12}, {"PNG", 7},   {"PG", 5},    {"P", 5},    {"A", 3},  {"B", 10},   {"C", 0},
        {"D", 9},    {"F", 2},     {"FLIC", 2},  {"I", 14},   {"J", 8},  {"JPEG", 8}, {"M", 1},
        {"R", 11},   {"T", 6},     {"V", 4},     {"E", -1},   {"G", 15}, {"GIF", 15}, {"H", 18},
        {"K", -1},   {"L", -1},    {"N", 16},    {"O", -1},   {"Q", -1}, {"S", -1},   {"U", -1},
        {"W", 17},   {"WEBP", 17}, {"WEBM", 19}, {"WEB", 17}, {"X", -1}, {"Y", -1},   {"Z", -1},
        {"", -1},    {"1", -1},
    };
    // The text is what follows /F, and a longer word may lead elsewhere than its first letter: P
    // and PG give 5 while PNG gives 7 and PGM 12, and WEB still gives 17 like W while WEBM gives
    // 19. Letters without a format, a digit and the empty text give -1.
    for (const auto& s : switches) EXPECT_EQ(formatofswitch(s.rest), s.code) << s.rest;
    EXPECT_EQ(formatofkeyword("FLIC"), fmtflic);
    EXPECT_EQ(formatofkeyword("AVI"), fmtavi);
    EXPECT_EQ(formatofkeyword("PCX"), fmtpcx);
    EXPECT_EQ(formatofkeyword("TGA"), fmttga);
    EXPECT_EQ(formatofkeyword("PNG"), fmtpng);
    EXPECT_EQ(formatofkeyword("JPG"), fmtjpg);
    // The option word is stricter than the switch: /FJPEG is accepted above, but as a keyword only
    // JPG is known.
    EXPECT_EQ(formatofkeyword("JPEG"), -1);
    EXPECT_EQ(formatofkeyword("Flic"), -1); // loads compare the upper-cased word
}

TEST(FormatRegistry, ReadRowsCarryThePictureKindsOfTheParser) {
    const struct {
        const char* ext;
        picturekind kind;
        readerkind reader;
    } rows[] = {
        {".TGA", kindtga, readerkind::stream},     {".PNG", kindpng, readerkind::stream},
        {".JPG", kindjpg, readerkind::stream},     {".PCX", kindpcx, readerkind::stream},
        {".DEM", kinddem, readerkind::stream},     {".BIL", kindbil, readerkind::withpath},
        {".FLC", kindflic, readerkind::animation}, {".AVI", kindavi, readerkind::animation},
        {".DIB", kinddib, readerkind::openonly},   {".XRY", kindxry, readerkind::openonly},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(kindofextension(r.ext), r.kind) << r.ext;
        // Must stop the test on failure, since the next line reads through the pointer.
        ASSERT_NE(formatofextension(r.ext), nullptr) << r.ext;
        EXPECT_EQ(formatofextension(r.ext)->reader, r.reader) << r.ext;
    }
    EXPECT_EQ(kindofextension(".LBM"), kindtga);
    // An unknown extension gets the same kind as a TGA, so the kind alone can't tell the two
    // apart. Only formatofextension, which returns null here, shows that no row matched.
    EXPECT_EQ(kindofextension(".XYZ"), kindtga);
    EXPECT_EQ(formatofextension(".XYZ"), nullptr);
    // These share the start .FL and differ in what follows, down to nothing at all; .F alone is
    // too short and falls back to kindtga.
    for (const char* flic : {".FL", ".FLI", ".FLC", ".FLX1"})
        EXPECT_EQ(kindofextension(flic), kindflic) << flic;
    EXPECT_EQ(kindofextension(".F"), kindtga);
}

TEST(FormatRegistry, TheDialogListsTheWrittenFormatsInItsOrder) {
    const std::array<uint8_t, 11> order{fmtflic, fmtavi,  fmtpng,  fmtjpg, fmttga, fmtpcx,
                                        fmtgif,  fmtapng, fmtwebp, fmtmp4, fmtwebm};
    // A std::array compares only with one of the same length, so a change in the number of codes
    // returned stops this line from compiling, while a changed order fails when the test runs.
    EXPECT_EQ(writtenformatcodes(), order);
}

// A source picture whose colours every type keeps apart.
void drawsource(picturerec& p) {
    allocpicture(p, 6, 4, RGB);
    for (int32_t y = 0; y < p.height; ++y)
        for (int32_t x = 0; x < p.width; ++x) {
            uint8_t* q = p.rows[y] + 3 * x;
            // Blue climbs from 0 to 200 across, green from 0 to 180 down, and red falls from 255
            // to 105 across. Nothing leaves 0 to 255, so the casts lose nothing; a larger picture
            // would need smaller steps.
            q[0] = static_cast<uint8_t>(x * 40);
            q[1] = static_cast<uint8_t>(y * 60);
            q[2] = static_cast<uint8_t>(255 - x * 30);
        }
}

// The picture a written file gives back, through the registry's reader of its kind or,
// for an animation, the reader of its first frame.
void readback(const std::string& file, picturerec& pic) {
    // The animations written for players have no reader of ours: FFmpeg and libwebp decode
    // them.
    const std::string ext = std::filesystem::path(file).extension().string();
    const char* demuxer = ext == ".gif"    ? "gif"
                          : ext == ".mp4"  ? "mov"
                          : ext == ".webm" ? "matroska"
                                           : nullptr;
    if (demuxer || ext == ".webp") {
        const orxtest::decodedanimation d =
            demuxer ? orxtest::ffmpegdecode(file, demuxer) : orxtest::webpdecode(file);
        // Leaves pic empty when nothing was decoded; the caller's isempty check then reports the
        // failure.
        if (d.frames.empty()) return;
        allocpicture(pic, d.width, d.height, RGBA);
        // Copied row by row through pic.rows because the decoded frame is packed from its first
        // row on, while a picture's rows lie bottom-up in its block.
        for (int32_t y = 0; y < d.height; ++y)
            std::memcpy(pic.rows[y], &d.frames[0].bgra[4 * size_t(y) * d.width],
                        4 * size_t(d.width));
        return;
    }
    const int kind = kindofname(extractfilename(file));
    const formatrow* f = formatofkind(kind);
    // A fatal check inside a helper leaves only the helper. The calling test goes on with an empty
    // picture and fails there as well.
    ASSERT_NE(f, nullptr) << file;
    if (f->reader == readerkind::animation) {
        animreaders readers;
        if (kind == kindflic)
            readflicframe(readers, pic, file, 0);
        else
            readaviframe(readers, pic, file, 0);
        // Both readers are closed although one frame came through only one of them, so each close
        // has to accept a reader that opened nothing.
        closeflicreader(readers);
        closeavireader(readers);
        return;
    }
    ASSERT_EQ(f->reader, readerkind::stream) << file;
    tinputfilestream in(file);
    f->read(pic, in, extractfilename(file));
}

TEST(FormatRegistry, EveryOfferedColourTypeIsWrittenAndReadBack) {
    orxtest::tempdir dir;
    picturerec src;
    drawsource(src);
    writetga(dir / "A", src, false, false);
    freepicture(src);
    for (const formatrow& f : formatregistry) {
        if (f.writer == writerkind::none) continue;
        for (uint8_t colour = 0; colour < 16; ++colour) {
            // The colours mask holds one bit per colour type, so a mask of 5 would run the build
            // for types 0 and 2 only.
            if (!(f.colours >> colour & 1)) continue;
            SCOPED_TRACE(std::string(f.keyword) + " colour " + std::to_string(colour));
            // Each pair of format and colour gets a folder of its own, as the count of files below
            // would otherwise include the output of earlier builds.
            const std::string folder =
                "out" + std::to_string(f.code) + "_" + std::to_string(colour);
            std::filesystem::create_directories(dir.path / folder);
            // A new host for each build keeps the messages of one pair out of the check of the
            // next.
            trecordinghost host;
            thostscope scope(host);
            buildstate bs;
            setdefaults(bs);
            bs.editor.lines = {"A.TGA"};
            bs.outputformat = static_cast<uint8_t>(f.code);
            bs.outputcolor = colour;
            bs.outputfilepath = folder;
            bs.outputfilename = "OUT";
            bs.avifcchandler = fourcc('D', 'I', 'B', ' ');
            setbasefolder(dir.path.string());
            const buildsummary s = runbuild(bs, realbuildhooks());
            // The base folder outlives the build state, so it is put back before the checks: the
            // fatal one on the file count can leave the test early.
            setbasefolder("");
            EXPECT_EQ(s.result, buildresult::done);
            // Comparing with an empty list, rather than asking for emptiness, prints the messages
            // themselves on failure.
            EXPECT_EQ(host.messages, std::vector<std::string>{});
            EXPECT_EQ(s.frameswritten, 1);
            std::vector<std::filesystem::path> files;
            for (const auto& e : std::filesystem::directory_iterator(dir.path / folder))
                files.push_back(e.path());
            ASSERT_EQ(files.size(), 1u);
            // The file is named as the registry says its writer names it.
            if (!f.extension.empty()) {
                EXPECT_EQ(files[0].extension().string(), std::string(f.extension));
            }
            if (f.writer == writerkind::perframe) {
                // A writer that makes one file per frame adds a five-digit number to the name, and
                // the single frame of this build has number 0.
                EXPECT_EQ(files[0].filename().string(),
                          extractfilename(formatfilename(f, "OUT00000")));
            }
            picturerec back;
            readback(files[0].string(), back);
            EXPECT_FALSE(isempty(back));
            EXPECT_EQ(back.width, 6);
            EXPECT_EQ(back.height, 4);
            freepicture(back);
        }
    }
}

} // namespace
