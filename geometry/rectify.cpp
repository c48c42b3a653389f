/*
 * Rectifies a picture pair so that matches differ along one axis only. One path starts from
 * calibrated lenses and the pose between them (stereo_rectify, then rectifying_homography for each
 * lens), the other from matches and a fundamental matrix (rectify_uncalibrated). Either way each
 * picture gets a pixel homography, which make_rectify_maps inverts into float maps and
 * remap_table_from_maps turns into a sampling table. valid_fraction and rectified_alignment
 * measure the table and the matches. The functions share no state: results travel through return
 * values and output arguments.
 */
#include "geometry/rectify.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

#include "geometry/eigen_bridge.h"

namespace zembrok {
namespace {

// Marks a point the lens cannot undistort; get_rectangles relies on comparisons with it being
// false.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

Matrix3 left3(const Matrix34& P) {
    Matrix3 m{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) m[r][c] = P[r][c];
    return m;
}

// The rotation vector of a rotation matrix, as cv::Rodrigues computes it (the nearest
// rotation first, then the angle from the trace and the axis from the skew part, with its
// special cases near 0 and 180 degrees).
Vector3 rotation_vector(const Matrix3& m) {
    Eigen::JacobiSVD<Eigen::Matrix3d> svd(to_eigen(m), Eigen::ComputeFullU | Eigen::ComputeFullV);
    const Eigen::Matrix3d R = svd.matrixU() * svd.matrixV().transpose();
    Eigen::Vector3d r(R(2, 1) - R(1, 2), R(0, 2) - R(2, 0), R(1, 0) - R(0, 1));
    // r is the axis times 2 sin(theta) here, so s is |sin(theta)|.
    const double s = std::sqrt((r(0) * r(0) + r(1) * r(1) + r(2) * r(2)) * 0.25);
    double c = (R(0, 0) + R(1, 1) + R(2, 2) - 1) * 0.5;
    // Rounding can push c just outside -1..1, where acos would return NaN.
    c = c > 1. ? 1. : c < -1. ? -1. : c;
    const double theta = std::acos(c);
    // With a vanishing sine the skew part holds no axis. The sign of c tells the two cases apart:
    // positive is no turn, negative a half turn.
    if (s < 1e-5) {
        if (c > 0) return Vector3{0, 0, 0};
        // At a half turn R = 2 a a^T - I, so (R(0, 0) + 1) / 2 is the square of the axis' x. The
        // diagonal gives the three magnitudes, the first row the signs relative to x.
        double t = (R(0, 0) + 1) * 0.5;
        r(0) = std::sqrt(std::max(t, 0.));
        t = (R(1, 1) + 1) * 0.5;
        r(1) = std::sqrt(std::max(t, 0.)) * (R(0, 1) < 0 ? -1. : 1.);
        t = (R(2, 2) + 1) * 0.5;
        r(2) = std::sqrt(std::max(t, 0.)) * (R(0, 2) < 0 ? -1. : 1.);
        // When x is the smallest component the first row says little about the signs, so R(1, 2)
        // settles y against z. Axis (0, 0.6, -0.8): both signs come out positive above, R(1, 2) =
        // -0.96 disagrees, and z is flipped.
        if (std::fabs(r(0)) < std::fabs(r(1)) && std::fabs(r(0)) < std::fabs(r(2)) &&
            (R(1, 2) > 0) != (r(1) * r(2) > 0))
            r(2) = -r(2);
        r *= theta / r.norm();
    } else {
        r *= 1. / (2 * s) * theta;
    }
    return Vector3{r(0), r(1), r(2)};
}

// OpenCV's fourteen distortion coefficients of a lens of the OPENCV model (zeros past those
// given).
std::array<double, 14> opencv_coefficients(const Lens& lens) {
    // Entries 0, 1, 4 and 5 to 7 are the radial terms, 2 and 3 the tangential, 8 to 11 the thin
    // prism. The tilt is taken from lens.tilt, not from entries 12 and 13.
    std::array<double, 14> k{};
    if (lens.model == LensModel::OPENCV)
        for (int i = 0; i < lens.count && i < 14; ++i) k[i] = lens.given[i];
    return k;
}

// A pixel as shot -> its normalised ray, then through RR (a 3x3, identity when null), as
// cv::undistortPoints does inside stereoRectify: single-precision points in and out, five
// fixed-point steps of the OPENCV model. Other models take the exact inverse.
void undistort_as_opencv(const Lens& lens, float px, float py, const Eigen::Matrix3d* RR, float& ox,
                         float& oy) {
    double x, y;
    if (lens.model == LensModel::OPENCV || lens.model == LensModel::PINHOLE) {
        const std::array<double, 14> k = opencv_coefficients(lens);
        const double fx = lens.fx, fy = lens.fy, cx = lens.cx, cy = lens.cy;
        const double u = px, v = py;
        x = (u - cx) * (1. / fx);
        y = (v - cy) * (1. / fy);
        if (lens.model == LensModel::OPENCV) {
            // The tilt is the last step of the distortion, so it is undone first, before the
            // fixed-point loop.
            if (lens.tilted) {
                Matrix3 inverse;
                if (invert(lens.tilt, inverse)) {
                    const Vector3 w = multiply(inverse, Vector3{x, y, 1.0});
                    const double p = w[2] ? 1. / w[2] : 1.;
                    x = p * w[0];
                    y = p * w[1];
                }
            }
            // The distorted ray stays fixed as the target; each step below re-estimates the
            // distortion at the current x, y and takes it off x0, y0 again.
            const double x0 = x, y0 = y;
            for (int j = 0; j < 5; ++j) {
                const double r2 = x * x + y * y;
                const double icdist = (1 + ((k[7] * r2 + k[6]) * r2 + k[5]) * r2) /
                                      (1 + ((k[4] * r2 + k[1]) * r2 + k[0]) * r2);
                // A negative radial factor would flip the ray through the centre, so the steps
                // stop and the plain pinhole ray is used.
                if (icdist < 0) {
                    x = (u - cx) * (1. / fx);
                    y = (v - cy) * (1. / fy);
                    break;
                }
                const double dx =
                    2 * k[2] * x * y + k[3] * (r2 + 2 * x * x) + k[8] * r2 + k[9] * r2 * r2;
                const double dy =
                    k[2] * (r2 + 2 * y * y) + 2 * k[3] * x * y + k[10] * r2 + k[11] * r2 * r2;
                x = (x0 - dx) * icdist;
                y = (y0 - dy) * icdist;
            }
        }
    } else {
        double u, v;
        if (undistort(lens, px, py, u, v)) {
            // y comes first because the skew term of x needs it.
            y = (v - lens.cy) / lens.fy;
            x = (u - lens.cx - lens.skew * y) / lens.fx;
        } else {
            x = y = NaN;
        }
    }
    // RR may include a projection as well as a rotation, in which case the output is in pixels and
    // no longer a ray.
    if (RR) {
        const Eigen::Vector3d q = *RR * Eigen::Vector3d(x, y, 1.0);
        x = q(0) / q(2);
        y = q(1) / q(2);
    }
    ox = float(x);
    oy = float(y);
}

struct FloatRect {
    float x = 0, y = 0, width = 0, height = 0;
};

// The largest rectangle inside, and the smallest around, the rectified picture's border, from
// a 9 x 9 grid over the picture as shot (OpenCV's icvGetRectangles, in single precision).
void get_rectangles(const Lens& lens, const Matrix3& R, const Matrix34& P, int32_t width,
                    int32_t height, FloatRect& inner, FloatRect& outer) {
    constexpr int N = 9;
    // Rotation and new camera matrix in one, so the grid points come out as rectified pixels.
    const Eigen::Matrix3d RR = to_eigen(left3(P)) * to_eigen(R);
    float iX0 = -FLT_MAX, iX1 = FLT_MAX, iY0 = -FLT_MAX, iY1 = FLT_MAX;
    float oX0 = FLT_MAX, oX1 = -FLT_MAX, oY0 = FLT_MAX, oY1 = -FLT_MAX;
    for (int y = 0; y < N; ++y)
        for (int x = 0; x < N; ++x) {
            // The grid runs to width and height themselves, not to the last pixel: for width 640
            // the columns are 0, 80, ... 640.
            const float gx = float(x) * width / (N - 1), gy = float(y) * height / (N - 1);
            float px, py;
            undistort_as_opencv(lens, gx, gy, &RR, px, py);
            // The running value is the first argument on purpose: std::min and std::max return it
            // when the second is NaN, so points that cannot be undistorted are passed over.
            oX0 = std::min(oX0, px);
            oX1 = std::max(oX1, px);
            oY0 = std::min(oY0, py);
            oY1 = std::max(oY1, py);
            // The inner rectangle is bounded by the worst point of each border: the left border's
            // largest x, the right border's smallest, and likewise for y.
            if (x == 0) iX0 = std::max(iX0, px);
            if (x == N - 1) iX1 = std::min(iX1, px);
            if (y == 0) iY0 = std::max(iY0, py);
            if (y == N - 1) iY1 = std::min(iY1, py);
        }
    inner = FloatRect{iX0, iY0, iX1 - iX0, iY1 - iY0};
    outer = FloatRect{oX0, oY0, oX1 - oX0, oY1 - oY0};
}

// Clips a to the picture. A rectangle outside it, or one with a width or height of zero or less,
// becomes a default PixelRect.
PixelRect intersect(const PixelRect& a, int32_t width, int32_t height) {
    const int32_t x1 = std::max(a.x, 0), y1 = std::max(a.y, 0);
    const int32_t x2 = std::min(a.x + a.width, width), y2 = std::min(a.y + a.height, height);
    if (x2 <= x1 || y2 <= y1) return PixelRect{};
    return PixelRect{x1, y1, x2 - x1, y2 - y1};
}

}  // namespace

// Splits the rotation between the cameras, turns both until the baseline lies on an axis, then
// picks a common focal length, principal point and zoom. A negative alpha leaves the zoom at 1; 0
// shows only pixels with a source, 1 keeps the whole of both pictures, and values between blend
// the two. Returns false with out untouched for bad input or a zero baseline.
bool stereo_rectify(const Lens& lens1, const Lens& lens2, int32_t width, int32_t height,
                    const Matrix3& R, const Vector3& T, double alpha, StereoRectification& out) {
    if (width < 1 || height < 1 || !all_finite(R) || !std::isfinite(alpha) ||
        !std::isfinite(T[0]) || !std::isfinite(T[1]) || !std::isfinite(T[2]))
        return false;
    const double nx = width, ny = height;
    // Half the relative rotation for each camera.
    const Vector3 om = rotation_vector(R);
    // The inverse of half the rotation: for a turn of 10 degrees camera 2 goes back by 5 and,
    // through the transpose, camera 1 forward by 5.
    const Eigen::Matrix3d r_r =
        to_eigen(rotation_from_vector(Vector3{-0.5 * om[0], -0.5 * om[1], -0.5 * om[2]}));
    const Eigen::Vector3d Te(T[0], T[1], T[2]);
    Eigen::Vector3d t = r_r * Te;
    // The larger component picks the layout, 0 for side by side and 1 for one above the other; a
    // tie counts as the latter.
    const int idx = std::fabs(t(0)) > std::fabs(t(1)) ? 0 : 1;
    const double c = t(idx), nt = t.norm();
    if (!(nt > 0.0)) return false;
    Eigen::Vector3d uu = Eigen::Vector3d::Zero();
    // The target axis takes the sign of the baseline, so the turn never exceeds 90 degrees.
    uu(idx) = c > 0 ? 1 : -1;
    // The turn that lays the baseline on the axis.
    Eigen::Vector3d ww = t.cross(uu);
    const double nw = ww.norm();
    // The cross product gives only the turn's axis; its length is replaced by the angle. t = (-10,
    // 1, 0) turns by acos(10 / 10.05) = 5.7 degrees onto -x. A zero product means the baseline is
    // already there, and wR is the identity.
    if (nw > 0.0) ww *= std::acos(std::fabs(c) / nt) / nw;
    const Eigen::Matrix3d wR = to_eigen(rotation_from_vector(Vector3{ww(0), ww(1), ww(2)}));
    // R1 equals R2 * R, so after rectification both cameras face the same way and differ by t
    // alone, which the next line leaves on axis idx.
    const Eigen::Matrix3d R1 = wR * r_r.transpose(), R2 = wR * r_r;
    t = R2 * Te;
    const Lens* lenses[2] = {&lens1, &lens2};
    const Eigen::Matrix3d* rotations[2] = {&R1, &R2};
    const double focal[2][2] = {{lens1.fx, lens1.fy}, {lens2.fx, lens2.fy}};
    // Averages the focal lengths across the baseline (fy when side by side), since both pictures
    // need one scale there for their rows or columns to meet: 800 and 820 give 810.
    double fc_new = (focal[0][idx ^ 1] + focal[1][idx ^ 1]) * 0.5;
    // Each principal point centres the rectified corners.
    double ccx[2], ccy[2];
    for (int k = 0; k < 2; ++k) {
        double sx = 0, sy = 0;
        for (int i = 0; i < 4; ++i) {
            const float px = float((i % 2) * (nx - 1)), py = float((i < 2 ? 0 : 1) * (ny - 1));
            float ux, uy;
            undistort_as_opencv(*lenses[k], px, py, nullptr, ux, uy);
            // Projected by the rectifying rotation with focal length fc_new about (0, 0).
            const Eigen::Vector3d X = *rotations[k] * Eigen::Vector3d(double(ux), double(uy), 1.0);
            const double z = X(2) ? 1. / X(2) : 1.;
            sx += double(float(fc_new * (X(0) * z)));
            sy += double(float(fc_new * (X(1) * z)));
        }
        // Shifts the mean of the four projected corners, taken about (0, 0), to the middle of the
        // picture.
        ccx[k] = (nx - 1) / 2 - sx / 4;
        ccy[k] = (ny - 1) / 2 - sy / 4;
    }
    // Zero disparity at infinity: one principal point for both.
    ccx[0] = ccx[1] = (ccx[0] + ccx[1]) * 0.5;
    ccy[0] = ccy[1] = (ccy[0] + ccy[1]) * 0.5;
    Matrix34 P1{}, P2{};
    P1[0][0] = P1[1][1] = fc_new;
    P1[0][2] = ccx[0];
    P1[1][2] = ccy[0];
    P1[2][2] = 1;
    P2 = P1;
    P2[0][2] = ccx[1];
    P2[1][2] = ccy[1];
    // The baseline in pixels times depth: with focal length 800 and t = -0.1, a point at depth 2
    // moves by -40 px from picture 1 to picture 2.
    P2[idx][3] = t(idx) * fc_new;
    alpha = std::min(alpha, 1.0);
    FloatRect inner1, outer1, inner2, outer2;
    // Both rectangles are measured at the unscaled focal length, because s is derived from them.
    // P1 and P2 must not be zoomed before this.
    get_rectangles(lens1, from_eigen(R1), P1, width, height, inner1, outer1);
    get_rectangles(lens2, from_eigen(R2), P2, width, height, inner2, outer2);
    const double cx1_0 = ccx[0], cy1_0 = ccy[0], cx2_0 = ccx[1], cy2_0 = ccy[1];
    // newImageSize = imageSize: the centres stay.
    const double cx1 = nx * cx1_0 / nx, cy1 = ny * cy1_0 / ny;
    const double cx2 = nx * cx2_0 / nx, cy2 = ny * cy2_0 / ny;
    double s = 1.;
    if (alpha >= 0) {
        // The smallest zoom about the centre at which the inner rectangle covers the picture on
        // all four sides. With the centre at 320 and the inner left edge at 20, that side asks for
        // 320 / 300 = 1.067.
        auto inside = [&](double cx, double cy, double cx0, double cy0, const FloatRect& r) {
            return std::max(std::max(std::max(cx / (cx0 - r.x), cy / (cy0 - r.y)),
                                     (nx - cx) / (float(r.x + r.width) - cx0)),
                            (ny - cy) / (float(r.y + r.height) - cy0));
        };
        // The largest zoom at which the outer rectangle still fits in the picture. With the centre
        // at 320 and the outer left edge at -80, that side allows 320 / 400 = 0.8.
        auto around = [&](double cx, double cy, double cx0, double cy0, const FloatRect& r) {
            return std::min(std::min(std::min(cx / (cx0 - r.x), cy / (cy0 - r.y)),
                                     (nx - cx) / (float(r.x + r.width) - cx0)),
                            (ny - cy) / (float(r.y + r.height) - cy0));
        };
        // One zoom has to serve both pictures, hence the larger demand here and the smaller
        // allowance below. With 1.067 and 0.8, an alpha of 0.5 gives 0.933.
        const double s0 = std::max(inside(cx2, cy2, cx2_0, cy2_0, inner2),
                                   inside(cx1, cy1, cx1_0, cy1_0, inner1));
        const double s1 = std::min(around(cx2, cy2, cx2_0, cy2_0, outer2),
                                   around(cx1, cy1, cx1_0, cy1_0, outer1));
        s = s0 * (1 - alpha) + s1 * alpha;
    }
    fc_new *= s;
    P1[0][0] = P1[1][1] = P2[0][0] = P2[1][1] = fc_new;
    P1[0][2] = cx1;
    P1[1][2] = cy1;
    P2[0][2] = cx2;
    P2[1][2] = cy2;
    // This entry is baseline times focal length, so it must grow with fc_new or depths would
    // change.
    P2[idx][3] = s * P2[idx][3];
    // Zooms the inner rectangle about the principal point as the projection does, rounds its
    // origin up and its size down, and clips it to the picture.
    auto roi = [&](const FloatRect& inner, double cx0, double cy0, double cx, double cy) {
        const PixelRect r{int32_t(std::ceil((inner.x - cx0) * s + cx)),
                          int32_t(std::ceil((inner.y - cy0) * s + cy)),
                          int32_t(std::floor(inner.width * s)),
                          int32_t(std::floor(inner.height * s))};
        return intersect(r, width, height);
    };
    StereoRectification r;
    r.R1 = from_eigen(R1);
    r.R2 = from_eigen(R2);
    r.P1 = P1;
    r.P2 = P2;
    r.roi1 = roi(inner1, cx1_0, cy1_0, cx1, cy1);
    r.roi2 = roi(inner2, cx2_0, cy2_0, cx2, cy2);
    // Takes (x, y, disparity, 1) to homogeneous 3D, disparity being picture 1 minus picture 2
    // along idx. With focal length 800, t = -0.1 and disparity 40, the last coordinate is 400 and
    // the depth 800 / 400 = 2.
    r.Q = Matrix4{{{1, 0, 0, -cx1},
                   {0, 1, 0, -cy1},
                   {0, 0, 0, fc_new},
                   {0, 0, -1. / t(idx), (idx == 0 ? cx1 - cx2 : cy1 - cy2) / t(idx)}}};
    r.vertical = idx == 1;
    out = r;
    return true;
}

// Goes from pixel to ray, through the rotation, and to the rectified pixel. It is linear and so
// leaves out lens distortion, which make_rectify_maps adds. A camera matrix without an inverse
// gives the zero matrix, for which apply_homography returns false.
Matrix3 rectifying_homography(const Lens& lens, const Matrix3& R, const Matrix34& P) {
    Matrix3 Kinv;
    if (!invert(lens_camera_matrix(lens), Kinv)) return Matrix3{};
    return multiply(left3(P), multiply(R, Kinv));
}

bool apply_homography(const Matrix3& H, double x, double y, double& u, double& v) {
    const double w = H[2][0] * x + H[2][1] * y + H[2][2];
    const double a = (H[0][0] * x + H[0][1] * y + H[0][2]) / w;
    const double b = (H[1][0] * x + H[1][1] * y + H[1][2]) / w;
    // A zero w shows up here as infinity or NaN; u and v are then left as they were.
    if (!std::isfinite(a) || !std::isfinite(b)) return false;
    u = a;
    v = b;
    return true;
}

// Builds H2 to send picture 2's epipole to infinity along x, which makes its epipolar lines
// horizontal, then fits H1 to it so that matches share a row. Returns false with out untouched
// when no match survives the filter or a homography is not finite.
bool rectify_uncalibrated(const std::vector<Match>& matches, const FundamentalMatrix& F0,
                          int32_t width, int32_t height, double threshold,
                          UncalibratedRectification& out) {
    if (!all_finite(F0) || width < 1 || height < 1) return false;
    // The nearest rank-2 F and its epipoles.
    Eigen::JacobiSVD<Eigen::Matrix3d> svd(to_eigen(F0), Eigen::ComputeFullU | Eigen::ComputeFullV);
    Eigen::Vector3d w = svd.singularValues();
    w(2) = 0.0;
    const Eigen::Matrix3d F = svd.matrixU() * w.asDiagonal() * svd.matrixV().transpose();
    // The centre rounded half to even, as cvRound does.
    const double cx = std::nearbyint((width - 1) * 0.5), cy = std::nearbyint((height - 1) * 0.5);
    // The matches near both their epipolar lines.
    std::vector<Eigen::Vector2d> m1, m2;
    for (const Match& m : matches) {
        if (!std::isfinite(m.x1) || !std::isfinite(m.y1) || !std::isfinite(m.x2) ||
            !std::isfinite(m.y2))
            continue;
        // A threshold of zero or less keeps every finite match.
        if (threshold > 0) {
            const Eigen::Vector3d x1(m.x1, m.y1, 1.0), x2(m.x2, m.y2, 1.0);
            const Eigen::Vector3d l2 = F * x1, l1 = F.transpose() * x2;
            const double n2 = std::hypot(l2(0), l2(1)), n1 = std::hypot(l1(0), l1(1));
            // Point-to-line distance against threshold, multiplied out to avoid a division; the
            // negated form also drops NaN.
            if (!(std::fabs(x2.dot(l2)) <= threshold * n2 &&
                  std::fabs(x1.dot(l1)) <= threshold * n1))
                continue;
        }
        m1.emplace_back(m.x1, m.y1);
        m2.emplace_back(m.x2, m.y2);
    }
    if (m1.empty()) return false;
    // The left null vector of F is the epipole in picture 2. The decomposition leaves its sign
    // open, so the third component is made positive where it can be, which gives the mirror test
    // below a meaning.
    Eigen::Vector3d e2 = svd.matrixU().col(2);
    if (!(e2(2) > 0)) e2 = -e2;
    const Eigen::Vector3d e2_original = e2;
    Eigen::Matrix3d Tm;
    Tm << 1, 0, -cx, 0, 1, -cy, 0, 0, 1;
    e2 = Tm * e2;
    // The rotation below puts the epipole on the positive x axis wherever it lies. If it started
    // left of the centre, that turns the picture by more than 90 degrees, which MM undoes at the
    // end.
    const bool mirror = e2(0) < 0;
    // The floor avoids a division by zero for an epipole at the centre.
    const double d = std::max(std::sqrt(e2(0) * e2(0) + e2(1) * e2(1)), DBL_EPSILON);
    const double a = e2(0) / d, b = e2(1) / d;
    Eigen::Matrix3d Rm;
    Rm << a, b, 0, -b, a, 0, 0, 0, 1;
    Tm = Rm * Tm;
    e2 = Rm * e2;
    // Chosen so that invf * x + z = 0, which puts the epipole at infinity. An epipole 2000 px from
    // the centre gives -0.0005; one beyond a million px counts as already there.
    const double invf = std::fabs(e2(2)) < 1e-6 * std::fabs(e2(0)) ? 0 : -e2(2) / e2(0);
    Eigen::Matrix3d Km;
    Km << 1, 0, 0, 0, 1, 0, invf, 0, 1;
    Eigen::Matrix3d H2 = Km * Tm;
    Eigen::Matrix3d iT;
    iT << 1, 0, cx, 0, 1, cy, 0, 0, 1;
    H2 = iT * H2;
    e2 = e2_original;
    Eigen::Matrix3d e2x;
    e2x << 0, -e2(2), e2(1), e2(2), 0, -e2(0), -e2(1), e2(0), 0;
    // e2x * F alone is singular. Adding e2 times (1, 1, 1) moves each mapped point only along its
    // epipolar line, so H0 can be invertible and rows still agree with H2.
    Eigen::Matrix3d e2_111;
    e2_111 << e2(0), e2(0), e2(0), e2(1), e2(1), e2(1), e2(2), e2(2), e2(2);
    const Eigen::Matrix3d H0 = H2 * (e2x * F + e2_111);
    // The affine correction: x2' ~ a x1' + b y1' + c in least squares.
    const Eigen::Index n = Eigen::Index(m1.size());
    Eigen::MatrixXd A(n, 3);
    Eigen::VectorXd B(n);
    auto project = [](const Eigen::Matrix3d& H, const Eigen::Vector2d& p) {
        const Eigen::Vector3d q = H * Eigen::Vector3d(p(0), p(1), 1.0);
        return Eigen::Vector2d(q(0) / q(2), q(1) / q(2));
    };
    for (Eigen::Index i = 0; i < n; ++i) {
        const Eigen::Vector2d p1 = project(H0, m1[size_t(i)]), p2 = project(H2, m2[size_t(i)]);
        A.row(i) << p1(0), p1(1), 1.0;
        B(i) = p2(0);
    }
    // With fewer than three independent matches the SVD returns the smallest solution instead of
    // failing.
    const Eigen::Vector3d x = A.jacobiSvd(Eigen::ComputeThinU | Eigen::ComputeThinV).solve(B);
    Eigen::Matrix3d Ha;
    // Only x is changed, so the row agreement of H0 and H2 survives the correction.
    Ha << x(0), x(1), x(2), 0, 1, 0, 0, 0, 1;
    Eigen::Matrix3d H1 = Ha * H0;
    if (mirror) {
        Eigen::Matrix3d MM;
        // A half turn about the centre, applied to both pictures so that they stay aligned.
        MM << -1, 0, cx * 2, 0, -1, cy * 2, 0, 0, 1;
        H1 = MM * H1;
        H2 = MM * H2;
    }
    if (!H1.allFinite() || !H2.allFinite()) return false;
    out.H1 = from_eigen(H1);
    out.H2 = from_eigen(H2);
    out.used = m1.size();
    return true;
}

// Works backwards: for each rectified pixel it finds the position in the picture as shot. Entries
// start as NaN and stay so where there is no source, which covers the whole map when H has no
// inverse.
void make_rectify_maps(const Lens& lens, int32_t width, int32_t height, const Matrix3& H,
                       RectifyMaps& maps) {
    maps.width = std::max(width, 0);
    maps.height = std::max(height, 0);
    const size_t n = size_t(maps.width) * size_t(maps.height);
    maps.x.assign(n, std::numeric_limits<float>::quiet_NaN());
    maps.y.assign(n, std::numeric_limits<float>::quiet_NaN());
    Matrix3 Hinv;
    if (n == 0 || !invert(H, Hinv)) return;
    const bool identity = lens_is_identity(lens);
    for (int32_t i = 0; i < maps.height; ++i)
        for (int32_t j = 0; j < maps.width; ++j) {
            const double X = Hinv[0][0] * j + Hinv[0][1] * i + Hinv[0][2];
            const double Y = Hinv[1][0] * j + Hinv[1][1] * i + Hinv[1][2];
            const double W = Hinv[2][0] * j + Hinv[2][1] * i + Hinv[2][2];
            // A rectified ray behind the camera has no source (H has the sign of K R).
            if (!(W > 0.0)) continue;
            const double u = X / W, v = Y / W;
            double x = u, y = v;
            if (!identity && !distort(lens, u, v, x, y)) continue;
            // Row-major, the order in which remap_table_from_maps walks the table.
            const size_t k = size_t(i) * size_t(maps.width) + size_t(j);
            maps.x[k] = float(x);
            maps.y[k] = float(y);
        }
}

void remap_table_from_maps(const RectifyMaps& maps, int32_t source_width, int32_t source_height,
                           RemapTable& table) {
    reset_remap_table(table, maps.width, maps.height, source_width, source_height);
    const size_t n = table.source.size();
    for (size_t k = 0; k < n && k < maps.x.size(); ++k) {
        const float x = maps.x[k], y = maps.y[k];
        // Pixels without a source keep what reset_remap_table gave them.
        if (!std::isfinite(x) || !std::isfinite(y)) continue;
        // cv::remap takes float maps at 1/32 px.
        set_remap_source(table, k, std::nearbyint(double(x) * 32.0) / 32.0,
                         std::nearbyint(double(y) * 32.0) / 32.0);
    }
}

double valid_fraction(const RemapTable& table) {
    if (table.source.empty()) return 0.0;
    size_t valid = 0;
    // A negative source index counts as a pixel without a source.
    for (int32_t s : table.source) valid += s >= 0;
    return double(valid) / double(table.source.size());
}

// Measures how far matches miss each other across the rectified axis, and their disparity range
// along it. The homographies know no distortion, so matches from a distorting lens have to be
// undistorted beforehand. Matches that do not map to finite points are skipped; if none remain,
// only the defaults come back.
RectifiedAlignment rectified_alignment(const std::vector<Match>& matches, const Matrix3& H1,
                                       const Matrix3& H2, bool vertical) {
    RectifiedAlignment a;
    std::vector<double> across;
    across.reserve(matches.size());
    double squares = 0.0;
    for (const Match& m : matches) {
        double u1, v1, u2, v2;
        if (!apply_homography(H1, m.x1, m.y1, u1, v1) || !apply_homography(H2, m.x2, m.y2, u2, v2))
            continue;
        const double off = vertical ? u1 - u2 : v1 - v2;
        const double along = vertical ? v1 - v2 : u1 - u2;
        // The first accepted match starts the range, so this test has to come before the
        // push_back.
        if (across.empty()) a.along_min = a.along_max = along;
        a.along_min = std::min(a.along_min, along);
        a.along_max = std::max(a.along_max, along);
        across.push_back(std::fabs(off));
        squares += off * off;
        a.largest = std::max(a.largest, std::fabs(off));
    }
    a.count = across.size();
    if (a.count == 0) return a;
    a.rms = std::sqrt(squares / double(a.count));
    const size_t mid = a.count / 2;
    std::nth_element(across.begin(), across.begin() + mid, across.end());
    a.median = across[mid];
    // For an even count nth_element gives the upper middle value, and the lower one is the largest
    // before it: 0.1, 0.2, 0.4, 0.9 give (0.4 + 0.2) / 2 = 0.3.
    if (a.count % 2 == 0)
        a.median = (a.median + *std::max_element(across.begin(), across.begin() + mid)) / 2;
    return a;
}

}  // namespace zembrok
