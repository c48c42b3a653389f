/*
 * Turns point matches into homogeneous linear equations on the nine entries of a 3x3 matrix and
 * solves them for fundamental, homography and essential matrices. The minimal solvers take the
 * null space of the equations by LU and return nothing when its dimension is not the expected one;
 * the least-squares solvers sum weighted 9x9 normal equations and take the eigenvector of the
 * smallest eigenvalue. Where the matrix must also be singular or essential, that comes from a
 * cubic, an SVD or a polynomial system. Results are tested for finite entries before they reach
 * the caller's output.
 */
#include "geometry/minimal_solvers.h"

#include <algorithm>
#include <cmath>
#include <complex>

#include "geometry/eigen_bridge.h"

namespace zembrok {
namespace {

using Vector9 = Eigen::Matrix<double, 9, 1>;
using Matrix9 = Eigen::Matrix<double, 9, 9>;

// Entry 3r + c of the vector becomes element (r, c), the order in which epipolar_row and
// homography_rows lay out their coefficients; the three must change together.
Matrix3 from_vector9(const Vector9& v) {
    Matrix3 m{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) m[r][c] = v(3 * r + c);
    return m;
}

// The epipolar equation of a match as a row on row-major F: x2_i x1_j.
Vector9 epipolar_row(const Match& m) {
    Vector9 a;
    a << m.x2 * m.x1, m.x2 * m.y1, m.x2, m.y2 * m.x1, m.y2 * m.y1, m.y2, m.x1, m.y1, 1.0;
    return a;
}

// A norm of zero or NaN returns m unchanged, so NaN entries survive to the all_finite tests of the
// solvers instead of being hidden here.
Matrix3 unit_frobenius(const Matrix3& m) {
    double s = 0.0;
    for (const auto& row : m)
        for (double v : row) s += v * v;
    s = std::sqrt(s);
    if (!(s > 0.0)) return m;
    Matrix3 out = m;
    for (auto& row : out)
        for (double& v : row) v /= s;
    return out;
}

// M += w a a^T on the lower triangle (plain loops: far quicker than a general rank update
// for a 9-vector).
void accumulate(Matrix9& M, const Vector9& a, double w) {
    // The upper triangle is left untouched, so callers mirror the lower one into it once the sum
    // is complete.
    for (int c = 0; c < 9; ++c) {
        const double wa = w * a(c);
        for (int r = c; r < 9; ++r) M(r, c) += wa * a(r);
    }
}

// The eigenvector of the smallest eigenvalue of a symmetric 9x9 matrix.
Vector9 smallest_eigenvector(const Matrix9& M) {
    // Eigen sorts the eigenvalues of a self-adjoint matrix in increasing order, so column 0 is the
    // unit vector v that makes v^T M v least.
    Eigen::SelfAdjointEigenSolver<Matrix9> solver(M);
    return solver.eigenvectors().col(0);
}

double det3(const Eigen::Matrix3d& m) {
    return m.determinant();
}

// Real roots of c3 a^3 + c2 a^2 + c1 a + c0, each polished by Newton steps.
int real_cubic_roots(double c3, double c2, double c1, double c0, double roots[3]) {
    // Coefficients are judged negligible relative to the largest one, because the polynomial may
    // be multiplied by any factor without moving its roots.
    const double scale = std::max({std::fabs(c3), std::fabs(c2), std::fabs(c1), std::fabs(c0)});
    if (!(scale > 0.0)) return 0;
    int n = 0;
    if (std::fabs(c3) < 1e-12 * scale) {  // quadratic (or lower)
        if (std::fabs(c2) < 1e-12 * scale) {
            if (std::fabs(c1) < 1e-12 * scale) return 0;
            roots[n++] = -c0 / c1;
        } else {
            const double disc = c1 * c1 - 4 * c2 * c0;
            if (disc < 0) return 0;
            // Giving the root of disc the sign of c1 avoids subtracting nearly equal numbers; the
            // second root then follows from the product of the roots, c0 / c2. For a^2 - 3a + 2,
            // disc is 1 and q is 2, giving the roots 2 and 1. When q is 0 both roots are 0 and one
            // is stored.
            const double q = -0.5 * (c1 + std::copysign(std::sqrt(disc), c1));
            roots[n++] = q / c2;
            if (q != 0.0) roots[n++] = c0 / q;
        }
    } else {
        const double a = c2 / c3, b = c1 / c3, c = c0 / c3;
        const double q = (a * a - 3 * b) / 9, r = (2 * a * a * a - 9 * a * b + 27 * c) / 54;
        const double q3 = q * q * q;
        // Three distinct real roots, by the trigonometric form. For a^3 - 6a^2 + 11a - 6, q is 1/3
        // and r is 0, so theta is pi/2 and s is about -1.155; the three lines give 1, 3 and 2 in
        // that order.
        if (r * r < q3) {
            const double theta = std::acos(std::clamp(r / std::sqrt(q3), -1.0, 1.0));
            const double s = -2 * std::sqrt(q);
            roots[n++] = s * std::cos(theta / 3) - a / 3;
            roots[n++] = s * std::cos((theta + 2 * M_PI) / 3) - a / 3;
            roots[n++] = s * std::cos((theta - 2 * M_PI) / 3) - a / 3;
        } else {
            // One real root is returned here. A takes the sign opposite to r, so the two terms
            // inside the cube root add up and do not cancel.
            double A = -std::cbrt(std::fabs(r) + std::sqrt(r * r - q3));
            if (r < 0) A = -A;
            const double B = A != 0.0 ? q / A : 0.0;
            roots[n++] = A + B - a / 3;
        }
    }
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < 2; ++k) {
            // Two Newton steps on the undivided coefficients remove rounding left by the closed
            // forms. A zero derivative or an overflowing step leaves the root as it is.
            const double x = roots[i];
            const double f = ((c3 * x + c2) * x + c1) * x + c0;
            const double d = (3 * c3 * x + 2 * c2) * x + c1;
            if (d != 0.0 && std::isfinite(f / d)) roots[i] = x - f / d;
        }
    return n;
}

// --- polynomials in x, y, z of degree at most 3, for the five-point solver ---

// Monomial indices: the ten of degree 3 first, then x^2 xy y^2 xz yz z^2 x y z 1.
struct Monomials {
    // index maps exponents to a position and exps maps back. Only exponents of total degree 3 or
    // less get an index, so the other entries of the 4x4x4 table must not be read.
    int index[4][4][4];
    int exps[20][3];
    Monomials() {
        int n = 0;
        for (int i = 3; i >= 0; --i)
            for (int j = 3 - i; j >= 0; --j) add(i, j, 3 - i - j, n);
        // The order matters to essential_5point: it reads x, y, z and 1 from the last four places
        // of an eigenvector over these ten monomials.
        const int low[10][3] = {{2, 0, 0}, {1, 1, 0}, {0, 2, 0}, {1, 0, 1}, {0, 1, 1},
                                {0, 0, 2}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}};
        for (const auto& e : low) add(e[0], e[1], e[2], n);
    }
    void add(int i, int j, int k, int& n) {
        index[i][j][k] = n;
        exps[n][0] = i, exps[n][1] = j, exps[n][2] = k;
        ++n;
    }
};
const Monomials& monomials() {
    static const Monomials m;
    return m;
}

