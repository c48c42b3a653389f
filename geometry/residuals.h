// How well point matches fit a fundamental matrix M in use (x2^T M x1 = 0).
//
// For a match x1 = (x1, y1, 1), x2 = (x2, y2, 1) with e = x2^T M x1, l2 = M x1 = (a2, b2, c2)
// (x1's line in image 2) and l1 = M^T x2 = (a1, b1, c1) (x2's line in image 1):
//   in_image2 = |e| / sqrt(a2^2 + b2^2)   the perpendicular distance of x2 from l2, in pixels
//   in_image1 = |e| / sqrt(a1^2 + b1^2)   that of x1 from l1
//   sampson   = |e| / sqrt(a2^2 + b2^2 + a1^2 + b1^2)   the Sampson distance (first-order
//               geometric error of the match)
//   residual  = sqrt((in_image1^2 + in_image2^2) / 2)   the symmetric epipolar distance, RMS
//               of the two
// A line with a = b = 0 (a point at an epipole) has no distance: NaN.
#pragma once

#include <cstddef>
#include <vector>

#include "geometry/epipolar.h"
#include "geometry/match.h"

namespace zembrok {

struct PairDistances {
    double in_image2 = 0, in_image1 = 0, sampson = 0;
};

PairDistances pair_distances(const FundamentalMatrix& M, double x1, double y1, double x2,
                             double y2);
double symmetric_residual(const PairDistances& d);

// Over the matches whose residual is finite (count of them); the others (degenerate lines or
// coordinates too large to square) are counted in degenerate and left out. median (the mean of
// the two middle values for an even count), rms, largest and the share within 1 px
// (residual <= 1, 0..1); all 0 when count is 0.
struct ResidualSummary {
    size_t count = 0, degenerate = 0;
    double median = 0, rms = 0, largest = 0, within_1px = 0;  // share 0..1
};

// scratch holds the residuals; it is reused, so a call allocates nothing once it has grown.
ResidualSummary summarise_residuals(const FundamentalMatrix& M, const std::vector<Match>& matches,
                                    std::vector<double>& scratch);

}  // namespace zembrok
