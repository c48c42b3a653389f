// The robust loop shared by the estimators of estimate_f.h and essential.h: a RANSAC with an
// MSAC score, local optimisation, and an adaptive iteration count; and the helpers those
// estimators share (Sampson distances, the epipolar problem, the Sampson refinement).
//
// A Problem supplies (static interface, no virtual calls):
//   static constexpr int SAMPLE = k;          the minimal sample size
//   int solve(const size_t* sample, Model* out)   up to MAX_MODELS models from k indices
//   double error2(const Model&, size_t i)     the squared error of match i (px^2)
//   bool refit(const std::vector<size_t>& inliers, const Model& from, Model& out)
//                                             a least-squares model of the inliers
//   static constexpr int MAX_MODELS
// Local optimisation runs from each sample whose model scores better than every sample's before
// it (the LO-RANSAC rule: not only from the best model so far, which after a first optimisation
// no raw sample beats, so that the search would stay in the first basin it found).
// Scores: sum over the matches of min(error2, t^2) (lower is better); a sample's model is
// abandoned as soon as its partial sum passes the best sample's, or fails the bail-out test of
// msac_score. The iteration count after a new best model is log(1 - confidence) /
// log(1 - w^k) for the inlier share w, at most max_iterations.
// Samples come from a splitmix64 generator with the given seed, so a run is repeatable on
// any platform.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "geometry/estimate_f.h"
#include "geometry/match.h"
#include "geometry/two_view.h"

namespace zembrok {

// --- helpers of the estimators ---

inline bool usable(const Match& m) {
    return std::isfinite(m.x1) && std::isfinite(m.y1) && std::isfinite(m.x2) && std::isfinite(m.y2);
}

// The matches with finite coordinates, in an order shuffled by the seed (so that any stretch
// of them is a fair sample, as the bail-out test of msac_score needs), and where each came
// from.
void usable_matches(const std::vector<Match>& matches, uint64_t seed, std::vector<Match>& out,
                    std::vector<size_t>& origin);

// e^2 / |grad e|^2 of x2^T F x1, F row-major: infinity or NaN for a vanished gradient, which
// no comparison with a threshold takes for an inlier.
inline double sampson2(const double* f, const Match& m) {
    const double a2 = f[0] * m.x1 + f[1] * m.y1 + f[2];
    const double b2 = f[3] * m.x1 + f[4] * m.y1 + f[5];
    const double c2 = f[6] * m.x1 + f[7] * m.y1 + f[8];
    const double a1 = f[0] * m.x2 + f[3] * m.y2 + f[6];
    const double b1 = f[1] * m.x2 + f[4] * m.y2 + f[7];
    const double e = a2 * m.x2 + b2 * m.y2 + c2;
    const double g = a2 * a2 + b2 * b2 + a1 * a1 + b1 * b1;
    return e * e / g;
}

inline double gradient2(const double* f, const Match& m) {
    const double a2 = f[0] * m.x1 + f[1] * m.y1 + f[2];
    const double b2 = f[3] * m.x1 + f[4] * m.y1 + f[5];
    const double a1 = f[0] * m.x2 + f[3] * m.y2 + f[6];
    const double b1 = f[1] * m.x2 + f[4] * m.y2 + f[7];
    return a2 * a2 + b2 * b2 + a1 * a1 + b1 * b1;
}

inline void flatten(const Matrix3& m, double* f) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) f[3 * r + c] = m[r][c];
}

struct RansacSettings {
    double threshold = 1.0;  // px
    double confidence = 0.999;
    int max_iterations = 10000;
    uint64_t seed = 0x5eed5eedULL;
    int local_steps = 4;  // refits of a sample's model on its inliers
};

inline RansacSettings ransac_settings(const EstimateOptions& o) {
    RansacSettings s;
    s.threshold = o.threshold;
    s.confidence = o.confidence;
    s.max_iterations = o.max_iterations;
    s.seed = o.seed;
    return s;
}

