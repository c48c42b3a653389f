// Whether matches can test a fundamental matrix at all: matches of a plane (a calibration
// board, a façade) or of a camera that only turned fit a homography x2 ~ H x1 as well as they
// fit F, and then a whole family of matrices fits them as well as F does, so a good residual
// does not confirm F.
//
// The fit: Hartley's normalised direct linear transform (each picture's points moved to their
// centroid and scaled to a mean distance of sqrt 2) inside a RANSAC loop of 4-point samples
// (a fixed seed, so that a run is repeatable; at most PLANE_ITERATIONS, fewer once a sample
// explains enough for 99.9 % confidence), scored on at most PLANE_SCORED matches spread over
// the list; the best sample's inliers among all matches are refitted by the DLT (least
// squares), twice. A match is explained by H when its symmetric transfer error
// sqrt((|x2 - H x1|^2 + |x1 - H^-1 x2|^2) / 2) is at most 2 t (a transfer error carries the
// noise of both points along both axes, an epipolar distance along one), and by F when its
// symmetric epipolar residual (residuals.h) is at most t.
//
// The matches are those the residuals are measured on: undistorted with a lens (a plane
// maps by a homography between the pinhole frames). The finding (Finding, diagnosis_
// evidence.h): present when H explains at least PLANE_SHARE of the number F explains, absent
// when it explains fewer, inconclusive when F explains fewer than PLANE_MINIMUM.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "geometry/diagnosis_evidence.h"
#include "geometry/epipolar.h"
#include "geometry/match.h"
#include "geometry/two_view.h"

namespace zembrok {

constexpr int PLANE_ITERATIONS = 500;
constexpr size_t PLANE_SCORED = 1000;
constexpr size_t PLANE_MINIMUM = 12;
constexpr double PLANE_SHARE = 0.85;

// A homography fitted robustly. False (H untouched) for fewer than 4 matches or when no
// sample gives a regular H; inliers counts the matches within threshold_px of it (transfer).
bool fit_plane_homography(const std::vector<Match>& matches, double threshold_px, Matrix3& H,
                          size_t& inliers);
// The symmetric transfer error of a match; NaN where H or its inverse sends a point to
// infinity.
double plane_transfer_error(const Matrix3& H, const Matrix3& H_inverse, const Match& m);

struct PlaneCheck {
    Finding finding = Finding::inconclusive;
    size_t count = 0;        // matches
    size_t f_explained = 0;  // within threshold_px of F
    size_t h_explained = 0;  // within 2 threshold_px of H
    double threshold_px = 1.0;
    bool fitted = false;
    Matrix3 H{};
};
PlaneCheck check_plane_or_rotation(const std::vector<Match>& measured, const FundamentalMatrix& F,
                                   double threshold_px = 1.0);

}  // namespace zembrok
