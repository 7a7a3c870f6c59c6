// Draws the input pictures of the bundled example with orx's own writers, so the
// repository holds no binary pictures: two backdrops to cross-fade, the frames of a
// turning star with alpha, a soft glow for additive pasting and three grey stripe
// patterns that a channel group merges into one colour picture.
#include "formats/png.h"
#include "formats/tga.h"
#include "image/picture.h"
#include "image/stream.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

using namespace orx;

namespace {

// Computes each picture pixel by pixel from a formula, so the same pictures come out on each run
// with no input files. main makes the folders and calls one drawing function per kind of picture;
// each allocates a picturerec, fills its rows, writes it and frees it. Colour bytes are stored
// blue, green, red and then alpha, and clampbyte turns the computed values into bytes.
constexpr double pi = 3.14159265358979323846;

// Limits before rounding, since 256 would otherwise wrap to 0 in the cast. Halves round away from
// zero, so 127.5 becomes 128.
uint8_t clampbyte(double v) {
    return static_cast<uint8_t>(std::lround(std::fmin(255, std::fmax(0, v))));
}

void backdrop(const std::string& name, double hue) {
    picturerec p;
    allocpicture(p, 320, 240, RGB);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            uint8_t* q = p.rows[y] + 3 * x;
            // Runs from 0 in the top row of the array to 1 in row 239. With hue 0.3 blue falls
            // from 249 to 43 over that range.
            double t = y / 239.0;
            q[0] = clampbyte(255 * (0.5 + 0.5 * std::cos(hue + t * 2)));              // blue
            q[1] = clampbyte(160 * (0.5 + 0.5 * std::sin(hue + x / 60.0)));           // green
            q[2] = clampbyte(255 * (0.5 + 0.5 * std::cos(hue * 2 + (x + y) / 90.0))); // red
        }
    writetga(name, p, true, false);
    freepicture(p);
}

void star(const std::string& name, double turn) {
    picturerec p;
    allocpicture(p, 80, 80, RGBA);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            // 39.5 is the middle of pixels 0 to 79, so the star turns about the exact centre.
            double dx = x - 39.5, dy = y - 39.5;
            double r = std::hypot(dx, dy), a = std::atan2(dy, dx) + turn;
            // The outline's radius swings between 8 and 36 five times per full circle, which makes
            // the five points and keeps them inside the half width of 40.
            double edge = 22 + 14 * std::cos(5 * a);
            // Fades over one pixel across the outline: a pixel exactly on it gets 0.5, half a
            // pixel further out 0 and half a pixel further in 1.
            double alpha = std::fmin(1, std::fmax(0, edge - r + 0.5));
            uint8_t* q = p.rows[y] + 4 * x;
            q[0] = clampbyte(40 + 2 * r);
            q[1] = clampbyte(220 - r);
            q[2] = 255;
            q[3] = clampbyte(255 * alpha);
        }
    writetga(name, p, true, false);
    freepicture(p);
}

void glow(const std::string& path) {
    picturerec p;
    allocpicture(p, 96, 96, RGBA);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            double r = std::hypot(x - 47.5, y - 47.5) / 48;
            uint8_t* q = p.rows[y] + 4 * x;
            q[0] = 255;
            q[1] = 200;
            q[2] = 120;
            // The colour is constant and only alpha falls off. The factor (r < 1) cuts the glow at
            // the circle's rim, where the curve would still give about 2 of 255.
            q[3] = clampbyte(255 * std::exp(-5 * r * r) * (r < 1));
        }
    toutputfilestream f(path);
    writepng(f, path, p);
    f.close();
    freepicture(p);
}

void stripes(const std::string& name, double angle) {
    picturerec p;
    allocpicture(p, 120, 90, GRAY);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            p.rows[y][x] = clampbyte(
                127.5 + 127.5 * std::sin((x * std::cos(angle) + y * std::sin(angle)) / 6));
    writetga(name, p, true, false);
    freepicture(p);
}

} // namespace

int main(int argc, char** argv) {
    std::filesystem::path dir = argc > 1 ? argv[1] : ".";
    std::filesystem::create_directories(dir / "pictures");
    std::filesystem::create_directories(dir / "out");
    auto at = [&](const std::string& n) { return (dir / "pictures" / n).string(); };
    try {
        backdrop(at("dusk"), 0.3);
        backdrop(at("dawn"), 2.4);
        for (int i = 0; i < 12; ++i) {
            char n[16];
            std::snprintf(n, sizeof n, "star%02d", i);
            // A five-pointed star looks the same after 72 degrees. Twelve steps of 6 degrees stop
            // at 66, so star00 follows star11 without a jump or a repeated frame.
            star(at(n), i * (2 * pi / 5) / 12);
        }
        glow(at("glow.png"));
        // The three directions lie 60 degrees apart, so the stripes cross once the patterns become
        // the channels of one picture.
        stripes(at("red"), 0);
        stripes(at("green"), pi / 3);
        stripes(at("blue"), 2 * pi / 3);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        // A failed picture ends the run with status 2, and the pictures after it are not drawn.
        return 2;
    }
    std::printf("demo pictures written to %s\n", (dir / "pictures").string().c_str());
    return 0;
}
