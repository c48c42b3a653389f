// draw_pictures: draws the sources of the embedded pictures, the help picture and the logo,
// with the program's own 8 x 8 font (scaled up for headings).
//
//   draw_pictures DIR
//
// writes DIR/logo.pgm (151 x 23, grey 44..252) and DIR/help.ppm (392 x 429, 24-bit). The
// files in io/pictures/ are committed outputs of this tool; after changing a picture here,
// rebuild the tool and run it on that folder, e.g.
//
//   cmake --build build --target draw_pictures && build/tools/draw_pictures io/pictures
//
// The build encodes the committed files, so the core never depends on this tool.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "io/pictures.h"
#include "raster/font.h"

namespace {

using zembrok::HELP_HEIGHT;
using zembrok::HELP_WIDTH;
using zembrok::LOGO_HEIGHT;
using zembrok::LOGO_WIDTH;

struct Rgb {
    uint8_t r, g, b;
};

const Rgb RED{255, 70, 60};
const Rgb BLUE{110, 150, 255};
const Rgb YELLOW{255, 230, 50};
const Rgb WHITE{235, 235, 235};
const Rgb GREY{140, 140, 140};
const Rgb DARK{28, 28, 36};

// A picture of one byte (grey) or three bytes (r, g, b) per pixel.
struct Canvas {
    int width;
    int height;
    int channels;
    std::vector<uint8_t> bytes;
};

Canvas make_canvas(int width, int height, int channels) {
    return {width, height, channels,
            std::vector<uint8_t>(static_cast<size_t>(width) * height * channels, 0)};
}

void put(Canvas& c, int x, int y, Rgb colour) {
    if (x < 0 || y < 0 || x >= c.width || y >= c.height) return;
    uint8_t* p = &c.bytes[(static_cast<size_t>(y) * c.width + x) * c.channels];
    if (c.channels == 1) {
        p[0] = colour.r;
    } else {
        p[0] = colour.r;
        p[1] = colour.g;
        p[2] = colour.b;
    }
}

void fill(Canvas& c, int x0, int y0, int w, int h, Rgb colour) {
    for (int y = y0; y < y0 + h; ++y) {
        for (int x = x0; x < x0 + w; ++x) put(c, x, y, colour);
    }
}

// The ink of one character as the font draws it: 64 cells, 1 where there is ink.
std::vector<uint8_t> glyph(char ch) {
    std::vector<uint8_t> cell(64, 0);
    zembrok::DRAW_CHAR(cell.data(), 8, 8, 0, 0, static_cast<unsigned char>(ch), 1, 0);
    return cell;
}

// Draws text with each font pixel blown up to scale x scale. Stops the tool when the text
// would not fit the canvas: a help screen must not lose words at its edge.
void check_fit(const Canvas& c, int x, int y, const std::string& s, int scale) {
    const int w = static_cast<int>(s.size()) * 8 * scale;
    if (x < 0 || x + w > c.width || y < 0 || y + 8 * scale > c.height) {
        std::fprintf(stderr, "draw_pictures: text does not fit: \"%s\"\n", s.c_str());
        std::exit(1);
    }
}

void text(Canvas& c, int x, int y, const std::string& s, int scale, Rgb colour) {
    check_fit(c, x, y, s, scale);
    for (size_t k = 0; k < s.size(); ++k) {
        const std::vector<uint8_t> cell = glyph(s[k]);
        for (int i = 0; i < 8; ++i) {
            for (int j = 0; j < 8; ++j) {
                if (cell[i * 8 + j]) {
                    fill(c, x + (static_cast<int>(k) * 8 + j) * scale, y + i * scale, scale, scale,
                         colour);
                }
            }
        }
    }
}

void centred(Canvas& c, int y, const std::string& s, int scale, Rgb colour) {
    text(c, (c.width - static_cast<int>(s.size()) * 8 * scale) / 2, y, s, scale, colour);
}

// A line of differently coloured pieces, left to right.
struct Span {
    std::string s;
    Rgb colour;
};

void spans(Canvas& c, int x, int y, const std::vector<Span>& parts) {
    std::string all;
    for (const Span& p : parts) all += p.s;
    check_fit(c, x, y, all, 1);
    for (const Span& p : parts) {
        text(c, x, y, p.s, 1, p.colour);
        x += static_cast<int>(p.s.size()) * 8;
    }
}

bool write_netpbm(const std::string& path, const Canvas& c) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << (c.channels == 1 ? "P5" : "P6") << '\n' << c.width << ' ' << c.height << "\n255\n";
    out.write(reinterpret_cast<const char*>(c.bytes.data()),
              static_cast<std::streamsize>(c.bytes.size()));
    return static_cast<bool>(out.flush());
}

Rgb grey(int v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v), static_cast<uint8_t>(v)};
}

