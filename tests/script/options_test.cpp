/*
 * Checks the option lines of a script in both directions. Loading applies them to fields of the
 * build state and leaves the other lines in the editor; saving writes the editor lines first and
 * then option lines made from the fields. Parsing and writing mostly run on memory streams, while
 * a temporary folder serves the functions that work on files. Each table row starts from a new
 * buildstate, so expected results include the default settings.
 */
#include "script/options.h"

#include "image/errors.h"
#include "image/host.h"
#include "image/stream.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

using namespace orx;

namespace {

// The length is passed along, so a text without a final newline reaches the reader exactly as
// written.
void loadtext(buildstate& bs, const std::string& text) {
    tinputmemory m(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    ReadScriptText(bs, m);
}

std::string savetext(buildstate& bs) {
    toutputmemory m;
    WriteScriptText(bs, m);
    const auto& b = m.bytes();
    return std::string(b.begin(), b.end());
}

// Binary mode keeps line ends as they are on disk, so a stray carriage return would make a
// comparison fail.
std::string readfile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class tempfolder {
  public:
    tempfolder() {
        // The process id keeps test runs side by side apart, and the counter keeps folders within
        // one process apart.
        path = std::filesystem::temp_directory_path() /
               ("orx_options_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
        std::filesystem::create_directories(path);
    }
    // Runs when a test leaves early too, and removes whatever the test wrote into the folder.
    ~tempfolder() { std::filesystem::remove_all(path); }
    std::filesystem::path path;

  private:
    static inline int counter = 0;
};

// The lines a save writes even when nothing was set, in the order of saving. Other options appear
// only once they differ from their defaults. The blank after an empty path or name belongs to the
// line.
const std::vector<std::string> defaultoptionlines = {
    "/OutputFormat FLIC", "/OutputColor CMap", "/Resolution Auto", "/OutputFilePath ",
    "/OutputFileName ",   "/AVIKey 15",        "/AVIRate 300",
};

} // namespace

TEST(ScriptOptions, EachKeywordSetsItsSetting) {
    using getter = std::function<std::string(const buildstate&)>;
    // Wraps a pointer to member, so one table can read fields of different integer types.
    // Byte-sized fields come out as digits, because to_string takes them as int.
    auto num = [](auto member) {
        return getter([member](const buildstate& bs) { return std::to_string(bs.*member); });
    };
    // Joins mode and size, so one row shows that automatic resolution leaves both sizes at -1.
    const getter size = [](const buildstate& bs) {
        return std::to_string(bs.resolutionmode) + ":" + std::to_string(bs.outputwidth) + "x" +
               std::to_string(bs.outputheight);
    };
    const getter path = [](const buildstate& bs) { return bs.outputfilepath; };
    const getter name = [](const buildstate& bs) { return bs.outputfilename; };
    struct row {
        std::string line;
        getter get;
        std::string expect;
    };
    // Keywords and their values are matched without regard to case. An unknown value is no error:
    // Purple ends as 1, and Sideways as automatic with its numbers ignored. A value ends at the
    // first blank unless quoted, so the unquoted path stops at "C:\My". A character code packs its
    // first letter into the lowest byte; "ab" leaves the upper two bytes zero, and "DIB " needs
    // quotes to keep its blank.
    const row rows[] = {
        {"/OutputFormat PNG", num(&buildstate::outputformat), "7"},
        {"/outputformat jpg", num(&buildstate::outputformat), "8"},
        {"/OUTPUTFORMAT avi", num(&buildstate::outputformat), "3"},
        {"/OutputFormat TGA", num(&buildstate::outputformat), "6"},
        {"/OutputFormat PCX", num(&buildstate::outputformat), "5"},
        {"/OutputFormat BMP", num(&buildstate::outputformat), "2"},
        {"/OutputColor rgba", num(&buildstate::outputcolor), "6"},
        {"/OutputColor Gray16", num(&buildstate::outputcolor), "9"},
        {"/OutputColor BW", num(&buildstate::outputcolor), "0"},
        {"/OutputColor hi15", num(&buildstate::outputcolor), "3"},
        {"/OutputColor RGB16", num(&buildstate::outputcolor), "7"},
        {"/OutputColor Purple", num(&buildstate::outputcolor), "1"},
        {"/resolution preset 640,480", size, "1:640x480"},
        {"/Resolution Manual 10,20", size, "2:10x20"},
        {"/Resolution Auto", size, "0:-1x-1"},
        {"/Resolution Sideways 10,20", size, "0:-1x-1"},
        {"/OutputFilePath C:\\My Pictures", path, "C:\\My"},
        {"/OutputFilePath \"C:\\My Pictures\"", path, "C:\\My Pictures"},
        {"/OutputFilePath", path, ""},
        {"/OutputFileName Frames.tga", name, "Frames.tga"},
        {"/FLicFLCAlways", num(&buildstate::flicflcalways), "1"},
        {"/flicrun", num(&buildstate::flicrun), "1"},
        {"/FlicSpeed 5", num(&buildstate::flicspeed), "5"},
        {"/FlicTolerance -3", num(&buildstate::flictolerance), "-3"},
        {"/FlicFullFrames 10", num(&buildstate::flicfullframes), "10"},
        {"/PNGBestFilter", num(&buildstate::pngbestfilter), "1"},
        {"   /JPGQuality    90  ", num(&buildstate::jpgquality), "90"},
        {"/JPGOptHuff", num(&buildstate::jpgopthuff), "1"},
        {"/JPGBaseline", num(&buildstate::jpgbaseline), "1"},
        {"/JPGDCT 2", num(&buildstate::jpgdct), "2"},
        {"/TGANoCompress", num(&buildstate::tgacompress), "0"},
        {"/TGABottomUp", num(&buildstate::tgabottomup), "1"},
        {"/AVIQuality 5000", num(&buildstate::aviquality), "5000"},
        {"/AVIRate 100", num(&buildstate::avirate), "100"},
        {"/AVIKey 3", num(&buildstate::avikey), "3"},
        {"/AVIFccHandler cvid", num(&buildstate::avifcchandler),
         std::to_string(fourcc('c', 'v', 'i', 'd'))},
        {"/AVIFccHandler ab", num(&buildstate::avifcchandler), std::to_string('a' | 'b' << 8)},
        {"/AVIFccHandler \"DIB \"", num(&buildstate::avifcchandler),
         std::to_string(fourcc('D', 'I', 'B', ' '))},
    };
    for (const auto& r : rows) {
        buildstate bs;
        loadtext(bs, r.line + "\n");
        EXPECT_EQ(r.get(bs), r.expect) << r.line;
        // An option line is taken out of the editor even when its value was not recognised.
        EXPECT_TRUE(bs.editor.lines.empty()) << r.line;
    }
}

TEST(ScriptOptions, OptionLinesLeaveTheEditorAndSaveComesLast) {
    tempfolder dir;
    const auto file = dir.path / "s.scr";
    std::ofstream(file, std::ios::binary) << "A.TGA\r\n/OutputFormat PNG\r\nB.TGA";
    buildstate bs;
    // Shows that loading replaces the lines in the editor and does not append to them.
    bs.editor.lines = {"old"};
    ReadScriptFile(bs, file.string());
    EXPECT_EQ(bs.editor.lines, (std::vector<std::string>{"A.TGA", "B.TGA"}));
    EXPECT_EQ(bs.outputformat, fmtpng);
    EXPECT_FALSE(bs.editor.modified);
    // Loading also refreshes the description of the settings, with no separate call to
    // DisplayOptions.
    EXPECT_EQ(bs.optionsbox[0], "PNG format");

    // Set by hand so that the reset by the save can be seen.
    bs.editor.modified = true;
    SaveScriptFile(bs, file.string());
    EXPECT_FALSE(bs.editor.modified);
    // The option line moves from the middle to the end. Lines are written with a bare newline
    // although they were read with carriage returns, and B.TGA gains the line end it lacked.
    std::string expect = "A.TGA\nB.TGA\n/OutputFormat PNG\n";
    // Starts at 1 because the PNG line above stands in for the first default line.
    for (size_t i = 1; i < defaultoptionlines.size(); ++i) expect += defaultoptionlines[i] + "\n";
    EXPECT_EQ(readfile(file), expect);
}

TEST(ScriptOptions, SavedOptionsMatchTheirSettings) {
    struct row {
        std::function<void(buildstate&)> set;
        std::vector<std::string> expect;
    };
    const row rows[] = {
        {[](buildstate&) {}, defaultoptionlines},
        {[](buildstate& bs) {
             bs.outputformat = fmtjpg;
             bs.outputcolor = GRAY16;
             bs.resolutionmode = 1;
             bs.outputwidth = 640;
             bs.outputheight = 480;
             bs.outputfilepath = "C:\\OUT";
             bs.outputfilename = "frames";
             bs.flicflcalways = bs.flicrun = bs.pngbestfilter = bs.jpgopthuff = bs.jpgbaseline = 1;
             bs.tgabottomup = 1;
             bs.tgacompress = 0;
             bs.flicspeed = 4;
             bs.flictolerance = 2;
             bs.flicfullframes = 8;
             bs.jpgquality = 90;
             bs.jpgdct = 2;
             bs.avifcchandler = fourcc('c', 'v', 'i', 'd');
             bs.aviquality = 5000;
             // Key and rate are written whatever their value, so the rate of 0 appears and is not
             // mistaken for an unset option.
             bs.avikey = 1;
             bs.avirate = 0;
         },
         {"/OutputFormat JPG",
          "/OutputColor Gray16",
          "/Resolution Preset 640,480",
          "/OutputFilePath C:\\OUT",
          "/OutputFileName frames",
          "/FLicFLCAlways",
          "/FlicRun",
          "/FlicSpeed 4",
          "/FlicTolerance 2",
          "/FlicFullFrames 8",
          "/PNGBestFilter",
          "/JPGQuality 90",
          "/JPGOptHuff",
          "/JPGBaseline",
          "/JPGDCT 2",
          "/TGANoCompress",
          "/TGABottomUp",
          "/AVIFccHandler cvid",
          "/AVIQuality 5000",
          "/AVIKey 1",
          "/AVIRate 0"}},
        {[](buildstate& bs) {
             // No format has this number, so its line is saved with an empty value.
             bs.outputformat = 10;
             bs.resolutionmode = 2;
             bs.outputwidth = 1;
             bs.outputheight = 2;
             bs.outputfilepath = "my folder";
             // The trailing blank forces quotes when saved, just as the blank in the folder name
             // does; without them a load would cut the value short.
             bs.avifcchandler = fourcc('D', 'I', 'B', ' ');
         },
         {"/OutputFormat ", "/OutputColor CMap", "/Resolution Manual 1,2",
          "/OutputFilePath \"my folder\"", "/OutputFileName ", "/AVIFccHandler \"DIB \"",
          "/AVIKey 15", "/AVIRate 300"}},
    };
    for (const auto& r : rows) {
        buildstate bs;
        r.set(bs);
        EXPECT_EQ(optionlines(bs), r.expect);
        // What a save writes, a load reads back (a format without a name stays as it was).
        buildstate back;
        // Copied by hand because the empty format line of the last row tells the load nothing. For
        // the other rows this makes no difference to the settings that are compared.
        back.outputformat = bs.outputformat;
        loadtext(back, savetext(bs));
        // Comparing the lines made from the loaded state covers every option in the row without
        // naming its fields.
        EXPECT_EQ(optionlines(back), r.expect);
        EXPECT_TRUE(back.editor.lines.empty());
    }
}

TEST(ScriptOptions, BadIntegerStopsTheLoadAtItsLine) {
    struct row {
        std::string badline;
        std::string message;
    };
    // Lines are counted from one across the whole text, so the third is at fault. In "640, 480"
    // the blank ends the word, which leaves an empty second number after the comma. /AVIKey
    // without a value fails as well, while a bare /OutputFilePath simply clears the path.
    const row rows[] = {
        {"/Resolution Preset 640, 480",
         "Line 3: '/Resolution Preset 640, 480': '' is not a valid integer value"},
        {"/JPGQuality x", "Line 3: '/JPGQuality x': 'x' is not a valid integer value"},
        {"/AVIKey", "Line 3: '/AVIKey': '' is not a valid integer value"},
        {"/FlicSpeed 1.5", "Line 3: '/FlicSpeed 1.5': '1.5' is not a valid integer value"},
    };
    for (const auto& r : rows) {
        buildstate bs;
        try {
            loadtext(bs, "A.TGA\n/OutputFormat PNG\n" + r.badline + "\nB.TGA\n/OutputColor RGB\n");
            ADD_FAILURE() << "no error for " << r.badline;
        } catch (const converterror& e) {
            EXPECT_EQ(std::string(e.what()), r.message);
        }
        // What came before the bad line stays in effect, here A.TGA and the PNG format. B.TGA and
        // the RGB colour come after it and are not applied.
        EXPECT_EQ(bs.editor.lines, std::vector<std::string>{"A.TGA"});
        EXPECT_EQ(bs.outputformat, fmtpng);
        EXPECT_EQ(bs.outputcolor, CMAP);
        // The mode must not change before its numbers have been converted, or the failed Preset
        // line would leave it at 1.
        EXPECT_EQ(bs.resolutionmode, 0);
    }
}

TEST(ScriptOptions, FileErrorsKeepWhatIsThere) {
    tempfolder dir;
    buildstate bs;
    bs.editor.lines = {"KEEP.TGA"};
    // The file has to be opened before the editor is emptied, or a wrong name would cost the user
    // the current script.
    EXPECT_THROW(ReadScriptFile(bs, (dir.path / "missing.scr").string()), fileerror);
    EXPECT_EQ(bs.editor.lines, std::vector<std::string>{"KEEP.TGA"});
    // Saving does not create the folder; it throws and leaves nothing behind.
    const auto target = dir.path / "nofolder" / "s.scr";
    EXPECT_THROW(SaveScriptFile(bs, target.string()), fileerror);
    EXPECT_FALSE(std::filesystem::exists(target));
}

TEST(ScriptOptions, LinesAndWords) {
    buildstate bs;
    // An empty line counts, and blanks around b are kept. All carriage returns before a newline
    // are dropped, so "c\r\r\n" is just c, and the option line with the same ending is still
    // recognised. The last line needs no newline.
    loadtext(bs, "a\r\n\n  b  \nc\r\r\n/JPGOptHuff\r\r\nd\r");
    EXPECT_EQ(bs.editor.lines, (std::vector<std::string>{"a", "", "  b  ", "c", "d"}));
    EXPECT_EQ(bs.jpgopthuff, 1);
    // An empty text holds no lines at all, not one empty line, and still clears what was there.
    loadtext(bs, "");
    EXPECT_TRUE(bs.editor.lines.empty());
    // Words are counted from one and a run of blanks separates just once. Asking beyond the last
    // word gives an empty string.
    EXPECT_EQ(lineword("  one   two ", 2), "two");
    EXPECT_EQ(lineword("one", 2), "");
}

TEST(ScriptOptions, OptionsBoxDescribesTheSettings) {
    struct row {
        std::function<void(buildstate&)> set;
        std::vector<std::string> expect;
    };
    const row rows[] = {
        {[](buildstate&) {}, {"Flic format", "8-bit colormapped", "Automatic resolution"}},
        {[](buildstate& bs) {
             bs.outputfilepath = "C:\\OUT";
             bs.outputfilename = "anim";
             bs.outputformat = fmtjpg;
             bs.outputcolor = RGBA;
             bs.resolutionmode = 1;
             bs.outputwidth = 640;
             bs.outputheight = 480;
         },
         {"Path=C:\\OUT", "Filename=anim", "JPEG format", "32-bit truecolor w/ alpha",
          "Preset resolution: 640,480"}},
        {[](buildstate& bs) {
             bs.outputformat = fmtavi;
             bs.outputcolor = GRAY16;
             bs.resolutionmode = 2;
             bs.outputwidth = 1;
             bs.outputheight = 2;
         },
         {"AVI format", "16-bit grayscale", "Manual resolution: 1,2"}},
        {[](buildstate& bs) {
             bs.outputformat = 10;
             bs.outputcolor = 12;
             bs.resolutionmode = 3;
         },
         {"? format", "Unknown color format", "Unknown resolution."}},
    };
    for (const auto& r : rows) {
        buildstate bs;
        r.set(bs);
        // Fills the box from the current fields; setting a field alone does not change the text.
        DisplayOptions(bs);
        EXPECT_EQ(bs.optionsbox, r.expect);
    }
}
