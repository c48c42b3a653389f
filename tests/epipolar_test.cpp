/*
 * Checks the epipole search, the matrix copies, the line algebra and the 3 x 3 inverse, each
 * against values worked out by hand or by a second route. The epipole tests share a fixture that
 * prepares the SVD workspace; the other suites need no setup. Outputs are often preset to a marker
 * value, which shows whether a call wrote to them, and standard output is captured because the
 * printed messages, or their absence, are part of what is tested. Many comparisons are exact on
 * purpose, so that a changed order of floating-point operations is noticed.
 */
#include "geometry/epipolar.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "geometry/svd.h"
#include "geometry/two_view.h"

namespace zembrok {
namespace {

// Preset for outputs; none of the cases has it as a computed result, so finding it afterwards
// means the call left the variable alone.
constexpr double UNTOUCHED = -777.0;

// The workspace is set up anew before each test, so the SVD_SETUP(2) made by one of them does not
// carry over to the next.
class EpipoleTest : public ::testing::Test {
  protected:
    void SetUp() override { SVD_SETUP(3); }
};

FundamentalMatrix diag(double a, double b, double c) {
    return {{{a, 0, 0}, {0, b, 0}, {0, 0, c}}};
}

// Element (r, c), counted from 1, goes to index 3 * r + c: (1, 1) to 4 and (3, 3) to 12. Hence 13
// elements, the first four unused.
std::vector<double> one_based(const FundamentalMatrix& M) {
    std::vector<double> m(13, 0.0);
    F_TO_ONEBASED(M, m);
    return m;
}

// For a rejected matrix x and y hold UNTOUCHED, so the same comparison that checks an epipole also
// checks that nothing was written.
struct EpipoleCase {
    const char* name;
    FundamentalMatrix M;
    EpipoleCode code;
    double x, y;
    double tolerance;  // 0: exact
};

// A finite epipole is the null vector divided by its third component. The matrix of one to nine
// sends (1, -2, 1) to zero, as in 1 - 4 + 3, which gives (1, -2). When the third component is 0
// the first two are returned undivided, as (1, 0) here. A smallest singular value of 1e-8 or more
// means rejection: 4 * 0.3e-8 is 1.2e-8 and fails, while 0.3e-8 passes.
TEST_F(EpipoleTest, EpipolesOfKnownMatrices) {
    const EpipoleCase cases[] = {
        {"cross_product_of_3_2_1",
         {{{0, -1, 2}, {1, 0, -3}, {-2, 3, 0}}},
         EPIPOLE_FINITE,
         3,
         2,
         1e-12},
        {"one_to_nine", {{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}}, EPIPOLE_FINITE, 1, -2, 1e-12},
        {"at_infinity", {{{0, 0, 0}, {0, 0, 1}, {0, -1, 0}}}, EPIPOLE_INFINITE, 1, 0, 0},
        {"all_zero", {{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}}, EPIPOLE_INFINITE, 1, 0, 0},
        {"just_below_the_limit", diag(1, 1, 0.99e-8), EPIPOLE_FINITE, 0, 0, 0},
        {"identity", diag(1, 1, 1), EPIPOLE_REJECTED, UNTOUCHED, UNTOUCHED, 0},
        {"exactly_the_limit", diag(1, 1, 1e-8), EPIPOLE_REJECTED, UNTOUCHED, UNTOUCHED, 0},
        {"just_above_the_limit", diag(1, 1, 1.01e-8), EPIPOLE_REJECTED, UNTOUCHED, UNTOUCHED, 0},
        // The limit is absolute: the same shape at a larger scale is rejected.
        {"scaled_up", diag(4, 4, 4 * 0.3e-8), EPIPOLE_REJECTED, UNTOUCHED, UNTOUCHED, 0},
        {"scaled_down", diag(1, 1, 0.3e-8), EPIPOLE_FINITE, 0, 0, 0},
    };
    for (const EpipoleCase& c : cases) {
        SCOPED_TRACE(c.name);
        double x = UNTOUCHED;
        double y = UNTOUCHED;
        testing::internal::CaptureStdout();
        EXPECT_EQ(EPIPOLE(c.M, x, y), c.code);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        if (c.tolerance == 0) {
            EXPECT_EQ(x, c.x);
            EXPECT_EQ(y, c.y);
        } else {
            EXPECT_NEAR(x, c.x, c.tolerance);
            EXPECT_NEAR(y, c.y, c.tolerance);
        }
    }
}

// Backs the case exactly_the_limit above: the decomposition returns 1e-8 without rounding error,
// so the rejection there really shows that the limit itself is excluded.
TEST_F(EpipoleTest, LimitCaseReallyHasSingularValueOneE8) {
    std::vector<double> out(4, UNTOUCHED);
    double sv = 0.0;
    ASSERT_EQ(NULL_VECTOR(one_based(diag(1, 1, 1e-8)), 3, out, sv), 0);
    EXPECT_EQ(sv, 1e-8);
}

TEST_F(EpipoleTest, EpipolesOfAGeneratedPair) {
    // F = [t]x H: the epipole of image 2 (null vector of F^T) is t, that of image 1 is H^-1 t.
    std::mt19937 random(7);
    // The seed is fixed, so the trial number in the trace is enough to find a failing pair again.
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    for (int trial = 0; trial < 50; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        // The third component stays between 0.5 and 1.5, so the epipole is finite and its
        // coordinates are at most 400 in size.
        const double t[3] = {200 * value(random), 200 * value(random), 1 + value(random) / 2};
        double H[3][3];
        for (auto& r : H) {
            for (double& x : r) x = value(random);
        }
        // Each diagonal entry is now at least 2, while the other two in its row add up to at most
        // 2.
        for (int i = 0; i < 3; ++i) H[i][i] += 3;  // well conditioned
        // The cross-product matrix: tx * v is t x v. It is antisymmetric and sends t to zero, so
        // the transpose of F sends t to zero as well.
        const double tx[3][3] = {{0, -t[2], t[1]}, {t[2], 0, -t[0]}, {-t[1], t[0], 0}};
        FundamentalMatrix F{};
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                for (int k = 0; k < 3; ++k) F[r][c] += tx[r][k] * H[k][c];
            }
        }
        FundamentalMatrix FT;
        TRANSPOSE_F(F, FT);

