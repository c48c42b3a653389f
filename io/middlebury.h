// The two-view calib.txt of the Middlebury 2014 stereo data and of ETH3D's two-view data:
// rows "NAME=value", cam0=[f 0 cx; 0 f cy; 0 0 1] and cam1=[...] (the rectified cameras'
// matrices), doffs (cx1 - cx0), baseline (in mm), width, height and the disparity range
// (ndisp, isint, vmin, vmax, dyavg, dymax, not used).
//
// The pair is rectified: camera 1 is camera 0 moved by the baseline along x, x1 = x0 - (b, 0,
// 0). F then says only that y1 and y0 match as the two cameras' cy and fy relate them, so the
// pixel origin (which the data do not state) does not change it.
#pragma once

#include <cstdint>
#include <string>

#include "geometry/camera_pose.h"
#include "io/camera_model.h"
#include "io/matrix_source.h"

namespace zembrok {

struct MiddleburyCalibration {
    Matrix3 K0{}, K1{};
    double doffs = 0, baseline = 0;
    uint64_t width = 0, height = 0;  // 0 when absent
};

// A text of "NAME=value" rows holding cam0 and cam1.
bool looks_like_middlebury(const std::string& bytes);
// False with error, a phrase after "found " ("a Middlebury calib.txt whose cam1 holds 8
// numbers where 9 were expected", "... whose baseline is not positive").
bool parse_middlebury_calibration(const std::string& bytes, MiddleburyCalibration& out,
                                  std::string& error);
// F of the pair, ours; false when the cameras make none.
bool middlebury_fundamental(const MiddleburyCalibration& calib, FundamentalMatrix& F);
// The pair as a model of two images "im0" and "im1"; form "Middlebury calib.txt", convention
// "rectified pair, cam1 at baseline along x". notes: a line when doffs is not cx1 - cx0.
bool middlebury_model(const MiddleburyCalibration& calib, CameraModel& out, std::string& error);

extern const MatrixForm MIDDLEBURY_MATRIX_FORM;

}  // namespace zembrok
