// The epipolar line grid: 36 lines of image 1 with their partner lines in image 2, one of
// them selected (yellow), the others blue. A finite epipole of image 1 gives a fan of lines
// through it: 5 degrees apart when the epipole lies in the image, spread evenly over the
// angle the image fills as seen from the epipole when it lies outside (so that every line
// crosses the image, however far the epipole); otherwise a family of parallel lines along
// the epipole's direction, spaced by 1/36 of the image diagonal, line 18 through the centre.
#include <array>
#include <cmath>

#include "app/viewer.h"
#include "geometry/epipolar.h"

namespace zembrok {

namespace {

constexpr int GRID_LINES = 36;
constexpr int LAST_LINE = GRID_LINES - 1;
constexpr double FAN_STEP = 0.08726646388888888;         // 3.1415927 / 36
constexpr double FAN_LIMIT = 3.054326236111111;          // 35 * 3.1415927 / 36
constexpr double PARALLEL_STEP = -0.027777777777777776;  // -1/36 of the diagonal
constexpr double AUXILIARY_DISTANCE = 100.0;

// Keeps track of the line passing nearest the centre of image 1, during the first grid pass.
struct NearestLine {
    double centre_x;
    double centre_y;
    double best = 0.0;
};

void select_if_nearest(ViewerState& state, NearestLine& nearest, int k, double a, double b,
                       double c) {
    if (!state.first_grid_pass) return;
    const double d = std::fabs(distancepoint2line(nearest.centre_x, nearest.centre_y, a, b, c));
    if (k == 0 || d < nearest.best) {
        nearest.best = d;
        state.selected_line = k;
    }
}

// Lines of the frame F relates: straight, or curved through a lens on a picture as shot.
void draw_across(ViewerState& state, ImageView& view, double a, double b, double c, int colour) {
    draw_epipolar(state, view, HomogeneousLine{a, b, c}, colour);
}

// The partner lines of image 2, drawn after all lines of image 1 in the same order: the
// pixels are the same, and each buffer is written in one go instead of alternately.
struct PartnerLines {
    std::array<HomogeneousLine, GRID_LINES> line;
    std::array<int, GRID_LINES> colour;
    int count = 0;

