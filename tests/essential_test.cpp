// The essential matrix and the pose from matches: an exact synthetic rig, the chessboard
// rig's undistorted corners with planted outliers against its stereo calibration and against
// OpenCV's findEssentialMat + recoverPose (tools/make_rectify_fixtures.py), the angle figures.
#include "geometry/essential.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "estimate_data.h"

namespace zembrok {
namespace {

using test_data::DATA;

// Each rotation angle is checked with the identity on either side, since the angle between two
// rotations must not depend on their order. The table holds the hard ends of the range. For 1e-7
// rad the cosine differs from 1 by only 5e-15, so an angle taken from the arccosine of the trace
// alone would miss the 1e-9 degree tolerance; a half turn is the other end.
TEST(PoseAngles, RotationAndDirection) {
    const Matrix3 I{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    struct Case {
        Vector3 r;
        double degrees;
    };
    for (const Case& c : {Case{{0, 0, 0}, 0.0}, Case{{1e-7, 0, 0}, 1e-7 * 180 / M_PI},
                          Case{{0, 0.3, 0}, 0.3 * 180 / M_PI}, Case{{0, 0, M_PI}, 180.0}}) {
        EXPECT_NEAR(rotation_angle_deg(rotation_from_vector(c.r), I), c.degrees, 1e-9);
        EXPECT_NEAR(rotation_angle_deg(I, rotation_from_vector(c.r)), c.degrees, 1e-9);
    }
    // The lengths differ on purpose (1 against 2, then 3): only the direction may count.
    EXPECT_NEAR(direction_angle_deg({1, 0, 0}, {2, 0, 0}), 0.0, 1e-12);
    EXPECT_NEAR(direction_angle_deg({1, 0, 0}, {0, 3, 0}), 90.0, 1e-12);
    EXPECT_NEAR(direction_angle_deg({1, 0, 0}, {-1, 0, 0}), 180.0, 1e-12);
    // A zero vector has no direction, so the answer is NaN. It needs isnan because NaN compares
    // unequal to everything, itself included.
    EXPECT_TRUE(std::isnan(direction_angle_deg({0, 0, 0}, {1, 0, 0})));
}

TEST(EstimateEssential, ExactRigGivesItsPose) {
    const Matrix3 K1{{{700, 0, 320}, {0, 700, 240}, {0, 0, 1}}};
    const Matrix3 K2{{{650, 0, 300}, {0, 655, 250}, {0, 0, 1}}};
    const Matrix3 R = rotation_from_vector(Vector3{0.02, 0.25, -0.04});
    const Vector3 T{-0.9, 0.05, 0.3};
    std::mt19937 rng(2);
    std::uniform_real_distribution<double> u(-1, 1);
    std::vector<Match> matches;
    for (int i = 0; i < 200; ++i) {
        // Depth runs from 4 to 8, which keeps the points in front of camera 1.
        const Vector3 X{2 * u(rng), 1.5 * u(rng), 6 + 2 * u(rng)};
        const Vector3 a = multiply(K1, X);
        Vector3 X2 = multiply(R, X);
        for (int k = 0; k < 3; ++k) X2[k] += T[k];
        const Vector3 b = multiply(K2, X2);
        matches.push_back({a[0] / a[2], a[1] / a[2], b[0] / b[2], b[1] / b[2]});
        // Every fourth match is moved 20 to 50 px down in image 2. That spoils 50 of the 200 and
        // leaves the 150 exact ones counted below.
        if (i % 4 == 0) matches.back().y2 += 30 * std::fabs(u(rng)) + 20;  // an outlier
    }
    EssentialEstimate e;
    ASSERT_EQ(estimate_essential(matches, K1, K2, EstimateOptions{}, e), ESTIMATE_OK);
    EXPECT_EQ(e.inlier_count, 150u);
    EXPECT_EQ(e.in_front, 150u);
    EXPECT_LT(rotation_angle_deg(e.R, R), 1e-6);
    // Matches fix the translation only up to its length, so the direction is compared. The sign
    // still counts: -T would be 180 degrees away.
    EXPECT_LT(direction_angle_deg(e.t, T), 1e-6);
    EXPECT_LT(e.rms, 1e-6);
}

TEST(EstimateEssential, ChessboardRigAgreesWithItsCalibrationAndOpenCV) {
    // A file without a calibration block makes at(0) throw, which fails the test here rather than
    // later with empty matrices.
    const auto cal = test_data::read_blocks(DATA + "estimate/references.txt", "calibration").at(0);
    const Matrix3 K1 = test_data::matrix3(cal["K1"]), K2 = test_data::matrix3(cal["K2"]);
    const Matrix3 R = test_data::matrix3(cal["R"]);
    const Vector3 T{cal["T"].at(0), cal["T"].at(1), cal["T"].at(2)};
    Matrix3 cvR{};
    Vector3 cvt{};
    for (const auto& b : test_data::read_blocks(DATA + "estimate/references.txt", "set"))
        if (b.words.at(0) == "chessboard") {
            cvR = test_data::matrix3(b["essential_R"]);
            cvt = Vector3{b["essential_t"].at(0), b["essential_t"].at(1), b["essential_t"].at(2)};
        }
    const std::vector<Match> matches =
        test_data::read_matches(DATA + "estimate/chessboard_matches.txt");
    const std::vector<uint8_t> truth = test_data::read_mask(DATA + "estimate/chessboard_truth.txt");
    EssentialEstimate e;
    ASSERT_EQ(estimate_essential(matches, K1, K2, EstimateOptions{}, e), ESTIMATE_OK);
    size_t planted = 0;
    // Adds 1 for a match the estimate accepted although the truth mask marks it as planted.
    for (size_t i = 0; i < matches.size(); ++i) planted += e.inliers[i] && !truth[i];
    EXPECT_LE(planted, 3u);
    EXPECT_GE(e.inlier_count, 460u);
    // With the right one of the four poses an essential matrix allows, the inliers lie in front of
    // both cameras.
    EXPECT_EQ(e.in_front, e.inlier_count);
    const double rotation = rotation_angle_deg(e.R, R), direction = direction_angle_deg(e.t, T);
    const double cv_rotation = rotation_angle_deg(cvR, R),
                 cv_direction = direction_angle_deg(cvt, T);
    // As close to the calibration as OpenCV's pose, give or take a tenth of a degree.
    EXPECT_LT(rotation, std::max(0.5, cv_rotation + 0.1)) << cv_rotation;
    // The limit has a floor: if OpenCV is 0.4 degrees off, 1.0 applies; if it is 1.5 off, 1.6
    // does.
    EXPECT_LT(direction, std::max(1.0, cv_direction + 0.1)) << cv_direction;
}

TEST(EstimateEssential, RefusesSingularCamerasAndTooFewMatches) {
    const Matrix3 K{{{700, 0, 320}, {0, 700, 240}, {0, 0, 1}}};
    // The zero first row makes this matrix impossible to invert, so pixels cannot be turned into
    // rays.
    const Matrix3 singular{{{0, 0, 0}, {0, 700, 240}, {0, 0, 1}}};
    std::vector<Match> matches(20, Match{1, 2, 3, 4});
    EssentialEstimate e;
    EXPECT_EQ(estimate_essential(matches, singular, K, EstimateOptions{}, e), ESTIMATE_NO_MODEL);
    // Five matches are enough for the minimal solver but not for the robust estimate, which
    // reports too few.
    matches.resize(5);
    EXPECT_EQ(estimate_essential(matches, K, K, EstimateOptions{}, e), ESTIMATE_TOO_FEW);
}

}  // namespace
}  // namespace zembrok
