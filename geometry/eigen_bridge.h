// Conversions between the plain 3x3 records of geometry/two_view.h and Eigen's matrices, for
// the files whose linear algebra Eigen carries (estimators, rectification). Internal: headers
// that the rest of the program includes stay free of Eigen.
#pragma once

#include <Eigen/Dense>

#include "geometry/two_view.h"

namespace zembrok {

inline Eigen::Matrix3d to_eigen(const Matrix3& m) {
    Eigen::Matrix3d e;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) e(r, c) = m[r][c];
    return e;
}

inline Matrix3 from_eigen(const Eigen::Matrix3d& e) {
    Matrix3 m{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) m[r][c] = e(r, c);
    return m;
}

}  // namespace zembrok
