// Reading and writing script files with their option lines, and the options summary.
//
// A script file is plain text. Lines whose first word is an option keyword (compared
// without regard to case) set output settings; every other line belongs to the script.
// Saving writes the script lines first and then one option line per setting, in a fixed
// order and spelling, so that files written by different versions compare cleanly.
#include "script/options.h"

#include "formats/registry.h"
#include "image/buildcontext.h"
#include "image/errors.h"
#include "image/names.h"
#include "image/numbers.h"

#include <array>
#include <string_view>

namespace orx {

namespace {

// The position of a name is the value kept in outputcolor: readspecial stores the index of the
// matching word, optionlines prints the word at that index, and DisplayOptions uses the same index
// into colordescriptions. New entries therefore go at the end of both tables, in the same order;
// "RGB" is 5 in both.
constexpr std::array<const char*, 10> colornames{
    "BW", "CMap", "Gray", "Hi15", "Hi16", "RGB", "RGBA", "RGB16", "RGBA16", "Gray16",
};

constexpr std::array<const char*, 10> colordescriptions{
    "1-bit black & white",
    "8-bit colormapped",
    "8-bit grayscale",
    "15-bit hicolor",
    "16-bit hicolor",
    "24-bit truecolor",
    "32-bit truecolor w/ alpha",
    "48-bit truecolor",
    "64-bit truecolor w/ alpha",
    "16-bit grayscale",
};

// Only the space separates words. A tab stays part of its word, so a keyword with a tab behind it
// matches no rule and the line is kept as script text.
bool isblank(char c) {
    return c == ' ';
}

std::vector<std::string> splitwords(std::string_view line) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && isblank(line[i])) ++i;
        size_t start = i;
        while (i < line.size() && !isblank(line[i])) ++i;
        // Blanks at the end of a line leave start at the line's end; this test keeps them from
        // adding an empty word.
        if (i > start) words.emplace_back(line.substr(start, i - start));
    }
    return words;
}

// A folder, name or compressor value: the second word, or, when the value was saved in
// double quotes because it holds blanks, everything between the first and the last quote.
std::string textvalue(const std::string& line) {
    size_t i = 0;
    while (i < line.size() && isblank(line[i])) ++i;
    while (i < line.size() && !isblank(line[i])) ++i;
    while (i < line.size() && isblank(line[i])) ++i;
    // For /OutputFileName "my clip" the opening quote is at index 16 and the last at 24, so the 7
    // characters from 17 on are returned. Quotes inside the value survive, because only the
    // outermost pair is dropped. A lone opening quote has last equal to i and falls through to the
    // plain second word.
    if (i < line.size() && line[i] == '"') {
        size_t last = line.rfind('"');
        if (last > i) return line.substr(i + 1, last - i - 1);
    }
    return lineword(line, 2);
}

// Blanks would split the value and a line end would eat a trailing control character,
// so such values are saved in quotes.
std::string quotedifneeded(const std::string& value) {
    // A value that itself begins with a quote needs an outer pair, or textvalue would take its own
    // quotes for the wrapping and strip them on the way back.
    bool quote = !value.empty() && value.front() == '"';
    // The cast matters where char is signed: bytes from 0x80 up would be negative there, compare
    // below the blank and force quotes on every accented name.
    for (char c : value)
        if (static_cast<unsigned char>(c) <= ' ') quote = true;
    return quote ? "\"" + value + "\"" : value;
}

// The lowest byte is the first character, so 0x44434241 gives "ABCD". A zero byte ends the text
// early, and a code of 0 gives an empty string, which fourccfrom turns back into 0.
std::string fourcctext(uint32_t code) {
    std::string s;
    for (int i = 0; i < 4; ++i) {
        char c = static_cast<char>((code >> (8 * i)) & 0xFF);
        if (c == 0) break;
        s += c;
    }
    return s;
}

