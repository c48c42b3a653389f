/*
 * Estimates an essential matrix robustly from pixel matches, polishes it, and reads a relative
 * pose from it. The usable matches are shuffled and carried in two parallel lists: normalised
 * copies for solving and for the depth test, pixels for scoring. The winning model goes through
 * reweighted linear refits and then Sampson refinement, and a step is kept only if the score does
 * not get worse. The final inlier mask is in the caller's order, so it is mapped to the shuffled
 * order before the four candidate poses are compared.
 */
#include "geometry/essential.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <limits>

#include "geometry/eigen_bridge.h"
#include "geometry/minimal_solvers.h"
#include "geometry/ransac.h"

namespace zembrok {
namespace {

using EssentialProblem = EpipolarProblem<5, 10, essential_5point, nearest_essential>;
using EModel = EpipolarModel;

Match normalised_match(const Matrix3& K1inv, const Matrix3& K2inv, const Match& m) {
    const Vector3 a = multiply(K1inv, Vector3{m.x1, m.y1, 1.0});
    const Vector3 b = multiply(K2inv, Vector3{m.x2, m.y2, 1.0});
    return Match{a[0] / a[2], a[1] / a[2], b[0] / b[2], b[1] / b[2]};
}

// Both depths positive (and the point not at infinity) for the ray pair through camera 1 at
// the origin and camera 2 with X2 = R X1 + t.
bool in_front(const Eigen::Matrix3d& R, const Eigen::Vector3d& t, const Match& m) {
    const Eigen::Vector3d x1(m.x1, m.y1, 1.0), x2(m.x2, m.y2, 1.0);
    // d2 x2 = d1 R x1 + t, least squares in (d1, d2).
    Eigen::Matrix<double, 3, 2> A;
    // With everything but t on one side the equation reads d1 R x1 - d2 x2 = -t, hence the minus
    // signs on x2 and t. x1 and x2 have third coordinate 1, so d1 and d2 are depths in units of
    // the length of t.
    A.col(0) = R * x1;
    A.col(1) = -x2;
    const Eigen::Matrix2d N = A.transpose() * A;
    const double det = N.determinant();
    // If R x1 = x2 with squared length n, N is (n, -n; -n, n) and its determinant is 0. The limit
    // scales with N's own size, and the negated test also turns away NaN.
    if (!(std::fabs(det) > 1e-12 * N.squaredNorm())) return false;  // parallel rays
    const Eigen::Vector2d d = N.inverse() * (A.transpose() * -t);
    // Points beyond 1000 baselines carry no sign that can be trusted.
    return d(0) > 0.0 && d(1) > 0.0 && d(0) < 1000.0 && d(1) < 1000.0;
}

}  // namespace

size_t pose_from_essential(const Matrix3& E, const std::vector<Match>& normalised,
                           const std::vector<uint8_t>* mask, Matrix3& R, Vector3& t) {
    Eigen::JacobiSVD<Eigen::Matrix3d> svd(to_eigen(E), Eigen::ComputeFullU | Eigen::ComputeFullV);
    Eigen::Matrix3d U = svd.matrixU(), V = svd.matrixV();
    // Negating a 3x3 matrix flips the sign of its determinant, so U and V become rotations, and Ra
    // and Rb with them. The sign this may change in E is harmless, since both signs of t are
    // tried.
    if (U.determinant() < 0) U = -U;
    if (V.determinant() < 0) V = -V;
    Eigen::Matrix3d W;
    W << 0, -1, 0, 1, 0, 0, 0, 0, 1;
    const Eigen::Matrix3d Ra = U * W * V.transpose(), Rb = U * W.transpose() * V.transpose();
    const Eigen::Vector3d u3 = U.col(2);
    size_t best = 0;
    bool any = false;
    for (int k = 0; k < 4; ++k) {
        const Eigen::Matrix3d& Rk = k < 2 ? Ra : Rb;
        const Eigen::Vector3d tk = k % 2 ? Eigen::Vector3d(-u3) : u3;
        size_t count = 0;
        for (size_t i = 0; i < normalised.size(); ++i)
            if ((!mask || (i < mask->size() && (*mask)[i])) && in_front(Rk, tk, normalised[i]))
                ++count;
        // The first candidate is taken even with a count of 0, so R and t are always written. On a
        // tie the earlier candidate stays.
        if (!any || count > best) {
            any = true;
            best = count;
            R = from_eigen(Rk);
            t = Vector3{tk(0), tk(1), tk(2)};
        }
    }
    return best;
}

int estimate_essential(const std::vector<Match>& matches, const Matrix3& K1, const Matrix3& K2,
                       const EstimateOptions& options, EssentialEstimate& out) {
    out = EssentialEstimate{};
    std::vector<Match> pixels;
    std::vector<size_t> origin;
    usable_matches(matches, options.seed, pixels, origin);
    if (pixels.size() < 6) return out.status = ESTIMATE_TOO_FEW;
    Matrix3 K1inv, K2inv;
    if (!invert(K1, K1inv) || !invert(K2, K2inv)) return out.status = ESTIMATE_NO_MODEL;
    std::vector<Match> normalised(pixels.size());
    for (size_t i = 0; i < pixels.size(); ++i)
        normalised[i] = normalised_match(K1inv, K2inv, pixels[i]);
    EssentialProblem problem{pixels, normalised, transposed(K2inv), K1inv, {}, {}};
    const RansacOutcome<EModel> best =
        run_ransac<EssentialProblem, EModel>(problem, pixels.size(), ransac_settings(options));
    if (!best.found) return out.status = ESTIMATE_NO_MODEL;
    const double t2 = options.threshold * options.threshold;
    EModel model = best.model;
    if (options.refine) {
        // Reweighted refits on the final inliers while the score improves.
        size_t ignored;
        double score = msac_score(problem, model, pixels.size(), t2,
                                  std::numeric_limits<double>::infinity(), ignored);
        std::vector<size_t> inliers;
        for (int step = 0; step < 10; ++step) {
            inliers_of(problem, model, pixels.size(), t2, inliers);
            EModel refined;
            if (!problem.refit(inliers, model, refined)) break;
            const double s = msac_score(problem, refined, pixels.size(), t2,
                                        std::numeric_limits<double>::infinity(), ignored);
            // A NaN score also ends the loop here, with model still the last accepted fit.
            if (!(s < score)) break;
            const bool small = score - s < 1e-9 * score;
            model = refined;
            score = s;
            if (small) break;
        }
        // Then the Sampson error itself, on the essential manifold, while the inliers change.
        std::vector<size_t> previous;
        inliers_of(problem, model, pixels.size(), t2, inliers);
        for (int round = 0; round < 3 && inliers != previous; ++round) {
            Matrix3 E = model.M;
            if (!refine_sampson(pixels, inliers, nullptr, problem.left, problem.right, true, E))
                break;
            const EModel candidate = problem.make(E);
            const double s = msac_score(problem, candidate, pixels.size(), t2,
                                        std::numeric_limits<double>::infinity(), ignored);
            if (!(s <= score)) break;
            model = candidate;
            score = s;
            // previous takes the set just refined on and inliers is filled afresh. Once the two
            // agree, another round would work on the same matches, so the loop ends.
            previous.swap(inliers);
            inliers_of(problem, model, pixels.size(), t2, inliers);
        }
    }
    out.E = model.M;
    out.F = pixel_matrix(model);
    out.inlier_count =
        fundamental_inliers(out.F, matches, options.threshold, &out.inliers, &out.rms);
    std::vector<uint8_t> usable_mask(pixels.size(), 0);
    // normalised follows the shuffled list, and origin[k] gives the caller's index: if shuffled
    // entry 0 came from match 7, usable_mask[0] is out.inliers[7].
    for (size_t k = 0; k < pixels.size(); ++k) usable_mask[k] = out.inliers[origin[k]];
    out.in_front = pose_from_essential(out.E, normalised, &usable_mask, out.R, out.t);
    out.iterations = best.iterations;
    return out.status = ESTIMATE_OK;
}

// The trace of a rotation is 1 + 2 cos. For a quarter turn about z it is 1, so c = 0, and D[1][0]
// - D[0][1] = 2 gives s = 1: atan2(1, 0) is 90 degrees.
double rotation_angle_deg(const Matrix3& Ra, const Matrix3& Rb) {
    const Matrix3 D = multiply(Ra, transposed(Rb));
    const double c = std::clamp((D[0][0] + D[1][1] + D[2][2] - 1.0) / 2.0, -1.0, 1.0);
    // Near zero acos loses digits; the skew part gives the sine.
    const double s = 0.5 * std::sqrt((D[2][1] - D[1][2]) * (D[2][1] - D[1][2]) +
                                     (D[0][2] - D[2][0]) * (D[0][2] - D[2][0]) +
                                     (D[1][0] - D[0][1]) * (D[1][0] - D[0][1]));
    return std::atan2(s, c) * 180.0 / M_PI;
}

// Both atan2 arguments scale with the two lengths, so no normalising is needed: (1, 0, 0) and (0,
// 2, 0) give atan2(2, 0) = 90 degrees.
double direction_angle_deg(const Vector3& a, const Vector3& b) {
    const double na = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
    const double nb = std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]);
    if (!(na > 0.0) || !(nb > 0.0)) return std::numeric_limits<double>::quiet_NaN();
    const double dot = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
    const double cx = a[1] * b[2] - a[2] * b[1], cy = a[2] * b[0] - a[0] * b[2],
                 cz = a[0] * b[1] - a[1] * b[0];
    return std::atan2(std::sqrt(cx * cx + cy * cy + cz * cz), dot) * 180.0 / M_PI;
}

}  // namespace zembrok