// Light lettering on a dark grey ground beside a small emblem of an image pair. Every value stays
// within 44..252: 0..2 are the viewer's overlay colours.
Canvas draw_logo() {
    Canvas c = make_canvas(LOGO_WIDTH, LOGO_HEIGHT, 1);
    fill(c, 0, 0, c.width, c.height, grey(58));
    // Bevelled border.
    fill(c, 0, 0, c.width, 1, grey(110));
    fill(c, 0, 0, 1, c.height, grey(110));
    fill(c, 0, c.height - 1, c.width, 1, grey(44));
    fill(c, c.width - 1, 0, 1, c.height, grey(44));

    // Emblem: two image frames, a point in the first and its line across the second.
    for (int x0 : {4, 18}) {
        fill(c, x0, 4, 11, 1, grey(200));
        fill(c, x0, 18, 11, 1, grey(200));
        fill(c, x0, 4, 1, 15, grey(200));
        fill(c, x0 + 10, 4, 1, 15, grey(200));
    }
    fill(c, 8, 10, 2, 2, grey(252));
    for (int x = 19; x <= 27; ++x) put(c, x, 16 - (x - 19), grey(252));

    text(c, 36, 3, "TELVAROSAN", 1, grey(252));
    text(c, 36, 13, "VISION LAB", 1, grey(190));
    // A thin rule to the right of the lettering.
    fill(c, 122, 11, 24, 1, grey(120));
    fill(c, 122, 7, 24, 1, grey(90));
    fill(c, 122, 15, 24, 1, grey(90));
    return c;
}

Canvas draw_help(const Canvas& logo) {
    Canvas c = make_canvas(HELP_WIDTH, HELP_HEIGHT, 3);
    const int left = 8;
    const int step = 11;

    centred(c, 6, "ZEMBROK", 5, RED);

    int y = 54;
    centred(c, y, "Displays the mapping of points in one image", 1, BLUE);
    y += step;
    spans(c, 4, y,
          {{"to a ", BLUE}, {"line", RED}, {" in another, given a fundamental matrix", BLUE}});
    y += step + 8;

    centred(c, y, "SPECIFY THREE FILES", 2, YELLOW);
    y += 16 + 7;

    text(c, left, y, "on the command line or in zembrok.cfg:", 1, WHITE);
    y += step + 3;
    fill(c, left, y - 3, HELP_WIDTH - 2 * left, 2 * step + 4, DARK);
    text(c, left + 16, y, "zembrok left.png pair.fm right.png", 1, WHITE);
    y += step;
    text(c, left + 16 + 8 * 8, y, "image 1  matrix  image 2", 1, GREY);
    y += step + 6;

    spans(c, left, y, {{"images ", YELLOW}, {"PNG JPEG TIFF BMP WebP GIF PNM PGM", WHITE}});
    y += step;
    spans(c, left, y, {{"matrix ", YELLOW}, {".fm: three non-comment lines of", WHITE}});
    y += step;
    for (const char* line :
         {"three floats, mapping a homogeneous", "point (X, Y) of image 1 to a line",
          "(A, B, C) in image 2. Or nine numbers", "as text, numpy .npy, OpenCV YAML/XML/",
          "JSON (F; E; K1 K2 R T), COLMAP model."}) {
        text(c, left + 8 * 7, y, line, 1, WHITE);
        y += step;
    }
    y += 4;
    spans(c, left, y, {{"A click in image 1's window draws a ", WHITE}, {"line", RED}});
    y += step;
    spans(c, left, y, {{"in image 2's; a click in image 2 draws a ", WHITE}, {"line", YELLOW}});
    y += step;
    text(c, left, y, "in image 1. zembrok.cfg: // comments out a", 1, WHITE);
    y += step;
    text(c, left, y, "line; the last other line is used.", 1, WHITE);
    y += step + 4;

    const std::vector<std::pair<const char*, const char*>> keys = {
        {"right click", "partner point (or shift+click)"},
        {"arrows", "move point (Ctrl: 0.1 px); grid line"},
        {"wheel  Z", "zoom; start view; mid drag: pan"},
        {"SPACE", "grid of 36 epipolar line pairs"},
        {"+ -", "zoom (keypad, or main + = -)"},
        {"T  O  U", "transpose F; origin; undistort"},
        {"M  S", "matches; save PNG (Shift: full)"},
        {"[ ]", "previous/next match, worst first"},
        {"PgDn PgUp", "next/previous pair of a model"},
        {"H ? F1", "this help      ESC  quit"},
    };
    for (const auto& k : keys) {
        spans(c, left, y, {{k.first, YELLOW}});
        text(c, left + 8 * 12, y, k.second, 1, WHITE);
        y += step;
    }

    // Logo strip along the bottom, the credit at its right.
    const int strip = HELP_HEIGHT - LOGO_HEIGHT - 8;
    if (y + 4 > strip) {
        std::fprintf(stderr, "draw_pictures: help text runs into the logo strip (%d > %d)\n", y + 4,
                     strip);
        std::exit(1);
    }
    fill(c, 0, strip, HELP_WIDTH, HELP_HEIGHT - strip, grey(58));
    fill(c, 0, strip, HELP_WIDTH, 1, grey(110));
    for (int r = 0; r < LOGO_HEIGHT; ++r) {
        for (int col = 0; col < LOGO_WIDTH; ++col) {
            put(c, 4 + col, strip + 4 + r,
                grey(logo.bytes[static_cast<size_t>(r) * LOGO_WIDTH + col]));
        }
    }
    text(c, HELP_WIDTH - 8 - 15 * 8, strip + 4 + 8, "Telvarosan 2010", 1, grey(200));
    return c;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: draw_pictures DIR\n", stderr);
        return 2;
    }
    const std::string dir = argv[1];
    const Canvas logo = draw_logo();
    const Canvas help = draw_help(logo);
    if (!write_netpbm(dir + "/logo.pgm", logo) || !write_netpbm(dir + "/help.ppm", help)) {
        std::fprintf(stderr, "draw_pictures: cannot write into %s\n", dir.c_str());
        return 1;
    }
    return 0;
}