uint32_t fourccfrom(const std::string& word) {
    // A zero byte ends the code, as it does when the code is written out.
    uint32_t code = 0;
    // Characters after the fourth are ignored, and a short word leaves the upper bytes zero: "AB"
    // becomes 0x4241. Going through uint8_t stops a byte of 0x80 or more from being sign-extended
    // over the bytes above it.
    for (size_t i = 0; i < 4 && i < word.size() && word[i] != 0; ++i)
        code |= static_cast<uint32_t>(static_cast<uint8_t>(word[i])) << (8 * i);
    return code;
}

enum class optionkind { flag, integer, special };

// What each keyword sets. Flags store their value, integers read word 2; the special
// ones are handled by name below.
struct optionrule {
    const char* keyword;
    optionkind kind;
    // The member pointer that goes with kind must be set, since readoptionline follows it without
    // a test; the other one stays null.
    uint8_t buildstate::*flag;
    int32_t buildstate::*integer;
    // What the bare keyword stores. It is 0 for /TGANOCOMPRESS, whose presence switches
    // tgacompress off instead of on.
    uint8_t flagvalue;
};

// Keywords must be in upper case, because the word from the line is upper-cased before the
// comparison. The array size has to match the rows: a spare slot would hold a null keyword, which
// cannot be compared with a string. Saving does not walk this table, so a new row also needs its
// line in optionlines.
const std::array<optionrule, 21> optionrules{{
    {"/OUTPUTFORMAT", optionkind::special, nullptr, nullptr, 0},
    {"/OUTPUTCOLOR", optionkind::special, nullptr, nullptr, 0},
    {"/RESOLUTION", optionkind::special, nullptr, nullptr, 0},
    {"/OUTPUTFILEPATH", optionkind::special, nullptr, nullptr, 0},
    {"/OUTPUTFILENAME", optionkind::special, nullptr, nullptr, 0},
    {"/FLICFLCALWAYS", optionkind::flag, &buildstate::flicflcalways, nullptr, 1},
    {"/FLICRUN", optionkind::flag, &buildstate::flicrun, nullptr, 1},
    {"/FLICSPEED", optionkind::integer, nullptr, &buildstate::flicspeed, 0},
    {"/FLICTOLERANCE", optionkind::integer, nullptr, &buildstate::flictolerance, 0},
    {"/FLICFULLFRAMES", optionkind::integer, nullptr, &buildstate::flicfullframes, 0},
    {"/PNGBESTFILTER", optionkind::flag, &buildstate::pngbestfilter, nullptr, 1},
    {"/JPGQUALITY", optionkind::integer, nullptr, &buildstate::jpgquality, 0},
    {"/JPGOPTHUFF", optionkind::flag, &buildstate::jpgopthuff, nullptr, 1},
    {"/JPGBASELINE", optionkind::flag, &buildstate::jpgbaseline, nullptr, 1},
    {"/JPGDCT", optionkind::integer, nullptr, &buildstate::jpgdct, 0},
    {"/TGANOCOMPRESS", optionkind::flag, &buildstate::tgacompress, nullptr, 0},
    {"/TGABOTTOMUP", optionkind::flag, &buildstate::tgabottomup, nullptr, 1},
    {"/AVIQUALITY", optionkind::integer, nullptr, &buildstate::aviquality, 0},
    {"/AVIFCCHANDLER", optionkind::special, nullptr, nullptr, 0},
    {"/AVIRATE", optionkind::integer, nullptr, &buildstate::avirate, 0},
    {"/AVIKEY", optionkind::integer, nullptr, &buildstate::avikey, 0},
}};

// The options of the palette and the newer formats, each checked against the values its
// encoder takes: a number in a range, or one of a few words (word i stands for the value
// first + i). Saves write them in this order, each only when it is not its default.
struct checkedrule {
    const char* keyword; // upper case
    const char* saved;   // as a save spells it
    const char* what;    // as the message names it
    // Decides how the rule is read and saved: when set, the rule is a number in a range; when
    // null, choice is used instead.
    int32_t buildstate::*number = nullptr;
    // Both bounds are allowed values. A setting equal to standard gets no line in a save, so it
    // comes back only if the buildstate that reads the file already holds that value.
    int32_t lowest = 0, highest = 0, standard = 0;
    uint8_t buildstate::*choice = nullptr;
    // The first null ends the list, so a rule may have fewer than three words; a null in the first
    // place makes the rule a flag.
    std::array<const char*, 3> words{}; // upper case, as saved
    uint8_t first = 0;
};

