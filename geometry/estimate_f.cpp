/*
 * Fits fundamental matrices and homographies to point matches that contain outliers, and judges
 * whether a homography alone explains a fundamental matrix's inliers. Both estimators filter and
 * shuffle the matches, normalise them, run the shared robust loop on a problem object, and report
 * inliers in the caller's order. The fundamental path then refines several candidates with a
 * Levenberg-Marquardt minimiser of the Sampson error, which the essential estimator also uses
 * through refine_sampson. Models are solved in normalised coordinates but measured in pixels, so
 * each problem carries the matrices that convert between the two.
 */
#include "geometry/estimate_f.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "geometry/eigen_bridge.h"
#include "geometry/minimal_solvers.h"
#include "geometry/ransac.h"
#include "geometry/residuals.h"

namespace zembrok {
namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Fills the template slot where the essential problem passes nearest_essential; a fundamental
// matrix needs no such projection here.
Matrix3 unchanged(const Matrix3& m) {
    return m;
}

// Fundamental matrices on Hartley-normalised matches (the 8-point fit is rank 2 already).
using FundamentalProblem = EpipolarProblem<7, 3, fundamental_7point, unchanged>;
using FModel = EpipolarModel;

// --- Levenberg-Marquardt on F = T2^T U diag(1, s, 0) V^T T1 ---

struct OrthonormalF {
    // U and V are kept as rotations and s is the second singular value over the first. The third
    // is fixed at 0, so each matrix built from this form has rank 2 at most, without a constraint
    // in the minimiser. Three angles for U, three for V and s make seven parameters.
    Eigen::Matrix3d U, V;
    double s = 0.0;
};

// Drops the overall scale and the third singular value: singular values (4, 2, 0.1) become s =
// 0.5. A zero matrix gives s = 0 instead of a division by zero.
OrthonormalF orthonormal_form(const Matrix3& Fn) {
    Eigen::JacobiSVD<Eigen::Matrix3d> svd(to_eigen(Fn), Eigen::ComputeFullU | Eigen::ComputeFullV);
    OrthonormalF o;
    o.U = svd.matrixU();
    o.V = svd.matrixV();
    if (o.U.determinant() < 0) o.U = -o.U;  // F's sign does not matter
    if (o.V.determinant() < 0) o.V = -o.V;
    const Eigen::Vector3d sv = svd.singularValues();
    o.s = sv(0) > 0 ? sv(1) / sv(0) : 0.0;
    return o;
}

Eigen::Matrix3d normalised_of(const OrthonormalF& o) {
    return o.U * Eigen::Vector3d(1.0, o.s, 0.0).asDiagonal() * o.V.transpose();
}

Eigen::Matrix3d rotation_of(const Eigen::Vector3d& w) {
    return to_eigen(rotation_from_vector(Vector3{w(0), w(1), w(2)}));
}

// Derivative, at zero angle, of a rotation about axis k. For k = 2, a = 0 and b = 1, so m(0, 1) =
// -1 and m(1, 0) = 1.
Eigen::Matrix3d skew(int k) {
    Eigen::Matrix3d m = Eigen::Matrix3d::Zero();
    const int a = (k + 1) % 3, b = (k + 2) % 3;
    m(a, b) = -1.0;
    m(b, a) = 1.0;
    return m;
}

// Minimises the weighted sum of squared Sampson distances over the listed inliers. It holds
// references and a pointer to the caller's vectors, so it must not outlive them. T2t * Fn * T1
// takes the normalised matrix to pixels, which is where the error is measured.
struct SampsonRefiner {
    const std::vector<Match>& pixels;
    const std::vector<size_t>& inliers;
    const std::vector<double>* weights;  // one per listed match, or none (all 1)
    Eigen::Matrix3d T1, T2t;
    bool essential;  // s stays 1

    double weight(size_t k) const { return weights ? (*weights)[k] : 1.0; }

    Eigen::Matrix3d pixel_of(const Eigen::Matrix3d& Fn) const { return T2t * Fn * T1; }

