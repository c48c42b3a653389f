/*
 * Tests whether one homography explains about as many matches as a given fundamental matrix does.
 * The check counts the matches near F, has the robust fit find a homography for the same list, and
 * compares the two counts. Inside the fit, small samples and the later refits are solved in
 * normalised coordinates, while each candidate is taken back to pixels before it is scored, so
 * thresholds stay in pixels throughout. Candidates are ranked by inlier count first and truncated
 * cost second.
 */
#include "geometry/homography_check.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "geometry/residuals.h"
#include "geometry/svd.h"

namespace zembrok {
namespace {

// Moves points to their centroid and scales them to a mean distance of sqrt 2.
struct Normaliser {
    double cx = 0, cy = 0, s = 1;
    Matrix3 matrix() const { return Matrix3{{{s, 0, -s * cx}, {0, s, -s * cy}, {0, 0, 1}}}; }
};

// Points (0, 0) and (4, 0) have centroid (2, 0) and mean distance 2, so s is 0.707 and they land
// at -1.414 and 1.414. An empty list keeps the identity, and coincident points keep s = 1 instead
// of dividing by zero.
Normaliser normaliser(const std::vector<Match>& m, bool second) {
    Normaliser n;
    if (m.empty()) return n;
    for (const Match& p : m) {
        n.cx += second ? p.x2 : p.x1;
        n.cy += second ? p.y2 : p.y1;
    }
    n.cx /= double(m.size());
    n.cy /= double(m.size());
    double d = 0;
    for (const Match& p : m)
        d += std::hypot((second ? p.x2 : p.x1) - n.cx, (second ? p.y2 : p.y1) - n.cy);
    d /= double(m.size());
    n.s = d > 0 ? std::sqrt(2.0) / d : 1.0;
    return n;
}

// The two rows of the DLT for a normalised match (x, y) -> (X, Y).
void dlt_rows(double x, double y, double X, double Y, double* r1, double* r2) {
    // Each row is one projection equation multiplied through by its denominator, which makes it
    // linear in the nine entries of H, taken row by row.
    const double a[9] = {-x, -y, -1, 0, 0, 0, X * x, X * y, X};
    const double b[9] = {0, 0, 0, -x, -y, -1, Y * x, Y * y, Y};
    std::copy(a, a + 9, r1);
    std::copy(b, b + 9, r2);
}

// The exact H of four normalised matches with h33 = 1, by elimination with partial pivoting.
bool solve_four(const std::array<Match, 4>& m, Matrix3& H) {
    double A[8][9];
    for (int k = 0; k < 4; ++k) {
        double r1[9], r2[9];
        dlt_rows(m[k].x1, m[k].y1, m[k].x2, m[k].y2, r1, r2);
        // h33 = 1 moves the last column to the right-hand side.
        for (int c = 0; c < 8; ++c) {
            A[2 * k][c] = r1[c];
            A[2 * k + 1][c] = r2[c];
        }
        A[2 * k][8] = -r1[8];
        A[2 * k + 1][8] = -r2[8];
    }
    // Gauss-Jordan: each column is cleared above and below its pivot, so the system ends diagonal
    // and needs no back-substitution.
    for (int c = 0; c < 8; ++c) {
        int pivot = c;
        for (int r = c + 1; r < 8; ++r)
            if (std::fabs(A[r][c]) > std::fabs(A[pivot][c])) pivot = r;
        // Written as a negated test so that a NaN pivot is refused too. An H whose true h33 is
        // zero also ends here, since h33 = 1 cannot represent it.
        if (!(std::fabs(A[pivot][c]) > 1e-10)) return false;
        for (int k = 0; k < 9; ++k) std::swap(A[c][k], A[pivot][k]);
        for (int r = 0; r < 8; ++r) {
            if (r == c) continue;
            const double f = A[r][c] / A[c][c];
            for (int k = c; k < 9; ++k) A[r][k] -= f * A[c][k];
        }
    }
    double h[9];
    for (int c = 0; c < 8; ++c) h[c] = A[c][8] / A[c][c];
    h[8] = 1.0;
    for (int i = 0; i < 9; ++i) H[i / 3][i % 3] = h[i];
    return all_finite(H);
}

// The least-squares H of normalised matches: the singular vector of the smallest singular
// value of the DLT, from the decomposition of its normal matrix.
bool solve_least_squares(const std::vector<Match>& m, Matrix3& H) {
    if (m.size() < 4) return false;
    // SVDCMP counts from 1, so index 0 of every array is left unused.
    RowMatrix a(10, std::vector<double>(10, 0.0)), v(10, std::vector<double>(10, 0.0));
    std::vector<double> w(10, 0.0);
    for (const Match& p : m) {
        double r1[9], r2[9];
        dlt_rows(p.x1, p.y1, p.x2, p.y2, r1, r2);
        // Summing the products of the rows keeps the matrix 9 x 9 however many matches there are.
        for (int i = 0; i < 9; ++i)
            for (int j = 0; j < 9; ++j) a[i + 1][j + 1] += r1[i] * r1[j] + r2[i] * r2[j];
    }
    if (SVDCMP(a, 9, 9, w, v) != 1) return false;
    // The smallest value is searched for, so nothing depends on the order in which they come back.
    int smallest = 1;
    for (int i = 2; i <= 9; ++i)
        if (w[i] < w[smallest]) smallest = i;
    for (int i = 0; i < 9; ++i) H[i / 3][i % 3] = v[i + 1][smallest];
    return all_finite(H);
}

// H in pixels from H of the normalised frames: T2^-1 Hn T1.
bool to_pixels(const Matrix3& Hn, const Normaliser& n1, const Normaliser& n2, Matrix3& H) {
    Matrix3 t2_inverse;
    if (!invert(n2.matrix(), t2_inverse)) return false;
    H = scaled_to_unit(multiply(t2_inverse, multiply(Hn, n1.matrix())));
    return all_finite(H);
}

// The defaults are the worst possible score: an H without an inverse keeps them and loses to any H
// that could be scored with a finite cost.
struct Scored {
    size_t inliers = 0;
    double cost = std::numeric_limits<double>::infinity();
};

// Counts the matches within the threshold (and the truncated cost that breaks ties).
Scored score(const Matrix3& H, const std::vector<Match>& m, const std::vector<size_t>& which,
             double threshold) {
    Scored s;
    Matrix3 Hi;
    if (!invert(H, Hi)) return s;
    s.cost = 0;
    for (const size_t i : which) {
        const double e = plane_transfer_error(H, Hi, m[i]);
        // A NaN error fails this comparison, so a point sent to infinity is an outlier at full
        // cost. With threshold 2, errors 1, 2 and 5 give two inliers and cost 1 + 4 + 4 = 9.
        const bool in = e <= threshold;
        s.inliers += in;
        s.cost += in ? e * e : threshold * threshold;
    }
    return s;
}

// Strict: equal scores are not better, so the sampling loop keeps the earlier model while a refit
// that ties replaces it.
bool better(const Scored& a, const Scored& b) {
    return a.inliers > b.inliers || (a.inliers == b.inliers && a.cost < b.cost);
}

}  // namespace

double plane_transfer_error(const Matrix3& H, const Matrix3& Hi, const Match& m) {
    // Gives the squared distance in the target picture. Dividing by w makes the scale of M
    // irrelevant, and a NaN from either direction carries into the result.
    const auto transfer = [](const Matrix3& M, double x, double y, double tx, double ty) {
        const double w = M[2][0] * x + M[2][1] * y + M[2][2];
        if (w == 0.0) return std::numeric_limits<double>::quiet_NaN();
        const double u = (M[0][0] * x + M[0][1] * y + M[0][2]) / w - tx;
        const double v = (M[1][0] * x + M[1][1] * y + M[1][2]) / w - ty;
        return u * u + v * v;
    };
    const double forward = transfer(H, m.x1, m.y1, m.x2, m.y2);
    const double backward = transfer(Hi, m.x2, m.y2, m.x1, m.y1);
    return std::sqrt((forward + backward) / 2.0);
}

bool fit_plane_homography(const std::vector<Match>& matches, double threshold_px, Matrix3& H,
                          size_t& inliers) {
    // Filtered before normalising, because a single NaN would spoil the centroid and scale of
    // every point.
    std::vector<Match> finite;
    for (const Match& m : matches)
        if (std::isfinite(m.x1) && std::isfinite(m.y1) && std::isfinite(m.x2) &&
            std::isfinite(m.y2))
            finite.push_back(m);
    const size_t n = finite.size();
    if (n < 4) return false;
    const Normaliser n1 = normaliser(finite, false), n2 = normaliser(finite, true);
    // normal[i] and finite[i] are the same match: the first is for solving, the second for scoring
    // in pixels.
    std::vector<Match> normal(n);
    for (size_t i = 0; i < n; ++i) {
        const Match& m = finite[i];
        normal[i] = Match{(m.x1 - n1.cx) * n1.s, (m.y1 - n1.cy) * n1.s, (m.x2 - n2.cx) * n2.s,
                          (m.y2 - n2.cy) * n2.s};
    }
    std::vector<size_t> scored, all(n);
    for (size_t i = 0; i < n; ++i) all[i] = i;
    // With 5000 matches the step is 5 and indices 0, 5, up to 4995 are scored.
    const size_t step = std::max<size_t>(1, n / PLANE_SCORED);
    for (size_t i = 0; i < n && scored.size() < PLANE_SCORED; i += step) scored.push_back(i);

    uint64_t state = 0x9e3779b97f4a7c15ull;
    const auto next = [&](size_t limit) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // Uses the high bits, since the low bits of a generator modulo 2^64 repeat with short
        // periods.
        return size_t((state >> 33) % limit);
    };
    Scored best;
    Matrix3 best_H{};
    bool found = false;
    int needed = PLANE_ITERATIONS;
    for (int it = 0; it < needed && it < PLANE_ITERATIONS; ++it) {
        std::array<size_t, 4> pick{};
        for (int k = 0; k < 4; ++k) {
            bool repeated = true;
            while (repeated) {
                pick[k] = next(n);
                // Only the first k picks are searched, as the rest still hold their initial zeros.
                // The redraw can end because n is at least 4.
                repeated = std::find(pick.begin(), pick.begin() + k, pick[k]) != pick.begin() + k;
            }
        }
        const std::array<Match, 4> sample{normal[pick[0]], normal[pick[1]], normal[pick[2]],
                                          normal[pick[3]]};
        Matrix3 Hn, candidate;
        if (!solve_four(sample, Hn) || !to_pixels(Hn, n1, n2, candidate)) continue;
        const Scored s = score(candidate, finite, scored, threshold_px);
        if (!found || better(s, best)) {
            best = s;
            best_H = candidate;
            found = true;
            const double share = double(s.inliers) / double(scored.size());
            // The chance that a sample of four holds an outlier. A share of 0.5 gives 0.9375 and
            // 108 samples; 0.3 would ask for about 850 and is capped at 500. A share of 1 ends the
            // loop now, and a share of 0 leaves the count alone, so neither reaches the
            // logarithms.
            const double miss = 1.0 - std::pow(share, 4.0);
            if (miss <= 0.0) {
                needed = it + 1;
            } else if (miss < 1.0) {
                needed = int(std::min<double>(PLANE_ITERATIONS,
                                              std::ceil(std::log(0.001) / std::log(miss))));
            }
        }
    }
    if (!found) return false;
    // Refits on the inliers among all matches.
    for (int round = 0; round < 2; ++round) {
        Matrix3 Hi;
        if (!invert(best_H, Hi)) break;
        std::vector<Match> in;
        // Inliers are chosen by pixel error but collected in normalised form for the solver. Fewer
        // than four make it fail, and the current H stands.
        for (size_t i = 0; i < n; ++i)
            if (plane_transfer_error(best_H, Hi, finite[i]) <= threshold_px)
                in.push_back(normal[i]);
        Matrix3 Hn, refit;
        if (!solve_least_squares(in, Hn) || !to_pixels(Hn, n1, n2, refit)) break;
        // Both are scored on all matches, not the subset used for sampling, so a refit that loses
        // inliers is dropped.
        if (better(score(best_H, finite, all, threshold_px),
                   score(refit, finite, all, threshold_px)))
            break;
        best_H = refit;
    }
    H = best_H;
    inliers = score(best_H, finite, all, threshold_px).inliers;
    return true;
}

PlaneCheck check_plane_or_rotation(const std::vector<Match>& measured, const FundamentalMatrix& F,
                                   double threshold_px) {
    PlaneCheck c;
    c.count = measured.size();
    c.threshold_px = threshold_px;
    for (const Match& m : measured) {
        const double r = symmetric_residual(pair_distances(F, m.x1, m.y1, m.x2, m.y2));
        // A NaN residual compares false and counts as not explained.
        c.f_explained += r <= threshold_px;
    }
    c.fitted = fit_plane_homography(measured, 2.0 * threshold_px, c.H, c.h_explained);
    if (!c.fitted) c.h_explained = 0;
    // Returns with the finding still inconclusive, but the counts and H stay filled for the
    // caller.
    if (c.f_explained < PLANE_MINIMUM) return c;
    // The counts are taken separately over all matches, so H may explain some that F does not.
    // With 12 explained by F the bar is 10.2, so H needs 11.
    c.finding = double(c.h_explained) >= PLANE_SHARE * double(c.f_explained) ? Finding::present
                                                                             : Finding::absent;
    return c;
}

}  // namespace zembrok
