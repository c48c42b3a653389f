// The frame loop: each pass reads one key per window and the latched clicks, rebuilds both
// display buffers from the pristine images, draws the overlays (epipole crosses, matches,
// then the grid or the chosen point with its epipolar line and partner), makes the scaled
// views of windows that need them, draws the panels, and presents both windows. Nothing is
// cached between passes but a scaled view's reduced image; a pass makes no heap allocation
// (short of a window resized or a control that saves or opens something).
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "app/viewer.h"
#include "geometry/epipolar.h"
#include "raster/raster.h"
#include "window/keys.h"
#include "window/movie.h"

namespace zembrok {

namespace {

// Keys as movie_get_key delivers them, low 8 bits: plain keys at the first read, extended
// keys at the second.
constexpr uint8_t KEY_ESC = low8(KEYCODE_ESCAPE);
constexpr uint8_t KEY_SPACE = low8(KEYCODE_SPACE);
constexpr uint8_t KEY_EXTENDED = low8(EXTENDED_KEY_PREFIX);
constexpr uint8_t KEY_ZOOM_IN = low8(second_read_of(KEYCODE_ZOOM_IN));
constexpr uint8_t KEY_ZOOM_OUT = low8(second_read_of(KEYCODE_ZOOM_OUT));
constexpr uint8_t KEY_UP = low8(second_read_of(KEYCODE_UP));
constexpr uint8_t KEY_LEFT = low8(second_read_of(KEYCODE_LEFT));
constexpr uint8_t KEY_RIGHT = low8(second_read_of(KEYCODE_RIGHT));
constexpr uint8_t KEY_DOWN = low8(second_read_of(KEYCODE_DOWN));
constexpr uint8_t KEY_PAGE_DOWN = low8(second_read_of(KEYCODE_PAGE_DOWN));
constexpr uint8_t KEY_PAGE_UP = low8(second_read_of(KEYCODE_PAGE_UP));
constexpr uint8_t KEY_RESET_VIEW = low8(KEYCODE_Z);

void next_match(ViewerState& state) {
    step_match(state, 1);
}
void previous_match(ViewerState& state) {
    step_match(state, -1);
}

// The keys that act once per press, however fast the presses come: each is counted by the
// window layer and read once per press. A new one is one entry here.
struct ActOnceKey {
    int32_t key_code;
    void (*act)(ViewerState&);
};
constexpr ActOnceKey ACT_ONCE_KEYS[] = {
    {KEYCODE_T, toggle_transpose},
    {KEYCODE_O, cycle_origin},
    {KEYCODE_M, toggle_matches},
    {KEYCODE_U, toggle_undistorted_view},
    {KEYCODE_S, save_windows},
    {KEYCODE_H, open_help_window},
    {KEYCODE_QUESTION, open_help_window},
    {KEYCODE_F1, open_help_window},
    {KEYCODE_RIGHT_BRACKET, next_match},
    {KEYCODE_LEFT_BRACKET, previous_match},
};

// The act-once key read as key (the first read, or the second of an extended key).
const ActOnceKey* act_once_key(uint8_t key, bool extended) {
    for (const ActOnceKey& entry : ACT_ONCE_KEYS) {
        if (is_extended_keycode(entry.key_code) != extended) continue;
        if (low8(extended ? second_read_of(entry.key_code) : entry.key_code) == key) return &entry;
    }
    return nullptr;
}

constexpr int MAX_ZOOM = 32;
constexpr int CROSS_ARM = 5;
constexpr double FINE_STEP = 0.1;  // Ctrl + arrow keys, in image pixels
// Fine steps are kept on a grid of a millionth of a pixel, so that ten of them make a whole
// pixel again.
constexpr double POSITION_GRID = 1e6;

// A left click chooses the point (and drops the partner), or a match near it while they are
// shown; a right click, or a left click with shift, places the partner. A click outside the
// image chooses nothing.
void take_clicks(ViewerState& state, ImageView& view) {
    const int slot = view.slot;
    int32_t wx, wy;
    double x, y;
    // A left press with Ctrl begins a pan and chooses nothing.
    if (movie_clicked(slot) == 1 && !movie_click_with_control(slot)) {
        movie_click_position(slot, wx, wy);
        const bool shift = movie_click_with_shift(slot);
        if (!shift && pick_match(state, view, wx, wy)) {
            // Chosen with its partner.
        } else if (window_to_image(view, wx, wy, x, y)) {
            if (shift) {
                place_partner(state, view, x, y);
            } else {
                set_point(view, x, y);
                state.current = image_of(state, view);
                state.point_chosen = true;
                state.partner = false;
            }
        }
    }
    if (movie_right_clicked(slot) == 1) {
        movie_right_click_position(slot, wx, wy);
        if (window_to_image(view, wx, wy, x, y)) place_partner(state, view, x, y);
    }
}

// The wheel zooms around the pointer, a drag pans.
void take_view_changes(ImageView& view) {
    int32_t x, y;
    const int32_t steps = movie_wheel(view.slot, x, y);
    if (steps != 0) zoom_window(view, steps, x, y);
    if (movie_dragged(view.slot, x, y) == 1) pan_window(view, x, y);
}

// Moves the point by d (arrow keys), kept inside 0..limit - 1.
void step_point(ImageView& view, double dx, double dy) {
    double x = point_x_of(view) + dx;
    double y = point_y_of(view) + dy;
    x = std::round(x * POSITION_GRID) / POSITION_GRID;
    y = std::round(y * POSITION_GRID) / POSITION_GRID;
    set_point(view, x, y);
}

// A window the user resized gets a new layout, and the buffer it presents its new size.
void follow_window_size(ImageView& view) {
    if (movie_resized(view.slot) != 1) return;
    int32_t width, height;
    movie_client_size(view.slot, width, height);
    if (width > 0 && height > 0) fit_window(view, width, height);
}

}  // namespace

// The pristine image into the first W columns of each image row; the columns up to the
// display width take the darkest image grey (the panel background without matches). A zoomed
// window shows the display buffer only through its magnifier, so then only the rows the
// magnifier reads are copied.
void copy_image(ImageView& view) {
    const int32_t W = view.image.width;
    const int32_t Wd = view.display_width;
    int32_t H = view.image.height;
    if (view.display.size() < static_cast<size_t>(Wd) * static_cast<size_t>(H)) return;
    const uint8_t* src = view.image.pixels.data();
    uint8_t* dst = view.display.data();
    if (view.window.zoomed) {
        // The magnifier reads at most 64 / zoom + 1 rows either side of the cursor.
        constexpr int32_t reach = 66;
        const int32_t first = std::clamp(view.cursor_y - reach, 0, H);
        const int32_t last = std::clamp(view.cursor_y + reach + 1, first, H);
        src += static_cast<size_t>(first) * static_cast<size_t>(W);
        dst += static_cast<size_t>(first) * static_cast<size_t>(Wd);
        H = last - first;
    } else if (W == Wd) {
        // Rows without padding lie back to back in both: one copy.
        if (W > 0 && H > 0) std::memcpy(dst, src, static_cast<size_t>(W) * static_cast<size_t>(H));
        return;
    }
    for (int32_t y = 0; y < H; ++y) {
        if (W > 0) std::memcpy(dst, src, static_cast<size_t>(W));
        if (Wd > W) std::memset(dst + W, first_image_grey(), static_cast<size_t>(Wd - W));
        src += W;
        dst += Wd;
    }
}

namespace {

// The one cross of the viewer: two strokes of arm pixels each side of (x, y), upright for
// points and epipoles, diagonal for matches.
void cross_strokes(uint8_t* buffer, int W, int H, int x, int y, int arm, bool diagonal,
                   int colour) {
    if (diagonal) {
        CLIP_LINE(buffer, W, H, x - arm, y - arm, x + arm, y + arm, colour);
        CLIP_LINE(buffer, W, H, x - arm, y + arm, x + arm, y - arm, colour);
    } else {
        CLIP_LINE(buffer, W, H, x - arm, y, x + arm, y, colour);
        CLIP_LINE(buffer, W, H, x, y - arm, x, y + arm, colour);
    }
}

void display_cross(ImageView& view, int x, int y, int arm, bool diagonal, int colour) {
    cross_strokes(view.display.data(), view.display_width, view.image.height, x, y, arm, diagonal,
                  colour);
}

}  // namespace

void draw_cross(ImageView& view, int x, int y, int arm, int colour) {
    display_cross(view, x, y, arm, false, colour);
}

void draw_diagonal_cross(ImageView& view, int x, int y, int arm, int colour) {
    display_cross(view, x, y, arm, true, colour);
}

namespace {

// The zoomed window picture's image area as a drawing target.
struct ZoomTarget {
    uint8_t* buffer;
    int W, H;
};

bool zoom_target(ImageView& view, ZoomTarget& t) {
    WindowPicture& w = view.window;
    if (!w.zoomed || w.pixels.size() < size_t(w.width) * size_t(w.view_height)) return false;
    t = ZoomTarget{w.pixels.data(), w.width, w.view_height};
    return true;
}

// A window position as a pixel to draw at: the nearest one.
int window_pixel(double v) {
    return to_drawing_coordinate(std::floor(v + 0.5));
}

// The cross at image position (x, y) in the display buffer and, when zoomed, in the window.
void overlay_cross_strokes(ImageView& view, double x, double y, int arm, bool diagonal,
                           int colour) {
    display_cross(view, window_pixel(x), window_pixel(y), arm, diagonal, colour);
    ZoomTarget t;
    if (!zoom_target(view, t)) return;
    double wx, wy;
    image_to_window(view, x, y, wx, wy);
    cross_strokes(t.buffer, t.W, t.H, window_pixel(wx), window_pixel(wy), arm, diagonal, colour);
}

}  // namespace

void overlay_cross(ImageView& view, double x, double y, int arm, int colour) {
    overlay_cross_strokes(view, x, y, arm, false, colour);
}

void overlay_diagonal_cross(ImageView& view, double x, double y, int arm, int colour) {
    overlay_cross_strokes(view, x, y, arm, true, colour);
}

void overlay_line(ImageView& view, double a, double b, double c, int colour) {
    DRAW_INFINITE_LINE(view.display.data(), view.display_width, view.image.height, a, b, c, colour);
    ZoomTarget t;
    if (!zoom_target(view, t)) return;
    // In window coordinates X = (x + 0.5 - left) * s - 0.5: a X + b Y + c' = 0.
    const WindowPicture& w = view.window;
    const double s = w.zoom_scale;
    const double cw =
        c * s + a * (0.5 + s * (w.zoom_left - 0.5)) + b * (0.5 + s * (w.zoom_top - 0.5));
    DRAW_NEAREST_LINE(t.buffer, t.W, t.H, a, b, cw, colour);
}

void overlay_segment(ImageView& view, double x0, double y0, double x1, double y1, int colour) {
    CLIP_LINE(view.display.data(), view.display_width, view.image.height,
              to_drawing_coordinate(std::floor(x0 + 0.5)),
              to_drawing_coordinate(std::floor(y0 + 0.5)),
              to_drawing_coordinate(std::floor(x1 + 0.5)),
              to_drawing_coordinate(std::floor(y1 + 0.5)), colour);
    ZoomTarget t;
    if (!zoom_target(view, t)) return;
    double wx0, wy0, wx1, wy1;
    image_to_window(view, x0, y0, wx0, wy0);
    image_to_window(view, x1, y1, wx1, wy1);
    CLIP_LINE(t.buffer, t.W, t.H, window_pixel(wx0), window_pixel(wy0), window_pixel(wx1),
              window_pixel(wy1), colour);
}

double point_x_of(const ImageView& view) {
    return round_to_int(view.point_x) == view.cursor_x ? view.point_x : view.cursor_x;
}

double point_y_of(const ImageView& view) {
    return round_to_int(view.point_y) == view.cursor_y ? view.point_y : view.cursor_y;
}

void set_point(ImageView& view, double x, double y) {
    const double W = std::max(1, view.image.width);
    const double H = std::max(1, view.image.height);
    // NaN stays out too.
    view.point_x = x >= 0 ? std::min(x, W - 1) : 0.0;
    view.point_y = y >= 0 ? std::min(y, H - 1) : 0.0;
    view.cursor_x = round_to_int(view.point_x);
    view.cursor_y = round_to_int(view.point_y);
}

namespace {

// Where the epipole falls in the picture shown (through the lens on a picture as shot).
void draw_epipole_cross(ViewerState& state, ImageView& view) {
    double x, y;
    if (!epipole_shown_at(state, view, x, y)) return;
    draw_cross(view, to_drawing_coordinate(x), to_drawing_coordinate(y), CROSS_ARM, COLOUR_BLUE);
    ZoomTarget t;
    if (!zoom_target(view, t)) return;
    double wx, wy;
    image_to_window(view, x, y, wx, wy);
    const int px = window_pixel(wx), py = window_pixel(wy);
    CLIP_LINE(t.buffer, t.W, t.H, px - CROSS_ARM, py, px + CROSS_ARM, py, COLOUR_BLUE);
    CLIP_LINE(t.buffer, t.W, t.H, px, py - CROSS_ARM, px, py + CROSS_ARM, COLOUR_BLUE);
}

// The chosen point's cross in its own image and its epipolar line across the other, from
// the point's exact position.
void draw_point_mode(ViewerState& state) {
    const int image = state.current;
    ImageView& own = view_of(state, image);
    ImageView& other = view_of(state, other_image(image));
    const FundamentalMatrix& M = image == 1 ? state.F : state.FT;
    const int colour = point_colour(image);
    overlay_cross(own, point_x_of(own), point_y_of(own), CROSS_ARM, colour);
    HomogeneousLine& line = state.point_line;
    // The line of the point in the frame F relates; a point past the lens's field has none.
    double u, v;
    if (measured_position(state, image, point_x_of(own), point_y_of(own), u, v)) {
        EPIPOLAR_LINE(u, v, M, line.a, line.b, line.c);
        draw_epipolar(state, other, line, colour);
    } else {
        line = HomogeneousLine{0.0, 0.0, 0.0};
    }
    if (!state.partner) return;
    // The partner in the other point colour, over the line it is measured against.
    overlay_cross(other, point_x_of(other), point_y_of(other), CROSS_ARM,
                  point_colour(other_image(image)));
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
    // Shift+S keeps the full resolution; S alone what the screen shows.
    if (key == low8(KEYCODE_S) && movie_key_with_shift(view.slot))
        return save_full_resolution(state);
    if (const ActOnceKey* entry = act_once_key(key, false)) return entry->act(state);
    if (key == KEY_RESET_VIEW) return reset_window_zoom(view);
    if (key != KEY_EXTENDED) return;
    const uint8_t code = static_cast<uint8_t>(movie_get_key(view.slot));
    if (const ActOnceKey* entry = act_once_key(code, true)) return entry->act(state);
    // Ctrl + arrows: a tenth of a pixel. Points stay on the image's pixels.
    const double step = movie_key_with_control(view.slot) ? FINE_STEP : 1.0;
    const double last_x = view.image.width - 1.0;
    const double last_y = view.image.height - 1.0;
    switch (code) {
        case KEY_PAGE_DOWN:
        case KEY_PAGE_UP:
            // Image 2 steps through image 1's partners; with shift, image 1 through image 2's.
            step_pair(state, movie_key_with_shift(view.slot) ? 1 : 2,
                      code == KEY_PAGE_DOWN ? 1 : -1);
            break;
        case KEY_LEFT:
            if (point_x_of(view) > 0) step_point(view, -step, 0);
            break;
        case KEY_RIGHT:
            if (point_x_of(view) < last_x) step_point(view, step, 0);
            break;
        case KEY_UP:
            if (state.grid_mode) {
                if (view.cursor_y > 0 && state.selected_line > INT_MIN) --state.selected_line;
            } else if (point_y_of(view) > 0) {
                step_point(view, 0, -step);
            }
            break;
        case KEY_DOWN:
            if (state.grid_mode) {
                if (view.cursor_y < view.image.height && state.selected_line < INT_MAX)
                    ++state.selected_line;
            } else if (point_y_of(view) < last_y) {
                step_point(view, 0, step);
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
    poll_help_window(state);
    advance_walk(state);

    follow_window_size(state.view1);
    follow_window_size(state.view2);

    take_view_changes(state.view1);
    take_view_changes(state.view2);
    take_clicks(state, state.view1);
    take_clicks(state, state.view2);
    report_pair_if_changed(state);

    copy_image(state.view1);
    copy_image(state.view2);
    compose_zoomed_window(state.view1);
    compose_zoomed_window(state.view2);

    draw_epipole_cross(state, state.view1);
    draw_epipole_cross(state, state.view2);
    draw_matches(state);

    if (state.grid_mode) {
        // Without a matrix there are no epipolar lines to draw.
        if (state.matrix_read) draw_line_grid(state);
    } else if (state.point_chosen) {
        draw_point_mode(state);
    }

    compose_window(state.view1);
    compose_window(state.view2);
    draw_info_panel(state);

    movie_show8(state.view1.slot, window_pixels(state.view1));
    movie_show8(state.view2.slot, window_pixels(state.view2));
}

void count_act_once_presses(const ViewerState& state) {
    for (const ActOnceKey& entry : ACT_ONCE_KEYS) {
        movie_count_presses(state.view1.slot, entry.key_code);
        movie_count_presses(state.view2.slot, entry.key_code);
    }
}

int run_frame_loop(ViewerState& state) {
    count_act_once_presses(state);
    bool first_pass = true;
    while (!state.quit) {
        // Passes go on while they change what the windows show (the first grid pass picks
        // the selection, the next one shows it), then the loop sleeps until an event.
        const uint64_t before = movie_screen_updates;
        run_pass(state);
        if (first_pass) {
            trace_startup("full resolution");
            first_pass = false;
        }
        if (!state.quit && movie_screen_updates == before) movie_wait_event(-1);
    }
    std::vector<uint8_t>().swap(state.view1.display);
    std::vector<uint8_t>().swap(state.view2.display);
    state.walk.pictures.clear();  // waits for decodings still running
    if (state.help_open) movie_close(2);
    movie_close(state.view1.slot);
    movie_close(state.view2.slot);
    return 0;
}

}  // namespace zembrok