        double x2 = 0.0;
        double y2 = 0.0;
        ASSERT_EQ(EPIPOLE(FT, x2, y2), EPIPOLE_FINITE);
        // The tolerance grows with the coordinate: 1e-8 near zero, about 4e-6 at 400.
        EXPECT_NEAR(x2, t[0] / t[2], 1e-8 * (1 + std::fabs(t[0] / t[2])));
        EXPECT_NEAR(y2, t[1] / t[2], 1e-8 * (1 + std::fabs(t[1] / t[2])));

        double x1 = 0.0;
        double y1 = 0.0;
        ASSERT_EQ(EPIPOLE(F, x1, y1), EPIPOLE_FINITE);
        // Image 1 is checked without inverting H: the epipole is the point that F sends to zero,
        // so all three coefficients of its line must vanish, within a tolerance scaled to the
        // coordinates.
        double a, b, c;
        EPIPOLAR_LINE(x1, y1, F, a, b, c);
        const double scale = std::fabs(x1) + std::fabs(y1) + 1;
        EXPECT_NEAR(a, 0.0, 1e-9 * scale);
        EXPECT_NEAR(b, 0.0, 1e-9 * scale);
        EXPECT_NEAR(c, 0.0, 1e-9 * scale);
    }
}

// When several singular values are equally small, the first such column has to win. In diag(2, 1,
// 1) columns 2 and 3 both have the value 1, and column 2 is expected.
TEST_F(EpipoleTest, NullVectorTakesTheLowestIndexOnTies) {
    struct Case {
        FundamentalMatrix M;
        int column;
        double sv;
    };
    const Case cases[] = {
        {diag(2, 1, 1), 2, 1},
        {diag(1, 1, 1), 1, 1},
        {diag(3, 0, 0), 2, 0},
        {diag(0, 0, 0), 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("column " + std::to_string(c.column));
        const std::vector<double> src = one_based(c.M);
        std::vector<double> u(13), w(4), v(13);
        // Decomposes the same input separately for reference. A singular vector is fixed only up
        // to sign, so the result is compared with this very column of v and not with a vector
        // written by hand.
        ASSERT_EQ(SVD_SQUARE(src, 3, u, w, v), 0);
        std::vector<double> out(4, UNTOUCHED);
        double sv = UNTOUCHED;
        ASSERT_EQ(NULL_VECTOR(src, 3, out, sv), 0);
        EXPECT_EQ(sv, c.sv);
        EXPECT_EQ(out[0], UNTOUCHED);
        // Column 2, for example, is read from v[5], v[8] and v[11].
        for (int r = 1; r <= 3; ++r) EXPECT_EQ(out[r], v[3 * r + c.column]) << r;
        // The matrices are diagonal, so the vector is a unit axis, with either sign.
        EXPECT_EQ(std::fabs(out[c.column]), 1.0);
    }
}

// Follows one failure through both levels: NULL_VECTOR prints the message and returns -1, and
// EPIPOLE turns that into a rejection with the message still printed once.
TEST_F(EpipoleTest, FailedDecompositionRejectsAndWritesNothing) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const FundamentalMatrix M = {{{nan, nan, nan}, {nan, nan, nan}, {nan, nan, nan}}};

    std::vector<double> out(4, UNTOUCHED);
    double sv = UNTOUCHED;
    testing::internal::CaptureStdout();
    EXPECT_EQ(NULL_VECTOR(one_based(M), 3, out, sv), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Failed SVD\n");
    EXPECT_EQ(out, std::vector<double>(4, UNTOUCHED));
    EXPECT_EQ(sv, UNTOUCHED);

    double x = UNTOUCHED;
    double y = UNTOUCHED;
    testing::internal::CaptureStdout();
    EXPECT_EQ(EPIPOLE(M, x, y), EPIPOLE_REJECTED);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Failed SVD\n");
    EXPECT_EQ(x, UNTOUCHED);
    EXPECT_EQ(y, UNTOUCHED);
}

TEST_F(EpipoleTest, WithoutWorkspaceTheEpipoleIsRejected) {
    // A workspace for order 2 is too small for a 3 x 3 matrix. The zero matrix gives
    // EPIPOLE_INFINITE when the workspace fits, so the rejection can only come from the workspace.
    SVD_SETUP(2);
    double x = UNTOUCHED;
    double y = UNTOUCHED;
    testing::internal::CaptureStdout();
    EXPECT_EQ(EPIPOLE(diag(0, 0, 0), x, y), EPIPOLE_REJECTED);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "INTERNAL ERROR: SVD_SQUARE order out of range\n");
    EXPECT_EQ(x, UNTOUCHED);
    EXPECT_EQ(y, UNTOUCHED);
}

