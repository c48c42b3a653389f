// The frame loop: each pass reads one key per window and the latched clicks, rebuilds both
// display buffers from the pristine images, draws the overlays (epipole crosses, then the
// grid or the chosen point with its epipolar line), the panels, and presents both buffers.
// Nothing is cached between passes; the pass makes no heap allocation.
#include <climits>
#include <cstring>
#include <vector>

#include "app/viewer.h"
#include "geometry/epipolar.h"
#include "raster/raster.h"
#include "window/movie.h"

namespace zembrok {

namespace {

// Key codes as movie_get_key delivers them, low 8 bits.
constexpr uint8_t KEY_ESC = 27;
constexpr uint8_t KEY_SPACE = 32;
constexpr uint8_t KEY_EXTENDED = 0;
constexpr uint8_t KEY_ZOOM_IN = 10;
constexpr uint8_t KEY_ZOOM_OUT = 11;
constexpr uint8_t KEY_UP = 72;
constexpr uint8_t KEY_LEFT = 75;
constexpr uint8_t KEY_RIGHT = 77;
constexpr uint8_t KEY_DOWN = 80;

constexpr int MAX_ZOOM = 32;
constexpr int CROSS_ARM = 5;

// A cross in the image area of the view.
void draw_cross(ImageView& view, int x, int y, int colour) {
    uint8_t* buffer = view.display.data();
    const int W = view.display_width;
    const int H = view.image.height;
    CLIP_LINE(buffer, W, H, x - CROSS_ARM, y, x + CROSS_ARM, y, colour);
    CLIP_LINE(buffer, W, H, x, y - CROSS_ARM, x, y + CROSS_ARM, colour);
}

void take_click(ImageView& view, ViewerState& state, int which) {
    if (movie_clicked(view.slot) != 1) return;
    view.cursor_x = movie_table.click_x[view.slot];
    view.cursor_y = movie_table.click_y[view.slot];
    state.current = which;
    state.point_chosen = true;
}

// The pristine image into the first W columns of each image row; the columns up to the
// display width take the panel background.
void copy_image(ImageView& view) {
    const int32_t W = view.image.width;
    const int32_t Wd = view.display_width;
    const int32_t H = view.image.height;
    if (view.display.size() < static_cast<size_t>(Wd) * static_cast<size_t>(H)) return;
    const uint8_t* src = view.image.pixels.data();
    uint8_t* dst = view.display.data();
    if (W == Wd) {
        // Rows without padding lie back to back in both: one copy.
        if (W > 0 && H > 0) std::memcpy(dst, src, static_cast<size_t>(W) * static_cast<size_t>(H));
        return;
    }
    for (int32_t y = 0; y < H; ++y) {
        if (W > 0) std::memcpy(dst, src, static_cast<size_t>(W));
        if (Wd > W) std::memset(dst + W, PANEL_BACKGROUND, static_cast<size_t>(Wd - W));
        src += W;
        dst += Wd;
    }
}

void draw_epipole_cross(ImageView& view) {
    if (view.epipole_code != EPIPOLE_FINITE) return;
    draw_cross(view, to_drawing_coordinate(view.epipole_x), to_drawing_coordinate(view.epipole_y),
               COLOUR_BLUE);
}

// The chosen point's cross in its own image and its epipolar line across the other.
void draw_point_mode(ViewerState& state) {
    const bool first = state.current == 1;
    ImageView& own = first ? state.view1 : state.view2;
    ImageView& other = first ? state.view2 : state.view1;
    const FundamentalMatrix& M = first ? state.F : state.FT;
    const int colour = first ? COLOUR_RED : COLOUR_YELLOW;
    draw_cross(own, own.cursor_x, own.cursor_y, colour);
    HomogeneousLine& line = state.point_line;
    EPIPOLAR_LINE(own.cursor_x, own.cursor_y, M, line.a, line.b, line.c);
    DRAW_INFINITE_LINE(other.display.data(), other.display_width, other.image.height, line.a,
                       line.b, line.c, colour);
}

}  // namespace

int to_drawing_coordinate(int64_t v) {
    if (v > DRAWING_COORDINATE_LIMIT) return DRAWING_COORDINATE_LIMIT;
    if (v < -DRAWING_COORDINATE_LIMIT) return -DRAWING_COORDINATE_LIMIT;
    return static_cast<int>(v);
}

int to_drawing_coordinate(double v) {
    return to_drawing_coordinate(int64_t{trunc_to_int(v)});
}

void handle_window_keys(ViewerState& state, ImageView& view) {
    if (movie_key_hit(view.slot) != -1) return;
    const uint8_t key = static_cast<uint8_t>(movie_get_key(view.slot));
    if (key == KEY_ESC) {
        state.quit = true;
        return;
    }
    if (key == KEY_SPACE) {
        state.grid_mode = !state.grid_mode;
        return;
    }
    if (key != KEY_EXTENDED) return;
    const uint8_t code = static_cast<uint8_t>(movie_get_key(view.slot));
    switch (code) {
        case KEY_LEFT:
            if (view.cursor_x > 0) --view.cursor_x;
            break;
        case KEY_RIGHT:
            if (view.cursor_x < view.display_width) ++view.cursor_x;
            break;
        case KEY_UP:
            if (view.cursor_y > 0) {
                if (!state.grid_mode) {
                    --view.cursor_y;
                } else if (state.selected_line > INT_MIN) {
                    --state.selected_line;
                }
            }
            break;
        case KEY_DOWN:
            if (view.cursor_y < view.image.height) {
                if (!state.grid_mode) {
                    ++view.cursor_y;
                } else if (state.selected_line < INT_MAX) {
                    ++state.selected_line;
                }
            }
            break;
        case KEY_ZOOM_IN:
            if (view.zoom < MAX_ZOOM) view.zoom *= 2;
            break;
        case KEY_ZOOM_OUT:
            if (view.zoom >= 2) view.zoom /= 2;
            break;
        default:
            break;
    }
}

void run_pass(ViewerState& state) {
    handle_window_keys(state, state.view1);
    handle_window_keys(state, state.view2);

    take_click(state.view1, state, 1);
    take_click(state.view2, state, 2);

    copy_image(state.view1);
    copy_image(state.view2);

    draw_epipole_cross(state.view1);
    draw_epipole_cross(state.view2);

    if (state.grid_mode) {
        draw_line_grid(state);
    } else if (state.point_chosen) {
        draw_point_mode(state);
    }

    draw_info_panel(state);

    movie_show8(state.view1.slot, state.view1.display.data());
    movie_show8(state.view2.slot, state.view2.display.data());
}

int run_frame_loop(ViewerState& state) {
    while (!state.quit) {
        run_pass(state);
        // Sleep until input arrives or about one display refresh has passed.
        if (!state.quit) movie_wait_event(16);
    }
    std::vector<uint8_t>().swap(state.view1.display);
    std::vector<uint8_t>().swap(state.view2.display);
    movie_close(state.view1.slot);
    movie_close(state.view2.slot);
    return 0;
}

}  // namespace zembrok
