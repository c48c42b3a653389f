/*
 * Tests a singular value decomposition that works in place on one-based storage. Zero-based input
 * goes through decompose, which builds the arrays, runs SVDCMP and returns its status with U, w
 * and V; the tests then compare blocks exactly or measure how far the product and the
 * orthogonality stray. Index 0 of the arrays holds a marker, so a write below the one-based range
 * shows up. The SVD_SQUARE tests share the global svd_workspace, so each calls SVD_SETUP first and
 * needs no particular test order. Failures are checked by return value and by exact printed text.
 */
#include "geometry/svd.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "test_support.h"

namespace zembrok {
namespace {

constexpr double SENTINEL = 12345.0;

// A one-based m x n matrix whose row 0 and column 0 hold a sentinel, so that stray writes
// there show.
RowMatrix one_based(const std::vector<std::vector<double>>& rows, int columns) {
    RowMatrix a(rows.size() + 1, std::vector<double>(columns + 1, SENTINEL));
    for (size_t i = 0; i < rows.size(); ++i) {
        for (int j = 0; j < columns; ++j) a[i + 1][j + 1] = rows[i][j];
    }
    return a;
}

// status holds what SVDCMP returned, 1 for success and 0 for failure or refusal; the initial -1 is
// neither. u enters as the input matrix and leaves as U, and index 0 is the border in all three
// arrays.
struct Decomposition {
    int status = -1;
    RowMatrix u;
    std::vector<double> w;
    RowMatrix v;
};

// Needs at least one row, because n is read from rows[0], and each row must have n columns. m and
// n are passed separately since the arrays are one larger than the orders.
Decomposition decompose(const std::vector<std::vector<double>>& rows) {
    const int m = static_cast<int>(rows.size());
    const int n = static_cast<int>(rows[0].size());
    Decomposition d;
    d.u = one_based(rows, n);
    d.w.assign(n + 1, SENTINEL);
    d.v.assign(n + 1, std::vector<double>(n + 1, SENTINEL));
    d.status = SVDCMP(d.u, m, n, d.w, d.v);
    return d;
}

void expect_border_untouched(const Decomposition& d) {
    EXPECT_EQ(d.w[0], SENTINEL);
    for (const auto& row : d.u) EXPECT_EQ(row[0], SENTINEL);
    for (double x : d.u[0]) EXPECT_EQ(x, SENTINEL);
    for (const auto& row : d.v) EXPECT_EQ(row[0], SENTINEL);
    for (double x : d.v[0]) EXPECT_EQ(x, SENTINEL);
}

// Exact comparison of the 1..rows x 1..columns block with a zero-based expectation.
void expect_block(const RowMatrix& got, const std::vector<std::vector<double>>& want) {
    for (size_t i = 0; i < want.size(); ++i) {
        for (size_t j = 0; j < want[i].size(); ++j) {
            EXPECT_EQ(got[i + 1][j + 1], want[i][j]) << "element " << i + 1 << "," << j + 1;
        }
    }
}

// Largest deviation of U * diag(w) * V^T from the input and of U^T U, V^T V from I.
struct Residuals {
    double reconstruction = 0.0;
    double u_orthogonality = 0.0;
    double v_orthogonality = 0.0;
};

// Takes U in its m x n form, so both orthogonality checks give n x n products even for a tall
// input. Each field keeps the largest absolute error over its matrix.
Residuals residuals(const std::vector<std::vector<double>>& rows, const Decomposition& d) {
    const size_t m = rows.size();
    const size_t n = rows[0].size();
    Residuals r;
    for (size_t i = 1; i <= m; ++i) {
        for (size_t j = 1; j <= n; ++j) {
            double s = 0.0;
            // V is stored untransposed, so V^T at (k, j) is read as d.v[j][k].
            for (size_t k = 1; k <= n; ++k) s += d.u[i][k] * d.w[k] * d.v[j][k];
            r.reconstruction = std::max(r.reconstruction, std::fabs(s - rows[i - 1][j - 1]));
        }
    }
    for (size_t i = 1; i <= n; ++i) {
        for (size_t j = 1; j <= n; ++j) {
            double su = 0.0;
            double sv = 0.0;
            for (size_t k = 1; k <= m; ++k) su += d.u[k][i] * d.u[k][j];
            for (size_t k = 1; k <= n; ++k) sv += d.v[k][i] * d.v[k][j];
            const double identity = i == j ? 1.0 : 0.0;
            r.u_orthogonality = std::max(r.u_orthogonality, std::fabs(su - identity));
            r.v_orthogonality = std::max(r.v_orthogonality, std::fabs(sv - identity));
        }
    }
    return r;
}

using test_support::ChildResult;
using test_support::run_in_child;

TEST(SvdHypot, AvoidsOverflowAndTakesTheSecondFormOnTies) {
    struct Case {
        double a, b, want;
    };
    // Squaring 1e300 would overflow to infinity and squaring 1e-300 would underflow to zero, so a
    // plain sqrt(a * a + b * b) fails the last two cases. The pair of zeros must give 0 rather
    // than the NaN of a 0 / 0 ratio.
    const Case cases[] = {
        {3, 4, 5},
        {4, 3, 5},
        {-3, 4, 5},
        {3, -4, 5},
        {2, 2, 2 * std::sqrt(2.0)},
        {0, 0, 0},
        {0, -7, 7},
        {-7, 0, 7},
        {1e300, 1e300, 1e300 * std::sqrt(2.0)},
        {1e-300, 1e-300, 1e-300 * std::sqrt(2.0)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SVD_HYPOT(c.a, c.b), c.want) << c.a << ", " << c.b;
    }
}

// U and V for a positive diagonal input. The signs cancel in the product: -1 * 3 * -1 gives back
// 3.
const std::vector<std::vector<double>> MINUS_I = {{-1, 0, 0}, {0, -1, 0}, {0, 0, -1}};

TEST(Svdcmp, DiagonalKeepsOrderAndGivesMinusIdentity) {
    const Decomposition d = decompose({{1, 0, 0}, {0, 3, 0}, {0, 0, 2}});
    EXPECT_EQ(d.status, 1);
    // The values stay in the order of the columns they came from: 1, 3, 2 is not sorted to 3, 2,
    // 1.
    EXPECT_EQ(d.w, (std::vector<double>{SENTINEL, 1, 3, 2}));
    expect_block(d.u, MINUS_I);
    expect_block(d.v, MINUS_I);
    expect_border_untouched(d);
}

TEST(Svdcmp, EqualValuesOfTwiceIdentity) {
    const Decomposition d = decompose({{2, 0, 0}, {0, 2, 0}, {0, 0, 2}});
    EXPECT_EQ(d.status, 1);
    EXPECT_EQ(d.w, (std::vector<double>{SENTINEL, 2, 2, 2}));
    expect_block(d.u, MINUS_I);
    expect_block(d.v, MINUS_I);
}

TEST(Svdcmp, ZeroPivotTakesThePositiveSign) {
    // a11 = 0: the reflection's sign test counts a zero as non-negative.
    const Decomposition d = decompose({{0, 1}, {1, 0}});
    EXPECT_EQ(d.status, 1);
    EXPECT_EQ(d.w, (std::vector<double>{SENTINEL, 1, 1}));
    // Element (2, 1) is -1 * 1 * -1 = 1 and element (1, 2) is 1 * 1 * 1 = 1, which rebuilds the
    // input; the other two elements sum to 0.
    expect_block(d.u, {{0, 1}, {-1, 0}});
    expect_block(d.v, {{-1, 0}, {0, 1}});
}

// A zero on the diagonal next to a coupling takes the cancellation road; the factorisation
// must stay exact through it (rank-deficient matrices are exactly what the epipoles need).
TEST(Svdcmp, CancellationsKeepTheFactorisationExact) {
    // Each matrix is singular: the first has a column of zeros, the other two repeat a row. The
    // entries also span many orders of magnitude.
    const std::vector<std::vector<std::vector<double>>> cases = {
        {{0, 1e-10, 0, 0}, {0, 1, 1e-7, 0}, {0, 0, 1, 1}, {0, 0, 0, 1}},
        {{0, 2.147e9, -1.96e23}, {999.5, 999.5, 999.5}, {999.5, 999.5, 999.5}},
        {{0, 0, 1e20}, {3900.39, 3900.39, 3900.39}, {3900.39, 3900.39, 3900.39}},
    };
    for (size_t c = 0; c < cases.size(); ++c) {
        SCOPED_TRACE("case " + std::to_string(c));
        const Decomposition d = decompose(cases[c]);
        ASSERT_EQ(d.status, 1);
        double largest = 0.0;
        for (const auto& row : cases[c]) {
            for (double x : row) largest = std::max(largest, std::fabs(x));
        }
        const Residuals r = residuals(cases[c], d);
        // The error is judged relative to the largest entry, since rounding grows with it: for the
        // third case 1e-14 * 1e20 allows 1e6. U and V have unit columns, so their limits are
        // absolute.
        EXPECT_LT(r.reconstruction, 1e-14 * largest);
        EXPECT_LT(r.u_orthogonality, 1e-13);
        EXPECT_LT(r.v_orthogonality, 1e-13);
    }

    // Random matrices with a zero column in each position, half of them with a repeated row.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    for (int trial = 0; trial < 2000; ++trial) {
        // n runs from 2 to 6. Trial 8 gives n = 5, clears column 8 % 5 = 3 and, being even, copies
        // row 0 into the last row.
        const int n = 2 + trial % 5;
        std::vector<std::vector<double>> rows(n, std::vector<double>(n));
        for (auto& row : rows) {
            for (double& x : row) x = value(random);
        }
        for (auto& row : rows) row[trial % n] = 0.0;
        if (trial % 2 == 0) rows[n - 1] = rows[0];
        SCOPED_TRACE("trial " + std::to_string(trial));
        const Decomposition d = decompose(rows);
        ASSERT_EQ(d.status, 1);
        EXPECT_LT(residuals(rows, d).reconstruction, 1e-13);
    }
}

TEST(Svdcmp, OneByOne) {
    const Decomposition plus = decompose({{5}});
    EXPECT_EQ(plus.status, 1);
    EXPECT_EQ(plus.w[1], 5);
    EXPECT_EQ(plus.u[1][1], -1);
    EXPECT_EQ(plus.v[1][1], -1);

    // A negative value is made positive by negating its column of V.
    const Decomposition minus = decompose({{-5}});
    EXPECT_EQ(minus.status, 1);
    EXPECT_EQ(minus.w[1], 5);
    EXPECT_EQ(minus.u[1][1], -1);
    EXPECT_EQ(minus.v[1][1], 1);
}

TEST(Svdcmp, ZeroMatricesGiveIdentities) {
    const Decomposition square = decompose({{0, 0, 0}, {0, 0, 0}, {0, 0, 0}});
    EXPECT_EQ(square.status, 1);
    EXPECT_EQ(square.w, (std::vector<double>{SENTINEL, 0, 0, 0}));
    expect_block(square.u, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
    expect_block(square.v, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}});

