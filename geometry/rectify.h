// Stereo rectification: the rotations and projections that make the epipolar lines of a pair
// its rows (or, for a rig whose baseline lies mostly along y, its columns), the tables that
// resample the pictures so, and the figures that tell how well the matches then line up.
//
// Calibrated (stereo_rectify): Bouguet's method exactly as OpenCV's cv::stereoRectify with
// CALIB_ZERO_DISPARITY and newImageSize = imageSize. Each camera is turned by half the
// relative rotation, then both by the rotation that lays the baseline on the x axis (on the y
// axis when |T_y| >= |T_x| after the half turns: the vertical rig, whose matches then share
// columns). Both get the focal length (f1 + f2) / 2 of the axis across the baseline and one
// principal point: the mean of the points that centre each rectified picture's four corners.
// alpha in 0..1 scales that focal length between the two extremes, as OpenCV's: 0 keeps only
// pixels that have a source (the rectified picture filled), 1 keeps every source pixel (some
// rectified pixels have none); below 0 (the default, -1) no scaling. The corners and the 9 x 9
// border grid OpenCV measures this on are undistorted as cv::undistortPoints does it there:
// five fixed-point steps in single precision for the OPENCV lens model (the exact inverse of
// geometry/lens.h for every other model), so that R1, R2, P1, P2, Q and the valid regions agree
// with OpenCV's to rounding.
//
// Uncalibrated (rectify_uncalibrated): Hartley's method as OpenCV's
// cv::stereoRectifyUncalibrated: H2 sends the epipole of image 2 to infinity along x (a
// translation of the image centre to the origin, a rotation, and the projective term), H1 is
// the matching transform H2 ([e2]x F + e2 1^T) followed by the affine correction that
// minimises the squared horizontal offsets of the matches; both are mirrored when the epipole
// lies to the left. Matches farther than threshold from their epipolar lines are left out.
// (Loop and Zhang's method is not offered: Hartley's is the one OpenCV users compare with.)
//
// Frames: pixels as shot for the tables, undistorted pixels (the camera's pinhole frame,
// geometry/lens.h) for the rectifying homographies and the figures; our pixel origin, which
// is OpenCV's, throughout.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "geometry/lens.h"
#include "geometry/match.h"
#include "geometry/two_view.h"
#include "raster/remap.h"

namespace zembrok {

using Matrix34 = std::array<std::array<double, 4>, 3>;
using Matrix4 = std::array<std::array<double, 4>, 4>;

struct PixelRect {
    int32_t x = 0, y = 0, width = 0, height = 0;
};

constexpr double RECTIFY_ALPHA_DEFAULT = -1.0;

struct StereoRectification {
    Matrix3 R1{}, R2{};     // rotation of each camera into the rectified frame
    Matrix34 P1{}, P2{};    // projection of each rectified camera (P2's column 3: f times baseline)
    Matrix4 Q{};            // disparity-to-depth matrix
    PixelRect roi1, roi2;   // the region of each rectified picture whose pixels all have a source
    bool vertical = false;  // the baseline lies along y: matches share columns
};

// Camera 2 sees a point X of camera 1's frame at R X + T; both pictures width x height. False
// (out untouched) when T is zero or a value is not finite or the size is below 1.
bool stereo_rectify(const Lens& lens1, const Lens& lens2, int32_t width, int32_t height,
                    const Matrix3& R, const Vector3& T, double alpha, StereoRectification& out);

// The projective map from a camera's undistorted pixels to its rectified pixels:
// P[:, 0..2] R K^-1.
Matrix3 rectifying_homography(const Lens& lens, const Matrix3& R, const Matrix34& P);

struct UncalibratedRectification {
    Matrix3 H1{}, H2{};  // undistorted pixels -> rectified pixels
    size_t used = 0;     // matches within the threshold, that fixed H1
};

// False (out untouched) when F is not finite, the size is below 1, no match lies within
// threshold (px, of both epipolar lines; 0 or below: every finite match is used), or the
// transforms come out not finite.
bool rectify_uncalibrated(const std::vector<Match>& matches, const FundamentalMatrix& F,
                          int32_t width, int32_t height, double threshold,
                          UncalibratedRectification& out);

// --- the rectified pictures ---

// For each rectified pixel (row-major), the position in the picture as shot it comes from;
// NaN where there is none (behind the camera, or past the lens's valid field).
struct RectifyMaps {
    int32_t width = 0, height = 0;
    std::vector<float> x, y;
};

// Rectified pixel p comes from the undistorted pixel H^-1 p, through the lens (distort()). H
// is rectifying_homography() or an uncalibrated H1 / H2. width x height is the rectified
// picture's size (OpenCV's initUndistortRectifyMap with float maps, newImageSize = imageSize).
void make_rectify_maps(const Lens& lens, int32_t width, int32_t height, const Matrix3& H,
                       RectifyMaps& maps);
// The remap table of the maps for a source of source_width x source_height, positions rounded
// to 1/32 px as cv::remap reads float maps; remap_bilinear() then gives the rectified picture.
// A pixel whose source lies more than half a pixel outside the picture has none (OpenCV's
// constant border blends such edge pixels with black instead).
void remap_table_from_maps(const RectifyMaps& maps, int32_t source_width, int32_t source_height,
                           RemapTable& table);
// The share of the table's pixels that have a source (0..1; 0 for an empty table).
double valid_fraction(const RemapTable& table);

// --- figures ---

// How the matches line up once rectified: across is the offset across the baseline (rows:
// y1' - y2'; columns, x1' - x2', for a vertical rig), along the disparity along it (x1' - x2',
// or y1' - y2'). median, rms and largest of |across|; the range of along. Matches that do not
// map to finite points are left out (count tells how many entered).
struct RectifiedAlignment {
    size_t count = 0;
    double median = 0.0, rms = 0.0, largest = 0.0;
    double along_min = 0.0, along_max = 0.0;
};

// matches in undistorted pixels; H1, H2 as rectifying_homography() or rectify_uncalibrated().
RectifiedAlignment rectified_alignment(const std::vector<Match>& matches, const Matrix3& H1,
                                       const Matrix3& H2, bool vertical);

// (u, v) = H (x, y, 1) divided out; false when it lands at infinity or is not finite.
bool apply_homography(const Matrix3& H, double x, double y, double& u, double& v);

}  // namespace zembrok
