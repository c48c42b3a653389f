// Window pictures: whether an image's window shows its display buffer as it is or a scaled
// view of it, the start-up plan that fits both windows on the screen, the relayout after a
// window was resized, and the mapping of window positions to full-resolution image pixels.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "app/viewer.h"
#include "io/printable.h"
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
    // The reduction of the pristine image area, once per layout.
    copy_image(view);
    w.base.assign(static_cast<size_t>(w.width) * static_cast<size_t>(w.view_height),
                  PANEL_BACKGROUND);
    w.base.shrink_to_fit();
    reduce_average(view.display.data(), W, w.map_x, w.map_y, w.base.data(), w.width);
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
                  int32_t usable_height, WindowPlacement& placement) {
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
    for (const ImageView* view : {&v1, &v2}) {
        const WindowPicture& w = view->window;
        if (!w.scaled) continue;
        std::printf(
            "view: image %d <%s> is shown at %.0f%% (%d x %d of %d x %d pixels) to fit the "
            "screen; clicks, keys, the panel and the magnifier use full-resolution pixels\n",
            image_of(state, *view), printable(view->name).c_str(),
            100.0 * w.view_width / view->display_width, w.view_width, w.view_height,
            view->image.width, view->image.height);
    }
    return true;
}

uint8_t* window_pixels(ImageView& view) {
    return view.window.scaled ? view.window.pixels.data() : view.display.data();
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

void compose_window(ImageView& view) {
    WindowPicture& w = view.window;
    if (!w.scaled) return;
    compose_view(w.base.data(), view.display.data(), view.display_width, w.map_x, w.map_y,
                 w.pixels.data(), w.width);
}

}  // namespace zembrok
