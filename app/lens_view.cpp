// The cameras' lenses in the viewer. F relates the undistorted (pinhole) frames of the two
// cameras, so every number is measured there: a position in a picture as shot is undistorted
// first. On the pictures as shot an epipolar line is drawn as its curve through the lens; in
// the undistorted view (U) both pictures are remapped to their camera's own K and the lines
// are straight again. Without a lens none of this runs and the pinhole paths are unchanged.
#include <cmath>
#include <cstdio>
#include <future>
#include <string>
#include <utility>

#include "app/viewer.h"
#include "geometry/lens.h"
#include "geometry/residuals.h"
#include "raster/raster.h"
#include "raster/remap.h"
#include "window/movie.h"

namespace zembrok {

namespace {

const LensField& field_of(const ViewerState& state, int image) {
    return image == 1 ? state.lenses.field1 : state.lenses.field2;
}

// A picture undistorted to its camera's K: the same size, pixels past the lens's field or
// the picture in the darkest grey.
std::vector<uint8_t> undistorted_picture(const Lens& lens, const GreyImage& image) {
    if (lens_is_identity(lens)) return image.pixels;
    RemapTable table;
    make_undistort_table(lens, image.width, image.height, table);
    std::vector<uint8_t> picture(image.pixels.size());
    remap_bilinear(image.pixels.data(), table, picture.data(), FIRST_IMAGE_GREY);
    return picture;
}

// Runs on its own thread: it reads the pristine pictures, which nothing writes until the
// first switch of view has taken its result.
UndistortedPictures make_pictures(Lens lens1, const GreyImage* image1, Lens lens2,
                                  const GreyImage* image2) {
    UndistortedPictures made;
    made.picture1 = undistorted_picture(lens1, *image1);
    made.picture2 = undistorted_picture(lens2, *image2);
    return made;
}

// A position through the lens: undistorted (undistorting) or distorted back; exact for a
// camera without distortion (the other one may have it).
bool through_lens(const Lens& lens, bool undistorting, double x, double y, double& ox, double& oy) {
    if (lens_is_identity(lens)) {
        ox = x;
        oy = y;
        return std::isfinite(x) && std::isfinite(y);
    }
    return undistorting ? undistort(lens, x, y, ox, oy) : distort(lens, x, y, ox, oy);
}

bool to_undistorted(const Lens& lens, double x, double y, double& u, double& v) {
    return through_lens(lens, true, x, y, u, v);
}

// What carry_point did with a view's point.
constexpr int NOT_CARRIED = 0;  // it has no counterpart; it stays where it was
constexpr int CARRIED = 1;
constexpr int HELD = 2;  // its counterpart lies beyond the other picture's border: held at it

// The view's point through the lens; (to_x, to_y) is where it went, before it was held.
int carry_point(ViewerState& state, ImageView& view, bool undistorting, double& to_x,
                double& to_y) {
    const int image = image_of(state, view);
    LensView::Carried& carried = image == 1 ? state.lenses.carried1 : state.lenses.carried2;
    const double from_x = point_x_of(view), from_y = point_y_of(view);
    int result = CARRIED;
    if (carried.valid && carried.x == from_x && carried.y == from_y) {
        set_point(view, carried.from_x, carried.from_y);
    } else {
        const Lens& lens = field_of(state, image).lens;
        if (!through_lens(lens, undistorting, from_x, from_y, to_x, to_y)) {
            carried.valid = false;
            return NOT_CARRIED;
        }
        set_point(view, to_x, to_y);
        if (point_x_of(view) != to_x || point_y_of(view) != to_y) result = HELD;
    }
    carried = LensView::Carried{true, point_x_of(view), point_y_of(view), from_x, from_y};
    return result;
}

// A scaled window's reduced picture follows the picture it shows.
void refresh_window_base(ImageView& view) {
    reduce_window_base(view);
}

void take_pictures(ViewerState& state) {
    LensView& l = state.lenses;
    if (!l.making.valid()) return;
    UndistortedPictures made = l.making.get();
    state.view1.other_pixels = std::move(made.picture1);
    state.view2.other_pixels = std::move(made.picture2);
}

// Both views switch pictures, cursors carried over; no message, no titles.
void switch_pictures(ViewerState& state) {
    LensView& l = state.lenses;
    take_pictures(state);
    const bool undistorting = !l.undistorted;
    const char* other = undistorting ? "the undistorted picture" : "the picture as shot";
    for (ImageView* view : {&state.view1, &state.view2}) {
        if (view->other_pixels.size() != view->image.pixels.size()) continue;
        const int image = image_of(state, *view);
        const bool holds_point = state.point_chosen && (image == state.current || state.partner);
        const std::string from = format_position(point_x_of(*view), point_y_of(*view));
        double to_x = 0.0, to_y = 0.0;
        const int carried = carry_point(state, *view, undistorting, to_x, to_y);
        if (carried == NOT_CARRIED && holds_point) {
            std::printf(
                "view: image %d's point (%s) has no counterpart in %s; it stays where it "
                "is\n",
                image, from.c_str(), other);
        } else if (carried == HELD && holds_point) {
            std::printf(
                "view: image %d's point (%s) falls at (%s), outside %s; it is held at its "
                "border, at (%s)\n",
                image, from.c_str(), format_position(to_x, to_y).c_str(), other,
                format_position(point_x_of(*view), point_y_of(*view)).c_str());
        }
        std::swap(view->image.pixels, view->other_pixels);
    }
    l.undistorted = undistorting;
}

}  // namespace

void setup_lenses(ViewerState& state, const Lens& lens1, const Lens& lens2, bool undistorted,
                  bool pictures) {
    LensView& l = state.lenses;
    l.in_use = !lens_is_identity(lens1) || !lens_is_identity(lens2);
    if (!l.in_use) {
        if (undistorted) {
            std::printf("view: --undistort does nothing here: there is no lens to undo\n");
        }
        return;
    }
    const GreyImage& i1 = state.view1.image;
    const GreyImage& i2 = state.view2.image;
    l.field1 = lens_field(lens1, i1.width, i1.height);
    l.field2 = lens_field(lens2, i2.width, i2.height);
    if (!pictures) return;
    l.making = std::async(std::launch::async, make_pictures, lens1, &i1, lens2, &i2);
    if (undistorted) switch_pictures(state);
}

bool curves_in_use(const ViewerState& state) {
    return state.lenses.in_use && !state.lenses.undistorted;
}

bool measured_position(const ViewerState& state, int image, double x, double y, double& u,
                       double& v) {
    if (!curves_in_use(state)) {
        u = x;
        v = y;
        return true;
    }
    return to_undistorted(field_of(state, image).lens, x, y, u, v);
}

PairDistances measured_pair(const ViewerState& state) {
    double u1, v1, u2, v2;
    if (!measured_position(state, 1, point_x_of(state.view1), point_y_of(state.view1), u1, v1) ||
        !measured_position(state, 2, point_x_of(state.view2), point_y_of(state.view2), u2, v2)) {
        return PairDistances{NAN, NAN, NAN};
    }
    return pair_distances(state.F, u1, v1, u2, v2);
}

bool measure_match(const ViewerState& state, const Match& m, Match& out) {
    if (!state.lenses.in_use) {
        out = m;
        return true;
    }
    return to_undistorted(state.lenses.field1.lens, m.x1, m.y1, out.x1, out.y1) &&
           to_undistorted(state.lenses.field2.lens, m.x2, m.y2, out.x2, out.y2);
}

const std::vector<Match>& measured_matches(const ViewerState& state) {
    return state.lenses.in_use ? state.lenses.measured : state.matches;
}

void draw_epipolar(ViewerState& state, ImageView& view, const HomogeneousLine& line, int colour) {
    const LensField& field = field_of(state, image_of(state, view));
    if (!curves_in_use(state) || lens_is_identity(field.lens)) {
        overlay_line(view, line.a, line.b, line.c, colour);
        return;
    }
    EpipolarCurve& curve = state.lenses.curve;
    trace_epipolar_curve(field, line, curve);
    uint32_t start = 0;
    for (const uint32_t end : curve.ends) {
        for (uint32_t i = start; i + 1 < end; ++i) {
            const CurvePoint& p = curve.points[i];
            const CurvePoint& q = curve.points[i + 1];
            overlay_chord(view, p.x, p.y, q.x, q.y, colour);
        }
        start = end;
    }
}

bool epipole_shown_at(const ViewerState& state, const ImageView& view, double& x, double& y) {
    if (view.epipole_code != EPIPOLE_FINITE) return false;
    x = view.epipole_x;
    y = view.epipole_y;
    const Lens& lens = field_of(state, image_of(state, view)).lens;
    if (!curves_in_use(state) || lens_is_identity(lens)) return true;
    // Past the lens's field it falls nowhere in the picture.
    return epipole_as_shot(lens, view.epipole_code, view.epipole_x, view.epipole_y, x, y);
}

void drop_lenses(ViewerState& state) {
    LensView& l = state.lenses;
    if (!l.in_use) return;
    // The pictures are read in the background until taken: take them before any goes.
    if (l.undistorted) switch_pictures(state);
    if (l.making.valid()) l.making.wait();
    state.view1.other_pixels = std::vector<uint8_t>();
    state.view2.other_pixels = std::vector<uint8_t>();
    state.lenses = LensView();
}

void toggle_undistorted_view(ViewerState& state) {
    LensView& l = state.lenses;
    if (!l.in_use) {
        std::printf("view: there is no lens to undo: the images are shown as they are\n");
        return;
    }
    switch_pictures(state);
    refresh_window_base(state.view1);
    refresh_window_base(state.view2);
    movie_set_title(state.view1.slot, window_title(state, state.view1.name));
    movie_set_title(state.view2.slot, window_title(state, state.view2.name));
    std::printf(l.undistorted ? "view: the images undistorted to each camera's own K, with "
                                "straight epipolar lines; points in undistorted pixels\n"
                              : "view: the images as shot, with epipolar lines curved by the "
                                "lenses; points in the pixels as shot\n");
}

}  // namespace zembrok
