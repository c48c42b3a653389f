#include "geometry/lens.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace zembrok {
namespace {

// Stands for a lens without a fold: its square is infinite too, so in_field_normalised then
// accepts every finite point whose squared radius is finite.
constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double HALF_PI = 1.5707963267948966;

// A value with its derivatives by the two inputs, for the exact Jacobian.
struct Dual {
    double v = 0, dx = 0, dy = 0;
};
Dual operator+(Dual a, Dual b) {
    return {a.v + b.v, a.dx + b.dx, a.dy + b.dy};
}
Dual operator*(Dual a, Dual b) {
    return {a.v * b.v, a.dx * b.v + a.v * b.dx, a.dy * b.v + a.v * b.dy};
}
// Quotient rule written with the quotient q itself: (a / b)' = (a' - q b') / b. A zero b.v gives
// infinities or NaN, which callers must catch.
Dual operator/(Dual a, Dual b) {
    const double q = a.v / b.v;
    return {q, (a.dx - q * b.dx) / b.v, (a.dy - q * b.dy) / b.v};
}
Dual operator+(Dual a, double b) {
    return {a.v + b, a.dx, a.dy};
}
Dual operator+(double b, Dual a) {
    return {a.v + b, a.dx, a.dy};
}
Dual operator-(double b, Dual a) {
    return {b - a.v, -a.dx, -a.dy};
}
Dual operator*(double b, Dual a) {
    return {b * a.v, b * a.dx, b * a.dy};
}
// The derivative divides by s, so it breaks down at a.v = 0. apply_lens therefore switches to a
// series near the centre before it calls this.
Dual sqrt(Dual a) {
    const double s = std::sqrt(a.v);
    return {s, a.dx / (2 * s), a.dy / (2 * s)};
}
Dual atan(Dual a) {
    const double d = 1.0 / (1.0 + a.v * a.v);
    return {std::atan(a.v), a.dx * d, a.dy * d};
}
double value(double a) {
    return a;
}
// Lets the template branch on the plain number, whichever type it runs on; both instantiations
// then take the same branch for the same point.
double value(const Dual& a) {
    return a.v;
}
using std::atan;
using std::sqrt;

// With all three terms zero the denominator is exactly 1 and the division can be skipped.
bool has_divisor(const Lens& l) {
    return l.divisor[0] != 0.0 || l.divisor[1] != 0.0 || l.divisor[2] != 0.0;
}

// Terms that are not a function of the radius alone; without them a positive slope of the
// radial map is a positive Jacobian.
bool radial_only(const Lens& l) {
    return l.p1 == 0.0 && l.p2 == 0.0 && l.prism[0] == 0.0 && l.prism[1] == 0.0 &&
           l.prism[2] == 0.0 && l.prism[3] == 0.0 && !l.tilted;
}

// Normalised undistorted (x, y) -> normalised as shot (xd, yd).
template <typename T>
void apply_lens(const Lens& l, T x, T y, T& xd, T& yd) {
    // Maps radius r to atan(2 r tan(omega / 2)) / omega and returns at once, so the polynomial,
    // prism and tilt terms have no effect when omega is set. A zero omega must not enter here, as
    // the factor divides by it.
    if (l.omega != 0.0) {
        const double t2 = 2.0 * std::tan(l.omega / 2.0);
        const T s = x * x + y * y;
        T factor;
        // Near the centre the general form becomes 0 / 0 and the derivative of sqrt is unbounded,
        // so the first two series terms replace it.
        if (value(s) < 1e-14) {
            factor = (t2 / l.omega) * (1.0 - (t2 * t2 / 3.0) * s);  // atan(z) ~ z - z^3 / 3
        } else {
            const T r = sqrt(s);
            factor = atan(t2 * r) / ((l.omega) * r);
        }
        xd = factor * x;
        yd = factor * y;
        return;
    }
    // Replaces the radius r by the angle theta = atan(r) while keeping the direction. For example
    // r = 1 becomes about 0.785. Everything below then works on theta, not on r.
    if (l.angle) {
        const T s = x * x + y * y;
        T scale;
        if (value(s) < 1e-16) {
            scale = 1.0 - (1.0 / 3.0) * s;
        } else {
            const T r = sqrt(s);
            scale = atan(r) / r;
        }
        x = scale * x;
        y = scale * y;
    }
    // Computed after the angle step on purpose: for a fisheye lens this is theta squared, for the
    // others the squared undistorted radius.
    const T s = x * x + y * y;
    const T s2 = s * s;
    T radial =
        1.0 + l.radial[0] * s + l.radial[1] * s2 + l.radial[2] * (s2 * s) + l.radial[3] * (s2 * s2);
    if (has_divisor(l))
        radial = radial / (1.0 + l.divisor[0] * s + l.divisor[1] * s2 + l.divisor[2] * (s2 * s));
    const T xy = x * y;
    T xx = radial * x + (2.0 * l.p1) * xy + l.p2 * (s + 2.0 * (x * x)) + l.prism[0] * s +
           l.prism[1] * s2;
    T yy = radial * y + l.p1 * (s + 2.0 * (y * y)) + (2.0 * l.p2) * xy + l.prism[2] * s +
           l.prism[3] * s2;
    // The tilt is a homography on the distorted point, so it has to come after all other terms.
    // Where pw is exactly zero the division is skipped and the undivided numerators are passed on.
    if (l.tilted) {
        const Matrix3& m = l.tilt;
        const T px = m[0][0] * xx + m[0][1] * yy + m[0][2];
        const T py = m[1][0] * xx + m[1][1] * yy + m[1][2];
        const T pw = m[2][0] * xx + m[2][1] * yy + m[2][2];
        if (value(pw) != 0.0) {
            xx = px / pw;
            yy = py / pw;
        } else {
            xx = px;
            yy = py;
        }
    }
    xd = xx;
    yd = yy;
}

void to_normalised(const Lens& l, double u, double v, double& x, double& y) {
    // y comes first because the skew term in x needs it. to_pixel is the exact inverse of this
    // pair.
    y = (v - l.cy) / l.fy;
    x = (u - l.cx - l.skew * y) / l.fx;
}

void to_pixel(const Lens& l, double x, double y, double& u, double& v) {
    u = l.fx * x + l.skew * y + l.cx;
    v = l.fy * y + l.cy;
}

// The shot position of a normalised point and the Jacobian's determinant there (normalised).
void apply_with_jacobian(const Lens& l, double x, double y, double& xd, double& yd, double& j00,
                         double& j01, double& j10, double& j11) {
    Dual dx_out, dy_out;
    // Seeding x with derivatives (1, 0) and y with (0, 1) makes each output carry its own row of
    // the Jacobian: j00 and j01 belong to xd, j10 and j11 to yd. fold_radius is not consulted, so
    // this also works while the fold is still being searched.
    apply_lens<Dual>(l, Dual{x, 1, 0}, Dual{y, 0, 1}, dx_out, dy_out);
    xd = dx_out.v;
    yd = dy_out.v;
    j00 = dx_out.dx;
    j01 = dx_out.dy;
    j10 = dy_out.dx;
    j11 = dy_out.dy;
}

double normalised_det(const Lens& l, double x, double y) {
    double xd, yd, a, b, c, d;
    apply_with_jacobian(l, x, y, xd, yd, a, b, c, d);
    return a * d - b * c;
}

// The traced disc, on which the Jacobian is positive by construction (find_fold).
bool in_field_normalised(const Lens& l, double x, double y) {
    // The comparison is strict and is false for NaN, so neither the rim itself nor an undefined
    // point counts as inside.
    return x * x + y * y < l.fold_radius * l.fold_radius;
}

// The radial map rho -> rho * N(rho^2) / D(rho^2): whether its slope is positive (and the
// denominator too) at rho.
bool radial_rising(const Lens& l, double rho) {
    const double s = rho * rho;
    const auto& k = l.radial;
    const auto& q = l.divisor;
    const double n = 1 + s * (k[0] + s * (k[1] + s * (k[2] + s * k[3])));
    const double dn = k[0] + s * (2 * k[1] + s * (3 * k[2] + s * 4 * k[3]));
    const double d = 1 + s * (q[0] + s * (q[1] + s * q[2]));
    const double dd = q[0] + s * (2 * q[1] + s * 3 * q[2]);
    // A denominator at or below zero means a pole has been reached or passed, which ends the
    // usable range just as a fold does. Written this way, NaN is refused as well.
    if (!(d > 0.0)) return false;
    // The slope is (N D + 2 s (N' D - N D')) / D^2 with derivatives by s; D^2 is positive and is
    // left out since only the sign matters. With k1 = -0.1 alone this is 1 - 0.3 s, so the map
    // stops rising at s = 3.33, a radius of about 1.83.
    return n * d + 2 * s * (dn * d - n * dd) > 0.0;
}

// The first fold of the radial map, as a normalised undistorted radius.
double radial_fold(const Lens& l) {
    if (l.omega != 0.0) return INF;  // atan(2 r tan(omega / 2)) rises for every r
    const bool radial_terms = l.radial[0] != 0.0 || l.radial[1] != 0.0 || l.radial[2] != 0.0 ||
                              l.radial[3] != 0.0 || has_divisor(l);
    if (!l.angle && !radial_terms) return INF;
    // For an angle lens rho is theta, which a finite radius keeps below a quarter turn. Otherwise
    // rho is the radius itself and the search needs an artificial end.
    const double top = l.angle ? HALF_PI : LENS_PERSPECTIVE_LIMIT;
    constexpr int STEPS = 4000;
    double before = 0.0;
    // Walks outward and stops at the first sample that does not rise, so a later range where the
    // map rises again is never used. before holds the last good sample and becomes the lower end
    // of the bracket.
    for (int i = 1; i <= STEPS; ++i) {
        const double f = double(i) / STEPS;
        // Denser near the centre, where pictures live.
        const double rho = top * (l.angle ? f : f * f);
        if (!radial_rising(l, rho)) {
            double lo = before, hi = rho;
            // Sixty halvings shrink the bracket to about the resolution of a double. lo moves only
            // to radii tested as rising, so the result lies on the good side of the fold.
            for (int k = 0; k < 60; ++k) {
                const double mid = 0.5 * (lo + hi);
                (radial_rising(l, mid) ? lo : hi) = mid;
            }
            // Callers compare undistorted radii, so an angle is turned back with tan: a fold at
            // theta = 1.2 becomes a radius of about 2.57.
            return l.angle ? std::tan(lo) : lo;
        }
        before = rho;
    }
    // Without a fold, an angle lens covers the whole half space in front of the camera, whereas a
    // polynomial one is vouched for only as far as it was sampled.
    return l.angle ? INF : LENS_PERSPECTIVE_LIMIT;
}

constexpr int FOLD_ANGLES = 360, FOLD_STEPS = 400;

// The direction k of FOLD_ANGLES around the centre.
void fold_direction(int k, double& c, double& s) {
    const double a = 4.0 * HALF_PI * k / FOLD_ANGLES;
    c = std::cos(a);
    s = std::sin(a);
}

// The last radius before the Jacobian's first sign change along the ray from the centre in the
// direction (c, s), between from (where it is positive) and to; infinity when it keeps its
// sign. Sampled denser near from, then bisected.
double first_fold(const Lens& l, double c, double s, double from, double to) {
    auto positive = [&](double r) { return normalised_det(l, r * c, r * s) > 0.0; };
    double before = from;
    for (int i = 1; i <= FOLD_STEPS; ++i) {
        const double f = double(i) / FOLD_STEPS;
        const double r = from + (to - from) * f * f;
        if (!positive(r)) {
            double lo = before, hi = r;
            for (int n = 0; n < 60; ++n) {
                const double mid = 0.5 * (lo + hi);
                (positive(mid) ? lo : hi) = mid;
            }
            return lo;
        }
        before = r;
    }
    return INF;
}

// The radius of the largest disc around the centre on which the Jacobian stays positive, when
// below limit (limit otherwise). Beyond the first sign change the non-radial terms can turn
// positive again on a second sheet that overlaps the first; the disc keeps to the first.
double jacobian_fold(const Lens& l, double limit) {
    double best = limit;
    for (int k = 0; k < FOLD_ANGLES; ++k) {
        double c, s;
        fold_direction(k, c, s);
        // Only radii below the best so far matter.
        best = std::min(best, first_fold(l, c, s, 0.0, best));
    }
    return best;
}

// The traced disc and the radius the main branch keeps below.
void find_fold(Lens& l) {
    const double radial = radial_fold(l);
    if (radial_only(l)) {
        l.fold_radius = l.branch_radius = radial;
        return;
    }
    const double limit = std::min(radial, LENS_PERSPECTIVE_LIMIT);
    const double jacobian = jacobian_fold(l, limit);
    // The margin covers the angles between those sampled.
    l.fold_radius = jacobian < limit ? jacobian * (1.0 - 1e-3) : radial;
    l.branch_radius = jacobian < limit ? limit : radial;
}

constexpr int BRANCH_SAMPLES = 128;

// On the main branch: the segment from the centre to (x, y) keeps a positive Jacobian. Inside
// the traced disc it does by construction; beyond it the rest of the segment is sampled.
bool on_main_branch(const Lens& l, double x, double y) {
    const double r = std::hypot(x, y);
    if (r < l.fold_radius) return true;
    if (!(r < l.branch_radius)) return false;
    const double t0 = l.fold_radius / r;
    for (int i = 1; i <= BRANCH_SAMPLES; ++i) {
        const double t = t0 + (1.0 - t0) * i / BRANCH_SAMPLES;
        if (!(normalised_det(l, t * x, t * y) > 0.0)) return false;
    }
    return true;
}

bool finite_all(const std::vector<double>& v) {
    for (double d : v)
        if (!std::isfinite(d)) return false;
    return true;
}

// K into a pinhole lens; false when it is not a camera matrix.
bool take_camera_matrix(const Matrix3& K, Lens& l) {
    // Requires an upper triangular K whose last element is not zero. That element is divided out,
    // so K and any nonzero multiple of it describe the same lens; 1600 with a last element of 2
    // gives a focal length of 800.
    if (!all_finite(K) || K[1][0] != 0.0 || K[2][0] != 0.0 || K[2][1] != 0.0 || K[2][2] == 0.0)
        return false;
    const double w = K[2][2];
    // Clears the whole record, so callers must set the model and coefficients after this call, not
    // before.
    l = Lens{};
    l.fx = K[0][0] / w;
    l.skew = K[0][1] / w;
    l.cx = K[0][2] / w;
    l.fy = K[1][1] / w;
    l.cy = K[1][2] / w;
    return l.fx > 0.0 && l.fy > 0.0;
}

// Keeps the coefficients in the order they were supplied, for the identity test and the
// coefficient names. c must fit into given; the length checks in the callers let through at most
// 14 values.
void keep_given(Lens& l, const std::vector<double>& c) {
    l.count = int(c.size());
    std::copy(c.begin(), c.end(), l.given.begin());
}

// The sensor tilt as OpenCV's fourteen-term model applies it: rotations about x by tx and
// about y by ty, then the projection back onto the plane.
Matrix3 tilt_matrix(double tx, double ty) {
    const double cx = std::cos(tx), sx = std::sin(tx), cy = std::cos(ty), sy = std::sin(ty);
    const Matrix3 rx{{{1, 0, 0}, {0, cx, sx}, {0, -sx, cx}}};
    const Matrix3 ry{{{cy, 0, -sy}, {0, 1, 0}, {sy, 0, cy}}};
    const Matrix3 rxy = multiply(ry, rx);
    const Matrix3 proj{{{rxy[2][2], 0, -rxy[0][2]}, {0, rxy[2][2], -rxy[1][2]}, {0, 0, 1}}};
    return multiply(proj, rxy);
}

// Each row's parameter count must equal its focal lengths (one or two), plus two for the centre,
// plus the number of names in the last string. lens_from_colmap slices the parameters by this rule
// and indexes the rest without further checks. FULL_OPENCV, for instance, has 2 + 2 + 8 = 12.
constexpr ColmapCameraModel COLMAP_MODELS[] = {
    {0, "SIMPLE_PINHOLE", LensModel::COLMAP_SIMPLE_PINHOLE, 3, true, ""},
    {1, "PINHOLE", LensModel::COLMAP_PINHOLE, 4, false, ""},
    {2, "SIMPLE_RADIAL", LensModel::COLMAP_SIMPLE_RADIAL, 4, true, "k"},
    {3, "RADIAL", LensModel::COLMAP_RADIAL, 5, true, "k1 k2"},
    {4, "OPENCV", LensModel::COLMAP_OPENCV, 8, false, "k1 k2 p1 p2"},
    {5, "OPENCV_FISHEYE", LensModel::COLMAP_OPENCV_FISHEYE, 8, false, "k1 k2 k3 k4"},
    {6, "FULL_OPENCV", LensModel::COLMAP_FULL_OPENCV, 12, false, "k1 k2 p1 p2 k3 k4 k5 k6"},
    {7, "FOV", LensModel::COLMAP_FOV, 5, false, "omega"},
    {8, "SIMPLE_RADIAL_FISHEYE", LensModel::COLMAP_SIMPLE_RADIAL_FISHEYE, 4, true, "k"},
    {9, "RADIAL_FISHEYE", LensModel::COLMAP_RADIAL_FISHEYE, 5, true, "k1 k2"},
    {10, "THIN_PRISM_FISHEYE", LensModel::COLMAP_THIN_PRISM_FISHEYE, 12, false,
     "k1 k2 p1 p2 k3 k4 sx1 sy1"},
};

// Returns null for the models that do not come from COLMAP, which is how lens_coefficient_names
// tells them apart.
const ColmapCameraModel* colmap_lens(LensModel m) {
    for (const ColmapCameraModel& c : COLMAP_MODELS)
        if (c.model == m) return &c;
    return nullptr;
}

// The order is that of the OpenCV coefficient vector, with p1 and p2 before k3, so the first count
// names fit a vector of any accepted length.
constexpr const char* OPENCV_NAMES[LENS_MAX_COEFFICIENTS] = {
    "k1", "k2", "p1", "p2", "k3", "k4", "k5", "k6", "s1", "s2", "s3", "s4", "tx", "ty"};

}  // namespace

