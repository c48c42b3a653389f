// The robust loop shared by the estimators of estimate_f.h and essential.h: a RANSAC with an
// MSAC score, local optimisation of each new best model, and an adaptive iteration count.
//
// A Problem supplies (static interface, no virtual calls):
//   static constexpr int SAMPLE = k;          the minimal sample size
//   int solve(const size_t* sample, Model* out)   up to MAX_MODELS models from k indices
//   double error2(const Model&, size_t i)     the squared error of match i (px^2)
//   bool refit(const std::vector<size_t>& inliers, const Model& from, Model& out)
//                                             a least-squares model of the inliers
//   static constexpr int MAX_MODELS
// Scores: sum over the matches of min(error2, t^2) (lower is better); a model is abandoned as
// soon as its partial sum passes the best one's. The iteration count after a new best model
// is log(1 - confidence) / log(1 - w^k) for the inlier share w, at most max_iterations.
// Samples come from a splitmix64 generator with the given seed, so a run is repeatable on
// any platform.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "geometry/match.h"
#include "geometry/two_view.h"

namespace zembrok {

// --- helpers of the estimators ---

inline bool usable(const Match& m) {
    return std::isfinite(m.x1) && std::isfinite(m.y1) && std::isfinite(m.x2) && std::isfinite(m.y2);
}

// The matches with finite coordinates and where each came from.
inline void usable_matches(const std::vector<Match>& matches, std::vector<Match>& out,
                           std::vector<size_t>& origin) {
    out.clear();
    origin.clear();
    for (size_t i = 0; i < matches.size(); ++i)
        if (usable(matches[i])) {
            out.push_back(matches[i]);
            origin.push_back(i);
        }
}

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
    int local_steps = 4;  // refits of a new best model on its inliers
};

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
// left M right (Bartoli and Sturm's orthonormal representation: U and V move by rotations).
// False (M untouched) when it could not lower it. In estimate_f.cpp.
bool refine_sampson(const std::vector<Match>& pixels, const std::vector<size_t>& inliers,
                    const Matrix3& left, const Matrix3& right, bool essential, Matrix3& M);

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

template <class Model>
struct RansacOutcome {
    bool found = false;
    Model model{};
    double score = std::numeric_limits<double>::infinity();
    size_t inliers = 0;
    int iterations = 0;
};

// MSAC score of a model, abandoned (returning infinity) once it passes bound; counts inliers.
// The matches go in blocks without a branch, the bound tested after each block.
template <class Problem, class Model>
double msac_score(const Problem& problem, const Model& model, size_t n, double t2, double bound,
                  size_t& inliers) {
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
        if (score > bound) {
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
    for (; it < needed && it < settings.max_iterations; ++it) {
        generator.distinct(n, K, sample);
        const int count = problem.solve(sample, models);
        for (int m = 0; m < count; ++m) {
            size_t in = 0;
            const double score = msac_score(problem, models[m], n, t2, best.score, in);
            if (!(score < best.score)) continue;
            best.found = true;
            best.model = models[m];
            best.score = score;
            best.inliers = in;
            // Local optimisation: refit on the inliers while the score improves.
            for (int step = 0; step < settings.local_steps; ++step) {
                inliers_of(problem, best.model, n, t2, inliers);
                Model refined;
                if (!problem.refit(inliers, best.model, refined)) break;
                size_t rin = 0;
                const double rs = msac_score(problem, refined, n, t2, best.score, rin);
                if (!(rs < best.score)) break;
                best.model = refined;
                best.score = rs;
                best.inliers = rin;
            }
            needed = ransac_iterations_needed(best.inliers, n, K, settings.confidence,
                                              settings.max_iterations);
        }
    }
    best.iterations = it;
    return best;
}

}  // namespace zembrok
