// Epipoles and the line algebra the viewer draws with.
//
// Convention: x2^T * F * x1 = 0 for a pixel x1 = (x, y, 1) of image 1 and its partner x2 of
// image 2. The epipolar line in image 2 of a pixel of image 1 is F * x1; that in image 1 of a
// pixel of image 2 is F^T * x2. The epipole of an image is the right null vector of its matrix,
// found from the singular value decomposition.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace zembrok {

// 3x3 doubles, row-major: M[r][c].
using FundamentalMatrix = std::array<std::array<double, 3>, 3>;

// The line a*x + b*y + c = 0, not normalised unless said so.
struct HomogeneousLine {
    double a = 0.0;
    double b = 0.0;
    double c = 0.0;
};

using EpipoleCode = int8_t;
constexpr EpipoleCode EPIPOLE_FINITE = 0;     // (x, y) is a pixel position
constexpr EpipoleCode EPIPOLE_INFINITE = 1;   // (x, y) is a unit direction, or (0, 0)
constexpr EpipoleCode EPIPOLE_REJECTED = -1;  // no epipole; (x, y) not written

constexpr double EPIPOLE_SINGULARITY_LIMIT = 1e-8;

// Copies the nine elements into indices 4..12 of a one-based order-3 matrix (13 doubles).
void F_TO_ONEBASED(const FundamentalMatrix& src, std::vector<double>& dst);
void TRANSPOSE_F(const FundamentalMatrix& src, FundamentalMatrix& dst);

// Unit right singular vector of the smallest singular value: out[1..n], sv its value, and
// the largest singular value through largest when given. 0 on success, -1 when the
// decomposition failed (out, sv and largest untouched).
int NULL_VECTOR(const std::vector<double>& src, int n, std::vector<double>& out, double& sv,
                double* largest = nullptr);

// The extreme singular values the epipole was decided on; known is false when the
// decomposition failed.
struct SingularValues {
    bool known = false;
    double smallest = 0.0;
    double largest = 0.0;
};

// Needs SVD_SETUP(n >= 3) first.
EpipoleCode EPIPOLE(const FundamentalMatrix& M, double& x, double& y);
// The same, also giving the singular values, so that callers need not decompose again.
EpipoleCode EPIPOLE(const FundamentalMatrix& M, double& x, double& y, SingularValues& values);

// (a, b, c) = M * (x, y, 1), each row summed as (m0*x + m1*y) + m2.
void EPIPOLAR_LINE(double x, double y, const FundamentalMatrix& M, double& a, double& b, double& c);
// Cross product of two homogeneous points: the line through both.
void points2line(double x1, double y1, double w1, double x2, double y2, double w2, double& a,
                 double& b, double& c);
// Scales the line so that a*a + b*b = 1; unchanged when a = b = 0.
void normalizeline(double& a, double& b, double& c);
// Signed distance of (x, y) from the line; with a = b = 0 warns and returns -10000.
double distancepoint2line(double x, double y, double a, double b, double c);

}  // namespace zembrok
