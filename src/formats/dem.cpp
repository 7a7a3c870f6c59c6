// USGS DEM elevation rasters: a type A header record and one type B record per profile,
// numbers written as Fortran-style text fields, read into a GRAY16 picture.
//
// Text layout, in reading order (I: integer field, up to 6 characters; D: long real, up to
// 24; S: short real, up to 12). Fields are found by width and by blanks, so records that
// are not exactly aligned, or broken into lines, still read.
//   char 0     144 characters of descriptive text (skipped)
//   type A     4 I   level code, elevation pattern, reference system, zone
//              15 D  projection parameters
//              3 I   ground units, elevation units, number of sides
//              8 D   corners x, y: south-west, north-west, north-east, south-east
//              3 D   minimum and maximum elevation, rotation angle
//              1 I   accuracy code
//              3 S   spatial resolution dx, dy, dz
//              2 I   rows (unused), n = columns = number of profiles
//   type B     4 I   row and column id, m = elevations in this profile, columns (unused)
//   (n times)  5 D   x and y of the first (southernmost) elevation, datum, min, max
//              m I   the elevations, south to north
// The picture has one column per profile, west to east, and one row per y step of the
// grid with north at the top. An elevation e is the sample e + 32768; cells no profile
// reaches hold 32768 (elevation 0).
#include "formats/dem.h"

#include "image/host.h"
#include "image/numbers.h"
#include "image/status.h"

#include <algorithm>
#include <cmath>

namespace orx {

namespace {

bool islinebreak(int c) {
    return c == '\r' || c == '\n';
}

std::string trimmed(const std::string& s) {
    size_t a = s.find_first_not_of(' ');
    if (a == std::string::npos) return {};
    size_t b = s.find_last_not_of(' ');
    return s.substr(a, b - a + 1);
}

class demfields {
  public:
    explicit demfields(tinputfile& f) : f(f) {}

    // False when the file had ended before the field's first character.
    bool integer(int32_t& value) {
        std::string s;
        bool nonblank = false, any = false;
        while (s.size() < 6) {
            int c = f.readbyte();
            if (f.eof) break;
            any = true;
            if (islinebreak(c)) {
                if (!nonblank) {
                    s.clear(); // a line break before the number starts the field again
                    continue;
                }
                break; // and one right after it ends the number
            }
            if (c == ' ' && nonblank) break;
            s.push_back(static_cast<char>(c));
            if (c != ' ') nonblank = true;
        }
        if (s.size() == 6 && !nonblank) {
            // Six blanks: the number was pushed out of its columns; take the next word.
            while (!atend() && (f.peekbyte() == ' ' || islinebreak(f.peekbyte()))) f.readbyte();
            s.clear();
            while (s.size() < 6 && !atend() && f.peekbyte() != ' ' && !islinebreak(f.peekbyte()))
                s.push_back(static_cast<char>(f.readbyte()));
        }
        value = 0;
        if (!readinteger(trimmed(s), value).ok) value = 0;
        return any;
    }

    double real(size_t width) {
        std::string s;
        while (true) {
            std::string noted = trimmed(s);
            int c = f.readbyte();
            if (f.eof) break;
            if (islinebreak(c)) {
                if (noted.empty()) {
                    s.clear();
                    continue;
                }
                break;
            }
            if (c == ' ') {
                // A bare 0.0 stands for a whole field: its blanks are read up to the width.
                if (s == "0.0") s = "   0.0";
                if (!noted.empty() && noted != "0.0") break;
            }
            s.push_back(static_cast<char>(c));
            size_t n = s.size();
            if (n >= 4 && (s[n - 4] == 'E' || s[n - 4] == 'D')) break; // exponent complete
            if (n >= width) break;
        }
        std::replace(s.begin(), s.end(), 'D', 'E');
        double v = 0;
        if (!readreal(trimmed(s), v).ok) v = 0;
        return v;
    }

    double longreal() { return real(24); }
    double shortreal() { return real(12); }

    bool eof() const { return f.eof != 0; }

  private:
    bool atend() {
        f.peekbyte();
        return f.bufcount == 0;
    }