    const Decomposition tall = decompose({{0, 0}, {0, 0}, {0, 0}, {0, 0}});
    EXPECT_EQ(tall.status, 1);
    EXPECT_EQ(tall.w, (std::vector<double>{SENTINEL, 0, 0}));
    // U keeps the tall 4 x 2 shape and holds the first two columns of the identity of order 4, so
    // its columns are orthonormal even for a zero input.
    expect_block(tall.u, {{1, 0}, {0, 1}, {0, 0}, {0, 0}});
    expect_block(tall.v, {{1, 0}, {0, 1}});
    expect_border_untouched(tall);
}

TEST(Svdcmp, RankTwoMatrixOneToNine) {
    const std::vector<std::vector<double>> rows = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
    const Decomposition d = decompose(rows);
    ASSERT_EQ(d.status, 1);
    // The squares of the singular values add up to the sum of the squared entries: 283.859 + 1.141
    // = 285.
    EXPECT_NEAR(d.w[1], 16.8481, 1e-4);
    EXPECT_NEAR(d.w[2], 1.06837, 1e-5);
    EXPECT_GE(d.w[3], 0.0);
    EXPECT_LT(d.w[3], 1e-15);
    // The third column of V spans the null space, (1, -2, 1) / sqrt(6): for the first row 1 - 4 +
    // 3 = 0. Its sign is pinned as well.
    const double r6 = 1.0 / std::sqrt(6.0);
    EXPECT_NEAR(d.v[1][3], r6, 1e-15);
    EXPECT_NEAR(d.v[2][3], -2 * r6, 1e-15);
    EXPECT_NEAR(d.v[3][3], r6, 1e-15);
    EXPECT_LT(residuals(rows, d).reconstruction, 1e-14);
    expect_border_untouched(d);
}

