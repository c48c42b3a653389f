// Window pictures: whether an image's window shows its display buffer as it is or a scaled
// view of it, the start-up plan that fits both windows on the screen, the relayout after a
// window was resized, and the mapping of window positions to full-resolution image pixels.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "app/viewer.h"
#include "raster/printable.h"
#include "raster/view_scale.h"
#include "window/movie.h"

namespace zembrok {

namespace {

int32_t full_height(const ImageView& view) {
    return view.image.height + PANEL_ROWS;
}

void unscaled(ImageView& view) {
    WindowPicture& w = view.window;
    w.scaled = false;
    std::vector<uint8_t>().swap(w.pixels);
    std::vector<uint8_t>().swap(w.base);
    w.width = view.display_width;
    w.height = full_height(view);
    w.view_width = view.display_width;
    w.view_height = view.image.height;
}

}  // namespace

void layout_window(ImageView& view, int32_t client_width, int32_t client_height) {
    const int32_t W = view.display_width;
    const int32_t H = view.image.height;
    view.window.zoomed = false;
    view.window.zoom_from = nullptr;
    view.window.shown_known = false;
    if ((client_width == W && client_height == H + PANEL_ROWS) || W <= 0 || H <= 0) {
        unscaled(view);
        return;
    }
    WindowPicture& w = view.window;
    // Rows of 4-byte multiples for the presentation; the last few columns of an odd width
    // stay black rather than cut the panel.
    w.width = std::max(MIN_WINDOW_WIDTH, client_width / 4 * 4);
    const int32_t rows_for_image = std::max(1, client_height - PANEL_ROWS);
    // One scale for both axes: the image keeps its shape.
    const double scale =
        std::min(static_cast<double>(w.width) / W, static_cast<double>(rows_for_image) / H);
    w.view_width = std::clamp(static_cast<int32_t>(std::lround(W * scale)), 1, w.width);
    w.view_height = std::clamp(static_cast<int32_t>(std::lround(H * scale)), 1, rows_for_image);
    w.height = std::max(client_height, w.view_height + PANEL_ROWS);
    w.scaled = true;
    make_scale_map(W, w.view_width, w.map_x);
    make_scale_map(H, w.view_height, w.map_y);
    w.pixels.assign(static_cast<size_t>(w.width) * static_cast<size_t>(w.height), PANEL_BACKGROUND);
    w.pixels.shrink_to_fit();  // a window made smaller gives its memory back
    // Only the rows the magnifier reads stay at full resolution.
    size_display(view);
    // The reduction of the pristine image area, once per layout.
    w.base.assign(static_cast<size_t>(w.width) * static_cast<size_t>(w.view_height),
                  PANEL_BACKGROUND);
    w.base.shrink_to_fit();
    reduce_window_base(view);
}

void reduce_window_base(ImageView& view) {
    WindowPicture& w = view.window;
    const int32_t H = view.image.height;
    if (!w.scaled || w.base.size() < size_t(w.width) * size_t(w.view_height)) return;
    const GreyImage& image = view.image;
    if (image.width <= 0 || image.pixels.size() < size_t(image.width) * size_t(H)) return;
    // Rows padded to the display width with the darkest image grey, as the display has them.
    reduce_average_padded(image.pixels.data(), image.width, image.width,
                          static_cast<uint8_t>(first_image_grey()), w.map_x, w.map_y, w.base.data(),
                          w.width);
}

void fit_window(ImageView& view, int32_t client_width, int32_t client_height) {
    // No picture larger than the screen (or than the display buffer, when the screen is
    // smaller or unknown) is of use: a larger window shows it centred.
    int32_t ux = 0, uy = 0, limit_width = 0, limit_height = 0;
    if (!movie_usable_area(ux, uy, limit_width, limit_height)) limit_width = limit_height = 0;
    limit_width = std::max(limit_width, view.display_width);
    limit_height = std::max(limit_height, full_height(view));
    const int32_t width = std::min(client_width, limit_width);
    const int32_t height = std::min(client_height, limit_height);
    WindowPicture& w = view.window;
    if (width != w.width || height != w.height) {
        layout_window(view, width, height);
        movie_set_buffer_size(view.slot, w.width, w.height);
    }
    w.origin_x = client_width > limit_width ? (client_width - w.width) / 2 : 0;
    w.origin_y = client_height > limit_height ? (client_height - w.height) / 2 : 0;
    movie_set_buffer_origin(view.slot, w.origin_x, w.origin_y);
}

bool plan_windows(ViewerState& state, int32_t usable_x, int32_t usable_y, int32_t usable_width,
                  int32_t usable_height, WindowPlacement& placement, bool report) {
    ImageView& v1 = state.view1;
    ImageView& v2 = state.view2;
    unscaled(v1);
    unscaled(v2);
    // Pairs that fit keep their windows exactly: at (0, 0) and right beside it.
    placement = WindowPlacement{0, 0, v1.display_width, 0};
    const int64_t need_width = int64_t{v1.display_width} + v2.display_width;
    const int32_t tallest = std::max(v1.image.height, v2.image.height);
    if (usable_width <= 0 || usable_height <= 0) return false;
    if (need_width <= usable_width && int64_t{tallest} + PANEL_ROWS <= usable_height) return false;
    double scale =
        std::min({1.0, static_cast<double>(usable_width) / static_cast<double>(need_width),
                  static_cast<double>(usable_height - PANEL_ROWS) / std::max(1, tallest)});
    // One scale for both, so that their pixels compare; a window held at the narrowest width
    // leaves less room to the other, which then shrinks further.
    const auto width_at = [](const ImageView& view, double s) {
        return std::max(MIN_WINDOW_WIDTH,
                        static_cast<int32_t>(std::floor(view.display_width * s)) / 4 * 4);
    };
    for (int round = 0; round < 4; ++round) {
        const int32_t w1 = width_at(v1, scale), w2 = width_at(v2, scale);
        if (int64_t{w1} + w2 <= usable_width) break;
        const int64_t held = (w1 == MIN_WINDOW_WIDTH ? w1 : 0) + (w2 == MIN_WINDOW_WIDTH ? w2 : 0);
        const int64_t free = int64_t{w1} + w2 - held;
        if (free <= 0 || held >= usable_width) break;
        scale *= static_cast<double>(usable_width - held) / static_cast<double>(free);
    }
    for (ImageView* view : {&v1, &v2}) {
        const int32_t rows =
            std::max(1, static_cast<int32_t>(std::lround(view->image.height * scale)));
        layout_window(*view, width_at(*view, scale), rows + PANEL_ROWS);
    }
    placement = WindowPlacement{usable_x, usable_y, usable_x + v1.window.width, usable_y};
    if (report) report_scaled_views(state);
    return true;
}

void report_scaled_views(const ViewerState& state) {
    for (const ImageView* view : {&state.view1, &state.view2}) {
        const WindowPicture& w = view->window;
        if (!w.scaled) continue;
        std::printf(
            "view: image %d <%s> is shown at %.0f%% (%d x %d of %d x %d pixels) to fit the "
            "screen; clicks, keys, the panel and the magnifier use full-resolution pixels\n",
            image_of(state, *view), printable(view->name).c_str(),
            100.0 * w.view_width / view->display_width, w.view_width, w.view_height,
            view->image.width, view->image.height);
    }
}

double window_scale(const ImageView& view) {
    const WindowPicture& w = view.window;
    if (!w.scaled || view.display_width <= 0) return 1.0;
    return static_cast<double>(w.view_width) / view.display_width;
}

void refit_window(ImageView& view, double scale, int32_t room_width, int32_t room_height) {
    const int32_t W = view.display_width;
    const int32_t H = view.image.height;
    double s = std::min(1.0, scale);
    if (room_width > 0 && W > 0) s = std::min(s, static_cast<double>(room_width) / W);
    if (room_height > PANEL_ROWS && H > 0)
        s = std::min(s, static_cast<double>(room_height - PANEL_ROWS) / H);
    if (s >= 1.0 || W <= 0 || H <= 0) {
        layout_window(view, W, H + PANEL_ROWS);
        return;
    }
    const int32_t width =
        std::max(MIN_WINDOW_WIDTH, static_cast<int32_t>(std::floor(W * s)) / 4 * 4);
    const int32_t rows = std::max(1, static_cast<int32_t>(std::lround(H * s)));
    layout_window(view, width, rows + PANEL_ROWS);
}

uint8_t* window_pixels(ImageView& view) {
    const WindowPicture& w = view.window;
    return w.scaled || w.zoomed ? view.window.pixels.data() : view.display.data();
}

int32_t window_to_image_x(const ImageView& view, int32_t x) {
    const WindowPicture& w = view.window;
    x -= w.origin_x;
    if (!w.scaled) return x;
    if (x >= 0 && x < w.view_width) return view_to_source(w.map_x, x);
    return static_cast<int32_t>(int64_t{x} * view.display_width / w.view_width);
}

int32_t window_to_image_y(const ImageView& view, int32_t y) {
    const WindowPicture& w = view.window;
    y -= w.origin_y;
    if (!w.scaled) return y;
    if (y >= 0 && y < w.view_height) return view_to_source(w.map_y, y);
    if (y < 0) return static_cast<int32_t>(int64_t{y} * view.image.height / w.view_height);
    // The panel is at 1:1 below the image area.
    return view.image.height + (y - w.view_height);
}

double start_scale(const ImageView& view) {
    const WindowPicture& w = view.window;
    if (!w.scaled || view.display_width <= 0) return 1.0;
    return static_cast<double>(w.view_width) / view.display_width;
}

namespace {

constexpr double SCALE_TOLERANCE = 1e-9;

// The next power of two above (direction > 0) or below the scale s, within the start scale
// s0 and MAX_VIEW_SCALE; s0 itself below the lowest power above it.
double next_scale(double s, double s0, int direction) {
    if (direction > 0) {
        double p = 1.0 / 1024;
        while (p <= s * (1 + SCALE_TOLERANCE) || p <= s0 * (1 + SCALE_TOLERANCE)) p *= 2;
        return std::min(p, MAX_VIEW_SCALE);
    }
    double p = MAX_VIEW_SCALE;
    while (p >= s * (1 - SCALE_TOLERANCE) && p > 1.0 / 1024) p /= 2;
    return p <= s0 * (1 + SCALE_TOLERANCE) ? s0 : p;
}

// The zoomed image area: the window's width, the image area's rows.
int32_t area_width(const ImageView& view) {
    return view.window.width;
}
int32_t area_height(const ImageView& view) {
    return view.window.view_height;
}

// Keeps the image over the whole area where it is larger than the area, else at its top-left.
void clamp_view(ImageView& view) {
    WindowPicture& w = view.window;
    const double s = w.zoom_scale;
    const double max_left = std::max(0.0, view.image.width - area_width(view) / s);
    const double max_top = std::max(0.0, view.image.height - area_height(view) / s);
    w.zoom_left = std::clamp(w.zoom_left, 0.0, max_left);
    w.zoom_top = std::clamp(w.zoom_top, 0.0, max_top);
}

// Image edge coordinates under a window position: where the zoomed picture shows it
// (zoom_origin), or by the zoom's own origin (exact), which the pointer keeps while zooming.
void window_to_edges(const ImageView& view, int32_t wx, int32_t wy, double& ex, double& ey,
                     bool exact = false) {
    const WindowPicture& w = view.window;
    if (w.zoomed) {
        double left = w.zoom_left, top = w.zoom_top;
        if (!exact) zoom_origin(view, left, top);
        ex = left + (wx + 0.5) / w.zoom_scale;
        ey = top + (wy + 0.5) / w.zoom_scale;
        return;
    }
    if (!w.scaled) {
        ex = wx + 0.5;
        ey = wy + 0.5;
        return;
    }
    ex = (wx + 0.5) * view.display_width / std::max(1, w.view_width);
    ey = (wy + 0.5) * view.image.height / std::max(1, w.view_height);
}

}  // namespace

bool window_to_image(const ImageView& view, int32_t wx, int32_t wy, double& x, double& y) {
    const WindowPicture& w = view.window;
    const int32_t W = view.image.width;
    const int32_t H = view.image.height;
    if (wx < 0 || wy < 0 || W <= 0 || H <= 0) return false;
    if (!w.zoomed) {
        if (wy >= w.view_height || wx >= w.view_width) return false;
        const int32_t ix = window_to_image_x(view, wx);
        const int32_t iy = window_to_image_y(view, wy);
        // Padding columns right of a narrow image are not part of it.
        if (ix >= W || iy >= H) return false;
        x = ix;
        y = iy;
        return true;
    }
    if (wx >= area_width(view) || wy >= area_height(view)) return false;
    double ex, ey;
    window_to_edges(view, wx, wy, ex, ey);
    if (!(ex >= 0 && ex < W && ey >= 0 && ey < H)) return false;
    if (w.zoom_scale > 1) {
        // The centre of the screen pixel; pixel centres at whole numbers.
        x = std::clamp(ex - 0.5, 0.0, W - 1.0);
        y = std::clamp(ey - 0.5, 0.0, H - 1.0);
    } else {
        x = std::floor(ex);
        y = std::floor(ey);
    }
    return true;
}

void zoom_origin(const ImageView& view, double& left, double& top) {
    const WindowPicture& w = view.window;
    const double s = w.zoom_scale;
    left = w.zoom_left;
    top = w.zoom_top;
    if (s < 1) return;
    left = std::floor(left * s + 0.5) / s;
    top = std::floor(top * s + 0.5) / s;
}

void image_to_window(const ImageView& view, double x, double y, double& wx, double& wy) {
    const WindowPicture& w = view.window;
    if (w.zoomed) {
        double left, top;
        zoom_origin(view, left, top);
        wx = (x + 0.5 - left) * w.zoom_scale - 0.5;
        wy = (y + 0.5 - top) * w.zoom_scale - 0.5;
    } else if (!w.scaled) {
        wx = x;
        wy = y;
    } else {
        wx = (x + 0.5) * w.view_width / std::max(1, view.display_width) - 0.5;
        wy = (y + 0.5) * w.view_height / std::max(1, view.image.height) - 0.5;
    }
}

void reset_window_zoom(ImageView& view) {
    view.window.zoomed = false;
}

void zoom_window(ImageView& view, int steps, int32_t wx, int32_t wy) {
    WindowPicture& w = view.window;
    if (steps == 0 || w.width <= 0 || w.view_height <= 0) return;
    if (wx < 0 || wy < 0 || wx >= area_width(view) || wy >= area_height(view)) return;
    double ex, ey;
    window_to_edges(view, wx, wy, ex, ey, true);
    const double s0 = start_scale(view);
    double s = w.zoomed ? w.zoom_scale : s0;
    for (int i = 0; i < std::abs(steps); ++i) s = next_scale(s, s0, steps);
    if (s <= s0 * (1 + SCALE_TOLERANCE)) {
        reset_window_zoom(view);
        return;
    }
    const size_t size = static_cast<size_t>(w.width) * static_cast<size_t>(w.height);
    if (w.pixels.size() != size) w.pixels.assign(size, PANEL_BACKGROUND);
    w.zoomed = true;
    w.zoom_scale = s;
    // The image position under the pointer stays under it.
    w.zoom_left = ex - (wx + 0.5) / s;
    w.zoom_top = ey - (wy + 0.5) / s;
    clamp_view(view);
}

void pan_window(ImageView& view, int32_t dx, int32_t dy) {
    WindowPicture& w = view.window;
    if (!w.zoomed) return;
    w.zoom_left -= dx / w.zoom_scale;
    w.zoom_top -= dy / w.zoom_scale;
    clamp_view(view);
}

void centre_window_on(ImageView& view, double x, double y) {
    WindowPicture& w = view.window;
    if (!w.zoomed) return;
    w.zoom_left = x + 0.5 - area_width(view) / (2 * w.zoom_scale);
    w.zoom_top = y + 0.5 - area_height(view) / (2 * w.zoom_scale);
    clamp_view(view);
}

namespace {

// How the image columns of a zoomed view's columns [first, end) follow one another: at a scale
// of 2^k they step by 2^-k image pixels, or repeat each image pixel 2^k times; anything else
// (a scale the wheel does not give, or a rounding that broke the pattern) takes each column
// from its table.
struct ColumnPattern {
    int32_t first = 0, end = 0;  // the columns that show image pixels
    int32_t step = 0;            // > 0: column first + i shows image column table[first] + i step
    int32_t repeat = 0;          // > 0: each image column shown `repeat` times,
    int32_t head = 0;            //      the first only `head` times
};

bool power_of_two(int64_t v) {
    return v > 0 && (v & (v - 1)) == 0;
}

ColumnPattern column_pattern(const std::vector<int32_t>& columns, double scale) {
    ColumnPattern p;
    const int32_t n = static_cast<int32_t>(columns.size());
    while (p.first < n && columns[size_t(p.first)] < 0) ++p.first;
    p.end = p.first;
    while (p.end < n && columns[size_t(p.end)] >= 0) ++p.end;
    for (int32_t i = p.end; i < n; ++i)
        if (columns[size_t(i)] >= 0) return ColumnPattern{};
    if (p.end == p.first) return p;
    const int32_t c0 = columns[size_t(p.first)];
    const auto follows = [&](auto column_at) {
        for (int32_t i = p.first; i < p.end; ++i)
            if (columns[size_t(i)] != column_at(i - p.first)) return false;
        return true;
    };
    if (scale <= 1) {
        const int64_t step = std::llround(1 / scale);
        if (power_of_two(step) && step <= (int64_t{1} << 20) &&
            follows([&](int32_t i) { return static_cast<int32_t>(c0 + step * i); }))
            p.step = static_cast<int32_t>(step);
        return p;
    }
    const int64_t repeat = std::llround(scale);
    if (!power_of_two(repeat) || repeat > 1024) return p;
    int32_t head = 0;
    while (p.first + head < p.end && head < repeat && columns[size_t(p.first + head)] == c0) ++head;
    const int32_t r = static_cast<int32_t>(repeat);
    if (follows([&](int32_t i) { return c0 + (i + r - head) / r; })) {
        p.repeat = r;
        p.head = head;
    }
    return p;
}

}  // namespace

namespace {

// Per window column (or row) from 0 to count - 1: the image column (row) of the `size` the
// zoomed view shows there, or -1.
void zoom_table(double offset, double scale, int32_t size, int32_t count,
                std::vector<int32_t>& table) {
    table.resize(size_t(count));  // allocates only the first time, or after the window grew
    int exponent = 0;
    if (std::frexp(scale, &exponent) == 0.5) {
        // A power of two: its reciprocal is exact, and so is each product (the quotients).
        const double step = 1 / scale;
        for (int32_t i = 0; i < count; ++i) {
            const double e = offset + (i + 0.5) * step;
            table[size_t(i)] = e >= 0 && e < size ? static_cast<int32_t>(e) : -1;
        }
        return;
    }
    for (int32_t i = 0; i < count; ++i) {
        const double e = offset + (i + 0.5) / scale;
        table[size_t(i)] = e >= 0 && e < size ? static_cast<int32_t>(e) : -1;
    }
}

// The shift d by which table follows was (table[i] == was[i - d] wherever both are defined),
// when it is the estimate; false otherwise, or when nothing would be kept.
bool table_shift(const std::vector<int32_t>& was, const std::vector<int32_t>& table,
                 double estimate, int32_t& d) {
    const int32_t n = static_cast<int32_t>(table.size());
    if (was.size() != table.size() || !(std::fabs(estimate) < n)) return false;
    d = static_cast<int32_t>(std::lround(estimate));
    if (std::abs(d) >= n) return false;
    for (int32_t i = std::max(0, d); i < std::min(n, n + d); ++i)
        if (table[size_t(i)] != was[size_t(i - d)]) return false;
    return true;
}

// Row j of the zoomed image area from image row `row` (or -1), the columns [lo, hi) only.
void compose_zoomed_row(const GreyImage& image, const std::vector<int32_t>& columns,
                        const ColumnPattern& pattern, int32_t row, uint8_t* out, int32_t lo,
                        int32_t hi) {
    if (row < 0) {
        std::memset(out + lo, PANEL_BACKGROUND, size_t(hi - lo));
        return;
    }
    const size_t W = size_t(image.width);
    const uint8_t* in = image.pixels.data() + size_t(row) * W;
    const int32_t n = static_cast<int32_t>(columns.size());
    if ((pattern.step > 0 || pattern.repeat > 0) && lo == 0 && hi == n) {
        std::memset(out, PANEL_BACKGROUND, size_t(pattern.first));
        std::memset(out + pattern.end, PANEL_BACKGROUND, size_t(n - pattern.end));
        const size_t at = size_t(row) * W + size_t(columns[size_t(pattern.first)]);
        const int32_t count = pattern.end - pattern.first;
        if (pattern.step > 0) {
            sample_row(image.pixels.data() + at, image.pixels.size() - at, pattern.step,
                       out + pattern.first, count);
        } else {
            repeat_row(image.pixels.data() + at, pattern.repeat, pattern.head, out + pattern.first,
                       count);
        }
        return;
    }
    for (int32_t i = lo; i < hi; ++i) {
        const int32_t c = columns[size_t(i)];
        out[i] = c >= 0 ? in[c] : PANEL_BACKGROUND;
    }
}

}  // namespace

void compose_zoomed_window(ImageView& view) {
    WindowPicture& w = view.window;
    if (!w.zoomed) return;
    const int32_t W = view.image.width;
    const int32_t H = view.image.height;
    const int32_t aw = area_width(view);
    const int32_t ah = area_height(view);
    if (W <= 0 || H <= 0 || view.image.pixels.size() < size_t(W) * size_t(H) ||
        w.pixels.size() < size_t(aw) * size_t(ah) || aw > w.width)
        return;
    const double s = w.zoom_scale;
    double left, top;
    zoom_origin(view, left, top);
    zoom_table(left, s, W, aw, w.next_columns);
    zoom_table(top, s, H, ah, w.next_rows);
    // The last composition moved by whole screen pixels, where the tables say it is exact.
    int32_t dx = 0, dy = 0;
    const size_t area = size_t(aw) * size_t(ah);
    const bool moved =
        w.zoom_from == view.image.pixels.data() && w.zoom_base.size() == area &&
        w.zoom_base_scale == s &&
        table_shift(w.zoom_columns, w.next_columns, (w.zoom_base_left - left) * s, dx) &&
        table_shift(w.zoom_rows, w.next_rows, (w.zoom_base_top - top) * s, dy);
    w.zoom_columns.swap(w.next_columns);
    w.zoom_rows.swap(w.next_rows);
    w.zoom_base.resize(area);  // allocates only the first time, or after the window grew
    uint8_t* base = w.zoom_base.data();
    const size_t stride = size_t(aw);
    if (moved && (dx != 0 || dy != 0)) {
        const size_t kept = size_t(aw - std::abs(dx));
        const int32_t from = std::max(0, -dx), to = std::max(0, dx);
        if (dy > 0) {
            for (int32_t j = ah - 1; j >= dy; --j)
                std::memmove(base + size_t(j) * stride + to, base + size_t(j - dy) * stride + from,
                             kept);
        } else {
            for (int32_t j = 0; j < ah + dy; ++j)
                std::memmove(base + size_t(j) * stride + to, base + size_t(j - dy) * stride + from,
                             kept);
        }
    }
    // What came into view: whole rows, and of the other rows the columns.
    const int32_t new_top = moved ? std::max(0, dy) : ah;
    const int32_t new_bottom = moved ? ah + std::min(0, dy) : ah;
    const int32_t kept_lo = moved ? std::max(0, dx) : aw;
    const int32_t kept_hi = moved ? aw + std::min(0, dx) : aw;
    const ColumnPattern pattern = column_pattern(w.zoom_columns, s);
    for (int32_t j = 0; j < ah; ++j) {
        uint8_t* out = base + size_t(j) * stride;
        const int32_t row = w.zoom_rows[size_t(j)];
        const bool whole = !moved || j < new_top || j >= new_bottom;
        if (whole && j > 0 && row == w.zoom_rows[size_t(j - 1)]) {
            // Enlarged: the row above shows the same image row.
            std::memcpy(out, out - stride, stride);
            continue;
        }
        if (whole) {
            compose_zoomed_row(view.image, w.zoom_columns, pattern, row, out, 0, aw);
            continue;
        }
        compose_zoomed_row(view.image, w.zoom_columns, pattern, row, out, 0, kept_lo);
        compose_zoomed_row(view.image, w.zoom_columns, pattern, row, out, kept_hi, aw);
    }
    w.zoom_from = view.image.pixels.data();
    w.zoom_base_scale = s;
    w.zoom_base_left = left;
    w.zoom_base_top = top;
    for (int32_t j = 0; j < ah; ++j)
        std::memcpy(w.pixels.data() + size_t(j) * size_t(w.width), base + size_t(j) * stride,
                    stride);
}

void compose_scaled_window(ImageView& view) {
    WindowPicture& w = view.window;
    if (!w.scaled || w.zoomed) return;
    const size_t area = size_t(w.width) * size_t(w.view_height);
    if (w.base.size() < area || w.pixels.size() < area) return;
    std::memcpy(w.pixels.data(), w.base.data(), area);
}

void compose_window(ImageView& view) {
    WindowPicture& w = view.window;
    if (!w.scaled || w.zoomed || w.view_width >= w.width) return;
    if (w.pixels.size() < size_t(w.width) * size_t(w.view_height)) return;
    // Overlays drawn at window positions may run past the image's last column.
    for (int32_t y = 0; y < w.view_height; ++y)
        std::memset(w.pixels.data() + size_t(y) * size_t(w.width) + w.view_width, PANEL_BACKGROUND,
                    size_t(w.width - w.view_width));
}

int32_t rows_moved_since_shown(ImageView& view) {
    WindowPicture& w = view.window;
    const bool same = w.shown_known && w.shown_zoomed == w.zoomed &&
                      (!w.zoomed || (w.shown_scale == w.zoom_scale && w.shown_left == w.zoom_left &&
                                     w.shown_top == w.zoom_top));
    w.shown_known = true;
    w.shown_zoomed = w.zoomed;
    w.shown_scale = w.zoom_scale;
    w.shown_left = w.zoom_left;
    w.shown_top = w.zoom_top;
    return same ? 0 : std::max(0, w.view_height);
}

}  // namespace zembrok