    tinputfile& f;
};

struct demgrid {
    int32_t nx = 0;
    int32_t ny = 0;
    double y0 = 0;
    double dy = 1;
};

// Reads the type A record and works out the grid; false when the file cannot give a
// picture. Our own refusals stay silent when quiet; the profile count mismatch never does.
bool readheader(tinputfile& f, const std::string& name, bool quiet, demgrid& g) {
    auto refuse = [&](const std::string& text) {
        if (!quiet) showmessage(text);
        return false;
    };
    demfields d(f);
    int32_t skipped = 0;
    f.skip(144);
    for (int i = 0; i < 4; ++i) d.integer(skipped);
    for (int i = 0; i < 15; ++i) d.longreal();
    for (int i = 0; i < 3; ++i) d.integer(skipped);
    double corner[8];
    for (double& c : corner) c = d.longreal();
    for (int i = 0; i < 3; ++i) d.longreal();
    d.integer(skipped);
    double dx = d.shortreal();
    double dy = d.shortreal();
    d.shortreal();
    int32_t n = 0;
    d.integer(skipped);
    d.integer(n);

    if (!(dx > 0) || !(dy > 0)) return refuse("Error: " + name + " gives no usable grid spacing.");
    double off = dx != 3 ? dx - 1 : 0;
    double minx = std::min(corner[0], corner[2]);
    double maxx = std::max(corner[4], corner[6]);
    double miny = std::min(corner[1], corner[7]);
    double maxy = std::max(corner[3], corner[5]);
    // The grid lines inside the quadrangle: the last one at or before the east and north
    // edges, the first one at or after the west and south edges (off rounds metre
    // coordinates up; arc-second corners lie on the grid already).
    double x1 = std::trunc(maxx / dx) * dx;
    double x0 = std::trunc((minx + off) / dx) * dx;
    double y1 = std::trunc(maxy / dy) * dy;
    double y0 = std::trunc((miny + off) / dy) * dy;
    double fx = std::trunc((x1 - x0) / dx) + 1;
    double fy = std::trunc((y1 - y0) / dy) + 1;
    // Counts this far out cannot be a grid; they only must not overflow on the way out.
    constexpr double limit = 1e15;
    if (!(std::fabs(fx) < limit) || !(std::fabs(fy) < limit))
        return refuse("Error: " + name + " gives no usable grid.");
    auto nx = static_cast<int64_t>(fx);
    auto ny = static_cast<int64_t>(fy);
    if (nx == static_cast<int64_t>(n) + 1 || nx + 1 == n) nx = n;
    if (nx != n) {
        // The size probe shows this one too, so a build learns why the file has no size.
        showmessage("cols(" + std::to_string(n) + ")<>ccnt(" + std::to_string(nx) + ")");
        return false;
    }
    if (nx < 1 || ny < 1 || nx > maxpictureside || ny > maxpictureside)
        return refuse("Error: " + name + " is " + std::to_string(nx) + " x " + std::to_string(ny) +
                      " cells; pictures must be 1 to " + std::to_string(maxpictureside) +
                      " pixels on each side.");
    // Every elevation takes at least one character and one blank, and a grid is mostly
    // covered by its profiles: a header that promises far more cells than the file could
    // hold is not believed.
    int64_t cells = nx * ny;
    if (cells > 65536 && cells > 8 * f.size())
        return refuse("Error: " + name + " is too short for the " + std::to_string(nx) + " x " +
                      std::to_string(ny) + " grid its header announces.");
    g.nx = static_cast<int32_t>(nx);
    g.ny = static_cast<int32_t>(ny);
    g.y0 = y0;
    g.dy = dy;
    return true;
}

} // namespace

void readdem(picturerec& pic, tinputfile& f, const std::string& name) {
    freepicture(pic);
    demgrid g;
    if (!readheader(f, name, false, g)) return;
    allocpicture(pic, g.nx, g.ny, GRAY16);
    if (isempty(pic)) return;
    for (int32_t y = 0; y < g.ny; ++y)
        for (int32_t x = 0; x < g.nx; ++x) pic.rows[y][2 * x + 1] = 0x80;

    demfields d(f);
    for (int32_t i = 0; i < g.nx; ++i) {
        if (!d.eof()) {
            int32_t skipped = 0, m = 0;
            d.integer(skipped);
            d.integer(skipped);
            d.integer(m);
            d.integer(skipped);
            d.longreal();
            double firsty = d.longreal();
            for (int k = 0; k < 3; ++k) d.longreal();
            // Grid row of the first elevation, counted from the south edge; kept in a
            // range where adding the elevation count cannot overflow.
            double o = std::trunc((firsty - g.y0) / g.dy);
            int64_t first = std::isfinite(o) ? static_cast<int64_t>(std::clamp(o, -1e12, 1e12))
                                             : int64_t{1} << 40;
            for (int32_t k = 0; k < m && !d.eof(); ++k) {
                int32_t e = 0;
                if (!d.integer(e)) break;
                int64_t row = first + k;
                if (row < 0 || row >= g.ny) continue;
                uint8_t* p = pic.rows[g.ny - 1 - row] + 2 * i;
                auto sample = static_cast<uint16_t>(static_cast<uint32_t>(e) + 32768u);
                p[0] = static_cast<uint8_t>(sample);
                p[1] = static_cast<uint8_t>(sample >> 8);
            }
        }
        progress(i, g.nx);
    }
}

bool demsize(tinputfile& f, int32_t& width, int32_t& height) {
    demgrid g;
    if (!readheader(f, {}, true, g)) return false;
    width = g.nx;
    height = g.ny;
    return true;
}

} // namespace orx
