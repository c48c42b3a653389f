// Camera lenses: the distortion that takes a camera's ideal pinhole picture to the picture as
// shot, its inverse, where it folds over, curved epipolar lines on the pictures as shot and
// the table that undistorts a picture.
//
// Frames. The undistorted pixel frame of a camera is its pinhole frame: a ray (x, y, 1) of the
// camera is pixel u = fx x + skew y + cx, v = fy y + cy (K as a matrix). The picture as shot
// is the same ray after the lens: (x, y) -> (xd, yd), then the same K. Both frames have our
// pixel origin: the centre of the top-left pixel is (0, 0); COLMAP's parameters are moved
// from its origin (0.5, 0.5) when the lens is made. All coordinates are doubles.
//
// Models (the coefficients in the order their source writes them, r^2 = x^2 + y^2):
//   OPENCV (4, 5, 8, 12 or 14): k1 k2 p1 p2 [k3 [k4 k5 k6 [s1 s2 s3 s4 [tx ty]]]]:
//     radial (1 + k1 r^2 + k2 r^4 + k3 r^6) / (1 + k4 r^2 + k5 r^4 + k6 r^6), tangential p1 p2,
//     thin prism s1..s4, then the tilt of the sensor by the angles tx, ty (radians).
//   OPENCV_FISHEYE: k1 k2 k3 k4: theta = atan(r), theta_d = theta (1 + k1 theta^2 + .. +
//     k4 theta^8), (xd, yd) = theta_d / r (x, y).
//   COLMAP_*: COLMAP's camera models with all their parameters (f or fx fy, cx cy, then the
//     extra ones), as COLMAP lists them. SIMPLE_RADIAL, RADIAL, OPENCV and FULL_OPENCV are the
//     perspective model above with the terms they have; OPENCV_FISHEYE, SIMPLE_RADIAL_FISHEYE
//     (k) and RADIAL_FISHEYE (k1 k2) the fisheye one; THIN_PRISM_FISHEYE is the fisheye angle
//     followed by k1 k2 p1 p2 k3 k4 sx1 sy1 on it; FOV is r_d = atan(2 r tan(omega / 2)) /
//     omega.
//
// The valid field. Past some radius a strong radial term (a fisheye's polynomial in theta, a
// large negative k1) turns the distortion back towards the centre: the map folds over, the
// Jacobian of (x, y) -> (xd, yd) changes sign and two rays land on one pixel; strong
// tangential, prism or tilt terms do the same off the centre. The valid field is the main
// branch of the map, the sheet that holds the centre: the points whose segment from the
// centre keeps a positive Jacobian all along (below branch_radius; past the first sign change
// the Jacobian may turn positive again on a second sheet that overlaps the first, and the
// field leaves that out). distort() answers only inside the field, undistort() only with a
// point inside it that maps back within 1e-6 px, so neither gives a point from the far side
// of a fold. The traced disc r < fold_radius is the largest disc around the centre inside the
// field (when nothing folds: LENS_PERSPECTIVE_LIMIT for a perspective model with radial terms,
// infinity otherwise); with radial terms alone it is the whole field. What is drawn keeps to
// it (curves, the epipole's mark, the undistortion table); what is measured does not.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "geometry/epipolar.h"
#include "geometry/two_view.h"
#include "raster/remap.h"

namespace zembrok {

enum class LensModel : uint8_t {
    PINHOLE,  // no lens
    OPENCV,
    OPENCV_FISHEYE,
    COLMAP_SIMPLE_PINHOLE,
    COLMAP_PINHOLE,
    COLMAP_SIMPLE_RADIAL,
    COLMAP_RADIAL,
    COLMAP_OPENCV,
    COLMAP_OPENCV_FISHEYE,
    COLMAP_FULL_OPENCV,
    COLMAP_FOV,
    COLMAP_SIMPLE_RADIAL_FISHEYE,
    COLMAP_RADIAL_FISHEYE,
    COLMAP_THIN_PRISM_FISHEYE,
};

constexpr int LENS_MAX_COEFFICIENTS = 14;
// Without a fold below it, a perspective model's field ends at this normalised radius (89.4
// degrees off the axis): no picture reaches that far, and polynomials may turn back beyond.
constexpr double LENS_PERSPECTIVE_LIMIT = 100.0;

// A camera's pinhole frame and its lens. Make it with one of the lens_from_* functions, which
// also fill the derived terms; a default Lens is a pinhole camera with K = I.
struct Lens {
    LensModel model = LensModel::PINHOLE;
    double fx = 1.0, fy = 1.0, cx = 0.0, cy = 0.0, skew = 0.0;  // K, our pixel origin
    // The distortion coefficients as given, in the source's order (COLMAP: the parameters
    // after f or fx fy and cx cy).
    int count = 0;
    std::array<double, LENS_MAX_COEFFICIENTS> given{};