bool lens_from_opencv(const Matrix3& K, const std::vector<double>& coefficients, Lens& out) {
    const size_t n = coefficients.size();
    if (n != 0 && n != 4 && n != 5 && n != 8 && n != 12 && n != 14) return false;
    Lens l;
    if (!take_camera_matrix(K, l) || !finite_all(coefficients)) return false;
    if (n > 0) {
        const std::vector<double>& c = coefficients;
        l.model = LensModel::OPENCV;
        keep_given(l, c);
        l.radial[0] = c[0];
        l.radial[1] = c[1];
        l.p1 = c[2];
        l.p2 = c[3];
        if (n >= 5) l.radial[2] = c[4];
        if (n >= 8) l.divisor = {c[5], c[6], c[7]};
        if (n >= 12) l.prism = {c[8], c[9], c[10], c[11]};
        if (n == 14 && (c[12] != 0.0 || c[13] != 0.0)) {
            l.tilted = true;
            l.tilt = tilt_matrix(c[12], c[13]);
        }
    }
    find_fold(l);
    out = l;
    return true;
}

bool lens_from_opencv_fisheye(const Matrix3& K, const std::vector<double>& coefficients,
                              Lens& out) {
    Lens l;
    if (coefficients.size() != 4 || !take_camera_matrix(K, l) || !finite_all(coefficients))
        return false;
    l.model = LensModel::OPENCV_FISHEYE;
    keep_given(l, coefficients);
    l.angle = true;
    std::copy(coefficients.begin(), coefficients.end(), l.radial.begin());
    find_fold(l);
    out = l;
    return true;
}

