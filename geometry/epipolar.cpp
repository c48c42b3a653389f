// Epipoles as right null vectors of F and of F^T (from the singular value decomposition), and
// the line algebra the viewer draws with: M * (x, y, 1), cross products of homogeneous points,
// unit-normal scaling and signed point-line distances.
#include "geometry/epipolar.h"

#include <cmath>
#include <cstdio>

#include "geometry/svd.h"

namespace zembrok {

void F_TO_ONEBASED(const FundamentalMatrix& src, std::vector<double>& dst) {
    if (dst.size() < 13) dst.resize(13, 0.0);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) dst[4 + 3 * r + c] = src[r][c];
    }
}

void TRANSPOSE_F(const FundamentalMatrix& src, FundamentalMatrix& dst) {
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) dst[r][c] = src[c][r];
    }
}

int NULL_VECTOR(const std::vector<double>& src, int n, std::vector<double>& out, double& sv,
                double* largest) {
    // Orders the work storage cannot hold get empty scratch; SVD_SQUARE then refuses them.
    const bool order_ok = n >= 1 && n < svd_workspace.size;
    const size_t cells = order_ok ? static_cast<size_t>(n) * n + n + 1 : 0;
    std::vector<double> u(cells);
    std::vector<double> v(cells);
    std::vector<double> w(order_ok ? static_cast<size_t>(n) + 1 : 0);
    if (SVD_SQUARE(src, n, u, w, v) != 0) return -1;

    int k = 1;
    for (int i = 2; i <= n; ++i) {
        if (w[i] < w[k]) k = i;
    }
    sv = w[k];
    if (largest != nullptr) {
        double top = w[1];
        for (int i = 2; i <= n; ++i) top = std::fmax(top, w[i]);
        *largest = top;
    }
    if (out.size() < static_cast<size_t>(n) + 1) out.resize(static_cast<size_t>(n) + 1);
    for (int r = 1; r <= n; ++r) out[r] = v[r * n + k];
    return 0;
}

EpipoleCode EPIPOLE(const FundamentalMatrix& M, double& x, double& y) {
    SingularValues values;
    return EPIPOLE(M, x, y, values);
}

EpipoleCode EPIPOLE(const FundamentalMatrix& M, double& x, double& y, SingularValues& values) {
    std::vector<double> m(13, 0.0);
    F_TO_ONEBASED(M, m);
    std::vector<double> e(4, 0.0);
    double sv = 0.0;
    double largest = 0.0;
    values.known = false;
    if (NULL_VECTOR(m, 3, e, sv, &largest) != 0) return EPIPOLE_REJECTED;
    values.known = true;
    values.smallest = sv;
    values.largest = largest;
    // Only a clearly small value is accepted; a value that is not a number is not.
    if (!(sv < EPIPOLE_SINGULARITY_LIMIT)) return EPIPOLE_REJECTED;
    if (e[3] != 0.0) {
        x = e[1] / e[3];
        y = e[2] / e[3];
        return EPIPOLE_FINITE;
    }
    const double length = std::sqrt(e[2] * e[2] + e[1] * e[1]);
    if (length != 0.0) {
        x = e[1] / length;
        y = e[2] / length;
    } else {
        x = 0.0;
        y = 0.0;
    }
    return EPIPOLE_INFINITE;
}

void EPIPOLAR_LINE(double x, double y, const FundamentalMatrix& M, double& a, double& b,
                   double& c) {
    a = (M[0][0] * x + M[0][1] * y) + M[0][2];
    b = (M[1][0] * x + M[1][1] * y) + M[1][2];
    c = (M[2][0] * x + M[2][1] * y) + M[2][2];
}

void points2line(double x1, double y1, double w1, double x2, double y2, double w2, double& a,
                 double& b, double& c) {
    a = y1 * w2 - w1 * y2;
    b = w1 * x2 - x1 * w2;
    c = x1 * y2 - y1 * x2;
}

void normalizeline(double& a, double& b, double& c) {
    const double n = std::sqrt(a * a + b * b);
    if (n == 0.0) return;
    a /= n;
    b /= n;
    c /= n;
}

double distancepoint2line(double x, double y, double a, double b, double c) {
    if (a == 0.0 && b == 0.0) {
        std::printf("WARNING:distancepoint2line() a,b=0.0\n");
        return -10000.0;
    }
    const double n = std::sqrt(a * a + b * b);
    return (a / n) * x + (b / n) * y + c / n;
}

}  // namespace zembrok
