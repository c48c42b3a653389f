// The frame loop: each pass reads one key per window and the latched clicks, rebuilds both
// display buffers from the pristine images, draws the overlays (epipole crosses, matches,
// then the grid or the chosen point with its epipolar line and partner), makes the scaled
// views of windows that need them, draws the panels, and presents both windows. A 1:1 view
// copies back only what the last overlays touched; a scaled view starts from its cached
// reduction and draws its overlays at window positions, keeping full resolution only for the
// rows its magnifier reads. A pass makes no heap allocation (short of a window resized or a
// control that saves or opens something), and runs once per change.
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
constexpr uint8_t KEY_RESET_VIEW = low8(KEYCODE_Z);

void next_match(ViewerState& state) {
    step_match(state, 1);
}
void previous_match(ViewerState& state) {
    step_match(state, -1);
}
// Image 2 steps through image 1's partners; with shift, image 1 through image 2's.
void next_image2(ViewerState& state) {
    step_pair(state, 2, 1);
}
void previous_image2(ViewerState& state) {
    step_pair(state, 2, -1);
}
void next_image1(ViewerState& state) {
    step_pair(state, 1, 1);
}
void previous_image1(ViewerState& state) {
    step_pair(state, 1, -1);
}

// The keys that act once per press, however fast the presses come: each is counted by the
// window layer and read once per press. A new one is one entry here.
struct ActOnceKey {
    int32_t key_code;
    void (*act)(ViewerState&);
    // The act of the key pressed with shift, when it differs.
    void (*with_shift)(ViewerState&) = nullptr;
};
constexpr ActOnceKey ACT_ONCE_KEYS[] = {
    {KEYCODE_T, toggle_transpose},
    {KEYCODE_O, cycle_origin},
    {KEYCODE_M, toggle_matches},
    {KEYCODE_U, toggle_undistorted_view},
    // Shift+S keeps the full resolution; S alone what the screen shows.
    {KEYCODE_S, save_windows, save_full_resolution},
    {KEYCODE_H, open_help_window},
    {KEYCODE_QUESTION, open_help_window},
    {KEYCODE_F1, open_help_window},
    {KEYCODE_RIGHT_BRACKET, next_match},
    {KEYCODE_LEFT_BRACKET, previous_match},
    {KEYCODE_PAGE_DOWN, next_image2, next_image1},
    {KEYCODE_PAGE_UP, previous_image2, previous_image1},
};

// The act-once key read as key (the first read, or the second of an extended key).
const ActOnceKey* act_once_key(uint8_t key, bool extended) {
    for (const ActOnceKey& entry : ACT_ONCE_KEYS) {
        if (is_extended_keycode(entry.key_code) != extended) continue;
        if (low8(extended ? second_read_of(entry.key_code) : entry.key_code) == key) return &entry;
    }
    return nullptr;
}

