// KITTI calibrations: the raw recordings' calib_cam_to_cam.txt and the odometry benchmark's
// calib.txt, each a text of rows "NAME: numbers".
//
// calib_cam_to_cam.txt, for cameras xx = 00 .. 03: K_xx (3 x 3), D_xx (k1 k2 p1 p2 k3, OpenCV's
// order), R_xx and T_xx (camera 00's frame to camera xx's: x_xx = R_xx x_00 + T_xx) and S_xx
// (width height) for the images as recorded (the "_extract" downloads); R_rect_xx, P_rect_xx
// (3 x 4) and S_rect_xx for the rectified images (the "_sync" downloads), P_rect_xx projecting
// points of the rectified frame of camera 00. calib.txt: P0 .. P3, the rectified projections
// (and Tr, the laser scanner's pose, not used). The devkit does not say where pixel centres
// lie: OpenCV's frame, ours (the centre of the top-left pixel is (0, 0)), is taken here, and
// a wrong origin shows in the residuals of matches.
//
// Rectified images are measured with F of the two projections (fundamental_from_projections),
// recorded ones with F of K, D, R, T (the lenses undistort first). Which cameras the images
// come from is read from their paths (the last "image_NN" or "image_N" folder), rectified or
// not from "_sync" or "_extract" in them, or given.
#pragma once

#include <string>
#include <vector>

#include "geometry/camera_pose.h"
#include "geometry/lens.h"
#include "io/camera_model.h"
#include "io/matrix_source.h"

namespace zembrok {

constexpr int KITTI_CAMERAS = 4;

struct KittiCamera {
    bool recorded = false;  // K, D, R, T
    Matrix3 K{};
    std::vector<double> D;  // 5 coefficients (or none)
    Matrix3 R{};
    Vector3 T{};
    uint64_t width = 0, height = 0;  // S_xx, 0 when absent
    bool rectified = false;          // P_rect_xx (calib.txt: Px)
    Matrix34 P{};
    uint64_t rect_width = 0, rect_height = 0;  // S_rect_xx
};

struct KittiCalibration {
    bool odometry = false;  // calib.txt (P0 .. P3) rather than calib_cam_to_cam.txt
    KittiCamera cameras[KITTI_CAMERAS];
};

// True for a text whose every line is "NAME: ..." and one of whose rows holds exactly 12
// numbers: what a KITTI calibration is, and never a fundamental matrix.
bool looks_like_labelled_projections(const std::string& bytes);

// A KITTI calibration; false with error, a phrase after "found " ("a KITTI calibration whose
// R_02 is not a rotation (...)", "a text of labelled rows that is no KITTI calibration (no
// P0 .. P3, P_rect_xx or K_xx)").
bool parse_kitti_calibration(const std::string& bytes, KittiCalibration& out, std::string& error);

// The camera of an image path (0 .. 3 from its last "image_NN" or "image_N" folder), or -1.
int kitti_camera_of_path(const std::string& path);
// 1 when the path says rectified ("_sync"), 0 when recorded ("_extract"), -1 when neither.
int kitti_rectified_of_path(const std::string& path);

struct KittiChoice {
    int camera1 = -1, camera2 = -1;  // 0 .. 3
    bool rectified = true;
};

// F between the two cameras, in our convention; the lenses of recorded images (pinhole for
// rectified ones); conversion names what F came from ("P_rect_02 and P_rect_03", "K_00, D_00
// and K_01, D_01, R_01, T_01"). False with error (a phrase after "found ") when the
// calibration lacks a camera asked for or it makes no F.
bool kitti_fundamental(const KittiCalibration& calib, const KittiChoice& choice,
                       FundamentalMatrix& F, Lens& lens1, Lens& lens2, std::string& conversion,
                       std::string& error);

// The calibration's cameras as a model: one image for each camera it has, named "image_00" ..
// "image_03" (calib.txt: "image_0" .. "image_3"), posed in camera 00's frame (rectified:
// camera 00's rectified frame). form "KITTI raw calib_cam_to_cam.txt" or "KITTI odometry
// calib.txt", convention "rectified projections P_rect_xx" or "recorded cameras K_xx D_xx
// R_xx T_xx". False with error when no camera has the part asked for.
bool kitti_model(const KittiCalibration& calib, bool rectified, CameraModel& out,
                 std::string& error);

// The matrix form: recognises looks_like_labelled_projections, picks the cameras and the
// rectification from the image paths (with a note saying what was chosen).
extern const MatrixForm KITTI_MATRIX_FORM;

}  // namespace zembrok
