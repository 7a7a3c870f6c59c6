// The script line parser: each editor line is normalised and read as a sort order, a file
// specification or a switch; switches are tried in a fixed order, the first match wins.
#include "script/parser.h"

#include "formats/registry.h"
#include "image/buildcontext.h"
#include "image/host.h"
#include "image/names.h"
#include "image/numbers.h"
#include "script/filespec.h"
#include "script/layerops.h"

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

namespace orx {

namespace {

// The parameter is unsigned so that bytes from 0x80 up, as in accented names, do not count as
// control characters. Tabs and a stray CR do, and are trimmed.
bool trimmed(unsigned char c) {
    return c <= ' ' || c == 0x7F;
}

// Splits off one item at a time, at a comma or, when the rest holds none, at a semicolon;
// the last of maxitems items is everything that remains. A separator followed by nothing
// still leaves an (empty) item after it.
std::vector<std::string_view> splitlist(std::string_view text, size_t maxitems) {
    // The comma is looked for first each time: "1,2;3" gives 1, 2 and 3, but "1;2,3" gives "1;2"
    // and 3. With four items at most, "1,2,3,4,5" ends in the item "4,5". The items are views into
    // the caller's text and must not outlive it.
    std::vector<std::string_view> items;
    if (text.empty()) return items;
    while (items.size() + 1 < maxitems) {
        size_t k = text.find(',');
        if (k == std::string_view::npos) k = text.find(';');
        if (k == std::string_view::npos) break;
        items.push_back(text.substr(0, k));
        text = text.substr(k + 1);
    }
    items.push_back(text);
    return items;
}

bool blank(std::string_view item) {
    return item.find_first_not_of(' ') == std::string_view::npos;
}

// A real that a single can hold; a larger one would turn into infinity on the way.
bool readsingle(std::string_view item, float& value) {
    // value is written only on success, so a default set by the caller survives a bad item.
    double d = 0;
    if (!readreal(item, d).ok) return false;
    if (std::fabs(d) > std::numeric_limits<float>::max()) return false;
    value = static_cast<float>(d);
    return true;
}

// Holds the line being read; dispatch picks a handler, which takes its arguments from that line.
// Layer and group are looked up at each use and not stored, so a setting goes to whichever is
// current when its line is read.
class tparser {
  public:
    explicit tparser(buildstate& state) : bs(state) {}
    void run();

  private:
    buildstate& bs;
    std::string line;

    layertype& layer() { return bs.layer(bs.scene.layerindex); }
    channelrectype& group() { return currentchannelgroup(bs); }
    // The result points into line and is good only until the next normalise. The test matters
    // because substr throws when the start lies beyond the end.
    std::string_view arg(size_t from) const {
        return from < line.size() ? std::string_view(line).substr(from) : std::string_view();
    }
    bool starts(std::string_view prefix) const {
        return line.compare(0, prefix.size(), prefix) == 0;
    }

    // Only reports: parsestopped stays as it is, so when showmessage returns, run goes on to the
    // next line. stop is the one that ends the loop.
    void illegal() { showmessage("Error: Illegal parameter: \"" + line + "\".", strength::fatal); }
    void stop(const std::string& text) {
        showmessage(text, strength::stopparse);
        bs.parsestopped = true;
    }

