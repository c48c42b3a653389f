// Two-view solvers on point matches: the fundamental matrix from 7 matches (up to three
// solutions) and from 8 or more (least squares), the homography from 4 or more, and the
// essential matrix from 5 matches of normalised camera coordinates (up to ten solutions).
//
// Every solver works in the frame its matches are given in and returns matrices of that frame
// (x2^T F x1 = 0, x2 ~ H x1). The estimators call them on Hartley-normalised points (see
// hartley_normalisation), where the linear systems are well conditioned; the *_normalised
// wrappers do that for callers holding pixel matches.
//
// Algorithms: the 7-point solver takes the two-dimensional null space of the epipolar
// equations and the real roots of det(a F1 + (1 - a) F2) = 0 (Hartley and Zisserman, 11.1.2);
// the 8-point solver the eigenvector of the smallest eigenvalue of the (weighted) normal
// equations, then the nearest rank-2 matrix by SVD; the homography the direct linear
// transform; the 5-point solver the Groebner basis method of Stewenius, Engels and Nister
// (2006): ten cubic constraints (det E = 0 and 2 E E^T E - tr(E E^T) E = 0) on the
// four-dimensional null space, reduced on the degree-3 monomials, and the eigenvectors of the
// action matrix of x on the ten monomials of degree at most 2.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "geometry/match.h"
#include "geometry/two_view.h"

namespace zembrok {

// p' = scale * (p - centre): centroid at the origin, mean distance sqrt(2) (scale 1 when all
// points coincide). matrix() is the 3x3 form.
struct PointNormalisation {
    double scale = 1.0, cx = 0.0, cy = 0.0;
    Matrix3 matrix() const {
        return Matrix3{{{scale, 0.0, -scale * cx}, {0.0, scale, -scale * cy}, {0.0, 0.0, 1.0}}};
    }
};

// The normalisations of image 1's and image 2's points of the matches (over those whose
// index is listed, or all of them when indices is null).
void hartley_normalisation(const std::vector<Match>& matches, const std::vector<size_t>* indices,
                           PointNormalisation& n1, PointNormalisation& n2);
// The matches with both normalisations applied.
std::vector<Match> normalised_matches(const std::vector<Match>& matches,
                                      const PointNormalisation& n1, const PointNormalisation& n2);

// Up to three fundamental matrices (rank 2, unit Frobenius norm) through the seven matches;
// returns their number (0 when the matches are degenerate).
int fundamental_7point(const Match* m, std::array<Matrix3, 3>& out);

// The least-squares fundamental matrix of n >= 8 matches, each equation weighted by
// weights[i] when given (a zero weight leaves a match out), made rank 2. False when the
// system is degenerate or not finite.
bool fundamental_8point(const Match* m, size_t n, const double* weights, Matrix3& F);
// The same on pixel matches: normalised first, F returned in pixels (largest entry 1).
bool fundamental_8point_normalised(const std::vector<Match>& matches, Matrix3& F);

// The homography x2 ~ H x1 through four matches (false when three of them are collinear
// in an image or the system is degenerate), and the least-squares one of n >= 4 matches with
// optional weights.
bool homography_4point(const Match* m, Matrix3& H);
bool homography_dlt(const Match* m, size_t n, const double* weights, Matrix3& H);

// Up to ten essential matrices (unit Frobenius norm) through five matches of normalised
// camera coordinates (K^-1 x of each image); returns their number.
int essential_5point(const Match* m, std::array<Matrix3, 10>& out);

// The nearest essential matrix (two equal singular values, one zero) of m, unit Frobenius norm.
Matrix3 nearest_essential(const Matrix3& m);
// The nearest rank-2 matrix of m.
Matrix3 nearest_rank2(const Matrix3& m);

}  // namespace zembrok