    // The partner of a grid line: the epipolar line of one of its points (not the epipole).
    void add_partner_of(double px, double py, const FundamentalMatrix& F, int line_colour) {
        if (count == GRID_LINES) return;
        HomogeneousLine& l = line[count];
        EPIPOLAR_LINE(px, py, F, l.a, l.b, l.c);
        colour[count] = line_colour;
        ++count;
    }
    void draw(ViewerState& state, ImageView& view) const {
        for (int k = 0; k < count; ++k)
            draw_across(state, view, line[k].a, line[k].b, line[k].c, colour[k]);
    }
};

void draw_fan(ViewerState& state, NearestLine& nearest) {
    if (state.selected_line < 0) state.selected_line = LAST_LINE;
    if (state.selected_line > LAST_LINE) state.selected_line = 0;
    const double ex = state.view1.epipole_x;
    const double ey = state.view1.epipole_y;
    const LineGrid& grid = state.grid;
    double t = grid.angle_start;
    int k = 0;
    PartnerLines partners;
    while (t < grid.angle_limit && k < GRID_LINES) {
        const int colour = k == state.selected_line ? COLOUR_YELLOW : COLOUR_BLUE;
        const double px = ex + AUXILIARY_DISTANCE * std::cos(t);
        const double py = ey + AUXILIARY_DISTANCE * std::sin(t);
        double a = 0.0;
        double b = 0.0;
        double c = 0.0;
        points2line(ex, ey, 1.0, px, py, 1.0, a, b, c);
        draw_across(state, state.view1, a, b, c, colour);
        partners.add_partner_of(px, py, state.F, colour);
        select_if_nearest(state, nearest, k, a, b, c);
        t += grid.step;
        ++k;
    }
    partners.draw(state, state.view2);
}

void draw_parallel(ViewerState& state, NearestLine& nearest) {
    const double a = state.grid.base.a;
    const double b = state.grid.base.b;
    double c = state.grid.base.c;
    PartnerLines partners;
    for (int k = 0; k < GRID_LINES; ++k) {
        const int colour = k == state.selected_line ? COLOUR_YELLOW : COLOUR_BLUE;
        draw_across(state, state.view1, a, b, c, colour);
        // Any point of the line other than the epipole maps to its partner.
        bool has_point = true;
        double px = 0.0;
        double py = 0.0;
        if (std::fabs(b) > std::fabs(a) && b != 0.0) {
            py = -c / b;
        } else if (a != 0.0) {
            px = -c / a;
        } else {
            has_point = false;
        }
        if (has_point) partners.add_partner_of(px, py, state.F, colour);
        select_if_nearest(state, nearest, k, a, b, c);
        c += state.grid.step;
    }
    partners.draw(state, state.view2);
}

// Spreads the fan of a finite epipole outside the image over the angle the image fills as
// seen from it. False (grid untouched) when the epipole lies in the image.
bool spread_fan_over_image(double ex, double ey, double W, double H, LineGrid& grid) {
    if (!(W >= 1.0 && H >= 1.0) || !std::isfinite(ex) || !std::isfinite(ey)) return false;
    const double right = W - 1.0;
    const double bottom = H - 1.0;
    if (ex >= 0.0 && ex <= right && ey >= 0.0 && ey <= bottom) return false;
    // Seen from outside, the image fills less than half a turn: measure its corners from the
    // direction of its centre, where no angle wraps.
    const double towards_centre = std::atan2(bottom * 0.5 - ey, right * 0.5 - ex);
    const double corners[4][2] = {{0.0, 0.0}, {right, 0.0}, {0.0, bottom}, {right, bottom}};
    double low = 0.0;
    double high = 0.0;
    for (const auto& corner : corners) {
        const double d =
            std::remainder(std::atan2(corner[1] - ey, corner[0] - ex) - towards_centre, 2 * M_PI);
        low = std::fmin(low, d);
        high = std::fmax(high, d);
    }
    const double step = (high - low) / GRID_LINES;
    if (!(step > 0.0) || !std::isfinite(step)) return false;
    // Line k at the middle of the k-th of 36 equal parts: none grazes a corner.
    grid.angle_start = towards_centre + low + 0.5 * step;
    grid.step = step;
    grid.angle_limit = grid.angle_start + (GRID_LINES - 0.5) * step;
    return true;
}

void setup_fan(ViewerState& state) {
    LineGrid& grid = state.grid;
    const ImageView& view = state.view1;
    if (spread_fan_over_image(view.epipole_x, view.epipole_y, view.image.width, view.image.height,
                              grid))
        return;
    grid.angle_start = 0.0;
    grid.step = FAN_STEP;
    grid.angle_limit = FAN_LIMIT;
}

}  // namespace

void setup_line_grid(ViewerState& state) {
    LineGrid& grid = state.grid;
    const ImageView& view = state.view1;
    if (view.epipole_code == EPIPOLE_FINITE) {
        setup_fan(state);
        return;
    }
    const double W = view.image.width;
    const double H = view.image.height;
    HomogeneousLine& base = grid.base;
    points2line(W * 0.5, H * 0.5, 1.0, view.epipole_x, view.epipole_y, 0.0, base.a, base.b, base.c);
    normalizeline(base.a, base.b, base.c);
    grid.step = std::sqrt(W * W + H * H) * PARALLEL_STEP;
    base.c = base.c - 18.0 * grid.step;
}

void draw_line_grid(ViewerState& state) {
    NearestLine nearest{state.view1.display_width * 0.5, state.view1.image.height * 0.5};
    if (state.view1.epipole_code == EPIPOLE_FINITE) {
        draw_fan(state, nearest);
    } else {
        draw_parallel(state, nearest);
    }
    state.first_grid_pass = false;
}

}  // namespace zembrok