    void normalise(const std::string& raw);
    void dispatch();
    void timefactor();
    void location();
    void rotation();
    void colour(bool key);
    void average();
    void rect(std::array<int32_t, 4>& r, size_t from);
    void invert();
    void target();
    void repeat();
    void fade();
    void format();
    void gamma();
    void scale();
    bool reals(std::string_view text, float (&v)[3]);
};

void tparser::normalise(const std::string& raw) {
    // A line ends at a NUL byte, as it does for every file function that sees the name, so
    // a file is searched and opened by the same name and no message carries the byte.
    std::string s = uppercase(raw.substr(0, raw.find('\0')));
    size_t a = 0, b = s.size();
    while (a < b && trimmed(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && trimmed(static_cast<unsigned char>(s[b - 1]))) --b;
    line = s.substr(a, b - a);
    // Only a leading dash changes: "-K2" becomes "/K2", while a dash inside a file name stays.
    if (!line.empty() && line[0] == '-') line[0] = '/';
    bs.currentline = line;
}

// Clears what an earlier parse left behind. outputformat is not reset here, so it keeps its value
// unless an /F line changes it.
void tparser::run() {
    bs.clearlayers();
    bs.currentline.clear();
    bs.sortascending = 1;
    bs.expandpalette = 1;
    bs.statuslevel = 2;
    bs.timefactor = 1.0f;
    bs.targetcount = 0;
    bs.framecount = 0;
    bs.scene.layerindex = 0;
    bs.parsestopped = false;
    // Handlers write to the current layer without asking whether there is one, so it must be
    // created before the first line is read.
    createlayer(bs);
    for (const std::string& raw : bs.editor.lines) {
        // After this the sort lines may have been typed as "-+" or "--" as well. Whatever does not
        // begin with a slash, an empty line included, goes to expandfilespec.
        normalise(raw);
        if (line == "/+")
            bs.sortascending = 1;
        else if (line == "/-")
            bs.sortascending = 0;
        else if (line.empty() || line[0] != '/')
            expandfilespec(bs, line);
        else
            dispatch();
        if (bs.parsestopped) break;
    }
    // Also runs after a stopped parse, so the layer in hand is closed either way.
    closelayer(bs);
}

// Most tests look at a prefix only, so a longer word must come before a shorter one that begins
// it: /CLP before /CL before /C, /INV before /I, /FADE before /F. A new switch has to go above
// every shorter prefix of itself, or it will never be reached.
void tparser::dispatch() {
    const size_t n = line.size();
    // Accepted without effect. Without this line /UFI would match nothing below and stop the
    // parse.
    if (starts("/SFI") || starts("/UFI")) return;
    if (starts("/K")) return timefactor();
    if (starts("/NM")) {
        bs.expandpalette = 0;
        return;
    }
    if (starts("/LOC")) return location();
    if (starts("/ROT")) return rotation();
    // Must be caught here, or the /F test would take the rest of the word for an output format.
    if (line == "/FLD" || line == "/FLDE") return;
    // Each of these four switches sets one axis and leaves the other alone, so /LT followed by /LR
    // gives valign 1 and halign 3.
    if (starts("/LT")) {
        layer().valign = 1;
        return;
    }
    if (starts("/LB")) {
        layer().valign = 3;
        return;
    }
    if (starts("/LL")) {
        layer().halign = 1;
        return;
    }
    if (starts("/LR")) {
        layer().halign = 3;
        return;
    }
    if (starts("/CA")) {
        layer().pastemode = 1;
        return;
    }
    // Compared whole: an /L with other text that no test above has taken falls through to stop.
    if (line == "/L") return nextlayer(bs);
    if (starts("/CH")) return openchannelgroup(bs, arg(3), line);
    if (starts("/CK")) return colour(true);
    if (starts("/CC")) return colour(false);
    // Whole words again, placed before /A because /ALPHA would otherwise be read as an averaging
    // switch.
    static constexpr std::pair<std::string_view, uint8_t> sources[] = {
        {"/BLUE", 3}, {"/GREEN", 2}, {"/RED", 1}, {"/ALPHA", 4}};
    for (const auto& [word, code] : sources)
        if (line == word) {
            group().sourcechannel = code;
            return;
        }
    if (starts("/A")) return average();
    if (starts("/CLP")) {
        // rect takes an empty list as "change nothing", so a bare switch has to be refused here.
        if (n == 4) return illegal();
        return rect(layer().cliprect, 4);
    }
    if (starts("/CL")) {
        if (n == 3) return illegal();
        return rect(layer().croprect, 3);
    }
    // The number is checked but not kept; a bare /C is accepted.
    if (starts("/C")) {
        int32_t v = 0;
        if (n > 2 && !readinteger(arg(2), v).ok) illegal();
        return;
    }
    if (starts("/INV")) return invert();
    if (starts("/I")) return target();
    if (starts("/REP")) return repeat();
    if (starts("/O")) return;
    if (starts("/FADE")) return fade();
    if (starts("/F")) return format();
    if (starts("/GA")) return gamma();
    if (starts("/M") || starts("/Q") || starts("/V")) return;
    if (starts("/SC")) return scale();
    if (starts("/S")) return;
    if (starts("/P")) {
        layer().pingpong = 1;
        return;
    }
    stop("Invalid parameter: " + line);
}

void tparser::timefactor() {
    if (line.size() == 2) {
        bs.timefactor = 2.0f;
        return;
    }
    const std::string_view text = arg(2);
    double r = 0;
    numberresult res = readreal(text, r);
    // A factor of zero or below would divide by zero or run time backwards: as bad as text.
    if (res.ok && !(r > 0 && r <= std::numeric_limits<float>::max() && static_cast<float>(r) > 0)) {
        // The cast in the test catches values such as 1e-50, which is above zero as a double but
        // becomes 0 as a single. badpos counts from 1 within text, and the message adds 2 for
        // "/K": in "/K 0" the zero is at 2 in text and at 4 in the line.
        res.ok = false;
        res.badpos = static_cast<int>(text.find_first_not_of(' ')) + 1;
    }
    if (!res.ok) {
        stop("Error: Invalid parameter, " + line + " at position " +
             std::to_string(res.badpos + 2) + ".");
        return;
    }
    bs.timefactor = static_cast<float>(r);
}

// x[,y[,t]]; an empty or missing item is 0.
bool tparser::reals(std::string_view text, float (&v)[3]) {
    v[0] = v[1] = v[2] = 0;
    const auto items = splitlist(text, 3);
    for (size_t i = 0; i < items.size(); ++i)
        if (!blank(items[i]) && !readsingle(items[i], v[i])) return false;
    return true;
}

void tparser::location() {
    float v[3];
    // Once the length is known to be enough, reals fills all of v. The time is typed last but
    // passed first: "/LOC10,20,5" becomes addkey(5, 10, 20), and "/LOC10,,5" has y = 0.
    if (line.size() == 4 || !reals(arg(4), v)) return illegal();
    layer().location.addkey(v[2], v[0], v[1]);
}

void tparser::rotation() {
    if (line.size() == 4) return illegal();
    const auto items = splitlist(arg(4), 2);
    float v[2] = {0, 0};
    // Stricter than reals: "/ROT90" puts a key at time 0, but "/ROT90," is illegal because its
    // second item is blank.
    for (size_t i = 0; i < items.size(); ++i)
        if (blank(items[i]) || !readsingle(items[i], v[i])) return illegal();
    layer().rotation.addkey(v[1], v[0], 0);
}

void tparser::colour(bool key) {
    channelrectype& g = group();
    // Sets the flags only and keeps the key colour. A later /CK with a colour does not clear
    // chromafirst.
    if (key && starts("/CKF")) {
        g.chromakey = 1;
        g.chromafirst = 1;
        return;
    }
    const auto items = splitlist(arg(3), 4);
    if (items.size() < 3) return illegal();
    // The fourth value may be missing and is then 255. /CK makes no use of it, yet a fourth item
    // must still be a number.
    int32_t c[4] = {0, 0, 0, 255};
    for (size_t i = 0; i < items.size(); ++i)
        if (!readinteger(items[i], c[i]).ok) return illegal();
    // Each value is kept in one byte, as the colour records hold them.
    auto byte = [](int32_t v) { return static_cast<uint8_t>(v & 0xFF); };
    if (key) {
        g.chromakey = 1;
        g.keycolor = {byte(c[2]), byte(c[1]), byte(c[0])};
    } else {
        // Typed order is reversed for the first three bytes: "/CC255,128,0" is stored as 0, 128,
        // 255, 255.
        g.fillcolor = {byte(c[2]), byte(c[1]), byte(c[0]), byte(c[3])};
    }
}

void tparser::average() {
    channelrectype& g = group();
    if (line.size() == 2) {
        g.average = 2;
        return;
    }
    // There is a third character here, since the bare switch has already returned. "/AA" turns the
    // count to 0, a bare "/A" makes it 2 and "/A4" makes it 4.
    if (line[2] == 'A') {
        g.average = 0;
        return;
    }
    // Text that is no count, and a negative count, leave the averaging as it was.
    int32_t v = 0;
    if (readinteger(arg(2), v).ok && v >= 0) g.average = v;
}

// Up to four integers; an empty (or all blank) item keeps that value.
void tparser::rect(std::array<int32_t, 4>& r, size_t from) {
    const auto items = splitlist(arg(from), 4);
    // Works on a copy, so a bad item late in the list leaves the whole rectangle unchanged. From
    // 0, 0, 100, 100, "/CL10,,50" gives 10, 0, 50, 100.
    std::array<int32_t, 4> out = r;
    for (size_t i = 0; i < items.size(); ++i) {
        if (blank(items[i])) continue;
        if (!readinteger(items[i], out[i]).ok) return illegal();
    }
    r = out;
}

void tparser::invert() {
    auto& inv = group().invert;
    // The bare switch sets the first three flags and leaves the fourth, which needs "/INVA". Flags
    // are only ever set here, so several lines add up, and another letter changes nothing.
    if (line.size() == 4) {
        inv[0] = inv[1] = inv[2] = 1;
        return;
    }
    switch (line[4]) {
    case 'R':
        inv[0] = 1;
        break;
    case 'G':
        inv[1] = 1;
        break;
    case 'B':
        inv[2] = 1;
        break;
    case 'A':
        inv[3] = 1;
        break;
    default:
        break;
    }
}

void tparser::target() {
    if (line.size() == 2) {
        showmessage("Error: You must supply a number with /I.", strength::fatal);
        return;
    }
    int32_t v = 0;
    numberresult r = readinteger(arg(2), v);
    if (!r.ok) {
        // badpos refers to the text after "/I", so 2 is added to give the place in the whole line.
        showmessage("Error: Invalid parameter " + line + " at position " +
                        std::to_string(r.badpos + 2) + ".",
                    strength::fatal);
        return;
    }
    bs.targetcount = v;
}

void tparser::repeat() {
    if (line.size() == 4) return;
    int32_t v = 0;
    numberresult r = readinteger(arg(4), v);
    if (!r.ok) {
        showmessage("Error: Invalid parameter " + line + " at position " +
                        std::to_string(r.badpos + 4) + ".",
                    strength::fatal);
        return;
    }
    // With no files in the group there is nothing to repeat. The loop then runs to the number
    // reservepictures returns, which need not be v.
    if (!group().files) return;
    const int64_t n = reservepictures(bs, v);
    for (int64_t i = 0; i < n; ++i) appendrepeat(bs);
}

void tparser::fade() {
    int32_t v = 0;
    if (!readinteger(arg(5), v).ok || v <= 0 || !group().files) return;
    const int64_t n = reservepictures(bs, v);
    // The steps leave out both ends: v = 3 gives 0.75, 0.5 and 0.25. The divisor uses v and not n,
    // so if fewer pictures are granted the ramp is cut short, not made steeper.
    for (int64_t k = 1; k <= n; ++k)
        appendfade(bs,
                   static_cast<float>(1.0 - static_cast<double>(k) / (static_cast<double>(v) + 1)));
}

void tparser::format() {
    const int code = formatofswitch(arg(2));
    // Tested before the cast, which would turn a negative code into a valid-looking byte.
    if (code < 0) return illegal();
    bs.outputformat = static_cast<uint8_t>(code);
}

// Three outcomes besides success: a bare switch changes nothing, text that is no number resets
// gamma to 1, and a number outside the range above 0 up to 10 is reported and the old value kept.
void tparser::gamma() {
    if (line.size() == 3) return;
    const std::string_view text = arg(3);
    double g = 0;
    if (!readreal(text, g).ok) {
        group().gamma = 1.0f;
        return;
    }
    if (g <= 0 || g > 10) {
        showmessage("Error: Invalid gamma value: \"" + std::string(text) + "\".", strength::fatal);
        return;
    }
    group().gamma = static_cast<float>(g);
}

void tparser::scale() {
    // The F has to be skipped, or it would be read as part of the first number. The mode belongs
    // to the layer, so the last /SC or /SCF line decides it for all the keys.
    const bool fast = starts("/SCF");
    const size_t from = fast ? 4 : 3;
    float v[3];
    if (line.size() == from || !reals(arg(from), v)) return illegal();
    layer().scalemode = fast ? 2 : 1;
    layer().scale.addkey(v[2], v[0], v[1]);
}

} // namespace

void parse(buildstate& bs) {
    // A named local, so it lasts until run has returned or thrown.
    tbuildscope scope(bs.context);
    tparser(bs).run();
}

} // namespace orx