constexpr checkedrule ranged(const char* keyword, const char* saved, const char* what,
                             int32_t buildstate::*number, int32_t lowest, int32_t highest,
                             int32_t standard) {
    return {keyword, saved, what, number, lowest, highest, standard};
}

// The default shares the 32-bit standard field with the ranged rules, so savechecked compares both
// sorts in the same way.
constexpr checkedrule choice(const char* keyword, const char* saved, const char* what,
                             uint8_t buildstate::*value, std::array<const char*, 3> words,
                             uint8_t first, uint8_t standard) {
    return {keyword, saved, what, nullptr, 0, 0, standard, value, words, first};
}

// The words of a choice must follow the order of consecutive values, starting at first: QUALITY is
// word 1 of /PALETTE and is stored as paletteoctree + 1.
const std::array<checkedrule, 17> checkedrules{{
    choice("/PALETTE", "/Palette", "palette method", &buildstate::palettemethod,
           {"OCTREE", "QUALITY"}, paletteoctree, paletteoctree),
    choice("/DITHER", "/Dither", "dither method", &buildstate::dither,
           {"NONE", "ORDERED", "DIFFUSION"}, dithernone, ditherbyformat),
    ranged("/PALETTECOLORS", "/PaletteColors", "number of palette colours",
           &buildstate::palettecolors, 0, 256, 0),
    ranged("/GIFRATE", "/GIFRate", "frame rate", &buildstate::gifrate, 1, 100, 15),
    ranged("/GIFPLAYS", "/GIFPlays", "play count", &buildstate::gifplays, 0, 65535, 0),
    ranged("/APNGRATE", "/APNGRate", "frame rate", &buildstate::apngrate, 1, 1000, 15),
    ranged("/APNGPLAYS", "/APNGPlays", "play count", &buildstate::apngplays, 0, 65535, 0),
    ranged("/WEBPRATE", "/WEBPRate", "frame rate", &buildstate::webprate, 1, 1000, 15),
    ranged("/WEBPPLAYS", "/WEBPPlays", "play count", &buildstate::webpplays, 0, 65535, 0),
    ranged("/WEBPQUALITY", "/WEBPQuality", "quality", &buildstate::webpquality, 0, 100, 80),
    choice("/WEBPLOSSLESS", "/WEBPLossless", "", &buildstate::webplossless, {}, 1, 0),
    ranged("/MP4RATE", "/MP4Rate", "frame rate", &buildstate::mp4rate, 1, 1000, 15),
    ranged("/MP4CRF", "/MP4CRF", "constant rate factor", &buildstate::mp4crf, 0, 51, 23),
    choice("/MP4PIXELFORMAT", "/MP4PixelFormat", "pixel format", &buildstate::mp4pixelformat,
           {"YUV420P", "YUV444P"}, yuv420p, yuv420p),
    ranged("/WEBMRATE", "/WEBMRate", "frame rate", &buildstate::webmrate, 1, 1000, 15),
    ranged("/WEBMCRF", "/WEBMCRF", "constant rate factor", &buildstate::webmcrf, 0, 63, 31),
    choice("/WEBMPIXELFORMAT", "/WEBMPixelFormat", "pixel format", &buildstate::webmpixelformat,
           {"YUV420P", "YUV444P"}, yuv420p, yuv420p),
}};