const ColmapCameraModel* colmap_camera_model(int id) {
    for (const ColmapCameraModel& m : COLMAP_MODELS)
        if (m.id == id) return &m;
    return nullptr;
}

const ColmapCameraModel* colmap_camera_model(const std::string& name) {
    for (const ColmapCameraModel& m : COLMAP_MODELS)
        if (name == m.name) return &m;
    return nullptr;
}

bool lens_from_colmap(const std::string& model, const std::vector<double>& params, Lens& out) {
    const ColmapCameraModel* c = colmap_camera_model(model);
    if (!c || params.size() != size_t(c->params) || !finite_all(params)) return false;
    const std::vector<double>& p = params;
    Lens l;
    l.model = c->model;
    l.fx = p[0];
    l.fy = c->one_focal ? p[0] : p[1];
    const size_t first = c->one_focal ? 1 : 2;
    // COLMAP puts the centre of the top-left pixel at (0.5, 0.5), we at (0, 0).
    l.cx = p[first] - 0.5;
    l.cy = p[first + 1] - 0.5;
    if (!(l.fx > 0.0) || !(l.fy > 0.0)) return false;
    const std::vector<double> e(p.begin() + first + 2, p.end());
    keep_given(l, e);
    switch (c->model) {
        case LensModel::COLMAP_SIMPLE_RADIAL:
            l.radial[0] = e[0];
            break;
        case LensModel::COLMAP_RADIAL:
            l.radial = {e[0], e[1], 0, 0};
            break;
        case LensModel::COLMAP_OPENCV:
            l.radial = {e[0], e[1], 0, 0};
            l.p1 = e[2];
            l.p2 = e[3];
            break;
        case LensModel::COLMAP_FULL_OPENCV:
            l.radial = {e[0], e[1], e[4], 0};
            l.p1 = e[2];
            l.p2 = e[3];
            l.divisor = {e[5], e[6], e[7]};
            break;
        case LensModel::COLMAP_OPENCV_FISHEYE:
            l.angle = true;
            l.radial = {e[0], e[1], e[2], e[3]};
            break;
        case LensModel::COLMAP_SIMPLE_RADIAL_FISHEYE:
            l.angle = true;
            l.radial[0] = e[0];
            break;
        case LensModel::COLMAP_RADIAL_FISHEYE:
            l.angle = true;
            l.radial = {e[0], e[1], 0, 0};
            break;
        case LensModel::COLMAP_THIN_PRISM_FISHEYE:
            l.angle = true;
            l.radial = {e[0], e[1], e[4], e[5]};
            l.p1 = e[2];
            l.p2 = e[3];
            l.prism = {e[6], 0, e[7], 0};
            break;
        case LensModel::COLMAP_FOV:
            l.omega = e[0];
            break;
        default:
            break;
    }
    find_fold(l);
    out = l;
    return true;
}

