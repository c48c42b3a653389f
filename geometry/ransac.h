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

namespace zembrok {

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
template <class Problem, class Model>
double msac_score(const Problem& problem, const Model& model, size_t n, double t2, double bound,
                  size_t& inliers) {
    double score = 0.0;
    inliers = 0;
    for (size_t i = 0; i < n; ++i) {
        const double e = problem.error2(model, i);
        if (e < t2) {
            score += e;
            ++inliers;
        } else {
            score += t2;
        }
        if (score > bound) return std::numeric_limits<double>::infinity();
    }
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
    size_t sample[K];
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