using Poly = std::array<double, 20>;

// Adds the exponents of each pair of terms and looks up where the product belongs. Skipping zero
// coefficients pays off because the entries of E have at most 4 nonzero terms out of 20.
Poly multiply(const Poly& a, const Poly& b) {
    const Monomials& M = monomials();
    Poly out{};
    for (int p = 0; p < 20; ++p) {
        if (a[p] == 0.0) continue;
        for (int q = 0; q < 20; ++q) {
            if (b[q] == 0.0) continue;
            const int i = M.exps[p][0] + M.exps[q][0], j = M.exps[p][1] + M.exps[q][1],
                      k = M.exps[p][2] + M.exps[q][2];
            if (i + j + k > 3) continue;  // never needed: products stay within degree 3
            out[M.index[i][j][k]] += a[p] * b[q];
        }
    }
    return out;
}

void add_to(Poly& a, const Poly& b, double s) {
    for (int p = 0; p < 20; ++p) a[p] += s * b[p];
}

}  // namespace

void hartley_normalisation(const std::vector<Match>& matches, const std::vector<size_t>* indices,
                           PointNormalisation& n1, PointNormalisation& n2) {
    const size_t n = indices ? indices->size() : matches.size();
    // Both outputs start as the identity, which is what an empty selection gets.
    n1 = PointNormalisation{};
    n2 = PointNormalisation{};
    if (n == 0) return;
    auto at = [&](size_t i) -> const Match& { return matches[indices ? (*indices)[i] : i]; };
    double sx1 = 0, sy1 = 0, sx2 = 0, sy2 = 0;
    for (size_t i = 0; i < n; ++i) {
        const Match& m = at(i);
        sx1 += m.x1, sy1 += m.y1, sx2 += m.x2, sy2 += m.y2;
    }
    n1.cx = sx1 / n, n1.cy = sy1 / n, n2.cx = sx2 / n, n2.cy = sy2 / n;
    // The distances need the finished centroids, hence a second pass. For the points (0, 0) and
    // (2, 0) the centroid is (1, 0), the mean distance 1 and the scale sqrt(2).
    double d1 = 0, d2 = 0;
    for (size_t i = 0; i < n; ++i) {
        const Match& m = at(i);
        d1 += std::hypot(m.x1 - n1.cx, m.y1 - n1.cy);
        d2 += std::hypot(m.x2 - n2.cx, m.y2 - n2.cy);
    }
    d1 /= n, d2 /= n;
    n1.scale = d1 > 0 && std::isfinite(d1) ? std::sqrt(2.0) / d1 : 1.0;
    n2.scale = d2 > 0 && std::isfinite(d2) ? std::sqrt(2.0) / d2 : 1.0;
}