TEST(Svdcmp, RandomMatricesReconstruct) {
    std::mt19937 random(20240601);
    std::uniform_real_distribution<double> value(-10.0, 10.0);
    std::uniform_int_distribution<int> order(1, 9);
    for (int trial = 0; trial < 300; ++trial) {
        const int n = order(random);
        // Rows are added and never taken away, so m >= n holds, as SVDCMP demands; m reaches at
        // most 18.
        const int m = n + (trial % 3 == 0 ? order(random) : 0);  // every third one tall
        std::vector<std::vector<double>> rows(m, std::vector<double>(n));
        for (auto& r : rows) {
            for (double& x : r) x = value(random);
        }
        // Repeated rows and zero columns make exact rank deficiencies (and cancellations).
        if (trial % 5 == 1 && m > 1) rows[m - 1] = rows[0];
        if (trial % 7 == 2) {
            for (auto& r : rows) r[n / 2] = 0.0;
        }
        SCOPED_TRACE("trial " + std::to_string(trial));
        const Decomposition d = decompose(rows);
        ASSERT_EQ(d.status, 1);
        for (int i = 1; i <= n; ++i) EXPECT_GE(d.w[i], 0.0);
        const Residuals r = residuals(rows, d);
        EXPECT_LT(r.reconstruction, 1e-12);
        EXPECT_LT(r.u_orthogonality, 1e-13);
        EXPECT_LT(r.v_orthogonality, 1e-13);
        expect_border_untouched(d);
    }
}