// The entry's act for the key the slot last read.
void act_once(const ActOnceKey& entry, ViewerState& state, int slot) {
    const bool shift = movie_key_with_shift(slot) && entry.with_shift != nullptr;
    (shift ? entry.with_shift : entry.act)(state);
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

bool display_is_band(const ImageView& view) {
    return view.window.scaled;
}

int32_t display_rows(const ImageView& view) {
    const int32_t H = std::max(0, view.image.height);
    return display_is_band(view) ? std::min(H, DISPLAY_BAND_ROWS) : H;
}

namespace {

size_t wanted_display_size(const ImageView& view) {
    const size_t W = static_cast<size_t>(std::max(0, view.display_width));
    if (display_is_band(view)) return W * static_cast<size_t>(display_rows(view));
    return W * (static_cast<size_t>(std::max(0, view.image.height)) + PANEL_ROWS);
}

}  // namespace

bool display_ready(const ImageView& view) {
    return view.display_width > 0 && view.image.height >= 0 &&
           view.display.size() >= wanted_display_size(view);
}

bool size_display(ImageView& view) {
    const size_t size = wanted_display_size(view);
    if (view.display.size() == size) return true;
    try {
        view.display.assign(size, PANEL_BACKGROUND);
        // A band gives the memory of a whole buffer back.
        if (display_is_band(view)) view.display.shrink_to_fit();
    } catch (const std::bad_alloc&) {
        std::vector<uint8_t>().swap(view.display);
        return false;
    }
    recopy_image(view);
    return true;
}

void recopy_image(ImageView& view) {
    view.copied_from = nullptr;
}

namespace {

// Row y's columns lo..hi (inclusive, clamped) may hold an overlay.
void mark_row(ImageView& view, int64_t y, double lo, double hi) {
    const int32_t Wd = view.display_width;
    if (y < 0 || y >= view.image.height || !(hi >= 0) || !(lo < Wd)) return;
    const int32_t l = lo > 0 ? static_cast<int32_t>(lo) : 0;
    const int32_t h = hi < Wd - 1 ? static_cast<int32_t>(hi) + 1 : Wd;
    const size_t r = static_cast<size_t>(y);
    if (l < view.touched_lo[r]) view.touched_lo[r] = l;
    if (h > view.touched_hi[r]) view.touched_hi[r] = h;
    if (y < view.touched_top) view.touched_top = static_cast<int32_t>(y);
    if (y >= view.touched_end) view.touched_end = static_cast<int32_t>(y) + 1;
}

// Whether the rows first..last are to be marked: false once a whole copy is cheaper.
bool marks_rows(ImageView& view, int64_t first, int64_t last) {
    if (display_is_band(view) ||
        view.touched_lo.size() != static_cast<size_t>(std::max(0, view.image.height)))
        return false;
    const int64_t rows = std::max<int64_t>(0, last - first + 1);
    view.touched_wanted += rows;
    if (view.touched_budget < 0) return false;
    view.touched_budget -= rows;
    if (view.touched_budget >= 0) return true;
    recopy_image(view);
    return false;
}

void mark_all(ImageView& view) {
    recopy_image(view);
}

// The pixels a segment from (x0, y0) to (x1, y1) can draw, clipped or not: within two pixels
// of its line on each row it crosses, inside its box widened by one.
void mark_segment(ImageView& view, double x0, double y0, double x1, double y1) {
    const double H = view.image.height;
    const double top = std::max(-1.0, std::floor(std::min(y0, y1)) - 1);
    const double bottom = std::min(H, std::ceil(std::max(y0, y1)) + 1);
    const double left = std::min(x0, x1) - 1, right = std::max(x0, x1) + 1;
    if (!(top <= bottom) || !(left <= right)) return mark_all(view);  // NaN
    if (bottom < 0 || top >= H) return;
    const int64_t first = static_cast<int64_t>(std::max(0.0, top));
    const int64_t last = static_cast<int64_t>(std::min(H - 1, bottom));
    if (!marks_rows(view, first, last)) return;
    if (y1 == y0) {
        for (int64_t y = first; y <= last; ++y) mark_row(view, y, left, right);
        return;
    }
    const double slope = (x1 - x0) / (y1 - y0);
    const double reach = 1.5 * std::fabs(slope) + 3;
    for (int64_t y = first; y <= last; ++y) {
        const double x = x0 + (y - y0) * slope;
        mark_row(view, y, std::max(left, x - reach), std::min(right, x + reach));
    }
}

// The pixels of a x + b y + c = 0 across the image area: within two pixels of it on each row.
void mark_line(ImageView& view, double a, double b, double c) {
    const int32_t H = view.image.height;
    const double Wd = view.display_width;
    if (!std::isfinite(a) || !std::isfinite(b) || !std::isfinite(c)) return mark_all(view);
    if (a == 0 && b == 0) return;
    // x = p + q y; nearly level lines cover each row they cross whole.
    const double p = a != 0 ? -c / a : 0, q = a != 0 ? -b / a : 0;
    const bool level = a == 0 || !std::isfinite(p) || !std::isfinite(q) || std::fabs(q) > Wd;
    int64_t first = 0, last = H - 1;
    if (std::fabs(b) >= std::fabs(a)) {
        // Closer to horizontal: only the rows it crosses.
        const double ya = -c / b, yb = -(a * (Wd - 1) + c) / b;
        const double lo = std::floor(std::min(ya, yb)) - 2, hi = std::ceil(std::max(ya, yb)) + 2;
        if (!(hi >= 0) || !(lo < H)) return;
        first = std::max<int64_t>(0, static_cast<int64_t>(std::max(lo, -1.0)));
        last = std::min<int64_t>(H - 1, static_cast<int64_t>(std::min(hi, double(H))));
    }
    if (!marks_rows(view, first, last)) return;
    const double reach = 1.5 * std::fabs(q) + 3;
    for (int64_t y = first; y <= last; ++y) {
        if (level) {
            mark_row(view, y, 0, Wd);
        } else {
            const double x = p + q * static_cast<double>(y);
            mark_row(view, y, x - reach, x + reach);
        }
    }
}

// Marking a row costs about what copying 256 bytes of it does. Overlays that wanted more
// rows marked than that (a grid) are likely to want as many again: the next pass marks none
// and copies the whole image after it.
void next_touch_budget(ImageView& view) {
    const int64_t budget = int64_t{view.image.height} * std::max(1, view.display_width / 256);
    view.touched_budget = view.touched_wanted <= budget ? budget : 0;
    view.touched_wanted = 0;
}

void forget_touches(ImageView& view) {
    view.touched_top = view.image.height;
    view.touched_end = 0;
}

// Row y of the pristine image, columns lo..hi - 1, into the display's row `row` (y itself in a
// whole buffer), the padding right of the image in the darkest image grey.
void copy_span(ImageView& view, int32_t y, int32_t lo, int32_t hi, int32_t row) {
    const int32_t W = view.image.width;
    uint8_t* dst = view.display.data() + static_cast<size_t>(row) * view.display_width;
    const uint8_t* src = view.image.pixels.data() + static_cast<size_t>(y) * W;
    const int32_t end = std::min(hi, W);
    if (end > lo) std::memcpy(dst + lo, src + lo, static_cast<size_t>(end - lo));
    const int32_t pad = std::max(lo, W);
    if (hi > pad) std::memset(dst + pad, first_image_grey(), static_cast<size_t>(hi - pad));
}

}  // namespace

void copy_image(ImageView& view) {
    const int32_t W = view.image.width;
    const int32_t Wd = view.display_width;
    const int32_t H = view.image.height;
    if (!size_display(view) || W <= 0 || H <= 0 || Wd < W ||
        view.image.pixels.size() < static_cast<size_t>(W) * static_cast<size_t>(H) ||
        !display_ready(view))
        return;
    if (display_is_band(view)) {
        // The magnifier reads at most 64 / zoom + 1 rows and columns either side of the cursor.
        const int32_t rows = display_rows(view);
        view.display_top = std::clamp(view.cursor_y - MAGNIFIER_REACH, 0, H - rows);
        view.display_left = std::clamp(view.cursor_x - MAGNIFIER_REACH, 0, Wd - 1);
        view.display_right =
            std::clamp(view.cursor_x + MAGNIFIER_REACH + 1, view.display_left + 1, Wd);
        for (int32_t y = 0; y < rows; ++y)
            copy_span(view, view.display_top + y, view.display_left, view.display_right, y);
        return;
    }
    view.display_top = 0;
    const size_t rows = static_cast<size_t>(H);
    if (view.copied_from != view.image.pixels.data() || view.copied_into != view.display.data() ||
        view.touched_lo.size() != rows) {
        // A new image or buffer: all of it.
        if (W == Wd) {
            std::memcpy(view.display.data(), view.image.pixels.data(),
                        static_cast<size_t>(W) * rows);
        } else {
            for (int32_t y = 0; y < H; ++y) copy_span(view, y, 0, Wd, y);
        }
        view.touched_lo.assign(rows, Wd);
        view.touched_hi.assign(rows, 0);
        forget_touches(view);
        next_touch_budget(view);
        view.copied_from = view.image.pixels.data();
        view.copied_into = view.display.data();
        return;
    }
    for (int32_t y = view.touched_top; y < view.touched_end; ++y) {
        const size_t r = static_cast<size_t>(y);
        if (view.touched_lo[r] < view.touched_hi[r])
            copy_span(view, y, view.touched_lo[r], view.touched_hi[r], y);
        view.touched_lo[r] = Wd;
        view.touched_hi[r] = 0;
    }
    forget_touches(view);
    next_touch_budget(view);
}

namespace {

// The part of a scaled view's band that holds the image: its rows, and of them the columns
// the magnifier reads.
BandWindow band_window(const ImageView& view) {
    return BandWindow{view.display_top, view.display_top + display_rows(view), view.display_left,
                      view.display_right};
}

// A segment at full resolution whose pixels are marked: into the whole buffer, or into a
// scaled view's band.
void draw_marked_segment(ImageView& view, int x0, int y0, int x1, int y1, int colour) {
    const int W = view.display_width;
    const int H = view.image.height;
    if (display_is_band(view)) {
        CLIP_LINE_WINDOW(view.display.data(), W, H, band_window(view), x0, y0, x1, y1, colour);
        return;
    }
    CLIP_LINE(view.display.data(), W, H, x0, y0, x1, y1, colour);
}

void full_segment(ImageView& view, int x0, int y0, int x1, int y1, int colour) {
    if (!display_ready(view)) return;
    if (!display_is_band(view)) mark_segment(view, x0, y0, x1, y1);
    draw_marked_segment(view, x0, y0, x1, y1, colour);
}

// A chord of a curve at full resolution: in each column (row, for a steep chord) whose centre
// it spans, the pixel nearest to it, so that every pixel lies within half a pixel of the
// chord; the pixels of a row (column) in one run.
void full_chord(ImageView& view, double x0, double y0, double x1, double y1, int colour) {
    if (!display_ready(view) || !std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) ||
        !std::isfinite(y1))
        return;
    if (!display_is_band(view)) mark_segment(view, x0, y0, x1, y1);
    const bool by_column = std::fabs(x1 - x0) >= std::fabs(y1 - y0);
    double a0 = by_column ? x0 : y0, a1 = by_column ? x1 : y1;
    double b0 = by_column ? y0 : x0, b1 = by_column ? y1 : x1;
    if (a0 > a1) {
        std::swap(a0, a1);
        std::swap(b0, b1);
    }
    const double along = by_column ? view.display_width : view.image.height;
    const double across = by_column ? view.image.height : view.display_width;
    const double first = std::max(std::ceil(a0), 0.0), last = std::min(std::floor(a1), along - 1);
    if (!(first <= last)) return;
    const double slope = a1 > a0 ? (b1 - b0) / (a1 - a0) : 0.0;
    const auto nearest = [&](double a) { return std::floor(b0 + (a - a0) * slope + 0.5); };
    const auto run = [&](double from, double to, double b) {
        if (!(b >= 0 && b < across)) return;
        const int f = int(from), t = int(to), k = int(b);
        if (by_column)
            draw_marked_segment(view, f, k, t, k, colour);
        else
            draw_marked_segment(view, k, f, k, t, colour);
    };
    double start = first, value = nearest(first);
    for (double a = first + 1; a <= last; ++a) {
        const double b = nearest(a);
        if (b == value) continue;
        run(start, a - 1, value);
        start = a;
        value = b;
    }
    run(start, last, value);
}

void full_line(ImageView& view, double a, double b, double c, int colour) {
    const int W = view.display_width;
    const int H = view.image.height;
    if (!display_ready(view)) return;
    if (display_is_band(view)) {
        DRAW_INFINITE_LINE_WINDOW(view.display.data(), W, H, band_window(view), a, b, c, colour);
        return;
    }
    mark_line(view, a, b, c);
    DRAW_INFINITE_LINE(view.display.data(), W, H, a, b, c, colour);
}

}  // namespace