    double cost(const OrthonormalF& o) const {
        const Eigen::Matrix3d F = pixel_of(normalised_of(o));
        double f[9];
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) f[3 * r + c] = F(r, c);
        double sum = 0.0;
        for (size_t k = 0; k < inliers.size(); ++k)
            sum += weight(k) * sampson2(f, pixels[inliers[k]]);
        return sum;
    }

    // Builds the Gauss-Newton system: H is the sum of w J J^T and g the sum of w r J, where r is a
    // match's signed Sampson distance. D is the same for all matches, so the chain rule needs just
    // one 9-vector per match, the derivative of r by the entries of the pixel matrix.
    void normal_equations(const OrthonormalF& o, Eigen::Matrix<double, 7, 7>& H,
                          Eigen::Matrix<double, 7, 1>& g) const {
        const Eigen::Matrix3d S = Eigen::Vector3d(1.0, o.s, 0.0).asDiagonal();
        Eigen::Matrix<double, 9, 7> D;  // d vec(F pixel) / d parameters
        D.setZero();
        // With essential set, column 6 of D stays zero, and so do row and column 6 of H and entry
        // 6 of g.
        for (int k = 0; k < (essential ? 6 : 7); ++k) {
            Eigen::Matrix3d G;
            // run() updates U to U * rotation, so the derivative sits between U and S. V is
            // updated the same way but enters transposed, which reverses the rotation and gives
            // the minus sign in the next case.
            if (k < 3)
                G = o.U * skew(k) * S * o.V.transpose();
            else if (k < 6)
                G = -o.U * S * skew(k - 3) * o.V.transpose();
            else
                G = o.U * Eigen::Vector3d(0.0, 1.0, 0.0).asDiagonal() * o.V.transpose();
            const Eigen::Matrix3d P = pixel_of(G);
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c) D(3 * r + c, k) = P(r, c);
        }
        const Eigen::Matrix3d F = pixel_of(normalised_of(o));
        H.setZero();
        g.setZero();
        for (size_t k = 0; k < inliers.size(); ++k) {
            const Match& m = pixels[inliers[k]];
            const double w = weight(k);
            const Eigen::Vector3d x1(m.x1, m.y1, 1.0), x2(m.x2, m.y2, 1.0);
            const Eigen::Vector3d l2 = F * x1, l1 = F.transpose() * x2;
            const double e = x2.dot(l2);
            const double gg = l2(0) * l2(0) + l2(1) * l2(1) + l1(0) * l1(0) + l1(1) * l1(1);
            // Without a gradient the distance is undefined, so the match adds nothing; cost() does
            // not go through this test.
            if (!(gg > 0.0)) continue;
            const double root = std::sqrt(gg);
            const double r = e / root;
            Eigen::Matrix<double, 9, 1> dr;
            // Quotient rule for r = e / sqrt(gg): de/dF(j, k) is x2(j) * x1(k), and dg is the
            // derivative of gg. Only the first two entries of each line enter gg, hence the tests
            // on j and k. The inner k is a column of F and hides the match index.
            for (int j = 0; j < 3; ++j)
                for (int k = 0; k < 3; ++k) {
                    double dg = 0.0;
                    if (j < 2) dg += 2 * l2(j) * x1(k);
                    if (k < 2) dg += 2 * l1(k) * x2(j);
                    dr(3 * j + k) = x2(j) * x1(k) / root - e * dg / (2 * gg * root);
                }
            const Eigen::Matrix<double, 7, 1> J = D.transpose() * dr;
            for (int c = 0; c < 7; ++c)
                for (int q = c; q < 7; ++q) H(q, c) += w * J(c) * J(q);
            g += w * r * J;
        }
        // The loop filled just the lower triangle; this mirrors it into the upper one.
        H = H.selfadjointView<Eigen::Lower>();
    }

    // Lowers the Sampson error of the inliers from Fn; false when it could not.
    bool run(Matrix3& Fn) const {
        // The work is done on a copy in orthonormal form, and Fn is written only after the cost
        // has strictly dropped. On false the caller's matrix is as it was.
        OrthonormalF o = orthonormal_form(Fn);
        if (essential) o.s = 1.0;
        double current = cost(o);
        const double start = current;
        if (!std::isfinite(current)) return false;
        // lambda carries over between iterations: a step accepted at 1e-3 makes the next iteration
        // start at 1e-4, and each rejected step multiplies it by 10.
        double lambda = 1e-3;
        for (int it = 0; it < 50; ++it) {
            Eigen::Matrix<double, 7, 7> H;
            Eigen::Matrix<double, 7, 1> g;
            normal_equations(o, H, g);
            bool improved = false;
            while (lambda < 1e12) {
                Eigen::Matrix<double, 7, 7> A = H;
                // Damping in proportion to the diagonal suits parameters of different scale. The
                // floor of 1e-12 still damps a parameter whose diagonal entry is zero.
                for (int k = 0; k < 7; ++k) A(k, k) += lambda * std::max(H(k, k), 1e-12);
                // Since g(6) is zero too, a pivot of 1 makes step(6) zero and keeps the system
                // solvable. The damping matters here as well: with s = 1, turning U and V by the
                // same angle about their third axis leaves the matrix unchanged, so the six
                // remaining parameters have one redundant direction.
                if (essential) A(6, 6) = 1.0;  // no s: its row and column are zero
                const Eigen::Matrix<double, 7, 1> step = A.ldlt().solve(-g);
                if (!step.allFinite()) break;
                OrthonormalF next = o;
                next.U = o.U * rotation_of(step.head<3>());
                next.V = o.V * rotation_of(step.segment<3>(3));
                if (!essential) next.s = o.s + step(6);
                const double c = cost(next);
                // A NaN cost fails this test and is handled like a worse step, with more damping.
                if (c < current) {
                    const double gain = current - c;
                    o = next;
                    current = c;
                    lambda = std::max(lambda / 10, 1e-12);
                    // A tiny gain is still accepted, but it ends the outer loop. improved also
                    // stays false when no damping up to the limit lowers the cost.
                    improved = gain > 1e-12 * current;
                    break;
                }
                lambda *= 10;
            }
            if (!improved) break;
        }
        if (!(current < start)) return false;
        const Eigen::Matrix3d out = normalised_of(o);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) Fn[r][c] = out(r, c);
        return true;
    }
};