// A choice without words is a flag: its keyword alone sets `first`.
void readchecked(buildstate& bs, const checkedrule& r, const std::string& line) {
    const std::string word = lineword(line, 2);
    if (r.number) {
        const int32_t v = strtoint(word);
        // Tested before the store, so a refused number leaves the old setting in place. /GIFRate
        // 100 is accepted, while 101 throws with the range in the message.
        if (v < r.lowest || v > r.highest)
            throw converterror("'" + word + "' is not a valid " + r.what + " (" +
                               std::to_string(r.lowest) + " to " + std::to_string(r.highest) + ")");
        bs.*r.number = v;
        return;
    }
    if (!r.words[0]) {
        bs.*r.choice = r.first;
        return;
    }
    const std::string value = uppercase(word);
    std::string names;
    // The words passed over are collected on the way, so by the time no word has matched, names
    // lists each allowed one for the message.
    for (size_t i = 0; i < r.words.size() && r.words[i]; ++i) {
        if (value == r.words[i]) {
            bs.*r.choice = static_cast<uint8_t>(r.first + i);
            return;
        }
        names += (names.empty() ? "" : ", ") + std::string(r.words[i]);
    }
    throw converterror("'" + word + "' is not a valid " + r.what + " (" + names + ")");
}

void savechecked(std::vector<std::string>& out, const buildstate& bs, const checkedrule& r) {
    if (r.number) {
        if (bs.*r.number != r.standard)
            out.push_back(r.saved + (" " + std::to_string(bs.*r.number)));
        return;
    }
    const uint8_t v = bs.*r.choice;
    if (v == r.standard) return;
    // A flag is written as its bare keyword for whatever value differs from standard, and reading
    // it back sets first.
    if (!r.words[0]) {
        out.emplace_back(r.saved);
        return;
    }
    // Signed arithmetic, so a value below first gives a negative index instead of a huge one. A
    // value that has no word writes no line, as readchecked would throw on a line it cannot match.
    const int i = static_cast<int>(v) - r.first;
    if (i >= 0 && i < static_cast<int>(r.words.size()) && r.words[static_cast<size_t>(i)])
        out.push_back(r.saved + (" " + std::string(r.words[static_cast<size_t>(i)])));
}

// Called only for rules of kind special, with the keyword already in upper case. A format, colour
// or resolution word that is not known changes nothing, and the line still counts as an option
// line.
void readspecial(buildstate& bs, const std::string& keyword, const std::string& line) {
    const std::string w2 = lineword(line, 2);
    const std::string value = uppercase(w2);
    if (keyword == "/OUTPUTFORMAT") {
        if (const int code = formatofkeyword(value); code >= 0)
            bs.outputformat = static_cast<uint8_t>(code);
    } else if (keyword == "/OUTPUTCOLOR") {
        for (size_t i = 0; i < colornames.size(); ++i)
            if (value == uppercase(colornames[i])) bs.outputcolor = static_cast<uint8_t>(i);
    } else if (keyword == "/RESOLUTION") {
        if (value == "AUTO") {
            bs.resolutionmode = 0;
        } else if (value == "PRESET" || value == "MANUAL") {
            // The size is a single word such as 640,480, so it may hold no blanks. Turning the
            // comma into a blank lets lineword pick out the two numbers.
            std::string size = lineword(line, 3);
            for (char& c : size)
                if (c == ',') c = ' ';
            // Both numbers are read before anything changes, so a bad line leaves the
            // settings as they were.
            int32_t w = strtoint(lineword(size, 1));
            int32_t h = strtoint(lineword(size, 2));
            bs.resolutionmode = value == "PRESET" ? 1 : 2;
            bs.outputwidth = w;
            bs.outputheight = h;
        }
    } else if (keyword == "/OUTPUTFILEPATH") {
        bs.outputfilepath = textvalue(line);
    } else if (keyword == "/OUTPUTFILENAME") {
        bs.outputfilename = textvalue(line);
    } else if (keyword == "/AVIFCCHANDLER") {
        // textvalue rather than word 2, so that a quoted code keeps its blanks: "AB  " stays four
        // characters long.
        bs.avifcchandler = fourccfrom(textvalue(line));
    }
}

void addline(toutputfile& f, const std::string& line) {
    if (!line.empty()) f.write(line.data(), static_cast<int32_t>(line.size()));
    f.write("\n", 1);
}

} // namespace

// Words are counted from 1. A missing word, or n below 1, gives an empty string, so callers need
// not check how many words a line has.
std::string lineword(const std::string& line, int n) {
    if (n < 1) return {};
    auto words = splitwords(line);
    return static_cast<size_t>(n) <= words.size() ? words[static_cast<size_t>(n) - 1]
                                                  : std::string();
}

