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

// The same reading of a file's contents already in memory, with the same results, and the
// number of the line where it failed (lines counted from 1, comments included; 1 for empty
// contents, the line after the last when the rows run out), or 0 on success.
int8_t read_fundamental_matrix_text(const std::string& bytes, FundamentalMatrix& F,
                                    int& failed_line);

}  // namespace zembrok