double msac_total(const FundamentalProblem& p, const FModel& model, double t2) {
    size_t ignored;
    return msac_score(p, model, p.pixels.size(), t2, std::numeric_limits<double>::infinity(),
                      ignored);
}

// --- homographies ---

struct HModel {
    // h is the pixel homography from image 1 to image 2 and inverse the way back, both row by row.
    // Keeping both spares an inversion for each match scored.
    Matrix3 normalised{};
    double h[9] = {}, inverse[9] = {};
};

// Mean of the squared transfer errors in the two images, in square pixels. With the identity, (0,
// 0) matched to (3, 4) is off by 25 in each image, so the result is 50 / 2 = 25, a distance of 5.
inline double transfer2(const double* h, const double* g, const Match& m) {
    const double w2 = h[6] * m.x1 + h[7] * m.y1 + h[8];
    const double w1 = g[6] * m.x2 + g[7] * m.y2 + g[8];
    // A point sent to infinity gets an infinite error, so it cannot pass an inlier threshold.
    if (w2 == 0.0 || w1 == 0.0) return std::numeric_limits<double>::infinity();
    const double u2 = (h[0] * m.x1 + h[1] * m.y1 + h[2]) / w2 - m.x2;
    const double v2 = (h[3] * m.x1 + h[4] * m.y1 + h[5]) / w2 - m.y2;
    const double u1 = (g[0] * m.x2 + g[1] * m.y2 + g[2]) / w1 - m.x1;
    const double v1 = (g[3] * m.x2 + g[4] * m.y2 + g[5]) / w1 - m.y1;
    return (u2 * u2 + v2 * v2 + u1 * u1 + v1 * v1) / 2;
}

// Gives run_ransac the homography model. Indices passed to its methods refer to the shuffled
// lists, in which pixels[i] and normalised[i] are the same match.
struct HomographyProblem {
    static constexpr int SAMPLE = 4;
    static constexpr int MAX_MODELS = 1;
    const std::vector<Match>& pixels;
    const std::vector<Match>& normalised;
    Matrix3 T1, T2inv;
    std::vector<Match> gathered;