// Which code comes back is left open. Required are that the call returns, that the code is one of
// the three, that a rejection writes nothing, and that the failed-SVD message is the only text
// that may appear.
TEST_F(EpipoleTest, HostileMatricesEnd) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // NaN, infinities, entries whose products overflow, and subnormal numbers down to the smallest
    // one, 5e-324.
    const FundamentalMatrix inputs[] = {
        {{{1, 2, 3}, {4, nan, 6}, {7, 8, 9}}},
        {{{inf, 0, 0}, {0, 0, 0}, {0, 0, 0}}},
        {{{inf, -inf, inf}, {1, 2, 3}, {0, 0, 0}}},
        {{{1e308, 1e308, 1e308}, {1e308, 1e308, 1e308}, {1e308, 1e308, -1e308}}},
        {{{1e-320, 0, 0}, {0, 5e-324, 0}, {0, 0, 0}}},
    };
    for (const FundamentalMatrix& M : inputs) {
        double x = UNTOUCHED;
        double y = UNTOUCHED;
        testing::internal::CaptureStdout();
        const EpipoleCode code = EPIPOLE(M, x, y);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(code == EPIPOLE_FINITE || code == EPIPOLE_INFINITE || code == EPIPOLE_REJECTED);
        if (code == EPIPOLE_REJECTED) {
            EXPECT_EQ(x, UNTOUCHED);
            EXPECT_EQ(y, UNTOUCHED);
        }
        EXPECT_TRUE(out == "" || out == "Failed SVD\n") << out;
    }
}

TEST(MatrixCopies, OneBasedLayoutAndTranspose) {
    const FundamentalMatrix M = {{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}};
    std::vector<double> flat(13, UNTOUCHED);
    F_TO_ONEBASED(M, flat);
    // The four leading elements must keep their preset: the copy writes only indices 4 to 12.
    EXPECT_EQ(flat, (std::vector<double>{UNTOUCHED, UNTOUCHED, UNTOUCHED, UNTOUCHED, 1, 2, 3, 4, 5,
                                         6, 7, 8, 9}));
    FundamentalMatrix T;
    TRANSPOSE_F(M, T);
    EXPECT_EQ(T, (FundamentalMatrix{{{1, 4, 7}, {2, 5, 8}, {3, 6, 9}}}));
}