// splitmix64: small, fast, and the same numbers everywhere.
struct SampleGenerator {
    uint64_t state;
    explicit SampleGenerator(uint64_t seed) : state(seed) {}
    uint64_t next() {
        uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    // Uniform on 0..n-1 (n >= 1), without modulo bias.
    size_t below(size_t n) {
        const uint64_t limit = std::numeric_limits<uint64_t>::max() -
                               std::numeric_limits<uint64_t>::max() % uint64_t(n);
        uint64_t v;
        do v = next();
        while (v >= limit);
        return size_t(v % n);
    }
    // k distinct indices of 0..n-1 (k <= n).
    void distinct(size_t n, int k, size_t* out) {
        for (int i = 0; i < k; ++i) {
            size_t v;
            bool again;
            do {
                v = below(n);
                again = std::find(out, out + i, v) != out + i;
            } while (again);
            out[i] = v;
        }
    }
};

// Levenberg-Marquardt on M = U diag(1, s, 0) V^T (s = 1 fixed for an essential matrix)
// lowering the sum of the squared Sampson distances of the listed pixel matches to
// left M right (Bartoli and Sturm's orthonormal representation: U and V move by rotations),
// each weighted by weights[k] when given. False (M untouched) when it could not lower it. In
// estimate_f.cpp.
bool refine_sampson(const std::vector<Match>& pixels, const std::vector<size_t>& inliers,
                    const std::vector<double>* weights, const Matrix3& left, const Matrix3& right,
                    bool essential, Matrix3& M);

// One reweighted 8-point fit of the listed matches (normalised, with their pixels): each
// algebraic error divided by its gradient at the model f (pixels, row-major), which makes the
// fit minimise the Sampson error to first order. gathered and weights are scratch. In
// estimate_f.cpp.
bool reweighted_8point(const std::vector<Match>& normalised, const std::vector<Match>& pixels,
                       const std::vector<size_t>& inliers, const double* f,
                       std::vector<Match>& gathered, std::vector<double>& weights, Matrix3& M);

// A model of the epipolar constraint: M in the frame its solver works in, and f = left M
// right, the fundamental matrix in pixels (row-major) it is scored with.
struct EpipolarModel {
    Matrix3 M{};
    double f[9] = {};
};

// The model's fundamental matrix in pixels, largest entry 1.
inline FundamentalMatrix pixel_matrix(const EpipolarModel& model) {
    FundamentalMatrix F{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) F[r][c] = model.f[3 * r + c];
    return scaled_to_unit(F);
}

// The Problem of run_ransac for fundamental and essential matrices: samples of K matches of
// the solver's frame (normalised), up to N models from SOLVER, refits by reweighted_8point
// mapped by PROJECT (the nearest matrix of the kind), scores by the Sampson distance in pixels.
template <int K, int N, int (*SOLVER)(const Match*, std::array<Matrix3, N>&),
          Matrix3 (*PROJECT)(const Matrix3&)>
struct EpipolarProblem {
    static constexpr int SAMPLE = K;
    static constexpr int MAX_MODELS = N;
    const std::vector<Match>& pixels;
    const std::vector<Match>& normalised;
    Matrix3 left, right;
    std::vector<Match> gathered;
    std::vector<double> weights;