    // Hn maps normalised points, so T1 is applied first and T2inv last. A homography that cannot
    // be inverted is refused, because the backward error needs G.
    bool make(const Matrix3& Hn, HModel& m) const {
        const Matrix3 H = scaled_to_unit(multiply(T2inv, multiply(Hn, T1)));
        Matrix3 G;
        if (!invert(H, G)) return false;
        m.normalised = Hn;
        flatten(H, m.h);
        flatten(G, m.inverse);
        return true;
    }
    int solve(const size_t* sample, HModel* out) {
        Match s[SAMPLE];
        for (int i = 0; i < SAMPLE; ++i) s[i] = normalised[sample[i]];
        Matrix3 Hn;
        return homography_4point(s, Hn) && make(Hn, out[0]) ? 1 : 0;
    }
    double error2(const HModel& model, size_t i) const {
        return transfer2(model.h, model.inverse, pixels[i]);
    }
    bool refit(const std::vector<size_t>& inliers, const HModel&, HModel& out) {
        if (inliers.size() < 4) return false;
        gathered.resize(inliers.size());
        for (size_t k = 0; k < inliers.size(); ++k) gathered[k] = normalised[inliers[k]];
        Matrix3 Hn;
        return homography_dlt(gathered.data(), gathered.size(), nullptr, Hn) && make(Hn, out);
    }
};

// The usable matches in shuffled order, where they came from, and their Hartley-normalised
// copies; false when fewer than needed are usable.
struct Prepared {
    std::vector<Match> pixels, normalised;
    std::vector<size_t> origin;
    PointNormalisation n1, n2;
};

// The normalisation is computed once from all usable matches, outliers included. On false, n1, n2
// and normalised have not been filled.
bool prepare(const std::vector<Match>& matches, uint64_t seed, size_t needed, Prepared& p) {
    usable_matches(matches, seed, p.pixels, p.origin);
    if (p.pixels.size() < needed) return false;
    hartley_normalisation(p.pixels, nullptr, p.n1, p.n2);
    p.normalised = normalised_matches(p.pixels, p.n1, p.n2);
    return true;
}

}  // namespace

// Fits the eight-point matrix again with each match weighted by the inverse of its squared
// gradient under the current pixel matrix f, which brings the linear error close to the Sampson
// error. gathered and weights are scratch buffers of the caller, resized here so that repeated
// calls can reuse their storage.
bool reweighted_8point(const std::vector<Match>& normalised, const std::vector<Match>& pixels,
                       const std::vector<size_t>& inliers, const double* f,
                       std::vector<Match>& gathered, std::vector<double>& weights, Matrix3& M) {
    if (inliers.size() < 8) return false;
    gathered.resize(inliers.size());
    weights.resize(inliers.size());
    for (size_t k = 0; k < inliers.size(); ++k) {
        gathered[k] = normalised[inliers[k]];
        const double g = gradient2(f, pixels[inliers[k]]);
        // A zero gradient would divide by zero; such a match gets no weight instead.
        weights[k] = g > 0.0 ? 1.0 / g : 0.0;
    }
    return fundamental_8point(gathered.data(), gathered.size(), weights.data(), M);
}

// Afterwards out[k] equals matches[origin[k]] for each k, which is how callers map results back.
// The order depends on the seed alone for given matches. out must not be the same vector as
// matches, since it is resized before matches is read for the last time.
void usable_matches(const std::vector<Match>& matches, uint64_t seed, std::vector<Match>& out,
                    std::vector<size_t>& origin) {
    origin.clear();
    for (size_t i = 0; i < matches.size(); ++i)
        if (usable(matches[i])) origin.push_back(i);
    SampleGenerator generator(seed ^ 0x0123456789abcdefULL);
    // Fisher-Yates shuffle, from the last place down; shuffling the indices first means each match
    // is copied just once.
    for (size_t i = origin.size(); i > 1; --i) std::swap(origin[i - 1], origin[generator.below(i)]);
    out.resize(origin.size());
    for (size_t k = 0; k < origin.size(); ++k) out[k] = matches[origin[k]];
}

