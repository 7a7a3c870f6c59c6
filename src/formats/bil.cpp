// BIL elevation rasters: one band of signed 16-bit heights, with the number of columns and
// rows in a ".HDR" text file and the band's statistics in a ".STX" text file beside it.
//
// Raster file layout (no header):
//   offset            size  field
//   0                 2     elevation of row 0 (north), column 0: signed, high byte first
//   2 * (r*NCOLS+c)   2     elevation of row r, column c
//   2 * NCOLS*NROWS         end of the samples
// ".HDR": lines "KEYWORD value" (keyword and value parted by spaces, any case); NCOLS and
//   NROWS are used, every other keyword is ignored.
// ".STX": the first line's second and third space-separated fields must read as integers
//   (a trailing ".0" allowed).
// Without side files (an empty path) the raster is taken as a square of as many samples as
// the file holds, the way bare elevation tiles come; other sizes need a header.
// Each elevation e becomes the GRAY16 sample e + 32768; samples past the end of a short
// raster read as elevation 0.
#include "formats/bil.h"

#include "image/host.h"
#include "image/names.h"
#include "image/numbers.h"
#include "image/status.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace orx {

namespace {

// Side files are a few lines; anything past this is not a header we know.
constexpr int64_t maxsidefile = 1 << 20;

std::string readtext(tinputfile& f, bool firstline) {
    std::string text;
    while (static_cast<int64_t>(text.size()) < maxsidefile) {
        int c = f.readbyte();
        if (f.eof) break;
        if (firstline && (c == '\r' || c == '\n')) break;
        text.push_back(static_cast<char>(c));
    }
    return text;
}

std::vector<std::string> splitspaces(const std::string& line) {
    std::vector<std::string> fields;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        size_t j = i;
        while (j < line.size() && line[j] != ' ') ++j;
        if (j > i) fields.push_back(line.substr(i, j - i));
        i = j;
    }
    return fields;
}

// Returns the message for the first field of the statistics line that is not an integer.
std::string checkstatistics(const std::string& line) {
    std::vector<std::string> fields = splitspaces(line);
    for (size_t k = 1; k <= 2; ++k) {
        std::string field = k < fields.size() ? fields[k] : std::string();
        std::string t = field;
        if (t.size() >= 2 && t.compare(t.size() - 2, 2, ".0") == 0) t.resize(t.size() - 2);
        int32_t v = 0;
        if (!readinteger(t, v).ok) return "Error in STX file: " + field;
    }
    return {};
}

// Returns the refusal text; empty when both counts were found.
std::string readheadertext(const std::string& text, int32_t& cols, int32_t& rows) {
    bool havecols = false, haverows = false;
    size_t i = 0;
    // A last line without its line end counts like every other line.
    while (i < text.size()) {
        size_t j = text.find_first_of("\r\n", i);
        if (j == std::string::npos) j = text.size();
        std::string line = uppercase(text.substr(i, j - i));
        i = j + 1;
        std::vector<std::string> fields = splitspaces(line);
        if (fields.empty()) continue;
        bool iscols = fields[0] == "NCOLS";
        if (!iscols && fields[0] != "NROWS") continue;
        int32_t v = 0;
        if (fields.size() < 2 || !readinteger(fields[1], v).ok || v < 1)
            return "Error in HDR file: " + line;
        (iscols ? cols : rows) = v;
        (iscols ? havecols : haverows) = true;
    }
    if (!havecols) return "Error in HDR file: NCOLS missing.";
    if (!haverows) return "Error in HDR file: NROWS missing.";
    return {};
}

} // namespace

void readbil(picturerec& pic, tinputfile& f, const std::string& name, const std::string& path) {
    freepicture(pic);
    int64_t filesize = f.size();
    int32_t cols = 0, rows = 0;
    if (!path.empty()) {
        std::string line;
        {
            tinputfilestream stx(changefileext(path, ".STX"));
            line = readtext(stx, true);
        }
        std::string refusal = checkstatistics(line);
        if (!refusal.empty()) {
            showmessage(refusal);
            return;
        }
        std::string text;
        {
            tinputfilestream hdr(changefileext(path, ".HDR"));
            text = readtext(hdr, false);
        }
        refusal = readheadertext(text, cols, rows);
        if (!refusal.empty()) {
            showmessage(refusal);
            return;
        }
    } else {
        int64_t samples = filesize / 2;
        auto side = static_cast<int64_t>(std::sqrt(static_cast<double>(samples)));
        while (side * side > samples) --side;
        while ((side + 1) * (side + 1) <= samples) ++side;
        if (side < 1 || side * side != samples) {
            showmessage("Error: " + name + " has no header file giving its columns and rows.");
            return;
        }
        cols = rows = static_cast<int32_t>(std::min<int64_t>(side, maxpictureside + 1));
    }

    if (cols > maxpictureside || rows > maxpictureside) {
        showmessage("Error: " + name + " is " + std::to_string(cols) + " x " +
                    std::to_string(rows) + " samples; pictures must be 1 to " +
                    std::to_string(maxpictureside) + " pixels on each side.");
        return;
    }
    int64_t pixels = static_cast<int64_t>(cols) * rows;
    if (pixels > 65536 && pixels * 2 > 2 * filesize) {
        showmessage("Error: " + name + " is too short for the " + std::to_string(cols) + " x " +
                    std::to_string(rows) + " raster its header announces.");
        return;
    }
    allocpicture(pic, cols, rows, GRAY16);
    if (isempty(pic)) return;

    std::vector<uint8_t> raw(static_cast<size_t>(cols) * 2);
    for (int32_t r = 0; r < rows; ++r) {
        int32_t got = f.read(raw.data(), cols * 2) / 2;
        uint8_t* row = pic.rows[r];
        // Adding 32768 to a signed 16-bit value is flipping its top bit.
        for (int32_t c = 0; c < got; ++c) {
            row[2 * c] = raw[2 * c + 1];
            row[2 * c + 1] = static_cast<uint8_t>(raw[2 * c] ^ 0x80);
        }
        for (int32_t c = got; c < cols; ++c) row[2 * c + 1] = 0x80;
        progress(r, rows);
    }
}

} // namespace orx
