// A point match: a pixel x1 = (x1, y1) of image 1 and its partner x2 = (x2, y2) of image 2
// that show the same scene point. The geometry measures matches against a matrix; the file
// readers produce them.
#pragma once

namespace zembrok {

struct Match {
    double x1, y1, x2, y2;
};

}  // namespace zembrok