// M is the normalised matrix, and left * M * right is its pixel form. The minimum counts keep the
// number of matches above the free parameters: seven for a fundamental matrix, five for an
// essential one.
bool refine_sampson(const std::vector<Match>& pixels, const std::vector<size_t>& inliers,
                    const std::vector<double>* weights, const Matrix3& left, const Matrix3& right,
                    bool essential, Matrix3& M) {
    if (inliers.size() < (essential ? 6u : 8u)) return false;
    if (weights && weights->size() != inliers.size()) return false;
    // The members are declared T1 then T2t, so right comes before left in this list.
    const SampsonRefiner refiner{pixels,          inliers,        weights,
                                 to_eigen(right), to_eigen(left), essential};
    return refiner.run(M);
}

double sampson_distance(const FundamentalMatrix& F, const Match& m) {
    return pair_distances(F, m.x1, m.y1, m.x2, m.y2).sampson;
}

size_t fundamental_inliers(const FundamentalMatrix& F, const std::vector<Match>& matches,
                           double threshold, std::vector<uint8_t>* mask, double* rms) {
    if (mask) mask->assign(matches.size(), 0);
    size_t count = 0;
    double squares = 0.0;
    for (size_t i = 0; i < matches.size(); ++i) {
        const Match& m = matches[i];
        if (!usable(m)) continue;
        const PairDistances d = pair_distances(F, m.x1, m.y1, m.x2, m.y2);
        // Written as a negated test so that a NaN distance is refused too.
        if (!(d.sampson <= threshold)) continue;
        // The Sampson distance decides membership, while rms is taken over the symmetric residual.
        // A pair whose residual is not finite is left out of count and mask as well, so the three
        // results describe the same matches.
        const double r = symmetric_residual(d);
        if (!std::isfinite(r)) continue;
        ++count;
        squares += r * r;
        if (mask) (*mask)[i] = 1;
    }
    if (rms) *rms = count ? std::sqrt(squares / double(count)) : 0.0;
    return count;
}

int estimate_fundamental(const std::vector<Match>& matches, const EstimateOptions& options,
                         FundamentalEstimate& out) {
    out = FundamentalEstimate{};
    Prepared p;
    // Eight matches are asked for although a sample takes seven, so at least one is left to tell
    // the solver's models apart.
    if (!prepare(matches, options.seed, 8, p)) return out.status = ESTIMATE_TOO_FEW;
    const std::vector<Match>& pixels = p.pixels;
    FundamentalProblem problem{pixels,        p.normalised, transposed(p.n2.matrix()),
                               p.n1.matrix(), {},           {}};
    const RansacSettings settings = ransac_settings(options);
    const RansacOutcome<FModel> best =
        run_ransac<FundamentalProblem, FModel>(problem, pixels.size(), settings);
    if (!best.found) return out.status = ESTIMATE_NO_MODEL;
    const double t2 = options.threshold * options.threshold;
    FModel model = best.model;
    if (options.refine) {
        // From each candidate within 10 % of the best score: the inliers' Sampson error, the
        // inliers taken again, until they stay the same (three rounds at most). The lowest
        // score wins, the unrefined best among them.
        double lowest = msac_total(problem, model, t2);
        std::vector<size_t> inliers, previous;
        for (const auto& candidate : best.candidates) {
            // Lower scores are better: with a best score of 200, candidates up to 220 are refined.
            if (candidate.first > 1.1 * best.score) continue;
            FModel refined = candidate.second;
            // The inlier history belongs to one candidate; a set left from the one before could
            // end the first round early.
            previous.clear();
            for (int round = 0; round < 3; ++round) {
                inliers_of(problem, refined, pixels.size(), t2, inliers);
                if (inliers == previous) break;
                Matrix3 Fn = refined.M;
                if (!refine_sampson(pixels, inliers, nullptr, problem.left, problem.right, false,
                                    Fn))
                    break;
                refined = problem.make(Fn);
                previous.swap(inliers);
            }
            const double s = msac_total(problem, refined, t2);
            // A strict comparison, so on a tie the model found earlier stays, and a NaN score
            // never wins.
            if (s < lowest) {
                lowest = s;
                model = refined;
            }
        }
    }
    out.F = pixel_matrix(model);
    out.inlier_count =
        fundamental_inliers(out.F, matches, options.threshold, &out.inliers, &out.rms);
    out.iterations = best.iterations;
    return out.status = ESTIMATE_OK;
}

