#include "geometry/residuals.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "geometry/median.h"
#include "geometry/two_view.h"

namespace zembrok {
namespace {

// The line's coefficients need not be normalised: a = 3, b = 4 and e = 10 give 10 / 5 = 2 pixels.
double distance(double e, double a, double b) {
    const double norm = a * a + b * b;
    if (norm == 0.0) return std::numeric_limits<double>::quiet_NaN();
    return std::fabs(e) / std::sqrt(norm);
}

}  // namespace

PairDistances pair_distances(const FundamentalMatrix& matrix, double x1, double y1, double x2,
                             double y2) {
    // Squares of the line coefficients must stay within the range of doubles.
    const FundamentalMatrix M = scaled_to_unit(matrix);
    const double a2 = M[0][0] * x1 + M[0][1] * y1 + M[0][2];
    const double b2 = M[1][0] * x1 + M[1][1] * y1 + M[1][2];
    const double c2 = M[2][0] * x1 + M[2][1] * y1 + M[2][2];
    // The columns of M are used here, for M^T x2. Its third coefficient is left out because e is
    // already known from the other line.
    const double a1 = M[0][0] * x2 + M[1][0] * y2 + M[2][0];
    const double b1 = M[0][1] * x2 + M[1][1] * y2 + M[2][1];
    // One e for all three distances, so that they agree exactly in their numerator.
    const double e = a2 * x2 + b2 * y2 + c2;
    PairDistances d;
    d.in_image2 = distance(e, a2, b2);
    d.in_image1 = distance(e, a1, b1);
    const double both = a2 * a2 + b2 * b2 + a1 * a1 + b1 * b1;
    d.sampson =
        both == 0.0 ? std::numeric_limits<double>::quiet_NaN() : std::fabs(e) / std::sqrt(both);
    return d;
}

// Distances 1 and 7 give sqrt((1 + 49) / 2) = 5. A NaN in either one makes the result NaN.
double symmetric_residual(const PairDistances& d) {
    return std::sqrt((d.in_image1 * d.in_image1 + d.in_image2 * d.in_image2) / 2.0);
}

ResidualSummary summarise_residuals(const FundamentalMatrix& matrix,
                                    const std::vector<Match>& matches,
                                    std::vector<double>& scratch) {
    const FundamentalMatrix M = scaled_to_unit(matrix);
    ResidualSummary s;
    // Within capacity, resize only moves the end: no allocation once grown.
    scratch.resize(matches.size());
    double squares = 0.0;
    size_t count = 0;
    size_t within = 0;
    for (const Match& m : matches) {
        // symmetric_residual(pair_distances(...)) with one square root and no branch:
        // |e| sqrt((1/n1 + 1/n2) / 2); a vanished line (n = 0) gives inf or NaN.
        const double a2 = M[0][0] * m.x1 + M[0][1] * m.y1 + M[0][2];
        const double b2 = M[1][0] * m.x1 + M[1][1] * m.y1 + M[1][2];
        const double c2 = M[2][0] * m.x1 + M[2][1] * m.y1 + M[2][2];
        const double a1 = M[0][0] * m.x2 + M[1][0] * m.y2 + M[2][0];
        const double b1 = M[0][1] * m.x2 + M[1][1] * m.y2 + M[2][1];
        const double e = a2 * m.x2 + b2 * m.y2 + c2;
        const double r =
            std::fabs(e) * std::sqrt(0.5 / (a1 * a1 + b1 * b1) + 0.5 / (a2 * a2 + b2 * b2));
        const bool finite = std::isfinite(r);
        scratch[count] = r;
        count += finite;
        squares += finite ? r * r : 0.0;
        within += finite && r <= 1.0;
        if (finite && r > s.largest) s.largest = r;
    }
    scratch.resize(count);
    s.count = count;
    s.degenerate = matches.size() - count;
    if (count == 0) return s;
    s.rms = std::sqrt(squares / static_cast<double>(count));
    s.within_1px = static_cast<double>(within) / static_cast<double>(count);
    s.median = median_in_place(scratch);
    return s;
}

}  // namespace zembrok