TEST(LineAlgebra, EpipolarLine) {
    double a, b, c;
    EPIPOLAR_LINE(12.5, -3.25, diag(1, 1, 1), a, b, c);
    EXPECT_EQ(a, 12.5);
    EXPECT_EQ(b, -3.25);
    EXPECT_EQ(c, 1.0);

    // The line is F * (x, y, 1): the first row gives 1 * 2 + 2 * 3 + 3 = 11. The matrix is not
    // symmetric, so using its transpose by mistake would give 21.
    EPIPOLAR_LINE(2, 3, {{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}}, a, b, c);
    EXPECT_EQ(a, 11.0);
    EXPECT_EQ(b, 29.0);
    EXPECT_EQ(c, 47.0);

    // The two products are summed before the constant: (1 + 1e16) - 1e16 is 0, not 1.
    EPIPOLAR_LINE(1, 1, {{{1, 1e16, -1e16}, {1e16, 1, -1e16}, {0, 0, 0}}}, a, b, c);
    EXPECT_EQ(a, 0.0);
    EXPECT_EQ(b, 0.0);
}

// The line is the cross product of the two homogeneous points, not normalized: (2, 3, 1) and (5,
// 7, 1) give (-4, 3, -1). A third coordinate of 0 makes a point a direction, and two directions
// give the line at infinity, (0, 0, 1).
TEST(LineAlgebra, LineThroughTwoPoints) {
    struct Case {
        double p[6];
        double want[3];
    };
    const Case cases[] = {
        {{0, 0, 1, 1, 1, 1}, {-1, 1, 0}},
        {{320, 240, 1, 0.6, 0.8, 0}, {-0.8, 0.6, 320 * 0.8 - 240 * 0.6}},
        {{2, 3, 1, 5, 7, 1}, {3 - 7, 5 - 2, 2 * 7 - 3 * 5}},
        {{1, 0, 0, 0, 1, 0}, {0, 0, 1}},
    };
    for (const Case& c : cases) {
        double a, b, l;
        points2line(c.p[0], c.p[1], c.p[2], c.p[3], c.p[4], c.p[5], a, b, l);
        EXPECT_EQ(a, c.want[0]);
        EXPECT_EQ(b, c.want[1]);
        EXPECT_EQ(l, c.want[2]);
    }
}

// All three coefficients are divided by the length of (a, b), here 5, so c becomes 2. With a and b
// both zero there is no length to divide by, and the line stays as it is, without a message.
TEST(LineAlgebra, NormalizeLine) {
    double a = 3, b = 4, c = 10;
    normalizeline(a, b, c);
    EXPECT_EQ(a, 0.6);
    EXPECT_EQ(b, 0.8);
    EXPECT_EQ(c, 2.0);

    a = 0, b = 0, c = 7;
    testing::internal::CaptureStdout();
    normalizeline(a, b, c);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(a, 0.0);
    EXPECT_EQ(b, 0.0);
    EXPECT_EQ(c, 7.0);
}

// The distance is signed and the line need not be normalized: (1, 1) from (-3, -4, 0) is -7 / 5 =
// -1.4.
TEST(LineAlgebra, DistanceFromLine) {
    struct Case {
        double x, y, a, b, c, want;
    };
    const Case cases[] = {
        {3, 4, 1, 0, -1, 2},
        {0, 0, 0, 1, -5, -5},
        {0, 0, 3, 4, 10, 2},
        {1, 1, -3, -4, 0, -1.4},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        EXPECT_DOUBLE_EQ(distancepoint2line(c.x, c.y, c.a, c.b, c.c), c.want);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    }
    // Summed as (a/n)x + (b/n)y + c/n, to the last bit.
    const double n = std::sqrt(2.0 * 2.0 + 1.0 * 1.0);
    // Dividing the finished sum by n could round differently, hence the exact comparison.
    EXPECT_EQ(distancepoint2line(5, 7, 2, 1, 3), (2 / n) * 5 + (1 / n) * 7 + 3 / n);

    testing::internal::CaptureStdout();
    // Without a direction there is no distance; the call warns and returns -10000, where
    // normalizeline stays silent.
    EXPECT_EQ(distancepoint2line(0, 0, 0, 0, 5), -10000.0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "WARNING:distancepoint2line() a,b=0.0\n");
}