// H_inverse is used as given and not checked against H. The result is in pixels, or NaN when
// either mapping sends the point to infinity.
double homography_distance(const Matrix3& H, const Matrix3& H_inverse, const Match& m) {
    double h[9], g[9];
    flatten(H, h);
    flatten(H_inverse, g);
    const double e = transfer2(h, g, m);
    return std::isfinite(e) ? std::sqrt(e) : NaN;
}

int estimate_homography(const std::vector<Match>& matches, const EstimateOptions& options,
                        HomographyEstimate& out) {
    out = HomographyEstimate{};
    Prepared p;
    if (!prepare(matches, options.seed, 4, p)) return out.status = ESTIMATE_TOO_FEW;
    const std::vector<Match>& pixels = p.pixels;
    const std::vector<size_t>& origin = p.origin;
    Matrix3 T2inv;
    if (!invert(p.n2.matrix(), T2inv)) return out.status = ESTIMATE_NO_MODEL;
    HomographyProblem problem{pixels, p.normalised, p.n1.matrix(), T2inv, {}};
    const RansacOutcome<HModel> best =
        run_ransac<HomographyProblem, HModel>(problem, pixels.size(), ransac_settings(options));
    if (!best.found) return out.status = ESTIMATE_NO_MODEL;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) out.H[r][c] = best.model.h[3 * r + c];
    out.inliers.assign(matches.size(), 0);
    double squares = 0.0;
    const double t2 = options.threshold * options.threshold;
    for (size_t k = 0; k < pixels.size(); ++k) {
        // Errors here are squared, so they are compared with the squared threshold. Matches that
        // were not usable are not in pixels and keep the 0 assigned above.
        const double e = problem.error2(best.model, k);
        if (!(e < t2)) continue;
        out.inliers[origin[k]] = 1;
        ++out.inlier_count;
        squares += e;
    }
    out.rms = out.inlier_count ? std::sqrt(squares / double(out.inlier_count)) : 0.0;
    out.iterations = best.iterations;
    return out.status = ESTIMATE_OK;
}

// Matches that a single homography explains do not fix a fundamental matrix, so a large share of
// them marks the estimate as degenerate. With 100 inliers of which 80 fit the homography, share is
// 0.8, which is compared with DEGENERATE_SHARE. If no inlier is given or no homography is found,
// the result keeps its default values apart from f_inliers.
DegeneracyCheck check_degeneracy(const std::vector<Match>& matches,
                                 const std::vector<uint8_t>& f_inliers,
                                 const EstimateOptions& options) {
    DegeneracyCheck check;
    std::vector<Match> chosen;
    for (size_t i = 0; i < matches.size() && i < f_inliers.size(); ++i)
        if (f_inliers[i] && usable(matches[i])) chosen.push_back(matches[i]);
    check.f_inliers = chosen.size();
    if (chosen.empty()) return check;
    EstimateOptions h = options;
    h.threshold = options.threshold * HOMOGRAPHY_THRESHOLD_SCALE;
    // Enough samples to find, at the confidence asked, a homography of half of them.
    h.max_iterations =
        std::min(options.max_iterations,
                 ransac_iterations_needed(1, 2, 4, options.confidence, options.max_iterations));
    HomographyEstimate estimate;
    if (estimate_homography(chosen, h, estimate) != ESTIMATE_OK) return check;
    check.H = estimate.H;
    check.explained = estimate.inlier_count;
    check.share = double(check.explained) / double(check.f_inliers);
    check.degenerate = check.share >= DEGENERATE_SHARE;
    return check;
}

}  // namespace zembrok