std::vector<Match> normalised_matches(const std::vector<Match>& matches,
                                      const PointNormalisation& n1, const PointNormalisation& n2) {
    std::vector<Match> out(matches.size());
    for (size_t i = 0; i < matches.size(); ++i) {
        const Match& m = matches[i];
        out[i] = Match{n1.scale * (m.x1 - n1.cx), n1.scale * (m.y1 - n1.cy),
                       n2.scale * (m.x2 - n2.cx), n2.scale * (m.y2 - n2.cy)};
    }
    return out;
}

int fundamental_7point(const Match* m, std::array<Matrix3, 3>& out) {
    Eigen::Matrix<double, 7, 9> A;
    for (int i = 0; i < 7; ++i) A.row(i) = epipolar_row(m[i]).transpose();
    Eigen::FullPivLU<Eigen::Matrix<double, 7, 9>> lu(A);
    lu.setThreshold(1e-10);
    const Eigen::MatrixXd kernel = lu.kernel();
    // Seven independent equations on nine unknowns leave two dimensions. Repeated or otherwise
    // dependent matches lower the rank and widen the kernel, and then no pair F1, F2 describes the
    // solutions.
    if (kernel.cols() != 2) return 0;
    Eigen::Matrix3d F1, F2;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            F1(r, c) = kernel(3 * r + c, 0), F2(r, c) = kernel(3 * r + c, 1);
    // det(F2 + a (F1 - F2)) as a cubic in a, from four of its values.
    const Eigen::Matrix3d D = F1 - F2;
    // The values are taken at a = 0, 1, -1 and 2. The sum of those at 1 and -1 isolates c2, their
    // difference gives c1 + c3, and the value at 2 separates these two. For a^3 the values 0, 1,
    // -1, 8 give c2 = 0, c3 = (8 - 2) / 6 = 1 and c1 = 1 - 1 = 0.
    const double d0 = det3(F2), d1 = det3(F1), dm = det3(F2 - D), d2 = det3(F2 + 2 * D);
    const double c0 = d0, c2 = (d1 + dm) / 2 - c0;
    const double c3 = (d2 - 4 * c2 - c0 - (d1 - dm)) / 6, c1 = (d1 - dm) / 2 - c3;
    double roots[3];
    const int n = real_cubic_roots(c3, c2, c1, c0, roots);
    int count = 0;
    for (int i = 0; i < n; ++i) {
        const Matrix3 F = unit_frobenius(from_eigen(F2 + roots[i] * D));
        if (all_finite(F)) out[count++] = F;
    }
    return count;
}