Matrix3 lens_camera_matrix(const Lens& l) {
    // For a lens made by lens_from_colmap the centre is already shifted by half a pixel, so this
    // is not the matrix COLMAP would state.
    return Matrix3{{{l.fx, l.skew, l.cx}, {0.0, l.fy, l.cy}, {0.0, 0.0, 1.0}}};
}

bool lens_is_identity(const Lens& l) {
    switch (l.model) {
        case LensModel::OPENCV_FISHEYE:
        case LensModel::COLMAP_OPENCV_FISHEYE:
        case LensModel::COLMAP_SIMPLE_RADIAL_FISHEYE:
        case LensModel::COLMAP_RADIAL_FISHEYE:
        case LensModel::COLMAP_THIN_PRISM_FISHEYE:
            // A fisheye lens bends the picture even with all coefficients zero, because the radius
            // still goes through atan.
            return false;
        default:
            break;
    }
    // For the remaining models zero coefficients mean no change; this includes FOV, whose branch
    // in apply_lens is skipped at omega = 0.
    for (int i = 0; i < l.count; ++i)
        if (l.given[i] != 0.0) return false;
    return true;
}

namespace {

// distort() with the field's test given.
template <typename InField>
bool distort_within(const Lens& l, double u, double v, double& x, double& y, InField in_field) {
    if (!std::isfinite(u) || !std::isfinite(v)) return false;
    double nx, ny;
    to_normalised(l, u, v, nx, ny);
    if (!in_field(nx, ny)) return false;
    double dx, dy;
    apply_lens<double>(l, nx, ny, dx, dy);
    if (!std::isfinite(dx) || !std::isfinite(dy)) return false;
    to_pixel(l, dx, dy, x, y);
    return true;
}

// What is drawn keeps to the traced disc.
bool distort_in_disc(const Lens& l, double u, double v, double& x, double& y) {
    return distort_within(l, u, v, x, y,
                          [&](double nx, double ny) { return in_field_normalised(l, nx, ny); });
}

// Damped Newton steps from (px, py) to the normalised point as shot (tx, ty), each step taken
// only where it lowers the residual and keeps to the traced disc (within_disc) or, past it,
// to a positive Jacobian below branch_radius. False when the residual is not finite or the
// Jacobian not positive; otherwise (px, py) is where the steps stopped.
bool newton_steps(const Lens& l, double tx, double ty, bool within_disc, double& px, double& py) {
    const double scale = std::max(l.fx, l.fy);  // normalised -> pixels, near enough
    auto error_at = [&](double ax, double ay) {
        double dx, dy;
        apply_lens<double>(l, ax, ay, dx, dy);
        return std::hypot(dx - tx, dy - ty);
    };
    auto allowed = [&](double qx, double qy) {
        const double r = std::hypot(qx, qy);
        if (r < l.fold_radius) return true;
        return !within_disc && r < l.branch_radius && normalised_det(l, qx, qy) > 0.0;
    };
    for (int iteration = 0; iteration < 100; ++iteration) {
        double dx, dy, a, b, c, d;
        apply_with_jacobian(l, px, py, dx, dy, a, b, c, d);
        const double ex = dx - tx, ey = dy - ty;
        const double err = std::hypot(ex, ey);
        if (!std::isfinite(err)) return false;
        if (err * scale < 1e-12) return true;
        const double det = a * d - b * c;
        if (!(det > 0.0)) return false;
        const double sx = (d * ex - b * ey) / det, sy = (a * ey - c * ex) / det;
        double lambda = 1.0;
        bool moved = false;
        for (int k = 0; k < 40; ++k, lambda *= 0.5) {
            const double qx = px - lambda * sx, qy = py - lambda * sy;
            if (!allowed(qx, qy)) continue;
            if (error_at(qx, qy) < err) {
                px = qx;
                py = qy;
                moved = true;
                break;
            }
        }
        if (!moved || lambda * std::hypot(sx, sy) * scale < 1e-9) return true;
    }
    return false;
}

// The undistorted point maps back to the point as shot within 1e-6 px.
bool maps_back(const Lens& l, double tx, double ty, double px, double py) {
    double dx, dy;
    apply_lens<double>(l, px, py, dx, dy);
    return std::hypot(dx - tx, dy - ty) * std::max(l.fx, l.fy) < 1e-6;
}

}  // namespace

