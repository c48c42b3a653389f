// The frame loop: each pass reads one key per window and the latched clicks, rebuilds both
// display buffers from the pristine images, draws the overlays (epipole crosses, matches,
// then the grid or the chosen point with its epipolar line and partner), makes the scaled
// views of windows that need them, draws the panels, and presents both windows. Nothing is
// cached between passes but a scaled view's reduced image; a pass makes no heap allocation
// (short of a window resized or a control that saves or opens something).
#include <climits>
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

// A left click chooses the point (and drops the partner); a right click, or a left click
// with shift, places the partner. Positions are full-resolution image pixels.
void take_clicks(ViewerState& state, ImageView& view) {
    const int slot = view.slot;
    int32_t wx, wy;
    if (movie_clicked(slot) == 1) {
        movie_click_position(slot, wx, wy);
        const int32_t x = window_to_image_x(view, wx);
        const int32_t y = window_to_image_y(view, wy);
        if (movie_click_with_shift(slot)) {
            place_partner(state, view, x, y);
        } else {
            view.cursor_x = x;
            view.cursor_y = y;
            state.current = image_of(state, view);
            state.point_chosen = true;
            state.partner = false;
        }
    }
    if (movie_right_clicked(slot) == 1) {
        movie_right_click_position(slot, wx, wy);
        place_partner(state, view, window_to_image_x(view, wx), window_to_image_y(view, wy));
    }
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

void draw_cross(ImageView& view, int x, int y, int arm, int colour) {
    uint8_t* buffer = view.display.data();
    const int W = view.display_width;
    const int H = view.image.height;
    CLIP_LINE(buffer, W, H, x - arm, y, x + arm, y, colour);
    CLIP_LINE(buffer, W, H, x, y - arm, x, y + arm, colour);
}

namespace {

// The chosen point's cross in its own image and its epipolar line across the other.
void draw_point_mode(ViewerState& state) {
    const int image = state.current;
    ImageView& own = view_of(state, image);
    ImageView& other = view_of(state, other_image(image));
    const FundamentalMatrix& M = image == 1 ? state.F : state.FT;
    const int colour = point_colour(image);
    draw_cross(own, own.cursor_x, own.cursor_y, CROSS_ARM, colour);
    HomogeneousLine& line = state.point_line;
    // The line of the point in the frame F relates; a point past the lens's field has none.
    double u, v;
    if (measured_position(state, image, own.cursor_x, own.cursor_y, u, v)) {
        EPIPOLAR_LINE(u, v, M, line.a, line.b, line.c);
        draw_epipolar(state, other, line, colour);
    } else {
        line = HomogeneousLine{0.0, 0.0, 0.0};
    }
    if (!state.partner) return;
    // The partner in the other point colour, over the line it is measured against.
    draw_cross(other, other.cursor_x, other.cursor_y, CROSS_ARM, point_colour(other_image(image)));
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
    if (const ActOnceKey* entry = act_once_key(key, false)) return entry->act(state);
    if (key != KEY_EXTENDED) return;
    const uint8_t code = static_cast<uint8_t>(movie_get_key(view.slot));
    if (const ActOnceKey* entry = act_once_key(code, true)) return entry->act(state);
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
    poll_help_window(state);

    follow_window_size(state.view1);
    follow_window_size(state.view2);

    take_clicks(state, state.view1);
    take_clicks(state, state.view2);
    report_pair_if_changed(state);

    copy_image(state.view1);
    copy_image(state.view2);

    draw_epipole_mark(state, state.view1);
    draw_epipole_mark(state, state.view2);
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
    while (!state.quit) {
        // Passes go on while they change what the windows show (the first grid pass picks
        // the selection, the next one shows it), then the loop sleeps until an event.
        const uint64_t before = movie_screen_updates;
        run_pass(state);
        if (!state.quit && movie_screen_updates == before) movie_wait_event(-1);
    }
    std::vector<uint8_t>().swap(state.view1.display);
    std::vector<uint8_t>().swap(state.view2.display);
    if (state.help_open) movie_close(2);
    movie_close(state.view1.slot);
    movie_close(state.view2.slot);
    return 0;
}

}  // namespace zembrok