bool fundamental_8point(const Match* m, size_t n, const double* weights, Matrix3& F) {
    if (n < 8) return false;
    Matrix9 M = Matrix9::Zero();
    size_t used = 0;
    for (size_t i = 0; i < n; ++i) {
        const double w = weights ? weights[i] : 1.0;
        // Zero, negative and NaN weights drop the match, so the number actually used is counted
        // and tested again after the loop.
        if (!(w > 0.0)) continue;
        const Vector9 a = epipolar_row(m[i]);
        accumulate(M, a, w);
        ++used;
    }
    if (used < 8) return false;
    M = M.selfadjointView<Eigen::Lower>();
    if (!M.allFinite()) return false;
    // The eigenvector minimises the weighted sum of squared equations over unit vectors but
    // usually has full rank. Rank 2 is imposed afterwards, so that the epipolar lines meet in one
    // point. F is written only on success.
    const Matrix3 out = unit_frobenius(nearest_rank2(from_vector9(smallest_eigenvector(M))));
    if (!all_finite(out)) return false;
    F = out;
    return true;
}

bool fundamental_8point_normalised(const std::vector<Match>& matches, Matrix3& F) {
    PointNormalisation n1, n2;
    hartley_normalisation(matches, nullptr, n1, n2);
    const std::vector<Match> norm = normalised_matches(matches, n1, n2);
    Matrix3 Fn;
    if (!fundamental_8point(norm.data(), norm.size(), nullptr, Fn)) return false;
    // With x1n = N1 x1 and x2n = N2 x2, x2n^T Fn x1n equals x2^T (N2^T Fn N1) x1, so this product
    // is the same matrix in pixels.
    F = scaled_to_unit(multiply(transposed(n2.matrix()), multiply(Fn, n1.matrix())));
    return true;
}

namespace {

// With p = (x1, y1, 1) and h1, h2, h3 the rows of H, the two equations are h1.p - x2 (h3.p) = 0
// and h2.p - y2 (h3.p) = 0, which clears the division by h3.p.
void homography_rows(const Match& m, Vector9& a, Vector9& b) {
    a << m.x1, m.y1, 1.0, 0.0, 0.0, 0.0, -m.x2 * m.x1, -m.x2 * m.y1, -m.x2;
    b << 0.0, 0.0, 0.0, m.x1, m.y1, 1.0, -m.y2 * m.x1, -m.y2 * m.y1, -m.y2;
}

// Twice the signed area of the triangle (p, q, r).
double area2(double px, double py, double qx, double qy, double rx, double ry) {
    return (qx - px) * (ry - py) - (qy - py) * (rx - px);
}

}  // namespace

bool homography_4point(const Match* m, Matrix3& H) {
    // Three collinear points in either image leave the homography undetermined.
    for (int skip = 0; skip < 4; ++skip) {
        int k[3], n = 0;
        for (int i = 0; i < 4; ++i)
            if (i != skip) k[n++] = i;
        const double a1 =
            area2(m[k[0]].x1, m[k[0]].y1, m[k[1]].x1, m[k[1]].y1, m[k[2]].x1, m[k[2]].y1);
        const double a2 =
            area2(m[k[0]].x2, m[k[0]].y2, m[k[1]].x2, m[k[1]].y2, m[k[2]].x2, m[k[2]].y2);
        // The bound is absolute and in squared units of the coordinates, so its strictness depends
        // on the frame the matches are given in.
        if (std::fabs(a1) < 1e-10 || std::fabs(a2) < 1e-10) return false;
    }
    Eigen::Matrix<double, 8, 9> A;
    for (int i = 0; i < 4; ++i) {
        Vector9 a, b;
        homography_rows(m[i], a, b);
        A.row(2 * i) = a.transpose();
        A.row(2 * i + 1) = b.transpose();
    }
    Eigen::FullPivLU<Eigen::Matrix<double, 8, 9>> lu(A);
    lu.setThreshold(1e-10);
    const Eigen::MatrixXd kernel = lu.kernel();
    // Eight independent equations fix the nine entries up to scale, which is a kernel of one
    // dimension.
    if (kernel.cols() != 1) return false;
    const Matrix3 out = unit_frobenius(from_vector9(kernel.col(0)));
    if (!all_finite(out)) return false;
    H = out;
    return true;
}