bool distort(const Lens& l, double u, double v, double& x, double& y) {
    return distort_within(l, u, v, x, y,
                          [&](double nx, double ny) { return on_main_branch(l, nx, ny); });
}

bool undistort(const Lens& l, double x, double y, double& u, double& v) {
    if (!std::isfinite(x) || !std::isfinite(y)) return false;
    double tx, ty;
    to_normalised(l, x, y, tx, ty);
    // The start: the target itself, through the inverse of the angle or FOV mapping.
    double px = tx, py = ty;
    const double rd = std::hypot(tx, ty);
    if (rd > 0.0 && l.angle) {
        const double r0 = std::tan(std::min(rd, 1.4));
        px = tx * r0 / rd;
        py = ty * r0 / rd;
    } else if (rd > 0.0 && l.omega != 0.0 && rd * std::fabs(l.omega) < 1.4) {
        const double r0 = std::tan(rd * l.omega) / (2.0 * std::tan(l.omega / 2.0));
        px = tx * r0 / rd;
        py = ty * r0 / rd;
    }
    const double start_r = std::hypot(px, py);
    if (start_r >= l.fold_radius) {
        px *= 0.9 * l.fold_radius / start_r;
        py *= 0.9 * l.fold_radius / start_r;
    }
    const bool in_disc = newton_steps(l, tx, ty, true, px, py) && in_field_normalised(l, px, py) &&
                         maps_back(l, tx, ty, px, py);
    if (!in_disc) {
        // An answer beyond the disc: on from where the disc held the steps back.
        if (!(l.branch_radius > l.fold_radius)) return false;
        if (!newton_steps(l, tx, ty, false, px, py) || !on_main_branch(l, px, py) ||
            !maps_back(l, tx, ty, px, py))
            return false;
    }
    to_pixel(l, px, py, u, v);
    return true;
}

bool undistort_point(const Lens& l, double x, double y, double& u, double& v) {
    if (!lens_is_identity(l)) return undistort(l, x, y, u, v);
    if (!std::isfinite(x) || !std::isfinite(y)) return false;
    u = x;
    v = y;
    return true;
}

// Does not test the field, so a caller may probe beyond the fold and get zero or a negative value
// there. A position that is not finite gives NaN.
double lens_jacobian(const Lens& l, double u, double v) {
    if (!std::isfinite(u) || !std::isfinite(v)) return std::nan("");
    double nx, ny;
    to_normalised(l, u, v, nx, ny);
    // Pixel Jacobian = K J K^-1, whose determinant is that of J.
    return normalised_det(l, nx, ny);
}

bool lens_in_field(const Lens& l, double u, double v) {
    if (!std::isfinite(u) || !std::isfinite(v)) return false;
    double nx, ny;
    to_normalised(l, u, v, nx, ny);
    return on_main_branch(l, nx, ny);
}

namespace {

constexpr int BORDER_SAMPLES = 64;

// Calls visit(x, y, corner) for the four corners and BORDER_SAMPLES points along each side.
template <typename Visit>
void visit_border(int32_t w, int32_t h, Visit visit) {
    const double right = w - 1, bottom = h - 1;
    visit(0.0, 0.0, true);
    visit(right, 0.0, true);
    visit(0.0, bottom, true);
    visit(right, bottom, true);
    for (int i = 1; i <= BORDER_SAMPLES; ++i) {
        // Dividing by one more than the number of samples keeps f strictly between 0 and 1, so
        // corners are not visited again as side points.
        const double f = double(i) / (BORDER_SAMPLES + 1);
        visit(f * right, 0.0, false);
        visit(f * right, bottom, false);
        visit(0.0, f * bottom, false);
        visit(right, f * bottom, false);
    }
}

}  // namespace

