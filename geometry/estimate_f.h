// Robust estimation from point matches: the fundamental matrix, the homography, and the check
// that tells when the matches cannot determine a fundamental matrix at all.
//
// Fundamental matrix (our convention: x2^T F x1 = 0, pixels with (0, 0) at the centre of the
// top-left pixel). Hartley-normalised 7-point samples in a RANSAC (geometry/ransac.h) with the
// MSAC score on the Sampson distance, local optimisation of each best sample's model by
// iteratively reweighted normalised 8-point fits on its inliers (weights 1 / |grad e|^2, so
// that the fit minimises the Sampson error), the iteration count adapted to the inlier share
// for the confidence asked, then a Levenberg-Marquardt refinement of the Sampson error over
// the inliers on the rank-2 parametrisation F = U diag(1, s, 0) V^T (Bartoli and Sturm's
// orthonormal representation), the inliers taken again after it, from each of the best three
// local optima within 10 % of the best score; the lowest MSAC score wins (the unrefined best
// when no refinement lowers it). Of the two refinements tried, this one gave lower RMS on the
// fixtures than reweighted 8-point fits with a final SVD rank-2 step, which the local
// optimisation keeps.
//
// An inlier is a match whose Sampson distance (geometry/residuals.h) is at most the threshold:
// the first-order distance of the match from the nearest one that fits F exactly, the
// criterion OpenCV's estimators use. The RMS reported is that of the symmetric point-to-line
// residual sqrt((d1^2 + d2^2) / 2) over the inliers (what the residual figures show).
//
// Homography (x2 ~ H x1): normalised 4-point samples, the same loop, weighted DLT refits; the
// error of a match is the symmetric transfer distance sqrt((|x2 - H x1|^2 + |x1 - H^-1 x2|^2)
// / 2). Degeneracy: when the best homography of F's inliers explains at least
// DEGENERATE_SHARE of them (a plane, or a camera that only turned), those matches cannot
// determine F. A homography match carries the noise of both points in two dimensions against
// the single one of the epipolar constraint, so at equal confidence (95 %) its threshold is
// HOMOGRAPHY_THRESHOLD_SCALE = sqrt(2 * 5.99 / 3.84) times F's.
//
// Every run is deterministic: samples come from a generator seeded by the options. Matches
// with a coordinate that is not finite are never sampled and never inliers. Where the matches
// fix the epipoles weakly (far out, as in a near-rectified pair), other seeds may end in
// slightly different optima, as with any RANSAC. About 10 ms for 10 000 matches with 30 %
// outliers on one core (bench/estimate_bench).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "geometry/epipolar.h"
#include "geometry/match.h"
#include "geometry/two_view.h"

namespace zembrok {

struct EstimateOptions {
    double threshold = 1.0;  // px
    double confidence = 0.999;
    int max_iterations = 10000;
    uint64_t seed = 0x5eed5eedULL;
    bool refine = true;  // the final Levenberg-Marquardt refinement
};

constexpr int ESTIMATE_OK = 0;
constexpr int ESTIMATE_TOO_FEW = 1;   // fewer usable matches than a model needs (8 for F)
constexpr int ESTIMATE_NO_MODEL = 2;  // no sample gave a model (degenerate configuration)

struct FundamentalEstimate {
    int status = ESTIMATE_TOO_FEW;
    FundamentalMatrix F{};         // largest entry 1
    std::vector<uint8_t> inliers;  // one per match: 1 inlier, 0 not
    size_t inlier_count = 0;
    double rms = 0.0;  // symmetric residual over the inliers, px
    int iterations = 0;
};

// Status ESTIMATE_OK with out filled, or another status with out.F zero and no inliers.
int estimate_fundamental(const std::vector<Match>& matches, const EstimateOptions& options,
                         FundamentalEstimate& out);

// The Sampson distance of a match (NaN for a degenerate one).
double sampson_distance(const FundamentalMatrix& F, const Match& m);
// The inliers of a given F by the same criterion (mask resized to the matches when given),
// and the RMS of the symmetric residual over them (0 when there are none).
size_t fundamental_inliers(const FundamentalMatrix& F, const std::vector<Match>& matches,
                           double threshold, std::vector<uint8_t>* mask, double* rms);

struct HomographyEstimate {
    int status = ESTIMATE_TOO_FEW;  // too few: below 4 usable matches
    Matrix3 H{};                    // x2 ~ H x1, largest entry 1
    std::vector<uint8_t> inliers;
    size_t inlier_count = 0;
    double rms = 0.0;  // symmetric transfer distance over the inliers, px
    int iterations = 0;
};

int estimate_homography(const std::vector<Match>& matches, const EstimateOptions& options,
                        HomographyEstimate& out);
// The symmetric transfer distance of a match (NaN when H is singular or the point maps to
// infinity).
double homography_distance(const Matrix3& H, const Matrix3& H_inverse, const Match& m);

constexpr double DEGENERATE_SHARE = 0.9;
constexpr double HOMOGRAPHY_THRESHOLD_SCALE = 1.766;

struct DegeneracyCheck {
    bool degenerate = false;
    size_t f_inliers = 0;  // F's inliers examined
    size_t explained = 0;  // of them within the homography's threshold
    double share = 0.0;    // explained / f_inliers (0 without inliers)
    Matrix3 H{};           // the best homography of F's inliers (zero when none was found)
};

// The homography fitted to the matches marked in f_inliers (a mask of the matches' size, as
// FundamentalEstimate gives), with options.threshold * HOMOGRAPHY_THRESHOLD_SCALE. Its samples
// are as many as finding a homography of half of them needs at options.confidence (108 at
// 0.999): the share is exact whenever it is at least one half, and may fall short of the best
// below that, where the answer is the same.
DegeneracyCheck check_degeneracy(const std::vector<Match>& matches,
                                 const std::vector<uint8_t>& f_inliers,
                                 const EstimateOptions& options);

}  // namespace zembrok