// Returns false for a line that belongs to the script, so the caller can keep it; true means the
// line was used up here. A keyword with a value that is refused throws instead of returning false,
// so a mistyped option does not slip into the script.
bool readoptionline(buildstate& bs, const std::string& line) {
    tbuildscope scope(bs.context);
    // A blank line gives an empty keyword, which matches no rule, so blank lines stay in the
    // script.
    const std::string keyword = uppercase(lineword(line, 1));
    for (const auto& r : optionrules) {
        if (keyword != r.keyword) continue;
        switch (r.kind) {
        case optionkind::flag:
            bs.*r.flag = r.flagvalue;
            break;
        case optionkind::integer:
            bs.*r.integer = strtoint(lineword(line, 2));
            break;
        case optionkind::special:
            readspecial(bs, keyword, line);
            break;
        }
        return true;
    }
    for (const auto& r : checkedrules) {
        if (keyword != r.keyword) continue;
        readchecked(bs, r, line);
        return true;
    }
    return false;
}

// Works through the input in one pass and applies each option as it is met. When a line throws,
// the script lines and settings taken before it remain, and when an option is given twice the
// later line wins.
void ReadScriptText(buildstate& bs, tinputfile& f) {
    tbuildscope scope(bs.context);
    bs.editor.lines.clear();
    bs.editor.modified = false;
    int linenumber = 0;
    std::string line;
    bool pending = false; // bytes of a line without its end yet
    auto takeline = [&] {
        // Option lines count too, so the number in a message is the line's place in the file, not
        // in the editor.
        ++linenumber;
        // Every CR before the LF belongs to the line end, so a line never keeps one that
        // a save and a load would then drop (changing what the line means).
        while (!line.empty() && line.back() == '\r') line.pop_back();
        // The errors raised below know only the bad value; they are thrown again with the line
        // number and text. The line is cleared only after this block because the message still
        // needs it.
        try {
            if (!readoptionline(bs, line)) bs.editor.lines.push_back(line);
        } catch (const converterror& e) {
            throw converterror("Line " + std::to_string(linenumber) + ": '" + line +
                               "': " + e.what());
        }
        line.clear();
        pending = false;
    };
    char chunk[4096];
    for (;;) {
        // A chunk may end in the middle of a line. What was gathered stays in line and pending
        // until a later chunk brings the line end.
        int32_t n = f.read(chunk, sizeof chunk);
        if (n <= 0) break;
        for (int32_t i = 0; i < n; ++i) {
            if (chunk[i] == '\n') {
                takeline();
            } else {
                line += chunk[i];
                pending = true;
            }
        }
    }
    // Takes a last line that has no line end. A file that does end in one has nothing pending
    // here, so no extra empty line is added.
    if (pending) takeline();
}

void ReadScriptFile(buildstate& bs, const std::string& filename) {
    tbuildscope scope(bs.context);
    // Opened before the editor is emptied: a file that cannot be opened leaves the
    // current script alone.
    tinputfilestream f(filename);
    try {
        ReadScriptText(bs, f);
    } catch (...) {
        // Settings from the lines before the bad one are already in bs, so the summary is brought
        // up to date before the same exception goes on to the caller.
        DisplayOptions(bs);
        throw;
    }
    bs.editor.modified = false;
    DisplayOptions(bs);
}