LensShift lens_border_shift(const Lens& l, int32_t width, int32_t height) {
    LensShift s;
    if (width < 1 || height < 1) return s;
    visit_border(width, height, [&](double x, double y, bool corner) {
        ++s.sampled;
        double u, v;
        if (!undistort(l, x, y, u, v)) {
            ++s.unreached;
            if (corner) ++s.unreached_corners;
            return;
        }
        const double d = std::hypot(u - x, v - y);
        s.largest = std::max(s.largest, d);
        if (corner) s.at_corners = std::max(s.at_corners, d);
    });
    return s;
}

namespace {

// Where the field ends along the ray from the centre in the direction (c, s): the normalised
// radius of the first fold, infinity when none comes below the radius the field keeps to.
double fold_along(const Lens& l, double c, double s) {
    if (!(l.branch_radius > l.fold_radius))
        return l.fold_radius < LENS_PERSPECTIVE_LIMIT ? l.fold_radius : INF;
    return first_fold(l, c, s, l.fold_radius, l.branch_radius);
}

}  // namespace

double lens_fold_distance(const Lens& l) {
    double best = INF;
    for (int k = 0; k < FOLD_ANGLES; ++k) {
        double c, s;
        fold_direction(k, c, s);
        const double r = fold_along(l, c, s) * (1.0 - 1e-9);
        if (!std::isfinite(r)) continue;
        double xd, yd, x, y;
        apply_lens<double>(l, r * c, r * s, xd, yd);
        to_pixel(l, xd, yd, x, y);
        const double d = std::hypot(x - l.cx, y - l.cy);
        if (std::isfinite(d)) best = std::min(best, d);
    }
    return best;
}

const char* lens_model_name(const Lens& l) {
    switch (l.model) {
        case LensModel::PINHOLE:
            return "pinhole";
        case LensModel::OPENCV:
            return "OpenCV";
        case LensModel::OPENCV_FISHEYE:
            return "OpenCV fisheye";
        case LensModel::COLMAP_SIMPLE_PINHOLE:
            return "COLMAP SIMPLE_PINHOLE";
        case LensModel::COLMAP_PINHOLE:
            return "COLMAP PINHOLE";
        case LensModel::COLMAP_SIMPLE_RADIAL:
            return "COLMAP SIMPLE_RADIAL";
        case LensModel::COLMAP_RADIAL:
            return "COLMAP RADIAL";
        case LensModel::COLMAP_OPENCV:
            return "COLMAP OPENCV";
        case LensModel::COLMAP_OPENCV_FISHEYE:
            return "COLMAP OPENCV_FISHEYE";
        case LensModel::COLMAP_FULL_OPENCV:
            return "COLMAP FULL_OPENCV";
        case LensModel::COLMAP_FOV:
            return "COLMAP FOV";
        case LensModel::COLMAP_SIMPLE_RADIAL_FISHEYE:
            return "COLMAP SIMPLE_RADIAL_FISHEYE";
        case LensModel::COLMAP_RADIAL_FISHEYE:
            return "COLMAP RADIAL_FISHEYE";
        case LensModel::COLMAP_THIN_PRISM_FISHEYE:
            return "COLMAP THIN_PRISM_FISHEYE";
    }
    // Reached only by a value outside the enumerators.
    return "pinhole";
}

std::string lens_coefficient_names(const Lens& l) {
    if (const ColmapCameraModel* c = colmap_lens(l.model)) return c->extra;
    if (l.model == LensModel::OPENCV_FISHEYE) return "k1 k2 k3 k4";
    std::string names;
    if (l.model != LensModel::OPENCV) return names;
    // Stops at the number of coefficients supplied: five give "k1 k2 p1 p2 k3". A pinhole lens has
    // already returned an empty string.
    for (int i = 0; i < l.count && i < LENS_MAX_COEFFICIENTS; ++i)
        names += std::string(i ? " " : "") + OPENCV_NAMES[i];
    return names;
}

std::string lens_summary_line(int image, const Lens& l, int32_t width, int32_t height) {
    const LensShift s = lens_border_shift(l, width, height);
    std::string line = "lens: image " + std::to_string(image) + " " + lens_model_name(l);
    const std::string names = lens_coefficient_names(l);
    if (!names.empty()) line += " " + names;
    line += " applied; ";
    char text[200];
    if (s.unreached == 0) {
        std::snprintf(text, sizeof text, "it moves the corners by up to %.1f px", s.largest);
        return line + text;
    }
    // Past the field: no figure for what was not measured.
    const double fold = lens_fold_distance(l);
    if (std::isfinite(fold)) {
        std::snprintf(text, sizeof text,
                      "it folds over before the border of the picture, %.1f px from the "
                      "principal point at the nearest: ",
                      fold);
        line += text;
    }
    if (s.unreached == s.sampled) {
        std::snprintf(text, sizeof text,
                      "none of the %d points sampled along the border has an undistorted "
                      "position",
                      s.sampled);
        return line + text;
    }
    std::snprintf(text, sizeof text,
                  "%d of the %d points sampled along the border (%d of the 4 corners) have no "
                  "undistorted position; it moves the others by up to %.1f px",
                  s.unreached, s.sampled, s.unreached_corners, s.largest);
    return line + text;
}

// --- curves ---

LensField lens_field(const Lens& l, int32_t width, int32_t height) {
    LensField f;
    f.lens = l;
    f.width = std::max<int32_t>(width, 0);
    f.height = std::max<int32_t>(height, 0);
    // Just inside the fold, so that rounding does not put the ends of a traced line on the
    // excluded rim.
    const double fold_end = l.fold_radius * (1.0 - 1e-6);
    double largest = 0.0;
    bool all = true;
    if (width >= 1 && height >= 1) {
        // One pixel beyond the picture on every side, so that curves reach its edges.
        visit_border(width + 2, height + 2, [&](double x, double y, bool) {
            double u, v;
            // Subtracting 1 turns the enlarged rectangle into positions from -1 to width and from
            // -1 to height; a width of 640 is sampled from -1 to 640.
            if (!undistort(l, x - 1.0, y - 1.0, u, v)) {
                all = false;
                return;
            }
            double nx, ny;
            to_normalised(l, u, v, nx, ny);
            largest = std::max(largest, std::hypot(nx, ny));
        });
    }
    // If every border point has a source, the largest radius found is enough, with a little added
    // for the gaps between samples. If one has none, the picture reaches past the field and the
    // line must be followed as far as allowed. Either way reach is finite even for an infinite
    // fold_radius, which the tracer needs.
    f.reach = all ? std::min(fold_end, largest * 1.02 + 2.0 / std::max(l.fx, l.fy))
                  : std::min(fold_end, LENS_PERSPECTIVE_LIMIT);
    return f;
}