bool homography_dlt(const Match* m, size_t n, const double* weights, Matrix3& H) {
    if (n < 4) return false;
    Matrix9 M = Matrix9::Zero();
    size_t used = 0;
    for (size_t i = 0; i < n; ++i) {
        const double w = weights ? weights[i] : 1.0;
        if (!(w > 0.0)) continue;
        Vector9 a, b;
        homography_rows(m[i], a, b);
        accumulate(M, a, w);
        accumulate(M, b, w);
        ++used;
    }
    // Each match gives two equations, so four weighted matches are the least that can fix H up to
    // scale.
    if (used < 4) return false;
    M = M.selfadjointView<Eigen::Lower>();
    if (!M.allFinite()) return false;
    const Matrix3 out = unit_frobenius(from_vector9(smallest_eigenvector(M)));
    if (!all_finite(out)) return false;
    H = out;
    return true;
}

Matrix3 nearest_rank2(const Matrix3& m) {
    Eigen::JacobiSVD<Eigen::Matrix3d> svd(to_eigen(m), Eigen::ComputeFullU | Eigen::ComputeFullV);
    Eigen::Vector3d s = svd.singularValues();
    // Eigen returns singular values in decreasing order, so index 2 is the smallest; clearing it
    // changes the matrix least in the Frobenius norm.
    s(2) = 0.0;
    return from_eigen(svd.matrixU() * s.asDiagonal() * svd.matrixV().transpose());
}

Matrix3 nearest_essential(const Matrix3& m) {
    Eigen::JacobiSVD<Eigen::Matrix3d> svd(to_eigen(m), Eigen::ComputeFullU | Eigen::ComputeFullV);
    // The singular values of m are replaced outright, so its size is lost; after the final scaling
    // the two nonzero ones are 1 / sqrt(2).
    const Eigen::Vector3d s(1.0, 1.0, 0.0);
    return unit_frobenius(from_eigen(svd.matrixU() * s.asDiagonal() * svd.matrixV().transpose()));
}

