// The information panels: rows H..H+179 of each display buffer, rebuilt every pass. Both
// show their matrix (F, or its transpose), the epipole as numbers or an arrow, the chosen
// point or its line, and a 128 x 128 magnifier at the bottom right, framed in grey 140,
// that reads the image area as drawn in this pass. Image 1's panel adds the key hints,
// image 2's the logo, the credit and the year. Texts are formatted into stack buffers sized
// for the widest value the format can produce, so a pass allocates nothing.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "app/viewer.h"
#include "geometry/residuals.h"
#include "io/pictures.h"
#include "raster/font.h"
#include "raster/raster.h"

namespace zembrok {

namespace {

constexpr int TEXT_TITLE = 150;
constexpr int TEXT_MATRIX = 200;
constexpr int TEXT_HINT = 50;

constexpr int MAGNIFIER_SIZE = 128;
constexpr int MAGNIFIER_HALF = MAGNIFIER_SIZE / 2;
// Keeps the magnifier's numerators positive, so the divisions floor.
constexpr int MAGNIFIER_OFFSET = 10000;

// "%7.3f" of -DBL_MAX takes 314 characters, "%10.5f" 316; three of the first with two
// blanks fit in 1024.
using RowText = std::array<char, 1024>;
using ValueText = std::array<char, 384>;
using ShortText = std::array<char, 64>;

struct Panel {
    uint8_t* buffer;
    int W;      // the window picture's width, the row stride
    int H;      // rows of its image area: the panel starts at row H
    int limit;  // H + 180
};

// The window presents a picture of its own (scaled or zoomed), the panel drawn into it.
bool own_picture(const ImageView& view) {
    return view.window.scaled || view.window.zoomed;
}

bool buffer_complete(const ImageView& view) {
    if (!display_ready(view)) return false;
    const WindowPicture& w = view.window;
    if (!own_picture(view)) return true;
    return w.width > 0 && w.view_height >= 0 && w.height >= w.view_height + PANEL_ROWS &&
           w.pixels.size() >= static_cast<size_t>(w.width) * static_cast<size_t>(w.height);
}

Panel panel_of(ImageView& view) {
    if (!own_picture(view)) {
        return Panel{view.display.data(), view.display_width, view.image.height,
                     view.image.height + PANEL_ROWS};
    }
    const WindowPicture& w = view.window;
    return Panel{view.window.pixels.data(), w.width, w.view_height, w.view_height + PANEL_ROWS};
}

void text(const Panel& p, int x, int y, const char* s, int colour) {
    DRAW_STRING(p.buffer, p.W, p.limit, x, p.H + y, s, colour, PANEL_BACKGROUND);
}

void draw_frame(const Panel& p) {
    if (p.buffer == nullptr || p.W <= 0) return;
    const size_t W = static_cast<size_t>(p.W);
    uint8_t* top = p.buffer + static_cast<size_t>(p.H) * W;
    std::memset(top, PANEL_BACKGROUND, W * PANEL_ROWS);
    std::memset(top, PANEL_FRAME, W);
    const int frame_x = p.W - MAGNIFIER_SIZE - 1;
    if (frame_x < 0) return;
    for (int row = 0; row <= MAGNIFIER_SIZE; ++row) top[row * W + frame_x] = PANEL_FRAME;
    std::memset(top + (MAGNIFIER_SIZE + 1) * W + frame_x, PANEL_FRAME, MAGNIFIER_SIZE + 1);
}

// Formatting doubles is the dearest part of a panel, and its numbers seldom change from one
// pass to the next: each text is kept with the values it was made of (compared bit for bit)
// and made again only when they change.
struct NumberText {
    std::array<double, 3> values{};
    bool made = false;
    RowText text{};
};

template <typename Format>
const char* number_text(NumberText& t, const std::array<double, 3>& values, Format format) {
    if (!t.made || std::memcmp(t.values.data(), values.data(), sizeof(double) * 3) != 0) {
        format(t.text);
        t.values = values;
        t.made = true;
    }
    return t.text.data();
}

// Per panel (image 1's, image 2's) and row.
NumberText matrix_texts[2][3];
NumberText line_texts[3];

void draw_matrix_rows(const Panel& p, const FundamentalMatrix& M, NumberText (&texts)[3]) {
    for (int r = 0; r < 3; ++r) {
        const char* row = number_text(texts[r], {M[r][0], M[r][1], M[r][2]}, [&](RowText& t) {
            std::snprintf(t.data(), t.size(), "%7.3f %7.3f %7.3f", M[r][0], M[r][1], M[r][2]);
        });
        text(p, 0, 80 + 10 * r, row, TEXT_MATRIX);
    }
}

void draw_epipole(const Panel& p, const ImageView& view) {
    if (view.epipole_code == EPIPOLE_FINITE) {
        ShortText s;
        std::snprintf(s.data(), s.size(), "epipole (%d,%d)", trunc_to_int(view.epipole_x),
                      trunc_to_int(view.epipole_y));
        text(p, 0, 120, s.data(), COLOUR_BLUE);
        return;
    }
    text(p, 0, 120, "epipole", COLOUR_BLUE);
    // Centred on (80, H + 124); the direction is a unit vector, but keep any value drawable.
    const int64_t tail_dx = trunc_to_int(5.0 * view.epipole_x);
    const int64_t tail_dy = trunc_to_int(5.0 * view.epipole_y);
    const int64_t tip_dx = trunc_to_int(-5.0 * view.epipole_x);
    const int64_t tip_dy = trunc_to_int(-5.0 * view.epipole_y);
    const int64_t y = int64_t{p.H} + 124;
    DRAW_ARROW(p.buffer, p.W, p.limit, to_drawing_coordinate(80 - tail_dx),
               to_drawing_coordinate(y - tail_dy), to_drawing_coordinate(80 - tip_dx),
               to_drawing_coordinate(y - tip_dy), 4, COLOUR_BLUE);
}

void draw_point_texts(ViewerState& state, const Panel& p1, const Panel& p2) {
    const int image = state.current;
    const ImageView& own = view_of(state, image);
    const ImageView& other = view_of(state, other_image(image));
    const Panel& own_panel = image == 1 ? p1 : p2;
    const Panel& other_panel = image == 1 ? p2 : p1;
    const int colour = point_colour(image);
    ShortText s;
    std::snprintf(s.data(), s.size(), "image %d point (%s)", image,
                  format_position(point_x_of(own), point_y_of(own)).c_str());
    text(own_panel, 0, 1, s.data(), colour);
    std::snprintf(s.data(), s.size(), "image %d line (a,b,c)", other_image(image));
    text(other_panel, 5, 1, s.data(), colour);
    const HomogeneousLine& line = state.point_line;
    const double coefficients[3] = {line.a, line.b, line.c};
    for (int k = 0; k < 3; ++k) {
        const double value = coefficients[k];
        const char* coefficient = number_text(line_texts[k], {value, 0.0, 0.0}, [&](RowText& t) {
            std::snprintf(t.data(), t.size(), "%c=%10.5f", "abc"[k], value);
        });
        text(other_panel, 5, 10 + 9 * k, coefficient, colour);
    }
    ValueText v;
    if (!state.partner) return;
    // The partner's distance to the line, on the free rows below the coefficients.
    const PairDistances d = measured_pair(state);
    const double distance = image == 1 ? d.in_image2 : d.in_image1;
    const std::string at = format_position(point_x_of(other), point_y_of(other));
    if (std::isnan(distance)) {
        std::snprintf(v.data(), v.size(), "partner (%s): no line", at.c_str());
    } else {
        std::snprintf(v.data(), v.size(), "partner (%s): %.2f px", at.c_str(), distance);
    }
    text(other_panel, 5, 42, v.data(), point_colour(other_image(image)));
}

}  // namespace

namespace {

// One magnifier for the zoom Z (Z = 0: any zoom, given in z). The zooms the keys reach get a
// divisor the compiler knows; with positive numerators it is a shift.
template <int Z>
void magnify(ImageView& view, const Panel& panel, int z, uint8_t outside) {
    const int zoom = Z > 0 ? Z : z;
    // Sampled: the display buffer's image area at full resolution, overlays included (a
    // scaled view holds the rows around the cursor, from display_top).
    const int W = view.display_width;
    const int H = view.image.height;
    const int top = view.display_top;
    const int end = top + display_rows(view);
    const uint8_t* buffer = view.display.data();
    const size_t stride = static_cast<size_t>(W);
    // Written: the panel's magnifier area (the same buffer when the window is unscaled).
    const size_t panel_stride = static_cast<size_t>(panel.W);
    const int o = MAGNIFIER_OFFSET / zoom;
    const int u = view.cursor_x;
    const int v = view.cursor_y;
    const uint8_t* previous = nullptr;
    int previous_sy = 0;
    for (int dy = -MAGNIFIER_HALF; dy < MAGNIFIER_HALF; ++dy) {
        const int sy = (MAGNIFIER_OFFSET + dy) / zoom - o + v;
        uint8_t* dst = panel.buffer +
                       static_cast<size_t>(panel.H + MAGNIFIER_HALF + 1 + dy) * panel_stride +
                       (panel.W - MAGNIFIER_SIZE);
        // Rows that magnify the same source row are equal; the magnifier lies below the
        // image rows it reads, so a finished row can be copied.
        if (previous != nullptr && sy == previous_sy) {
            std::memcpy(dst, previous, MAGNIFIER_SIZE);
            continue;
        }
        previous = dst;
        previous_sy = sy;
        if (!(sy > 0 && sy < H) || sy < top || sy >= end) {
            std::memset(dst, outside, MAGNIFIER_SIZE);
            continue;
        }
        const uint8_t* src = buffer + static_cast<size_t>(sy - top) * stride;
        if (Z < 4) {
            for (int dx = -MAGNIFIER_HALF; dx < MAGNIFIER_HALF; ++dx) {
                const int sx = (MAGNIFIER_OFFSET + dx) / zoom - o + u;
                *dst++ = (sx > 0 && sx < W) ? src[sx] : outside;
            }
            continue;
        }
        // From zoom 4 on, fill each run of columns that share a source pixel at once.
        for (int dx = -MAGNIFIER_HALF; dx < MAGNIFIER_HALF;) {
            const int numerator = MAGNIFIER_OFFSET + dx;
            const int sx = numerator / zoom - o + u;
            const int run = std::min(zoom - numerator % zoom, MAGNIFIER_HALF - dx);
            const uint8_t value = (sx > 0 && sx < W) ? src[sx] : outside;
            if (run == zoom) {
                std::memset(dst, value, static_cast<size_t>(Z > 0 ? Z : zoom));
            } else {
                std::memset(dst, value, static_cast<size_t>(run));
            }
            dst += run;
            dx += run;
        }
    }
}

}  // namespace

void draw_magnifier(ImageView& view, int outside_colour) {
    if (!buffer_complete(view)) return;
    const Panel panel = panel_of(view);
    if (panel.W < MAGNIFIER_SIZE) return;
    const int z = view.zoom > 0 ? view.zoom : 1;
    const uint8_t outside = static_cast<uint8_t>(outside_colour);
    switch (z) {
        case 1:
            return magnify<1>(view, panel, z, outside);
        case 2:
            return magnify<2>(view, panel, z, outside);
        case 4:
            return magnify<4>(view, panel, z, outside);
        case 8:
            return magnify<8>(view, panel, z, outside);
        case 16:
            return magnify<16>(view, panel, z, outside);
        case 32:
            return magnify<32>(view, panel, z, outside);
        default:
            return magnify<0>(view, panel, z, outside);
    }
}

void draw_info_panel(ViewerState& state) {
    ImageView& view1 = state.view1;
    ImageView& view2 = state.view2;
    if (!buffer_complete(view1) || !buffer_complete(view2)) return;
    const Panel p1 = panel_of(view1);
    const Panel p2 = panel_of(view2);

    draw_frame(p1);
    draw_frame(p2);

    text(p1, 0, 60, "fundamental matrix", TEXT_TITLE);
    text(p1, 0, 70, state.matrix_name.c_str(), TEXT_TITLE);
    draw_matrix_rows(p1, state.F, matrix_texts[0]);
    draw_epipole(p1, view1);

    text(p2, 0, 60, "reverse matrix", TEXT_TITLE);
    text(p2, 0, 70, "(transpose)", TEXT_TITLE);
    draw_matrix_rows(p2, state.FT, matrix_texts[1]);
    draw_epipole(p2, view2);

    if (!state.grid_mode && state.point_chosen) draw_point_texts(state, p1, p2);

    draw_magnifier(view1, COLOUR_RED);
    draw_magnifier(view2, COLOUR_YELLOW);

    text(p1, 0, 135, "<SPACE> toggles grid mode", TEXT_HINT);
    text(p1, 0, 145, "UP,DOWN arrow keys select line", TEXT_HINT);

    if (state.logo.size() >= static_cast<size_t>(LOGO_SIZE)) {
        BLIT_PICTURE(state.logo.data(), LOGO_WIDTH, LOGO_HEIGHT, 0, p2.H + 135, p2.buffer, p2.W,
                     p2.limit);
    }
    text(p2, p2.W - 88, 138, "Telvarosan", TEXT_HINT);
    text(p2, p2.W - 40, 148, "2010", TEXT_HINT);
}

}  // namespace zembrok