TEST(Svdcmp, WideMatrixEndsTheProcess) {
    // SVDCMP ends the process when m < n, so it runs in a child to keep the test program alive. A
    // normal return would give exit code 0 there, so the 1 comes from inside the call.
    const ChildResult child = run_in_child([] { decompose({{1, 2, 3}, {4, 5, 6}}); });
    EXPECT_EQ(child.exit_code, 1);
    EXPECT_EQ(child.out, "SVDCMP: You must augment A with extra zero rows");
}

TEST(Svdcmp, OrdersOutsideTheScratchAreRefused) {
    struct Case {
        int m, n;
    };
    // Each pair has m >= n, so the exit for wide matrices is not what answers. The arrays are left
    // empty, so the refusal has to come before an element is touched.
    for (const Case c : {Case{700, 700}, Case{800, 700}, Case{3, 0}, Case{0, 0}, Case{-1, -1}}) {
        RowMatrix a;
        RowMatrix v;
        std::vector<double> w;
        testing::internal::CaptureStdout();
        EXPECT_EQ(SVDCMP(a, c.m, c.n, w, v), 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "INTERNAL ERROR: SVDCMP order out of range\n");
    }
    // Storage smaller than the order claims.
    RowMatrix a = one_based({{1, 0}, {0, 1}}, 2);
    RowMatrix v(3, std::vector<double>(3));
    // w needs n + 1 = 3 elements for order 2 and has 2, while a and v are large enough, so w alone
    // causes the refusal.
    std::vector<double> w(2);
    testing::internal::CaptureStdout();
    EXPECT_EQ(SVDCMP(a, 2, 2, w, v), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "INTERNAL ERROR: SVDCMP order out of range\n");
}

TEST(Svdcmp, NonFiniteInputEnds) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    testing::internal::CaptureStdout();
    const Decomposition d = decompose({{nan, nan, nan}, {nan, nan, nan}, {nan, nan, nan}});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Failed SVD\n");
    EXPECT_EQ(d.status, 0);

    // Whatever these give, they end, and they report failure exactly when they print it.
    const std::vector<std::vector<std::vector<double>>> inputs = {
        {{1, 2, 3}, {4, nan, 6}, {7, 8, 9}},
        {{inf, 0, 0}, {0, 1, 0}, {0, 0, 1}},
        {{1, -inf, 3}, {4, 5, inf}, {7, 8, 9}},
        {{1e308, 1e308, 1e308}, {1e308, -1e308, 1e308}, {1e308, 1e308, -1e308}},
        {{1e-308, 0, 5e-324}, {0, 1e-320, 0}, {4e-324, 0, 1e-310}},
        {{nan}},
        {{1, 2}, {3, nan}, {5, 6}},
    };
    for (const auto& rows : inputs) {
        testing::internal::CaptureStdout();
        const Decomposition r = decompose(rows);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, r.status == 0 ? "Failed SVD\n" : "");
        expect_border_untouched(r);
    }
}