namespace {

// The one cross of the viewer: two strokes of arm pixels each side of (x, y), upright for
// points and epipoles, diagonal for matches.
struct Stroke {
    int x0, y0, x1, y1;
};
struct CrossStrokes {
    Stroke stroke[2];
};

CrossStrokes cross_strokes(int x, int y, int arm, bool diagonal) {
    if (diagonal)
        return CrossStrokes{
            {{x - arm, y - arm, x + arm, y + arm}, {x - arm, y + arm, x + arm, y - arm}}};
    return CrossStrokes{{{x - arm, y, x + arm, y}, {x, y - arm, x, y + arm}}};
}

void display_cross(ImageView& view, int x, int y, int arm, bool diagonal, int colour) {
    for (const Stroke& s : cross_strokes(x, y, arm, diagonal).stroke)
        full_segment(view, s.x0, s.y0, s.x1, s.y1, colour);
}

}  // namespace

void draw_cross(ImageView& view, int x, int y, int arm, int colour) {
    display_cross(view, x, y, arm, false, colour);
}

void draw_diagonal_cross(ImageView& view, int x, int y, int arm, int colour) {
    display_cross(view, x, y, arm, true, colour);
}

namespace {

// The image area of a window picture of its own (zoomed or scaled) as a drawing target.
struct WindowTarget {
    uint8_t* buffer;
    int W, H;
};

bool window_target(ImageView& view, WindowTarget& t) {
    WindowPicture& w = view.window;
    if (!(w.zoomed || w.scaled) || w.pixels.size() < size_t(w.width) * size_t(w.view_height))
        return false;
    t = WindowTarget{w.pixels.data(), w.width, w.view_height};
    return true;
}

// A window position as a pixel to draw at: the nearest one.
int window_pixel(double v) {
    return to_drawing_coordinate(std::floor(v + 0.5));
}

void window_cross(const WindowTarget& t, int x, int y, int arm, bool diagonal, int colour) {
    for (const Stroke& s : cross_strokes(x, y, arm, diagonal).stroke)
        CLIP_LINE(t.buffer, t.W, t.H, s.x0, s.y0, s.x1, s.y1, colour);
}

// The cross at image position (x, y) in the display buffer and, in a window picture of its
// own, at its window position.
void overlay_cross_strokes(ImageView& view, double x, double y, int arm, bool diagonal,
                           int colour) {
    display_cross(view, window_pixel(x), window_pixel(y), arm, diagonal, colour);
    WindowTarget t;
    if (!window_target(view, t)) return;
    double wx, wy;
    image_to_window(view, x, y, wx, wy);
    window_cross(t, window_pixel(wx), window_pixel(wy), arm, diagonal, colour);
}

}  // namespace