namespace {

constexpr double SUBDIVISION_TOLERANCE = 0.05;  // px, the midpoint test, half the promise
constexpr double LONGEST_CHORD = 64.0;          // px, so that no bend hides between samples
constexpr int DEEPEST = 30;
constexpr int FIRST_SAMPLES = 64;

// Appends pieces of one curve to out in order of rising t. open says that the last piece in
// out.points has no entry in out.ends yet.
struct Tracer {
    const LensField& field;
    double p0x, p0y, dirx, diry;  // the line in the normalised frame: p0 + t dir
    EpipolarCurve& out;
    bool open = false;

    // The shot pixel of parameter t; false outside the field.
    bool shot(double t, CurvePoint& p) const {
        const double x = p0x + t * dirx, y = p0y + t * diry;
        if (!in_field_normalised(field.lens, x, y)) return false;
        double dx, dy;
        apply_lens<double>(field.lens, x, y, dx, dy);
        if (!std::isfinite(dx) || !std::isfinite(dy)) return false;
        to_pixel(field.lens, dx, dy, p.x, p.y);
        return true;
    }

    // Stores the index one past the piece's last point. Does nothing when no piece is open, so
    // repeated calls create no empty pieces.
    void close() {
        if (open) out.ends.push_back(uint32_t(out.points.size()));
        open = false;
    }

    void segment(const CurvePoint& a, const CurvePoint& b) {
        // The start is added only for a new piece; otherwise it is already there as the end of the
        // previous segment. Segments a-b and b-c thus give the points a, b, c. This holds only
        // while each segment starts where the last one ended.
        if (!open) out.points.push_back(a);
        out.points.push_back(b);
        open = true;
    }

    // Tests whether the box around the three points, grown by margin, touches the picture with its
    // one-pixel border. It may keep a piece that misses the picture, which costs only some extra
    // points.
    bool near_picture(const CurvePoint& a, const CurvePoint& b, const CurvePoint& m,
                      double margin) const {
        const double lo_x = std::min({a.x, b.x, m.x}) - margin;
        const double hi_x = std::max({a.x, b.x, m.x}) + margin;
        const double lo_y = std::min({a.y, b.y, m.y}) - margin;
        const double hi_y = std::max({a.y, b.y, m.y}) + margin;
        return hi_x >= -1.0 && lo_x <= field.width && hi_y >= -1.0 && lo_y <= field.height;
    }

    // Both ends must be valid, with a and b the shot pixels of ta and tb. The left half is always
    // handled before the right, because segment relies on that order.
    void refine(double ta, const CurvePoint& a, double tb, const CurvePoint& b, int depth) {
        const double tm = 0.5 * (ta + tb);
        CurvePoint m;
        if (!shot(tm, m)) {
            // A fold of the non-radial terms between the samples: the curve stops before it
            // and starts again after it, if the line comes back into the field there.
            close();
            if (depth >= DEEPEST) return;
            // The two searches run towards the invalid middle from either side, so t1 ends the
            // part before the gap and t2 starts the part after it.
            const double t1 = boundary(ta, tm), t2 = boundary(tb, tm);
            CurvePoint p1, p2;
            if (shot(t1, p1)) refine(ta, a, t1, p1, depth + 1);
            close();
            if (shot(t2, p2)) refine(t2, p2, tb, b, depth + 1);
            return;
        }
        const double cx = b.x - a.x, cy = b.y - a.y;
        const double chord = std::hypot(cx, cy);
        // Distance of the middle point from the chord. From (0, 0) to (10, 0) with the middle at
        // (5, 0.2) the cross product is 2, divided by 10 gives 0.2 px, so this piece is split.
        // Ends that coincide have no chord direction, hence the plain distance.
        const double deviation = chord > 0.0
                                     ? std::fabs(cx * (m.y - a.y) - cy * (m.x - a.x)) / chord
                                     : std::hypot(m.x - a.x, m.y - a.y);
        // The margin grows with the bend seen so far, so a curved piece that may still swing into
        // the picture is split further instead of dropped.
        if (!near_picture(a, b, m, 2.0 * deviation + 1.0)) {
            close();
            return;
        }
        if (depth < DEEPEST && (deviation > SUBDIVISION_TOLERANCE || chord > LONGEST_CHORD)) {
            refine(ta, a, tm, m, depth + 1);
            refine(tm, m, tb, b, depth + 1);
            return;
        }
        segment(a, b);
    }

    // The last parameter between a valid t_in and an invalid t_out that is still valid.
    double boundary(double t_in, double t_out) const {
        CurvePoint p;
        for (int k = 0; k < 60; ++k) {
            const double mid = 0.5 * (t_in + t_out);
            (shot(mid, p) ? t_in : t_out) = mid;
        }
        // t_in moves only to parameters for which shot succeeded, so the result is valid whenever
        // the t_in passed in was.
        return t_in;
    }
};

}  // namespace

