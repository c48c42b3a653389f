// Fuzz target: EPIPOLE and NULL_VECTOR on arbitrary 3x3 matrices (non-finite and extreme
// entries included), after SVD_SETUP(3).
//
// Subnormal doubles are left out: the decomposition inverts diagonal values, and the
// inverse of a subnormal overflows. The matrix file cannot produce them.
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <vector>

#include "fuzz_input.h"
#include "geometry/epipolar.h"
#include "geometry/svd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zembrok_fuzz;
    using namespace zembrok;
    static const bool ready = [] {
        SVD_SETUP(3);
        return true;
    }();
    (void)ready;

    ByteReader in{data, size};
    FundamentalMatrix M;
    bool finite = true;
    // Either a small-integer matrix (often singular) or arbitrary values as the matrix file
    // gives them: single precision widened, so never a subnormal double.
    const bool small = in.u8() & 1;
    for (auto& row : M)
        for (double& v : row) {
            if (small) {
                v = static_cast<double>(static_cast<int8_t>(in.u8()) % 5);
            } else {
                double d = in.real(1000);
                if (std::fabs(d) > static_cast<double>(FLT_MAX))
                    v = std::copysign(HUGE_VAL, d);
                else
                    v = static_cast<double>(static_cast<float>(d));
            }
            finite = finite && std::isfinite(v);
        }

    double x = 12345.0, y = -6789.0;
    EpipoleCode code = EPIPOLE(M, x, y);
    check(code == EPIPOLE_FINITE || code == EPIPOLE_INFINITE || code == EPIPOLE_REJECTED,
          "EPIPOLE code out of range");
    if (code == EPIPOLE_REJECTED) check(x == 12345.0 && y == -6789.0, "rejected epipole written");
    if (code == EPIPOLE_INFINITE && finite) {
        double length = x * x + y * y;
        check((x == 0.0 && y == 0.0) || std::fabs(length - 1.0) < 1e-9,
              "direction at infinity is not a unit vector");
    }

    std::vector<double> one_based(13, 0.0);
    F_TO_ONEBASED(M, one_based);
    std::vector<double> out(4, 0.0);
    double sv = -1.0;
    int status = NULL_VECTOR(one_based, 3, out, sv);
    check(status == 0 || status == -1, "NULL_VECTOR status out of range");
    if (status == 0 && finite) {
        // Entries up to 1e300 may overflow the squares; keep the check to tame magnitudes.
        double largest = 0.0;
        for (auto& row : M)
            for (double v : row) largest = std::fmax(largest, std::fabs(v));
        if (largest < 1e100 && largest > 1e-100) {
            double norm = out[1] * out[1] + out[2] * out[2] + out[3] * out[3];
            check(std::fabs(norm - 1.0) < 1e-6, "null vector is not of unit length");
            check(sv >= 0.0, "negative singular value");
            // |M e| equals the smallest singular value.
            double r = 0.0;
            for (int i = 0; i < 3; ++i) {
                double s = M[i][0] * out[1] + M[i][1] * out[2] + M[i][2] * out[3];
                r += s * s;
            }
            check(std::fabs(std::sqrt(r) - sv) <= 1e-6 * largest + 1e-300,
                  "residual differs from the smallest singular value");
        }
    }
    return 0;
}