    EpipolarModel make(const Matrix3& M) const {
        EpipolarModel m;
        m.M = M;
        flatten(multiply(left, multiply(M, right)), m.f);
        return m;
    }
    int solve(const size_t* sample, EpipolarModel* out) {
        Match s[K];
        for (int i = 0; i < K; ++i) s[i] = normalised[sample[i]];
        std::array<Matrix3, N> found;
        const int n = SOLVER(s, found);
        for (int i = 0; i < n; ++i) out[i] = make(found[i]);
        return n;
    }
    double error2(const EpipolarModel& model, size_t i) const {
        return sampson2(model.f, pixels[i]);
    }
    bool refit(const std::vector<size_t>& inliers, const EpipolarModel& from, EpipolarModel& out) {
        Matrix3 M;
        if (!reweighted_8point(normalised, pixels, inliers, from.f, gathered, weights, M))
            return false;
        out = make(PROJECT(M));
        return true;
    }
};

inline int ransac_iterations_needed(size_t inliers, size_t n, int sample, double confidence,
                                    int max_iterations) {
    if (n == 0 || inliers == 0) return max_iterations;
    const double w = double(inliers) / double(n);
    const double p = std::pow(w, sample);
    if (p >= 1.0) return 1;
    const double denominator = std::log1p(-p);
    if (!(denominator < 0.0)) return max_iterations;
    const double k = std::log(1.0 - confidence) / denominator;
    if (!(k < double(max_iterations))) return max_iterations;
    return std::max(1, int(std::ceil(k)));
}

constexpr int RANSAC_CANDIDATES = 3;

template <class Model>
struct RansacOutcome {
    bool found = false;
    Model model{};
    // The best results of distinct local optimisations, best first (at most
    // RANSAC_CANDIDATES): where the geometry is weakly determined, their basins differ, and
    // a final refinement of each may end lower than that of the best alone.
    std::vector<std::pair<double, Model>> candidates;
    double score = std::numeric_limits<double>::infinity();
    size_t inliers = 0;
    int iterations = 0;
};

// MSAC score of a model, abandoned (returning infinity) once it passes bound; counts inliers.
// The matches go in blocks without a branch, the bound tested after each block. With bail_out
// (Capel's test, for matches in random order) a model is also abandoned when after k matches
// its partial score exceeds the share k / n of the bound by three standard deviations of a
// sum of k terms in 0..t^2 (t^2 sqrt(k) / 2 each): a model that would have beaten the bound
// survives that with a probability above 99.8 %, and a poor one is dropped after a few hundred
// matches instead of most of them.
template <class Problem, class Model>
double msac_score(const Problem& problem, const Model& model, size_t n, double t2, double bound,
                  size_t& inliers, bool bail_out = false) {
    constexpr size_t BLOCK = 64;
    double score = 0.0;
    size_t count = 0;
    for (size_t start = 0; start < n; start += BLOCK) {
        const size_t end = std::min(n, start + BLOCK);
        double block = 0.0;
        size_t in = 0;
        for (size_t i = start; i < end; ++i) {
            const double e = problem.error2(model, i);
            const bool inlier = e < t2;
            block += inlier ? e : t2;
            in += inlier;
        }
        score += block;
        count += in;
        const bool hopeless =
            bail_out && end < n &&
            score > bound * (double(end) / double(n)) + 1.5 * t2 * std::sqrt(double(end));
        if (score > bound || hopeless) {
            inliers = count;
            return std::numeric_limits<double>::infinity();
        }
    }
    inliers = count;
    return score;
}

template <class Problem, class Model>
void inliers_of(const Problem& problem, const Model& model, size_t n, double t2,
                std::vector<size_t>& out) {
    out.clear();
    for (size_t i = 0; i < n; ++i)
        if (problem.error2(model, i) < t2) out.push_back(i);
}

template <class Model>
void keep_candidate(std::vector<std::pair<double, Model>>& list, const Model& model, double score) {
    auto at = std::find_if(list.begin(), list.end(),
                           [&](const std::pair<double, Model>& c) { return score < c.first; });
    if (at == list.end() && list.size() >= size_t(RANSAC_CANDIDATES)) return;
    list.insert(at, {score, model});
    if (list.size() > size_t(RANSAC_CANDIDATES)) list.pop_back();
}

template <class Problem, class Model>
RansacOutcome<Model> run_ransac(Problem& problem, size_t n, const RansacSettings& settings) {
    RansacOutcome<Model> best;
    constexpr int K = Problem::SAMPLE;
    if (n < size_t(K)) return best;
    const double t2 = settings.threshold * settings.threshold;
    SampleGenerator generator(settings.seed);
    size_t sample[K] = {};
    Model models[Problem::MAX_MODELS];
    std::vector<size_t> inliers;
    int needed = settings.max_iterations;
    int it = 0;
    double best_sample = std::numeric_limits<double>::infinity();
    auto consider = [&](const Model& model, double score, size_t in) {
        if (!(score < best.score)) return;
        best.found = true;
        best.model = model;
        best.score = score;
        best.inliers = in;
    };
    for (; it < needed && it < settings.max_iterations; ++it) {
        generator.distinct(n, K, sample);
        const int count = problem.solve(sample, models);
        for (int m = 0; m < count; ++m) {
            size_t in = 0;
            const double score = msac_score(problem, models[m], n, t2, best_sample, in, true);
            if (!(score < best_sample)) continue;
            best_sample = score;
            consider(models[m], score, in);
            // Local optimisation: refits on the inliers while the score improves. Each run's
            // result is a candidate for the final refinement.
            Model current = models[m];
            double local = score;
            size_t local_inliers = in;
            for (int step = 0; step < settings.local_steps; ++step) {
                inliers_of(problem, current, n, t2, inliers);
                Model refined;
                if (!problem.refit(inliers, current, refined)) break;
                size_t rin = 0;
                const double rs = msac_score(problem, refined, n, t2,
                                             std::numeric_limits<double>::infinity(), rin);
                if (!(rs < local)) break;
                current = refined;
                local = rs;
                local_inliers = rin;
            }
            consider(current, local, local_inliers);
            keep_candidate(best.candidates, current, local);
            needed = ransac_iterations_needed(best.inliers, n, K, settings.confidence,
                                              settings.max_iterations);
        }
    }
    best.iterations = it;
    return best;
}

}  // namespace zembrok