void trace_epipolar_curve(const LensField& field, const HomogeneousLine& line, EpipolarCurve& out) {
    out.points.clear();
    out.ends.clear();
    const Lens& l = field.lens;
    if (field.width < 1 || field.height < 1) return;
    // The line in the normalised frame: a (fx x + skew y + cx) + b (fy y + cy) + c = 0.
    double A = line.a * l.fx, B = line.a * l.skew + line.b * l.fy;
    double C = line.a * l.cx + line.b * l.cy + line.c;
    const double n = std::hypot(A, B);
    // A line with a = b = 0 has no direction and is dropped, as are values that are not finite;
    // the curve is then left empty.
    if (!(n > 0.0) || !std::isfinite(n) || !std::isfinite(C)) return;
    A /= n;
    B /= n;
    C /= n;
    const double R = field.reach;
    if (!(std::fabs(C) < R)) return;
    // After scaling, |C| is the line's distance from the centre and (-C A, -C B) its nearest
    // point. The part inside the disc is therefore half a chord to each side: C = 0.6 and R = 1
    // give t from -0.8 to 0.8.
    const double half = std::sqrt(R * R - C * C);
    Tracer tr{field, -C * A, -C * B, -B, A, out};

    for (int i = 0; i < FIRST_SAMPLES; ++i) {
        // An interval's tb and the next one's ta come from the same expression, so the joints
        // match exactly and segment can share the point.
        double ta = -half + 2.0 * half * double(i) / FIRST_SAMPLES;
        double tb = -half + 2.0 * half * double(i + 1) / FIRST_SAMPLES;
        CurvePoint a, b;
        const bool va = tr.shot(ta, a), vb = tr.shot(tb, b);
        if (!va && !vb) {
            tr.close();
            continue;
        }
        if (!va) {
            // The line enters the field inside this interval. The search runs backwards from the
            // valid end, and any earlier piece is closed so that the two are not joined.
            ta = tr.boundary(tb, ta);
            tr.shot(ta, a);
            tr.close();
        } else if (!vb) {
            tb = tr.boundary(ta, tb);
            tr.shot(tb, b);
        }
        tr.refine(ta, a, tb, b, 0);
        if (!vb) tr.close();
    }
    tr.close();
}

bool epipole_as_shot(const Lens& l, EpipoleCode code, double ex, double ey, double& x, double& y) {
    if (code != EPIPOLE_FINITE) return false;
    return distort_in_disc(l, ex, ey, x, y);
}

namespace {

constexpr int32_t TABLE_CELL = 8;
// Within a cell whose corners are all inside the field, the source positions are blended from
// the corners when that misses the exact position at the cell's centre by less than this; the
// table keeps 1/128 px.
constexpr double TABLE_BLEND_ERROR = 0.004;

struct Node {
    double x = 0, y = 0;
    bool ok = false;
};

}  // namespace

void make_undistort_table(const Lens& l, int32_t width, int32_t height, RemapTable& table) {
    reset_remap_table(table, width, height, width, height);
    if (table.width == 0) return;
    // The exact map on a grid of cells; blended inside a cell where that is as good.
    const int32_t nx = (width - 1) / TABLE_CELL + 2, ny = (height - 1) / TABLE_CELL + 2;
    std::vector<Node> nodes(size_t(nx) * size_t(ny));
    for (int32_t j = 0; j < ny; ++j)
        for (int32_t i = 0; i < nx; ++i) {
            Node& n = nodes[size_t(j) * nx + i];
            n.ok = distort_in_disc(l, double(std::min(i * TABLE_CELL, width - 1)),
                                   double(std::min(j * TABLE_CELL, height - 1)), n.x, n.y);
        }
    for (int32_t j = 0; j + 1 < ny; ++j) {
        const int32_t v0 = j * TABLE_CELL, v1 = std::min(v0 + TABLE_CELL, height - 1);
        for (int32_t i = 0; i + 1 < nx; ++i) {
            const int32_t u0 = i * TABLE_CELL, u1 = std::min(u0 + TABLE_CELL, width - 1);
            if (u0 > width - 1 || v0 > height - 1) continue;
            const Node& a = nodes[size_t(j) * nx + i];
            const Node& b = nodes[size_t(j) * nx + i + 1];
            const Node& c = nodes[size_t(j + 1) * nx + i];
            const Node& d = nodes[size_t(j + 1) * nx + i + 1];
            const double du = std::max(u1 - u0, 1), dv = std::max(v1 - v0, 1);
            // The cell's pixels: u0 .. u1 - 1 (u1 too on the last column), the same for v.
            const int32_t ue = u1 == width - 1 ? u1 : u1 - 1;
            const int32_t ve = v1 == height - 1 ? v1 : v1 - 1;
            bool blend = a.ok && b.ok && c.ok && d.ok;
            if (blend) {
                double x, y;
                const double uc = 0.5 * (u0 + u1), vc = 0.5 * (v0 + v1);
                blend = distort_in_disc(l, uc, vc, x, y) &&
                        std::hypot(0.25 * (a.x + b.x + c.x + d.x) - x,
                                   0.25 * (a.y + b.y + c.y + d.y) - y) < TABLE_BLEND_ERROR;
            }
            // Blended positions are convex combinations of the corners: when these are all
            // at least a pixel inside, no pixel of the cell needs the edge rules.
            const double inner_x = width - 1 - 1.0 / 256, inner_y = height - 1 - 1.0 / 256;
            const bool inside = blend && std::min({a.x, b.x, c.x, d.x}) >= 0.0 &&
                                std::min({a.y, b.y, c.y, d.y}) >= 0.0 &&
                                std::max({a.x, b.x, c.x, d.x}) <= inner_x &&
                                std::max({a.y, b.y, c.y, d.y}) <= inner_y;
            for (int32_t v = v0; v <= ve; ++v) {
                const size_t row = size_t(v) * size_t(width);
                const double fv = (v - v0) / dv;
                const double lx = a.x + (c.x - a.x) * fv, ly = a.y + (c.y - a.y) * fv;
                const double rx = b.x + (d.x - b.x) * fv, ry = b.y + (d.y - b.y) * fv;
                if (inside) {
                    // The same as set_remap_source, without its edge rules.
                    const double sx = (rx - lx) / du, sy = (ry - ly) / du;
                    for (int32_t u = u0; u <= ue; ++u) {
                        const int32_t qx = int32_t((lx + sx * (u - u0)) * 128.0 + 0.5);
                        const int32_t qy = int32_t((ly + sy * (u - u0)) * 128.0 + 0.5);
                        table.source[row + size_t(u)] = (qy >> 7) * width + (qx >> 7);
                        table.fraction[row + size_t(u)] = uint16_t((qx & 127) | (qy & 127) << 8);
                    }
                    continue;
                }
                for (int32_t u = u0; u <= ue; ++u) {
                    double x, y;
                    if (blend) {
                        const double fu = (u - u0) / du;
                        x = lx + (rx - lx) * fu;
                        y = ly + (ry - ly) * fu;
                    } else if (!distort_in_disc(l, u, v, x, y)) {
                        continue;
                    }
                    set_remap_source(table, row + size_t(u), x, y);
                }
            }
        }
    }
}

}  // namespace zembrok