void overlay_cross(ImageView& view, double x, double y, int arm, int colour) {
    overlay_cross_strokes(view, x, y, arm, false, colour);
}

void overlay_diagonal_cross(ImageView& view, double x, double y, int arm, int colour) {
    overlay_cross_strokes(view, x, y, arm, true, colour);
}

void overlay_line(ImageView& view, double a, double b, double c, int colour) {
    full_line(view, a, b, c, colour);
    WindowTarget t;
    if (!window_target(view, t)) return;
    const WindowPicture& w = view.window;
    if (w.zoomed) {
        // In window coordinates X = (x + 0.5 - left) * s - 0.5: a X + b Y + c' = 0.
        const double s = w.zoom_scale;
        double left, top;
        zoom_origin(view, left, top);
        const double cw = c * s + a * (0.5 + s * (left - 0.5)) + b * (0.5 + s * (top - 0.5));
        DRAW_NEAREST_LINE(t.buffer, t.W, t.H, a, b, cw, colour);
        return;
    }
    // Scaled: X = (x + 0.5) kx - 0.5, Y = (y + 0.5) ky - 0.5, as image_to_window maps.
    const double kx = static_cast<double>(w.view_width) / std::max(1, view.display_width);
    const double ky = static_cast<double>(w.view_height) / std::max(1, view.image.height);
    const double aw = a / kx, bw = b / ky;
    const double cw = c + aw * 0.5 - a * 0.5 + bw * 0.5 - b * 0.5;
    DRAW_NEAREST_LINE(t.buffer, t.W, t.H, aw, bw, cw, colour);
}