int essential_5point(const Match* m, std::array<Matrix3, 10>& out) {
    Eigen::Matrix<double, 5, 9> A;
    for (int i = 0; i < 5; ++i) A.row(i) = epipolar_row(m[i]).transpose();
    Eigen::FullPivLU<Eigen::Matrix<double, 5, 9>> lu(A);
    lu.setThreshold(1e-10);
    const Eigen::MatrixXd basis = lu.kernel();  // 9 x 4: X, Y, Z, W
    // Five independent equations on nine unknowns leave four dimensions; a wider kernel means
    // dependent matches.
    if (basis.cols() != 4) return 0;
    const Monomials& M = monomials();
    // E = x X + y Y + z Z + W, each entry a linear polynomial.
    Poly E[3][3];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            Poly& p = E[r][c];
            p.fill(0.0);
            // E is only defined up to scale, so the coefficient of W is fixed at 1 and three
            // unknowns remain.
            p[M.index[1][0][0]] = basis(3 * r + c, 0);
            p[M.index[0][1][0]] = basis(3 * r + c, 1);
            p[M.index[0][0][1]] = basis(3 * r + c, 2);
            p[M.index[0][0][0]] = basis(3 * r + c, 3);
        }
    // One constraint per row and one monomial per column: row 0 is det E, rows 1 to 9 are the
    // entries of 2 E E^T E - tr(E E^T) E. The first ten columns hold the degree-3 monomials.
    Eigen::Matrix<double, 10, 20> C;
    // det E by the first row's cofactors.
    Poly det{};
    add_to(det, multiply(E[0][0], multiply(E[1][1], E[2][2])), 1);
    add_to(det, multiply(E[0][0], multiply(E[1][2], E[2][1])), -1);
    add_to(det, multiply(E[0][1], multiply(E[1][2], E[2][0])), 1);
    add_to(det, multiply(E[0][1], multiply(E[1][0], E[2][2])), -1);
    add_to(det, multiply(E[0][2], multiply(E[1][0], E[2][1])), 1);
    add_to(det, multiply(E[0][2], multiply(E[1][1], E[2][0])), -1);
    for (int p = 0; p < 20; ++p) C(0, p) = det[p];
    Poly EEt[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            EEt[i][j].fill(0.0);
            for (int k = 0; k < 3; ++k) add_to(EEt[i][j], multiply(E[i][k], E[j][k]), 1);
        }
    Poly trace = EEt[0][0];
    add_to(trace, EEt[1][1], 1);
    add_to(trace, EEt[2][2], 1);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            Poly row{};
            for (int k = 0; k < 3; ++k) add_to(row, multiply(EEt[i][k], E[k][j]), 2);
            add_to(row, multiply(trace, E[i][j]), -1);
            for (int p = 0; p < 20; ++p) C(1 + 3 * i + j, p) = row[p];
        }
    // The degree-3 monomials in terms of the ten lower ones.
    Eigen::PartialPivLU<Eigen::Matrix<double, 10, 10>> elim(C.leftCols<10>());
    // The constraints read C3 m3 + C2 m2 = 0, with m3 the degree-3 monomials and m2 the lower
    // ones, so m3 = -B m2. This LU gives no verdict on a singular C3; the test for finite values
    // is what refuses a failed elimination.
    const Eigen::Matrix<double, 10, 10> B = elim.solve(C.rightCols<10>());
    if (!B.allFinite()) return 0;
    // The action of x on the basis x^2 xy y^2 xz yz z^2 x y z 1.
    Eigen::Matrix<double, 10, 10> action = Eigen::Matrix<double, 10, 10>::Zero();
    // Row r expresses x times basis monomial r in the same basis. For r = 6, x times x is x^2, the
    // first basis element, so a single 1 is set in column 0. For r = 1, x times xy is x^2 y, of
    // degree 3, which is replaced by its row of -B. At a solution the vector of monomials is
    // therefore a right eigenvector with eigenvalue x.
    for (int r = 0; r < 10; ++r) {
        const int* e = M.exps[10 + r];
        const int target = M.index[e[0] + 1][e[1]][e[2]];
        if (target < 10)
            action.row(r) = -B.row(target);
        else
            action(r, target - 10) = 1.0;
    }
    Eigen::EigenSolver<Eigen::Matrix<double, 10, 10>> eigen(action);
    if (eigen.info() != Eigen::Success) return 0;
    // eigenvectors() computes a new matrix on each call.
    const Eigen::Matrix<std::complex<double>, 10, 10> vectors = eigen.eigenvectors();
    int count = 0;
    for (int i = 0; i < 10; ++i) {
        const std::complex<double> lambda = eigen.eigenvalues()(i);
        // A complex eigenvalue belongs to a complex matrix E and is passed over; the tolerance
        // grows with the eigenvalue once its modulus exceeds 1.
        if (std::fabs(lambda.imag()) > 1e-9 * std::max(1.0, std::abs(lambda))) continue;
        const auto v = vectors.col(i);
        // An eigenvector has an arbitrary scale, fixed by dividing by its last entry, which stands
        // for the monomial 1. When that entry vanishes there is no finite x, y, z.
        if (std::abs(v(9)) < 1e-14) continue;
        const double x = (v(6) / v(9)).real(), y = (v(7) / v(9)).real(), z = (v(8) / v(9)).real();
        const Eigen::Matrix<double, 9, 1> e =
            x * basis.col(0) + y * basis.col(1) + z * basis.col(2) + basis.col(3);
        const Matrix3 Em = unit_frobenius(from_vector9(e));
        if (all_finite(Em)) out[count++] = Em;
    }
    return count;
}

}  // namespace zembrok
