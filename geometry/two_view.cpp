#include "geometry/two_view.h"

#include <cmath>

namespace zembrok {

Matrix3 multiply(const Matrix3& a, const Matrix3& b) {
    Matrix3 out{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            out[r][c] = a[r][0] * b[0][c] + a[r][1] * b[1][c] + a[r][2] * b[2][c];
    return out;
}

Vector3 multiply(const Matrix3& a, const Vector3& v) {
    Vector3 out{};
    for (int r = 0; r < 3; ++r) out[r] = a[r][0] * v[0] + a[r][1] * v[1] + a[r][2] * v[2];
    return out;
}

Matrix3 transposed(const Matrix3& m) {
    Matrix3 out{};
    TRANSPOSE_F(m, out);
    return out;
}

namespace {

// Cofactors c and determinant of m: c[r][c] is the cofactor of m[r][c].
double cofactors(const Matrix3& m, Matrix3& cof) {
    cof[0][0] = m[1][1] * m[2][2] - m[1][2] * m[2][1];
    cof[0][1] = m[1][2] * m[2][0] - m[1][0] * m[2][2];
    cof[0][2] = m[1][0] * m[2][1] - m[1][1] * m[2][0];
    cof[1][0] = m[0][2] * m[2][1] - m[0][1] * m[2][2];
    cof[1][1] = m[0][0] * m[2][2] - m[0][2] * m[2][0];
    cof[1][2] = m[0][1] * m[2][0] - m[0][0] * m[2][1];
    cof[2][0] = m[0][1] * m[1][2] - m[0][2] * m[1][1];
    cof[2][1] = m[0][2] * m[1][0] - m[0][0] * m[1][2];
    cof[2][2] = m[0][0] * m[1][1] - m[0][1] * m[1][0];
    return m[0][0] * cof[0][0] + m[0][1] * cof[0][1] + m[0][2] * cof[0][2];
}

// Clear of zero against the matrix's own size: |det| above 1e-14 of its largest entry cubed.
bool regular(double det, double largest) {
    return std::isfinite(det) && largest > 0.0 &&
           std::fabs(det) > 1e-14 * largest * largest * largest;
}

}  // namespace

bool invert(const Matrix3& m, Matrix3& out) {
    if (!all_finite(m)) return false;
    // Columns, then rows, scaled by powers of two to a largest entry in [0.5, 1): the scaling
    // is exact, so the inverse has the same bits as from m itself, but nothing overflows and
    // a matrix of very unequal scales (a focal length of 1e300 px, a principal point 1e7 px
    // out) is judged against the scale of each row and column, not of its largest entry.
    int column_exponent[3] = {0, 0, 0};
    int row_exponent[3] = {0, 0, 0};
    Matrix3 a = m;
    for (int c = 0; c < 3; ++c) {
        const double largest =
            std::fmax(std::fabs(a[0][c]), std::fmax(std::fabs(a[1][c]), std::fabs(a[2][c])));
        if (largest > 0.0) std::frexp(largest, &column_exponent[c]);
        for (int r = 0; r < 3; ++r) a[r][c] = std::ldexp(a[r][c], -column_exponent[c]);
    }
    for (int r = 0; r < 3; ++r) {
        const double largest =
            std::fmax(std::fabs(a[r][0]), std::fmax(std::fabs(a[r][1]), std::fabs(a[r][2])));
        if (largest > 0.0) std::frexp(largest, &row_exponent[r]);
        for (int c = 0; c < 3; ++c) a[r][c] = std::ldexp(a[r][c], -row_exponent[r]);
    }
    Matrix3 cof{};
    const double det = cofactors(a, cof);
    if (!(std::fabs(det) > 0.0)) return false;
    // A matrix regular by its largest entry (the test it always had) stays regular.
    if (!regular(det, largest_entry(a)) && !regular(determinant(m), largest_entry(m))) return false;
    // m = R^-1 a C^-1 for the diagonal scalings R and C, so m^-1 = C a^-1 R.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            out[r][c] = std::ldexp(cof[c][r] / det, -(column_exponent[r] + row_exponent[c]));
    return true;
}

Matrix3 cross_matrix(const Vector3& t) {
    return Matrix3{{{0.0, -t[2], t[1]}, {t[2], 0.0, -t[0]}, {-t[1], t[0], 0.0}}};
}

double determinant(const Matrix3& m) {
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
           m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

// Twice the identity gives 4 - 1 = 3 on each diagonal place and so sqrt(27), about 5.2. A
// reflection also gives 0; only the sign of the determinant tells it from a rotation.
double orthonormality_error(const Matrix3& R) {
    const Matrix3 P = multiply(transposed(R), R);
    double sum = 0.0;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            const double d = P[r][c] - (r == c ? 1.0 : 0.0);
            sum += d * d;
        }
    return std::sqrt(sum);
}

double largest_entry(const Matrix3& m) {
    double largest = 0.0;
    for (const auto& row : m)
        for (double v : row) largest = std::fmax(largest, std::fabs(v));
    return largest;
}

bool all_finite(const Matrix3& m) {
    for (const auto& row : m)
        for (double v : row)
            if (!std::isfinite(v)) return false;
    return true;
}

Matrix3 scaled_to_unit(const Matrix3& m) {
    const double largest = largest_entry(m);
    if (!(largest > 0.0) || !std::isfinite(largest)) return m;
    Matrix3 out = m;
    for (auto& row : out)
        for (double& v : row) v /= largest;
    return out;
}

bool fundamental_from_essential(const Matrix3& K1, const Matrix3& K2, const Matrix3& E,
                                FundamentalMatrix& F) {
    Matrix3 K1_inv;
    Matrix3 K2_inv;
    if (!invert(K1, K1_inv) || !invert(K2, K2_inv)) return false;
    // The scale of F is free, since x2^T F x1 = 0 holds for any multiple of it.
    F = scaled_to_unit(multiply(transposed(K2_inv), multiply(E, K1_inv)));
    return true;
}

bool fundamental_from_calibration(const Matrix3& K1, const Matrix3& K2, const Matrix3& R,
                                  const Vector3& T, FundamentalMatrix& F) {
    return fundamental_from_essential(K1, K2, multiply(cross_matrix(T), R), F);
}

bool fundamental_from_pose(const TwoViewPose& pose, FundamentalMatrix& F) {
    return pose.known && fundamental_from_calibration(pose.K1, pose.K2, pose.R, pose.T, F);
}

TwoViewPose inverted(const TwoViewPose& pose) {
    TwoViewPose out = pose;
    out.R = transposed(pose.R);
    // Solving X2 = R X1 + T for X1 gives R^T X2 - R^T T. The transpose stands in for the inverse,
    // so R must be orthonormal. K1 and K2 keep their places.
    const Vector3 t = multiply(out.R, pose.T);
    out.T = Vector3{-t[0], -t[1], -t[2]};
    return out;
}

void relative_pose(const Matrix3& R1, const Vector3& t1, const Matrix3& R2, const Vector3& t2,
                   Matrix3& R, Vector3& T) {
    // From X = R1^T (x1 - t1) follows x2 = R2 R1^T x1 + t2 - R t1, which again relies on R1 being
    // orthonormal.
    R = multiply(R2, transposed(R1));
    const Vector3 moved = multiply(R, t1);
    T = {t2[0] - moved[0], t2[1] - moved[1], t2[2] - moved[2]};
}

Matrix3 rotation_from_vector(const Vector3& r) {
    const double angle = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
    Matrix3 R{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    // Without an angle there is no axis to divide out, so a zero vector gives the identity.
    if (!(angle > 0.0)) return R;
    const Vector3 k{r[0] / angle, r[1] / angle, r[2] / angle};
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    const Matrix3 K = cross_matrix(k);
    // R still holds the identity when each entry is read. For r = (0, 0, pi/2), c is 0 and s is 1,
    // which turns the x axis onto the y axis.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) R[i][j] = c * R[i][j] + (1 - c) * k[i] * k[j] + s * K[i][j];
    return R;
}

bool rotation_from_quaternion(double w, double x, double y, double z, Matrix3& R) {
    const double n = std::sqrt(w * w + x * x + y * y + z * z);
    if (!(n > 0.0) || !std::isfinite(n)) return false;
    w /= n, x /= n, y /= n, z /= n;
    R = Matrix3{{{1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)},
                 {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)},
                 {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)}}};
    return true;
}

namespace {

// Our pixel from one whose top-left centre is (origin, origin): x_theirs = S(origin) x_ours.
Matrix3 origin_shift(double origin) {
    return Matrix3{{{1.0, 0.0, origin}, {0.0, 1.0, origin}, {0.0, 0.0, 1.0}}};
}

}  // namespace

FundamentalMatrix convert_origin(const FundamentalMatrix& F, double origin) {
    if (origin == 0.0) return F;
    const Matrix3 S = origin_shift(origin);
    return multiply(transposed(S), multiply(F, S));
}

Matrix3 convert_homography_origin(const Matrix3& H, double origin) {
    if (origin == 0.0) return H;
    return multiply(origin_shift(-origin), multiply(H, origin_shift(origin)));
}

}  // namespace zembrok
