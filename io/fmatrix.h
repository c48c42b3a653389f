// Fundamental matrix text file (".fm").
//
// Lines beginning with '/' are comments; the first three other lines each begin with three
// numbers, the rows of F in order. Numbers are read in single precision and widened.
#pragma once

#include <cstdint>
#include <string>

#include "geometry/epipolar.h"

namespace zembrok {

// 0 when three rows were read, -1 otherwise (the rows read so far stay in F).
int8_t read_fundamental_matrix(const std::string& name, FundamentalMatrix& F);

}  // namespace zembrok
