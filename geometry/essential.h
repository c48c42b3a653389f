// The relative pose of two calibrated cameras from point matches: the essential matrix by the
// five-point solver (geometry/minimal_solvers.h) in the robust loop of geometry/ransac.h, the
// rotation and translation direction it holds, and the angles that compare two poses.
//
// Matches are pixels of the undistorted frames (x2^T F x1 = 0, our origin); K1 and K2 are the
// cameras' pinhole matrices. Samples are solved on normalised camera coordinates K^-1 x, and
// every model is scored in pixels through F = K2^-T E K1^-1 with the Sampson distance and the
// MSAC score, so the threshold means what it means for estimate_fundamental(). Each new best
// model is refined by reweighted 8-point fits on its inliers projected onto the essential
// matrices (two equal singular values), and the final one the same way on its inliers.
//
// Pose (camera 2 sees a point X of camera 1's frame at R X + t): of the four decompositions of
// E (R = U W V^T or U W^T V^T, t = +-u3), the one with the most inliers triangulated in front
// of both cameras (cheirality). t has unit length: the matches fix no scale.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "geometry/estimate_f.h"
#include "geometry/match.h"
#include "geometry/two_view.h"

namespace zembrok {

struct EssentialEstimate {
    int status = ESTIMATE_TOO_FEW;  // ESTIMATE_* of estimate_f.h; too few: below 6 matches
    Matrix3 E{};                    // normalised camera coordinates, unit Frobenius norm
    FundamentalMatrix F{};          // K2^-T E K1^-1, largest entry 1
    Matrix3 R{};
    Vector3 t{};
    std::vector<uint8_t> inliers;  // one per match
    size_t inlier_count = 0;
    size_t in_front = 0;  // inliers in front of both cameras with R, t
    double rms = 0.0;     // symmetric residual of F over the inliers, px
    int iterations = 0;
};

// ESTIMATE_NO_MODEL also when a camera matrix is singular.
int estimate_essential(const std::vector<Match>& matches, const Matrix3& K1, const Matrix3& K2,
                       const EstimateOptions& options, EssentialEstimate& out);

// The decomposition of E with the most of the marked matches (normalised camera coordinates;
// all of them without a mask) in front of both cameras; returns that count.
size_t pose_from_essential(const Matrix3& E, const std::vector<Match>& normalised,
                           const std::vector<uint8_t>* mask, Matrix3& R, Vector3& t);

// The angle of the rotation Ra Rb^T, degrees (0..180).
double rotation_angle_deg(const Matrix3& Ra, const Matrix3& Rb);
// The angle between two directions, degrees (0..180); NaN when either is zero.
double direction_angle_deg(const Vector3& a, const Vector3& b);

}  // namespace zembrok
