// What tells apart mistakes the residuals cannot: image patches at the two ends of matches as
// given and with the images exchanged, and the pose of two cameras read the other way round.
#include "geometry/match_checks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "geometry/residuals.h"
#include "geometry/two_view.h"
#include "io/matches.h"
#include "test_support.h"

namespace zembrok {
namespace {

constexpr int W = 200, H = 160;

// Image 2 sees image 1 through a homography (a few degrees of rotation, a shift, a little
// perspective): the matches of it are (x1, H x1).
const Matrix3 HOMOGRAPHY{{{0.995, -0.07, 9.0}, {0.07, 0.995, -6.0}, {1e-5, -2e-5, 1.0}}};

struct Pair {
    std::vector<uint8_t> one, two;
    std::vector<Match> matches;
    GreyPlane plane1() const { return GreyPlane{one.data(), W, H}; }
    GreyPlane plane2() const { return GreyPlane{two.data(), W, H}; }
};

Pair textured_pair() {
    Pair p;
    p.one = test_support::smooth_texture(W, H, 3);
    Matrix3 inverse;
    EXPECT_TRUE(invert(HOMOGRAPHY, inverse));
    p.two = test_support::warped(p.one, W, H, inverse);
    std::mt19937 random(5);
    std::uniform_real_distribution<double> x(8, W - 8), y(8, H - 8);
    while (p.matches.size() < 300) {
        const Vector3 a{x(random), y(random), 1.0};
        const Vector3 b = multiply(HOMOGRAPHY, a);
        const double bx = b[0] / b[2], by = b[1] / b[2];
        if (bx < 8 || by < 8 || bx > W - 8 || by > H - 8) continue;
        p.matches.push_back(Match{a[0], a[1], bx, by});
    }
    return p;
}

TEST(Patches, CorrelationOfEqualInvertedAndFlatPatches) {
    const std::vector<uint8_t> texture = test_support::smooth_texture(W, H, 9);
    std::vector<uint8_t> negative(texture.size());
    for (size_t i = 0; i < texture.size(); ++i)
        negative[i] = static_cast<uint8_t>(255 - texture[i]);
    const std::vector<uint8_t> flat(texture.size(), 90);
    const GreyPlane t{texture.data(), W, H}, n{negative.data(), W, H}, f{flat.data(), W, H};
    double ncc = 0;
    ASSERT_TRUE(patch_correlation(t, 50, 60, t, 50.4, 59.6, ncc));  // rounds to the same pixel
    EXPECT_NEAR(ncc, 1.0, 1e-12);
    ASSERT_TRUE(patch_correlation(t, 50, 60, n, 50, 60, ncc));
    EXPECT_NEAR(ncc, -1.0, 1e-12);
    EXPECT_FALSE(patch_correlation(t, 50, 60, f, 50, 60, ncc));  // no contrast
    // An 11 x 11 patch fits from centre 5 to width - 6, and not beyond.
    EXPECT_TRUE(patch_correlation(t, 5, 5, t, W - 6, H - 6, ncc));
    EXPECT_FALSE(patch_correlation(t, 4, 5, t, 50, 50, ncc));
    EXPECT_FALSE(patch_correlation(t, 50, 50, t, W - 5, 50, ncc));
    EXPECT_FALSE(patch_correlation(t, std::nan(""), 50, t, 50, 50, ncc));
    EXPECT_FALSE(patch_correlation(t, 1e300, 50, t, 50, 50, ncc));
}

TEST(Patches, TellMatchesAsGivenFromSwappedColumns) {
    const Pair p = textured_pair();
    const PatchComparison given = compare_patches(p.plane1(), p.plane2(), p.matches);
    EXPECT_EQ(given.verdict, PatchVerdict::as_given);
    EXPECT_EQ(given.compared, PATCH_SAMPLE);
    EXPECT_GT(given.as_given, 0.9);
    EXPECT_LT(given.swapped, 0.5);

    std::vector<Match> swapped;
    for (const Match& m : p.matches) swapped.push_back(images_swapped(m));
    const PatchComparison s = compare_patches(p.plane1(), p.plane2(), swapped);
    EXPECT_EQ(s.verdict, PatchVerdict::swapped);
    EXPECT_DOUBLE_EQ(s.as_given, given.swapped);
    EXPECT_DOUBLE_EQ(s.swapped, given.as_given);

    // Images without texture, or too few matches, decide nothing.
    const std::vector<uint8_t> flat(p.one.size(), 90);
    const PatchComparison none =
        compare_patches(GreyPlane{flat.data(), W, H}, p.plane2(), p.matches);
    EXPECT_EQ(none.compared, 0u);
    EXPECT_EQ(none.verdict, PatchVerdict::undecided);
    const std::vector<Match> few(p.matches.begin(), p.matches.begin() + PATCH_MINIMUM - 1);
    EXPECT_EQ(compare_patches(p.plane1(), p.plane2(), few).verdict, PatchVerdict::undecided);
}

TEST(Pose, ReadTheOtherWayRoundFitsMatchesOfTheInversePose) {
    TwoViewPose pose;
    pose.known = true;
    pose.K1 = Matrix3{{{800, 0, 320}, {0, 810, 240}, {0, 0, 1}}};
    pose.K2 = Matrix3{{{700, 0, 300}, {0, 690, 250}, {0, 0, 1}}};  // another camera
    pose.R = rotation_from_vector(Vector3{0.05, -0.2, 0.03});
    pose.T = Vector3{-0.5, 0.04, 0.1};
    const TwoViewPose back = inverted(inverted(pose));
    for (int r = 0; r < 3; ++r) {
        EXPECT_NEAR(back.T[r], pose.T[r], 1e-12);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(back.R[r][c], pose.R[r][c], 1e-12);
    }
    // Matches of cameras whose file pose maps camera 2 to camera 1: X1 = R X2 + T.
    std::mt19937 random(2);
    std::uniform_real_distribution<double> lateral(-1.5, 1.5), depth(4, 9);
    std::vector<Match> matches;
    for (int k = 0; k < 50; ++k) {
        const Vector3 X2{lateral(random), lateral(random), depth(random)};
        const Vector3 r = multiply(pose.R, X2);
        const Vector3 X1{r[0] + pose.T[0], r[1] + pose.T[1], r[2] + pose.T[2]};
        const Vector3 p1 = multiply(pose.K1, X1), p2 = multiply(pose.K2, X2);
        matches.push_back(Match{p1[0] / p1[2], p1[1] / p1[2], p2[0] / p2[2], p2[1] / p2[2]});
    }
    FundamentalMatrix as_read, other;
    ASSERT_TRUE(fundamental_from_pose(pose, as_read));
    ASSERT_TRUE(fundamental_from_pose(inverted(pose), other));
    std::vector<double> scratch;
    EXPECT_LT(summarise_residuals(other, matches, scratch).rms, 1e-6);
    EXPECT_GT(summarise_residuals(as_read, matches, scratch).rms, 1.0);
    FundamentalMatrix none;
    EXPECT_FALSE(fundamental_from_pose(TwoViewPose{}, none));
}

}  // namespace
}  // namespace zembrok