    // Derived: what distort() evaluates.
    bool angle = false;               // the radius is the ray's angle atan(r) first
    double omega = 0.0;               // FOV's field parameter (0: none)
    std::array<double, 4> radial{};   // numerator: rho^2 .. rho^8
    std::array<double, 3> divisor{};  // denominator: rho^2 .. rho^6
    double p1 = 0.0, p2 = 0.0;        // tangential
    std::array<double, 4> prism{};    // s1 s2 (x), s3 s4 (y)
    bool tilted = false;
    Matrix3 tilt{};  // the sensor tilt, applied projectively
    // The radius of the traced disc and the radius the field keeps below (normalised,
    // undistorted), see above.
    double fold_radius = std::numeric_limits<double>::infinity();
    double branch_radius = std::numeric_limits<double>::infinity();
};

// K from a camera matrix (fx = K[0][0], skew = K[0][1], cx = K[0][2], fy = K[1][1],
// cy = K[1][2], all divided by K[2][2]). False (out untouched) when K is not finite, K[1][0],
// K[2][0] or K[2][1] is not 0, K[2][2] is 0, fx or fy is not positive, a coefficient is not
// finite, or the count is not 4, 5, 8, 12 or 14 (OpenCV) or 4 (fisheye). No coefficients at
// all (an empty list, OpenCV only) gives a PINHOLE lens with that K.
bool lens_from_opencv(const Matrix3& K, const std::vector<double>& coefficients, Lens& out);
bool lens_from_opencv_fisheye(const Matrix3& K, const std::vector<double>& coefficients, Lens& out);
// COLMAP's camera models (ids 0 to 10), as its files name and number them.
struct ColmapCameraModel {
    int id;
    const char* name;
    LensModel model;
    int params;         // the number of parameters
    bool one_focal;     // f, cx, cy first; otherwise fx, fy, cx, cy
    const char* extra;  // the names of the parameters after the centre, space separated
};
// nullptr for an id or name COLMAP does not document.
const ColmapCameraModel* colmap_camera_model(int id);
const ColmapCameraModel* colmap_camera_model(const std::string& name);

// A COLMAP camera: its model name (SIMPLE_PINHOLE ... THIN_PRISM_FISHEYE) and all its
// parameters in COLMAP's order and pixel origin; cx and cy are moved to ours (- 0.5). False
// (out untouched) for another name, a wrong count, a parameter not finite or a focal length
// not positive.
bool lens_from_colmap(const std::string& model, const std::vector<double>& params, Lens& out);
// The pinhole camera matrix of the undistorted frame.
Matrix3 lens_camera_matrix(const Lens& lens);

// True when the lens leaves every pixel where it is: no model, a pinhole model, or all
// coefficients zero (a fisheye model never: zero coefficients are still its angle mapping;
// FOV with omega = 0 is). Callers then take their pinhole paths unchanged.
bool lens_is_identity(const Lens& lens);

// Undistorted pixel (u, v) -> pixel as shot (x, y). False (x, y untouched) outside the valid
// field or for a point that is not finite. Beyond the traced disc a point's segment from the
// centre is sampled for a fold (a few microseconds).
bool distort(const Lens& lens, double u, double v, double& x, double& y);
// Pixel as shot (x, y) -> undistorted pixel (u, v), by damped Newton steps on the exact
// Jacobian (at most 100) until the residual is below 1e-12 px or the step below 1e-9 px, first
// inside the traced disc and, when the answer lies beyond it, on through the field; the answer
// is checked to map back to (x, y) within 1e-6 px and to lie inside the field. False (u, v
// untouched) when no point of the valid field maps to (x, y) (past the largest radius the
// field reaches, beyond a fold) or the iteration does not converge.
bool undistort(const Lens& lens, double x, double y, double& u, double& v);
// A point as shot in its camera's undistorted frame: undistort(), or for a lens that leaves
// every pixel where it is (lens_is_identity) the point itself, when it is finite.
bool undistort_point(const Lens& lens, double x, double y, double& u, double& v);
// The determinant of the Jacobian of (u, v) -> (x, y), in shot pixels per undistorted pixel
// squared (1 for an identity lens). NaN for a point that is not finite.
double lens_jacobian(const Lens& lens, double u, double v);
// Inside the valid field (the main branch), as distort() and undistort() take it.
bool lens_in_field(const Lens& lens, double u, double v);

// How far the lens moves points of the picture as shot at its border: the largest distance
// between a pixel as shot and its undistorted pixel over the four corners (0, 0), (w-1, 0),
// (0, h-1), (w-1, h-1) and 64 points along each side. unreached counts the sampled points that
// have no undistorted pixel (past the field); they do not enter the largest distance.
struct LensShift {
    double largest = 0.0;
    double at_corners = 0.0;  // the largest over the four corners alone
    int sampled = 0;          // 260 for a picture
    int unreached = 0;
    int unreached_corners = 0;
};
LensShift lens_border_shift(const Lens& lens, int32_t width, int32_t height);
// Where the lens folds over in the picture as shot: the least distance from the principal
// point (cx, cy), in pixels, of the end of the field, over 360 directions from the centre;
// infinity when the field ends in none of them.
double lens_fold_distance(const Lens& lens);

// "OpenCV", "OpenCV fisheye", "COLMAP SIMPLE_RADIAL", ..., "pinhole" for PINHOLE.
const char* lens_model_name(const Lens& lens);
// The names of the coefficients as given, space separated: "k1 k2 p1 p2 k3"; COLMAP's extra
// parameters ("k", "k1 k2", "omega", ...); "" when there are none.
std::string lens_coefficient_names(const Lens& lens);
// "lens: image <image> <model> <coefficients> applied; it moves the corners by up to
// <largest, %.1f> px", the largest of lens_border_shift(). When border points lie past the
// field: "... applied; it folds over before the border of the picture, <lens_fold_distance,
// %.1f> px from the principal point at the nearest: <unreached> of the <sampled> points sampled
// along the border (<unreached corners> of the 4 corners) have no undistorted position; it
// moves the others by up to <largest, %.1f> px", or after the colon "none of the <sampled>
// points sampled along the border has an undistorted position"; without a fold (the field's
// end not found) the part before the colon is left out.
std::string lens_summary_line(int image, const Lens& lens, int32_t width, int32_t height);

// --- curves on the picture as shot ---

// A lens with the size of the picture it shoots, and the undistorted radius that covers that
// picture (normalised; every pixel of the picture as shot, and one more on each side,
// undistorts to within it, 2 % and 2 px added; just inside fold_radius, or
// LENS_PERSPECTIVE_LIMIT, when part of the picture lies past the traced disc). Made once per
// camera by lens_field(), from 260 undistorted border points.
struct LensField {
    Lens lens;
    int32_t width = 0, height = 0;
    double reach = 0.0;
};
LensField lens_field(const Lens& lens, int32_t width, int32_t height);

struct CurvePoint {
    double x = 0.0, y = 0.0;
};

// Caller-owned storage for a traced curve, reused from call to call: once its vectors have
// grown, tracing allocates nothing. Polyline i is points[i ? ends[i-1] : 0] up to ends[i].
struct EpipolarCurve {
    std::vector<CurvePoint> points;
    std::vector<uint32_t> ends;
};

constexpr double CURVE_TOLERANCE_PX = 0.1;

// The line a u + b v + c = 0 of the field's undistorted frame as it lies on the picture as
// shot: one polyline for each stretch of it that reaches the picture (within 1 px of it),
// vertices exactly on the curve and chords within CURVE_TOLERANCE_PX of it, in the order of
// the line's direction (-b, a). A stretch ends where the line leaves the traced disc: the
// curve stops at a fold and never turns back. Vertices may lie outside the picture by up to
// a segment; the caller clips. A degenerate line (a = b = 0) gives nothing. A few microseconds a
// curve on a 6000 x 4000 picture (bench/lens_bench).
void trace_epipolar_curve(const LensField& field, const HomogeneousLine& line, EpipolarCurve& out);

// The epipole as shot: a finite epipole (EPIPOLE_FINITE, a pixel of the undistorted frame)
// distorted, when it lies inside the traced disc. False otherwise (infinite, rejected, past
// the disc).
bool epipole_as_shot(const Lens& lens, EpipoleCode code, double ex, double ey, double& x,
                     double& y);

// --- the undistorted view ---

// The table of an undistorted picture of the same size and K as the picture as shot: pixel
// (u, v) of it comes from distort(u, v) of the picture (width x height); pixels outside the
// traced disc or outside the picture have no source. remap_bilinear() then makes the view.
// The map is exact on a grid of 8 px cells and blended inside a cell where the blend misses
// the exact centre by less than 0.004 px (exact pixel by pixel elsewhere), so every entry is
// within the table's 1/128 px of distort(). Meant to be made once per camera: it sizes the
// table (6 bytes a pixel) and a grid of width * height / 64 nodes.
void make_undistort_table(const Lens& lens, int32_t width, int32_t height, RemapTable& table);

}  // namespace zembrok
