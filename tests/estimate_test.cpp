// The minimal solvers on exact synthetic views, the robust fundamental matrix against
// OpenCV's (USAC_MAGSAC, 1 px, 0.999, 10000) on the chessboard rig's corners with planted
// outliers and on the aloe pair's SIFT matches (tools/make_rectify_fixtures.py), the
// homography and the degeneracy check on one chessboard (a plane) and on the whole rig.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "estimate_data.h"
#include "geometry/estimate_f.h"
#include "geometry/lens.h"
#include "geometry/minimal_solvers.h"
#include "geometry/residuals.h"

namespace zembrok {
namespace {

using test_data::DATA;

// A pair of cameras with known pose and the exact matches they give. The tests rebuild F or E from
// the matches alone and use the other fields as the truth.
struct Scene {
    Matrix3 K1, K2, R;
    Vector3 T;
    std::vector<Match> matches;
};

// Points in front of two cameras (camera 2 sees X at R X + T), projected exactly.
Scene synthetic_scene(size_t n, uint32_t seed, bool planar = false) {
    Scene s;
    s.K1 = Matrix3{{{800, 0, 320}, {0, 790, 240}, {0, 0, 1}}};
    s.K2 = Matrix3{{{760, 0, 300}, {0, 770, 250}, {0, 0, 1}}};
    s.R = rotation_from_vector(Vector3{0.05, -0.2, 0.03});
    s.T = Vector3{-1.0, 0.1, 0.2};
    std::mt19937 rng(seed);
    // The standard fixes the numbers mt19937 yields but not how this distribution maps them, so a
    // seed may give other points with another standard library. The tests therefore rely on the
    // geometry and not on particular coordinates.
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    while (s.matches.size() < n) {
        // Braced initialisers are evaluated left to right, so x, y and z take their draws in a
        // fixed order.
        const Vector3 X{2 * u(rng), 1.5 * u(rng), planar ? 6.0 + 0.5 * u(rng) * 0 : 5 + 2 * u(rng)};
        const Vector3 x1 = multiply(s.K1, X);
        const Vector3 X2 = multiply(s.R, X);
        const Vector3 x2 = multiply(s.K2, Vector3{X2[0] + s.T[0], X2[1] + s.T[1], X2[2] + s.T[2]});
        s.matches.push_back({x1[0] / x1[2], x1[1] / x1[2], x2[0] / x2[2], x2[1] / x2[2]});
    }
    return s;
}

// The worst match decides, so a small result means that F fits the whole set, including the
// matches that were not in the solver's sample.
double largest_residual(const FundamentalMatrix& F, const std::vector<Match>& matches) {
    double largest = 0.0;
    for (const Match& m : matches)
        largest = std::max(largest, symmetric_residual(pair_distances(F, m.x1, m.y1, m.x2, m.y2)));
    return largest;
}

// The mask runs parallel to the matches and must be at least as long. If it selects nothing, the
// result is 0 / 0, a NaN, which fails the comparisons made with it.
double rms_over(const FundamentalMatrix& F, const std::vector<Match>& matches,
                const std::vector<uint8_t>& mask) {
    double squares = 0.0;
    size_t n = 0;
    for (size_t i = 0; i < matches.size(); ++i) {
        if (!mask[i]) continue;
        const Match& m = matches[i];
        const double r = symmetric_residual(pair_distances(F, m.x1, m.y1, m.x2, m.y2));
        squares += r * r;
        ++n;
    }
    return std::sqrt(squares / double(n));
}

TEST(MinimalSolvers, SevenAndEightPointsFitExactViews) {
    const Scene s = synthetic_scene(40, 3);
    PointNormalisation n1, n2;
    // The solver works on coordinates that are shifted and scaled per image, which keeps its
    // equations well conditioned for pixel values in the hundreds.
    hartley_normalisation(s.matches, nullptr, n1, n2);
    const std::vector<Match> norm = normalised_matches(s.matches, n1, n2);
    std::array<Matrix3, 3> F7;
    // Seven points leave a cubic equation to solve, hence one to three real solutions. Which one
    // is the true F cannot be told from the seven matches, so the loop below tries each on the
    // full set of 40.
    const int count = fundamental_7point(norm.data(), F7);
    ASSERT_GE(count, 1);
    // One of the solutions is the true F: every match of the view fits it.
    double best = 1e9;
    for (int i = 0; i < count; ++i) {
        // F7 relates normalised points n1 x1 and n2 x2. Putting those into x2' F x1 = 0 gives n2^T
        // F7 n1 for pixels, and the transpose must stand on the image 2 side.
        const Matrix3 F = multiply(transposed(n2.matrix()), multiply(F7[i], n1.matrix()));
        best = std::min(best, largest_residual(F, s.matches));
    }
    EXPECT_LT(best, 1e-6);
    Matrix3 F8;
    ASSERT_TRUE(fundamental_8point_normalised(s.matches, F8));
    EXPECT_LT(largest_residual(F8, s.matches), 1e-6);
    // Rank 2.
    EXPECT_LT(std::fabs(determinant(F8)), 1e-12);
}

TEST(MinimalSolvers, FivePointsGiveTheTrueEssentialMatrix) {
    // Exactly the five matches the solver takes, so no further match could tell its solutions
    // apart; the known pose does that below.
    const Scene s = synthetic_scene(5, 11);
    Matrix3 K1i, K2i;
    ASSERT_TRUE(invert(s.K1, K1i));
    ASSERT_TRUE(invert(s.K2, K2i));
    std::vector<Match> n;
    for (const Match& m : s.matches) {
        // The inverse camera matrix turns a pixel into a ray. The essential matrix relates such
        // rays, not pixels.
        const Vector3 a = multiply(K1i, Vector3{m.x1, m.y1, 1.0});
        const Vector3 b = multiply(K2i, Vector3{m.x2, m.y2, 1.0});
        n.push_back({a[0] / a[2], a[1] / a[2], b[0] / b[2], b[1] / b[2]});
    }
    std::array<Matrix3, 10> E;
    const int count = essential_5point(n.data(), E);
    ASSERT_GE(count, 1);
    // With camera 2 seeing X at R X + T, the essential matrix is [T]x R. Its squared entries are
    // summed so that it can be scaled to unit Frobenius norm, the scale at which the solver's
    // answers are compared.
    Matrix3 truth = multiply(cross_matrix(s.T), s.R);
    double norm = 0.0;
    for (const auto& row : truth)
        for (double v : row) norm += v * v;
    double best = 1e9;
    for (int i = 0; i < count; ++i) {
        // E and -E describe the same constraint, so the distance to both signs is taken and the
        // smaller one kept.
        double plus = 0.0, minus = 0.0;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) {
                const double t = truth[r][c] / std::sqrt(norm);
                plus += (E[i][r][c] - t) * (E[i][r][c] - t);
                minus += (E[i][r][c] + t) * (E[i][r][c] + t);
            }
        best = std::min(best, std::sqrt(std::min(plus, minus)));
    }
    EXPECT_LT(best, 1e-8);
}

TEST(MinimalSolvers, DegenerateSamplesGiveNothing) {
    // Seven matches on one line in both images.
    std::vector<Match> line;
    // Image 1 holds the points (i, 2i) and image 2 the points (3i, 1 - i): each set lies on one
    // line. Such samples do not determine a matrix, and the solvers must say so rather than return
    // an arbitrary one.
    for (int i = 0; i < 8; ++i) line.push_back({double(i), 2.0 * i, 3.0 * i, 1.0 - i});
    std::array<Matrix3, 3> F7;
    EXPECT_EQ(fundamental_7point(line.data(), F7), 0);
    Matrix3 H;
    EXPECT_FALSE(homography_4point(line.data(), H));
}

// One data set together with the figures OpenCV reached on it, which serve as the bar for the
// estimates.
struct Reference {
    std::vector<Match> matches;
    std::vector<uint8_t> truth;  // empty when unknown
    FundamentalMatrix F{};
    double inliers = 0, rms_inliers = 0, rms_truth = 0;
};

Reference reference(const std::string& name) {
    Reference r;
    r.matches = test_data::read_matches(DATA + "estimate/" + name + "_matches.txt");
    if (name == "chessboard")
        r.truth = test_data::read_mask(DATA + "estimate/chessboard_truth.txt");
    for (const auto& b : test_data::read_blocks(DATA + "estimate/references.txt", "set"))
        if (b.words.at(0) == name) {
            // The second word of the set's opening line is its number of matches. Comparing it
            // catches a matches file and a references file that do not belong together.
            EXPECT_EQ(std::stoul(b.words.at(1)), r.matches.size()) << name;
            r.F = test_data::matrix3(b["F"]);
            r.inliers = b["inliers"].at(0);
            r.rms_inliers = b["rms_inliers"].at(0);
            // Block's operator[] gives an empty vector for an absent tag, so this must be tested
            // before at(0), which would throw. Without the tag rms_truth stays 0.
            if (!b["rms_truth"].empty()) r.rms_truth = b["rms_truth"].at(0);
        }
    return r;
}

TEST(EstimateFundamental, ChessboardWithPlantedOutliersAsGoodAsOpenCV) {
    const Reference ref = reference("chessboard");
    ASSERT_EQ(ref.matches.size(), ref.truth.size());
    FundamentalEstimate e;
    ASSERT_EQ(estimate_fundamental(ref.matches, EstimateOptions{}, e), ESTIMATE_OK);
    // Measured over the true corners and not over the estimate's own inliers: an estimate could
    // otherwise look better simply by accepting fewer matches.
    EXPECT_LE(rms_over(e.F, ref.matches, ref.truth), 1.05 * ref.rms_truth);
    EXPECT_GE(double(e.inlier_count), 0.99 * ref.inliers);
    // The planted outliers stay out (a random match may fall near its line by chance).
    size_t planted_in = 0, corners_in = 0;
    for (size_t i = 0; i < ref.matches.size(); ++i) {
        if (!e.inliers[i]) continue;
        (ref.truth[i] ? corners_in : planted_in)++;
    }
    EXPECT_LE(planted_in, 3u);
    EXPECT_EQ(corners_in + planted_in, e.inlier_count);
    // The reported RMS must be the one that the returned F and the returned mask give, not a
    // figure left from an earlier step of the estimate.
    EXPECT_NEAR(rms_over(e.F, ref.matches, e.inliers), e.rms, 1e-9);
}

// The aloe pair's epipoles lie far out along x, where the matches fix them weakly: robust
// estimators land in slightly different basins from one seed to another (OpenCV's USAC too:
// 0.21 to 0.37 px over eight seeds of its generator). Over seven seeds, each estimate keeps
// 99 % of OpenCV's inliers, and the median RMS over the inliers is within 5 % of OpenCV's.
TEST(EstimateFundamental, AloeSiftMatchesAsGoodAsOpenCV) {
    const Reference ref = reference("aloe");
    ASSERT_GT(ref.matches.size(), 1000u);
    // OpenCV's inliers are the matches within 1 px of its F by the Sampson distance.
    double their_rms = 0.0;
    // Run on OpenCV's own F, this must give OpenCV's own count and RMS. Only then do the
    // comparisons below measure both sides with the same distance.
    EXPECT_EQ(fundamental_inliers(ref.F, ref.matches, 1.0, nullptr, &their_rms), ref.inliers);
    EXPECT_NEAR(their_rms, ref.rms_inliers, 1e-9);
    std::vector<double> rms;
    for (uint64_t seed = 1; seed <= 7; ++seed) {
        EstimateOptions o;
        o.seed = seed;
        FundamentalEstimate e;
        ASSERT_EQ(estimate_fundamental(ref.matches, o, e), ESTIMATE_OK);
        EXPECT_GE(double(e.inlier_count), 0.99 * ref.inliers) << seed;
        // A single seed may land in a weaker basin, so the limit for each is loose; the median
        // below is held to 5 %.
        EXPECT_LE(e.rms, 1.25 * ref.rms_inliers) << seed;
        rms.push_back(e.rms);
    }
    std::sort(rms.begin(), rms.end());
    // After sorting, index 3 of the seven values is the median.
    EXPECT_LE(rms[3], 1.05 * ref.rms_inliers);
}

TEST(EstimateFundamental, RepeatableAndSeeded) {
    const Reference ref = reference("chessboard");
    FundamentalEstimate a, b, c;
    EstimateOptions o;
    estimate_fundamental(ref.matches, o, a);
    estimate_fundamental(ref.matches, o, b);
    // Equal seeds must repeat bit for bit, so the doubles are compared exactly. Another seed need
    // only come within 1 % of the inlier count.
    EXPECT_EQ(a.F, b.F);
    EXPECT_EQ(a.inliers, b.inliers);
    o.seed = 12345;
    estimate_fundamental(ref.matches, o, c);
    EXPECT_EQ(c.status, ESTIMATE_OK);
    EXPECT_NEAR(double(c.inlier_count), double(a.inlier_count), 0.01 * a.inlier_count);
}

TEST(EstimateFundamental, TooFewOrUnusableMatches) {
    Scene s = synthetic_scene(12, 5);
    FundamentalEstimate e;
    std::vector<Match> seven(s.matches.begin(), s.matches.begin() + 7);
    EXPECT_EQ(estimate_fundamental(seven, EstimateOptions{}, e), ESTIMATE_TOO_FEW);
    EXPECT_TRUE(e.inliers.empty());
    // Matches that are not finite are never inliers and do not count towards the eight.
    std::vector<Match> some = s.matches;
    // Five of the twelve matches become unusable and leave seven, one short of the eight needed.
    for (int i = 0; i < 5; ++i) some[i].x2 = std::nan("");
    EXPECT_EQ(estimate_fundamental(some, EstimateOptions{}, e), ESTIMATE_TOO_FEW);
    some = s.matches;
    some[3].y1 = std::numeric_limits<double>::infinity();
    ASSERT_EQ(estimate_fundamental(some, EstimateOptions{}, e), ESTIMATE_OK);
    // The mask keeps one entry per input match, the unusable one included, so its indices still
    // fit the caller's list: 12 entries, 11 of them set.
    EXPECT_EQ(e.inliers.size(), some.size());
    EXPECT_EQ(e.inliers[3], 0);
    EXPECT_EQ(e.inlier_count, some.size() - 1);
}

// Undistorted corners of one chessboard pair: a plane.
std::vector<Match> one_board(int pair) {
    const auto rig = test_data::read_blocks(DATA + "rectify/references.txt", "rig").at(0);
    auto lens = [&](const char* K, const char* D) {
        Lens l;
        const std::vector<double>& d = rig[D];
        // The first number on the distortion line is skipped; the rest are handed over as the
        // coefficients.
        EXPECT_TRUE(lens_from_opencv(test_data::matrix3(rig[K]),
                                     std::vector<double>(d.begin() + 1, d.end()), l));
        return l;
    };
    const Lens l1 = lens("K1", "D1"), l2 = lens("K2", "D2");
    char name[32];
    // Pair 1 gives rectify/corners_01.txt: the number is padded to two digits.
    std::snprintf(name, sizeof name, "rectify/corners_%02d.txt", pair);
    std::vector<Match> out;
    for (const Match& m : test_data::read_matches(DATA + name)) {
        Match u;
        EXPECT_TRUE(undistort(l1, m.x1, m.y1, u.x1, u.y1));
        EXPECT_TRUE(undistort(l2, m.x2, m.y2, u.x2, u.y2));
        out.push_back(u);
    }
    return out;
}

TEST(Degeneracy, OnePlaneCannotGiveF_TheRigCan) {
    const std::vector<Match> board = one_board(1);
    ASSERT_EQ(board.size(), 54u);
    FundamentalEstimate e;
    // Estimating F succeeds even on a plane, because many matrices fit such matches. The status
    // alone does not reveal this, so check_degeneracy has to be asked.
    ASSERT_EQ(estimate_fundamental(board, EstimateOptions{}, e), ESTIMATE_OK);
    const DegeneracyCheck plane = check_degeneracy(board, e.inliers, EstimateOptions{});
    EXPECT_TRUE(plane.degenerate) << plane.explained << " of " << plane.f_inliers;
    EXPECT_GE(plane.share, DEGENERATE_SHARE);

    for (const char* name : {"chessboard", "aloe"}) {
        const Reference ref = reference(name);
        // The same e is filled again for each set, so the estimate must overwrite what the plane
        // left in it.
        ASSERT_EQ(estimate_fundamental(ref.matches, EstimateOptions{}, e), ESTIMATE_OK);
        const DegeneracyCheck rig = check_degeneracy(ref.matches, e.inliers, EstimateOptions{});
        EXPECT_FALSE(rig.degenerate) << name << ": " << rig.explained << " of " << rig.f_inliers;
        EXPECT_EQ(rig.f_inliers, e.inlier_count);
    }
}

TEST(EstimateHomography, RecoversAPlaneThroughOutliers) {
    // The small entries in the bottom row add perspective, so an affine fit would not do.
    const Matrix3 H{{{1.1, 0.05, 12}, {-0.03, 0.95, -7}, {1e-4, -5e-5, 1}}};
    std::mt19937 rng(9);
    std::uniform_real_distribution<double> x(0, 640), y(0, 480);
    std::normal_distribution<double> noise(0, 0.3);
    std::vector<Match> matches;
    for (int i = 0; i < 300; ++i) {
        const double u = x(rng), v = y(rng);
        const Vector3 p = multiply(H, Vector3{u, v, 1.0});
        // Every third match gets a random partner: 100 outliers and 200 matches of the plane with
        // 0.3 px of noise.
        if (i % 3 == 0)
            matches.push_back({u, v, x(rng), y(rng)});
        else
            matches.push_back({u, v, p[0] / p[2] + noise(rng), p[1] / p[2] + noise(rng)});
    }
    HomographyEstimate e;
    ASSERT_EQ(estimate_homography(matches, EstimateOptions{}, e), ESTIMATE_OK);
    // About 200 are expected. The lower limit allows a few noisy ones to be lost, the upper one a
    // couple of random partners that happen to fit.
    EXPECT_GE(e.inlier_count, 190u);
    EXPECT_LE(e.inlier_count, 202u);
    EXPECT_LT(e.rms, 0.6);
    Matrix3 Hi;
    ASSERT_TRUE(invert(e.H, Hi));
    // Starting at 1 in steps of 3 skips the outliers, which sit at 0, 3, 6 and so on, and checks
    // half of the plane's matches.
    for (int i = 1; i < 300; i += 3) EXPECT_LT(homography_distance(e.H, Hi, matches[i]), 1.5) << i;
}

}  // namespace
}  // namespace zembrok