// The inverse of readoptionline: each line must be one that it accepts. Format, colour,
// resolution, path, name, AVIKey and AVIRate are always written; the others appear only when they
// differ from the default tested here or in checkedrules.
std::vector<std::string> optionlines(const buildstate& bs) {
    std::vector<std::string> out;
    const formatrow* f = formatofcode(bs.outputformat);
    out.push_back("/OutputFormat " + std::string(f ? f->keyword : ""));
    // A colour value outside the table gives an empty word. Read back, that matches no name and
    // leaves outputcolor as it is.
    out.push_back(std::string("/OutputColor ") +
                  (bs.outputcolor < colornames.size() ? colornames[bs.outputcolor] : ""));
    const std::string size = std::to_string(bs.outputwidth) + "," + std::to_string(bs.outputheight);
    if (bs.resolutionmode == 1)
        out.push_back("/Resolution Preset " + size);
    else if (bs.resolutionmode == 2)
        out.push_back("/Resolution Manual " + size);
    else
        out.push_back("/Resolution Auto");
    out.push_back("/OutputFilePath " + quotedifneeded(bs.outputfilepath));
    out.push_back("/OutputFileName " + quotedifneeded(bs.outputfilename));
    if (bs.flicflcalways) out.push_back("/FLicFLCAlways");
    if (bs.flicrun) out.push_back("/FlicRun");
    if (bs.flicspeed != 0) out.push_back("/FlicSpeed " + std::to_string(bs.flicspeed));
    if (bs.flictolerance != 0) out.push_back("/FlicTolerance " + std::to_string(bs.flictolerance));
    if (bs.flicfullframes != 0)
        out.push_back("/FlicFullFrames " + std::to_string(bs.flicfullframes));
    if (bs.pngbestfilter) out.push_back("/PNGBestFilter");
    if (bs.jpgquality != 75) out.push_back("/JPGQuality " + std::to_string(bs.jpgquality));
    if (bs.jpgopthuff) out.push_back("/JPGOptHuff");
    if (bs.jpgbaseline) out.push_back("/JPGBaseline");
    if (bs.jpgdct != 0) out.push_back("/JPGDCT " + std::to_string(bs.jpgdct));
    // The test is the reverse of the other flags because the keyword stands for the value 0.
    if (bs.tgacompress == 0) out.push_back("/TGANoCompress");
    if (bs.tgabottomup) out.push_back("/TGABottomUp");
    if (bs.avifcchandler != msvccode)
        out.push_back("/AVIFccHandler " + quotedifneeded(fourcctext(bs.avifcchandler)));
    if (bs.aviquality != 7500) out.push_back("/AVIQuality " + std::to_string(bs.aviquality));
    out.push_back("/AVIKey " + std::to_string(bs.avikey));
    out.push_back("/AVIRate " + std::to_string(bs.avirate));
    for (const auto& r : checkedrules) savechecked(out, bs, r);
    return out;
}

void WriteScriptText(buildstate& bs, toutputfile& f) {
    tbuildscope scope(bs.context);
    // Script lines come first, so if one of them is itself an option line, a line written below
    // for the same setting overrides it when the file is read.
    for (const auto& line : bs.editor.lines) addline(f, line);
    for (const auto& line : optionlines(bs)) addline(f, line);
}

void SaveScriptFile(buildstate& bs, const std::string& filename) {
    tbuildscope scope(bs.context);
    toutputfilestream f(filename);
    WriteScriptText(bs, f);
    // Closed before the modified mark is cleared: if writing or closing throws, the script still
    // counts as unsaved.
    f.close();
    bs.editor.modified = false;
}

// Rebuilds the summary from nothing on each call and changes no setting, so it can be called
// whenever the options may have changed, also after a failed load.
void DisplayOptions(buildstate& bs) {
    tbuildscope scope(bs.context);
    auto& box = bs.optionsbox;
    box.clear();
    if (!bs.outputfilepath.empty()) box.push_back("Path=" + bs.outputfilepath);
    if (!bs.outputfilename.empty()) box.push_back("Filename=" + bs.outputfilename);
    const formatrow* f = formatofcode(bs.outputformat);
    // A code without a format row, or a row without a description, is shown as "? format".
    box.push_back(std::string(f && !f->described.empty() ? f->described : "?") + " format");
    box.push_back(bs.outputcolor < colordescriptions.size() ? colordescriptions[bs.outputcolor]
                                                            : "Unknown color format");
    const std::string size = std::to_string(bs.outputwidth) + "," + std::to_string(bs.outputheight);
    switch (bs.resolutionmode) {
    case 0:
        box.push_back("Automatic resolution");
        break;
    case 1:
        box.push_back("Preset resolution: " + size);
        break;
    case 2:
        box.push_back("Manual resolution: " + size);
        break;
    default:
        box.push_back("Unknown resolution.");
        break;
    }
}

} // namespace orx
