// Two-view algebra: fundamental matrices from calibrated cameras (K1, K2, R, T), from an
// essential matrix, from two world-to-camera poses, rotations from quaternions and rotation
// vectors, and the change of the pixel origin a matrix assumes.
//
// Matrix3 is 3x3 doubles, row-major, M[r][c] (the layout of FundamentalMatrix); Vector3 is a
// column. The convention is ours throughout: x2^T F x1 = 0 for a pixel x1 of image 1 and its
// partner x2 of image 2, pixel (0, 0) the centre of the top-left pixel.
#pragma once

#include <array>

#include "geometry/epipolar.h"

namespace zembrok {

using Matrix3 = FundamentalMatrix;
using Vector3 = std::array<double, 3>;

Matrix3 multiply(const Matrix3& a, const Matrix3& b);
Vector3 multiply(const Matrix3& a, const Vector3& v);
Matrix3 transposed(const Matrix3& m);
// False (out untouched) when m is singular or not finite. Singular is judged against the
// scale of each row and column (rows and columns scaled by powers of two first), so that
// cameras of very unequal entries invert; a matrix regular against its largest entry is
// regular still.
bool invert(const Matrix3& m, Matrix3& out);
// [t]x: the matrix with [t]x v = t x v.
Matrix3 cross_matrix(const Vector3& t);
double determinant(const Matrix3& m);
// How far R is from orthonormal: the Frobenius norm of R^T R - I.
double orthonormality_error(const Matrix3& R);
bool all_finite(const Matrix3& m);
// The largest absolute entry.
double largest_entry(const Matrix3& m);
// Scales m so that its largest absolute entry is 1; unchanged when all entries are 0.
Matrix3 scaled_to_unit(const Matrix3& m);

// F = K2^-T E K1^-1, scaled to a largest entry of 1. False when a camera matrix is singular.
bool fundamental_from_essential(const Matrix3& K1, const Matrix3& K2, const Matrix3& E,
                                FundamentalMatrix& F);
// Camera 2 sees a point X of camera 1's frame at R X + T: E = [T]x R, then as above.
bool fundamental_from_calibration(const Matrix3& K1, const Matrix3& K2, const Matrix3& R,
                                  const Vector3& T, FundamentalMatrix& F);
// Two calibrated cameras as a file gives them: camera 2 sees a point X of camera 1's frame at
// R X + T; known is false when the matrix came from elsewhere.
struct TwoViewPose {
    bool known = false;
    Matrix3 K1{}, K2{}, R{};
    Vector3 T{};
};
// fundamental_from_calibration of the pose; false when unknown or a camera matrix is singular.
bool fundamental_from_pose(const TwoViewPose& pose, FundamentalMatrix& F);
// The same cameras with the pose read the other way round (X1 = R X2 + T): R^T and -R^T T.
TwoViewPose inverted(const TwoViewPose& pose);

// World-to-camera poses x_i = R_i X + t_i: the pose of camera 2 relative to camera 1,
// R = R2 R1^T and T = t2 - R t1.
void relative_pose(const Matrix3& R1, const Vector3& t1, const Matrix3& R2, const Vector3& t2,
                   Matrix3& R, Vector3& T);
// The rotation of a quaternion (w, x, y, z), normalised first; false (R untouched) for one that
// is zero or not finite, which is no rotation.
bool rotation_from_quaternion(double w, double x, double y, double z, Matrix3& R);
// The rotation of a rotation vector r (axis times angle in radians), Rodrigues' formula.
Matrix3 rotation_from_vector(const Vector3& r);

// A matrix written for pixel coordinates in which the centre of the top-left pixel is
// (origin, origin), for ours: S^T F S with S = [1 0 o; 0 1 o; 0 0 1]. Origin 0 leaves F as it
// is, bit for bit.
FundamentalMatrix convert_origin(const FundamentalMatrix& F, double origin);
// The same for a homography x2 ~ H x1 written for that origin: S^-1 H S. Origin 0 leaves H as
// it is, bit for bit.
Matrix3 convert_homography_origin(const Matrix3& H, double origin);

}  // namespace zembrok