namespace {

// A segment in a window picture of its own, between the window positions of its ends.
void window_segment(ImageView& view, double x0, double y0, double x1, double y1, int colour) {
    WindowTarget t;
    if (!window_target(view, t)) return;
    double wx0, wy0, wx1, wy1;
    image_to_window(view, x0, y0, wx0, wy0);
    image_to_window(view, x1, y1, wx1, wy1);
    CLIP_LINE(t.buffer, t.W, t.H, window_pixel(wx0), window_pixel(wy0), window_pixel(wx1),
              window_pixel(wy1), colour);
}

}  // namespace

void overlay_chord(ImageView& view, double x0, double y0, double x1, double y1, int colour) {
    full_chord(view, x0, y0, x1, y1, colour);
    window_segment(view, x0, y0, x1, y1, colour);
}

void overlay_segment(ImageView& view, double x0, double y0, double x1, double y1, int colour) {
    full_segment(view, to_drawing_coordinate(std::floor(x0 + 0.5)),
                 to_drawing_coordinate(std::floor(y0 + 0.5)),
                 to_drawing_coordinate(std::floor(x1 + 0.5)),
                 to_drawing_coordinate(std::floor(y1 + 0.5)), colour);
    window_segment(view, x0, y0, x1, y1, colour);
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
    WindowTarget t;
    if (!window_target(view, t)) return;
    double wx, wy;
    image_to_window(view, x, y, wx, wy);
    window_cross(t, window_pixel(wx), window_pixel(wy), CROSS_ARM, false, COLOUR_BLUE);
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
    if (const ActOnceKey* entry = act_once_key(key, false))
        return act_once(*entry, state, view.slot);
    if (key == KEY_RESET_VIEW) return reset_window_zoom(view);
    if (key != KEY_EXTENDED) return;
    const uint8_t code = static_cast<uint8_t>(movie_get_key(view.slot));
    if (const ActOnceKey* entry = act_once_key(code, true))
        return act_once(*entry, state, view.slot);
    // Ctrl + arrows: a tenth of a pixel. Points stay on the image's pixels.
    const double step = movie_key_with_control(view.slot) ? FINE_STEP : 1.0;
    const double last_x = view.image.width - 1.0;
    const double last_y = view.image.height - 1.0;
    switch (code) {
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

void draw_overlays(ViewerState& state) {
    draw_epipole_cross(state, state.view1);
    draw_epipole_cross(state, state.view2);
    draw_matches(state);

    if (state.grid_mode) {
        // Without a matrix there are no epipolar lines to draw.
        if (state.matrix_read) draw_line_grid(state);
    } else if (state.point_chosen) {
        draw_point_mode(state);
    }
}

std::vector<uint8_t> full_resolution_area(ViewerState& state, ImageView& view) {
    std::vector<uint8_t> area;
    if (!display_is_band(view) || view.display_width <= 0 || view.image.height <= 0) return area;
    // Drawn as a 1:1 window would be, into a whole buffer lent to the view for the while.
    WindowPicture& w = view.window;
    const bool scaled = w.scaled, zoomed = w.zoomed;
    const int32_t top = view.display_top;
    w.scaled = w.zoomed = false;
    area.assign(static_cast<size_t>(view.display_width) *
                    (static_cast<size_t>(view.image.height) + PANEL_ROWS),
                PANEL_BACKGROUND);
    view.display.swap(area);
    const uint8_t* from = view.copied_from;
    const uint8_t* into = view.copied_into;
    recopy_image(view);
    copy_image(view);
    draw_overlays(state);
    view.display.swap(area);
    area.resize(static_cast<size_t>(view.display_width) * static_cast<size_t>(view.image.height));
    w.scaled = scaled;
    w.zoomed = zoomed;
    view.display_top = top;
    view.copied_from = from;
    view.copied_into = into;
    return area;
}

void run_pass(ViewerState& state) {
    ++state.passes;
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
    compose_scaled_window(state.view1);
    compose_scaled_window(state.view2);

    draw_overlays(state);

    compose_window(state.view1);
    compose_window(state.view2);
    draw_info_panel(state);

    movie_show8(state.view1.slot, window_pixels(state.view1), rows_moved_since_shown(state.view1));
    movie_show8(state.view2.slot, window_pixels(state.view2), rows_moved_since_shown(state.view2));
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
    bool pass = true;
    while (!state.quit) {
        // One pass per change: it shows all of it, so the loop then sleeps until input or a
        // wake-up from elsewhere comes, but for the first grid pass, which picks the
        // selection that the next one shows.
        const bool picks_selection = state.first_grid_pass;
        if (pass) run_pass(state);
        if (first_pass) {
            trace_startup("full resolution");
            first_pass = false;
        }
        if (state.quit) break;
        pass = (picks_selection && !state.first_grid_pass) || movie_wait_event(-1);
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