TEST(SvdSquare, DecomposesThroughTheWorkspace) {
    SVD_SETUP(3);
    EXPECT_EQ(svd_workspace.size, 4);
    // diag(1, 3, 2) in the flat one-based layout: (i, j) at 3i + j.
    std::vector<double> src(13, 0.0);
    src[4] = 1;
    src[8] = 3;
    src[12] = 2;
    std::vector<double> u(13, SENTINEL);
    std::vector<double> v(13, SENTINEL);
    std::vector<double> w(4, SENTINEL);
    // SVD_SQUARE reports success as 0 and failure as -1, unlike the 1 and 0 of SVDCMP.
    EXPECT_EQ(SVD_SQUARE(src, 3, u, w, v), 0);
    EXPECT_EQ(w, (std::vector<double>{SENTINEL, 1, 3, 2}));
    const std::vector<double> minus_i = {SENTINEL, SENTINEL, SENTINEL, SENTINEL, -1, 0, 0,
                                         0,        -1,       0,        0,        0,  -1};
    EXPECT_EQ(u, minus_i);
    EXPECT_EQ(v, minus_i);
}

TEST(SvdSquare, FailureStillCopiesOut) {
    SVD_SETUP(3);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> src(13, nan);
    std::vector<double> u(13, SENTINEL);
    std::vector<double> v(13, SENTINEL);
    std::vector<double> w(4, SENTINEL);
    testing::internal::CaptureStdout();
    EXPECT_EQ(SVD_SQUARE(src, 3, u, w, v), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Failed SVD\n");
    // The values themselves are left open, since NaN differs from the marker too; what counts is
    // that each element of the 3 x 3 block was overwritten despite the -1.
    for (int i = 4; i <= 12; ++i) EXPECT_NE(u[i], SENTINEL) << i;
    for (int i = 4; i <= 12; ++i) EXPECT_NE(v[i], SENTINEL) << i;
}

TEST(SvdSquare, RefusesOrdersAndStorageItCannotHold) {
    SVD_SETUP(3);
    // Order 4 needs 4 * 4 + 4 + 1 = 21 elements in this layout and order 3 needs 13, so small is
    // one short.
    std::vector<double> big(4 * 4 + 4 + 1, 1.0);
    std::vector<double> u(21);
    std::vector<double> v(21);
    std::vector<double> w(5);
    std::vector<double> small(12);
    struct Case {
        const char* name;
        const std::vector<double>& src;
        int n;
        std::vector<double>& u;
        std::vector<double>& w;
        std::vector<double>& v;
    };
    std::vector<double> w_short(3);
    // Each case breaks one rule and meets the others. In order_above_setup the storage would do
    // for order 4, so the refusal comes from the workspace, which is set up for 3.
    const Case cases[] = {
        {"order_above_setup", big, 4, u, w, v}, {"order_zero", big, 0, u, w, v},
        {"order_negative", big, -2, u, w, v},   {"source_too_small", small, 3, u, w, v},
        {"u_too_small", big, 3, small, w, v},   {"v_too_small", big, 3, u, w, small},
        {"w_too_small", big, 3, u, w_short, v},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStdout();
        EXPECT_EQ(SVD_SQUARE(c.src, c.n, c.u, c.w, c.v), -1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "INTERNAL ERROR: SVD_SQUARE order out of range\n");
    }

    // A second set-up re-sizes the workspace.
    SVD_SETUP(4);
    EXPECT_EQ(SVD_SQUARE(big, 4, u, w, v), 0);
    // Going back to 3 must lower the limit again: the call that just succeeded is now refused.
    SVD_SETUP(3);
    testing::internal::CaptureStdout();
    EXPECT_EQ(SVD_SQUARE(big, 4, u, w, v), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "INTERNAL ERROR: SVD_SQUARE order out of range\n");
}

}  // namespace
}  // namespace zembrok
