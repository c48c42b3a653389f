// The residuals of point matches as a CSV file: a header line, then one row per match,
// "index,x1,y1,x2,y2,distance_image1,distance_image2,residual,sampson" (the index is the
// match's row in its file, counted from 0; distances as geometry/residuals.h defines them,
// "nan" where a line does not exist).
//
// The file is replaced whole: written to a temporary file beside it, then renamed over it, so
// a reader never sees half a file and nothing but the named file changes. A name that is a
// folder, a symbolic link or anything but a regular file is refused, so no file elsewhere is
// ever written through it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "geometry/epipolar.h"
#include "geometry/match.h"

namespace zembrok {

// Columns after those: header names them ("point3d_id,point2d_index1,point2d_index2"), and
// cells[r] holds the values of the match whose index is r, separated by commas.
struct ExtraColumns {
    std::string header;
    std::vector<std::string> cells;
};

// True when written; otherwise false with error, a phrase that reads after "could not write
// <path>: ". rows[k] is matches[k]'s index. With measured (as many as matches), the distances
// are those of measured[k] (the match undistorted) while the coordinates are matches[k]'s.
bool write_residuals_file(const std::string& path, const FundamentalMatrix& M,
                          const std::vector<Match>& matches, const std::vector<size_t>& rows,
                          std::string& error, const std::vector<Match>* measured = nullptr,
                          const ExtraColumns* extra = nullptr);

}  // namespace zembrok