// The inverse by cofactors straight from the matrix, as it was before it was scaled first.
bool plain_inverse(const Matrix3& m, Matrix3& out) {
    const double det = determinant(m);
    double largest = 0.0;
    for (const auto& row : m)
        for (double v : row) largest = std::fmax(largest, std::fabs(v));
    // The determinant grows with the cube of the entries, so the limit does too. One scale serves
    // the whole matrix, which is why diag(1, 1, 1e-15) is refused here: 1e-15 is below 1e-14.
    if (!std::isfinite(det) || std::fabs(det) <= 1e-14 * largest * largest * largest) return false;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            // Taking the indices in a cycle builds the cofactor's sign in, and drawing the rows
            // from c and the columns from r transposes. For r = 0, c = 1 the result is m[2][1] *
            // m[0][2] - m[2][2] * m[0][1].
            const int r1 = (c + 1) % 3, r2 = (c + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
            out[r][c] = (m[r1][c1] * m[r2][c2] - m[r1][c2] * m[r2][c1]) / det;
        }
    return true;
}

// Largest |m a - I| entry.
double inverse_error(const Matrix3& m, const Matrix3& a) {
    // fmax passes over NaN, so a NaN entry would not show in the result; the test therefore also
    // checks the inverse with all_finite.
    const Matrix3 p = multiply(m, a);
    double worst = 0.0;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) worst = std::fmax(worst, std::fabs(p[r][c] - (r == c)));
    return worst;
}

TEST(Invert, JudgesEachRowAndColumnByItsOwnScale) {
    // Cameras whose scales are far apart: regular, and inverted without overflow.
    const Matrix3 regular[] = {
        {{{500, 0, 1e7}, {0, 500, -1e7}, {0, 0, 1}}},        // principal point 1e7 px out
        {{{1e300, 0, 320}, {0, 1e300, 240}, {0, 0, 1}}},     // focal length 1e300 px
        {{{1e-300, 0, 1e-298}, {0, 2e-300, 0}, {0, 0, 1}}},  // and 1e-300 px
        {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1e-15}}},
    };
    // One scale for the whole matrix would refuse the first of these: its determinant is 250000,
    // but 1e-14 * (1e7)^3 is 1e7. The determinants of the next two, 1e600 and 2e-600, do not fit a
    // double at all.
    for (const Matrix3& m : regular) {
        SCOPED_TRACE(m[0][0]);
        Matrix3 inverse{};
        ASSERT_TRUE(invert(m, inverse));
        EXPECT_TRUE(all_finite(inverse));
        EXPECT_LT(inverse_error(m, inverse), 1e-12);
    }
    // Singular ones stay singular, whatever their scale.
    const Matrix3 singular[] = {
        {{{800, 0, 320}, {0, 0, 0}, {0, 0, 1}}},
        {{{1, 2, 3}, {2, 4, 6}, {0, 0, 1}}},
        {{{1e300, 1e300, 0}, {1, 1, 0}, {0, 0, 1}}},
        {{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}},
        {{{1, 0, 0}, {0, std::numeric_limits<double>::infinity(), 0}, {0, 0, 1}}},
    };
    // A refused matrix must leave the output alone, so it starts with values that no result here
    // would have.
    Matrix3 untouched{{{7, 7, 7}, {7, 7, 7}, {7, 7, 7}}};
    for (const Matrix3& m : singular) {
        Matrix3 out = untouched;
        EXPECT_FALSE(invert(m, out)) << m[0][0] << " " << m[1][1];
        EXPECT_EQ(out, untouched);
    }
    // Every matrix the plain cofactor inverse took gets the very same bits.
    std::mt19937 random(5);
    std::uniform_real_distribution<double> entry(-1.0, 1.0);
    std::uniform_int_distribution<int> exponent(-40, 40);
    // Exponents from -40 to 40 mix very different scales within one matrix. Every third matrix is
    // given the shape of a camera matrix without skew, with 0, 0, 1 as its last row.
    for (int i = 0; i < 20000; ++i) {
        Matrix3 m{};
        for (auto& row : m)
            for (double& v : row) v = std::ldexp(entry(random), exponent(random));
        if (i % 3 == 0)
            m = Matrix3{{{std::ldexp(entry(random), exponent(random)), 0, m[0][2]},
                         {0, m[1][1], m[1][2]},
                         {0, 0, 1}}};
        Matrix3 plain{}, scaled{};
        // Matrices the plain inverse refuses have no reference to compare with; invert may take or
        // refuse them.
        if (!plain_inverse(m, plain)) continue;
        ASSERT_TRUE(invert(m, scaled)) << i;
        // No tolerance: any rounding that the scaling added would fail here.
        ASSERT_EQ(scaled, plain) << i;
    }
}

}  // namespace
}  // namespace zembrok
